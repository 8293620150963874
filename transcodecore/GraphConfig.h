#pragma once
// One graph request: what to build from which source, for a conversion or a
// preview. Copies deep-copy the subtitle settings.
#include <cstdint>
#include <memory>
#include <string>

#include "Lumo_DetailMediaInfo.h"
#include "SubtitleConfig.h"
#include "TranscodeEnums.h"
#include "platform/WindowTarget.h"

namespace lumo {

struct GraphConfig {
    bool videoWanted = false;
    bool audioWanted = false;
    int32_t audioStream = 0;  // the source's audio stream to use
    bool externalSubtitle = false;
    int32_t width = 0;  // output size; 0 = none
    int32_t height = 0;
    int32_t volume = 0;  // percentage (101..1000 amplify)
    int32_t audioBitRate = 0;
    std::u16string subtitlePath;
    std::u16string sourcePath;
    std::u16string outputPath;
    Lumo_DetailMediaInfo mediaInfo;
    std::shared_ptr<SubtitleConfig> subtitle;  // may be empty
    int32_t speed = 0;
    bool accelerate = false;
    bool lossless = false;
    E_V_CODEC targetVideo = E_V_CODEC(0);
    E_A_CODEC targetAudio = E_A_CODEC(0);
    HWND ownerWindow = nullptr;

    GraphConfig() = default;
    GraphConfig(const GraphConfig& o) { *this = o; }
    GraphConfig& operator=(const GraphConfig& o) {
        if (this == &o) return *this;
        videoWanted = o.videoWanted;
        audioWanted = o.audioWanted;
        audioStream = o.audioStream;
        externalSubtitle = o.externalSubtitle;
        width = o.width;
        height = o.height;
        volume = o.volume;
        audioBitRate = o.audioBitRate;
        subtitlePath = o.subtitlePath;
        sourcePath = o.sourcePath;
        outputPath = o.outputPath;
        mediaInfo = o.mediaInfo;
        subtitle = o.subtitle ? std::make_shared<SubtitleConfig>(*o.subtitle) : nullptr;
        speed = o.speed;
        accelerate = o.accelerate;
        lossless = o.lossless;
        targetVideo = o.targetVideo;
        targetAudio = o.targetAudio;
        ownerWindow = o.ownerWindow;
        return *this;
    }
};

}  // namespace lumo
