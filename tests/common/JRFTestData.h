/*
 * Builds the descriptions of one H.264 video and one Vorbis audio stream, tags with generated
 * points, and big-endian readers over a byte vector. Tests give the descriptions and tags to the
 * JRF writer, then use BE16, BE32, BE64 and Id to check the bytes it wrote at chosen offsets.
 */
#pragma once
// Stream descriptions and tags shared by the JRF writer and reader tests.
#include <cstring>
#include <string>
#include <vector>

#include "JRF_VideoTag.h"
#include "MuxStreamDesc.h"
#include "platform/ByteOrder.h"
#include "platform/DShowGuids.h"

namespace lumo::test {

// MEDIATYPE_Video, MEDIASUBTYPE_H264, MEDIATYPE_Audio and a Vorbis subtype.
inline constexpr GUID kMediaTypeVideo = MEDIATYPE_Video;
inline constexpr GUID kSubtypeH264 = MEDIASUBTYPE_H264;
inline constexpr GUID kMediaTypeAudio = MEDIATYPE_Audio;
inline constexpr GUID kSubtypeVorbis = {0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};

// Every video description is 320x240 at 24 bits with a 4:3 aspect. Callers vary only the frame
// time, bit rate and extra bytes. imageSize is 320 * 240 * 3 = 230400.
inline MUX_STREAM_DESC VideoDesc(uint32_t avgTimePerFrame = 400'000, uint32_t bitRate = 0,
                                 std::vector<uint8_t> extra = {}) {
    MUX_STREAM_DESC d;
    d.kind = 1;
    d.formatCode = 1;
    d.majorType = kMediaTypeVideo;
    d.subType = kSubtypeH264;
    // Copies only the four letters, with no terminating zero. The audio description below copies
    // six.
    std::memcpy(d.codecName, "H264", 4);
    d.video.width = 320;
    d.video.height = 240;
    d.video.bitCount = 24;
    d.video.compression = 0x34363248;
    d.video.imageSize = 320 * 240 * 3;
    d.video.bitRate = bitRate;
    d.video.avgTimePerFrame = avgTimePerFrame;
    d.video.aspectX = 4;
    d.video.aspectY = 3;
    d.extra = std::move(extra);
    return d;
}

inline MUX_STREAM_DESC AudioDesc(uint32_t frameDuration = 232'199, uint32_t bitRate = 0,
                                 std::vector<uint8_t> extra = {}) {
    MUX_STREAM_DESC d;
    d.kind = 2;
    d.formatCode = 7;
    d.majorType = kMediaTypeAudio;
    d.subType = kSubtypeVorbis;
    std::memcpy(d.codecName, "VORBIS", 6);
    d.audio.formatTag = 0x566F;
    d.audio.sampleRate = 44'100;
    d.audio.bitsPerSample = 16;
    d.audio.channels = 2;
    d.audio.frameDuration = frameDuration;
    d.audio.bitRate = bitRate;
    d.extra = std::move(extra);
    return d;
}

inline JRF_VideoTag MakeTag(std::u16string title, std::u16string desc, std::u16string author, std::u16string url,
                            int64_t start, int64_t end, int32_t kind, std::vector<uint8_t> picture, int32_t points) {
    JRF_VideoTag t;
    t.title = std::move(title);
    t.description = std::move(desc);
    t.author = std::move(author);
    t.url = std::move(url);
    t.start = start;
    t.end = end;
    t.SetPicture(picture.data(), uint32_t(picture.size()), kind);
    std::vector<VideoTagPoint> pts;
    for (int32_t i = 0; i < points; ++i) {
        const int64_t s = start + int64_t(i) * 10'000'000;
        // Each point starts 10'000'000 after the one before. It lasts as long, except every third
        // point, whose end equals its start. For start 10'000'000 and four points: starts 10M,
        // 20M, 30M, 40M; ends 20M, 30M, 30M, 50M; third fields 50 to 53; fourth 0, -7, -14, -21.
        pts.push_back({s, i % 3 == 2 ? s : s + 10'000'000, 50 + i, -7 * i});
    }
    t.SetPoints(pts.data(), points);
    return t;
}

// off is a byte index into b, and off plus the field's width must lie within b. The value is read
// most significant byte first.
inline uint32_t BE32(const std::vector<uint8_t>& b, size_t off) { return lumo::GetBE32(b.data() + off); }
inline uint64_t BE64(const std::vector<uint8_t>& b, size_t off) { return lumo::GetBE64(b.data() + off); }
inline uint16_t BE16(const std::vector<uint8_t>& b, size_t off) { return lumo::GetBE16(b.data() + off); }
inline std::string Id(const std::vector<uint8_t>& b, size_t off) {
    return std::string(reinterpret_cast<const char*>(b.data() + off), 4);
}

}  // namespace lumo::test
