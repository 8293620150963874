// Damaged and hostile files: every reader answers with an error code, never
// a crash or a read outside the file; a write that fails leaves the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "TestFiles.h"
#include "imageinfo/Carriers.h"
#include "imageinfo/ExifEngine.h"
#include "imageinfo/FileUtil.h"
#include "platform/ByteOrder.h"
#include "tests/common/NonRegularPaths.h"

using namespace lumo::imageinfo;
using namespace lumo::test;

namespace {

const char* kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

ImageTaskInfo Stamp() { return MakeInfo(0, 77, kHash, "0A0B", u"n", u"http://t", 1); }

// A JPEG whose APP1 carries `tiff` (big-endian TIFF data made by the test).
std::vector<uint8_t> JpegWithTiff(const std::vector<uint8_t>& tiff) {
    const std::vector<uint8_t> main = MakeJpeg(16, 16);
    std::vector<uint8_t> out(12 + tiff.size() + main.size() - 2);
    const uint8_t head[12] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::memcpy(out.data(), head, 12);
    lumo::PutBE16(&out[4], uint16_t(8 + tiff.size()));
    std::memcpy(out.data() + 12, tiff.data(), tiff.size());
    std::memcpy(out.data() + 12 + tiff.size(), main.data() + 2, main.size() - 2);
    return out;
}

// "MM" TIFF with one IFD0 of the given entries {tag, type, count, value field}.
std::vector<uint8_t> Tiff(const std::vector<std::array<uint32_t, 4>>& entries, uint32_t countField = 0,
                          uint32_t ifd0 = 8) {
    std::vector<uint8_t> t(8 + 2 + 12 * entries.size() + 4 + 32, 0);
    t[0] = t[1] = 'M';
    lumo::PutBE16(&t[2], 42);
    lumo::PutBE32(&t[4], ifd0);
    lumo::PutBE16(&t[8], uint16_t(countField ? countField : entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = &t[10 + 12 * i];
        lumo::PutBE16(e, uint16_t(entries[i][0]));
        lumo::PutBE16(e + 2, uint16_t(entries[i][1]));
        lumo::PutBE32(e + 4, entries[i][2]);
        lumo::PutBE32(e + 8, entries[i][3]);
    }
    return t;
}

// Reads and writes a file, checking the results are codes and a refused
// write leaves the file byte for byte.
void Exercise(const std::string& path, const std::vector<uint8_t>& bytes,
              int (*read)(const std::string&, ImageTaskInfo*), int (*write)(const std::string&, const ImageTaskInfo&)) {
    WriteBytes(path, bytes);
    ImageTaskInfo out = Empty();
    const int r = read(path, &out);
    EXPECT_TRUE(r == 0 || r == 4) << r;
    const int w = write(path, Stamp());
    EXPECT_TRUE(w == 0 || w == 100) << w;
    if (w != 0) { EXPECT_EQ(ReadBytes(path), bytes); }
}

}  // namespace

TEST(HardenedReaders, HostileJpegs) {
    const std::string folder = MakeScratchFolder("hostile_jpeg");
    const std::string path = folder + "/h.jpg";
    const uint32_t kCopyright = 33432;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> app1TooLong = JpegWithTiff(Tiff({{kCopyright, 2, 4, 0x61626364}}));
    lumo::PutBE16(&app1TooLong[4], 0xFFFF);
    std::vector<uint8_t> app1TooShort = JpegWithTiff(Tiff({}));
    lumo::PutBE16(&app1TooShort[4], 3);
    std::vector<uint8_t> badOrder = JpegWithTiff(Tiff({}));
    badOrder[12] = 'X';
    std::vector<uint8_t> badMagic = JpegWithTiff(Tiff({}));
    badMagic[15] = 43;
    const std::vector<Case> cases = {
        {"zero length", {}},
        {"SOI only", {0xFF, 0xD8}},
        {"marker without length", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}},
        {"APP1 past the end", app1TooLong},
        {"APP1 shorter than its header", app1TooShort},
        {"bad byte order", badOrder},
        {"bad magic", badMagic},
        {"IFD0 past the end", JpegWithTiff(Tiff({}, 0, 0xFFFFFF00u))},
        {"65535 entries", JpegWithTiff(Tiff({{kCopyright, 2, 4, 0}}, 65535))},
        {"value offset past the end", JpegWithTiff(Tiff({{kCopyright, 2, 40, 0xFFFFFFF0u}}))},
        {"huge count", JpegWithTiff(Tiff({{kCopyright, 4, 0xFFFFFFFFu, 8}}))},
        {"unknown type", JpegWithTiff(Tiff({{kCopyright, 99, 50, 8}}))},
        {"Exif IFD pointing at IFD0", JpegWithTiff(Tiff({{34665, 4, 1, 8}}))},
        {"Exif IFD past the end", JpegWithTiff(Tiff({{34665, 4, 1, 0x7FFFFFFF}}))},
        {"Exif IFD in the middle of an entry", JpegWithTiff(Tiff({{34665, 4, 1, 11}, {kCopyright, 2, 2, 0x41420000}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exercise(path, c.bytes, ReadJpegSeed, WriteJpegSeed);
    }

    // Every cut of a stamped JPEG through its headers.
    std::vector<uint8_t> good = MakeJpeg(16, 16);
    WriteBytes(path, good);
    ASSERT_EQ(WriteJpegSeed(path, Stamp()), 0);
    good = ReadBytes(path);
    const size_t app1End = 4 + lumo::GetBE16(&good[4]);
    for (size_t cut = 0; cut < app1End + 8; ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        WriteBytes(path, part);
        ImageTaskInfo out = Empty();
        EXPECT_EQ(ReadJpegSeed(path, &out), cut < app1End ? 4 : 0);
    }
}

namespace {

// Big-endian TIFF data: IFD0 at 8 with `ifd0` entries, then `tail` (values,
// further IFDs) from offset 8 + 2 + 12 * n + 4 on. Entries: {tag, type, count, field}.
std::vector<uint8_t> TiffWithTail(const std::vector<std::array<uint32_t, 4>>& ifd0, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> t = Tiff(ifd0);
    t.resize(8 + 2 + 12 * ifd0.size() + 4);
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}

void Append16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Append32(std::vector<uint8_t>& v, uint32_t x) {
    Append16(v, uint16_t(x >> 16));
    Append16(v, uint16_t(x));
}

}  // namespace

// Found by fuzzing: a value the reader does not see must not come back into
// reach when the segment is written anew, and of two entries of one tag the
// stamp writes the one that is read.
TEST(HardenedReaders, StampedValueIsTheOneReadBack) {
    const std::string folder = MakeScratchFolder("stale_values");
    const std::string path = folder + "/s.jpg";
    const uint32_t kCopyright = 33432;
    const std::string stale = "lumo://9|FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF|old|FFFF|";
    const uint32_t n = uint32_t(stale.size());

    // Two Copyright entries in IFD0: a stale link first, a foreign one second.
    const std::string foreign = "lumo://8|EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE|x|EEEE|";
    std::vector<uint8_t> values(stale.begin(), stale.end());
    values.insert(values.end(), foreign.begin(), foreign.end());
    const uint32_t valuesAt = 8 + 2 + 24 + 4;
    const std::vector<uint8_t> twoCopyrights = JpegWithTiff(
        TiffWithTail({{kCopyright, 2, n, valuesAt}, {kCopyright, 2, uint32_t(foreign.size()), valuesAt + n}}, values));

    // An Exif IFD whose table runs past the end of the TIFF data; its first
    // entry, a stale Copyright, lies inside.
    const uint32_t exifAt = 8 + 2 + 12 + 4 + n + (n % 2);
    std::vector<uint8_t> tail(stale.begin(), stale.end());
    if (n % 2) tail.push_back(0);
    Append16(tail, 2);
    Append16(tail, uint16_t(kCopyright));
    Append16(tail, 2);
    Append32(tail, n);
    Append32(tail, 8 + 2 + 12 + 4);
    Append16(tail, uint16_t(kCopyright));  // the second entry is cut short
    const std::vector<uint8_t> exifPastEnd = JpegWithTiff(TiffWithTail({{34665, 4, 1, exifAt}}, tail));

    // A value offset past the end, which a grown segment would reach.
    const std::vector<uint8_t> valuePastEnd = JpegWithTiff(TiffWithTail({{kCopyright, 2, n, valuesAt + 200}}, values));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* hashBefore;  // what a read finds before the stamp, nullptr: nothing
    };
    const Case cases[] = {
        {"two Copyright entries", twoCopyrights, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"Exif IFD past the TIFF data", exifPastEnd, nullptr},
        {"value past the TIFF data", valuePastEnd, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.bytes);
        ImageTaskInfo before = Empty();
        if (c.hashBefore) {
            ASSERT_EQ(ReadJpegSeed(path, &before), 0);
            EXPECT_STREQ(before.filmHash, c.hashBefore);
        } else {
            EXPECT_EQ(ReadJpegSeed(path, &before), 4);
        }
        for (int round = 0; round < 2; ++round) {  // the second write sees a grown segment
            SCOPED_TRACE(round);
            ImageTaskInfo stamp = Stamp();
            stamp.tagCode[3] = char('0' + round);
            ASSERT_EQ(WriteJpegSeed(path, stamp), 0);
            ImageTaskInfo out = Empty();
            ASSERT_EQ(ReadJpegSeed(path, &out), 0);
            EXPECT_STREQ(out.filmHash, kHash);
            EXPECT_STREQ(out.tagCode, stamp.tagCode);
            ExifEngine engine;
            uint8_t buffer[600] = {};
            int length = sizeof buffer;
            ASSERT_EQ(engine.Get(path, "Exif.Image.Copyright", buffer, &length), 0);
            const std::string copyright(reinterpret_cast<char*>(buffer), size_t(length));
            EXPECT_EQ(copyright.find("FFFF"), std::string::npos) << copyright;
            EXPECT_EQ(copyright.find("EEEE"), std::string::npos) << copyright;
        }
        // exiftool sees one Copyright, the stamped one.
        const std::string seen = ExifToolValue(path, "Copyright");
        EXPECT_NE(seen.find(kHash), std::string::npos) << seen;
    }
}

TEST(HardenedReaders, HostileGifsAndBmps) {
    const std::string folder = MakeScratchFolder("hostile_gif");
    const std::string gif = folder + "/h.gif";
    std::vector<uint8_t> good = MakeGif(true, true);
    WriteBytes(gif, good);
    ASSERT_EQ(WriteGifSeed(gif, Stamp()), 0);
    good = ReadBytes(gif);
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        SCOPED_TRACE(cut);
        Exercise(gif, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), ReadGifSeed, WriteGifSeed);
    }
    // Sub-block lengths running past the end, a colour table past the end.
    std::vector<uint8_t> longBlock = MakeGif(true, false);
    longBlock.insert(longBlock.begin() + 19, {0x21, 0xFE, 0xFF, 'l', 'u', 'm', 'o'});
    Exercise(gif, longBlock, ReadGifSeed, WriteGifSeed);
    std::vector<uint8_t> bigTable = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0, 1, 2, 3};
    Exercise(gif, bigTable, ReadGifSeed, WriteGifSeed);

    const std::string bmp = folder + "/h.bmp";
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{'l', 'u', 'm', 'o'},
                                              std::vector<uint8_t>{'k', 'e', 'l', 'v', 'o', ':', '/', '/'}}) {
        WriteBytes(bmp, bytes);
        ImageTaskInfo out = Empty();
        EXPECT_EQ(ReadBmpSeed(bmp, &out), 4);
    }
}

namespace {
ReplaceStep g_failStep;
bool FailAt(ReplaceStep step) { return step == g_failStep; }
}  // namespace

TEST(HardenedReaders, FailedReplaceLeavesTheOriginalAndNoTemporaryFile) {
    const std::string folder = MakeScratchFolder("replace_fail");
    const std::string jpg = folder + "/a.jpg";
    const std::string gif = folder + "/a.gif";
    WriteBytes(jpg, MakeJpeg(32, 32));
    WriteBytes(gif, MakeGif(true, true));
    const std::vector<uint8_t> jpgBytes = ReadBytes(jpg);
    const std::vector<uint8_t> gifBytes = ReadBytes(gif);
    const std::vector<std::string> listing = ListFolder(folder);
    for (ReplaceStep step :
         {ReplaceStep::Create, ReplaceStep::Write, ReplaceStep::Sync, ReplaceStep::Close, ReplaceStep::Rename}) {
        SCOPED_TRACE(int(step));
        g_failStep = step;
        SetReplaceFaultHookForTest(FailAt);
        EXPECT_EQ(WriteJpegSeed(jpg, Stamp()), 100);
        EXPECT_EQ(WriteGifSeed(gif, Stamp()), 100);
        SetReplaceFaultHookForTest(nullptr);
        EXPECT_EQ(ReadBytes(jpg), jpgBytes);
        EXPECT_EQ(ReadBytes(gif), gifBytes);
        EXPECT_EQ(ListFolder(folder), listing);
    }
    // And the same writes go through without the fault.
    EXPECT_EQ(WriteJpegSeed(jpg, Stamp()), 0);
    EXPECT_EQ(WriteGifSeed(gif, Stamp()), 0);
    EXPECT_EQ(ListFolder(folder), listing);
}

TEST(HardenedReaders, ReplacedFileKeepsItsPermissions) {
    const std::string folder = MakeScratchFolder("replace_mode");
    const std::string jpg = folder + "/m.jpg";
    WriteBytes(jpg, MakeJpeg(16, 16));
    ASSERT_EQ(::chmod(jpg.c_str(), 0640), 0);
    ASSERT_EQ(WriteJpegSeed(jpg, Stamp()), 0);
    struct stat st;
    ASSERT_EQ(::stat(jpg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Every carrier reads and writes regular files only: a FIFO, a device, a
// socket or a folder in the image's place fails at once and stays as it was.
TEST(HardenedReaders, WhatIsNotARegularFileFailsAtOnce) {
    const NonRegularPaths special(MakeScratchFolder("sp"));
    const struct {
        const char* what;
        std::function<int(const std::string&)> call;
        int failure;
    } carriers[] = {
        {"JPEG read",
         [](const std::string& p) {
             ImageTaskInfo i{};
             return ReadJpegSeed(p, &i);
         },
         IMAGEINFO_NO_LINK},
        {"GIF read",
         [](const std::string& p) {
             ImageTaskInfo i{};
             return ReadGifSeed(p, &i);
         },
         IMAGEINFO_NO_LINK},
        {"BMP read",
         [](const std::string& p) {
             ImageTaskInfo i{};
             return ReadBmpSeed(p, &i);
         },
         IMAGEINFO_NO_LINK},
        {"JPEG write", [](const std::string& p) { return WriteJpegSeed(p, Stamp()); }, IMAGEINFO_FAILED},
        {"GIF write", [](const std::string& p) { return WriteGifSeed(p, Stamp()); }, IMAGEINFO_FAILED},
        {"BMP write", [](const std::string& p) { return WriteBmpSeed(p, Stamp()); }, IMAGEINFO_FAILED},
    };
    for (const SpecialPath& entry : special.paths()) {
        for (const auto& carrier : carriers) {
            SCOPED_TRACE(entry.what + " through the " + carrier.what);
            int result = IMAGEINFO_OK;
            EXPECT_TRUE(special.returnsWithin([&] { result = carrier.call(entry.path.string()); },
                                              std::chrono::milliseconds(1000)));
            EXPECT_EQ(result, carrier.failure);
        }
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(ReadWholeFile(entry.path.string(), &bytes)) << entry.what;
    }
    EXPECT_EQ(std::filesystem::status(special.paths()[1].path).type(), std::filesystem::file_type::fifo);
}
