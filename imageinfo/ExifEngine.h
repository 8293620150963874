#pragma once
// A small EXIF engine: reads the Exif APP1 segment of a JPEG into a map from
// key names ("Exif.Image.Make") to value bytes, sets values by key name, and
// writes the file anew with the changed segment.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imageinfo/FileUtil.h"

namespace lumo::imageinfo {

// Results of the engine.
constexpr int kExifOk = 0;
constexpr int kExifCannotOpen = -2;
constexpr int kExifWriteFailed = -3;
constexpr int kExifNoValue = -4;
constexpr int kExifBadGetArgument = -5;
constexpr int kExifBadFile = -6;  // also bad ExifSet arguments

struct ExifTagInfo {
    uint16_t tag;
    const char* key;
    uint16_t type;
};
// The keys the engine knows, in table order.
const std::vector<ExifTagInfo>& ExifTagTable();
// TIFF unit size of a field type; 0 for an unknown type.
uint32_t ExifUnitSize(uint16_t type);

class ExifEngine {
public:
    ExifEngine();
    ExifEngine(const ExifEngine&) = delete;
    ExifEngine& operator=(const ExifEngine&) = delete;

    // Copies the value of `key` into `buffer`. With *length == -1 only the
    // value's length is returned in *length; otherwise *length becomes
    // min(*length, value length) and that many bytes are copied.
    int Get(const std::string& path, const char* key, uint8_t* buffer, int* length);
    // Sets `key` to `length` bytes of `data`; with `flush` writes the file.
    // A null key with `flush` only writes.
    int Set(const std::string& path, const char* key, const uint8_t* data, int length, bool flush);
    void Reset();
    // The loaded file with the values set so far, as a flush would write it.
    int Compose(std::vector<uint8_t>* out) const;

    // Byte order of the loaded TIFF data (tests).
    bool BigEndian() const { return bigEndian_; }

private:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint8_t field[4] = {};       // the value-or-offset field as stored
        bool known = false;          // type understood and value inside the segment
        uint32_t size = 0;           // value bytes, when known
        uint32_t source = 0;         // offset of an out-of-line value in the old TIFF data
        bool changed = false;        // value set through the engine
        std::vector<uint8_t> value;  // the new value, when changed
    };
    struct Ifd {
        uint32_t offset = 0;
        std::vector<Entry> entries;  // ascending tag order
        uint32_t next = 0;
    };

    int Load(const std::string& path);
    int ReadTiff(const uint8_t* tiff, size_t size);
    int ReadIfd(const uint8_t* tiff, size_t size, uint32_t offset, Ifd* ifd);
    int SetValue(const char* key, const uint8_t* data, int length);
    int Write();
    bool CanRebuild() const;
    bool BuildTiff(std::vector<uint8_t>* tiff) const;
    const uint8_t* OldTiff() const { return file_.data() + tiffOffset_; }
    size_t OldTiffSize() const { return app1Length_ - 8; }
    // The value bytes of an entry: the new ones, or those in the old data.
    std::vector<uint8_t> ValueOf(const Entry& e) const;

    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    void Put16(uint8_t* p, uint16_t v) const;
    void Put32(uint8_t* p, uint32_t v) const;

    std::string path_;
    // Tag -> (key, unit size) of the known tags; built once.
    const std::map<uint16_t, std::pair<std::string, uint32_t>>* dictionary_;
    std::map<std::string, std::vector<uint8_t>> values_;
    bool bigEndian_ = true;
    bool exifFound_ = false;
    uint32_t ifd0Offset_ = 8;
    int64_t tiffOffset_ = -1;
    std::vector<Ifd> chain_;
    int64_t app1Offset_ = -1;
    uint32_t app1Length_ = 0;
    int64_t afterSoi_ = -1;
    ThreadBuffer fileStore_;
    std::vector<uint8_t>& file_ = fileStore_.get();
};

}  // namespace lumo::imageinfo
