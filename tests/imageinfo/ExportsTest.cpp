// The exports through the shared library itself, loaded from a folder of
// the test's own beside a fake picmark (or none), as the program loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ImageTaskInfo.h"
#include "TestFiles.h"
#include "imageinfo/TextCodec.h"
#include "picmark/picmark.h"
#include "tests/common/RgbJpeg.h"

using namespace lumo::test;
namespace fs = std::filesystem;

namespace {

// The same 40 hex digits in lower and upper case; the library upper-cases the hash and the tag
// code before it passes them to picmark as the payload.
const char* kHashLower = "0123456789abcdef0123456789abcdef01234567";
const char* kHashUpper = "0123456789ABCDEF0123456789ABCDEF01234567";

using ExportFunc = int (*)(const WCHAR*, ImageTaskInfo*, int);

// The built picmark sits in the same folder as the built module. Fake::Real copies it from there,
// and the tests that need it skip when it is missing.
fs::path RealPicmark() { return fs::path(LUMO_IMAGEINFO_MODULE).parent_path() / "libpicmark.so"; }

// Chooses which libpicmark.so is copied beside the copy of the library: None copies nothing, so
// picmark steps give 5; EncodeOnly is a fake whose reads give 5 in mode 1.
enum class Fake { None, Full, EncodeOnly, Real };  // Real: the picmark that was built

// A copy of LumoImageInfo in a folder of its own, with the chosen picmark.
class Library {
public:
    // Each Library gets its own scratch folder, so the copied module finds only the picmark chosen
    // for it. If dlopen fails, set_ and get_ stay null and ok() returns false.
    Library(const std::string& name, Fake fake) {
        folder_ = MakeScratchFolder("lib_" + name);
        const std::string lib = folder_ + "/" + fs::path(LUMO_IMAGEINFO_MODULE).filename().string();
        fs::copy_file(LUMO_IMAGEINFO_MODULE, lib);
        if (fake == Fake::Full) fs::copy_file(LUMO_FAKE_PICMARK_MODULE, folder_ + "/libpicmark.so");
        if (fake == Fake::EncodeOnly) fs::copy_file(LUMO_FAKE_PICMARK_ENCODE_ONLY_MODULE, folder_ + "/libpicmark.so");
        if (fake == Fake::Real) fs::copy_file(RealPicmark(), folder_ + "/libpicmark.so");
        handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            set_ = reinterpret_cast<ExportFunc>(dlsym(handle_, "SetImageTaskInfo"));
            get_ = reinterpret_cast<ExportFunc>(dlsym(handle_, "GetImageTaskInfo"));
        }
    }
    // Only the handle is released; the copied files stay in the scratch folder.
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    bool ok() const { return set_ && get_; }
    // The exports take UTF-16 paths, so the UTF-8 test path is converted; w lives until the call
    // returns, which keeps the pointer passed to the export valid.
    int Set(const std::string& path, ImageTaskInfo* info, int mode) const {
        std::u16string w = lumo::imageinfo::Utf8ToWide(path);
        return set_(w.c_str(), info, mode);
    }
    int Get(const std::string& path, ImageTaskInfo* info, int mode) const {
        std::u16string w = lumo::imageinfo::Utf8ToWide(path);
        return get_(w.c_str(), info, mode);
    }
    // Public, so that a test can pass a null path directly, which Set and Get cannot do because
    // they always convert a string.
    ExportFunc set_ = nullptr;
    ExportFunc get_ = nullptr;

private:
    std::string folder_;
    void* handle_ = nullptr;
};

// Splits each line of the fake's log at tabs into columns, for example "Decode\tp\t44\tzeroed"
// into four. A missing log file gives no rows, which is how the tests check that picmark was never
// called.
std::vector<std::vector<std::string>> ReadLog(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream s(line);
        std::string col;
        while (std::getline(s, col, '\t')) cols.push_back(col);
        rows.push_back(cols);
    }
    return rows;
}

class Exports : public ::testing::Test {
protected:
    // The log lives beside the test folder rather than inside it, so ListFolder(work_) sees only
    // the images. The fake reads these variables on every call, so a test can change an answer
    // halfway through; removing the log makes row counts start at zero for each test.
    void SetUp() override {
        work_ = MakeScratchFolder(std::string("exports_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_ = work_ + ".log";
        fs::remove(log_);
        setenv("FAKE_PICMARK_LOG", log_.c_str(), 1);
        setenv("FAKE_PICMARK_ENCODE_RESULT", "0", 1);
        setenv("FAKE_PICMARK_DECODE_RESULT", "0", 1);
        unsetenv("FAKE_PICMARK_PAYLOAD");
    }
    std::string Jpeg(const std::string& name) {
        std::string path = work_ + "/" + name;
        WriteBytes(path, MakeJpeg(48, 32));
        return path;
    }
    std::string work_, log_;
};

// The fake inserts FF FE 00 0B "fake-mark" directly after SOI, so the comment marker is at bytes 2
// and 3 and its text starts at byte 6.
bool HasFakeMark(const std::vector<uint8_t>& f) {
    return f.size() > 13 && f[2] == 0xFF && f[3] == 0xFE && std::memcmp(&f[6], "fake-mark", 9) == 0;
}

}  // namespace

TEST_F(Exports, ArgumentsAndModes) {
    Library lib("args", Fake::Full);
    ASSERT_TRUE(lib.ok());
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "0001", u"", u"", 0);
    const std::string jpg = Jpeg("a.jpg");
    // The raw export pointer is used because a null path cannot go through Set; a null path or a
    // null info gives 1.
    EXPECT_EQ(lib.set_(nullptr, &info, 0), 1);
    EXPECT_EQ(lib.get_(nullptr, &info, 0), 1);
    EXPECT_EQ(lib.Set(jpg, nullptr, 0), 1);
    EXPECT_EQ(lib.Get(jpg, nullptr, 0), 1);
    // A path that does not exist gives 2 for both exports.
    EXPECT_EQ(lib.Set(work_ + "/missing.jpg", &info, 0), 2);
    EXPECT_EQ(lib.Get(work_ + "/missing.jpg", &info, 0), 2);
    // Modes other than 0, 1 and 2 give 100; for example 3, -1 and 100.
    for (int mode : {3, -1, 100}) {
        EXPECT_EQ(lib.Set(jpg, &info, mode), 100);
        EXPECT_EQ(lib.Get(jpg, &info, mode), 100);
    }
    // All three hold JPEG bytes, but no name gives a carrier: one has no extension, one is PNG,
    // and one has only a folder named dir.jpg, since the extension is taken from the file's own
    // name. Each gives 3.
    const std::string noExt = work_ + "/noext";
    const std::string png = work_ + "/x.PNG";
    const std::string dotted = work_ + "/dir.jpg";
    WriteBytes(noExt, MakeJpeg(16, 16));
    WriteBytes(png, MakeJpeg(16, 16));
    fs::create_directories(dotted);
    WriteBytes(dotted + "/plain", MakeJpeg(16, 16));
    for (const std::string& p : {noExt, png, dotted + "/plain"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(lib.Set(p, &info, 0), 3);
        ImageTaskInfo out = Empty();
        EXPECT_EQ(lib.Get(p, &out, 0), 3);
    }
    EXPECT_TRUE(ReadLog(log_).empty());  // mode 0 never calls picmark

    // Extensions in any case choose their carrier; a UTF-16 path reaches the file system.
    const std::string upper = Jpeg("\xE5\x9B\xBE.JPEG");
    ASSERT_EQ(lib.Set(upper, &info, 0), 0);
    ImageTaskInfo out = Empty();
    ASSERT_EQ(lib.Get(upper, &out, 0), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_EQ(ExifToolValue(upper, "Copyright"), "lumo://0|" + std::string(kHashUpper) + "||0001|");

    // GIF and BMP carriers through the exports.
    const std::string gif = work_ + "/p.Gif";
    const std::string bmp = work_ + "/p.bmp";
    WriteBytes(gif, MakeGif(true, false));
    WriteBytes(bmp, MakeBmp());
    // File size 5, name, text and number 8 must all come back through the mixed-case .Gif name and
    // through the .bmp name.
    ImageTaskInfo full = MakeInfo(0, 5, kHashUpper, "", u"Film", u"http://f", 8);
    for (const std::string& p : {gif, bmp}) {
        SCOPED_TRACE(p);
        ASSERT_EQ(lib.Set(p, &full, 0), 0);
        out = Empty();
        ASSERT_EQ(lib.Get(p, &out, 0), 0);
        EXPECT_EQ(out.fileSize, 5u);
        EXPECT_EQ(std::u16string(out.name), u"Film");
        EXPECT_EQ(out.number, 8);
    }
}

// Mode 1 calls Encode exactly once. Its log columns are source, output, scratch, payload, payload
// length, strength, whether the output already exists, and whether the source holds Exif.
TEST_F(Exports, WatermarkStepDrivesPicmark) {
    Library lib("mark", Fake::Full);
    ASSERT_TRUE(lib.ok());
    const std::string jpg = Jpeg("pic.jpg");
    ImageTaskInfo info = MakeInfo(0, 0, kHashLower, "0a1b", u"", u"", 0);
    ASSERT_EQ(lib.Set(jpg, &info, 1), 0);
    auto log = ReadLog(log_);
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].size(), 9u);
    EXPECT_EQ(log[0][0], "Encode");
    EXPECT_EQ(log[0][1], jpg);
    // The output and scratch files are temporary files in the image's own folder, named with the
    // pictemp0 and pictemp1 prefixes, and all of them are gone once the call returns.
    EXPECT_EQ(fs::path(log[0][2]).parent_path(), fs::path(work_));
    EXPECT_EQ(fs::path(log[0][2]).filename().string().rfind("pictemp0", 0), 0u);
    EXPECT_EQ(fs::path(log[0][3]).filename().string().rfind("pictemp1", 0), 0u);
    // The payload is the 40-character hash followed by the 4-character code, both upper case: 40 +
    // 4 gives the length 44 checked next.
    EXPECT_EQ(log[0][4], std::string(kHashUpper) + "0A1B");  // upper-cased
    EXPECT_EQ(log[0][5], "44");
    EXPECT_EQ(log[0][6], "30.0");
    // Mode 1 does not stamp Exif before marking, so picmark's source is the plain image.
    EXPECT_EQ(log[0][8], "plain");
    EXPECT_TRUE(HasFakeMark(ReadBytes(jpg)));
    EXPECT_EQ(ListFolder(work_), std::vector<std::string>{"pic.jpg"});  // no scratch files left
    // The caller's info is not changed by a write; its file size stays 0.
    EXPECT_EQ(info.fileSize, 0u);

    // A code of zero bytes: a 40-byte payload.
    ImageTaskInfo noCode = MakeInfo(0, 0, kHashUpper, "", u"", u"", 0);
    ASSERT_EQ(lib.Set(jpg, &noCode, 1), 0);
    log = ReadLog(log_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1][4], kHashUpper);
    EXPECT_EQ(log[1][5], "40");

    // picmark's own failure comes back unchanged and leaves the image.
    const std::vector<uint8_t> before = ReadBytes(jpg);
    // When the fake returns a nonzero code it writes no output; the library returns that code as
    // is, leaves the image untouched and removes its temporary files.
    setenv("FAKE_PICMARK_ENCODE_RESULT", "-7", 1);
    EXPECT_EQ(lib.Set(jpg, &info, 1), -7);
    EXPECT_EQ(ReadBytes(jpg), before);
    EXPECT_EQ(ListFolder(work_), std::vector<std::string>{"pic.jpg"});
    // A positive code from picmark is passed through unchanged as well.
    setenv("FAKE_PICMARK_ENCODE_RESULT", "4", 1);
    EXPECT_EQ(lib.Set(jpg, &info, 1), 4);
}

TEST_F(Exports, ModeTwoSucceedsWhenEitherStepDoes) {
    Library lib("mode2", Fake::Full);
    ASSERT_TRUE(lib.ok());
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "00FF", u"", u"", 0);
    struct Case {
        const char* name;
        const char* encodeResult;
        int expected;
        bool marked, stamped;
    };
    // JPEG names get the metadata stamp as well as the mark; names without an extension have no
    // metadata carrier, so the mark runs alone. The call returns 0 if either step succeeds and 100
    // if both fail.
    const Case cases[] = {
        {"both.jpg", "0", 0, true, true},
        {"metaonly.jpg", "-4", 0, false, true},
        {"markonly", "0", 0, true, false},
        {"neither", "-4", 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Jpeg(c.name);
        setenv("FAKE_PICMARK_ENCODE_RESULT", c.encodeResult, 1);
        EXPECT_EQ(lib.Set(path, &info, 2), c.expected);
        const std::vector<uint8_t> f = ReadBytes(path);
        bool stamped = false;
        // Any APP1 segment (0xE1) in the result counts as the metadata stamp.
        for (const JpegSegment& s : JpegSegments(f)) stamped = stamped || s.marker == 0xE1;
        EXPECT_EQ(stamped, c.stamped);
        // A JPEG is stamped first, into a copy that picmark marks; the
        // result replaces the image once. Without a JPEG name the mark
        // runs alone.
        const auto log = ReadLog(log_);
        ASSERT_FALSE(log.empty());
        const bool jpeg = fs::path(path).extension() == ".jpg";
        EXPECT_EQ(log.back()[1] == path, !jpeg);
        EXPECT_EQ(log.back()[8], jpeg ? "exif" : "plain");
        if (jpeg) { EXPECT_EQ(fs::path(log.back()[1]).parent_path(), fs::path(work_)); }
        // Each case adds one image to the folder, so the count equals the case index plus one only
        // if no temporary file is left.
        EXPECT_EQ(ListFolder(work_).size(), size_t(&c - cases) + 1) << "no scratch file is left";
        bool marked = false;
        for (const JpegSegment& s : JpegSegments(f))
            marked = marked || (s.marker == 0xFE && std::memcmp(&f[s.offset + 4], "fake-mark", 9) == 0);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST_F(Exports, ReadingModes) {
    Library lib("read", Fake::Full);
    ASSERT_TRUE(lib.ok());
    const std::string stamped = Jpeg("stamped.jpg");
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "1234", u"", u"", 0);
    ASSERT_EQ(lib.Set(stamped, &info, 0), 0);

    // Mode 2 with metadata: no watermark read at all.
    ImageTaskInfo out = Empty();
    // When the metadata holds a link, mode 2 answers from it and never calls Decode, so the log
    // stays empty.
    EXPECT_EQ(lib.Get(stamped, &out, 2), 0);
    EXPECT_STREQ(out.tagCode, "1234");
    EXPECT_TRUE(ReadLog(log_).empty());

    // Mode 1: picmark's payload, a zeroed 44-byte buffer; a size of 0 becomes 1.
    const std::string plain = Jpeg("plain.jpg");
    // The fake copies this 44-character payload into the buffer; the library splits it back into
    // the hash and the code ABCD.
    setenv("FAKE_PICMARK_PAYLOAD", (std::string(kHashUpper) + "ABCD").c_str(), 1);
    out = Empty();
    EXPECT_EQ(lib.Get(plain, &out, 1), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_STREQ(out.tagCode, "ABCD");
    EXPECT_EQ(out.fileSize, 1u);
    auto log = ReadLog(log_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (std::vector<std::string>{"Decode", plain, "44", "zeroed"}));

    // Mode 2 without metadata falls back to the watermark.
    out = Empty();
    EXPECT_EQ(lib.Get(plain, &out, 2), 0);
    EXPECT_STREQ(out.tagCode, "ABCD");

    // Failures: picmark's code in mode 1, 100 in mode 2; the size still becomes 1.
    setenv("FAKE_PICMARK_DECODE_RESULT", "-1", 1);
    out = Empty();
    EXPECT_EQ(lib.Get(plain, &out, 1), -1);
    EXPECT_EQ(out.fileSize, 1u);
    EXPECT_EQ(out.filmHash[0], 0);
    out = Empty();
    EXPECT_EQ(lib.Get(plain, &out, 2), 100);
    out = Empty();
    EXPECT_EQ(lib.Get(plain, &out, 0), 4);
    out = Empty();
    // A file size of 0 becomes 1 after a mode 1 read; a nonzero size such as 9 is kept.
    out.fileSize = 9;
    EXPECT_EQ(lib.Get(plain, &out, 1), -1);
    EXPECT_EQ(out.fileSize, 9u);
}

TEST_F(Exports, MissingPicmarkGivesFive) {
    Library none("none", Fake::None);
    ASSERT_TRUE(none.ok());
    const std::string jpg = Jpeg("n.jpg");
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "0001", u"", u"", 0);
    // With no picmark in the folder, mode 1 gives 5 for both exports, and the read leaves the file
    // size at 0.
    EXPECT_EQ(none.Set(jpg, &info, 1), 5);
    ImageTaskInfo out = Empty();
    EXPECT_EQ(none.Get(jpg, &out, 1), 5);
    EXPECT_EQ(out.fileSize, 0u);
    // Mode 2 still succeeds on a JPEG through the metadata step. With no extension neither step
    // can run, so the result is 100.
    EXPECT_EQ(none.Set(jpg, &info, 2), 0);  // the metadata step still succeeds
    EXPECT_EQ(none.Get(jpg, &out, 2), 0);
    const std::string noExt = Jpeg("noext");
    EXPECT_EQ(none.Set(noExt, &info, 2), 100);

    // Encode works in this library copy, but a mode 1 read gives 5.
    Library half("half", Fake::EncodeOnly);
    ASSERT_TRUE(half.ok());
    const std::string other = Jpeg("h.jpg");
    EXPECT_EQ(half.Set(other, &info, 1), 0);
    out = Empty();
    EXPECT_EQ(half.Get(other, &out, 1), 5);
}

TEST_F(Exports, RealPicmarkRoundTrip) {
    const fs::path real = fs::path(LUMO_IMAGEINFO_MODULE).parent_path() / "libpicmark.so";
    if (!fs::exists(real)) GTEST_SKIP() << "picmark is not built";
    // The built module is loaded from its own folder, where the real picmark sits beside it.
    void* handle = dlopen(LUMO_IMAGEINFO_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto set = reinterpret_cast<ExportFunc>(dlsym(handle, "SetImageTaskInfo"));
    auto get = reinterpret_cast<ExportFunc>(dlsym(handle, "GetImageTaskInfo"));
    const std::string path = work_ + "/real.jpg";
    WriteBytes(path, MakeJpeg(640, 360, 90, 11));
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "00C3", u"", u"", 0);
    std::u16string w = lumo::imageinfo::Utf8ToWide(path);
    const std::vector<uint8_t> original = ReadBytes(path);
    // Mode 2 replaces the image once: one rename onto it, no write into it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, work_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    EXPECT_EQ(set(w.c_str(), &info, 2), 0);
    int renamedOnto = 0, writtenInto = 0;
    alignas(inotify_event) char events[16384];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* p = events; p < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len && std::string(e->name) == "real.jpg") {
                renamedOnto += (e->mask & IN_MOVED_TO) != 0;
                writtenInto += (e->mask & IN_CLOSE_WRITE) != 0;
            }
            // Events have variable length: each is a header followed by len bytes of name.
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    // Mode 2 must replace the image with exactly one rename and never write into the file in
    // place.
    EXPECT_EQ(renamedOnto, 1);
    EXPECT_EQ(writtenInto, 0);
    EXPECT_NE(ReadBytes(path), original);
    ImageTaskInfo out = Empty();
    EXPECT_EQ(get(w.c_str(), &out, 1), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_STREQ(out.tagCode, "00C3");
    out = Empty();
    EXPECT_EQ(get(w.c_str(), &out, 0), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_EQ(ListFolder(work_), std::vector<std::string>{"real.jpg"});

    // A link stamped by mode 0 stays readable after the watermark of mode 1.
    const std::string other = work_ + "/other.jpg";
    WriteBytes(other, MakeJpeg(640, 360, 85, 12));
    std::u16string w2 = lumo::imageinfo::Utf8ToWide(other);
    // Mode 0 stamps a different hash and code than the watermark written next. Each carrier must
    // then keep its own values: mode 0 reads the stamped link and mode 1 reads the watermark.
    ImageTaskInfo linked = MakeInfo(0, 0, "FEDCBA9876543210FEDCBA9876543210FEDCBA98", "0ABC", u"", u"", 0);
    EXPECT_EQ(set(w2.c_str(), &linked, 0), 0);
    EXPECT_EQ(set(w2.c_str(), &info, 1), 0);
    out = Empty();
    EXPECT_EQ(get(w2.c_str(), &out, 0), 0);
    EXPECT_STREQ(out.filmHash, "FEDCBA9876543210FEDCBA9876543210FEDCBA98");
    EXPECT_STREQ(out.tagCode, "0ABC");
    out = Empty();
    EXPECT_EQ(get(w2.c_str(), &out, 1), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_STREQ(out.tagCode, "00C3");
    dlclose(handle);
}

// A uniform frame cannot carry the watermark: mode 1 says so with picmark's
// own code and leaves the image; mode 2 keeps the seed link alone.
TEST_F(Exports, UniformFrameKeepsTheSeedLinkAlone) {
    if (!fs::exists(RealPicmark())) GTEST_SKIP() << "picmark is not built";
    Library lib("uniform", Fake::Real);
    ASSERT_TRUE(lib.ok());
    const std::string path = work_ + "/uniform.jpg";
    // Every pixel gets the same colour (96, 104, 120); the callback fills all 1280 * 3 bytes of
    // each row.
    WriteBytes(path, lumo::test::EncodeRgbJpeg(1280, 720, 90, [](int, uint8_t* row) {
                   for (int x = 0; x < 1280 * 3; x += 3) {
                       row[x] = 96;
                       row[x + 1] = 104;
                       row[x + 2] = 120;
                   }
               }));
    const std::vector<uint8_t> original = ReadBytes(path);
    ImageTaskInfo info = MakeInfo(0, 0, kHashUpper, "00C3", u"", u"", 0);

    // picmark's own code is returned unchanged, and the image and folder stay as they were.
    EXPECT_EQ(lib.Set(path, &info, 1), PICMARK_CANNOT_CARRY);
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(ListFolder(work_), std::vector<std::string>{"uniform.jpg"});

    // Mode 2 succeeds because the metadata step succeeds, even though the mark cannot be carried.
    EXPECT_EQ(lib.Set(path, &info, 2), 0);
    ImageTaskInfo out = Empty();
    EXPECT_EQ(lib.Get(path, &out, 0), 0);
    EXPECT_STREQ(out.filmHash, kHashUpper);
    EXPECT_STREQ(out.tagCode, "00C3");
    out = Empty();
    // The stamp is there, but there is no watermark: mode 1 gives picmark's not-found code, while
    // mode 2 reads the link from the metadata.
    EXPECT_EQ(lib.Get(path, &out, 1), PICMARK_NOT_FOUND);
    out = Empty();
    EXPECT_EQ(lib.Get(path, &out, 2), 0);
    EXPECT_STREQ(out.tagCode, "00C3");
    EXPECT_EQ(ListFolder(work_), std::vector<std::string>{"uniform.jpg"});
}
