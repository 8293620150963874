#include <cstring>
#include <string>

#include "imageinfo/Carriers.h"
#include "imageinfo/ExifEngine.h"
#include "imageinfo/FileUtil.h"
#include "imageinfo/MetadataText.h"
#include "imageinfo/SeedLink.h"
#include "imageinfo/TextCodec.h"

namespace lumo::imageinfo {

namespace {

// Stops at the first zero unit, but never reads past capacity.
std::u16string_view WideField(const char16_t* field, size_t capacity) {
    return std::u16string_view(field, WideLength(field, capacity));
}

// A text shorter than the prefix compares unequal, since substr keeps all of it.
bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A decimal value of a key, when it is present and begins with a digit.
bool ReadNumber(ExifEngine& engine, const std::string& path, const char* key, int32_t* out) {
    uint8_t buffer[kMetadataTextBytes] = {};
    int length = kMetadataTextBytes;
    // length goes in as the buffer size and comes back as the value's size; a missing or empty
    // value gives false.
    if (engine.Get(path, key, buffer, &length) != kExifOk || length <= 0) return false;
    std::u16string text = DecodeMetadataText(length, buffer);
    // Only values that start with a digit count; the digits are then parsed as a decimal.
    if (text.empty() || text[0] < u'0' || text[0] > u'9') return false;
    *out = static_cast<int32_t>(ParseDecimal(text));
    return true;
}

}  // namespace

int StampJpegSeed(const std::string& path, const ImageTaskInfo& info, std::vector<uint8_t>* stamped) {
    // Make holds the file size as decimal text, e.g. 52311 becomes "52311".
    const std::string make = std::to_string(info.fileSize);
    // The film hash may fill all 40 bytes with no terminator, so strnlen caps it.
    const std::string model(info.filmHash, strnlen(info.filmHash, 40));
    const std::string artist = WideToUtf8(WideField(info.name, 256));
    const std::string taken = std::to_string(NowSeconds());
    const std::string number = std::to_string(info.number);
    const std::string description = WideToUtf8(WideField(info.text, 1024));
    const std::string copyright = WideToUtf8(BuildShortSeedLink(info));
    const struct {
        const char* key;
        const std::string& value;
    } fields[] = {
        {"Exif.Image.Make", make},
        {"Exif.Image.Model", model},
        {"Exif.Image.Artist", artist},
        {"Exif.Photo.DateTimeOriginal", taken},
        {"Exif.Photo.SubSecTimeOriginal", number},
        {"Exif.Image.ImageDescription", description},
        {"Exif.Image.Copyright", copyright},
    };
    ExifEngine engine;
    // Each tag must be set; the first failure returns before anything is composed.
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        const std::string& v = fields[i].value;
        int r = engine.Set(path, fields[i].key, reinterpret_cast<const uint8_t*>(v.data()), int(v.size()), false);
        if (r != kExifOk) return IMAGEINFO_FAILED;
    }
    // Compose writes the new file bytes into stamped; the file on disk is not changed here.
    return engine.Compose(stamped) == kExifOk ? IMAGEINFO_OK : IMAGEINFO_FAILED;
}

int WriteJpegSeed(const std::string& path, const ImageTaskInfo& info) {
    // The ThreadBuffer gives back its capacity for the next stamp on this thread.
    ThreadBuffer store;
    std::vector<uint8_t>& stamped = store.get();
    if (int r = StampJpegSeed(path, info, &stamped); r != IMAGEINFO_OK) return r;
    return ReplaceFileContents(path, stamped.data(), stamped.size()) ? IMAGEINFO_OK : IMAGEINFO_FAILED;
}

int ReadJpegSeed(const std::string& path, ImageTaskInfo* info) {
    // Keys are tried in this order, so an earlier tag wins when several hold a link or a URL.
    static const char* const keys[] = {
        "Exif.Image.Copyright",
        "Exif.Image.XPTitle",
        "Exif.Image.XPComment",
        "Exif.Image.XPAuthor",
        "Exif.Image.XPSubject",
        "Exif.Image.XPKeywords",
        "Exif.Photo.MakerNote",
        "Exif.Image.ImageDescription",
        "Exif.Image.Make",
        "Exif.Image.Model",
        "Exif.Image.Artist",
        "Exif.Image.TimeZoneOffset",
        "Exif.Photo.SubSecTimeOriginal",
    };
    int result = IMAGEINFO_NO_LINK;
    ExifEngine engine;
    for (const char* key : keys) {
        uint8_t buffer[kMetadataTextBytes] = {};
        int length = kMetadataTextBytes;
        int r = engine.Get(path, key, buffer, &length);
        if (r != kExifOk && r != kExifNoValue) break;  // the file cannot be read
        // A missing tag is read as empty text, so the walk goes on to the next key.
        if (r != kExifOk) length = 0;
        const std::u16string text = DecodeMetadataText(length, buffer);

        // Only until the film hash is set, so a later link-like value does not overwrite the first
        // one parsed.
        if (info->filmHash[0] == 0 && (StartsWith(text, u"lumo") || StartsWith(text, u"kelvo"))) {
            bool parsed = ParseShortSeedLink(text, info);
            int32_t v;
            if (ReadNumber(engine, path, "Exif.Photo.SubSecTimeOriginal", &v)) info->number = v;
            if (ReadNumber(engine, path, "Exif.Photo.DateTimeOriginal", &v)) info->time = v;
            // A live link has no code but names its film: that counts as found.
            if (parsed || info->filmHash[0] != 0) result = IMAGEINFO_OK;
        }
        if (info->text[0] == 0 && StartsWith(text, u"http://")) CopyWide(info->text, 1024, text);
        // Both parts found: the remaining keys are skipped.
        if (info->filmHash[0] != 0 && info->text[0] != 0) break;
    }
    // A URL alone leaves IMAGEINFO_NO_LINK; only a found link gives IMAGEINFO_OK.
    return result;
}

}  // namespace lumo::imageinfo
