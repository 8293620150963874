/*
 * Holds the values the mux keeps for one input stream: its kind, owned codec extra data, and video
 * or audio numbers that share the same 13 words.
 */
#pragma once
// The mux's description of one input stream.
#include <cstdint>
#include <vector>

#include "platform/Guid.h"

struct MUX_VIDEO_VALUES {
    uint32_t width, height, bitCount, interlaceFlags, compression, imageSize, bitRate, avgTimePerFrame, aspectX,
        aspectY, mpeg2Flags, mpeg2Level, mpeg2Profile;
};

struct MUX_AUDIO_VALUES {
    uint32_t formatTag, sampleRate, bitsPerSample, channels, frameDuration, bitRate, unused[7];
};

struct MUX_STREAM_DESC {
    int32_t kind = 0;            // 1 video, 2 audio, 0 not described
    std::vector<uint8_t> extra;  // codec extra data, owned
    // Only the member chosen by kind is meaningful; values reads the raw words of either one.
    union {
        MUX_VIDEO_VALUES video;
        MUX_AUDIO_VALUES audio;
        uint32_t values[13];
    };
    int32_t formatCode = 0;
    GUID majorType = GUID_NULL;
    GUID subType = GUID_NULL;
    uint8_t codecName[32] = {};

    // Zeroes all 13 words, and so both views.
    MUX_STREAM_DESC() : values{} {}
    uint32_t extraLength() const { return uint32_t(extra.size()); }
};
// Both views are exactly 13 words, so values covers either one completely.
static_assert(sizeof(MUX_VIDEO_VALUES) == 52 && sizeof(MUX_AUDIO_VALUES) == 52);
