#pragma once
// The work behind SetImageTaskInfo and GetImageTaskInfo: argument checks,
// carrier choice by extension, and the watermark binding to picmark, which
// is loaded from the folder of the module that holds this code.
#include <string>

#include "ImageTaskInfo.h"

namespace lumo::imageinfo {

int SetImageSeed(const WCHAR* imagePath, ImageTaskInfo* info, int mode);
int GetImageSeed(const WCHAR* imagePath, ImageTaskInfo* info, int mode);

int WriteMetadataSeed(const std::string& path, const ImageTaskInfo& info);
int ReadMetadataSeed(const std::string& path, ImageTaskInfo* info);
int EncodeWatermark(const std::string& path, const ImageTaskInfo& info);
int DecodeWatermark(const std::string& path, ImageTaskInfo* info);

// Full path of the picmark library beside this module.
std::string PicmarkPath();

}  // namespace lumo::imageinfo
