#pragma once
// The AAC encoder's configuration interface, its 16-byte record and its
// class. The record is a byte record: little-endian 32-bit fields at the
// offsets below, read and written with platform/ByteOrder.h.
#include <cstddef>
#include <cstdint>

#include "LumoClassIds.h"
#include "platform/Com.h"

// {4289BDC9-571F-41DC-B508-86B512B9F90C}
inline constexpr GUID IID_IAacEncoderConfig = {
    0x4289BDC9, 0x571F, 0x41DC, {0xB5, 0x08, 0x86, 0xB5, 0x12, 0xB9, 0xF9, 0x0C}};

namespace lumo::aac {
constexpr size_t kConfigSize = 16;
constexpr size_t kObjectTypeAt = 0;  // 2 (AAC LC); read only
constexpr size_t kSampleRateAt = 4;  // Hz of the connected input, 0 unconnected; read only
constexpr size_t kChannelsAt = 8;    // of the connected input, 0 unconnected; read only
constexpr size_t kBitRateAt = 12;    // bits per second; read and written
constexpr uint32_t kObjectTypeLc = 2;
constexpr int32_t kMinBitRate = 16'000;
constexpr int32_t kMaxBitRate = 512'000;
constexpr int32_t kDefaultBitRate = 128'000;
}  // namespace lumo::aac

struct IAacEncoderConfig : IUnknown {
    // Fills kConfigSize bytes at `record`.
    virtual HRESULT GetConfig(uint8_t* record) = 0;
    // Takes the bit rate from `record` (the read-only fields are ignored);
    // E_INVALIDARG outside the range, and nothing changes. While the output
    // is connected and the filter stopped, the output is connected again so
    // that its format block carries the new rate.
    virtual HRESULT SetConfig(const uint8_t* record) = 0;
};
LUMO_DECLARE_IID(IAacEncoderConfig, IID_IAacEncoderConfig);
