#pragma once
// The 368-byte configuration record of the JRF mux filter (IJRFMuxFilter).
#include <cstddef>
#include <cstdint>

struct MuxConfig {
    char videoCodec[32];     // "H264" or "VP8", zero-terminated and zero-padded
    char audioCodec[32];     // "AAC" or "VORBIS"
    char filmHash[40];       // 40 ASCII characters, not terminated
    uint32_t reserved1;      // 0
    char16_t filmName[128];  // UTF-16LE, zero-terminated and zero-padded
    uint32_t reserved2;      // 0
};
static_assert(sizeof(MuxConfig) == 368, "MuxConfig is a 368-byte binary record");
static_assert(offsetof(MuxConfig, videoCodec) == 0 && offsetof(MuxConfig, audioCodec) == 32 &&
              offsetof(MuxConfig, filmHash) == 64 && offsetof(MuxConfig, reserved1) == 104 &&
              offsetof(MuxConfig, filmName) == 108 && offsetof(MuxConfig, reserved2) == 364);
