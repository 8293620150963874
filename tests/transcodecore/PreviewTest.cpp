// Preview players through the task manager: states, volume, frame steps
// while stopped, the end-of-play notification and the pictures kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "../common/ClipTable.h"
#include "../common/FilterHarness.h"
#include "platform/Module.h"
#include "platform/TestWindowTarget.h"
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
};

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

// A 720x576 picture shown at 16:9 is reported as 1024x576.
TEST(Preview, SizeMessageFollowsThePictureAspect) {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    auto target = std::make_shared<lumo::TestWindowTarget>();
    const HWND window = lumo::RegisterWindowTarget(target);
    ITaskManager* manager = nullptr;
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    ASSERT_TRUE(InitLumoTaskManager(&manager));
    ASSERT_EQ(manager->SetOwnerWindow(window), 0);
    const std::filesystem::path clip = lumo::test::MakeClip(
        "pal-16x9.avi", "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 -c:v mpeg4 -aspect 16:9 -g 25");
    ASSERT_FALSE(clip.empty());
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
    std::shared_ptr<IPreview> preview;
    ASSERT_EQ(manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview), 0);
    Sink sink;
    ASSERT_EQ(preview->SetMsgCallBack(&sink), 0);
    ASSERT_EQ(preview->Play(), 0);
    ASSERT_EQ(preview->Stop(), 0);
    ASSERT_EQ(preview->Play(), 0);
    const auto messages = sink.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], (std::array<int32_t, 3>{LUMO_MSG_VIDEO_SIZE, 1024, 576}));
    EXPECT_EQ(preview->Stop(), 0);
    preview.reset();
    DestroyLumoTaskManager(manager);
    lumo::UnregisterWindowTarget(window);
}

}  // namespace
