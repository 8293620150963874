#pragma once
// The VP8 encoder's configuration interface, its 64-byte record and its
// class. The record is a byte record: little-endian 32-bit fields at the
// offsets below, read and written with platform/ByteOrder.h. The JRF mux asks
// any upstream filter for the first two operations of the same interface
// (IMuxHeaderFlagSource) and takes the file head's flag from byte 44.
#include <cstddef>
#include <cstdint>

#include "LumoClassIds.h"
#include "platform/Com.h"

// {049391D7-6C55-4085-A984-45D6C790E532}
inline constexpr GUID IID_IVp8EncoderConfig = {
    0x049391D7, 0x6C55, 0x4085, {0xA9, 0x84, 0x45, 0xD6, 0xC7, 0x90, 0xE5, 0x32}};

namespace lumo::vp8 {
constexpr size_t kConfigSize = 64;
constexpr size_t kBitRateAt = 0;      // bits per second
constexpr size_t kThreadsAt = 4;      // 1..kMaxThreads, 0: one per processor (at most 16)
constexpr size_t kCpuUsedAt = 40;     // libvpx cpu-used, -16..16 (signed)
constexpr size_t kHeaderFlagAt = 44;  // read only: kHeaderFlag
constexpr size_t kModeAt = 48;        // 0 best, 1 good, 2 realtime
// Bytes 8..39 and 52..63 are reserved: written as 0, ignored when set.

// The file head's flag of a JRF file whose video is VP8.
constexpr uint32_t kHeaderFlag = 1;
enum Mode : int32_t { kModeBest = 0, kModeGood = 1, kModeRealtime = 2 };
constexpr int32_t kMinBitRate = 16'000;
constexpr int32_t kMaxBitRate = 100'000'000;
constexpr int32_t kDefaultBitRate = 1'000'000;
constexpr int32_t kMinCpuUsed = -16;
constexpr int32_t kMaxCpuUsed = 16;
constexpr int32_t kDefaultCpuUsed = 4;
constexpr int32_t kMaxThreads = 64;
}  // namespace lumo::vp8

inline constexpr GUID IID_IMuxHeaderFlagSource = IID_IVp8EncoderConfig;

// What the mux uses of the interface.
struct IMuxHeaderFlagSource : IUnknown {
    virtual HRESULT ReservedOp(void* argument) = 0;  // not used
    // Copies the record (kConfigSize bytes for the VP8 encoder) to `record`; 0 on success.
    virtual HRESULT GetRecord(void* record) = 0;
};
LUMO_DECLARE_IID(IMuxHeaderFlagSource, IID_IMuxHeaderFlagSource);

struct IVp8EncoderConfig : IMuxHeaderFlagSource {
    // Takes bit rate, threads, cpu-used and mode; a value out of range gives
    // E_INVALIDARG and nothing changes.
    virtual HRESULT SetConfig(const uint8_t* record) = 0;
};
LUMO_DECLARE_IID(IVp8EncoderConfig, IID_IVp8EncoderConfig);
