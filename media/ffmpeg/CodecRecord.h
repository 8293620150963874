#pragma once
// The splitter's generic media type for any stream libavcodec decodes but no
// named media type describes (VP9 aside: Opus, E-AC-3 in Matroska, DNxHD,
// ProRes, ALAC, big-endian PCM, ...). The subtype is MEDIASUBTYPE_LumoCodecRecord for
// video and audio alike; the format block is the usual one of the major type
// with a codec record and the codec's extra data after it:
//  - video: FORMAT_VideoInfo2, the record and the extra data after the bitmap
//    header (biSize counts both), biCompression the codec tag (may be 0);
//  - audio: FORMAT_WaveFormatEx with format tag 0, the record and the extra
//    data after the WAVEFORMATEX (cbSize counts both).
// Codec record, little-endian 32-bit fields:
//   0 FFmpeg codec id, 4 codec tag, 8 bits per coded sample, 12 profile.
// Both ends are built from one FFmpeg, so the codec ids agree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LumoClassIds.h"
#include "platform/ByteOrder.h"

namespace lumo::media {

inline constexpr size_t kCodecRecordSize = 16;
inline constexpr size_t kCodecRecordIdAt = 0;
inline constexpr size_t kCodecRecordTagAt = 4;
inline constexpr size_t kCodecRecordBitsAt = 8;
inline constexpr size_t kCodecRecordProfileAt = 12;

struct CodecRecord {
    uint32_t codecId = 0;
    uint32_t codecTag = 0;
    int32_t bitsPerCodedSample = 0;
    int32_t profile = 0;
};

// The record followed by the extra data.
inline std::vector<uint8_t> PackCodecRecord(const CodecRecord& r, const uint8_t* extra, size_t extraSize) {
    std::vector<uint8_t> out(kCodecRecordSize + extraSize);
    PutLE32(&out[kCodecRecordIdAt], r.codecId);
    PutLE32(&out[kCodecRecordTagAt], r.codecTag);
    PutLE32(&out[kCodecRecordBitsAt], uint32_t(r.bitsPerCodedSample));
    PutLE32(&out[kCodecRecordProfileAt], uint32_t(r.profile));
    for (size_t i = 0; i < extraSize; ++i) out[kCodecRecordSize + i] = extra[i];
    return out;
}

// The record at the start of `data` and the extra data after it; false when
// `data` is shorter than a record.
inline bool UnpackCodecRecord(const uint8_t* data, size_t size, CodecRecord& r, std::vector<uint8_t>& extra) {
    if (!data || size < kCodecRecordSize) return false;
    r.codecId = GetLE32(data + kCodecRecordIdAt);
    r.codecTag = GetLE32(data + kCodecRecordTagAt);
    r.bitsPerCodedSample = int32_t(GetLE32(data + kCodecRecordBitsAt));
    r.profile = int32_t(GetLE32(data + kCodecRecordProfileAt));
    extra.assign(data + kCodecRecordSize, data + size);
    return true;
}

}  // namespace lumo::media
