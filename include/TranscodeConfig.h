#pragma once
// Transcoding parameters of one task, as the program hands them to the core.
// The core keeps its own copy; copies are member by member (strings and the
// track list deep, everything else by value). The filler sets every value;
// a fresh record holds zeros.
#include <cstdint>
#include <string>
#include <vector>

#include "TranscodeEnums.h"

// One input of a task: the source file or an external subtitle file.
struct TRANSCODE_TRACK {
    std::u16string path;
    int64_t rangeStart = 0;  // reserved, carried into the encoder settings
    int64_t rangeEnd = 0;    // reserved in the same way
    int64_t reserved[2] = {0, 0};
    uint8_t isSource = 0;          // this entry is the source file
    uint8_t secondFlag = 0;        // set with the source flag by the program; never read
    uint8_t externalSubtitle = 0;  // with isSource clear: an external subtitle file
};

struct TRANSCODE_CONFIG {
    std::u16string outputPath;
    std::u16string filmName;
    char filmHash[40] = {};  // ASCII, not terminated
    int32_t container = 0;
    int32_t videoCodec = 0;
    // The output picture: the software chain scales the picture as a player
    // shows it (rotation applied) to exactly this size.
    int32_t width = 0;         // 0 = not given
    int32_t height = 0;        // 0 = not given
    int32_t videoBitrate = 0;  // bits per second; 0 = no video output
    int32_t frameRate = 0;
    int32_t speed = 0;
    int32_t encoderBlockLength = 0;         // bytes behind encoderBlock
    const int32_t* encoderBlock = nullptr;  // {encoder mode, second value}; caller-owned
    int32_t audioCodec = 0;
    // Not read by the core: the sound keeps the source's rate and channels
    // where the audio encoder takes them, else the nearest it takes.
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t audioBitrate = 0;  // bits per second; 0 = no audio output
    int32_t volume = 0;        // percentage; outside 0..1000 taken as 100
    // Fits width x height to the source's aspect for the size a hardware
    // encoder is configured with; the software chain does not read it (the
    // caller fits the size itself when it wants the aspect kept).
    uint8_t keepAspect = 0;
    uint8_t lossless = 0;
    uint8_t accelerate = 0;
    std::vector<TRANSCODE_TRACK> tracks;
};
