// Damaged and hostile files: every reader answers with an error code, never
// a crash or a read outside the file; a write that fails leaves the file.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <string>

#include "TestFiles.h"
#include "imageinfo/Carriers.h"
#include "imageinfo/ExifEngine.h"
#include "imageinfo/FileUtil.h"
#include "platform/ByteOrder.h"

using namespace lumo::imageinfo;
using namespace lumo::test;

namespace {

const char* kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

ImageTaskInfo Empty() {
    ImageTaskInfo info;
    std::memset(&info, 0, sizeof info);
    return info;
}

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
              int (*read)(const std::string&, ImageTaskInfo*),
              int (*write)(const std::string&, const ImageTaskInfo&)) {
    WriteBytes(path, bytes);
    ImageTaskInfo out = Empty();
    const int r = read(path, &out);
    EXPECT_TRUE(r == 0 || r == 4) << r;
    const int w = write(path, Stamp());
    EXPECT_TRUE(w == 0 || w == 100) << w;
    if (w != 0) {
        EXPECT_EQ(ReadBytes(path), bytes);
    }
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
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'l', 'u', 'm', 'o'},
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
    for (ReplaceStep step : {ReplaceStep::Create, ReplaceStep::Write, ReplaceStep::Sync, ReplaceStep::Close,
                             ReplaceStep::Rename}) {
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
