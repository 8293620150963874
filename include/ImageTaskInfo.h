#pragma once
// The image seed record that crosses the LumoImageInfo boundary, the result
// codes of its exports, and the exports themselves.
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// Link kinds of ImageTaskInfo::linkKind.
constexpr int32_t IMAGE_LINK_ON_DEMAND = 0;  // "lumo://"
constexpr int32_t IMAGE_LINK_LIVE = 2;       // "kelvo://"

// The caller owns the record and zero-fills it before filling it.
struct ImageTaskInfo {
    uint64_t fileSize;  // size of the film file in bytes
    int32_t linkKind;   // IMAGE_LINK_ON_DEMAND, IMAGE_LINK_LIVE; other values write no long link
    int32_t time;       // filled by reading; writing puts the current time into the link
    int32_t number;     // last field of a long link
    char filmHash[41];  // 40 ASCII characters and a zero
    char tagCode[5];    // 4 ASCII characters and a zero
    WCHAR name[256];    // film name, zero-terminated
    WCHAR text[1024];   // free text (a web address), zero-terminated
    uint8_t padding[6];
};

static_assert(offsetof(ImageTaskInfo, fileSize) == 0);
static_assert(offsetof(ImageTaskInfo, linkKind) == 8);
static_assert(offsetof(ImageTaskInfo, time) == 12);
static_assert(offsetof(ImageTaskInfo, number) == 16);
static_assert(offsetof(ImageTaskInfo, filmHash) == 20);
static_assert(offsetof(ImageTaskInfo, tagCode) == 61);
static_assert(offsetof(ImageTaskInfo, name) == 66);
static_assert(offsetof(ImageTaskInfo, text) == 578);
static_assert(offsetof(ImageTaskInfo, padding) == 2626);
static_assert(sizeof(ImageTaskInfo) == 2632);

// Results of SetImageTaskInfo and GetImageTaskInfo. A watermark step may also
// return the watermark library's own (negative) result unchanged.
enum ImageInfoResult : int {
    IMAGEINFO_OK = 0,
    IMAGEINFO_BAD_ARGUMENT = 1,    // null path or record
    IMAGEINFO_NO_FILE = 2,         // the file's attributes cannot be read
    IMAGEINFO_NO_CARRIER = 3,      // no metadata carrier for the extension
    IMAGEINFO_NO_LINK = 4,         // no seed link found
    IMAGEINFO_NO_WATERMARKER = 5,  // picmark or its Encode/Decode missing
    IMAGEINFO_FAILED = 100,        // write failed, unknown mode, or both steps of mode 2 failed
};

// Modes: 0 metadata carrier, 1 watermark, 2 both.
extern "C" {
int SetImageTaskInfo(const WCHAR* imagePath, ImageTaskInfo* info, int mode);
int GetImageTaskInfo(const WCHAR* imagePath, ImageTaskInfo* info, int mode);
}
