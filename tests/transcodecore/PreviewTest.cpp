// Preview players through the task manager: states, volume, frame steps
// while stopped, the end-of-play notification, the pictures kind and the
// frame it grabs after a seek.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "ILumoSplitterSettings.h"
#include "platform/ByteOrder.h"
#include "platform/Module.h"
#include "platform/TestWindowTarget.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilmJrf.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/ShapeClips.h"
#include "tests/common/Wait.h"
#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/PreviewTask.h"

namespace {

class Sink final : public IMsgCallBack {
public:
    int32_t OnMessage(int32_t message, int32_t first, int32_t second) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({message, first, second});
        return 0;
    }
    std::vector<std::array<int32_t, 3>> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::array<int32_t, 3>> messages_;
};

struct Fixture {
    ITaskManager* manager = nullptr;
    int32_t id = -1;
    explicit Fixture(const std::string& clipName) {
        EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
        EXPECT_TRUE(InitLumoTaskManager(&manager));
        for (const lumo::test::ClipCase& c : lumo::test::Clips()) {
            if (clipName != c.name) continue;
            const std::filesystem::path clip = lumo::test::MakeClip(c.name, c.args);
            EXPECT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
        }
    }
    ~Fixture() { DestroyLumoTaskManager(manager); }

    // A pictures preview of a new task of `clip`, playing; null (and a
    // failure) when it did not start. The task's id goes to `task`.
    std::shared_ptr<IPreview> PlayPictures(const std::filesystem::path& clip, int32_t* task = nullptr) {
        int32_t taskId = -1;
        std::shared_ptr<IPreview> preview;
        if (clip.empty()) ADD_FAILURE() << "no clip";
        else if (manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &taskId) != 0)
            ADD_FAILURE() << "no task of " << clip;
        else if (manager->CreatePreview(taskId, LUMO_PREVIEW_PICTURES, preview) != 0 || !preview)
            ADD_FAILURE() << "no pictures preview of " << clip;
        else if (preview->Play() != 0) ADD_FAILURE() << "the pictures preview of " << clip << " did not play";
        else {
            if (task) *task = taskId;
            return preview;
        }
        return nullptr;
    }
};

constexpr int64_t kFrame = 400'000;  // 25 fps

// A playback preview of a clip into a test window with the silent sound
// output, as the video window drives it.
struct WindowPreview {
    std::shared_ptr<lumo::TestWindowTarget> target = std::make_shared<lumo::TestWindowTarget>();
    HWND window = nullptr;
    ITaskManager* manager = nullptr;
    std::shared_ptr<IPreview> preview;
    Sink sink;

    explicit WindowPreview(const std::filesystem::path& clip) {
        setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
        window = lumo::RegisterWindowTarget(target);
        EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
        EXPECT_TRUE(InitLumoTaskManager(&manager));
        EXPECT_EQ(manager->SetOwnerWindow(window), 0);
        int32_t id = -1;
        EXPECT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
        EXPECT_EQ(manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview), 0);
        if (preview) preview->SetMsgCallBack(&sink);
    }
    ~WindowPreview() {
        if (preview) preview->Stop();
        preview.reset();
        DestroyLumoTaskManager(manager);
        lumo::UnregisterWindowTarget(window);
    }
    int64_t Position() {
        int64_t position = -1;
        EXPECT_EQ(preview->GetCurrentPosition(&position), S_OK);
        return position;
    }
    // Waits (hang guard) until the position is `wanted`.
    bool WaitForPosition(int64_t wanted) {
        for (int i = 0; i < 2000; ++i) {
            if (Position() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits (hang guard) for a frame after the first `after` whose time
    // passes the check (a repaint shows the frame on display again first).
    template <class Check>
    bool WaitForFrame(size_t after, Check check, int guardMs = 5000) {
        for (int i = 0; i < guardMs; ++i) {
            const auto last = target->LastFrame();
            if (target->FrameCount() > after && last && check(last->time)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int Ends() {
        int ends = 0;
        for (const auto& m : sink.Messages()) ends += m[0] == LUMO_MSG_PLAY_END;
        return ends;
    }
    // Plays on until the position is at the end (hang guard), then a little
    // longer for the renderers' ends to be queued. Frames near the end may be
    // dropped as late on a busy machine: the last one shown is within the
    // last tenth of the clip.
    void PlayToTheEnd(int64_t duration) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Position() < duration - kFrame && std::chrono::steady_clock::now() < deadline) usleep(5000);
        EXPECT_GE(Position(), duration - kFrame);
        usleep(500'000);
        const auto last = target->LastFrame();
        ASSERT_TRUE(last);
        EXPECT_GE(last->time, duration * 9 / 10);
    }
};

std::filesystem::path ThreeSecondClip() {
    for (const lumo::test::ClipCase& c : lumo::test::Clips())
        if (std::string(c.name) == "h264-aac.mp4") return lumo::test::MakeClip(c.name, c.args);
    return {};
}

TEST(Preview, VolumeLevels) {
    const struct {
        int32_t percent;
        LONG level;
    } cases[] = {{100, 0}, {50, -1505}, {10, -5000}, {1, -10000}, {0, -10000}};
    for (const auto& c : cases) EXPECT_EQ(lumo::CPreviewTask::VolumeLevel(c.percent), c.level) << c.percent;
}

TEST(Preview, PicturesKindStatesAndRefusals) {
    Fixture f("h264-aac.mp4");
    std::shared_ptr<IPreview> preview;
    ASSERT_EQ(f.manager->CreatePreview(f.id, LUMO_PREVIEW_PICTURES, preview), 0);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->GetState(), 2);
    EXPECT_EQ(preview->StepFrames(1), 1);  // stopped
    EXPECT_EQ(preview->StepFrames(-1), 1);
    EXPECT_EQ(preview->Repaint(), 1);
    EXPECT_EQ(preview->SetVolume(101), E_INVALIDARG);
    EXPECT_EQ(preview->SetVolume(-1), E_INVALIDARG);
    EXPECT_EQ(preview->GetVolume(nullptr), E_INVALIDARG);
    EXPECT_EQ(preview->SetMsgCallBack(nullptr), E_POINTER);
    int64_t duration = 0;
    EXPECT_EQ(preview->GetDuration(&duration), S_OK);
    EXPECT_NEAR(double(duration), 3e7, 1e6);
    ASSERT_EQ(preview->Play(), 0);
    EXPECT_EQ(preview->GetState(), 0);
    EXPECT_EQ(preview->Pause(), 0);
    EXPECT_EQ(preview->Pause(), 1);  // already paused
    int32_t length = 0;
    EXPECT_EQ(preview->GetCurrentImage(nullptr, &length), int32_t(VFW_E_WRONG_STATE));
    EXPECT_EQ(preview->Stop(), 0);
    EXPECT_EQ(preview->GetState(), 2);
    EXPECT_EQ(preview->Pause(), E_FAIL);  // no graph until the next Play
    EXPECT_EQ(preview->GetDuration(&duration), E_FAIL);
}

// The graph-notify message: one 1286 when the queue ends with EC_COMPLETE.
TEST(Preview, NotificationsReachTheSink) {
    Fixture f("h264-aac.mp4");
    std::shared_ptr<IPreview> preview;
    ASSERT_EQ(f.manager->CreatePreview(f.id, LUMO_PREVIEW_PICTURES, preview), 0);
    Sink sink;
    ASSERT_EQ(preview->SetMsgCallBack(&sink), 0);
    EXPECT_TRUE(sink.Messages().empty());  // built before the sink was set
    EXPECT_EQ(preview->OnMessage(1, 0, 0), 0);
    ASSERT_EQ(preview->Play(), 0);
    // Wait for the end of the clip, then hand the message over as the window would.
    for (int i = 0; i < 2000; ++i) {
        int64_t position = 0;
        preview->GetCurrentPosition(&position);
        if (position >= 29'000'000) break;
        usleep(5000);
    }
    usleep(200'000);
    EXPECT_EQ(preview->OnMessage(LUMO_MSG_GRAPH_NOTIFY, 0, 0), 0);
    EXPECT_EQ(preview->OnMessage(LUMO_MSG_GRAPH_NOTIFY, 0, 0), 0);  // nothing queued any more
    int ends = 0;
    for (const auto& m : sink.Messages()) ends += m[0] == LUMO_MSG_PLAY_END;
    EXPECT_EQ(ends, 1);
    // Play after Stop builds again.
    ASSERT_EQ(preview->Stop(), 0);
    ASSERT_EQ(preview->Play(), 0);
    EXPECT_EQ(preview->GetState(), 0);
    EXPECT_EQ(preview->Stop(), 0);
}

// Playback with the test window and the silent sound output: frames reach
// the window, pause holds, seeks and steps while paused, the current image,
// volume and subtitles through the presenter.
TEST(Preview, PlaybackKindInTheTestWindow) {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    auto target = std::make_shared<lumo::TestWindowTarget>();
    const HWND window = lumo::RegisterWindowTarget(target);
    Fixture f("h264-aac.mp4");
    ASSERT_EQ(f.manager->SetOwnerWindow(window), 0);
    int32_t id = -1;
    for (const lumo::test::ClipCase& c : lumo::test::Clips()) {
        if (std::string(c.name) != "h264-aac.mp4") continue;
        const std::filesystem::path clip = lumo::test::MakeClip(c.name, c.args);
        ASSERT_EQ(f.manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
    }
    std::shared_ptr<IPreview> preview;
    ASSERT_EQ(f.manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview), 0);
    ASSERT_EQ(preview->Play(), 0);
    ASSERT_TRUE(target->WaitForFrames(5));
    EXPECT_EQ(preview->SetVolume(50), 0);
    int32_t volume = 0;
    EXPECT_EQ(preview->GetVolume(&volume), 0);
    EXPECT_EQ(volume, 50);

    ASSERT_EQ(preview->Pause(), 0);
    int32_t length = 0;
    EXPECT_EQ(preview->GetCurrentImage(nullptr, &length), 1);
    EXPECT_EQ(length, 40 + 160 * 120 * 4);
    std::vector<uint8_t> image(static_cast<size_t>(length));
    ASSERT_EQ(preview->GetCurrentImage(image.data(), &length), 0);
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 160);
    EXPECT_EQ(header.biHeight, -120);  // top-down
    EXPECT_EQ(header.biBitCount, 32);

    EXPECT_EQ(preview->Seek(15'000'000), S_OK);
    EXPECT_EQ(preview->GetState(), 1);
    int64_t position = 0;
    ASSERT_EQ(preview->GetCurrentPosition(&position), S_OK);
    EXPECT_NEAR(double(position), 15e6, 1e6);
    const size_t before = target->FrameCount();
    EXPECT_EQ(preview->StepFrames(1), S_OK);
    EXPECT_TRUE(target->WaitForFrames(before + 1));
    EXPECT_EQ(preview->StepFrames(-1), S_OK);
    EXPECT_EQ(preview->StepFrames(2), S_OK);

    SubtitleConfig subtitle;
    subtitle.path = lumo::Utf8ToUtf16(lumo::test::SubtitleFile().string());
    subtitle.alignment = SUBTITLE_ALIGN_TOP;
    EXPECT_EQ(preview->SetSubtitleConfig(&subtitle), S_OK);
    EXPECT_EQ(preview->SetSubtitleConfig(&subtitle), S_OK);  // loaded already: not again

    // The sink was set after the first build: the size comes with the next one.
    Sink sink;
    ASSERT_EQ(preview->SetMsgCallBack(&sink), 0);
    EXPECT_EQ(preview->Stop(), 0);
    EXPECT_TRUE(sink.Messages().empty());
    ASSERT_EQ(preview->Play(), 0);
    const auto messages = sink.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], (std::array<int32_t, 3>{LUMO_MSG_VIDEO_SIZE, 160, 120}));
    EXPECT_EQ(preview->Stop(), 0);
    lumo::UnregisterWindowTarget(window);
}

// The size message gives the picture a viewer sees: a 720x576 picture shown
// at 16:9 is reported as 1024x576; turned and non-square pictures as shown.
TEST(Preview, SizeMessageGivesTheShownPicture) {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    auto target = std::make_shared<lumo::TestWindowTarget>();
    const HWND window = lumo::RegisterWindowTarget(target);
    ITaskManager* manager = nullptr;
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    ASSERT_TRUE(InitLumoTaskManager(&manager));
    ASSERT_EQ(manager->SetOwnerWindow(window), 0);
    struct Case {
        std::string name;
        std::filesystem::path clip;
        int width, height;
    };
    std::vector<Case> cases = {
        {"PAL 16:9",
         lumo::test::MakeClip("pal-16x9.avi",
                              "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 -c:v mpeg4 -aspect 16:9 -g 25"),
         1024, 576}};
    for (const lumo::test::ShapeSource& s : lumo::test::ShapeSources())
        cases.push_back({s.name, lumo::test::ShapeClip(s, 1, 5), s.shownWidth, s.shownHeight});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.clip.empty());
        int32_t id = -1;
        ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(c.clip.string()).c_str(), &id), 0);
        std::shared_ptr<IPreview> preview;
        ASSERT_EQ(manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview), 0);
        Sink sink;
        ASSERT_EQ(preview->SetMsgCallBack(&sink), 0);
        ASSERT_EQ(preview->Play(), 0);
        ASSERT_EQ(preview->Stop(), 0);
        ASSERT_EQ(preview->Play(), 0);
        const auto messages = sink.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], (std::array<int32_t, 3>{LUMO_MSG_VIDEO_SIZE, c.width, c.height}));
        EXPECT_EQ(preview->Stop(), 0);
        preview.reset();
        EXPECT_EQ(manager->DestroyTask(id), 0);
    }
    DestroyLumoTaskManager(manager);
    lumo::UnregisterWindowTarget(window);
}

// The frame the pictures kind grabs (the tag strip's and the Picnotes')
// is the picture a viewer sees, upright and at its shown size.
TEST(Preview, PicturesKindGrabsTheShownPicture) {
    Fixture f("");
    for (const lumo::test::ShapeSource& s : lumo::test::ShapeSources()) {
        SCOPED_TRACE(s.name);
        int32_t id = -1;
        std::shared_ptr<IPreview> preview = f.PlayPictures(lumo::test::ShapeClip(s, 1, 5), &id);
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->Seek(4'000'000), S_OK);
        int32_t length = 0;
        ASSERT_TRUE(lumo::test::WaitUntil([&] { return preview->GetCurrentImage(nullptr, &length) == 1; }));
        ASSERT_EQ(length, 40 + s.shownWidth * s.shownHeight * 4);
        std::vector<uint8_t> image(size_t(length), 0);
        ASSERT_EQ(preview->GetCurrentImage(image.data(), &length), S_OK);
        const int32_t width = int32_t(lumo::GetLE32(&image[4])), height = int32_t(lumo::GetLE32(&image[8]));
        EXPECT_EQ(width, s.shownWidth);
        EXPECT_EQ(height, -s.shownHeight);  // top-down
        const uint8_t* pixels = image.data() + 40;
        const lumo::test::ShapeSeen seen = lumo::test::SeeShape(
            s.shownWidth, s.shownHeight,
            [&](int x, int y) { return double(pixels[(size_t(y) * size_t(s.shownWidth) + size_t(x)) * 4 + 1]); },
            lumo::test::kShapeRgb);
        EXPECT_TRUE(lumo::test::Upright(seen, lumo::test::kShapeRgb));
        EXPECT_NEAR(seen.discRatio, 1.0, 0.02);
        EXPECT_EQ(preview->Stop(), 0);
        preview.reset();
        EXPECT_EQ(f.manager->DestroyTask(id), 0);
    }
}

// 10 s at 25 fps whose frames carry their number as a bar code: eight bars
// of 8 pixels, bar b white when bit b of the number is set.
std::filesystem::path NumberedClip(const std::string& name, const std::string& codec) {
    return lumo::test::MakeClip(name,
                                "-f lavfi -i \"color=c=black:s=64x16:r=25:d=10,format=gray,"
                                "geq=lum='255*mod(floor(N/pow(2,floor(X/8))),2)'\" " +
                                    codec + " -pix_fmt yuv420p -movflags +faststart");
}

// The frame number in a 32-bit top-down picture of the bar code; -1 when a
// bar is neither black nor white.
int FrameNumber(const std::vector<uint8_t>& image) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof header);
    if (header.biWidth != 64 || header.biHeight != -16 || image.size() < 40u + 64 * 16 * 4) return -1;
    int number = 0;
    for (int bar = 0; bar < 8; ++bar) {
        const uint8_t* pixel = image.data() + 40 + (8 * 64 + bar * 8 + 4) * 4;  // row 8, the bar's middle
        const int level = (pixel[0] + pixel[1] + pixel[2]) / 3;
        if (level > 64 && level < 192) return -1;
        if (level >= 192) number |= 1 << bar;
    }
    return number;
}

// The pictures kind as the image engine drives it: played once, then seeks
// while playing, each followed by a short pause and the two-step grab. The
// grab is the frame at the seek target, in any order of targets, also where
// frames are stored out of their display order.
TEST(Preview, PicturesKindGrabsTheFrameAtTheSeekTarget) {
    const struct {
        const char* name;
        const char* codec;
    } clips[] = {
        {"numbered-h264.mp4", "-c:v libx264 -preset ultrafast -crf 10 -g 50"},
        {"numbered-h264-b.mp4",
         "-c:v libx264 -preset medium -crf 10 -g 50 -bf 3 -b_strategy 0 -x264-params b-pyramid=normal"},
        {"numbered-mpeg4-b.mp4", "-c:v mpeg4 -q:v 2 -g 50 -bf 2"},
    };
    const struct {
        int64_t target;  // 100 ns
        int frame;
    } cases[] = {
        {0, 0},             // the start, where the first Play began
        {5'000'000, 12},    // 0.48 s is frame 12's start: 0.5 s lies within it
        {50'000'000, 125},  // the middle, on a key frame
        {72'800'000, 182},  // between key frames
        {41'000'000, 102},  // backwards, within a frame's time
        {98'000'000, 245},  // near the end
        {99'600'000, 249},  // the last frame
        {20'400'000, 51},
        {20'400'000, 51},  // the same position again
    };
    for (const auto& c : clips) {
        Fixture f("");
        const std::shared_ptr<IPreview> preview = f.PlayPictures(NumberedClip(c.name, c.codec));
        ASSERT_TRUE(preview) << c.name;
        for (const auto& t : cases) {
            ASSERT_EQ(preview->Seek(t.target), S_OK) << c.name << " " << t.target;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int32_t length = 0;
            ASSERT_EQ(preview->GetCurrentImage(nullptr, &length), 1) << c.name << " " << t.target;
            ASSERT_EQ(length, 40 + 64 * 16 * 4);
            std::vector<uint8_t> image(size_t(length), 0);
            ASSERT_EQ(preview->GetCurrentImage(image.data(), &length), S_OK) << c.name << " " << t.target;
            EXPECT_EQ(FrameNumber(image), t.frame) << c.name << ": seek to " << t.target;
            EXPECT_EQ(preview->GetState(), 0);
        }
        EXPECT_EQ(preview->Stop(), 0);
    }
}

// A grab that waits for a picture that never comes holds up no other call.
TEST(Preview, AWaitingGrabDoesNotHoldUpOtherCalls) {
    Fixture f("");
    const std::shared_ptr<IPreview> preview =
        f.PlayPictures(NumberedClip("numbered-h264.mp4", "-c:v libx264 -preset ultrafast -crf 10 -g 50"));
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->Seek(600'000'000), S_OK);  // past the end: no picture follows
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    int32_t grabResult = 0;
    std::chrono::steady_clock::duration grabTook{};
    std::thread grab([&] {
        int32_t length = 0;
        grabResult = preview->GetCurrentImage(nullptr, &length);
        grabTook = std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(preview->GetState(), 0);
    EXPECT_EQ(preview->Stop(), 0);
    const auto took = std::chrono::steady_clock::now() - before;
    grab.join();
    EXPECT_LT(took, std::chrono::milliseconds(800));
    EXPECT_TRUE(FAILED(grabResult)) << grabResult;
    EXPECT_GT(grabTook, took);
}

// Seeks to 60 % and then 20 % of the clip leave the stop at the duration:
// playback runs to the end of the file. The end it reported stays behind a
// seek back: no end of play while playing again, one at the next end.
TEST(Preview, PlaybackAfterSeeksRunsToTheEndAndASeekBackClearsTheEnd) {
    WindowPreview p(ThreeSecondClip());
    ASSERT_TRUE(p.preview);
    int64_t duration = 0;
    ASSERT_EQ(p.preview->GetDuration(&duration), S_OK);
    ASSERT_EQ(p.preview->Play(), 0);
    ASSERT_EQ(p.preview->Pause(), 0);
    for (int64_t target : {duration * 6 / 10 / kFrame * kFrame, duration * 2 / 10 / kFrame * kFrame}) {
        ASSERT_EQ(p.preview->Seek(target), S_OK);
        EXPECT_EQ(p.Position(), target);
    }
    ASSERT_EQ(p.preview->Play(), 0);
    p.PlayToTheEnd(duration);

    // The end is queued, not yet handed over: a seek back makes it stale.
    ASSERT_EQ(p.preview->Seek(0), S_OK);
    ASSERT_EQ(p.preview->Play(), 0);
    EXPECT_EQ(p.preview->OnMessage(LUMO_MSG_GRAPH_NOTIFY, 0, 0), 0);
    EXPECT_EQ(p.Ends(), 0);
    EXPECT_LT(p.Position(), duration / 2);
    p.PlayToTheEnd(duration);
    // The renderers' ends may still be on their way: handed over once
    // they are queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        EXPECT_EQ(p.preview->OnMessage(LUMO_MSG_GRAPH_NOTIFY, 0, 0), 0);
        if (p.Ends() > 0 || std::chrono::steady_clock::now() >= deadline) break;
        usleep(10'000);
    }
    EXPECT_EQ(p.Ends(), 1);
}

// Play returns with the first frame shown; on an idle machine at most one of
// the first second's frames is dropped. Steps asked in a row add up, forward
// and back, and the position follows each.
TEST(Preview, PlayShowsTheFirstFrameAndStepsAddUp) {
    WindowPreview p(ThreeSecondClip());
    ASSERT_TRUE(p.preview);
    ASSERT_EQ(p.preview->Play(), 0);
    EXPECT_GE(p.target->FrameCount(), 1u);
    ASSERT_TRUE(p.target->WaitForFrames(30));
    double load[1] = {0};
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(load, 1) == 1 && load[0] < double(cores) / 4) {
        EXPECT_GE(p.target->FrameCount(), 24u) << "load " << load[0];
    }
    ASSERT_EQ(p.preview->Pause(), 0);
    ASSERT_EQ(p.preview->Seek(20 * kFrame), S_OK);
    ASSERT_TRUE(p.WaitForPosition(20 * kFrame));

    // Five in a row: five frames, the position on the last.
    size_t before = p.target->FrameCount();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(p.preview->StepFrames(1), S_OK);
    ASSERT_TRUE(p.target->WaitForFrames(before + 5, std::chrono::seconds(5)));
    EXPECT_TRUE(p.WaitForPosition(25 * kFrame)) << p.Position();
    EXPECT_EQ(p.target->LastFrame()->time, 25 * kFrame);
    // One at a time: the position follows each.
    for (int i = 1; i <= 5; ++i) {
        before = p.target->FrameCount();
        ASSERT_EQ(p.preview->StepFrames(1), S_OK);
        ASSERT_TRUE(p.target->WaitForFrames(before + 1, std::chrono::seconds(5)));
        EXPECT_EQ(p.target->LastFrame()->time, (25 + i) * kFrame);
        EXPECT_TRUE(p.WaitForPosition((25 + i) * kFrame)) << p.Position();
    }
    // Back: 50 ms each, the frame shown the one the position lies in.
    int64_t position = 30 * kFrame;
    for (int i = 0; i < 5; ++i) {
        before = p.target->FrameCount();
        ASSERT_EQ(p.preview->StepFrames(-1), S_OK);
        position -= 500'000;
        EXPECT_EQ(p.Position(), position);
        EXPECT_TRUE(
            p.WaitForFrame(before, [&](int64_t shown) { return shown <= position && shown + kFrame > position; }))
            << p.target->LastFrame()->time << " for " << position;
    }
}

// A step returns with its frame on display and the position on that frame,
// so the time label and the bar read it straight after the step; a step back
// is 50 ms back at once.
TEST(Preview, PositionIsOnTheSteppedFrameWhenTheStepReturns) {
    WindowPreview p(ThreeSecondClip());
    ASSERT_TRUE(p.preview);
    ASSERT_EQ(p.preview->Play(), 0);
    ASSERT_TRUE(p.target->WaitForFrames(5));
    // Paused while playing: the clock stood somewhere within the frame shown.
    ASSERT_EQ(p.preview->StepFrames(1), S_OK);
    ASSERT_EQ(p.preview->GetState(), 1);
    const auto stepped = p.target->LastFrame();
    ASSERT_TRUE(stepped);
    EXPECT_EQ(p.Position(), stepped->time);

    ASSERT_EQ(p.preview->Seek(20 * kFrame), S_OK);
    ASSERT_EQ(p.Position(), 20 * kFrame);
    const struct {
        int32_t frames;
        int64_t position;
    } steps[] = {
        {1, 21 * kFrame}, {1, 22 * kFrame}, {-1, 22 * kFrame - 500'000},
        {1, 21 * kFrame},  // the frame after the one that holds 50 ms back
        {2, 23 * kFrame}, {1, 24 * kFrame},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << s.frames << " to " << s.position);
        const size_t before = p.target->FrameCount();
        ASSERT_EQ(p.preview->StepFrames(s.frames), S_OK);
        EXPECT_EQ(p.Position(), s.position);
        if (s.frames > 0) {
            EXPECT_EQ(p.target->LastFrame()->time, s.position);
        } else {
            // The seek back shows the frame that holds its position.
            EXPECT_TRUE(p.WaitForFrame(
                before, [&](int64_t shown) { return shown <= s.position && shown + kFrame > s.position; }));
        }
    }
}

// A paused seek returns once the frame at its target is on display, also
// when it comes straight after a step whose frame is still on its way; the
// next step moves one frame on from the target.
TEST(Preview, PausedSeekReturnsWithItsFrameShownAfterAStep) {
    WindowPreview p(ThreeSecondClip());
    ASSERT_TRUE(p.preview);
    ASSERT_EQ(p.preview->Play(), 0);
    ASSERT_EQ(p.preview->Pause(), 0);
    for (int frame : {40, 12, 55, 3, 30, 61, 20, 47, 8, 70}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(p.preview->StepFrames(1), S_OK);
        ASSERT_EQ(p.preview->Seek(frame * kFrame), S_OK);
        const auto shown = p.target->LastFrame();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->time, frame * kFrame);
        const size_t before = p.target->FrameCount();
        ASSERT_EQ(p.preview->StepFrames(1), S_OK);
        EXPECT_TRUE(p.WaitForFrame(before, [&](int64_t t) { return t == (frame + 1) * kFrame; }))
            << p.target->LastFrame()->time;
    }
}

// A Stop while another thread seeks the paused preview (a slider drag waiting
// for its frame): never a crash, and the Stop returns within a second.
TEST(Preview, StopDuringPausedSeeks) {
    WindowPreview p(ThreeSecondClip());
    ASSERT_TRUE(p.preview);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(p.preview->Play(), 0);
        ASSERT_EQ(p.preview->Pause(), 0);
        std::atomic<bool> done{false};
        std::thread seeker([&] {
            for (int i = 0; !done.load(); ++i) p.preview->Seek(int64_t(i * 7 % 70) * kFrame);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 10 * 3));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(p.preview->Stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        done = true;
        seeker.join();
    }
}

// Frame steps as a held arrow key makes them, through the playback preview
// into a window: 16 runs of 40 steps from frame 700 of a 720p clip with a key
// frame every 250, each step's frame presented, none lost.
TEST(Preview, NoFrameStepIsLost) {
    const std::filesystem::path clip =
        lumo::test::MakeClip("steps-720p.mp4",
                             "-f lavfi -i testsrc=size=1280x720:rate=25:duration=32 -c:v libx264 -preset ultrafast "
                             "-g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    WindowPreview p(clip);
    ASSERT_TRUE(p.preview);
    ASSERT_EQ(p.preview->Play(), 0);
    ASSERT_EQ(p.preview->Pause(), 0);
    int lost = 0;
    double worstMs = 0;
    for (int run = 0; run < 16; ++run) {
        size_t before = p.target->FrameCount();
        ASSERT_EQ(p.preview->Seek(700 * kFrame), S_OK);
        ASSERT_TRUE(p.WaitForFrame(before, [](int64_t shown) { return shown == 700 * kFrame; })) << run;
        for (int step = 1; step <= 40; ++step) {
            before = p.target->FrameCount();
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(p.preview->StepFrames(1), S_OK);
            const int64_t wanted = (700 + step) * kFrame;
            if (!p.WaitForFrame(before, [&](int64_t shown) { return shown == wanted; })) {
                ADD_FAILURE() << "run " << run << ", step " << step << ": shown " << p.target->LastFrame()->time;
                ++lost;
                break;
            }
            worstMs = std::max(
                worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    EXPECT_EQ(lost, 0);
    RecordProperty("worst_step_ms", std::to_string(worstMs));
}

// ---- the source side's two setting interfaces ----

constexpr char kFilmHash[] = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// The three-second clip remuxed to JRF by the core with the film hash above
// and a film name outside Latin-1.
std::filesystem::path FilmJrf() {
    const std::filesystem::path out = lumo::test::ScratchPath("preview_film.jrf");
    EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    return lumo::test::RemuxToJrf(ThreeSecondClip(), out, kFilmHash, u"Film \u7535\u5f71") ? out
                                                                                           : std::filesystem::path();
}

// Both kinds of preview of a JRF answer its film hash and name; an MP4 has
// no film information and leaves the record as it was.
TEST(Preview, FilmInformationOfAJrfSource) {
    const std::filesystem::path jrf = FilmJrf();
    ASSERT_FALSE(jrf.empty());
    const struct {
        const char* clip;
        int32_t kind;
        bool film;
    } cases[] = {{"jrf", LUMO_PREVIEW_PLAYBACK, true},
                 {"jrf", LUMO_PREVIEW_PICTURES, true},
                 {"mp4", LUMO_PREVIEW_PLAYBACK, false},
                 {"mp4", LUMO_PREVIEW_PICTURES, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " kind " + std::to_string(c.kind));
        Fixture f("h264-aac.mp4");
        int32_t id = f.id;
        if (c.film) { ASSERT_EQ(f.manager->CreateTask(lumo::Utf8ToUtf16(jrf.string()).c_str(), &id), 0); }
        std::shared_ptr<IPreview> preview;
        ASSERT_EQ(f.manager->CreatePreview(id, c.kind, preview), 0);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->GetFilterInfo(nullptr), E_POINTER);
        LumoFilmInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const LumoFilmInfo before = info;
        const int32_t hr = preview->GetFilterInfo(&info);
        if (c.film) {
            ASSERT_EQ(hr, 0);
            EXPECT_EQ(std::string(info.filmHash, 40), kFilmHash);
            EXPECT_EQ(std::u16string(info.filmName), u"Film \u7535\u5f71");
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        }
        // The setting word: masked bits round-trip, an empty mask is refused.
        int32_t setting = -1;
        EXPECT_EQ(preview->GetFilterSetting(&setting), 0);
        EXPECT_EQ(setting, 0);
        EXPECT_EQ(preview->SetFilterSetting(0x35, 0x0F), 0);
        EXPECT_EQ(preview->GetFilterSetting(&setting), 0);
        EXPECT_EQ(setting, 0x05);
        EXPECT_EQ(preview->SetFilterSetting(0x30, 0xF0), 0);
        EXPECT_EQ(preview->GetFilterSetting(&setting), 0);
        EXPECT_EQ(setting, 0x35);
        EXPECT_EQ(preview->SetFilterSetting(0, 0), E_POINTER);
        EXPECT_EQ(preview->GetFilterSetting(nullptr), E_POINTER);
        // Without a graph none of the interfaces is there.
        ASSERT_EQ(preview->Play(), 0);
        ASSERT_EQ(preview->Stop(), 0);
        setting = -1;
        EXPECT_EQ(preview->GetFilterSetting(&setting), 1);
        EXPECT_EQ(setting, 0);
        EXPECT_EQ(preview->SetFilterSetting(1, 1), 1);
        EXPECT_EQ(preview->GetFilterInfo(&info), E_FAIL);
    }
}

}  // namespace
