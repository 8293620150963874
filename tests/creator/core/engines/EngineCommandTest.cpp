// The engine worker's commands, the choice of the next task and the core
// callback, over a recording stand-in core: starts, pauses, resumes and stops
// are what the core was asked for, progress is reported as the core would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>

#include <future>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Processors.h"
#include "tests/common/Clips.h"
#include "tests/common/DebugCapture.h"
#include "tests/creator/support/EngineTestSupport.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;

// Forty 'A's: the length the tests expect of a computed hash. It is set on tasks so they go
// straight to conversion without hashing.
const QString kSomeHash(40, QLatin1Char('A'));

// Implements ITaskManager by recording each call under the single mutex m, because the engine's
// worker thread calls in while the test thread reads. Calls that only return values do nothing
// else.
class FakeCore : public ITaskManager {
public:
    int32_t CreateTask(const WCHAR*, int32_t* id) override {
        std::lock_guard<std::mutex> guard(m);
        *id = nextId++;
        return 0;
    }
    // Previews always fail.
    int32_t CreatePreview(int32_t, int32_t, std::shared_ptr<IPreview>&) override { return E_FAIL; }
    int32_t SetTranscodeConfig(int32_t id, const TRANSCODE_CONFIG* config) override {
        std::lock_guard<std::mutex> guard(m);
        // The attempt is counted and the output path kept even when refuseConfig makes the call
        // fail, so configsOf counts refused attempts too.
        ++configs[id];
        outputs[id] = config->outputPath;
        return refuseConfig.count(id) ? E_FAIL : 0;
    }
    std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig(int32_t) override { return nullptr; }
    int32_t SetSubtitleConfig(int32_t, const SubtitleConfig*) override { return 0; }
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig(int32_t) override { return nullptr; }
    int32_t SetAudioConfig(int32_t, const AudioConfig*) override { return 0; }
    std::shared_ptr<AudioConfig> GetAudioConfig(int32_t) override { return nullptr; }
    int32_t DestroyTask(int32_t) override { return 0; }
    int32_t StartTask(int32_t id) override {
        std::unique_lock<std::mutex> guard(m);
        // A start is recorded before the gate or the failure check, so startsOf counts failed
        // starts as well.
        starts.push_back(id);
        if (id == gateId) {
            gated = true;
            cv.notify_all();
            // cv.wait releases m while it blocks, so waitGated, openGate and the other helpers can
            // still take it. Only the engine's caller stays stuck inside StartTask.
            cv.wait(guard, [this] { return gateOpen; });
        }
        // n includes this start. With failFromStart[id] = 2, the first start succeeds and the
        // second and later ones fail.
        const int n = int(std::count(starts.begin(), starts.end(), id));
        if (failFromStart.count(id) && n >= failFromStart[id]) return E_FAIL;
        // Only a successful start marks the task running. PauseTask and StopTask fail for a task
        // that never ran.
        running[id] = true;
        // What a run leaves once it reports 10,000: its whole file.
        if (!outputs[id].empty()) WriteLongTagFile(fs::path(lumo::Utf16ToUtf8(outputs[id])), {});
        return 0;
    }
    int32_t PauseTask(int32_t id) override {
        std::lock_guard<std::mutex> guard(m);
        pauses.push_back(id);
        // Pausing leaves running set, so a later stop still succeeds.
        return running[id] ? 0 : E_FAIL;
    }
    int32_t StopTask(int32_t id) override {
        std::lock_guard<std::mutex> guard(m);
        const bool was = running[id];
        // A second stop of the same id fails, because the first one cleared running.
        running[id] = false;
        return was ? 0 : E_FAIL;
    }
    std::shared_ptr<Lumo_DetailMediaInfo> GetTaskMediaInfo(int32_t) override { return nullptr; }
    int32_t GetTaskCount() override { return 0; }
    int32_t GetThreadCount() override { return 1; }
    int32_t SetThreadCount(int32_t count) override {
        std::lock_guard<std::mutex> guard(m);
        // Every value is kept, and the tests read the last one.
        threadCounts.push_back(count);
        return 0;
    }
    bool IsAccelerated(int32_t) override { return false; }
    int32_t SetCallBack(ILumoCallBack*) override { return 0; }
    int32_t SetYFInfoLst(int32_t id, const std::vector<JRF_VideoTag*>& tags) override {
        std::lock_guard<std::mutex> guard(m);
        std::vector<JRF_VideoTag> copies(tags.size());
        // Each tag is deep-copied into storage owned here, so later checks read what was sent at
        // that call. One entry per call, so tagLists[id].size() counts the calls.
        for (size_t i = 0; i < tags.size(); ++i) copies[i].DeepCopy(*tags[i]);
        tagLists[id].push_back(std::move(copies));
        return 0;
    }
    int32_t GetYFInfoLst(int32_t, std::vector<JRF_VideoTag*>&) override { return 0; }
    int32_t AddYFInfo(int32_t, const JRF_VideoTag*) override { return 0; }
    void ClearYFInfoLst(int32_t) override {}
    int32_t SetOwnerWindow(HWND) override { return 0; }
    int32_t GetOwnerWindow(HWND*) override { return 0; }

    int startsOf(int id) {
        std::lock_guard<std::mutex> guard(m);
        return int(std::count(starts.begin(), starts.end(), id));
    }
    int configsOf(int id) {
        std::lock_guard<std::mutex> guard(m);
        return configs[id];
    }
    // The next StartTask for this id blocks until openGate. gateId -1 matches no task, because ids
    // start at 100.
    void closeGate(int id) {
        std::lock_guard<std::mutex> guard(m);
        gateId = id;
        gateOpen = false;
    }
    // Runs the event loop: the report that makes the worker start comes queued.
    bool waitGated() {
        return PumpUntil([this] {
            std::lock_guard<std::mutex> guard(m);
            return gated;
        });
    }
    // notify_all wakes a start blocked at the gate; its predicate now holds.
    void openGate() {
        std::lock_guard<std::mutex> guard(m);
        gateOpen = true;
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    int nextId = 100;
    std::vector<int> starts, pauses;
    std::map<int, int> configs;
    std::map<int, std::u16string> outputs;
    std::map<int, bool> running;
    std::map<int, std::vector<std::vector<JRF_VideoTag>>> tagLists;
    std::vector<int> threadCounts;
    std::map<int, int> failFromStart;  // id -> the first start that fails
    std::set<int> refuseConfig;
    int gateId = -1;
    bool gateOpen = true;
    // Set by the gated start and never reset, so waitGated also succeeds after the gate has opened
    // again.
    bool gated = false;
};

// A manager over a FakeCore with count tasks named engine_0.mp4, engine_1.mp4 and so on. SignalLog
// records the manager's signals, and ids and tasks are kept in creation order.
struct Engine {
    FakeCore core;
    std::unique_ptr<EngineManager> manager;
    std::unique_ptr<SignalLog> log;
    std::vector<int> ids;
    std::vector<std::shared_ptr<xTaskItem>> tasks;
    fs::path out;

    // With hashed left true, each task gets kSomeHash and skips hashing. With false, the sources
    // are hashed when the run starts.
    explicit Engine(int count, bool hashed = true) {
        qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
        EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
        manager = std::make_unique<EngineManager>(&core);
        log = std::make_unique<SignalLog>(manager.get());
        out = ScratchPath("engine-out");
        fs::remove_all(out);  // the names of an earlier case's outputs are free again
        fs::create_directories(out);
        // The directory is passed with a trailing slash.
        manager->setOutputDir(Q(out) + "/");
        for (int i = 0; i < count; ++i) {
            int id = -1;
            EXPECT_EQ(manager->addTask(Q(Mp4Named("engine_" + std::to_string(i) + ".mp4")), &id, false), 0);
            ids.push_back(id);
            tasks.push_back(manager->findTask(id));
            if (hashed) tasks.back()->setHash(kSomeHash);
        }
    }
    ~Engine() {
        // The gate is opened first so a worker thread blocked in a gated StartTask is released
        // before the manager is destroyed.
        core.openGate();
        manager.reset();
    }
    int state(int i) const { return tasks[size_t(i)]->getState(); }
    // Returns false when PumpUntil gives up, so ASSERT_TRUE(reaches(...)) fails the case instead
    // of hanging.
    bool reaches(int i, int s) {
        return PumpUntil([&] { return state(i) == s; });
    }
    bool engineIs(int s) {
        return PumpUntil([&] { return manager->getEngineState() == s; });
    }
    // Lets the worker finish the turns posted so far. The worker shows no
    // sign of an empty queue, so where a test shows that nothing more
    // happens, only a short settle serves.
    void settle() { PumpFor(std::chrono::milliseconds(150)); }
    void begin() {
        ASSERT_TRUE(manager->startEngine());
        ASSERT_TRUE(reaches(0, TASK_CONVERTING));
    }
    // A second task starts beside the first: a report for an unknown id
    // makes the worker go on.
    void secondBeside() {
        // 99'999 matches no task, because core ids start at 100. As the unknown-id case shows,
        // such a report still makes the worker start the next waiting task.
        manager->OnMessage(LUMO_MSG_PROGRESS, 99'999, 5);
        ASSERT_TRUE(reaches(1, TASK_CONVERTING));
    }
};

void PaceHashing(Engine& e, std::atomic<bool>& release) {
    // The hook runs before each piece and spins in 5 ms steps. It also watches abortHashing_, so a
    // pause, stop or removal can end the hashing that release alone would hold forever.
    e.manager->hashOptions_.beforePiece = [&e, &release](int32_t) {
        while (!release && !e.manager->abortHashing_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
}

// Starts a run whose first task has no hash and holds its hashing until
// `release` is set or the hash is aborted.
bool StartHashingTheFirst(Engine& e, std::atomic<bool>& release) {
    // An empty hash is what sends the task to hashing.
    e.tasks[0]->setHash(QString());
    PaceHashing(e, release);
    return e.manager->startEngine() && e.reaches(0, TASK_HASHING);
}

// Pause while the first task's source is hashed: the task and the engine
// are paused.
bool PausesTheFirst(Engine& e) {
    // Once the task is paused, the engine has to reach ENGINE_PAUSE as well, and reaches and
    // engineIs each give up on a timeout.
    e.manager->pauseEngine();
    return e.reaches(0, TASK_PAUSED) && e.engineIs(ENGINE_PAUSE);
}

// Begin after such a pause: the first task is hashed again (held by the pace).
bool BeginsHashingTheFirstAgain(Engine& e) { return e.manager->startEngine() && e.reaches(0, TASK_HASHING); }

// Pauses the first task while its source is hashed (after a Stop and a Begin
// when asked) and begins again: the task is hashed and started once, afresh.
void PauseDuringHashingThenBegin(Engine& e, bool stopFirst) {
    // Stays false until after the reads below, so the second hashing is held while the list is
    // queried.
    std::atomic<bool> release{false};
    ASSERT_TRUE(StartHashingTheFirst(e, release));
    if (stopFirst) {
        // The stopped task must go back to hashing on the next Begin, the same as a fresh run.
        e.manager->stopEngine();
        ASSERT_TRUE(e.reaches(0, TASK_STOPPED));
        ASSERT_TRUE(e.engineIs(ENGINE_STOP));
        ASSERT_TRUE(e.manager->startEngine());
        ASSERT_TRUE(e.reaches(0, TASK_HASHING));
    }
    ASSERT_TRUE(PausesTheFirst(e));
    ASSERT_TRUE(BeginsHashingTheFirstAgain(e));
    // The list stays open to the GUI while the source is hashed again.
    auto rows = std::async(std::launch::async, [&e] {
        // Expected sum: one task hashing + row 0 + 1 for the same item at row 0 = 2.
        return e.manager->countTasksInState(TASK_HASHING) + e.manager->rowOfTask(e.ids[0]) +
               (e.manager->taskAtRow(0) == e.tasks[0] ? 1 : 0);
    });
    // Being ready within two seconds shows that these calls do not wait for the hashing to finish.
    EXPECT_EQ(rows.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    release = true;
    EXPECT_EQ(rows.get(), 2);
    ASSERT_TRUE(e.reaches(0, TASK_CONVERTING));
    EXPECT_TRUE(e.engineIs(ENGINE_TRANSCODING));
    EXPECT_EQ(e.tasks[0]->getHash().size(), 40);
    // One record and one start: the paused hashing never reached the core, and only the final run
    // did.
    EXPECT_EQ(e.core.configsOf(e.ids[0]), 1);
    EXPECT_EQ(e.core.startsOf(e.ids[0]), 1);
    EXPECT_EQ(e.tasks[0]->getOutputPath().toStdU16String(), e.core.outputs[e.ids[0]]);
    // The output name is built from the source's base name engine_0 with "_1" after it.
    EXPECT_TRUE(e.tasks[0]->getOutputPath().contains("engine_0_1.", Qt::CaseInsensitive))
        << e.tasks[0]->getOutputPath().toStdString();
    e.settle();
    // With multiTask off, the settle shows that the second task never starts beside the first.
    EXPECT_EQ(e.state(0), TASK_CONVERTING);
    EXPECT_EQ(e.state(1), TASK_WAITING);
}

TEST(EngineCommands, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void(Engine&)> run;
    } cases[] = {
        {"Begin while running does nothing",
         [](Engine& e) {
             e.begin();
             // startEngine returns false while a run is transcoding, and nothing else changes.
             EXPECT_FALSE(e.manager->startEngine());
             e.settle();
             EXPECT_EQ(e.core.startsOf(e.ids[0]), 1);
             EXPECT_EQ(e.state(1), TASK_WAITING);
             EXPECT_EQ(e.manager->getEngineState(), ENGINE_TRANSCODING);
         }},
        {"Begin while paused resumes the same conversion",
         [](Engine& e) {
             e.begin();
             const std::u16string output = e.core.outputs[e.ids[0]];
             ASSERT_TRUE(e.manager->pauseEngine());
             ASSERT_TRUE(e.reaches(0, TASK_PAUSED));
             ASSERT_TRUE(e.engineIs(ENGINE_PAUSE));
             EXPECT_TRUE(e.manager->startEngine());
             ASSERT_TRUE(e.reaches(0, TASK_CONVERTING));
             EXPECT_TRUE(e.engineIs(ENGINE_TRANSCODING));
             // Two starts but one record: the resume starts the same core task again with its
             // earlier configuration.
             EXPECT_EQ(e.core.startsOf(e.ids[0]), 2);
             EXPECT_EQ(e.core.configsOf(e.ids[0]), 1);  // no new record, the same output
             EXPECT_EQ(e.tasks[0]->getOutputPath().toStdU16String(), output);
             EXPECT_EQ(e.state(1), TASK_WAITING);
         }},
        {"resume with multiTask off restarts the first paused task",
         [](Engine& e) {
             e.begin();
             e.secondBeside();
             e.manager->pauseEngine();
             // With two tasks converting, one pause pauses both.
             ASSERT_TRUE(e.reaches(0, TASK_PAUSED) && e.reaches(1, TASK_PAUSED));
             ASSERT_TRUE(e.engineIs(ENGINE_PAUSE));
             e.manager->startEngine();
             ASSERT_TRUE(e.reaches(0, TASK_CONVERTING));
             e.settle();
             // Only the first paused task is resumed; the second stays paused and the third
             // waiting.
             EXPECT_EQ(e.state(1), TASK_PAUSED);
             EXPECT_EQ(e.state(2), TASK_WAITING);
         }},
        {"resume with multiTask on restarts two",
         [](Engine& e) {
             e.manager->setMultiTask(true);
             e.begin();
             e.secondBeside();
             // A second unknown-id report starts the third task beside the other two.
             e.manager->OnMessage(LUMO_MSG_PROGRESS, 99'999, 6);
             ASSERT_TRUE(e.reaches(2, TASK_CONVERTING));
             e.manager->pauseEngine();
             ASSERT_TRUE(e.reaches(2, TASK_PAUSED));
             e.manager->startEngine();
             // With multiTask on, two of the three paused tasks resume and the third stays paused.
             ASSERT_TRUE(e.reaches(0, TASK_CONVERTING) && e.reaches(1, TASK_CONVERTING));
             e.settle();
             EXPECT_EQ(e.state(2), TASK_PAUSED);
         }},
        {"a resume that fails fails the task and a waiting one starts",
         [](Engine& e) {
             e.begin();
             // The first start, made by begin, succeeds, and the resume's start is the one that
             // fails.
             e.core.failFromStart[e.ids[0]] = 2;
             e.manager->pauseEngine();
             ASSERT_TRUE(e.engineIs(ENGINE_PAUSE));
             e.manager->startEngine();
             ASSERT_TRUE(e.reaches(0, TASK_FAILED));
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             EXPECT_TRUE(e.engineIs(ENGINE_TRANSCODING));
             EXPECT_EQ(e.state(2), TASK_WAITING);
         }},
        {"pause during hashing leaves the task and the engine paused",
         [](Engine& e) {
             std::atomic<bool> release{false};
             ASSERT_TRUE(StartHashingTheFirst(e, release));
             EXPECT_EQ(e.manager->countTasksInState(TASK_HASHING), 1);
             e.manager->pauseEngine();
             ASSERT_TRUE(e.reaches(0, TASK_PAUSED));
             ASSERT_TRUE(e.engineIs(ENGINE_PAUSE));
             e.settle();
             // No record was made and no hash was kept: pausing ended the hashing before the task
             // reached the core.
             EXPECT_EQ(e.core.configsOf(e.ids[0]), 0);
             EXPECT_TRUE(e.tasks[0]->getHash().isEmpty());
             EXPECT_EQ(e.state(1), TASK_WAITING);
         }},
        {"Begin after a pause during hashing hashes again and starts afresh",
         [](Engine& e) { PauseDuringHashingThenBegin(e, false); }},
        {"Stop, Begin, Pause, Begin during hashing starts the task once",
         [](Engine& e) { PauseDuringHashingThenBegin(e, true); }},
        {"a pause while a resumed task is hashed again starts no other task",
         [](Engine& e) {
             std::atomic<bool> release{false};
             ASSERT_TRUE(StartHashingTheFirst(e, release));
             ASSERT_TRUE(PausesTheFirst(e));
             ASSERT_TRUE(BeginsHashingTheFirstAgain(e));
             // The second pause comes while the resumed task is being hashed again.
             ASSERT_TRUE(PausesTheFirst(e));
             e.settle();
             EXPECT_EQ(e.state(0), TASK_PAUSED);
             EXPECT_EQ(e.state(1), TASK_WAITING);
             // The other task was neither configured nor started, so that pause did not let the
             // worker move on.
             EXPECT_EQ(e.core.startsOf(e.ids[1]), 0);
             EXPECT_EQ(e.core.configsOf(e.ids[1]), 0);
         }},
        {"stop during hashing ends stopped after passing paused",
         [](Engine& e) {
             std::atomic<bool> release{false};
             ASSERT_TRUE(StartHashingTheFirst(e, release));
             e.manager->stopEngine();
             ASSERT_TRUE(e.reaches(0, TASK_STOPPED));
             ASSERT_TRUE(e.engineIs(ENGINE_STOP));
             e.settle();
             std::vector<int> states;
             for (const auto& [id, s] : e.log->statuses)
                 if (id == e.ids[0]) states.push_back(s);
             // During hashing, a stop is signalled as a pause first and then as the stop.
             EXPECT_EQ(states, (std::vector<int>{TASK_PAUSED, TASK_STOPPED}));
             EXPECT_EQ(e.core.configsOf(e.ids[0]), 0);
             EXPECT_EQ(e.state(1), TASK_WAITING);
         }},
        {"removing the task being hashed: the worker goes on without it",
         [](Engine& e) {
             std::atomic<bool> release{false};
             ASSERT_TRUE(StartHashingTheFirst(e, release));
             // The task leaves the list while its source is still being hashed.
             e.manager->removeTask(e.ids[0]);
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             e.settle();
             // A removed item is no longer updated, so its state stays what it was when it left.
             // No status signal names its id.
             EXPECT_EQ(e.state(0), TASK_HASHING);  // untouched after it left
             for (const auto& [id, s] : e.log->statuses) EXPECT_NE(id, e.ids[0]) << s;
             EXPECT_EQ(e.core.configsOf(e.ids[0]), 0);
             EXPECT_EQ(e.state(2), TASK_WAITING);
         }},
        {"clearing while hashing ends the run",
         [](Engine& e) {
             std::atomic<bool> release{false};
             ASSERT_TRUE(StartHashingTheFirst(e, release));
             // Clearing the list while the first task is being hashed must end the run without any
             // core start.
             e.manager->clearTasks();
             ASSERT_TRUE(e.engineIs(ENGINE_STOP));
             e.settle();
             EXPECT_EQ(e.manager->taskCount(), 0);
             EXPECT_TRUE(e.core.starts.empty());
             EXPECT_EQ(e.manager->getEngineState(), ENGINE_STOP);
         }},
        {"a finished task lets a stopped task further down start",
         [](Engine& e) {
             e.begin();
             e.secondBeside();
             // The second task is stopped while it converts, so it sits below the finishing task
             // in the stopped state.
             ASSERT_TRUE(e.manager->setTaskState(e.tasks[1], TASK_STOPPED));
             e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], LUMO_PROGRESS_DONE);
             ASSERT_TRUE(e.reaches(0, TASK_FINISHED));
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             EXPECT_EQ(e.core.startsOf(e.ids[1]), 2);
             // Two starts and two records: a task that was stopped gets a new configuration,
             // unlike a paused one.
             EXPECT_EQ(e.core.configsOf(e.ids[1]), 2);  // a fresh start
             e.settle();
             EXPECT_EQ(e.state(2), TASK_WAITING);
         }},
        {"progress 3,000 then 2,900 stays at 3,000",
         [](Engine& e) {
             e.begin();
             e.settle();
             const size_t fresh = e.log->fresh.size();
             // Three reports give two fresh signals. 2900 lowers nothing, so progress stays 3000.
             for (int v : {3000, 2900, 3000}) e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], v);
             EXPECT_EQ(e.tasks[0]->getProgress(), 3000);
             // The wait's result is not used. After the settle, the exact count shows that no
             // third signal arrives late.
             PumpUntil([&] { return e.log->fresh.size() >= fresh + 2; });
             e.settle();
             EXPECT_EQ(e.log->fresh.size(), fresh + 2);  // the repeated 3,000 changes nothing
             EXPECT_EQ(e.state(0), TASK_CONVERTING);
         }},
        {"10,000 twice finishes once and starts one next task",
         [](Engine& e) {
             e.begin();
             e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], LUMO_PROGRESS_DONE);
             ASSERT_TRUE(e.reaches(0, TASK_FINISHED));
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             // A second completion report for a task that has already finished is ignored.
             e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], LUMO_PROGRESS_DONE);
             e.settle();
             EXPECT_EQ(e.state(2), TASK_WAITING);
             // Task 1 was started only once and task 2 is still waiting, so the duplicate report
             // started no further task.
             EXPECT_EQ(e.core.startsOf(e.ids[1]), 1);
         }},
        {"an unknown task id fails nothing and the worker goes on",
         [](Engine& e) {
             e.begin();
             // An unknown-id progress report changes no task, but the worker still starts the next
             // one.
             e.manager->OnMessage(LUMO_MSG_PROGRESS, 99'999, 1234);
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             e.settle();
             EXPECT_EQ(e.state(0), TASK_CONVERTING);
             EXPECT_EQ(e.state(2), TASK_WAITING);
             EXPECT_EQ(e.manager->countTasksInState(TASK_FAILED), 0);
         }},
        {"a core error fails the converting task and the worker goes on",
         [](Engine& e) {
             e.begin();
             // E_FAIL is passed as the message code. The diskFull count stays 0, which keeps this
             // apart from the full-disk case.
             e.manager->OnMessage(int32_t(E_FAIL), e.ids[0], 0);
             ASSERT_TRUE(e.reaches(0, TASK_FAILED));
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             EXPECT_EQ(e.log->diskFull, 0);
         }},
        {"a full disk fails the task and is signalled",
         [](Engine& e) {
             e.begin();
             e.manager->OnMessage(LUMO_MSG_DISK_FULL, e.ids[0], 0);
             ASSERT_TRUE(e.reaches(0, TASK_FAILED));
             ASSERT_TRUE(PumpUntil([&] { return e.log->diskFull == 1; }));
             e.settle();
             // The worker starts nothing after a full disk and leaves the decision to the signal's
             // receiver.
             EXPECT_EQ(e.state(1), TASK_WAITING);  // the window decides: it stops the run
         }},
        {"a refused record fails the task and the next one starts",
         [](Engine& e) {
             // The record is refused before any start, so the task fails with zero core starts and
             // the worker moves on.
             e.core.refuseConfig.insert(e.ids[0]);
             ASSERT_TRUE(e.manager->startEngine());
             ASSERT_TRUE(e.reaches(0, TASK_FAILED));
             ASSERT_TRUE(e.reaches(1, TASK_CONVERTING));
             EXPECT_EQ(e.core.startsOf(e.ids[0]), 0);
         }},
        {"a finish report never replaces a pending stop; the complete task ends finished",
         [](Engine& e) {
             e.begin();
             // Gating the second task's start keeps the worker blocked inside the core while the
             // stop and the finish report arrive.
             e.core.closeGate(e.ids[1]);
             e.manager->OnMessage(LUMO_MSG_PROGRESS, 99'999, 5);  // the worker starts the second task
             ASSERT_TRUE(e.core.waitGated());                     // and holds the lock inside the core
             e.manager->stopEngine();
             // The callback does not wait for the worker's lock.
             auto report = std::async(std::launch::async, [&] {
                 return e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], LUMO_PROGRESS_DONE);
             });
             // The report must return within two seconds while the worker is still blocked; a
             // report that waited for the worker's lock would time out here.
             EXPECT_EQ(report.wait_for(std::chrono::seconds(2)), std::future_status::ready);
             e.core.openGate();
             report.wait();
             ASSERT_TRUE(e.reaches(1, TASK_STOPPED));
             ASSERT_TRUE(e.engineIs(ENGINE_STOP));
             e.settle();
             // Task 0 ends finished, but the finish report neither cancelled the pending stop nor
             // started task 2.
             EXPECT_EQ(e.state(0), TASK_FINISHED);
             EXPECT_EQ(e.state(2), TASK_WAITING);
             EXPECT_EQ(e.manager->getEngineState(), ENGINE_STOP);
         }},
        {"a finish report never replaces a pending pause",
         [](Engine& e) {
             e.begin();
             e.core.closeGate(e.ids[1]);
             e.manager->OnMessage(LUMO_MSG_PROGRESS, 99'999, 5);
             ASSERT_TRUE(e.core.waitGated());
             e.manager->pauseEngine();
             // This report is sent on the test thread before openGate, so it has to return without
             // the worker's lock, as the stop case checks with a timeout.
             e.manager->OnMessage(LUMO_MSG_PROGRESS, e.ids[0], LUMO_PROGRESS_DONE);
             e.core.openGate();
             ASSERT_TRUE(e.reaches(1, TASK_PAUSED));
             ASSERT_TRUE(e.engineIs(ENGINE_PAUSE));
             e.settle();
             EXPECT_EQ(e.state(0), TASK_FINISHED);
             EXPECT_EQ(e.state(2), TASK_WAITING);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new engine with three tasks, so no state carries over from one case to
        // the next.
        Engine e(3);
        c.run(e);
    }
}

TEST(EngineCommands, EngineStatesAfterEachTurnAndTheStopLog) {
    Engine e(2);
    e.begin();
    e.manager->stopEngine();
    ASSERT_TRUE(e.reaches(0, TASK_STOPPED));
    ASSERT_TRUE(PumpUntil([&] { return !e.log->engineStates.empty() && e.log->engineStates.back() == ENGINE_STOP; }));
    // The run's state log starts at TRANSCODING and, after the stop, ends at STOP.
    EXPECT_EQ(e.log->engineStates.front(), ENGINE_TRANSCODING);
    // Puts the stopped task back to waiting for the next run.
    e.manager->resetTasksForRun(false);
    EXPECT_EQ(e.state(0), TASK_WAITING);

    struct Case {
        int state;
        const char* line;
    } cases[] = {
        {ENGINE_STOP, "*** OPERATOR = op ** ENGINE STATUS = STOP"},
        {ENGINE_TRANSCODING, "*** OPERATOR = op ** ENGINE STATUS = TRANSCODING"},
        {ENGINE_PAUSE, "*** OPERATOR = op ** ENGINE STATUS = PAUSE"},
        {3, nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so one case's line cannot satisfy another.
        DebugCapture capture;
        xTaskManager::logEngineStatus(QStringLiteral("op"), c.state);
        if (c.line) EXPECT_TRUE(capture.Has(c.line)) << capture.text();
        else EXPECT_TRUE(capture.text().empty()) << capture.text();
    }
}

TEST(EngineCommands, TagsAtTheStart) {
    Engine e(2);
    e.manager->setExportJrp(true);
    const int id = e.ids[0];
    // An empty entry among the markers is left out, as the JRP and upload
    // writers leave it out.
    auto png = EngineTag(id, 1, "png", JRF_PICTURE_PNG, qRgb(200, 10, 10), true);
    auto thumbs = png->getThumbs();
    // A null entry is put in at position 1 among the picture's thumbs.
    thumbs.insert(thumbs.begin() + 1, nullptr);
    png->setThumbs(thumbs);
    ASSERT_EQ(e.manager->addClip(id, png), 0);
    ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 10, "gif", JRF_PICTURE_GIF, qRgb(200, 10, 10), true)), 0);
    ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 20, "off", JRF_PICTURE_NONE, qRgb(200, 10, 10), false)), 0);
    // Four clips: the "off" clip is unchecked and "none" has no picture.
    ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 30, "none", JRF_PICTURE_NONE, qRgb(200, 10, 10), true)), 0);
    e.begin();
    // Tags are uploaded once for the task that has them.
    EXPECT_EQ(e.manager->uploadsOf(id), 1);
    EXPECT_EQ(e.manager->uploadsOf(e.ids[1]), 0);  // a task without tags uploads nothing

    // One SetYFInfoLst call was made for the task at this start.
    ASSERT_EQ(e.core.tagLists[id].size(), 1u);
    const auto& sent = e.core.tagLists[id][0];
    struct Expect {
        const char* title;
        int kind;
        const char* format;  // of the picture bytes
    } expected[] = {{"png", JRF_PICTURE_PNG, "png"}, {"gif", JRF_PICTURE_JPEG, "jpg"}, {"none", 0, nullptr}};
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < sent.size(); ++i) {
        const JRF_VideoTag& t = sent[i];
        const QString title = QString::fromUtf8(expected[i].title);
        EXPECT_EQ(t.title, title.toStdU16String());
        EXPECT_EQ(t.author, (title + " author").toStdU16String());
        EXPECT_EQ(t.description, (title + " text").toStdU16String());
        EXPECT_EQ(t.url, ("https://example.org/" + title).toStdU16String());
        EXPECT_EQ(t.kind, expected[i].kind) << expected[i].title;
        if (expected[i].format) {
            ASSERT_GT(t.pictureLength, 0u);
            const QImage back = QImage::fromData(t.picture.get(), int(t.pictureLength), expected[i].format);
            // The decoded picture is 8 by 6 pixels.
            EXPECT_EQ(back.size(), QSize(8, 6)) << expected[i].title;
        } else {
            EXPECT_EQ(t.pictureLength, 0u);
        }
        // Each sent tag carries ten points.
        ASSERT_EQ(t.pointCount, 10);
        EXPECT_EQ(t.points[0].x, 12);  // truncated toward zero
        EXPECT_EQ(t.points[0].y, -3);
        EXPECT_EQ(t.points[1].end, t.points[1].start);  // hidden
        EXPECT_GT(t.points[2].end, t.points[2].start);
        EXPECT_EQ(t.points[2].x, 50);
    }
    {
        // The manager's mutex guards jrps, which the worker writes, so it is read under that lock.
        std::lock_guard<std::mutex> guard(e.manager->mutex);
        ASSERT_EQ(e.manager->jrps[id].size(), 3u);  // the checked tags
    }
    ASSERT_FALSE(e.core.threadCounts.empty());
    // The last thread count handed to the core is lumo::UsableProcessors().
    EXPECT_EQ(e.core.threadCounts.back(), lumo::UsableProcessors());

    // A second start uploads nothing again; with every tag unchecked the core
    // keeps the list it had.
    e.manager->stopEngine();
    ASSERT_TRUE(e.reaches(0, TASK_STOPPED));
    ASSERT_TRUE(e.engineIs(ENGINE_STOP));
    std::vector<std::shared_ptr<xClip>> clips;
    e.tasks[0]->getClips(clips);
    for (const auto& clip : clips) clip->setChecked(false);
    e.manager->resetTasksForRun(false);
    e.begin();
    // The second start reached the core, but neither uploaded again nor called SetYFInfoLst,
    // because every tag is unchecked.
    EXPECT_EQ(e.core.startsOf(id), 2);
    EXPECT_EQ(e.manager->uploadsOf(id), 1);
    EXPECT_EQ(e.core.tagLists[id].size(), 1u);
}

TEST(EngineCommands, AnUnhashedSourceIsHashedFirst) {
    Engine e(2, false);
    std::atomic<int> pieces{0};
    // Slow enough for the hasher's once-a-second report.
    e.manager->hashOptions_.beforePiece = [&](int32_t) {
        ++pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    std::vector<int> progress;
    QObject::connect(e.manager.get(), qOverload<int>(&xTaskManager::sig_AsynFresh), e.log.get(), [&](int id) {
        // Only fresh signals for task 0 that arrive while it is hashing record its progress.
        if (id == e.ids[0] && e.state(0) == TASK_HASHING) progress.push_back(e.tasks[0]->getProgress());
    });
    ASSERT_TRUE(e.manager->startEngine());
    ASSERT_TRUE(e.reaches(0, TASK_HASHING));
    // The engine already counts as transcoding while a source is being hashed.
    EXPECT_EQ(e.manager->getEngineState(), ENGINE_TRANSCODING);
    ASSERT_TRUE(e.reaches(0, TASK_CONVERTING));
    const QString hash = e.tasks[0]->getHash();
    EXPECT_EQ(hash.size(), 40);
    EXPECT_NE(hash, xTaskItem::kUnhashedHash);
    EXPECT_GT(pieces.load(), 20);
    ASSERT_FALSE(progress.empty());
    // Every hashing report lies between 1 and 25, and the reports never go back.
    for (int p : progress) {
        EXPECT_GT(p, 0);
        EXPECT_LE(p, 25);
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

}  // namespace
