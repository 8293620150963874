#pragma once
// The metadata carriers of a seed link: EXIF fields of a JPEG, a comment
// block of a GIF, the tail of a BMP. Paths are UTF-8. Results are the
// ImageInfoResult codes: 0, 4 (no link found) or 100 (write failed).
#include <cstdint>
#include <string>
#include <vector>

#include "ImageTaskInfo.h"

namespace lumo::imageinfo {

// Longest long link the GIF and BMP carriers write, in bytes.
constexpr size_t kMaxLinkBytes = 1023;

int WriteJpegSeed(const std::string& path, const ImageTaskInfo& info);
// The JPEG at `path` with the seed stamped in, as WriteJpegSeed would write
// it; the file itself is not touched.
int StampJpegSeed(const std::string& path, const ImageTaskInfo& info, std::vector<uint8_t>* stamped);
int ReadJpegSeed(const std::string& path, ImageTaskInfo* info);
int WriteGifSeed(const std::string& path, const ImageTaskInfo& info);
int ReadGifSeed(const std::string& path, ImageTaskInfo* info);
int WriteBmpSeed(const std::string& path, const ImageTaskInfo& info);
int ReadBmpSeed(const std::string& path, ImageTaskInfo* info);

}  // namespace lumo::imageinfo
