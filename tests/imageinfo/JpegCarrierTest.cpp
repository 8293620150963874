/*
 * Exercises the JPEG seed carrier end to end. Each test builds a scratch JPEG, stamps an
 * ImageTaskInfo record into it with WriteJpegSeed, and then checks the result three ways: the APP1
 * Exif bytes directly, exiftool output through ExifToolValue and ExifToolTags, and a ReadJpegSeed
 * round trip. ExifEngine's Get and Set are tested on their own for argument checks, truncation and
 * size limits, and Set is also used to plant link strings that ReadJpegSeed must or must not
 * accept. The remaining tests cover files that must stay untouched: a non-Exif APP1 ahead of the
 * Exif data, a non-JPEG file and a missing path, each of which makes WriteJpegSeed return 100.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "TestFiles.h"
#include "imageinfo/Carriers.h"
#include "imageinfo/ExifEngine.h"
#include "imageinfo/SeedLink.h"
#include "imageinfo/TextCodec.h"
#include "platform/ByteOrder.h"

using namespace lumo::imageinfo;
using namespace lumo::test;

namespace {

// A 40-character hash, the most that ParseSeedLink keeps in filmHash, so every read-back can
// compare it whole.
const char* kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

// Overwrites any file already at the path with a freshly generated w×h JPEG, so every test starts
// from known bytes.
std::string Fresh(const std::string& folder, const std::string& name, int w = 64, int h = 48) {
    std::string path = folder + "/" + name;
    WriteBytes(path, MakeJpeg(w, h));
    return path;
}

// Counts segments with marker 0xE1 (APP1); stamping must leave exactly one, never a second added
// next to the old one.
int CountApp1(const std::vector<uint8_t>& jpeg) {
    int n = 0;
    for (const JpegSegment& s : JpegSegments(jpeg)) n += s.marker == 0xE1;
    return n;
}

}  // namespace

TEST(JpegCarrier, FreshJpegGetsOneApp1WithSevenInlineOrOffsetValues) {
    const std::string folder = MakeScratchFolder("jpeg_fresh");
    const std::string path = Fresh(folder, "pic.jpg");
    const std::vector<uint8_t> before = ReadBytes(path);
    // What JRFCreator passes: a zeroed record with the hash and the code.
    ImageTaskInfo info = MakeInfo(0, 0, kHash, "00AF", u"", u"", 0);
    // 0 is the success result; the failure cases further down expect 100 or 4.
    ASSERT_EQ(WriteJpegSeed(path, info), 0);
    const std::vector<uint8_t> f = ReadBytes(path);

    // APP1 right after SOI, then the JFIF APP0 and the rest unchanged.
    ASSERT_GE(f.size(), 40u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[2], 0xFF);
    EXPECT_EQ(f[3], 0xE1);
    // The big-endian length counts its own two bytes plus the payload, so the segment ends at
    // offset 4 + app1Length.
    const size_t app1Length = lumo::GetBE16(&f[4]);
    EXPECT_EQ(std::memcmp(&f[6], "Exif\0\0", 6), 0);
    // Offset 12 is the TIFF header: "MM" (big-endian), the magic 42, and the first IFD at offset 8
    // from the TIFF start.
    EXPECT_EQ(std::memcmp(&f[12], "MM", 2), 0);
    EXPECT_EQ(lumo::GetBE16(&f[14]), 42);
    EXPECT_EQ(lumo::GetBE32(&f[16]), 8u);
    const uint8_t* tiff = &f[12];
    // IFD0 holds seven entries; entry i starts at tiff + 10 + 12*i, after the 8-byte header and
    // the 2-byte count.
    ASSERT_EQ(lumo::GetBE16(tiff + 8), 7);
    const uint16_t expectedTags[7] = {270, 271, 272, 315, 33432, 36867, 37521};
    // The short link is fileSize|hash|name|tagCode|. Here it is 9 + 40 + 7 = 56 bytes, long enough
    // that it is stored at an offset rather than inline.
    const std::string copyright = "lumo://0|" + std::string(kHash) + "||00AF|";
    // The expected values follow the record: the empty text, fileSize "0" as Make, the hash as
    // Model, the empty name, the link, the time, and number "0".
    const std::string values[7] = {"", "0", kHash, "", copyright, "", "0"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = tiff + 10 + 12 * i;
        EXPECT_EQ(lumo::GetBE16(e), expectedTags[i]);
        EXPECT_EQ(lumo::GetBE16(e + 2), 2);  // ASCII
        const uint32_t count = lumo::GetBE32(e + 4);
        // Entry 5 (DateTimeOriginal) holds the stamping time, so its count and value are not fixed
        // and are skipped.
        if (i != 5) { EXPECT_EQ(count, values[i].size()); }
        std::string stored;
        // Values of up to 4 bytes sit in the entry's own value field; longer ones are found at
        // that field's offset from the TIFF start. For example, "0" (count 1) is inline, while the
        // 40-byte hash is reached by offset.
        if (count <= 4) stored.assign(reinterpret_cast<const char*>(e + 8), count);
        else stored.assign(reinterpret_cast<const char*>(tiff + lumo::GetBE32(e + 8)), count);
        if (i != 5) { EXPECT_EQ(stored, values[i]); }
    }
    // The four bytes after the last entry (tiff + 94) are the next-IFD offset; zero ends the
    // chain.
    EXPECT_EQ(lumo::GetBE32(tiff + 10 + 12 * 7), 0u);  // no next IFD
    // The old file follows the new segment unchanged.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4 + long(app1Length), f.end()),
              std::vector<uint8_t>(before.begin() + 2, before.end()));

    // An independent reader sees what was written.
    EXPECT_EQ(ExifToolValue(path, "Copyright"), copyright);
    EXPECT_EQ(ExifToolValue(path, "Model"), kHash);
    EXPECT_EQ(ExifToolValue(path, "Make"), "0");

    // Empty() gives a cleared record, so every field checked below comes from ReadJpegSeed.
    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadJpegSeed(path, &out), 0);
    EXPECT_EQ(out.linkKind, 0);
    EXPECT_EQ(out.fileSize, 0u);
    EXPECT_STREQ(out.filmHash, kHash);
    EXPECT_STREQ(out.tagCode, "00AF");
    EXPECT_EQ(out.name[0], 0);
}

TEST(JpegCarrier, AllStampedFieldsReadBackInExifToolAndHere) {
    const std::string folder = MakeScratchFolder("jpeg_fields");
    const std::string path = Fresh(folder, "pic.jpeg");
    ImageTaskInfo info =
        MakeInfo(0, 987654321098ull, kHash, "1F2E", u"Film \u4E2D\u6587", u"http://example.com/tag?id=5", 5);
    const int32_t before = NowSeconds();
    ASSERT_EQ(WriteJpegSeed(path, info), 0);

    EXPECT_EQ(ExifToolValue(path, "Make"), "987654321098");
    EXPECT_EQ(ExifToolValue(path, "Model"), kHash);
    // The UTF-16 name is stored as UTF-8 bytes.
    EXPECT_EQ(ExifToolValue(path, "Artist"), "Film \xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(ExifToolValue(path, "ImageDescription"), "http://example.com/tag?id=5");
    EXPECT_EQ(ExifToolValue(path, "SubSecTimeOriginal"), "5");  // one byte, inside its entry
    EXPECT_EQ(ExifToolValue(path, "Copyright"),
              "lumo://987654321098|" + std::string(kHash) + "|Film \xE4\xB8\xAD\xE6\x96\x87|1F2E|");
    // DateTimeOriginal holds seconds as a decimal number rather than the usual Exif date text, so
    // stoll parses it and it must not be earlier than the moment before stamping.
    const std::string taken = ExifToolValue(path, "DateTimeOriginal");
    EXPECT_GE(std::stoll(taken), before);

    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadJpegSeed(path, &out), 0);
    EXPECT_EQ(out.fileSize, 987654321098ull);
    EXPECT_STREQ(out.filmHash, kHash);
    EXPECT_STREQ(out.tagCode, "1F2E");
    EXPECT_EQ(std::u16string(out.name), u"Film \u4E2D\u6587");
    EXPECT_EQ(std::u16string(out.text), u"http://example.com/tag?id=5");
    EXPECT_EQ(out.number, 5);
    // ReadJpegSeed returns the same time that exiftool sees.
    EXPECT_EQ(std::to_string(out.time), taken);

    // Stamping again replaces the values; the segment stays one APP1 of the same layout.
    const std::vector<uint8_t> first = ReadBytes(path);
    // Changing number from 5 to 7 keeps SubSecTimeOriginal one byte long, so an in-place rewrite
    // must give a file of exactly the same size.
    info.number = 7;
    ASSERT_EQ(WriteJpegSeed(path, info), 0);
    const std::vector<uint8_t> second = ReadBytes(path);
    EXPECT_EQ(CountApp1(second), 1);
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(ExifToolValue(path, "SubSecTimeOriginal"), "7");
    std::string warnings;
    // exiftool's -validate warnings are collected and must not contain any "Bad …" message about
    // the rewritten structure.
    RunProgram({"exiftool", "-validate", "-warning", "-a", "-s3", path}, &warnings);
    EXPECT_EQ(warnings.find("Bad"), std::string::npos) << warnings;
}

TEST(JpegCarrier, CameraJpegKeepsItsOtherEntriesAndScanData) {
    const std::string folder = MakeScratchFolder("jpeg_camera");
    const std::string path = folder + "/camera.jpg";
    WriteBytes(path, MakeCameraJpeg());
    const std::vector<uint8_t> original = ReadBytes(path);
    const auto tagsBefore = ExifToolTags(path);
    // The camera file starts with its own Make and GPS data, and a thumbnail of over 100 bytes,
    // which all give the stamp something to preserve.
    ASSERT_EQ(tagsBefore.at("IFD0:Make"), "TestCam");
    ASSERT_EQ(tagsBefore.at("GPS:GPSLatitude"), "52");
    const std::string thumbBefore = ExifToolValue(path, "ThumbnailImage");
    ASSERT_GT(thumbBefore.size(), 100u);

    ImageTaskInfo info = MakeInfo(0, 55, kHash, "ABCD", u"Cam film", u"http://c.d/e", 3);
    // Two rounds check that stamping an already-stamped file keeps everything just as the first
    // stamp did.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(WriteJpegSeed(path, info), 0);
        const std::vector<uint8_t> stamped = ReadBytes(path);
        EXPECT_EQ(CountApp1(stamped), 1);
        // Apart from the APP1 segment, the file must match the original byte for byte, scan data
        // included.
        EXPECT_EQ(WithoutApp1(stamped), WithoutApp1(original));  // scan data byte for byte
        const std::vector<JpegSegment> segs = JpegSegments(stamped);
        // The camera's little-endian "II" TIFF order is kept rather than switched to the "MM" used
        // for fresh files; BigEndian() below confirms this.
        EXPECT_EQ(std::memcmp(&stamped[segs[0].offset + 10], "II", 2), 0);  // byte order kept

        const auto tagsAfter = ExifToolTags(path);
        // These tags are overwritten by the stamp. Every other tag the camera file had must
        // survive under the same group and key with the same value.
        const std::set<std::string> stampedTags = {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal",
                                                   "ExifIFD:SubSecTimeOriginal"};
        for (const auto& [key, value] : tagsBefore) {
            if (stampedTags.count(key)) continue;
            auto it = tagsAfter.find(key);
            ASSERT_NE(it, tagsAfter.end()) << key;
            EXPECT_EQ(it->second, value) << key;
        }
        EXPECT_EQ(tagsAfter.at("IFD0:Make"), "55");
        EXPECT_EQ(tagsAfter.at("ExifIFD:SubSecTimeOriginal"), "3");
        EXPECT_EQ(tagsAfter.at("IFD0:Copyright"), "lumo://55|" + std::string(kHash) + "|Cam film|ABCD|");
        EXPECT_EQ(tagsAfter.at("IFD0:ImageDescription"), "http://c.d/e");
        EXPECT_EQ(ExifToolValue(path, "ThumbnailImage"), thumbBefore);

        ExifEngine engine;
        uint8_t note[64] = {};
        int length = 64;
        // The maker note is opaque binary data; its 48 bytes, a pattern of i*7+3, must come back
        // unchanged through ExifEngine.
        ASSERT_EQ(engine.Get(path, "Exif.Photo.MakerNote", note, &length), 0);
        ASSERT_EQ(length, 48);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(note[i], uint8_t(i * 7 + 3));
        EXPECT_FALSE(engine.BigEndian());

        ImageTaskInfo out = Empty();
        ASSERT_EQ(ReadJpegSeed(path, &out), 0);
        EXPECT_STREQ(out.filmHash, kHash);
        EXPECT_EQ(out.number, 3);
        EXPECT_EQ(std::u16string(out.text), u"http://c.d/e");
    }
}

TEST(JpegCarrier, EngineGetAndSetRules) {
    const std::string folder = MakeScratchFolder("jpeg_engine");
    const std::string path = Fresh(folder, "e.jpg");
    ExifEngine engine;
    uint8_t buf[1024];
    int length = 10;
    // An empty path, a null or empty key, or a null buffer all give kExifBadGetArgument before any
    // file is opened.
    EXPECT_EQ(engine.Get("", "Exif.Image.Make", buf, &length), kExifBadGetArgument);
    EXPECT_EQ(engine.Get(path, nullptr, buf, &length), kExifBadGetArgument);
    EXPECT_EQ(engine.Get(path, "", buf, &length), kExifBadGetArgument);
    EXPECT_EQ(engine.Get(path, "Exif.Image.Make", nullptr, &length), kExifBadGetArgument);
    EXPECT_EQ(engine.Get(folder + "/missing.jpg", "Exif.Image.Make", buf, &length), kExifBadFile);
    // A fresh JPEG has no Make yet, so the read gives kExifNoValue rather than an error.
    EXPECT_EQ(engine.Get(path, "Exif.Image.Make", buf, &length), kExifNoValue);
    EXPECT_EQ(engine.Set(path, nullptr, nullptr, 0, false), kExifBadFile);
    EXPECT_EQ(engine.Set(path, "Exif.Image.TimeZoneOffset", buf, 1, false), kExifNoValue);

    const std::string longText(600, 'L');
    ASSERT_EQ(engine.Set(path, "Exif.Image.Make", reinterpret_cast<const uint8_t*>("Maker"), 5, false), 0);
    ASSERT_EQ(engine.Set(path, "Exif.Image.ImageDescription", reinterpret_cast<const uint8_t*>(longText.data()),
                         int(longText.size()), true),
              0);
    engine.Reset();
    // A length of -1 still reads the whole value and reports its size, 5 for "Maker".
    length = -1;
    ASSERT_EQ(engine.Get(path, "Exif.Image.Make", buf, &length), 0);
    EXPECT_EQ(length, 5);
    // With a length of 3, only the first three bytes are copied and length reports 3: a silent
    // truncation.
    length = 3;
    ASSERT_EQ(engine.Get(path, "Exif.Image.Make", buf, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(buf, "Mak", 3), 0);
    // Values over 512 bytes are not read, though written whole.
    length = 1024;
    EXPECT_EQ(engine.Get(path, "Exif.Image.ImageDescription", buf, &length), kExifNoValue);
    // exiftool reads the full 600-byte description that Get refused.
    EXPECT_EQ(ExifToolValue(path, "ImageDescription"), longText);
}

TEST(JpegCarrier, LinksAreFoundOnlyAtTheStartOfAValueAndInTheirCase) {
    const std::string folder = MakeScratchFolder("jpeg_links");
    struct Case {
        const char* key;
        std::vector<uint8_t> value;
        int result;
    };
    // Each case plants one value and expects ReadJpegSeed to return 0 (link found) or 4 (no link
    // accepted).
    const std::string link = "lumo://9|" + std::string(kHash) + "|n|C0DE|";
    std::u16string wide = Utf8ToWide(link);
    std::vector<uint8_t> utf16;
    // Each UTF-16 unit is written low byte first (little-endian), then two zero bytes terminate
    // the string.
    for (char16_t c : wide) {
        utf16.push_back(uint8_t(c));
        utf16.push_back(uint8_t(c >> 8));
    }
    utf16.push_back(0);
    utf16.push_back(0);
    const std::vector<Case> cases = {
        {"Exif.Image.Copyright", std::vector<uint8_t>(link.begin(), link.end()), 0},
        {"Exif.Image.XPComment", utf16, 0},  // UTF-16 as Windows writes the XP fields
        {"Exif.Image.Copyright", {'L', 'u', 'm', 'o', ':', '/', '/', '9', '|', 'h', '|', 'n', '|', 'c', '|'}, 4},
        {"Exif.Image.Copyright", {'x', 'l', 'u', 'm', 'o', ':', '/', '/', '9', '|', 'h', '|'}, 4},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = Fresh(folder, "l" + std::to_string(i) + ".jpg");
        ExifEngine engine;
        // Each case gets its own fresh file, so a link planted by an earlier case cannot be found
        // here.
        ASSERT_EQ(engine.Set(path, cases[i].key, cases[i].value.data(), int(cases[i].value.size()), true), 0);
        ImageTaskInfo out = Empty();
        EXPECT_EQ(ReadJpegSeed(path, &out), cases[i].result);
        if (cases[i].result == 0) {
            EXPECT_STREQ(out.filmHash, kHash);
            EXPECT_STREQ(out.tagCode, "C0DE");
        }
    }
}

TEST(JpegCarrier, NonExifApp1AheadStopsReadAndWrite) {
    const std::string folder = MakeScratchFolder("jpeg_xmp");
    std::vector<uint8_t> j = MakeJpeg(32, 32);
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    // Builds an APP1 segment whose payload starts with the XMP namespace string, followed by a NUL
    // and 20 filler bytes.
    std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0};
    seg.insert(seg.end(), xmp.begin(), xmp.end());
    seg.push_back(0);
    seg.insert(seg.end(), 20, 'x');
    // The length field counts everything after the marker: 2 length bytes + 28 namespace + 1 NUL +
    // 20 filler = 51.
    lumo::PutBE16(&seg[2], uint16_t(seg.size() - 2));
    // Placed right after SOI, so this segment is the first APP1 the carrier meets.
    j.insert(j.begin() + 2, seg.begin(), seg.end());
    const std::string path = folder + "/xmp.jpg";
    WriteBytes(path, j);

    ExifEngine engine;
    uint8_t buf[16];
    int length = 16;
    EXPECT_EQ(engine.Get(path, "Exif.Image.Make", buf, &length), kExifBadFile);
    ImageTaskInfo out = Empty();
    // Read gives 4 and write gives 100, and the file must stay byte-identical, because no Exif
    // APP1 was found first.
    EXPECT_EQ(ReadJpegSeed(path, &out), 4);
    EXPECT_EQ(WriteJpegSeed(path, MakeInfo(0, 1, kHash, "0001", u"", u"", 0)), 100);
    EXPECT_EQ(ReadBytes(path), j);
}

TEST(JpegCarrier, NotAJpegIsNotWritten) {
    const std::string folder = MakeScratchFolder("jpeg_notjpeg");
    const std::string path = folder + "/fake.jpg";
    // An 8-byte PNG signature followed by zeros, saved under a .jpg name.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    WriteBytes(path, png);
    // Write refuses with 100 and leaves the bytes alone; a missing file also gives 100.
    EXPECT_EQ(WriteJpegSeed(path, MakeInfo(0, 1, kHash, "0001", u"", u"", 0)), 100);
    EXPECT_EQ(ReadBytes(path), png);
    EXPECT_EQ(WriteJpegSeed(folder + "/missing.jpg", MakeInfo(0, 1, kHash, "0001", u"", u"", 0)), 100);
}

// One thread stamping pictures of different sizes in turn reuses its
// buffers: each file still keeps its own scan data and reads back.
TEST(JpegCarrier, StampsInTurnKeepEachFilesOwnBytes) {
    const std::string folder = MakeScratchFolder("jpeg_in_turn");
    // The sizes are mixed on purpose, large then small, so a buffer left over from a bigger file
    // would show up in a smaller file's output.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } pictures[] = {
        {"large.jpg", MakeJpeg(1280, 720, 95, 2)},
        {"small.jpg", MakeJpeg(64, 48, 90, 3)},
        {"camera.jpg", MakeCameraJpeg()},
        {"middle.jpg", MakeJpeg(640, 360, 80, 4)},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& p : pictures) {
            SCOPED_TRACE(p.name);
            const std::string path = folder + "/" + p.name;
            WriteBytes(path, p.bytes);
            // fileSize and number change with the round, so the read-back must reflect this
            // round's stamp, not one left from before.
            ImageTaskInfo info = MakeInfo(0, 1000 + round, kHash, "0A1F", u"Film", u"http://a.b/c", round);
            ASSERT_EQ(WriteJpegSeed(path, info), 0);
            const std::vector<uint8_t> stamped = ReadBytes(path);
            EXPECT_EQ(CountApp1(stamped), 1);
            // The comparison runs against this picture's own source bytes, proving nothing leaked
            // across from the previous file.
            EXPECT_EQ(WithoutApp1(stamped), WithoutApp1(p.bytes));
            ImageTaskInfo out = Empty();
            ASSERT_EQ(ReadJpegSeed(path, &out), 0);
            EXPECT_STREQ(out.filmHash, kHash);
            EXPECT_EQ(out.number, round);
        }
    }
}
