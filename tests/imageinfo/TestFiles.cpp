/*
 * Builds the inputs and checks that the image-info tests use: scratch folders, whole-file reading
 * and writing, synthetic JPEG, GIF and BMP bytes, a camera-style JPEG with Exif, a parser for
 * exiftool output, a JPEG segment walker, and ImageTaskInfo records. MakeCameraJpeg lays out a
 * little-endian TIFF in three passes. It sizes each IFD with IfdSize, patches the pointer fields
 * with the offsets this gives, and then writes every IFD with PutIfd at those offsets. It then
 * uses JpegSegments to put the Exif APP1 where the encoder's APP0 was. IfdSize and PutIfd must
 * agree on one layout: the entry table first, then the long values padded to even length.
 */
#include "TestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/ByteOrder.h"
#include "tests/common/RgbJpeg.h"

namespace fs = std::filesystem;

namespace lumo::test {

std::string MakeScratchFolder(const std::string& name) {
    const char* root = std::getenv("LUMO_TEST_TMP");
    // An unset or empty LUMO_TEST_TMP falls back to the system temporary directory.
    fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
    fs::path folder = base / "imageinfo" / name;
    // Deleting whatever an earlier run left there is what makes each call return an empty folder
    // at <base>/imageinfo/<name>.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    // Only file names are collected, and only one level deep.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make comparisons
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the stream has failed and the iterator range is empty, so a
    // missing file gives an empty vector rather than an error.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The check covers a failed open as well as a failed write, because both leave the stream in a
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> MakeJpeg(int width, int height, int quality, unsigned seed) {
    // One generator seeded from `seed` is drawn on for every pixel, row after row. The same
    // arguments therefore give the same pixels as long as the rows are requested in the same
    // order.
    std::mt19937 rng(seed);
    return lumo::test::EncodeRgbJpeg(width, height, quality, [&](int y, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            // The noise lies in -8..8. Red follows x and green follows y, so at x = width/2 red is
            // about 127 plus the noise; blue stays within 128±24.
            int noise = int(rng() % 17) - 8;
            row[size_t(x) * 3 + 0] = uint8_t(std::clamp(x * 255 / width + noise, 0, 255));
            row[size_t(x) * 3 + 1] = uint8_t(std::clamp(y * 255 / height + noise, 0, 255));
            row[size_t(x) * 3 + 2] = uint8_t(std::clamp(128 + noise * 3, 0, 255));
        }
    });
}

namespace {

// Little-endian TIFF writing for the camera fixture.
struct Field {
    uint16_t tag;
    // A TIFF field type code: 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, and 1 BYTE as
    // used for the GPS version.
    uint16_t type;
    // The count is in units of the type, not bytes: a RATIONAL has count 1 but 8 data bytes.
    uint32_t count;
    std::vector<uint8_t> data;  // exact value bytes
};

Field Ascii(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    // The terminating NUL belongs to the value, so "N" gets count 2.
    d.push_back(0);
    return {tag, 2, uint32_t(d.size()), d};
}
Field Short(uint16_t tag, uint16_t v) {
    std::vector<uint8_t> d(2);
    lumo::PutLE16(d.data(), v);
    return {tag, 3, 1, d};
}
Field Long(uint16_t tag, uint32_t v) {
    std::vector<uint8_t> d(4);
    lumo::PutLE32(d.data(), v);
    return {tag, 4, 1, d};
}
Field Rational(uint16_t tag, uint32_t n, uint32_t dn) {
    std::vector<uint8_t> d(8);
    lumo::PutLE32(d.data(), n);
    lumo::PutLE32(d.data() + 4, dn);
    return {tag, 5, 1, d};
}
Field Undefined(uint16_t tag, const std::vector<uint8_t>& d) { return {tag, 7, uint32_t(d.size()), d}; }

size_t IfdSize(const std::vector<Field>& fields) {
    // Each IFD takes a 2-byte entry count, 12 bytes per entry and a 4-byte next-IFD offset. Values
    // of more than 4 bytes are stored after it, padded to even length. For ifd1 this gives 2 +
    // 6·12 + 4 = 78, plus two 8-byte rationals, which is 94.
    size_t n = 2 + 12 * fields.size() + 4;
    for (const Field& f : fields)
        if (f.data.size() > 4) n += f.data.size() + (f.data.size() & 1);
    return n;
}

void PutIfd(std::vector<uint8_t>& t, size_t at, const std::vector<Field>& fields, uint32_t next) {
    lumo::PutLE16(&t[at], uint16_t(fields.size()));
    // Out-of-line values start just past the next-IFD offset, in field order, the same order
    // IfdSize counts them in.
    size_t values = at + 2 + 12 * fields.size() + 4;
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* e = &t[at + 2 + 12 * i];
        lumo::PutLE16(e, fields[i].tag);
        lumo::PutLE16(e + 2, fields[i].type);
        lumo::PutLE32(e + 4, fields[i].count);
        if (fields[i].data.size() <= 4) {
            // Values of 4 bytes or less sit left-justified in the entry's value slot. The unused
            // bytes keep what `t` held, which is zero in MakeCameraJpeg.
            std::memcpy(e + 8, fields[i].data.data(), fields[i].data.size());
        } else {
            // The stored offset counts from the start of the TIFF header ('II'), not from the
            // JPEG, as TIFF offsets do.
            lumo::PutLE32(e + 8, uint32_t(values));
            std::memcpy(&t[values], fields[i].data.data(), fields[i].data.size());
            // The padding byte keeps the next value on an even offset and matches the sum in
            // IfdSize.
            values += fields[i].data.size() + (fields[i].data.size() & 1);
        }
    }
    lumo::PutLE32(&t[at + 2 + 12 * fields.size()], next);
}

}  // namespace

std::vector<uint8_t> MakeCameraJpeg() {
    // The thumbnail is a small JPEG of its own, embedded whole in the IFD1 data.
    std::vector<uint8_t> thumb = MakeJpeg(32, 24, 70, 7);
    std::vector<uint8_t> makerNote(48);
    for (size_t i = 0; i < makerNote.size(); ++i) makerNote[i] = uint8_t(i * 7 + 3);

    std::vector<Field> gps = {Short(0, 0x0202), Ascii(1, "N"), Rational(2, 52, 1), Ascii(3, "E"), Rational(4, 13, 1)};
    // Short(0, …) only reserves the slot. It is overwritten as a 4-byte BYTE field, which still
    // fits inline.
    gps[0] = {0, 1, 4, {2, 2, 0, 0}};  // GPSVersionID
    std::vector<Field> exif = {
        Rational(33434, 1, 250),                 // ExposureTime
        Rational(33437, 28, 10),                 // FNumber
        Short(34855, 200),                       // ISO
        Undefined(36864, {'0', '2', '3', '0'}),  // ExifVersion
        Ascii(36867, "2024:05:01 10:20:30"),     // DateTimeOriginal
        Ascii(36868, "2024:05:01 10:20:30"),     // CreateDate
        Undefined(37500, makerNote),             // MakerNote
        Ascii(37521, "42"),                      // SubSecTimeOriginal
        Short(40961, 1),                         // ColorSpace
        Long(40962, 640),                        // PixelXDimension
        Long(40963, 480),                        // PixelYDimension
    };
    // ifd0[9] and ifd0[10] are the Exif and GPS IFD pointers, stored as 0 until the layout below
    // is known. They are patched by index, so reordering this list breaks the patch.
    std::vector<Field> ifd0 = {
        Ascii(271, "TestCam"),
        Ascii(272, "TC-1 Mark II"),
        Short(274, 1),
        Rational(282, 72, 1),
        Rational(283, 72, 1),
        Short(296, 2),
        Ascii(305, "Firmware 1.0.2"),
        Ascii(306, "2024:05:01 10:20:30"),
        Short(531, 2),
        Long(34665, 0),
        Long(34853, 0),
    };
    // ifd1[4] is the thumbnail offset, patched later by index, and tag 514 carries the thumbnail
    // length.
    std::vector<Field> ifd1 = {Short(259, 6), Rational(282, 72, 1), Rational(283, 72, 1),
                               Short(296, 2), Long(513, 0),         Long(514, uint32_t(thumb.size()))};

    // The TIFF header takes 8 bytes, so IFD0 starts at 8. Then come the Exif IFD, the GPS IFD and
    // IFD1, with the thumbnail bytes last.
    const size_t ifd0At = 8;
    const size_t exifAt = ifd0At + IfdSize(ifd0);
    const size_t gpsAt = exifAt + IfdSize(exif);
    const size_t ifd1At = gpsAt + IfdSize(gps);
    const size_t thumbAt = ifd1At + IfdSize(ifd1);
    // The data vectors of these LONG fields are 4 bytes, so the offsets are written into them
    // before PutIfd copies them inline.
    lumo::PutLE32(ifd0[9].data.data(), uint32_t(exifAt));
    lumo::PutLE32(ifd0[10].data.data(), uint32_t(gpsAt));
    lumo::PutLE32(ifd1[4].data.data(), uint32_t(thumbAt));

    // Zero-filling the buffer makes every padding byte and unused inline byte zero.
    std::vector<uint8_t> tiff(thumbAt + thumb.size(), 0);
    tiff[0] = tiff[1] = 'I';
    lumo::PutLE16(&tiff[2], 42);
    lumo::PutLE32(&tiff[4], uint32_t(ifd0At));
    // IFD0 chains to IFD1 through its next-IFD offset. The Exif, GPS and IFD1 directories end the
    // chain with 0.
    PutIfd(tiff, ifd0At, ifd0, uint32_t(ifd1At));
    PutIfd(tiff, exifAt, exif, 0);
    PutIfd(tiff, gpsAt, gps, 0);
    PutIfd(tiff, ifd1At, ifd1, 0);
    std::memcpy(&tiff[thumbAt], thumb.data(), thumb.size());

    std::vector<uint8_t> main = MakeJpeg(640, 480, 92, 3);
    // Replace the JFIF APP0 with the Exif APP1, as cameras do.
    std::vector<JpegSegment> segs = JpegSegments(main);
    size_t after = 2;
    // The APP0 is skipped only when it is the first segment. Its end is offset + 2 marker bytes +
    // the length field, because the length includes its own two bytes. Otherwise everything after
    // SOI is kept.
    if (!segs.empty() && segs[0].marker == 0xE0) after = segs[0].offset + 2 + segs[0].length;
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    // The APP1 length is big-endian as JPEG requires: 2 bytes for itself, 6 for "Exif\0\0", then
    // the TIFF.
    lumo::PutBE16(&out[4], uint16_t(2 + 6 + tiff.size()));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), main.begin() + long(after), main.end());
    return out;
}

std::vector<uint8_t> MakeGif(bool gif89a, bool withComment) {
    // Byte 10 sets the flag for a global colour table; its size field of 0 gives 2 entries, which
    // the 6 bytes that follow fill. The order the code writes is: header and table, the optional
    // comment, then the application and graphic control extensions, then the image and the
    // trailer.
    std::vector<uint8_t> g = {'G',  'I',  'F',  '8',  uint8_t(gif89a ? '9' : '7'),
                              'a',  1,    0,    1,    0,
                              0x80, 0,    0,  // 1x1, global table of 2 colours
                              0xFF, 0x00, 0x00, 0x00, 0x00,
                              0xFF};
    if (withComment) {
        const std::string c = "old comment";
        g.push_back(0x21);
        g.push_back(0xFE);
        // A comment is one data sub-block here, so its length must fit in one byte (at most 255).
        g.push_back(uint8_t(c.size()));
        g.insert(g.end(), c.begin(), c.end());
        // A zero-length sub-block ends the comment extension.
        g.push_back(0);
    }
    // Application extension (loop forever), then a graphic control extension.
    const uint8_t app[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    g.insert(g.end(), app, app + sizeof(app));
    const uint8_t gce[] = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
    g.insert(g.end(), gce, gce + sizeof(gce));
    // Image descriptor and LZW data of one pixel.
    const uint8_t image[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    g.insert(g.end(), image, image + sizeof(image));
    return g;
}

std::vector<uint8_t> MakeBmp(int width, int height) {
    // Rows are padded to a multiple of 4 bytes. For width 8 that is 24 bytes; for width 5 it is 15
    // rounded up to 16.
    const uint32_t rowBytes = uint32_t((width * 3 + 3) & ~3);
    const uint32_t pixels = rowBytes * uint32_t(height);
    std::vector<uint8_t> b(54 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Header fields at fixed offsets: file size at 2, pixel data offset at 10, 40-byte info header
    // at 14, width and height at 18 and 22, 1 plane, 24 bits per pixel, and image size at 34.
    lumo::PutLE32(&b[2], uint32_t(b.size()));
    lumo::PutLE32(&b[10], 54);
    lumo::PutLE32(&b[14], 40);
    lumo::PutLE32(&b[18], uint32_t(width));
    // A positive height means bottom-up row order in BMP.
    lumo::PutLE32(&b[22], uint32_t(height));
    lumo::PutLE16(&b[26], 1);
    lumo::PutLE16(&b[28], 24);
    lumo::PutLE32(&b[34], pixels);
    // The pixel bytes form a fixed non-constant pattern, so the pixel data changes if any byte
    // moves. The row padding bytes are filled too.
    for (uint32_t i = 0; i < pixels; ++i) b[54 + i] = uint8_t(i * 13);
    return b;
}

std::map<std::string, std::string> ExifToolTags(const std::string& path) {
    std::string out;
    // -args prints one "-Group:Tag=value" line per tag. -G1 gives specific group names, -a keeps
    // duplicates, -u adds unknown tags and -n prints numbers instead of converted text.
    RunProgram({"exiftool", "-q", "-q", "-args", "-G1", "-a", "-u", "-n", path}, &out);
    std::map<std::string, std::string> tags;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines that do not start with '-', such as continuations of multi-line values, are
        // skipped.
        if (line.size() < 2 || line[0] != '-') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' splits the line, so values that contain '=' stay whole.
        std::string key = line.substr(1, eq - 1);
        // Groups describing the file on disk, exiftool itself or values computed from other tags
        // are dropped. They would differ between files whose metadata is the same.
        if (key.rfind("System:", 0) == 0 || key.rfind("File:", 0) == 0 || key.rfind("ExifTool:", 0) == 0 ||
            key.rfind("Composite:", 0) == 0)
            continue;
        // If exiftool prints the same key twice despite -G1, the later value wins.
        tags[key] = line.substr(eq + 1);
    }
    return tags;
}

std::string ExifToolValue(const std::string& path, const std::string& tag) {
    std::string out;
    // -b prints the raw value with no trimming, so any trailing bytes are kept.
    RunProgram({"exiftool", "-b", "-" + tag, path}, &out);
    return out;
}

std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& j) {
    std::vector<JpegSegment> segs;
    // The walk starts just past SOI.
    size_t i = 2;
    // The walk stops at a byte other than 0xFF, or when fewer than 4 bytes remain for a marker and
    // its length.
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        uint8_t m = j[i + 1];
        // SOS and EOI end the walk, so nothing in the entropy-coded data is read as a marker.
        if (m == 0xDA || m == 0xD9) break;
        size_t len = lumo::GetBE16(&j[i + 2]);
        segs.push_back({m, i, len});
        // The length counts its own two bytes but not the marker. An APP0 at 2 with length 16 puts
        // the next segment at 20.
        i += 2 + len;
    }
    return segs;
}

std::vector<uint8_t> WithoutApp1(const std::vector<uint8_t>& j) {
    // SOI is always kept.
    std::vector<uint8_t> out(j.begin(), j.begin() + 2);
    size_t from = 2;
    for (const JpegSegment& s : JpegSegments(j)) {
        if (s.marker == 0xE1) {
            out.insert(out.end(), j.begin() + long(from), j.begin() + long(s.offset));
            // Each APP1 is cut from its marker to its end. The bytes since the previous cut are
            // kept, so every other segment and the scan data stay in order.
            from = s.offset + 2 + s.length;
        }
    }
    out.insert(out.end(), j.begin() + long(from), j.end());
    return out;
}

ImageTaskInfo Empty() {
    ImageTaskInfo info;
    // Zeroing every byte, padding included, lets records be compared byte for byte.
    std::memset(&info, 0, sizeof info);
    return info;
}

ImageTaskInfo MakeInfo(int kind, uint64_t fileSize, const char* hash, const char* code, const std::u16string& name,
                       const std::u16string& text, int number) {
    ImageTaskInfo info = Empty();
    info.linkKind = kind;
    info.fileSize = fileSize;
    // The fields start zeroed by Empty, so bytes past a short hash or code stay zero.
    std::strncpy(info.filmHash, hash, 40);
    std::strncpy(info.tagCode, code, 4);
    // At most 255 and 1023 UTF-16 units are copied. Longer strings are cut with no error, and the
    // rest of each array stays zero.
    std::copy(name.begin(), name.begin() + long(std::min<size_t>(name.size(), 255)), info.name);
    std::copy(text.begin(), text.begin() + long(std::min<size_t>(text.size(), 1023)), info.text);
    info.number = number;
    return info;
}

// A null pointer gives an empty string instead of undefined behaviour.
std::u16string Wide(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace lumo::test
