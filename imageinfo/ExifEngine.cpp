/*
 * Reads the Exif APP1 segment of a JPEG into per-key value bytes and writes changed values back
 * into the file. Get and Set load a file only when its path differs from the one loaded. Load
 * scans the markers, and ReadTiff and ReadIfd parse IFD0 and the Exif IFD it names into chain_,
 * filling values_ with the raw bytes of the known tags in the file's own byte order. SetValue
 * edits chain_ and values_ together. A flushing Set runs Write, where BuildTiff lays out new TIFF
 * data and Compose splices it into a copy of the file. After a flush path_ is cleared, so the next
 * call reads the file from disk again.
 */
#include "imageinfo/ExifEngine.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "imageinfo/FileUtil.h"
#include "platform/ByteOrder.h"

namespace lumo::imageinfo {

namespace {

// The IFD0 entry whose single LONG value is the offset of the Exif IFD within the TIFF data.
constexpr uint16_t kTagExifIfd = 34665;
// Entries with a count or byte size above this stay in chain_ and are written back, but get no
// entry in values_, so Get reports no value for them.
constexpr uint32_t kMaxMappedValue = 512;
constexpr size_t kMaxApp1Length = 65535;  // the 16-bit length field includes itself

// Tags whose values point at data the engine does not lay out itself.
bool PointsElsewhere(uint16_t tag) {
    // Used by CanRebuild: a fresh layout would copy these entries but not the data their offsets
    // reach, leaving the offsets wrong. Any such tag therefore keeps the old TIFF bytes in place.
    switch (tag) {
    case 273:
    case 279:
    case 324:
    case 325:
    case 330:  // strips, tiles, sub-IFDs
    case 513:
    case 514:  // thumbnail
    case 34853:
    case 40965:  // GPS and interoperability IFDs
    case 37500:  // maker note (offsets of its own)
        return true;
    default: return false;
    }
}

}  // namespace

const std::vector<ExifTagInfo>& ExifTagTable() {
    // A function-local static, built once on first use. Tag 270 appears twice; the constructor's
    // emplace and SetValue's find_if both use the first row.
    static const std::vector<ExifTagInfo> table = {
        {271, "Exif.Image.Make", 2},
        {272, "Exif.Image.Model", 2},
        {315, "Exif.Image.Artist", 2},
        {36867, "Exif.Photo.DateTimeOriginal", 2},
        {37521, "Exif.Photo.SubSecTimeOriginal", 2},
        {270, "Exif.Image.ImageDescription", 2},
        {33432, "Exif.Image.Copyright", 2},
        {40091, "Exif.Image.XPTitle", 1},
        {40092, "Exif.Image.XPComment", 1},
        {40093, "Exif.Image.XPAuthor", 1},
        {40094, "Exif.Image.XPSubject", 1},
        {40095, "Exif.Image.XPKeywords", 1},
        {11, "Exif.Image.ProcessingSoftware", 2},
        {256, "Exif.Image.ImageWidth", 4},
        {257, "Exif.Image.ImageLength", 4},
        {258, "Exif.Image.BitsPerSample", 3},
        {259, "Exif.Image.Compression", 3},
        {262, "Exif.Image.PhotometricInterpretation", 3},
        {263, "Exif.Image.Threshholding", 3},
        {264, "Exif.Image.CellWidth", 3},
        {265, "Exif.Image.CellLength", 3},
        {266, "Exif.Image.FillOrder", 3},
        {269, "Exif.Image.DocumentName", 2},
        {270, "Exif.Image.ImageDescription", 2},
        {273, "Exif.Image.StripOffsets", 4},
        {277, "Exif.Image.SamplesPerPixel", 3},
        {278, "Exif.Image.RowsPerStrip", 4},
        {279, "Exif.Image.StripByteCounts", 4},
        {282, "Exif.Image.XResolution", 5},
        {283, "Exif.Image.YResolution", 5},
        {292, "Exif.Image.T4Options", 4},
        {293, "Exif.Image.T6Options", 4},
        {296, "Exif.Image.ResolutionUnit", 3},
        {301, "Exif.Image.TransferFunction", 3},
        {305, "Exif.Image.Software", 2},
        {306, "Exif.Image.DateTime", 2},
        {322, "Exif.Image.TileWidth", 3},
        {323, "Exif.Image.TileLength", 3},
        {324, "Exif.Image.TileOffsets", 3},
        {325, "Exif.Image.TileByteCounts", 3},
        {330, "Exif.Image.SubIFDs", 4},
        {344, "Exif.Image.XClipPathUnits", 8},
        {345, "Exif.Image.YClipPathUnits", 8},
        {32781, "Exif.Image.ImageID", 2},
        {33423, "Exif.Image.BatteryLevel", 5},
        {34665, "Exif.Image.ExifTag", 4},
        {50718, "Exif.Image.DefaultScale", 5},
        {37500, "Exif.Photo.MakerNote", 7},
        {37510, "Exif.Photo.UserComment", 1},
    };
    return table;
}

// Byte size of one unit per TIFF field type. For example, type 5 (two 32-bit halves) gives 8. Any
// type outside 1 to 12 gives 0, which ReadIfd treats as a value it cannot size.
uint32_t ExifUnitSize(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}

ExifEngine::ExifEngine() {
    // Shared by every engine. emplace keeps the first row of a repeated tag, so each tag maps to
    // one key and unit size.
    static const std::map<uint16_t, std::pair<std::string, uint32_t>> dictionary = [] {
        std::map<uint16_t, std::pair<std::string, uint32_t>> d;
        for (const ExifTagInfo& row : ExifTagTable())
            d.emplace(row.tag, std::make_pair(std::string(row.key), ExifUnitSize(row.type)));
        return d;
    }();
    dictionary_ = &dictionary;
}

// Byte order follows bigEndian_, which ReadTiff sets from the "MM"/"II" mark and which is true
// when nothing was read.
uint16_t ExifEngine::Get16(const uint8_t* p) const { return bigEndian_ ? GetBE16(p) : GetLE16(p); }
uint32_t ExifEngine::Get32(const uint8_t* p) const { return bigEndian_ ? GetBE32(p) : GetLE32(p); }
void ExifEngine::Put16(uint8_t* p, uint16_t v) const { bigEndian_ ? PutBE16(p, v) : PutLE16(p, v); }
void ExifEngine::Put32(uint8_t* p, uint32_t v) const { bigEndian_ ? PutBE32(p, v) : PutLE32(p, v); }

// Back to the nothing-loaded state. ifd0Offset_ 8 places IFD0 right after the 8-byte TIFF header,
// which SetValue relies on when it starts a segment from nothing. The -1 offsets mean "not found".
void ExifEngine::Reset() {
    path_.clear();
    values_.clear();
    bigEndian_ = true;
    exifFound_ = false;
    ifd0Offset_ = 8;
    tiffOffset_ = -1;
    chain_.clear();
    app1Offset_ = -1;
    app1Length_ = 0;
    afterSoi_ = -1;
    file_.clear();
}

// Bytes come back in the file's byte order, unconverted. Example: type 3 with count 2 is 4 bytes
// and comes from the entry's own field; type 2 with count 20 is read from offset `source` of the
// old TIFF data. An unknown entry gives no bytes.
std::vector<uint8_t> ExifEngine::ValueOf(const Entry& e) const {
    if (e.changed) return e.value;
    if (!e.known) return {};
    if (e.size <= 4) return std::vector<uint8_t>(e.field, e.field + e.size);
    const uint8_t* p = OldTiff() + e.source;
    return std::vector<uint8_t>(p, p + e.size);
}

int ExifEngine::Load(const std::string& path) {
    // Resetting first means a failed load leaves nothing loaded, so the next Get or Set tries the
    // file again. Moving to another path also drops values set but not flushed.
    Reset();
    if (!PathExists(path)) return kExifBadFile;
    if (!ReadWholeFile(path, &file_)) return kExifCannotOpen;

    const uint8_t* f = file_.data();
    const size_t n = file_.size();
    size_t i = 0;
    int result = kExifOk;
    // Bytes before the SOI marker and 0xFF fill bytes are stepped over one at a time. Other
    // markers advance by two only, without skipping their payload, and the scan goes on to the
    // next 0xFF.
    while (i + 1 < n) {
        if (f[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t code = f[i + 1];
        if (code == 0xD8) {
            // Only the first SOI counts. Compose inserts a new APP1 segment at this position when
            // the file has none.
            if (afterSoi_ < 0) afterSoi_ = int64_t(i + 2);
            i += 2;
            continue;
        }
        if (afterSoi_ < 0 || code == 0xFF) {
            ++i;
            continue;
        }
        // The Exif segment must come before quantization tables, the scan or the end marker, so
        // the search stops there. A file with no Exif segment still loads, with exifFound_ false.
        if (code == 0xDB || code == 0xDA || code == 0xD9) break;  // tables, scan or end
        if (code >= 0xE0 && code <= 0xEE) {
            if (i + 4 > n) {
                result = kExifBadFile;
                break;
            }
            // The big-endian length counts its own two bytes but not the marker. For example, APP1
            // at offset 2 with length 0x1000 spans bytes 2 to 4099.
            const uint32_t length = GetBE16(f + i + 2);
            if (length < 2 || i + 2 + length > n) {
                result = kExifBadFile;
                break;
            }
            if (code != 0xE1) {
                i += 2 + length;
                continue;
            }
            // An APP1 segment without the "Exif" name and a zero byte ends the load with
            // kExifBadFile, even when it comes before the Exif one.
            if (length < 8 || strncasecmp(reinterpret_cast<const char*>(f + i + 4), "Exif", 4) != 0 || f[i + 8] != 0) {
                result = kExifBadFile;
                break;
            }
            app1Offset_ = int64_t(i);
            app1Length_ = length;
            exifFound_ = true;
            // The TIFF data starts after the marker (2), the length (2) and the 6-byte Exif
            // header. Its size is length − 8; for a length of 0x1000 that is 4088 bytes.
            tiffOffset_ = int64_t(i + 10);
            result = ReadTiff(f + i + 10, length - 8);
            break;
        }
        i += 2;
    }
    if (result != kExifOk) {
        Reset();
        return result;
    }
    path_ = path;
    return kExifOk;
}

int ExifEngine::ReadIfd(const uint8_t* tiff, size_t size, uint32_t offset, Ifd* ifd) {
    // Bounds are checked in 64 bits, so an offset near 2^32 cannot wrap past `size`.
    if (uint64_t(offset) + 2 > size) return kExifBadFile;
    const uint32_t count = Get16(tiff + offset);
    const uint64_t tableEnd = uint64_t(offset) + 2 + uint64_t(count) * 12;
    if (tableEnd > size) return kExifBadFile;
    ifd->offset = offset;
    // A missing next-IFD field reads as 0, which is the same as "no next IFD".
    ifd->next = tableEnd + 4 <= size ? Get32(tiff + tableEnd) : 0;
    ifd->entries.clear();
    ifd->entries.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* p = tiff + offset + 2 + 12 * k;
        Entry e;
        e.tag = Get16(p);
        e.type = Get16(p + 2);
        e.count = Get32(p + 4);
        std::memcpy(e.field, p + 8, 4);
        const uint64_t bytes = uint64_t(e.count) * ExifUnitSize(e.type);
        // An entry is known only when its type has a unit size and its whole value lies inside the
        // TIFF data. For example, type 5 with count 1 is 8 bytes, so the field is taken as an
        // offset, and offset + 8 must not pass `size`.
        if (ExifUnitSize(e.type) != 0) {
            if (bytes <= 4) {
                e.known = true;
                e.size = uint32_t(bytes);
            } else {
                const uint32_t at = Get32(e.field);
                if (uint64_t(at) + bytes <= size) {
                    e.known = true;
                    e.size = uint32_t(bytes);
                    e.source = at;
                }
            }
        }
        ifd->entries.push_back(std::move(e));
    }
    // The sort is stable, so repeats of a tag keep their file order, and ReadTiff's "first one
    // counts" picks the earliest.
    std::stable_sort(ifd->entries.begin(), ifd->entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return kExifOk;
}

int ExifEngine::ReadTiff(const uint8_t* tiff, size_t size) {
    if (size < 8) return kExifBadFile;
    // The byte order must be known before the magic number 42 and the IFD0 offset can be read.
    if (tiff[0] == 'M' && tiff[1] == 'M') bigEndian_ = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I') bigEndian_ = false;
    else return kExifBadFile;
    if (Get16(tiff + 2) != 42) return kExifBadFile;
    ifd0Offset_ = Get32(tiff + 4);

    // IFD0, then the Exif IFD it names. An IFD that cannot be read, or one
    // already read, is not followed.
    Ifd ifd0;
    if (int r = ReadIfd(tiff, size, ifd0Offset_, &ifd0); r != kExifOk) return r;
    chain_.push_back(std::move(ifd0));
    auto pointer = std::find_if(chain_[0].entries.begin(), chain_[0].entries.end(),
                                [](const Entry& e) { return e.tag == kTagExifIfd; });
    // The pointer is followed only with exactly one value of type 4 or 13. An offset equal to
    // IFD0's own is not followed. A failed read of the Exif IFD is not fatal; the IFD is just left
    // out.
    if (pointer != chain_[0].entries.end() && pointer->count == 1 && (pointer->type == 4 || pointer->type == 13)) {
        const uint32_t offset = Get32(pointer->field);
        Ifd exif;
        if (offset != ifd0Offset_ && ReadIfd(tiff, size, offset, &exif) == kExifOk) chain_.push_back(std::move(exif));
    }

    // What is not read here is not written back either: a later write could
    // otherwise bring a stale value into reach. Entries whose value cannot be
    // read, Exif pointers that were not followed, and repeats of a tag (the
    // first one counts) are dropped.
    std::set<uint16_t> seen;
    // `seen` spans both IFDs, so a tag already kept in IFD0 is dropped from the Exif IFD. IFD0
    // keeps its Exif pointer only when the Exif IFD was actually added to chain_.
    for (size_t k = 0; k < chain_.size(); ++k) {
        std::vector<Entry>& entries = chain_[k].entries;
        const bool followed = k == 0 && chain_.size() > 1;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) {
                                         if (!e.known) return true;
                                         if (e.tag == kTagExifIfd && !followed) return true;
                                         return !seen.insert(e.tag).second;
                                     }),
                      entries.end());
    }

    for (const Ifd& ifd : chain_) {
        for (const Entry& e : ifd.entries) {
            auto d = dictionary_->find(e.tag);
            // Only tags in the dictionary with a type from 1 to 11 get a value, keyed by name.
            if (d == dictionary_->end() || e.type < 1 || e.type > 11) continue;
            if (e.count > kMaxMappedValue || e.size > kMaxMappedValue) continue;
            values_[d->second.first] = ValueOf(e);
        }
    }
    return kExifOk;
}

int ExifEngine::Get(const std::string& path, const char* key, uint8_t* buffer, int* length) {
    if (path.empty() || key == nullptr || *key == 0 || buffer == nullptr || length == nullptr)
        return kExifBadGetArgument;
    if (path != path_) {
        int r = Load(path);
        if (r != kExifOk) return r;
    }
    auto it = values_.find(key);
    if (it == values_.end()) return kExifNoValue;
    const int size = int(it->second.size());
    // A -1 length asks for the size alone. For a 6-byte value, *length 4 copies 4 bytes, and
    // *length 10 copies 6 and sets *length to 6.
    if (*length == -1) {
        *length = size;
        return kExifOk;
    }
    if (*length < 0) return kExifBadGetArgument;
    *length = std::min(*length, size);
    if (*length > 0) std::memcpy(buffer, it->second.data(), size_t(*length));
    return kExifOk;
}

int ExifEngine::Set(const std::string& path, const char* key, const uint8_t* data, int length, bool flush) {
    // A null key is allowed only for a pure flush with null data; every argument error here is
    // reported as kExifBadFile.
    if (path.empty() || (key == nullptr && (!flush || data != nullptr))) return kExifBadFile;
    if (path != path_) {
        int r = Load(path);
        if (r != kExifOk) return r;
    }
    if (key != nullptr) {
        int r = SetValue(key, data, length);
        if (r != kExifOk) return r;
    }
    if (!flush) return kExifOk;
    int r = Write();
    // The file on disk changed (or is in doubt): load it anew next time.
    path_.clear();
    return r;
}

int ExifEngine::SetValue(const char* key, const uint8_t* data, int length) {
    const auto& table = ExifTagTable();
    auto row =
        std::find_if(table.begin(), table.end(), [key](const ExifTagInfo& r) { return std::strcmp(r.key, key) == 0; });
    if (row == table.end()) return kExifNoValue;
    const uint32_t unit = ExifUnitSize(row->type);
    // The length must be whole units of the table's type; for example, a rational key (unit 8)
    // takes 16 bytes as count 2. Every type in the table has a nonzero unit, so the modulo is
    // defined.
    if (length < 0 || (length > 0 && data == nullptr) || uint32_t(length) % unit != 0) return kExifBadFile;
    if (row->tag == kTagExifIfd) return kExifBadFile;  // the engine keeps that pointer itself

    Entry e;
    e.tag = row->tag;
    e.type = row->type;
    // The new entry takes its type from the table, not from the entry it replaces.
    e.count = (row->type == 1 || row->type == 2) ? uint32_t(length) : uint32_t(length) / unit;
    e.known = true;
    e.size = uint32_t(length);
    e.changed = true;
    e.value.assign(data, data + length);

    // After ReadTiff each tag occurs at most once in chain_, so replacing the first match updates
    // the only one. values_ changes with it so Get sees the value before any flush.
    for (Ifd& ifd : chain_) {
        for (Entry& old : ifd.entries) {
            if (old.tag == e.tag) {
                old = e;
                values_[key] = old.value;
                return kExifOk;
            }
        }
    }
    // Without an Exif segment a big-endian IFD0 is started. exifFound_ stays false, so CanRebuild
    // later asks for a full fresh layout.
    if (chain_.empty()) {
        bigEndian_ = true;
        ifd0Offset_ = 8;
        chain_.emplace_back();
    }
    // Image keys belong in IFD0, photo keys in the Exif IFD when there is one.
    const bool photo = std::strncmp(key, "Exif.Photo.", 11) == 0;
    Ifd& target = (photo && chain_.size() > 1) ? chain_[1] : chain_[0];
    // upper_bound keeps the entries in ascending tag order, which BuildTiff writes out in turn.
    auto at = std::upper_bound(target.entries.begin(), target.entries.end(), e.tag,
                               [](uint16_t tag, const Entry& x) { return tag < x.tag; });
    target.entries.insert(at, e);
    values_[key] = std::vector<uint8_t>(data, data + length);
    return kExifOk;
}

bool ExifEngine::CanRebuild() const {
    // With no segment read there are no old bytes to keep, so a fresh layout is always possible.
    if (!exifFound_) return true;
    if (chain_.empty() || chain_.size() > 2) return false;
    for (size_t k = 0; k < chain_.size(); ++k) {
        // A chained next IFD (such as a thumbnail IFD) lives in the old bytes and would lose its
        // data, so the old layout must stay.
        if (chain_[k].next != 0) return false;
        for (const Entry& e : chain_[k].entries) {
            if (!e.known || PointsElsewhere(e.tag)) return false;
            if (e.tag == kTagExifIfd && k != 0) return false;
            if (e.tag == kTagExifIfd && chain_.size() < 2) return false;
        }
    }
    return true;
}

bool ExifEngine::BuildTiff(std::vector<uint8_t>* out) const {
    // A segment the engine can describe whole is laid out anew; any other
    // keeps its old bytes where they are (other IFDs, thumbnails and maker
    // notes keep their offsets), and IFD0 and the Exif IFD are written again
    // behind them with the new values.
    const bool rebuild = CanRebuild();
    std::vector<uint8_t>& t = *out;
    if (rebuild) {
        // The fresh header is written without its IFD0 offset; that is filled in at the end once
        // the table's place is known.
        t.assign(8, 0);
        t[0] = t[1] = bigEndian_ ? 'M' : 'I';
        Put16(t.data() + 2, 42);
    } else {
        // The old TIFF bytes stay whole, so unchanged out-of-line values and other IFDs keep their
        // offsets. The new tables are appended after them, and the old tables remain as unused
        // bytes.
        t.assign(OldTiff(), OldTiff() + OldTiffSize());
    }

    const size_t count = std::min<size_t>(chain_.size(), 2);
    size_t tablePos[2] = {0, 0};
    size_t exifPointerField = 0;  // position of IFD0's Exif pointer field, 0 when none
    for (size_t k = 0; k < count; ++k) {
        std::vector<const Entry*> entries;
        for (const Entry& e : chain_[k].entries) entries.push_back(&e);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry* a, const Entry* b) { return a->tag < b->tag; });
        if (entries.size() > 0xFFFF) return false;
        // Each table and each out-of-line value starts at an even offset, as TIFF word alignment
        // asks.
        if (t.size() % 2) t.push_back(0);
        const size_t pos = t.size();
        tablePos[k] = pos;
        // A table takes 2 bytes of count, 12 bytes per entry and 4 for the next offset. Three
        // entries at offset 8 end at 50, and a 20-byte value would then take bytes 50 to 69.
        t.resize(pos + 2 + 12 * entries.size() + 4, 0);
        Put16(t.data() + pos, uint16_t(entries.size()));
        for (size_t j = 0; j < entries.size(); ++j) {
            const Entry& e = *entries[j];
            const size_t ep = pos + 2 + 12 * j;
            Put16(t.data() + ep, e.tag);
            Put16(t.data() + ep + 2, e.type);
            Put32(t.data() + ep + 4, e.count);
            // The field is remembered because the Exif IFD's new position is not known yet. The
            // value copied or written into it below is overwritten at the end.
            if (k == 0 && e.tag == kTagExifIfd) exifPointerField = ep + 8;
            // In the kept layout an unchanged entry's field still holds a valid inline value or an
            // offset into the kept bytes, so it is copied as is.
            if (!rebuild && !e.changed) {
                std::memcpy(t.data() + ep + 8, e.field, 4);
                continue;
            }
            // Values of four bytes or less sit in the entry itself.
            std::vector<uint8_t> bytes = ValueOf(e);
            if (bytes.size() <= 4) {
                uint8_t field[4] = {};
                std::copy(bytes.begin(), bytes.end(), field);
                std::memcpy(t.data() + ep + 8, field, 4);
            } else {
                if (t.size() % 2) t.push_back(0);
                const size_t at = t.size();
                t.insert(t.end(), bytes.begin(), bytes.end());
                if (at > 0xFFFFFFFFu) return false;
                Put32(t.data() + ep + 8, uint32_t(at));
            }
        }
        // A fresh layout ends the chain; the kept layout keeps the old next pointer, whose IFD is
        // still in the copied bytes.
        Put32(t.data() + pos + 2 + 12 * entries.size(), rebuild ? 0 : chain_[k].next);
        // The TIFF data must fit in one APP1 segment; Compose checks the full segment length
        // again.
        if (t.size() > kMaxApp1Length) return false;
    }
    if (count == 2 && exifPointerField != 0) Put32(t.data() + exifPointerField, uint32_t(tablePos[1]));
    Put32(t.data() + 4, uint32_t(tablePos[0]));
    return true;
}

int ExifEngine::Compose(std::vector<uint8_t>* outFile) const {
    // A file with no SOI marker loads without error but cannot be written.
    if (path_.empty() || afterSoi_ < 0) return kExifBadFile;  // nothing loaded, or not a JPEG
    std::vector<uint8_t> tiff;
    if (!BuildTiff(&tiff)) return kExifWriteFailed;
    // The segment length counts its own 2 bytes and the 6-byte Exif header, plus the TIFF data.
    const size_t segmentLength = 2 + 6 + tiff.size();
    if (segmentLength > kMaxApp1Length) return kExifWriteFailed;

    std::vector<uint8_t>& out = *outFile;
    out.clear();
    out.reserve(file_.size() + segmentLength + 4);
    uint8_t length[2];
    PutBE16(length, uint16_t(segmentLength));
    size_t restFrom;
    if (app1Offset_ >= 0) {
        out.insert(out.end(), file_.begin(), file_.begin() + app1Offset_ + 2);
        out.insert(out.end(), length, length + 2);
        // The old 6-byte header is copied rather than written anew, so it keeps its original
        // letter case and pad byte.
        out.insert(out.end(), file_.begin() + app1Offset_ + 4, file_.begin() + app1Offset_ + 10);
        // Everything after the old segment follows unchanged. For a segment at 2 with length
        // 0x1000, copying resumes at 4100.
        restFrom = size_t(app1Offset_) + 2 + app1Length_;
    } else {
        out.insert(out.end(), file_.begin(), file_.begin() + afterSoi_);
        const uint8_t marker[2] = {0xFF, 0xE1};
        out.insert(out.end(), marker, marker + 2);
        out.insert(out.end(), length, length + 2);
        const uint8_t exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
        out.insert(out.end(), exifHeader, exifHeader + 6);
        restFrom = size_t(afterSoi_);
    }
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), file_.begin() + restFrom, file_.end());
    return kExifOk;
}

int ExifEngine::Write() {
    ThreadBuffer store;
    std::vector<uint8_t>& out = store.get();
    // Compose is const, so a failure leaves the engine's state and the file as they were.
    if (int r = Compose(&out); r != kExifOk) return r;
    if (!ReplaceFileContents(path_, out.data(), out.size())) return kExifWriteFailed;
    return kExifOk;
}

}  // namespace lumo::imageinfo
