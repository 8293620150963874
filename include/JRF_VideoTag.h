#pragma once
// One video tag on its way from the editor into a JRF file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "XRefTime.h"

// One per-second marker position. Stored byte for byte (little-endian) in a
// JRF attachment, so its layout is fixed.
struct VideoTagPoint {
    int64_t start;  // start of the second, 100-ns units
    int64_t end;    // end of that second; equal to start when the marker is hidden
    int32_t x;
    int32_t y;
};
static_assert(sizeof(VideoTagPoint) == 24, "VideoTagPoint is a 24-byte stored record");
static_assert(offsetof(VideoTagPoint, x) == 16 && offsetof(VideoTagPoint, y) == 20);

// Picture kinds of JRF_VideoTag::kind.
enum JRF_TAG_PICTURE_KIND : int32_t {
    JRF_PICTURE_NONE = 0,
    JRF_PICTURE_PNG = 1,
    JRF_PICTURE_GIF = 2,
    JRF_PICTURE_BMP = 3,
    JRF_PICTURE_JPEG = 4,
};

struct JRF_VideoTag {
    std::u16string title;
    std::u16string description;
    std::u16string author;
    std::u16string url;
    XREFTIME start = 0;
    XREFTIME end = 0;
    uint32_t reserved = 0;
    int32_t kind = JRF_PICTURE_NONE;
    uint32_t pictureLength = 0;
    std::unique_ptr<uint8_t[]> picture;  // owned picture file bytes
    int32_t pointCount = 0;
    std::unique_ptr<VideoTagPoint[]> points;  // owned position records

    JRF_VideoTag() = default;
    JRF_VideoTag(const JRF_VideoTag&) = delete;
    JRF_VideoTag& operator=(const JRF_VideoTag&) = delete;
    JRF_VideoTag(JRF_VideoTag&&) = default;
    JRF_VideoTag& operator=(JRF_VideoTag&&) = default;

    // Deep copy into this record. The reserved word is not copied. Refuses a
    // negative point count and a missing buffer behind a non-zero count, and
    // leaves this record unchanged when it refuses or runs out of memory.
    bool DeepCopy(const JRF_VideoTag& src) {
        if (&src == this) return true;
        if (src.pointCount < 0) return false;
        if ((src.pictureLength && !src.picture) || (src.pointCount && !src.points)) return false;
        try {
            std::unique_ptr<uint8_t[]> pic;
            if (src.pictureLength) {
                pic = std::make_unique_for_overwrite<uint8_t[]>(src.pictureLength);
                std::memcpy(pic.get(), src.picture.get(), src.pictureLength);
            }
            std::unique_ptr<VideoTagPoint[]> pts;
            if (src.pointCount) {
                pts = std::make_unique_for_overwrite<VideoTagPoint[]>(size_t(src.pointCount));
                std::memcpy(pts.get(), src.points.get(), size_t(src.pointCount) * sizeof(VideoTagPoint));
            }
            std::u16string t = src.title, d = src.description, a = src.author, u = src.url;
            kind = src.kind;
            title.swap(t);
            description.swap(d);
            author.swap(a);
            url.swap(u);
            picture = std::move(pic);
            pictureLength = src.pictureLength;
            points = std::move(pts);
            pointCount = src.pointCount;
            start = src.start;
            end = src.end;
            return true;
        } catch (const std::bad_alloc&) { return false; } catch (const std::length_error&) {
            return false;
        }
    }

    // Replaces the picture with a copy of `length` bytes.
    bool SetPicture(const void* data, uint32_t length, int32_t pictureKind) {
        try {
            std::unique_ptr<uint8_t[]> pic;
            if (length) {
                pic = std::make_unique_for_overwrite<uint8_t[]>(length);
                std::memcpy(pic.get(), data, length);
            }
            picture = std::move(pic);
            pictureLength = length;
            kind = pictureKind;
            return true;
        } catch (const std::bad_alloc&) { return false; }
    }

    // Replaces the position records with a copy of `count` records.
    bool SetPoints(const VideoTagPoint* data, int32_t count) {
        if (count < 0) return false;
        try {
            std::unique_ptr<VideoTagPoint[]> pts;
            if (count) {
                pts = std::make_unique_for_overwrite<VideoTagPoint[]>(size_t(count));
                std::memcpy(pts.get(), data, size_t(count) * sizeof(VideoTagPoint));
            }
            points = std::move(pts);
            pointCount = count;
            return true;
        } catch (const std::bad_alloc&) { return false; }
    }
};
