#pragma once
// The H.264 encoder's control interface and its class. Bit rates are in
// bits per second.
#include <cstdint>

#include "LumoClassIds.h"
#include "platform/Com.h"

// {7779F3DC-5E95-4148-B075-648B7D986AA6}
inline constexpr GUID IID_IH264Encoder = {0x7779F3DC, 0x5E95, 0x4148, {0xB0, 0x75, 0x64, 0x8B, 0x7D, 0x98, 0x6A, 0xA6}};

namespace lumo::h264 {
// Speeds 5..12 choose the presets ultrafast, superfast, veryfast, faster,
// fast, medium, slow and slower.
constexpr int32_t kMinSpeed = 5;
constexpr int32_t kMaxSpeed = 12;
constexpr int32_t kDefaultSpeed = 10;  // medium
constexpr int32_t kMinBitRate = 16'000;
constexpr int32_t kMaxBitRate = 100'000'000;
constexpr int32_t kDefaultBitRate = 1'000'000;
constexpr int32_t kMaxThreads = 64;
// The x264 preset of a speed; null outside 5..12.
const char* PresetOfSpeed(int32_t speed);
}  // namespace lumo::h264

struct IH264Encoder : IUnknown {
    // The core's slot 13: speed 5..12 (else E_INVALIDARG) and a second value
    // (the core passes 15) that is kept and otherwise unused.
    virtual HRESULT SetSpeed(int32_t speed, int32_t extra) = 0;
    virtual HRESULT GetSpeed(int32_t* speed, int32_t* extra) = 0;
    // The core's slot 58: the average bit rate of the next run.
    virtual HRESULT SetBitRate(int32_t bitRate) = 0;
    virtual HRESULT GetBitRate(int32_t* bitRate) = 0;
    // Encoder threads, 1..kMaxThreads, or 0 for one per processor (at most 16).
    virtual HRESULT SetThreadCount(int32_t threads) = 0;
    virtual HRESULT GetThreadCount(int32_t* threads) = 0;
};
LUMO_DECLARE_IID(IH264Encoder, IID_IH264Encoder);

inline const char* lumo::h264::PresetOfSpeed(int32_t speed) {
    static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                           "fast",      "medium",    "slow",     "slower"};
    return speed >= kMinSpeed && speed <= kMaxSpeed ? kPresets[speed - kMinSpeed] : nullptr;
}
