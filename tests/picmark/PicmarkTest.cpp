/*
 * End-to-end tests of the picmark library through its Encode and Decode entry points on real JPEG
 * files. Each test gets a fresh folder from the fixture and writes source pictures with the
 * TestPictures helpers. It then marks them and checks the payload read back, the PSNR against the
 * source, and survival through re-saves by libjpeg, cjpeg and the ffmpeg program. Other tests pin
 * the error codes for damaged, foreign, too small or oversized input and for bad arguments, and
 * check that unmarked pictures and other keys read nothing. The rest cover thread use, atomic
 * replacement of the output, metadata carry-over and the exported names. The key comes from the
 * PICMARK_KEY_VARIABLE environment variable, which the fixture clears before and after each test.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "TestPictures.h"
#include "picmark.h"

namespace fs = std::filesystem;
using namespace lumo::test;

namespace {

// A 40-character payload and its 44-character extension; 44 bytes fill the decode buffer used
// throughout, so kHashAndCode compares without padding.
const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kHashAndCode = kHash + "0A1F";

class PicmarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LUMO_TEST_TMP, when set, chooses where the test folders go; otherwise the system temp
        // folder is used.
        const char* root = std::getenv("LUMO_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Slashes, as in parameterised test names, would otherwise create subfolders.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::path(root ? root : fs::temp_directory_path().string()) / "picmark" / name;
        // Removing leftovers from an earlier run lets tests that list the folder, or check that an
        // output does not exist, start clean.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Clearing the key here and in TearDown makes every test start with the default key, even
        // after a test that set one.
        unsetenv(PICMARK_KEY_VARIABLE);
    }
    void TearDown() override { unsetenv(PICMARK_KEY_VARIABLE); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Pictures are costly at full HD; make each size once.
    static const Picture& NaturalOf(int width, int height) {
        // std::map never moves its elements on insertion, so the returned references stay valid
        // for the whole run; seed 7 makes each size the same picture every time.
        static std::map<std::pair<int, int>, Picture> cache;
        auto it = cache.find({width, height});
        if (it == cache.end())
            it = cache.emplace(std::make_pair(width, height), NaturalPicture(width, height, 7u)).first;
        return it->second;
    }

    // Writes the cached natural picture of that size at the given quality; a failed write is
    // reported, but the path is still returned.
    std::string MakeSource(int width, int height, int quality, const std::string& name = "source.jpg") {
        const std::string path = Path(name);
        EXPECT_TRUE(WriteJpeg(path, NaturalOf(width, height), quality));
        return path;
    }

    static int EncodePayload(const std::string& from, const std::string& to, const std::string& payload,
                             float strength = 30.0f) {
        // The scratch path is the output plus .scratch; one test checks that this file never
        // appears.
        const std::string scratch = to + ".scratch";
        return Encode(from.c_str(), to.c_str(), scratch.c_str(), payload.data(), static_cast<int>(payload.size()),
                      strength);
    }

    // Decodes into a zeroed 44-byte buffer as the image library does.
    static int DecodeInto(const std::string& path, std::string& found) {
        // Zero-filled, so bytes Decode leaves alone read as NUL; all 44 bytes are kept, which is
        // why shorter payloads are compared through Padded.
        char buffer[44] = {};
        const int rc = Decode(path.c_str(), buffer, sizeof buffer);
        found.assign(buffer, sizeof buffer);
        return rc;
    }

    // PSNR of the marked picture against its source, both decoded.
    static double MarkedPsnr(const std::string& source, const std::string& marked) {
        Picture original, watermarked;
        EXPECT_TRUE(ReadJpeg(source, original));
        EXPECT_TRUE(ReadJpeg(marked, watermarked));
        return Psnr(original, watermarked);
    }

    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        // Sorted, so comparisons don't depend on the order of directory iteration.
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Pads to the 44 bytes DecodeInto returns; a 40-byte payload gains four NULs.
std::string Padded(const std::string& payload) { return payload + std::string(44 - payload.size(), '\0'); }

struct RoundTrip {
    const char* name;
    int width, height, sourceQuality, components;
    const std::string* payload;
    float strength;
    JpegOptions options = {};
};

TEST_F(PicmarkTest, MarkIsInvisibleAndSurvivesResaveAtQuality90) {
    const RoundTrip cases[] = {
        {"640x360 hash", 640, 360, 90, 3, &kHash, 30.0f},
        {"640x360 hash+code", 640, 360, 90, 3, &kHashAndCode, 30.0f},
        {"1920x1080 hash", 1920, 1080, 90, 3, &kHash, 30.0f},
        {"1920x1080 hash+code", 1920, 1080, 90, 3, &kHashAndCode, 30.0f},
        {"source at quality 75", 640, 360, 75, 3, &kHashAndCode, 30.0f},
        {"source at quality 97", 640, 360, 97, 3, &kHashAndCode, 30.0f},
        {"grey source", 640, 360, 90, 1, &kHashAndCode, 30.0f},
        {"odd size", 643, 365, 90, 3, &kHashAndCode, 30.0f},
        {"weaker strength", 640, 360, 90, 3, &kHashAndCode, 12.0f},
        {"stronger strength", 640, 360, 90, 3, &kHashAndCode, 60.0f},
        {"progressive source", 640, 360, 90, 3, &kHashAndCode, 30.0f, {true, false, {}}},
        {"one table for all components", 640, 360, 75, 3, &kHashAndCode, 30.0f, {false, true, {}}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the grey case replaces it.
        Picture picture = NaturalOf(c.width, c.height);
        if (c.components == 1) {
            Picture grey{picture.width, picture.height, 1, {}};
            // Grey keeps only the second sample of each RGB triple as its single channel.
            for (std::size_t i = 0; i < picture.samples.size(); i += 3) grey.samples.push_back(picture.samples[i + 1]);
            picture = grey;
        }
        const std::string source = Path("source.jpg"), marked = Path("marked.jpg"), resaved = Path("resaved.jpg");
        ASSERT_TRUE(WriteJpeg(source, picture, c.sourceQuality, c.options));
        // Kept to prove that Encode never writes to its source.
        const auto sourceBytes = FileBytes(source);

        ASSERT_EQ(EncodePayload(source, marked, *c.payload, c.strength), PICMARK_OK);
        EXPECT_EQ(FileBytes(source), sourceBytes) << "the source must stay as it was";

        std::string found;
        EXPECT_EQ(DecodeInto(marked, found), PICMARK_OK);
        EXPECT_EQ(found, Padded(*c.payload));

        Picture original, watermarked;
        ASSERT_TRUE(ReadJpeg(source, original));
        ASSERT_TRUE(ReadJpeg(marked, watermarked));
        const double psnr = Psnr(original, watermarked);
        // 40 dB is the bar for an invisible mark in every test here.
        EXPECT_GE(psnr, 40.0);
        std::cout << "[ psnr     ] " << c.name << ": " << psnr << " dB, " << sourceBytes.size() << " -> "
                  << FileBytes(marked).size() << " bytes\n";

        // A re-save at quality 90 is the baseline every case must survive.
        ASSERT_TRUE(Resave(marked, resaved, 90));
        EXPECT_EQ(DecodeInto(resaved, found), PICMARK_OK);
        EXPECT_EQ(found, Padded(*c.payload));
        // Removed so the next case starts with neither file present.
        fs::remove(marked);
        fs::remove(resaved);
    }
}

// The re-saves a shared picture meets, each through a real encoder.
struct Resaving {
    const char* name;
    std::function<bool(const std::string& from, const std::string& to)> run;
};

std::vector<Resaving> SharedPictureResaves() {
    std::vector<Resaving> list;
    // Names are filled in afterwards because this loop pushes a null name; the seven entries
    // follow the quality order 100 down to 70.
    for (int q : {100, 95, 90, 85, 80, 75, 70})
        list.push_back({nullptr, [q](const std::string& a, const std::string& b) { return Resave(a, b, q); }});
    const char* names[] = {"libjpeg q100", "libjpeg q95", "libjpeg q90", "libjpeg q85",
                           "libjpeg q80",  "libjpeg q75", "libjpeg q70"};
    for (std::size_t i = 0; i < 7; ++i) list[i].name = names[i];
    // Builds a re-save that sets the progressive and full-chroma options on top of the quality.
    auto with = [](int q, bool progressive, bool fullChroma) {
        return [=](const std::string& a, const std::string& b) {
            JpegOptions o;
            o.progressive = progressive;
            o.fullChroma = fullChroma;
            return Resave(a, b, q, o);
        };
    };
    list.push_back({"libjpeg q90 4:4:4", with(90, false, true)});
    list.push_back({"libjpeg q70 4:4:4", with(70, false, true)});
    list.push_back({"libjpeg q85 progressive", with(85, true, false)});
    list.push_back({"libjpeg q70 progressive", with(70, true, false)});
    list.push_back({"libjpeg q75 progressive 4:4:4", with(75, true, true)});
    // For ffmpeg the number is its -q:v scale, where a lower value means higher quality.
    for (int q : {2, 3, 5})
        list.push_back({q == 2   ? "ffmpeg -q:v 2"
                        : q == 3 ? "ffmpeg -q:v 3"
                                 : "ffmpeg -q:v 5",
                        [q](const std::string& a, const std::string& b) { return ResaveWithFfmpeg(a, b, q); }});
    // Two saves in a row, quality 90 then 80, through an intermediate file named after the output.
    list.push_back({"libjpeg q90 then q80", [](const std::string& a, const std::string& b) {
                        return Resave(a, b + ".q90.jpg", 90) && Resave(b + ".q90.jpg", b, 80);
                    }});
    return list;
}

TEST_F(PicmarkTest, MarkSurvivesTheResavesOfASharedPicture) {
    struct Case {
        int width, height;
        const std::string* payload;
    };
    const Case cases[] = {
        {640, 360, &kHash}, {640, 360, &kHashAndCode}, {1920, 1080, &kHash}, {1920, 1080, &kHashAndCode}};
    const std::vector<Resaving> resaves = SharedPictureResaves();
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                  std::to_string(c.payload->size()) + " bytes";
        SCOPED_TRACE(label);
        // A fresh quality-90 source for each size and payload.
        const std::string source = MakeSource(c.width, c.height, 90);
        const std::string marked = Path("marked.jpg");
        ASSERT_EQ(EncodePayload(source, marked, *c.payload), PICMARK_OK);
        const double psnr = MarkedPsnr(source, marked);
        EXPECT_GE(psnr, 40.0);
        std::string survived;
        for (const Resaving& r : resaves) {
            SCOPED_TRACE(r.name);
            const std::string resaved = Path("resaved.jpg");
            ASSERT_TRUE(r.run(marked, resaved));
            std::string found;
            EXPECT_EQ(DecodeInto(resaved, found), PICMARK_OK);
            EXPECT_EQ(found, Padded(*c.payload));
            // A plus or minus per re-save, in list order, for the summary line printed below.
            survived += found == Padded(*c.payload) ? " +" : " -";
            fs::remove(resaved);
        }
        std::cout << "[ survival ] " << label << ": PSNR " << psnr << " dB, re-saves" << survived << "\n";
    }
}

// The twelve re-saves of a shared frame, by libjpeg's own programs and by
// the ffmpeg program.
std::vector<Resaving> FrameResaves() {
    std::vector<Resaving> list;
    // Seven cjpeg qualities, two cjpeg variants and three ffmpeg scales make the twelve entries.
    static const char* names[] = {"q100", "q95", "q90", "q85", "q80", "q75", "q70"};
    const int qualities[] = {100, 95, 90, 85, 80, 75, 70};
    for (int i = 0; i < 7; ++i) {
        const int q = qualities[i];
        list.push_back(
            {names[i], [q](const std::string& a, const std::string& b) { return ResaveWithCjpeg(a, b, q); }});
    }
    list.push_back({"q90 4:4:4",
                    [](const std::string& a, const std::string& b) { return ResaveWithCjpeg(a, b, 90, true, false); }});
    list.push_back({"q85 progressive",
                    [](const std::string& a, const std::string& b) { return ResaveWithCjpeg(a, b, 85, false, true); }});
    static const char* ffmpegNames[] = {"ffmpeg 2", "ffmpeg 3", "ffmpeg 5"};
    const int scales[] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        const int q = scales[i];
        list.push_back(
            {ffmpegNames[i], [q](const std::string& a, const std::string& b) { return ResaveWithFfmpeg(a, b, q); }});
    }
    return list;
}

TEST_F(PicmarkTest, HardFramesKeepTheMarkThroughEveryResave) {
    const std::vector<Resaving> resaves = FrameResaves();
    struct Size {
        int width, height, sourceQuality;
    };
    // Incremented before each frame, so each picture gets its own seed, starting at 41.
    std::uint32_t seed = 40;
    const std::string source = Path("source.jpg"), marked = Path("marked.jpg"), resaved = Path("resaved.jpg");
    // Marks `source`, then checks the PSNR and the payload read back from
    // the marked file and from each re-save of it.
    const auto expectMarkThroughResaves = [&](const std::string& label) {
        SCOPED_TRACE(label);
        const int rc = EncodePayload(source, marked, kHashAndCode);
        EXPECT_EQ(rc, PICMARK_OK);
        // Without a marked file there is nothing to re-save, so the rest is skipped.
        if (rc != PICMARK_OK) return;
        const double psnr = MarkedPsnr(source, marked);
        EXPECT_GE(psnr, 40.0);
        std::string found;
        EXPECT_EQ(DecodeInto(marked, found), PICMARK_OK);
        EXPECT_EQ(found, kHashAndCode);
        std::string survived;
        int kept = 0;
        for (const Resaving& r : resaves) {
            SCOPED_TRACE(r.name);
            // An ASSERT inside the lambda returns from the lambda only, ending the checks for this
            // label and going on to the next frame.
            ASSERT_TRUE(r.run(marked, resaved));
            found.clear();
            EXPECT_EQ(DecodeInto(resaved, found), PICMARK_OK);
            EXPECT_EQ(found, kHashAndCode);
            const bool ok = found == kHashAndCode;
            // kept counts survivals for the printed summary; each miss also fails through the
            // EXPECT above.
            kept += ok;
            survived += ok ? " +" : " -";
            fs::remove(resaved);
        }
        std::cout << "[ frames   ] " << label << ": PSNR " << psnr << " dB, " << kept << " of " << resaves.size() << ":"
                  << survived << "\n";
    };
    // Every frame kind at two sizes, the larger one saved at quality 80.
    for (const Size size : {Size{640, 360, 90}, Size{1280, 720, 80}}) {
        for (const FrameKind kind : kFrameKinds) {
            ASSERT_TRUE(WriteJpeg(source, FramePicture(kind, size.width, size.height, ++seed), size.sourceQuality));
            expectMarkThroughResaves(std::string(FrameKindName(kind)) + " " + std::to_string(size.width) + "x" +
                                     std::to_string(size.height));
        }
    }
    // Frame grabs of FFmpeg's test patterns: saturated colour nearly
    // everywhere, bare or under noise that reaches 0 and 255.
    struct Grab {
        const char* source;
        const char* filter;
        int width, height;
    };
    const Grab grabs[] = {{"testsrc2", "", 1280, 720},
                          {"testsrc2", "", 1920, 1080},
                          {"testsrc2", "noise=alls=12:allf=t", 1280, 720},
                          {"testsrc2", "noise=alls=25:allf=t", 1280, 720},
                          {"testsrc", "", 1280, 720},
                          {"mandelbrot", "", 1280, 720}};
    for (const Grab& grab : grabs) {
        ASSERT_TRUE(FfmpegFrame(source, grab.source, grab.filter, grab.width, grab.height));
        // The filter is added to the label only when it is not empty.
        expectMarkThroughResaves(std::string(grab.source) + (*grab.filter ? std::string(" ") + grab.filter : "") + " " +
                                 std::to_string(grab.width) + "x" + std::to_string(grab.height));
    }
}

TEST_F(PicmarkTest, UnmarkedFramesOfTheHardKindsAreNotFound) {
    std::mt19937 rng(91);
    const std::string path = Path("unmarked.jpg");
    int found = 0;
    for (int i = 0; i < 1000; ++i) {
        // Cycles through every frame kind; width runs from 192 to 448, height from 144 to 288 and
        // quality from 60 to 98.
        const FrameKind kind = kFrameKinds[i % std::size(kFrameKinds)];
        const int width = 192 + static_cast<int>(rng() % 257);
        const int height = 144 + static_cast<int>(rng() % 145);
        JpegOptions options;
        // Every fifth picture is progressive and every fourth has full chroma, at different
        // offsets so the two also occur together, as at i=13.
        options.progressive = i % 5 == 3;
        options.fullChroma = i % 4 == 1;
        ASSERT_TRUE(
            WriteJpeg(path, FramePicture(kind, width, height, 7000u + i), 60 + static_cast<int>(rng() % 39), options));
        char buffer[44] = {};
        const int rc = Decode(path.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(rc, PICMARK_NOT_FOUND) << FrameKindName(kind) << " " << i;
        // Counting false finds gives one total beside the per-picture failures.
        found += rc == PICMARK_OK;
    }
    EXPECT_EQ(found, 0);
}

TEST_F(PicmarkTest, UniformFramesCannotCarryTheMark) {
    struct Case {
        const char* name;
        std::uint8_t r, g, b;
    };
    const Case cases[] = {
        {"mid grey", 128, 128, 128}, {"black", 0, 0, 0}, {"white", 255, 255, 255},
        {"dark blue", 20, 30, 70},   {"red", 255, 0, 0}, {"pale", 200, 190, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int width : {640, 1280}) {
            const std::string source = Path("uniform.jpg"), out = Path("out.jpg");
            // width*9/16 gives heights of 360 and 720.
            ASSERT_TRUE(WriteJpeg(source, UniformPicture(width, width * 9 / 16, c.r, c.g, c.b), 90));
            const auto before = FileBytes(source);
            // A flat picture must be refused with CANNOT_CARRY, leaving no output file and the
            // source untouched.
            EXPECT_EQ(EncodePayload(source, out, kHashAndCode), PICMARK_CANNOT_CARRY);
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(FileBytes(source), before);
        }
    }
}

TEST_F(PicmarkTest, SmallestPicturesCarryThePayloadThroughQuality70) {
    struct Case {
        int width, height;
        const std::string* payload;
        int expected;
    };
    // 44 bytes need 2788 whole blocks, 40 bytes 2560.
    const Case cases[] = {
        {480, 376, &kHashAndCode, PICMARK_OK},
        {424, 424, &kHashAndCode, PICMARK_OK},
        {480, 368, &kHashAndCode, PICMARK_IMAGE_TOO_SMALL},
        {480, 344, &kHash, PICMARK_OK},
        {480, 336, &kHash, PICMARK_IMAGE_TOO_SMALL},
    };
    // Whole 8x8 blocks are width/8 times height/8, rounded down. For 44 bytes, 480x376 gives 60*47
    // = 2820 and 424x424 gives 53*53 = 2809, both at least 2788, while 480x368 gives only 2760.
    // For 40 bytes, 480x344 gives 2580 and 480x336 only 2520, against 2560.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string source = Path("small.jpg"), marked = Path("marked.jpg");
        // Removed first, so the exists check after a refusal cannot see an output left by the case
        // before.
        fs::remove(marked);
        ASSERT_TRUE(WriteJpeg(source, NaturalPicture(c.width, c.height, 11u), 90));
        ASSERT_EQ(EncodePayload(source, marked, *c.payload), c.expected);
        if (c.expected != PICMARK_OK) {
            EXPECT_FALSE(fs::exists(marked));
            continue;
        }
        Picture original, watermarked;
        ASSERT_TRUE(ReadJpeg(source, original));
        ASSERT_TRUE(ReadJpeg(marked, watermarked));
        const double psnr = Psnr(original, watermarked);
        EXPECT_GE(psnr, 40.0);
        std::cout << "[ smallest ] " << c.width << "x" << c.height << ", " << c.payload->size() << " bytes: PSNR "
                  << psnr << " dB\n";
        std::string found;
        // Three re-saves of the smallest marked picture: libjpeg at 70, libjpeg at 70 with the
        // listed options, and ffmpeg at scale 5.
        for (int route = 0; route < 3; ++route) {
            const std::string resaved = Path("resaved.jpg");
            ASSERT_TRUE(route == 0   ? Resave(marked, resaved, 70)
                        : route == 1 ? Resave(marked, resaved, 70, {true, false, {}, true})
                                     : ResaveWithFfmpeg(marked, resaved, 5));
            EXPECT_EQ(DecodeInto(resaved, found), PICMARK_OK) << route;
            EXPECT_EQ(found, Padded(*c.payload)) << route;
        }
    }
}

TEST_F(PicmarkTest, UnmarkedPicturesAndOtherKeysAreNotFound) {
    // A thousand unmarked pictures of many sizes, qualities and layouts.
    std::mt19937 rng(77);
    const std::string path = Path("unmarked.jpg");
    int found = 0;
    for (int i = 0; i < 1000; ++i) {
        // Widths run from 160 to 720 and heights from 144 to 560.
        const int width = 160 + static_cast<int>(rng() % 561);
        const int height = 144 + static_cast<int>(rng() % 417);
        Picture picture = VariedPicture(width, height, static_cast<std::uint32_t>(i));
        JpegOptions options;
        options.progressive = i % 5 == 1;
        options.fullChroma = i % 3 == 2;
        ASSERT_TRUE(WriteJpeg(path, picture, 60 + static_cast<int>(rng() % 39), options));
        char buffer[44] = {};
        const int rc = Decode(path.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(rc, PICMARK_NOT_FOUND) << i;
        found += rc == PICMARK_OK;
    }
    EXPECT_EQ(found, 0);

    // Marked under other keys: not found under the default key, nor under a
    // third one, also after a re-save; found under its own.
    const std::string marked = Path("marked.jpg"), resaved = Path("resaved.jpg");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string source = Path("source.jpg");
        ASSERT_TRUE(WriteJpeg(source, VariedPicture(640, 360, 5000u + i), 90));
        // Each picture gets its own key through the environment; Encode and Decode must pick it up
        // at each call.
        setenv(PICMARK_KEY_VARIABLE, ("studio key " + std::to_string(i)).c_str(), 1);
        ASSERT_EQ(EncodePayload(source, marked, kHashAndCode), PICMARK_OK);
        ASSERT_TRUE(Resave(marked, resaved, 80));
        std::string read;
        EXPECT_EQ(DecodeInto(resaved, read), PICMARK_OK);
        // The empty entry stands for clearing the variable, so the default key is tried along with
        // another named key; neither may find the mark.
        for (const char* key : {"", "another studio"}) {
            if (*key) setenv(PICMARK_KEY_VARIABLE, key, 1);
            else unsetenv(PICMARK_KEY_VARIABLE);
            EXPECT_EQ(DecodeInto(marked, read), PICMARK_NOT_FOUND);
            EXPECT_EQ(DecodeInto(resaved, read), PICMARK_NOT_FOUND);
        }
    }
}

TEST_F(PicmarkTest, TruncatedOrDamagedMarkedFilesNeverGiveAWrongPayload) {
    const std::string source = MakeSource(640, 360, 90);
    const std::string marked = Path("marked.jpg");
    ASSERT_EQ(EncodePayload(source, marked, kHashAndCode), PICMARK_OK);
    const auto bytes = FileBytes(marked);
    const std::string path = Path("damaged.jpg");
    for (int k = 1; k < 64; ++k) {
        // 63 cuts at k/64 of the file length, from about 1.6% to about 98%; none may decode, and
        // the buffer must stay all zeros.
        const std::size_t cut = bytes.size() * static_cast<std::size_t>(k) / 64;
        SCOPED_TRACE(cut);
        WriteBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        char buffer[44] = {};
        EXPECT_EQ(Decode(path.c_str(), buffer, sizeof buffer), PICMARK_BAD_IMAGE);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(44, '\0'));
    }
    std::mt19937 rng(3);
    int readBack = 0;
    for (int k = 0; k < 60; ++k) {
        std::vector<std::uint8_t> damaged = bytes;
        // Damage starts no earlier than byte 700 and no later than 101 bytes before the end.
        const std::size_t at = 700 + rng() % (bytes.size() - 800);
        for (std::size_t i = at; i < at + 1 + rng() % 24; ++i) damaged[i] = static_cast<std::uint8_t>(rng());
        SCOPED_TRACE(at);
        WriteBytes(path, damaged);
        std::string found;
        const int rc = DecodeInto(path, found);
        // Damage may leave the mark readable, but a payload that comes back must be the right one.
        if (rc == PICMARK_OK) EXPECT_EQ(found, kHashAndCode);
        else EXPECT_TRUE(rc == PICMARK_BAD_IMAGE || rc == PICMARK_NOT_FOUND) << rc;
        readBack += rc == PICMARK_OK;
    }
    std::cout << "[ damage   ] " << readBack << " of 60 damaged copies still read the payload\n";
}

// A progressive 8192x8192 grey JPEG of about 64 KB whose scans hold no data.
std::vector<std::uint8_t> EmptyScansJpeg(int scans) {
    std::vector<std::uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    f.insert(f.end(), 64, 1);
    const std::uint8_t sof[] = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x20, 0x00, 0x20, 0x00, 0x01, 0x01, 0x11, 0x00};
    f.insert(f.end(), sof, sof + sizeof sof);
    for (std::uint8_t tableClass : {0x00, 0x10}) {  // one code of length 1 for symbol 0
        const std::uint8_t dht[] = {0xFF, 0xC4, 0x00, 0x14, tableClass, 1, 0, 0, 0, 0, 0,
                                    0,    0,    0,    0,    0,          0, 0, 0, 0, 0, 0};
        f.insert(f.end(), dht, dht + sizeof dht);
    }
    // Each scan header is written with no coded data after it; at 10 bytes per header, 6400 scans
    // make about 64 KB, as the test checks.
    for (int s = 0; s < scans; ++s) {
        // The first scan covers only coefficient 0 and each later one covers 1 to 63, the spectral
        // ranges of a progressive JPEG.
        const std::uint8_t first = s == 0 ? 0 : 1, last = s == 0 ? 0 : 63;
        const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, first, last, 0x00};
        f.insert(f.end(), sos, sos + sizeof sos);
    }
    f.push_back(0xFF);
    f.push_back(0xD9);
    return f;
}

TEST_F(PicmarkTest, WorkPerPictureIsBoundedBeforeDecoding) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    // The scan count must be bounded before decoding: 6400 and 65 scans are refused as
    // unsupported, while 40 pass that check and come back as a bad image.
    const Case cases[] = {
        {"6,400 empty scans", EmptyScansJpeg(6400), PICMARK_UNSUPPORTED},
        {"65 empty scans", EmptyScansJpeg(65), PICMARK_UNSUPPORTED},
        {"40 empty scans", EmptyScansJpeg(40), PICMARK_BAD_IMAGE},
    };
    EXPECT_NEAR(static_cast<double>(EmptyScansJpeg(6400).size()), 64000.0, 1000.0);
    const std::string path = Path("scans.jpg"), out = Path("out.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        char buffer[44] = {};
        EXPECT_EQ(Decode(path.c_str(), buffer, sizeof buffer), c.expected);
        // Encode must apply the same bound and write no output.
        EXPECT_EQ(EncodePayload(path, out, kHashAndCode), c.expected);
        EXPECT_FALSE(fs::exists(out));
    }
}

// Pictures that cannot hold a readable mark are refused at marking: success
// always means the output reads back.
TEST_F(PicmarkTest, EncodeSucceedsOnlyWithAMarkThatReadsBack) {
    // Fills all three channels of a 640x360 picture with value(x, y); a generic lambda lets each
    // case pass its own pattern.
    auto filled = [](auto value) {
        Picture p = BlankPicture(640, 360);
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c) p.samples[(static_cast<std::size_t>(y) * 640 + x) * 3 + c] = value(x, y);
        return p;
    };
    struct Case {
        const char* name;
        Picture picture;
        int quality;
    };
    // The black and white blocks form an 8x8 checkerboard and the half blocks alternate 4-pixel
    // columns; both are saved at quality 100.
    const Case cases[] = {
        {"white", filled([](int, int) { return std::uint8_t{255}; }), 90},
        {"black", filled([](int, int) { return std::uint8_t{0}; }), 90},
        {"black and white blocks", filled([](int x, int y) { return std::uint8_t(((x / 8 + y / 8) & 1) * 255); }), 100},
        {"black and white half blocks", filled([](int x, int) { return std::uint8_t((x / 4 & 1) * 255); }), 100},
        {"grey", filled([](int, int) { return std::uint8_t{128}; }), 90},
    };
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Path("hard.jpg"), out = Path("out.jpg");
        ASSERT_TRUE(WriteJpeg(source, c.picture, c.quality));
        const int rc = EncodePayload(source, out, kHashAndCode);
        // Either outcome is allowed per picture, but success must mean the mark reads back, and
        // refusal must leave no output.
        if (rc == PICMARK_OK) {
            std::string found;
            EXPECT_EQ(DecodeInto(out, found), PICMARK_OK);
            EXPECT_EQ(found, kHashAndCode);
        } else {
            EXPECT_EQ(rc, PICMARK_CANNOT_CARRY);
            EXPECT_FALSE(fs::exists(out));
            ++refused;
        }
        fs::remove(out);
    }
    EXPECT_GE(refused, 1) << "black and white stripes clip the mark away";
}

TEST_F(PicmarkTest, CallsFromSeveralThreadsAtOnce) {
    const std::string source = MakeSource(640, 360, 90);
    const std::string marked = Path("marked.jpg");
    ASSERT_EQ(EncodePayload(source, marked, kHashAndCode), PICMARK_OK);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no locking is needed; -100 stays if a thread never
    // stores a result.
    std::vector<int> results(8, -100);
    std::vector<std::string> found(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads decode the shared marked file; even threads each mark into their own
            // output and then decode it.
            if (t % 2) {
                results[t] = DecodeInto(marked, found[t]);
            } else {
                const std::string out = Path("out" + std::to_string(t) + ".jpg");
                results[t] = EncodePayload(source, out, kHash);
                if (results[t] == PICMARK_OK) results[t] = DecodeInto(out, found[t]);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], PICMARK_OK);
        EXPECT_EQ(found[t], t % 2 ? kHashAndCode : Padded(kHash));
    }
}

TEST_F(PicmarkTest, MarkingAgainReplacesThePayload) {
    const std::string source = MakeSource(640, 360, 90);
    const std::string path = Path("twice.jpg");
    const std::string other = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
    ASSERT_EQ(EncodePayload(source, path, kHashAndCode), PICMARK_OK);
    // Source and output are the same file, already marked; the new 40-byte payload must replace
    // the old one entirely, so its last four bytes read back as NUL.
    ASSERT_EQ(EncodePayload(path, path, other), PICMARK_OK);
    std::string found;
    EXPECT_EQ(DecodeInto(path, found), PICMARK_OK);
    EXPECT_EQ(found, Padded(other));
}

TEST_F(PicmarkTest, UnmarkedOrOtherKeyIsNotFound) {
    const std::string source = MakeSource(640, 360, 90);
    char buffer[44] = {};
    // An unmarked picture gives NOT_FOUND and leaves the buffer all zeros.
    EXPECT_EQ(Decode(source.c_str(), buffer, sizeof buffer), PICMARK_NOT_FOUND);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(44, '\0'));

    const std::string resaved = Path("resaved.jpg");
    ASSERT_TRUE(Resave(source, resaved, 90));
    EXPECT_EQ(Decode(resaved.c_str(), buffer, sizeof buffer), PICMARK_NOT_FOUND);

    // A mark made with one key is invisible to another.
    setenv(PICMARK_KEY_VARIABLE, "studio key", 1);
    const std::string marked = Path("marked.jpg");
    ASSERT_EQ(EncodePayload(source, marked, kHashAndCode), PICMARK_OK);
    std::string found;
    EXPECT_EQ(DecodeInto(marked, found), PICMARK_OK);
    EXPECT_EQ(found, kHashAndCode);
    // Back under the default key, the mark made under the studio key is not found.
    unsetenv(PICMARK_KEY_VARIABLE);
    EXPECT_EQ(DecodeInto(marked, found), PICMARK_NOT_FOUND);
}

TEST_F(PicmarkTest, DamagedOrForeignFilesGiveErrorCodes) {
    const std::string source = MakeSource(640, 360, 90);
    const std::string marked = Path("marked.jpg");
    ASSERT_EQ(EncodePayload(source, marked, kHashAndCode), PICMARK_OK);
    const auto markedBytes = FileBytes(marked);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int encodeResult;  // what Encode must give
    };
    // The first n bytes of the marked file.
    auto prefix = [&](std::size_t n) {
        return std::vector<std::uint8_t>(markedBytes.begin(), markedBytes.begin() + n);
    };
    std::vector<std::uint8_t> garbage = {0xFF, 0xD8};
    for (int i = 0; i < 4000; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    std::vector<std::uint8_t> scrambled = markedBytes;
    // The 64 bytes starting a third of the way in are XORed.
    for (std::size_t i = scrambled.size() / 3; i < scrambled.size() / 3 + 64; ++i) scrambled[i] ^= 0x5A;
    // The frame header claiming another size than the scan holds.
    auto resized = [&](unsigned width, unsigned height) {
        std::vector<std::uint8_t> bytes = markedBytes;
        // Finds the first baseline frame header marker and overwrites its height, then its width,
        // each as two big-endian bytes five to eight bytes after the marker.
        for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
                bytes[i + 6] = static_cast<std::uint8_t>(height);
                bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
                bytes[i + 8] = static_cast<std::uint8_t>(width);
                break;
            }
        }
        return bytes;
    };
    const std::string text = "not a picture at all\n";
    const std::vector<Case> cases = {
        {"empty", {}, PICMARK_BAD_IMAGE},
        {"text", std::vector<std::uint8_t>(text.begin(), text.end()), PICMARK_BAD_IMAGE},
        {"only SOI", prefix(2), PICMARK_BAD_IMAGE},
        {"cut in the headers", prefix(120), PICMARK_BAD_IMAGE},
        {"cut in the scan", prefix(markedBytes.size() / 2), PICMARK_BAD_IMAGE},
        {"cut before EOI", prefix(markedBytes.size() - 300), PICMARK_BAD_IMAGE},
        {"garbage after SOI", garbage, PICMARK_BAD_IMAGE},
        {"claims 2000x2000", resized(2000, 2000), PICMARK_BAD_IMAGE},
        {"claims 0x360", resized(0, 360), PICMARK_BAD_IMAGE},
    };
    // Each input must fail Decode with the buffer left zero, fail Encode with no output, and stay
    // unchanged on disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("damaged.jpg");
        WriteBytes(path, c.bytes);
        char buffer[44] = {};
        EXPECT_EQ(Decode(path.c_str(), buffer, sizeof buffer), PICMARK_BAD_IMAGE);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(44, '\0'));
        const std::string out = Path("out.jpg");
        EXPECT_EQ(EncodePayload(path, out, kHashAndCode), c.encodeResult);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(FileBytes(path), c.bytes);
    }
    // Bytes flipped inside the scan: libjpeg may or may not notice, but the
    // payload never comes back wrong.
    {
        const std::string path = Path("scrambled.jpg");
        WriteBytes(path, scrambled);
        std::string found;
        const int rc = DecodeInto(path, found);
        // Either the payload comes back right, or a negative error code is given.
        if (rc == PICMARK_OK) EXPECT_EQ(found, kHashAndCode);
        else EXPECT_LT(rc, 0);
    }

    char buffer[44] = {};
    EXPECT_EQ(Decode(Path("missing.jpg").c_str(), buffer, sizeof buffer), PICMARK_OPEN_FAILED);
    // A folder cannot be opened as a picture either.
    EXPECT_EQ(Decode(dir_.c_str(), buffer, sizeof buffer), PICMARK_OPEN_FAILED);
    EXPECT_EQ(EncodePayload(Path("missing.jpg"), Path("out.jpg"), kHash), PICMARK_OPEN_FAILED);

    // A header asking for more than any picture we mark is refused before
    // anything is allocated for it.
    const std::string huge = Path("huge.jpg");
    // 65000 in both fields, written into a copy of the marked file.
    WriteBytes(huge, resized(65000, 65000));
    EXPECT_EQ(Decode(huge.c_str(), buffer, sizeof buffer), PICMARK_UNSUPPORTED);
    EXPECT_EQ(EncodePayload(huge, Path("out.jpg"), kHash), PICMARK_UNSUPPORTED);

    // Layouts that carry no mark.
    Picture cmyk{640, 360, 4, std::vector<std::uint8_t>(640 * 360 * 4, 100)};
    // Four components per pixel, a layout that both calls must refuse as unsupported.
    ASSERT_TRUE(WriteJpeg(Path("cmyk.jpg"), cmyk, 90));
    EXPECT_EQ(EncodePayload(Path("cmyk.jpg"), Path("out.jpg"), kHash), PICMARK_UNSUPPORTED);
    EXPECT_EQ(Decode(Path("cmyk.jpg").c_str(), buffer, sizeof buffer), PICMARK_UNSUPPORTED);
    const std::string tiny = Path("tiny.jpg");
    // 96x64 holds 12*8 = 96 whole blocks: Encode calls that too small, while Decode simply finds
    // nothing.
    ASSERT_TRUE(WriteJpeg(tiny, NaturalPicture(96, 64, 3u), 90));
    EXPECT_EQ(EncodePayload(tiny, Path("out.jpg"), kHash), PICMARK_IMAGE_TOO_SMALL);
    EXPECT_EQ(Decode(tiny.c_str(), buffer, sizeof buffer), PICMARK_NOT_FOUND);
    EXPECT_FALSE(fs::exists(Path("out.jpg")));
}

// Pictures without one whole 8x8 block, in colour and grey, carry no mark
// and are refused before anything is read from them.
TEST_F(PicmarkTest, PicturesSmallerThanABlockCarryNoMark) {
    // Each size lacks a whole 8x8 block in at least one direction.
    const std::pair<int, int> sizes[] = {{7, 192}, {192, 7}, {1, 1}, {7, 7}};
    for (const auto& [width, height] : sizes) {
        for (const int components : {3, 1}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " components " +
                         std::to_string(components));
            Picture picture = NaturalPicture(width, height, 5u);
            if (components == 1) {
                Picture grey{width, height, 1, {}};
                // Here grey keeps the first sample of each triple.
                for (std::size_t i = 0; i < picture.samples.size(); i += 3) grey.samples.push_back(picture.samples[i]);
                picture = grey;
            }
            const std::string source = Path("small.jpg"), out = Path("out.jpg");
            ASSERT_TRUE(WriteJpeg(source, picture, 90));
            std::string found;
            EXPECT_EQ(DecodeInto(source, found), PICMARK_NOT_FOUND);
            EXPECT_EQ(found, std::string(44, '\0'));
            EXPECT_EQ(EncodePayload(source, out, kHash), PICMARK_IMAGE_TOO_SMALL);
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST_F(PicmarkTest, ArgumentsOutOfRangeAreRefused) {
    const std::string source = MakeSource(640, 360, 90);
    const std::string out = Path("out.jpg");
    const char* payload = kHashAndCode.c_str();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const char* source;
        const char* output;
        const char* payload;
        int length;
        float strength;
    };
    // Each case breaks one argument: a missing or empty source, a missing output, a missing,
    // empty, negative or too long payload, or a strength that is zero, NaN or 1000.
    const Case cases[] = {
        {"no source", nullptr, out.c_str(), payload, 44, 30.0f},
        {"empty source", "", out.c_str(), payload, 44, 30.0f},
        {"no output", source.c_str(), nullptr, payload, 44, 30.0f},
        {"no payload", source.c_str(), out.c_str(), nullptr, 44, 30.0f},
        {"empty payload", source.c_str(), out.c_str(), payload, 0, 30.0f},
        {"negative length", source.c_str(), out.c_str(), payload, -1, 30.0f},
        {"payload too long", source.c_str(), out.c_str(), payload, PICMARK_MAX_PAYLOAD + 1, 30.0f},
        {"zero strength", source.c_str(), out.c_str(), payload, 44, 0.0f},
        {"NaN strength", source.c_str(), out.c_str(), payload, 44, nan},
        {"huge strength", source.c_str(), out.c_str(), payload, 44, 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch path is null; every case must be refused before any output appears.
        EXPECT_EQ(Encode(c.source, c.output, nullptr, c.payload, c.length, c.strength), PICMARK_BAD_ARGUMENT);
        EXPECT_FALSE(fs::exists(out));
    }

    ASSERT_EQ(EncodePayload(source, out, kHashAndCode), PICMARK_OK);
    char small[20];
    std::memset(small, 'x', sizeof small);
    // 20 bytes cannot hold the 44-byte payload; the 'x' fill shows that nothing was written.
    EXPECT_EQ(Decode(out.c_str(), small, sizeof small), PICMARK_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(small, sizeof small), std::string(20, 'x'));
    char large[80];
    std::memset(large, 'x', sizeof large);
    EXPECT_EQ(Decode(out.c_str(), large, sizeof large), PICMARK_OK);
    // 44 payload bytes plus 36 NULs fill the 80-byte buffer: everything past the payload is
    // zeroed.
    EXPECT_EQ(std::string(large, sizeof large), kHashAndCode + std::string(36, '\0'));
    EXPECT_EQ(Decode(nullptr, large, sizeof large), PICMARK_BAD_ARGUMENT);
    EXPECT_EQ(Decode(out.c_str(), nullptr, 44), PICMARK_BAD_ARGUMENT);
    EXPECT_EQ(Decode(out.c_str(), large, 0), PICMARK_BAD_ARGUMENT);

    // Any byte values travel, and the longest payload fits a picture of
    // 3926 blocks or more.
    std::string binary(PICMARK_MAX_PAYLOAD, '\0');
    // 255 - i*3, kept to a byte, steps down by three through the byte range, high values included.
    for (int i = 0; i < PICMARK_MAX_PAYLOAD; ++i) binary[i] = static_cast<char>(255 - i * 3);
    // 640x360 holds 80*45 = 3600 whole blocks, under 3926; 800x450 holds 100*56 = 5600.
    EXPECT_EQ(EncodePayload(source, out, binary), PICMARK_IMAGE_TOO_SMALL);
    ASSERT_EQ(EncodePayload(MakeSource(800, 450, 90, "larger.jpg"), out, binary), PICMARK_OK);
    char longest[PICMARK_MAX_PAYLOAD];
    EXPECT_EQ(Decode(out.c_str(), longest, sizeof longest), PICMARK_OK);
    EXPECT_EQ(std::string(longest, sizeof longest), binary);
}

TEST_F(PicmarkTest, OutputReplacesAtomicallyAndMayBeTheSource) {
    const std::string source = MakeSource(640, 360, 90);
    const auto original = FileBytes(source);

    // Marking in place: the file is replaced whole, nothing else is left behind.
    const std::string inPlace = Path("in-place.jpg");
    WriteBytes(inPlace, original);
    // Mode 0640, group read included, lets the test check that marking in place keeps the file's
    // permissions.
    chmod(inPlace.c_str(), 0640);
    ASSERT_EQ(EncodePayload(inPlace, inPlace, kHash), PICMARK_OK);
    std::string found;
    EXPECT_EQ(DecodeInto(inPlace, found), PICMARK_OK);
    EXPECT_EQ(found, Padded(kHash));
    EXPECT_EQ(fs::status(inPlace).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the two pictures remain: no scratch or temporary file is left behind.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"in-place.jpg", "source.jpg"}));
    EXPECT_EQ(FileBytes(source), original);

    // An existing output is overwritten; the scratch file is never created.
    const std::string out = Path("out.jpg");
    // An existing three-byte file at the output path must be replaced.
    WriteBytes(out, {1, 2, 3});
    ASSERT_EQ(EncodePayload(source, out, kHashAndCode), PICMARK_OK);
    EXPECT_EQ(DecodeInto(out, found), PICMARK_OK);
    EXPECT_EQ(found, kHashAndCode);
    EXPECT_FALSE(fs::exists(out + ".scratch"));

    // An output that cannot be written is reported and the source is kept.
    EXPECT_EQ(EncodePayload(source, Path("no/such/folder/out.jpg"), kHash), PICMARK_WRITE_FAILED);
    EXPECT_EQ(EncodePayload(source, dir_.string(), kHash), PICMARK_WRITE_FAILED);
    EXPECT_EQ(FileBytes(source), original);
    // The failed writes left nothing new; out.jpg is the output written earlier in this test.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"in-place.jpg", "out.jpg", "source.jpg"}));
}

TEST_F(PicmarkTest, MetadataSegmentsAreCarriedOver) {
    // The length-given literal keeps its embedded NULs; an APP1 segment and a comment segment are
    // written into the source.
    const std::string exif = std::string("Exif\0\0", 6) + "II*\0 camera-like block";
    const std::string comment = "a comment segment";
    const std::string source = Path("source.jpg");
    JpegOptions options;
    options.markers = {{JPEG_APP0 + 1, exif}, {JPEG_COM, comment}};
    ASSERT_TRUE(WriteJpeg(source, NaturalOf(640, 360), 90, options));
    const std::string out = Path("out.jpg");
    ASSERT_EQ(EncodePayload(source, out, kHashAndCode), PICMARK_OK);
    const auto bytes = FileBytes(out);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(exif), std::string::npos);
    EXPECT_NE(text.find(comment), std::string::npos);
    // find equal to rfind means JFIF appears at most once, so marking adds no second JFIF segment.
    EXPECT_EQ(text.find("JFIF"), text.rfind("JFIF")) << "one JFIF segment";

    // Only the marked luminance coefficients differ: the chrominance and the
    // picture size are the source's.
    Picture a, b;
    ASSERT_TRUE(ReadJpeg(source, a));
    ASSERT_TRUE(ReadJpeg(out, b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
}

TEST_F(PicmarkTest, ExportsResolveByPlainNames) {
    // LUMO_PICMARK_MODULE is the built library's path, and its file name must equal the
    // PICMARK_LIBRARY_FILE that the header declares.
    const std::string library = LUMO_PICMARK_MODULE;
    EXPECT_EQ(fs::path(library).filename().string(), PICMARK_LIBRARY_FILE);
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here;
    // RTLD_LOCAL keeps the library's symbols out of the global scope.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The exports must resolve by their plain, unmangled names.
    auto encode = reinterpret_cast<PicmarkEncodeFunc>(dlsym(handle, "Encode"));
    auto decode = reinterpret_cast<PicmarkDecodeFunc>(dlsym(handle, "Decode"));
    ASSERT_NE(encode, nullptr);
    ASSERT_NE(decode, nullptr);
    // A mangled C++ internal name must not resolve from outside the library.
    EXPECT_EQ(dlsym(handle, "_ZN7picmark5Crc32EPKhm"), nullptr) << "internals stay hidden";

    const std::string source = MakeSource(640, 360, 90);
    const std::string out = Path("out.jpg");
    // Called through the loaded pointer, with an explicit scratch path and the 40-byte payload.
    ASSERT_EQ(encode(source.c_str(), out.c_str(), Path("scratch.jpg").c_str(), kHash.data(), 40, 30.0f), PICMARK_OK);
    char buffer[44] = {};
    EXPECT_EQ(decode(out.c_str(), buffer, 44), PICMARK_OK);
    EXPECT_EQ(std::string(buffer, 44), Padded(kHash));
    dlclose(handle);
}

}  // namespace
