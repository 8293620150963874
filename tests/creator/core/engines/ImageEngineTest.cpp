// The image engine over the real core's pictures preview of a clip with one
// colour per second (top and bottom halves differing), and over scripted
// previews for the grab's tries and the release of waiting callers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QObject>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "creator/core/engines/FrameCache.h"
#include "creator/core/engines/xImageEngine.h"
#include "creator/core/tasks/CoreTaskManager.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr XREFTIME kSecond = 10'000'000;

// 10 s, 25 fps, 64x48, a key frame every 2 s. Second s: the top half has
// red = bit 0 of s % 8, green = bit 1, blue = bit 2; the bottom half the
// complement.
std::filesystem::path ColourClip() {
    return lumo::test::MakeClip("image_colours.mp4",
                                "-f lavfi -i \"color=c=black:s=64x48:r=25:d=10,format=rgb24,"
                                "geq=r='255*abs(gte(Y,H/2)-mod(floor(T),2))':g='255*abs(gte(Y,H/2)-mod(floor(T/2),2))':"
                                "b='255*abs(gte(Y,H/2)-mod(floor(T/4),2))'\" "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -movflags +faststart");
}

QRgb TopColour(int second) {
    const int s = second % 8;
    return qRgb(s & 1 ? 255 : 0, s & 2 ? 255 : 0, s & 4 ? 255 : 0);
}
QRgb BottomColour(int second) { return TopColour(second) ^ 0x00FFFFFFu; }

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 &&
           std::abs(qBlue(a) - qBlue(b)) < 60;
}

std::string Hex(QRgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", c & 0xFFFFFFu);
    return text;
}

// ---------------------------------------------------------------------------
// Previews of the test.

class PreviewBase : public IPreview {
public:
    int32_t OnMessage(int32_t, int32_t, int32_t) override { return 0; }
    int32_t SetOwnerWindow(HWND) override { return 0; }
    int32_t Play() override { return 0; }
    int32_t PlayAndHold() override { return E_NOTIMPL; }
    int32_t Pause() override { return E_NOTIMPL; }
    int32_t Stop() override { return 0; }
    int32_t GetDuration(int64_t*) override { return E_NOTIMPL; }
    int32_t GetCurrentPosition(int64_t*) override { return E_NOTIMPL; }
    int32_t StepFrames(int32_t) override { return E_NOTIMPL; }
    int32_t Seek(int64_t) override { return 0; }
    int32_t GetState() override { return 0; }
    int32_t Repaint() override { return 0; }
    int32_t SetVideoPosition(const RECT*, const RECT*) override { return 0; }
    int32_t GetVolume(int32_t*) override { return E_NOTIMPL; }
    int32_t SetVolume(int32_t) override { return E_NOTIMPL; }
    int32_t GetCurrentImage(uint8_t*, int32_t*) override { return E_NOTIMPL; }
    int32_t GetFilterSetting(int32_t*) override { return E_NOTIMPL; }
    int32_t SetFilterSetting(int32_t, int32_t) override { return E_NOTIMPL; }
    int32_t GetFilterInfo(void*) override { return E_NOTIMPL; }
    int32_t SetSubtitleConfig(const SubtitleConfig*) override { return 0; }
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig() override { return nullptr; }
    int32_t SetAudioConfig(const AudioConfig*) override { return 0; }
    std::shared_ptr<AudioConfig> GetAudioConfig() override { return nullptr; }
    int32_t SetMsgCallBack(IMsgCallBack*) override { return 0; }
};

// What the engine did with one preview.
struct PreviewLog {
    int task = -1;
    int kind = -1;
    std::atomic<int> plays{0}, seeks{0}, images{0}, stops{0};
};

// The real core's preview, counted.
class CountingPreview final : public PreviewBase {
public:
    CountingPreview(std::shared_ptr<IPreview> inner, std::shared_ptr<PreviewLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    int32_t Play() override {
        ++log_->plays;
        return inner_->Play();
    }
    int32_t Stop() override {
        ++log_->stops;
        return inner_->Stop();
    }
    int32_t Seek(int64_t position) override {
        ++log_->seeks;
        return inner_->Seek(position);
    }
    int32_t GetState() override { return inner_->GetState(); }
    int32_t GetCurrentImage(uint8_t* buffer, int32_t* length) override {
        ++log_->images;
        return inner_->GetCurrentImage(buffer, length);
    }

private:
    std::shared_ptr<IPreview> inner_;
    std::shared_ptr<PreviewLog> log_;
};

// A 2x2 black top-down picture as the previews give it.
int32_t TinyPicture(uint8_t* buffer, int32_t* length) {
    constexpr int32_t kSize = 40 + 2 * 2 * 4;
    const int32_t room = *length;
    *length = kSize;
    if (room < kSize) return 1;
    std::memset(buffer, 0, kSize);
    const int32_t fields[] = {40, 2, -2};
    std::memcpy(buffer, fields, sizeof fields);
    buffer[12] = 1;   // planes
    buffer[14] = 32;  // bits per pixel
    return 0;
}

enum class Script { Refuse, WrongState, SeekFails, ZeroSize, Slow, SecondSeekGives };

// A preview that gives no picture, in the way the script says.
class ScriptedPreview final : public PreviewBase {
public:
    ScriptedPreview(Script script, std::shared_ptr<PreviewLog> log) : script_(script), log_(std::move(log)) {}
    int32_t Play() override {
        ++log_->plays;
        return 0;
    }
    int32_t Stop() override {
        ++log_->stops;
        return 0;
    }
    int32_t Seek(int64_t) override {
        ++log_->seeks;
        return script_ == Script::SeekFails ? E_FAIL : 0;
    }
    int32_t GetCurrentImage(uint8_t* buffer, int32_t* length) override {
        ++log_->images;
        switch (script_) {
        case Script::WrongState: return VFW_E_WRONG_STATE;
        case Script::ZeroSize: *length = 0; return 1;
        case Script::Slow: std::this_thread::sleep_for(300ms); return E_FAIL;
        case Script::SecondSeekGives:  // a 2x2 picture, from the second seek on
            if (log_->seeks < 2) return E_FAIL;
            return TinyPicture(buffer, length);
        default: return E_FAIL;
        }
    }

private:
    Script script_;
    std::shared_ptr<PreviewLog> log_;
};

// The real core behind a recorder of CreatePreview; task ids of `scripts`
// get scripted previews.
class RecordingCore final : public ITaskManager {
public:
    explicit RecordingCore(ITaskManager* real) : real_(real) {}
    void SetScript(int task, Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[task] = script;
    }

    std::vector<std::shared_ptr<PreviewLog>> Logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    int Created() { return int(Logs().size()); }
    // Every preview handed out is stopped and gone (the engine dropped it).
    bool AllReleased(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        for (;;) {
            bool released = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t i = 0; i < handed_.size(); ++i)
                    released = released && handed_[i].expired() && logs_[i]->stops > 0;
            }
            if (released || Clock::now() > end) return released;
            std::this_thread::sleep_for(10ms);
        }
    }

    int32_t CreatePreview(int32_t id, int32_t kind, std::shared_ptr<IPreview>& out) override {
        auto log = std::make_shared<PreviewLog>();
        log->task = id;
        log->kind = kind;
        std::unique_lock<std::mutex> scriptLock(mutex_);
        const auto s = scripts_.find(id);
        const bool scripted = s != scripts_.end();
        const Script script = scripted ? s->second : Script::Refuse;
        scriptLock.unlock();
        if (scripted) {
            out = std::make_shared<ScriptedPreview>(script, log);
        } else {
            std::shared_ptr<IPreview> inner;
            const int32_t hr = real_->CreatePreview(id, kind, inner);
            if (hr != 0 || !inner) {
                std::lock_guard<std::mutex> lock(mutex_);
                refused_.push_back(id);
                return hr != 0 ? hr : E_FAIL;
            }
            out = std::make_shared<CountingPreview>(inner, log);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        logs_.push_back(log);
        handed_.push_back(out);
        return 0;
    }
    std::vector<int> Refused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refused_;
    }

    int32_t CreateTask(const WCHAR* source, int32_t* id) override { return real_->CreateTask(source, id); }
    int32_t SetTranscodeConfig(int32_t id, const TRANSCODE_CONFIG* c) override {
        return real_->SetTranscodeConfig(id, c);
    }
    std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig(int32_t id) override { return real_->GetTranscodeConfig(id); }
    int32_t SetSubtitleConfig(int32_t id, const SubtitleConfig* c) override { return real_->SetSubtitleConfig(id, c); }
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig(int32_t id) override { return real_->GetSubtitleConfig(id); }
    int32_t SetAudioConfig(int32_t id, const AudioConfig* c) override { return real_->SetAudioConfig(id, c); }
    std::shared_ptr<AudioConfig> GetAudioConfig(int32_t id) override { return real_->GetAudioConfig(id); }
    int32_t DestroyTask(int32_t id) override { return real_->DestroyTask(id); }
    int32_t StartTask(int32_t id) override { return real_->StartTask(id); }
    int32_t PauseTask(int32_t id) override { return real_->PauseTask(id); }
    int32_t StopTask(int32_t id) override { return real_->StopTask(id); }
    std::shared_ptr<Lumo_DetailMediaInfo> GetTaskMediaInfo(int32_t id) override { return real_->GetTaskMediaInfo(id); }
    int32_t GetTaskCount() override { return real_->GetTaskCount(); }
    int32_t GetThreadCount() override { return real_->GetThreadCount(); }
    int32_t SetThreadCount(int32_t count) override { return real_->SetThreadCount(count); }
    bool IsAccelerated(int32_t id) override { return real_->IsAccelerated(id); }
    int32_t SetCallBack(ILumoCallBack* callback) override { return real_->SetCallBack(callback); }
    int32_t SetYFInfoLst(int32_t id, const std::vector<JRF_VideoTag*>& tags) override {
        return real_->SetYFInfoLst(id, tags);
    }
    int32_t GetYFInfoLst(int32_t id, std::vector<JRF_VideoTag*>& tags) override {
        return real_->GetYFInfoLst(id, tags);
    }
    int32_t AddYFInfo(int32_t id, const JRF_VideoTag* tag) override { return real_->AddYFInfo(id, tag); }
    void ClearYFInfoLst(int32_t id) override { real_->ClearYFInfoLst(id); }
    int32_t SetOwnerWindow(HWND window) override { return real_->SetOwnerWindow(window); }
    int32_t GetOwnerWindow(HWND* window) override { return real_->GetOwnerWindow(window); }

private:
    ITaskManager* real_;
    std::mutex mutex_;
    std::map<int, Script> scripts_;
    std::vector<std::shared_ptr<PreviewLog>> logs_;
    std::vector<std::weak_ptr<IPreview>> handed_;
    std::vector<int> refused_;
};

// The signals of the engine in the order they came.
class Completions {
public:
    void Connect(xImageEngine* engine) {
        QObject::connect(
            engine, &xImageEngine::sig_AsynComplete, engine,
            [this](int clipId, int taskId) {
                std::lock_guard<std::mutex> lock(mutex_);
                list_.push_back({clipId, taskId});
                changed_.notify_all();
            },
            Qt::DirectConnection);
    }
    bool WaitFor(size_t count, std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return list_.size() >= count; });
    }
    std::vector<std::pair<int, int>> List() {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }
    int IndexOf(int clipId) {
        const auto list = List();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].first == clipId) return int(i);
        return -1;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> list_;
};

constexpr int kScriptedTask = 900'000;  // ids the real core never gives in a test

class ImageEngine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);  // the catalogue lies there
        ASSERT_TRUE(InitLumoTaskManager(&real_));
        core_ = std::make_unique<RecordingCore>(real_);
        setCoreTaskManager(core_.get());
        engine_ = xImageEngine::instance();
        completions_.Connect(engine_);
    }
    void TearDown() override {
        xImageEngine::destroyInstance();
        setCoreTaskManager(nullptr);
        core_.reset();
        DestroyLumoTaskManager(real_);
    }

    int ColourTask() {
        const std::filesystem::path clip = ColourClip();
        EXPECT_FALSE(clip.empty());
        int32_t id = -1;
        EXPECT_EQ(core_->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
        return id;
    }
    static std::shared_ptr<xClip> Tag(int task, double seconds) {
        const XREFTIME start = XREFTIME(std::llround(seconds * kSecond));
        return std::make_shared<xClip>(TM_PAIR{start, start + 10 * kSecond}, task);
    }

    ITaskManager* real_ = nullptr;
    std::unique_ptr<RecordingCore> core_;
    xImageEngine* engine_ = nullptr;
    Completions completions_;
};

// Each tag gets the frame of its start, upright, and one signal with its ids.
TEST_F(ImageEngine, FramesShowTheStartsColourUpright) {
    const int task = ColourTask();
    const double starts[] = {0.0, 1.5, 3.0, 4.5, 6.0, 7.96, 9.2, 2.0};
    std::vector<std::shared_ptr<xClip>> tags;
    for (double s : starts) tags.push_back(Tag(task, s));
    engine_->addRequests(tags);
    ASSERT_TRUE(completions_.WaitFor(tags.size(), 30s));
    const auto list = completions_.List();
    ASSERT_EQ(list.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(list[i], std::make_pair(tags[i]->getClipId(), task)) << i;  // in queue order
        const QImage image = tags[i]->getFrameImage();
        ASSERT_FALSE(image.isNull()) << starts[i];
        EXPECT_EQ(image.size(), QSize(64, 48));
        const int second = int(std::floor(starts[i]));
        const QRgb top = image.pixel(32, 12), bottom = image.pixel(32, 36);
        EXPECT_TRUE(Near(top, TopColour(second))) << "start " << starts[i] << " top " << Hex(top);
        EXPECT_TRUE(Near(bottom, BottomColour(second))) << "start " << starts[i] << " bottom " << Hex(bottom);
    }
    // One pictures-kind preview for the one task, stopped and dropped when the queue ran empty.
    ASSERT_EQ(core_->Created(), 1);
    EXPECT_EQ(core_->Logs()[0]->kind, LUMO_PREVIEW_PICTURES);
    EXPECT_EQ(core_->Logs()[0]->plays, 1);
    EXPECT_TRUE(core_->AllReleased(2s));
}

// A new preview whenever the task changes from one request to the next.
TEST_F(ImageEngine, OnePreviewPerRunOfOneTask) {
    const int a = ColourTask(), b = ColourTask();
    ASSERT_NE(a, b);
    const struct {
        const char* order;
        int previews;
    } cases[] = {{"ABA", 3}, {"AAB", 2}, {"BBBB", 1}, {"ABAB", 4}};
    size_t served = 0;
    int created = 0;
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<xClip>> tags;
        double start = 0.5;
        for (const char* p = c.order; *p; ++p, start += 1.0) tags.push_back(Tag(*p == 'A' ? a : b, start));
        engine_->addRequests(tags);
        served += tags.size();
        ASSERT_TRUE(completions_.WaitFor(served, 30s)) << c.order;
        ASSERT_TRUE(core_->AllReleased(3s)) << c.order;
        EXPECT_EQ(core_->Created() - created, c.previews) << c.order;
        const auto logs = core_->Logs();
        std::string tasks;
        for (size_t i = size_t(created); i < logs.size(); ++i) tasks += logs[i]->task == a ? 'A' : 'B';
        created = core_->Created();
        std::string runs;
        for (const char* p = c.order; *p; ++p)
            if (runs.empty() || runs.back() != *p) runs += *p;
        EXPECT_EQ(tasks, runs) << c.order;
        for (const auto& tag : tags) EXPECT_FALSE(tag->getFrameImage().isNull()) << c.order;
    }
}

// A tag added at the front while ten are queued is served before them (the
// one being grabbed at that moment aside); a waiting caller returns with it done.
TEST_F(ImageEngine, NewestRequestIsServedFirst) {
    const int task = ColourTask();
    for (bool wait : {true, false}) {
        const size_t before = completions_.List().size();
        std::vector<std::shared_ptr<xClip>> queued;
        for (int i = 0; i < 10; ++i) queued.push_back(Tag(task, 0.5 + i * 0.8));
        engine_->addRequests(queued);
        const auto front = Tag(task, 5.0);
        engine_->addRequest(front, wait);
        if (wait) {
            EXPECT_FALSE(front->getFrameImage().isNull());
            EXPECT_LE(completions_.List().size() - before, 2u);
        }
        ASSERT_TRUE(completions_.WaitFor(before + 11, 30s));
        EXPECT_LE(completions_.IndexOf(front->getClipId()) - int(before), 1) << "wait " << wait;
        EXPECT_TRUE(Near(front->getFrameImage().pixel(32, 12), TopColour(5)));
    }
}

// A task whose source file is gone: no preview, no image, no signal; the
// next tag is served as usual.
TEST_F(ImageEngine, VanishedSourceGivesNoImage) {
    const std::filesystem::path copy = lumo::test::ScratchPath("gone.mp4");
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(ColourClip(), copy, std::filesystem::copy_options::overwrite_existing);
    int32_t gone = -1;
    ASSERT_EQ(core_->CreateTask(lumo::Utf8ToUtf16(copy.string()).c_str(), &gone), 0);
    std::filesystem::remove(copy);
    const int task = ColourTask();
    const auto lost = Tag(gone, 3.0), kept = Tag(task, 3.0);
    engine_->addRequests({lost, kept});
    ASSERT_TRUE(completions_.WaitFor(1, 30s));
    // A completion of the lost request has nothing else to mark it: a short settle.
    std::this_thread::sleep_for(700ms);
    const auto list = completions_.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], std::make_pair(kept->getClipId(), task));
    EXPECT_TRUE(lost->getFrameImage().isNull());
    EXPECT_EQ(core_->Refused(), std::vector<int>{gone});
    EXPECT_TRUE(core_->AllReleased(2s));
}

// Previews that give no picture: how many asks, how long, never a signal.
TEST_F(ImageEngine, GrabTriesOfARefusingPreview) {
    const struct {
        Script script;
        int images;
        int minMs, maxMs;
    } cases[] = {
        {Script::Refuse, 5, 450, 1500},  // five tries 100 ms apart
        {Script::ZeroSize, 5, 450, 1500},
        {Script::WrongState, 1, 90, 400},  // ends the tries at once
        {Script::SeekFails, 0, 0, 300},    // no try at all
    };
    int task = kScriptedTask;
    for (const auto& c : cases) {
        core_->SetScript(++task, c.script);
        const auto tag = Tag(task, 1.0);
        const auto begin = Clock::now();
        engine_->addRequest(tag, true);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        const auto log = core_->Logs().back();
        EXPECT_EQ(log->task, task);
        EXPECT_EQ(log->seeks, 1) << task;
        EXPECT_EQ(log->images, c.images) << task;
        EXPECT_GE(ms, c.minMs) << task;
        EXPECT_LE(ms, c.maxMs) << task;
        EXPECT_TRUE(tag->getFrameImage().isNull());
    }
    EXPECT_TRUE(core_->AllReleased(2s));
    EXPECT_TRUE(completions_.List().empty());
}

// A caller waiting in addRequest comes back when its tag leaves the queue
// without a grab or the engine ends, while the worker is busy elsewhere.
TEST_F(ImageEngine, WaitingCallerIsReleased) {
    enum class How { HasImage, Removed, Cleared, EngineEnds };
    const struct {
        How how;
        const char* name;
    } cases[] = {{How::HasImage, "has an image"},
                 {How::Removed, "removed"},
                 {How::Cleared, "cleared"},
                 {How::EngineEnds, "engine ends"}};
    int task = kScriptedTask;
    for (const auto& c : cases) {
        if (!engine_) {
            engine_ = xImageEngine::instance();
            completions_.Connect(engine_);
        }
        const int busy = ++task, waited = ++task;
        core_->SetScript(busy, Script::Slow);  // about 2 s of tries
        core_->SetScript(waited, Script::Refuse);
        if (c.how != How::HasImage) {  // the worker grabs elsewhere meanwhile
            const int createdBefore = core_->Created();
            engine_->addRequests({Tag(busy, 1.0)});
            for (int i = 0; i < 200 && core_->Created() == createdBefore; ++i) std::this_thread::sleep_for(5ms);
            ASSERT_EQ(core_->Created(), createdBefore + 1) << c.name;
        }

        auto tag = Tag(waited, 2.0);
        if (c.how == How::HasImage) {
            int32_t length = 40 + 2 * 2 * 4;
            auto buffer = std::make_shared<uint8_t[]>(size_t(length));
            ASSERT_EQ(TinyPicture(buffer.get(), &length), 0);
            tag->setFrameImage(buffer, length);
            ASSERT_FALSE(tag->getFrameImage().isNull());
        }
        xImageEngine* engine = engine_;
        auto waiting = std::async(std::launch::async, [engine, tag] { engine->addRequest(tag, true); });
        if (c.how != How::HasImage) { EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout) << c.name; }
        const auto begin = Clock::now();
        switch (c.how) {
        case How::HasImage: break;
        case How::Removed: engine_->removeRequest(tag); break;
        case How::Cleared: engine_->clearRequests(); break;
        case How::EngineEnds:
            xImageEngine::destroyInstance();
            engine_ = nullptr;
            break;
        }
        // Well before the busy worker's 2 s of tries end, with room for a
        // loaded machine.
        ASSERT_EQ(waiting.wait_for(1200ms), std::future_status::ready) << c.name;
        EXPECT_LT(Clock::now() - begin, 1200ms) << c.name;
        // The waited-for tag never got a preview of its own.
        for (const auto& log : core_->Logs()) EXPECT_NE(log->task, waited) << c.name;
        if (engine_) {
            engine_->clearRequests();
            ASSERT_TRUE(core_->AllReleased(3s)) << c.name;
        }
    }
    EXPECT_TRUE(completions_.List().empty());
}

// A caller that queues the tag the worker is grabbing at that moment waits
// for its own entry: the grab under way fails, the next one serves it.
TEST_F(ImageEngine, WaitingCallerWaitsForItsOwnEntry) {
    const int task = kScriptedTask + 50;
    core_->SetScript(task, Script::SecondSeekGives);
    const auto tag = Tag(task, 1.0);
    engine_->addRequests({tag});
    for (int i = 0; i < 200 && core_->Created() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(core_->Created(), 1);
    xImageEngine* engine = engine_;
    auto waiting = std::async(std::launch::async, [engine, tag] { engine->addRequest(tag, true); });
    ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
    const auto log = core_->Logs()[0];
    EXPECT_EQ(log->seeks, 2);
    EXPECT_EQ(log->images, 5 + 2);  // five refusals, then the size and the picture
    EXPECT_FALSE(tag->getFrameImage().isNull());
    EXPECT_EQ(completions_.List(), (std::vector<std::pair<int, int>>{{tag->getClipId(), task}}));
}

// A tag whose whole frame the cache dropped keeps a small copy: the strip's
// requests do not grab it again, a waiting caller (a Picnote) has the whole
// frame grabbed again, the same as the first.
TEST_F(ImageEngine, ADroppedFrameIsGrabbedAgainWholeForAWaitingCaller) {
    const int task = ColourTask();
    std::vector<std::shared_ptr<xClip>> tags;
    for (double s : {1.5, 3.0, 6.0}) tags.push_back(Tag(task, s));
    engine_->addRequests(tags);
    ASSERT_TRUE(completions_.WaitFor(tags.size(), 30s));
    std::vector<QImage> first;
    for (const auto& tag : tags) first.push_back(tag->getWholeFrameImage());
    lumo::FrameCache& cache = lumo::FrameCache::instance();
    cache.setBudget(1);  // the frame used last only
    for (size_t i = 0; i + 1 < tags.size(); ++i) {
        EXPECT_TRUE(tags[i]->getWholeFrameImage().isNull()) << i;
        const QImage small = tags[i]->getFrameImage();
        ASSERT_EQ(small.size(), first[i].size()) << i;
        EXPECT_TRUE(Near(small.pixel(32, 12), first[i].pixel(32, 12))) << i;
        EXPECT_TRUE(Near(small.pixel(32, 36), first[i].pixel(32, 36))) << i;
    }
    // queued behind the strip's requests, a tag without any frame is the only one grabbed
    const auto fresh = Tag(task, 4.0);
    engine_->addRequests(tags);
    engine_->addRequests({fresh});
    ASSERT_TRUE(completions_.WaitFor(tags.size() + 1, 30s));
    EXPECT_EQ(completions_.List().back(), std::make_pair(fresh->getClipId(), task));
    EXPECT_EQ(completions_.List().size(), tags.size() + 1);
    for (size_t i = 0; i < tags.size(); ++i) {
        engine_->addRequest(tags[i], true);
        EXPECT_EQ(tags[i]->getWholeFrameImage(), first[i]) << i;
    }
    EXPECT_EQ(completions_.List().size(), 2 * tags.size() + 1);
    cache.setBudget(lumo::FrameCache::kDefaultBudget);
}

// An idle engine, and one whose worker is in the middle of a grab, end promptly.
TEST_F(ImageEngine, EndsPromptly) {
    std::this_thread::sleep_for(100ms);
    auto begin = Clock::now();
    xImageEngine::destroyInstance();
    EXPECT_LT(Clock::now() - begin, 1000ms);

    core_->SetScript(kScriptedTask + 100, Script::Slow);
    engine_ = xImageEngine::instance();
    engine_->addRequests({Tag(kScriptedTask + 100, 1.0)});
    for (int i = 0; i < 200 && core_->Created() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(core_->Created(), 1);
    begin = Clock::now();
    xImageEngine::destroyInstance();
    // After the current try, well before the 2 s of tries end.
    EXPECT_LT(Clock::now() - begin, 1200ms);
    EXPECT_TRUE(core_->AllReleased(0ms));
}

}  // namespace
