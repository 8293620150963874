#pragma once
// The values of the VP8 encoder's configuration record, and the record's
// bytes read and written field by field.
#include <cstdint>

#include "IVp8EncoderConfig.h"

namespace lumo::vp8 {

struct Config {
    int32_t bitRate = kDefaultBitRate;
    int32_t threads = 0;
    int32_t cpuUsed = kDefaultCpuUsed;
    int32_t mode = kModeGood;
};

void WriteConfig(const Config& c, uint8_t* record);
// False (and `out` untouched) when a value is out of range.
bool ReadConfig(const uint8_t* record, Config& out);

}  // namespace lumo::vp8
