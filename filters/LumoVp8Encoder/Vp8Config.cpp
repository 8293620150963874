/*
 * Writes a Config into a fixed-size record as little-endian 32-bit fields at fixed offsets, and
 * reads one back. Writing zeroes the whole record first and stamps kHeaderFlag. Reading ignores
 * that flag and refuses the record when any of the four values is out of range.
 */
#include "Vp8Config.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace lumo::vp8 {

void WriteConfig(const Config& c, uint8_t* record) {
    std::memset(record, 0, kConfigSize);
    lumo::PutLE32(record + kBitRateAt, uint32_t(c.bitRate));
    lumo::PutLE32(record + kThreadsAt, uint32_t(c.threads));
    lumo::PutLE32(record + kCpuUsedAt, uint32_t(c.cpuUsed));
    lumo::PutLE32(record + kHeaderFlagAt, kHeaderFlag);
    lumo::PutLE32(record + kModeAt, uint32_t(c.mode));
}

bool ReadConfig(const uint8_t* record, Config& out) {
    Config c;
    c.bitRate = int32_t(lumo::GetLE32(record + kBitRateAt));
    c.threads = int32_t(lumo::GetLE32(record + kThreadsAt));
    c.cpuUsed = int32_t(lumo::GetLE32(record + kCpuUsedAt));
    c.mode = int32_t(lumo::GetLE32(record + kModeAt));
    if (c.bitRate < kMinBitRate || c.bitRate > kMaxBitRate) return false;
    // Zero threads is allowed; the encoder then picks a count from the processors.
    if (c.threads < 0 || c.threads > kMaxThreads) return false;
    if (c.cpuUsed < kMinCpuUsed || c.cpuUsed > kMaxCpuUsed) return false;
    if (c.mode < kModeBest || c.mode > kModeRealtime) return false;
    out = c;
    return true;
}

}  // namespace lumo::vp8
