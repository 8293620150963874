// Turned and non-square sources through the core's exports: the media
// information reports the picture a viewer sees, and every conversion, with
// the aspect kept or not, at boxes wide and tall, gives that picture upright
// and unstretched (the lossless mode too, where it must convert).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "DecodeBack.h"
#include "platform/DebugOutput.h"
#include "tests/common/Clips.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/ShapeClips.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using lumo::test::ShapeSource;

constexpr int kRate = 5;
constexpr int kFrameChecked = 2;

struct Box {
    int width, height;
};
const Box kBoxes[] = {{640, 360}, {360, 640}, {1280, 720}};

// The box fitted to a shown size: the core's keep-aspect rule (the width
// kept when the height it gives fits, else the height), made even.
struct Fit {
    int shownWidth, shownHeight;
    Box box, fitted;
};
const Fit kFits[] = {
    {320, 180, {640, 360}, {640, 360}}, {320, 180, {360, 640}, {360, 202}}, {320, 180, {1280, 720}, {1280, 720}},
    {180, 320, {640, 360}, {202, 360}}, {180, 320, {360, 640}, {360, 640}}, {180, 320, {1280, 720}, {406, 720}},
    {320, 240, {640, 360}, {480, 360}}, {320, 240, {360, 640}, {360, 270}}, {320, 240, {1280, 720}, {960, 720}},
    {240, 320, {640, 360}, {270, 360}}, {240, 320, {360, 640}, {360, 480}}, {240, 320, {1280, 720}, {540, 720}},
    {853, 480, {640, 360}, {640, 360}}, {853, 480, {360, 640}, {360, 202}}, {853, 480, {1280, 720}, {1280, 720}},
    {480, 853, {640, 360}, {202, 360}}, {480, 853, {360, 640}, {360, 640}}, {480, 853, {1280, 720}, {406, 720}},
};

Box Fitted(const ShapeSource& s, Box box) {
    for (const Fit& f : kFits)
        if (f.shownWidth == s.shownWidth && f.shownHeight == s.shownHeight && f.box.width == box.width &&
            f.box.height == box.height)
            return f.fitted;
    ADD_FAILURE() << "no fitted size for " << s.name;
    return box;
}

struct Mode {
    const char* name;
    bool keepAspect, lossless;
};

// The frame's picture against the shown one: upright, and its disc as wide
// over high as the frame's stretch of the shown picture makes it.
void ExpectShownPicture(const lumo::test::Decoded& d, const ShapeSource& s, bool round) {
    ASSERT_EQ(d.luma.size(), size_t(d.width) * size_t(d.height));
    const lumo::test::ShapeSeen seen = lumo::test::SeeShape(
        d.width, d.height, [&](int x, int y) { return double(d.luma[size_t(y) * size_t(d.width) + size_t(x)]); },
        lumo::test::kShapeLuma);
    EXPECT_TRUE(lumo::test::Upright(seen, lumo::test::kShapeLuma))
        << "corners " << seen.corners[0] << " " << seen.corners[1] << " " << seen.corners[2] << " " << seen.corners[3];
    const double stretch = (double(d.width) / d.height) / (double(s.shownWidth) / s.shownHeight);
    EXPECT_NEAR(seen.discRatio / stretch, 1.0, 0.02) << "disc " << seen.discRatio << ", stretch " << stretch;
    if (round) { EXPECT_NEAR(seen.discRatio, 1.0, 0.02); }
}

class PictureShape : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitLumoTaskManager(&manager_));
        manager_->SetCallBack(&progress_);
        manager_->SetThreadCount(2);
        folder_ = lumo::test::ScratchPath("picture-shape");
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { DestroyLumoTaskManager(manager_); }

    // Converts the clip; the output, empty when the conversion failed.
    std::filesystem::path Convert(const std::filesystem::path& clip, const std::string& name, Box box,
                                  const Mode& mode) {
        int32_t id = -1;
        EXPECT_EQ(manager_->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
        const std::filesystem::path out = folder_ / (name + "-" + std::to_string(id) + ".jrf");
        TRANSCODE_CONFIG config;
        config.outputPath = lumo::Utf8ToUtf16(out.string());
        config.filmName = u"Shape";
        config.videoCodec = 9;
        config.audioCodec = 0;
        config.videoBitrate = 3'000'000;
        config.audioBitrate = 0;
        config.width = box.width;
        config.height = box.height;
        config.speed = 5;
        config.keepAspect = mode.keepAspect ? 1 : 0;
        config.lossless = mode.lossless ? 1 : 0;
        config.container = 19;
        TRANSCODE_TRACK track;
        track.isSource = 1;
        config.tracks.push_back(track);
        EXPECT_EQ(manager_->SetTranscodeConfig(id, &config), 0);
        const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
        const int32_t started = manager_->StartTask(id);
        lumo::SetDebugOutputHook(hook);
        EXPECT_EQ(started, S_OK);
        const bool done = started == S_OK && progress_.WaitForDone(id);
        EXPECT_TRUE(done) << "the conversion did not end";
        manager_->StopTask(id);
        manager_->DestroyTask(id);
        return done ? out : std::filesystem::path();
    }

    ITaskManager* manager_ = nullptr;
    lumo::test::CoreRecorder progress_;
    std::filesystem::path folder_;
};

TEST_F(PictureShape, EveryConversionShowsThePictureUprightAndUnstretched) {
    const Mode modes[] = {{"keep aspect", true, false}, {"stretch", false, false}};
    for (const ShapeSource& s : lumo::test::ShapeSources()) {
        SCOPED_TRACE(s.name);
        const std::filesystem::path clip = lumo::test::ShapeClip(s, 1, kRate);
        ASSERT_FALSE(clip.empty());
        // The media information: the shown size.
        auto info = std::make_shared<Lumo_DetailMediaInfo>();
        ASSERT_EQ(GetMediaInfo(lumo::Utf8ToUtf16(clip.string()).c_str(), info), 1);
        ASSERT_EQ(info->videoCount, 1);
        EXPECT_EQ(info->videoStreams[0]->width, s.shownWidth);
        EXPECT_EQ(info->videoStreams[0]->height, s.shownHeight);
        // The clip as ffmpeg shows it (rotation applied, scaled to the shown size).
        lumo::test::Decoded reference;
        reference.width = s.shownWidth;
        reference.height = s.shownHeight;
        const std::string yuv =
            lumo::test::Capture("ffmpeg -v error -i '" + clip.string() + "' -vf scale=" + std::to_string(s.shownWidth) +
                                ":" + std::to_string(s.shownHeight) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
        const size_t plane = size_t(s.shownWidth) * size_t(s.shownHeight);
        ASSERT_GE(yuv.size(), plane);
        reference.luma.assign(yuv.begin(), yuv.begin() + std::ptrdiff_t(plane));
        ExpectShownPicture(reference, s, true);

        for (const Mode& mode : modes) {
            for (const Box& box : kBoxes) {
                SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(box.width) + "x" +
                             std::to_string(box.height));
                const std::filesystem::path out = Convert(clip, s.name, box, mode);
                ASSERT_FALSE(out.empty());
                const lumo::test::Decoded d = lumo::test::DecodeJrf(out, kFrameChecked);
                const Box expected = mode.keepAspect ? Fitted(s, box) : box;
                EXPECT_EQ(d.width, expected.width);
                EXPECT_EQ(d.height, expected.height);
                EXPECT_EQ(d.frames, kRate);
                ExpectShownPicture(d, s, mode.keepAspect);
                std::filesystem::remove(out);
            }
        }
    }
}

// A JRF keeps no display rotation: a turned source is converted, at the
// fitted size; any other is remuxed, its samples and their aspect as they
// were, so that its media information reports the same shown size.
TEST_F(PictureShape, LosslessConvertsTurnedPicturesAndKeepsTheAspectOfOthers) {
    const Box box{640, 360};
    for (const ShapeSource& s : lumo::test::ShapeSources()) {
        SCOPED_TRACE(s.name);
        const std::filesystem::path clip = lumo::test::ShapeClip(s, 1, kRate);
        ASSERT_FALSE(clip.empty());
        const std::filesystem::path out = Convert(clip, s.name + "-lossless", box, {"lossless", true, true});
        ASSERT_FALSE(out.empty());
        const lumo::test::Decoded d = lumo::test::DecodeJrf(out, kFrameChecked);
        const bool remuxed = s.rotation == 0;
        const Box expected = remuxed ? Box{s.codedWidth, s.codedHeight} : Fitted(s, box);
        EXPECT_EQ(d.width, expected.width);
        EXPECT_EQ(d.height, expected.height);
        ExpectShownPicture(d, s, !remuxed);
        auto info = std::make_shared<Lumo_DetailMediaInfo>();
        ASSERT_EQ(GetMediaInfo(lumo::Utf8ToUtf16(out.string()).c_str(), info), 1);
        ASSERT_EQ(info->videoCount, 1);
        const Box shown = remuxed ? Box{s.shownWidth, s.shownHeight} : expected;
        EXPECT_EQ(info->videoStreams[0]->width, shown.width);
        EXPECT_EQ(info->videoStreams[0]->height, shown.height);
        std::filesystem::remove(out);
    }
}

}  // namespace
