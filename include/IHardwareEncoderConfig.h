#pragma once
// The configuration of an accelerated H.264 encoder: a 72-byte record of
// little-endian 32-bit fields.
#include <cstddef>
#include <cstdint>

#include "LumoClassIds.h"
#include "platform/Com.h"

// {6BABAF70-864B-486B-B471-CC4E9AFF931B}
inline constexpr GUID IID_IHardwareEncoderConfig = {
    0x6BABAF70, 0x864B, 0x486B, {0xB4, 0x71, 0xCC, 0x4E, 0x9A, 0xFF, 0x93, 0x1B}};

constexpr size_t kHardwareEncoderRecordSize = 72;

// Field offsets the core writes.
namespace hwenc {
constexpr size_t kProfile = 0;    // 77: Main
constexpr size_t kField4 = 4;     // 0
constexpr size_t kLevel = 8;      // 30: level 3.0
constexpr size_t kField12 = 12;   // 3
constexpr size_t kField16 = 16;   // 0
constexpr size_t kField24 = 24;   // 1
constexpr size_t kWidth = 28;     // output width
constexpr size_t kHeight = 32;    // output height
constexpr size_t kField40 = 40;   // 100
constexpr size_t kField44 = 44;   // 100
constexpr size_t kField48 = 48;   // 2
constexpr size_t kField52 = 52;   // 2
constexpr size_t kField56 = 56;   // 1
constexpr size_t kKiloBits = 60;  // video bit rate / 1000
constexpr size_t kField64 = 64;   // 0
}  // namespace hwenc

struct IHardwareEncoderConfig : IUnknown {
    virtual HRESULT SetEncoderRecord(const uint8_t (*record)[kHardwareEncoderRecordSize]) = 0;
    virtual HRESULT GetEncoderRecord(uint8_t (*record)[kHardwareEncoderRecordSize]) = 0;
};
LUMO_DECLARE_IID(IHardwareEncoderConfig, IID_IHardwareEncoderConfig);
