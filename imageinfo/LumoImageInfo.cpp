// Exports of LumoImageInfo.
#include "ImageTaskInfo.h"
#include "imageinfo/ImageSeed.h"

// Keeps the two entry points visible from the shared library even when other symbols are hidden.
#define LUMO_IMAGEINFO_EXPORT __attribute__((visibility("default")))

// Catches every exception so none crosses the C boundary; any throw becomes IMAGEINFO_FAILED.
extern "C" LUMO_IMAGEINFO_EXPORT int SetImageTaskInfo(const WCHAR* imagePath, ImageTaskInfo* info, int mode) {
    try {
        return lumo::imageinfo::SetImageSeed(imagePath, info, mode);
    } catch (...) { return IMAGEINFO_FAILED; }
}

extern "C" LUMO_IMAGEINFO_EXPORT int GetImageTaskInfo(const WCHAR* imagePath, ImageTaskInfo* info, int mode) {
    try {
        return lumo::imageinfo::GetImageSeed(imagePath, info, mode);
    } catch (...) { return IMAGEINFO_FAILED; }
}
