#pragma once
// The conversion into JRF the creator's run tests use: H.264 and Vorbis at
// the source's size, fast.
#include "ITaskManager.h"

namespace lumo::test {

inline TRANSCODE_CONFIG JrfConfig(int videoBitrate, int frameRate) {
    TRANSCODE_CONFIG config;
    config.container = E_CON_JRF;
    config.videoCodec = E_V_H264;
    config.audioCodec = E_A_VORBIS;
    config.width = 0;  // the source's size
    config.height = 0;
    config.videoBitrate = videoBitrate;
    config.audioBitrate = 64'000;
    config.sampleRate = 44'100;
    config.channels = 2;
    config.frameRate = frameRate;
    config.speed = 5;  // ultrafast
    return config;
}

}  // namespace lumo::test
