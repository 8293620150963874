// Preview players through the task manager: states, volume, frame steps
// while stopped, the end-of-play notification and the pictures kind.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
