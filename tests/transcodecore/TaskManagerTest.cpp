// The task manager through the library's exports: ids, the relays and their
// results for unknown ids, and a lossless conversion with tags and progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "mediainfo/JRFReader.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Processors.h"
#include "tests/common/ClipTable.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/JRFTagFile.h"
#include "tests/common/TagExpect.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using Progress = lumo::test::CoreRecorder;

struct Manager {
    ITaskManager* m = nullptr;
    Manager() {
        EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);  // the catalogue lies there
        EXPECT_TRUE(InitLumoTaskManager(&m));
    }
    ~Manager() { DestroyLumoTaskManager(m); }
    ITaskManager* operator->() const { return m; }
};

// Settings with the source track, the given output and bit rates.
TRANSCODE_CONFIG Settings(const std::filesystem::path& out, int32_t videoBitrate, int32_t audioBitrate) {
    TRANSCODE_CONFIG config;
    config.outputPath = lumo::Utf8ToUtf16(out.string());
    config.videoBitrate = videoBitrate;
    config.audioBitrate = audioBitrate;
    TRANSCODE_TRACK track;
    track.isSource = 1;
    config.tracks.push_back(track);
    return config;
}

// Hands the sample tags to the task; the caller keeps them.
std::vector<JRF_VideoTag> GiveTags(ITaskManager* manager, int32_t id) {
    std::vector<JRF_VideoTag> tags = lumo::test::SampleTags();
    std::vector<JRF_VideoTag*> pointers;
    for (JRF_VideoTag& t : tags) pointers.push_back(&t);
    EXPECT_EQ(manager->SetYFInfoLst(id, pointers), 0);
    return tags;
}

std::filesystem::path Mp4() {
    const auto clips = lumo::test::Clips();
    return lumo::test::MakeClip(clips[0].name, clips[0].args);
}

TEST(TaskManager, IdsCountAcrossManagersAndUnknownIdsGiveTheirResults) {
    Manager a, b;
    int32_t first = -1, second = -1;
    EXPECT_EQ(a->CreateTask(u"/any/a.mp4", &first), 0);
    EXPECT_EQ(b->CreateTask(u"/any/b.mp4", &second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(a->GetTaskCount(), 1);

    const int32_t none = 99;
    std::shared_ptr<IPreview> preview;
    TRANSCODE_CONFIG config;
    SubtitleConfig subtitle;
    AudioConfig audio;
    std::vector<JRF_VideoTag*> tags;
    JRF_VideoTag tag;
    EXPECT_EQ(a->CreatePreview(none, 0, preview), E_INVALIDARG);
    EXPECT_EQ(a->SetTranscodeConfig(none, &config), E_INVALIDARG);
    EXPECT_FALSE(a->GetTranscodeConfig(none));
    EXPECT_EQ(a->SetSubtitleConfig(none, &subtitle), E_FAIL);
    EXPECT_FALSE(a->GetSubtitleConfig(none));
    EXPECT_EQ(a->SetAudioConfig(none, &audio), E_FAIL);
    EXPECT_FALSE(a->GetAudioConfig(none));
    EXPECT_EQ(a->DestroyTask(none), E_INVALIDARG);
    EXPECT_EQ(a->StartTask(none), E_INVALIDARG);
    EXPECT_EQ(a->PauseTask(none), E_INVALIDARG);
    EXPECT_EQ(a->StopTask(none), E_INVALIDARG);
    EXPECT_FALSE(a->GetTaskMediaInfo(none));
    EXPECT_FALSE(a->IsAccelerated(none));
    EXPECT_EQ(a->SetYFInfoLst(none, tags), E_INVALIDARG);
    EXPECT_EQ(a->GetYFInfoLst(none, tags), E_INVALIDARG);
    EXPECT_EQ(a->AddYFInfo(none, &tag), E_INVALIDARG);
    EXPECT_EQ(a->AddYFInfo(first, nullptr), E_POINTER);

    EXPECT_EQ(a->SetThreadCount(4), 0);
    EXPECT_EQ(a->SetThreadCount(0), E_FAIL);
    EXPECT_EQ(a->GetThreadCount(), 4);
    HWND window = reinterpret_cast<HWND>(0x1);
    EXPECT_EQ(a->GetOwnerWindow(nullptr), E_POINTER);
    EXPECT_EQ(a->GetOwnerWindow(&window), 0);
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(a->IsAccelerated(first));  // never started
    EXPECT_EQ(a->DestroyTask(first), 0);
    EXPECT_EQ(a->DestroyTask(first), E_INVALIDARG);
}

// A lossless remux of an MP4 through the exports only: progress with the
// task's id up to 10,000, the tags, film hash and film name in the file.
TEST(TaskManager, LosslessConversionWithTags) {
    Manager manager;
    Progress progress;
    manager->SetCallBack(&progress);
    const std::filesystem::path clip = Mp4();
    ASSERT_FALSE(clip.empty());
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
    const std::shared_ptr<Lumo_DetailMediaInfo> info = manager->GetTaskMediaInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCount, 1);

    const std::filesystem::path out = lumo::test::ScratchPath("task.jrf");
    TRANSCODE_CONFIG config = Settings(out, 500'000, 96'000);
    config.filmName = u"A film";
    std::memcpy(config.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567", 40);
    config.videoCodec = 9;
    config.audioCodec = 0;
    config.lossless = 1;
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    const std::vector<JRF_VideoTag> tags = GiveTags(manager.m, id);

    ASSERT_EQ(manager->StartTask(id), S_OK);
    ASSERT_TRUE(progress.WaitForDone(id));
    EXPECT_EQ(manager->StopTask(id), S_OK);
    EXPECT_EQ(manager->StopTask(id), E_FAIL);  // stopped: nothing left to stop
    const auto messages = progress.Messages();
    ASSERT_FALSE(messages.empty());
    int32_t last = -1;
    for (const auto& m : messages) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_EQ(m.task, id);
        EXPECT_GE(m.value, last);
        last = m.value;
    }

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(out.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
    EXPECT_EQ(reader.Info().Hash(), "0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(reader.Info().Name(), u"A film");
    ASSERT_EQ(reader.Tags().size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) lumo::test::ExpectSameTag(*reader.Tags()[i], tags[i]);
    EXPECT_EQ(manager->DestroyTask(id), 0);
}

// Conversions through decoders and encoders: each codec pair gives a JRF
// whose streams the reader lists with their packets and sync points.
TEST(TaskManager, ConversionsWithEveryEncoderPair) {
    const struct {
        const char* name;
        int32_t video, audio;
        const char* videoName;
        const char* audioName;
    } cases[] = {
        {"H.264 + Vorbis", 9, 40, "H264", "VORBIS"},
        {"H.264 + AAC", 9, 0, "H264", "AAC"},
        {"VP8 + Vorbis", 30, 40, "VP8", "VORBIS"},
    };
    const std::filesystem::path clip = Mp4();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager manager;
        Progress progress;
        manager->SetCallBack(&progress);
        int32_t id = -1;
        ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
        const std::filesystem::path out =
            lumo::test::ScratchPath(std::string("convert-") + c.videoName + c.audioName + ".jrf");
        TRANSCODE_CONFIG config = Settings(out, 300'000, 96'000);
        config.filmName = u"Converted";
        config.videoCodec = c.video;
        config.audioCodec = c.audio;
        config.width = 160;
        config.height = 120;
        config.speed = c.video == 9 ? 7 : 2;
        ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
        const std::vector<JRF_VideoTag> tags = GiveTags(manager.m, id);
        ASSERT_EQ(manager->StartTask(id), S_OK);
        ASSERT_TRUE(progress.WaitForDone(id));
        EXPECT_EQ(manager->StopTask(id), S_OK);

        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(out.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
        ASSERT_EQ(reader.Streams().size(), 2u);
        std::map<int, int> packets, syncs;
        for (const lumo::jrf::PacketInfo& p : reader.Packets()) {
            ++packets[reader.Streams()[p.stream].kind];
            syncs[reader.Streams()[p.stream].kind] += (p.flags & lumo::jrf::kPacketFlagSync) ? 1 : 0;
        }
        EXPECT_EQ(packets[lumo::jrf::kStreamKindVideo], 75);  // three seconds at 25 frames per second
        EXPECT_GE(syncs[lumo::jrf::kStreamKindVideo], 1);
        EXPECT_GT(packets[lumo::jrf::kStreamKindAudio], 100);
        for (const lumo::jrf::StreamInfo& st : reader.Streams()) {
            const std::string name(reinterpret_cast<const char*>(st.desc.codecName));
            EXPECT_EQ(name, st.kind == lumo::jrf::kStreamKindVideo ? c.videoName : c.audioName);
        }
        EXPECT_EQ(reader.Tags().size(), tags.size());
        EXPECT_EQ(manager->DestroyTask(id), 0);
    }
}

// A callback set after a task was created does not reach that task.
TEST(TaskManager, ALateCallbackDoesNotReachAnExistingTask) {
    Manager manager;
    const std::filesystem::path clip = Mp4();
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
    Progress progress;
    manager->SetCallBack(&progress);
    TRANSCODE_CONFIG config = Settings(lumo::test::ScratchPath("late.jrf"), 1, 1);
    config.lossless = 1;
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    ASSERT_EQ(manager->StartTask(id), S_OK);
    // Without the callback nothing marks the task's end: a short settle.
    EXPECT_FALSE(progress.WaitForDone(id, std::chrono::seconds(2)));
    EXPECT_TRUE(progress.Messages().empty());
    EXPECT_EQ(manager->PauseTask(id), S_OK);
    EXPECT_EQ(manager->StartTask(id), S_OK);  // resumes without rebuilding
    EXPECT_EQ(manager->DestroyTask(id), 0);   // stops the running task
}

// Settings without a source track leave the paths empty: the build fails.
TEST(TaskManager, NoSourceTrackFailsTheStart) {
    Manager manager;
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(Mp4().string()).c_str(), &id), 0);
    TRANSCODE_CONFIG config;
    config.videoBitrate = 1;
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    EXPECT_LT(manager->StartTask(id), 0);
    lumo::SetDebugOutputHook(hook);
    EXPECT_EQ(manager->StopTask(id), E_FAIL);
}

int ThreadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A clip that takes a few seconds to convert at the slowest H.264 speed.
std::filesystem::path LongClip() {
    return lumo::test::MakeClip("task-20s-640x360.mp4",
                                "-f lavfi -i testsrc2=size=640x360:rate=25:duration=20 "
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2 "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -c:a aac -b:a 96k");
}

TRANSCODE_CONFIG SlowSettings(const std::filesystem::path& out) {
    TRANSCODE_CONFIG config = Settings(out, 1'000'000, 96'000);
    config.videoCodec = 9;
    config.audioCodec = 0;
    config.width = 640;
    config.height = 360;
    config.speed = 12;
    return config;
}

bool IsProgress(const lumo::test::CoreMessage& m) { return m.message == LUMO_MSG_PROGRESS && m.value > 0; }

// Pause, resume and stop come from another thread while the task converts;
// the stopped conversion leaves an unfinished file that can be deleted.
TEST(TaskManager, PauseResumeAndStopFromAnotherThread) {
    Manager manager;
    Progress progress;
    manager->SetCallBack(&progress);
    // One encoder thread per processor, as the program asks: the pictures in
    // flight when the pause comes are done within the quiet time below.
    manager->SetThreadCount(int32_t(lumo::UsableProcessors()));
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(LongClip().string()).c_str(), &id), 0);
    const std::filesystem::path out = lumo::test::ScratchPath("stopped.jrf");
    const TRANSCODE_CONFIG config = SlowSettings(out);
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    ASSERT_EQ(manager->StartTask(id), S_OK);
    ASSERT_TRUE(progress.WaitFor(IsProgress));

    auto other = [&](int32_t (ITaskManager::*call)(int32_t)) {
        return std::async(std::launch::async, [&, call] { return (manager.m->*call)(id); }).get();
    };
    EXPECT_EQ(other(&ITaskManager::PauseTask), S_OK);
    // What was under way when the pause came may still arrive; then nothing. The quiet window is
    // long enough that a loaded machine's scheduling delays do not count as progress.
    size_t paused = progress.Count();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const size_t now = progress.Count();
        if (now == paused) break;
        paused = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(progress.Count(), paused) << "progress while paused";
    EXPECT_EQ(other(&ITaskManager::StartTask), S_OK);
    ASSERT_TRUE(progress.WaitForCount(paused + 1));
    EXPECT_EQ(other(&ITaskManager::StopTask), S_OK);
    const auto messages = progress.Messages();
    ASSERT_FALSE(messages.empty());
    for (const auto& m : messages) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_EQ(m.task, id);
        EXPECT_LT(m.value, LUMO_PROGRESS_DONE);
    }
    // Unfinished: the reader refuses it, and the caller can remove it.
    ASSERT_TRUE(std::filesystem::exists(out));
    lumo::jrf::CJRFReader reader;
    EXPECT_NE(reader.Open(out.string()), lumo::jrf::ReadError::None);
    EXPECT_TRUE(std::filesystem::remove(out));
    EXPECT_EQ(manager->DestroyTask(id), 0);
}

// Destroying the manager during a conversion returns at once and leaves no
// thread behind.
TEST(TaskManager, DestroyingTheManagerDuringAConversion) {
    const std::filesystem::path clip = LongClip();
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first thread
    const int threadsBefore = ThreadsOfThisProcess();
    ITaskManager* manager = nullptr;
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    ASSERT_TRUE(InitLumoTaskManager(&manager));
    Progress progress;
    manager->SetCallBack(&progress);
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
    const TRANSCODE_CONFIG config = SlowSettings(lumo::test::ScratchPath("destroyed.jrf"));
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    ASSERT_EQ(manager->StartTask(id), S_OK);
    ASSERT_TRUE(progress.WaitFor(IsProgress));
    EXPECT_GT(ThreadsOfThisProcess(), threadsBefore);
    const auto start = std::chrono::steady_clock::now();
    DestroyLumoTaskManager(manager);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // sanitizer builds included
    // No thread of the core is left, so no message can come after the manager went.
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

// A full disk: message 1285 with the task's id, and never 10,000.
TEST(TaskManager, AFullDiskIsReportedAndTheTaskNeverFinishes) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Manager manager;
    Progress progress;
    manager->SetCallBack(&progress);
    int32_t id = -1;
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(Mp4().string()).c_str(), &id), 0);
    TRANSCODE_CONFIG config = Settings("/dev/full", 300'000, 96'000);
    config.videoCodec = 9;
    config.audioCodec = 0;
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    ASSERT_EQ(manager->StartTask(id), S_OK);
    ASSERT_TRUE(progress.WaitFor([](const auto& m) { return m.message == LUMO_MSG_DISK_FULL; }));
    // A second failure or a false end would come from the graph's threads
    // with nothing else to mark it: a short settle before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(manager->StopTask(id), S_OK);
    int fullDisk = 0;
    for (const auto& m : progress.Messages()) {
        EXPECT_EQ(m.task, id);
        EXPECT_FALSE(m.message == LUMO_MSG_PROGRESS && m.value == LUMO_PROGRESS_DONE) << "reported finished";
        if (m.message == LUMO_MSG_DISK_FULL) ++fullDisk;
        else EXPECT_EQ(m.message, LUMO_MSG_PROGRESS) << "a second failure message";
    }
    EXPECT_EQ(fullDisk, 1);
}

// Sources that cannot be converted fail the start; nothing crashes or hangs.
TEST(TaskManager, BadSourcesFailTheStart) {
    const std::filesystem::path dir = lumo::test::ScratchPath("bad-sources");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "empty.mp4").close();
    std::ofstream(dir / "text.mp4") << "not a film, only a few words of text\n";
    {
        std::ifstream in(Mp4(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir / "truncated.mp4", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
    }
    const struct {
        const char* name;
        std::filesystem::path path;
    } cases[] = {
        {"missing file", dir / "missing.mp4"},
        {"zero-length file", dir / "empty.mp4"},
        {"not a media file", dir / "text.mp4"},
        {"truncated MP4", dir / "truncated.mp4"},
    };
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager manager;
        Progress progress;
        manager->SetCallBack(&progress);
        int32_t id = -1;
        ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(c.path.string()).c_str(), &id), 0);
        TRANSCODE_CONFIG config = Settings(dir / (std::string(c.name) + ".jrf"), 300'000, 96'000);
        config.videoCodec = 9;
        config.audioCodec = 0;
        ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
        EXPECT_LT(manager->StartTask(id), 0);
        EXPECT_TRUE(progress.Messages().empty());
        EXPECT_EQ(manager->DestroyTask(id), 0);
    }
    lumo::SetDebugOutputHook(hook);
}

}  // namespace
