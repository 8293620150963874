#pragma once
// Helpers of the image seed tests: scratch folders, files made by the tests
// themselves (JPEG through libjpeg, a camera-like JPEG with EXIF, GIF, BMP),
// and running outside programs such as exiftool.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ImageTaskInfo.h"
#include "RunProgram.h"

namespace lumo::test {

// A fresh, empty folder under the tests' scratch folder.
std::string MakeScratchFolder(const std::string& name);
std::vector<std::string> ListFolder(const std::string& folder);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A JFIF JPEG of gradients and noise, as libjpeg writes it.
std::vector<uint8_t> MakeJpeg(int width, int height, int quality = 90, unsigned seed = 1);
// A JPEG as a camera writes it: APP1 Exif (little-endian TIFF) with IFD0,
// the Exif IFD with a maker note, a GPS IFD and IFD1 with a thumbnail.
std::vector<uint8_t> MakeCameraJpeg();

// A 1x1 GIF89a (or GIF87a) with a global colour table, a graphic control
// extension, optionally a comment "old comment" and an application extension.
std::vector<uint8_t> MakeGif(bool gif89a = true, bool withComment = false);
// An 8x8 24-bit BMP.
std::vector<uint8_t> MakeBmp(int width = 8, int height = 8);

// exiftool -args of a file: "Group:Tag" -> value, binary and system tags left out.
std::map<std::string, std::string> ExifToolTags(const std::string& path);
// One tag's value as exiftool prints it raw (-b).
std::string ExifToolValue(const std::string& path, const std::string& tag);

// Segments of a JPEG before its scan: {marker, offset, length field}.
struct JpegSegment {
    uint8_t marker;
    size_t offset;
    size_t length;  // the segment's length field (bytes after the marker)
};
std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& jpeg);
// The file without its APP1 segments.
std::vector<uint8_t> WithoutApp1(const std::vector<uint8_t>& jpeg);

// A zero-filled record, as a caller passes it for reading.
ImageTaskInfo Empty();
// A record as JRFCreator fills it.
ImageTaskInfo MakeInfo(int kind, uint64_t fileSize, const char* hash, const char* code, const std::u16string& name,
                       const std::u16string& text, int number);
std::u16string Wide(const char16_t* text);

}  // namespace lumo::test
