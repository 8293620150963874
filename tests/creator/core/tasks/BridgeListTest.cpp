// The task list and its signals: remove, clear, move, tags and the task
// state machine where no conversion starts; the two-step tag read against
// a query that claims more than the file holds.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "creator/core/tasks/EmbeddedTags.h"
#include "tests/common/Clips.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
// S is one second in XREFTIME units.
constexpr XREFTIME S = XREFTIME_PER_SECOND;

// Three tasks a, b, c over links to one clip.
struct ThreeTasks : testing::Test {
    // Each test gets a fresh core holding three tasks, a, b and c, in that row order.
    Core core;
    int ids[3] = {-1, -1, -1};
    void SetUp() override {
        const char* names[] = {"a.mp4", "b.mp4", "c.mp4"};
        // Each add of a linked clip must return 0.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(core->addTask(Q(Mp4Named(names[i])), &ids[i], true), 0);
    }
    // Rows() lists the task ids in the list's current row order.
    std::vector<int> Rows() {
        std::vector<int> out;
        for (int r = 0; r < core->taskCount(); ++r) out.push_back(core->taskAtRow(r)->getTaskId());
        return out;
    }
};

// Removing b raises sig_removeTask with its id, and a count signal with the new count of 2. After
// that, the id behaves as unknown: state 0, rowOfTask returns the task count, the core's
// DestroyTask reports E_INVALIDARG, and a second removeTask returns true with no signal.
TEST_F(ThreeTasks, RemoveAnnouncesThenDestroys) {
    QSignalSpy removed(core.manager.get(), &xTaskManager::sig_removeTask);
    QSignalSpy counted(core.manager.get(), &xTaskManager::sig_item_count_changed);
    EXPECT_TRUE(core->removeTask(ids[1]));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toInt(), ids[1]);
    ASSERT_EQ(counted.count(), 1);
    EXPECT_EQ(counted[0][0].toInt(), 2);
    EXPECT_FALSE(core->findTask(ids[1]));
    EXPECT_EQ(core->getTaskState(ids[1]), 0);
    EXPECT_EQ(core->rowOfTask(ids[1]), 2);                    // the count for an unknown id
    EXPECT_EQ(core.core->DestroyTask(ids[1]), E_INVALIDARG);  // the core task went with it
    EXPECT_TRUE(core->removeTask(ids[1]));                    // unknown: true, nothing emitted
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(Rows(), (std::vector<int>{ids[0], ids[2]}));
}

// A clip of b is open in the editor, so clearTasks keeps b. No sig_removeTask is raised for the
// cleared tasks. One count signal carries 1, one engine signal carries ENGINE_STOP, and the core
// task of a cleared item is gone.
TEST_F(ThreeTasks, ClearKeepsATaskWithATagInTheEditor) {
    auto clip = std::make_shared<xClip>(TM_PAIR{0, 5 * S}, ids[1]);
    ASSERT_EQ(core->addClip(ids[1], clip), 0);
    clip->setOpenInEditor(true);
    QSignalSpy removed(core.manager.get(), &xTaskManager::sig_removeTask);
    QSignalSpy counted(core.manager.get(), &xTaskManager::sig_item_count_changed);
    QSignalSpy engine(core.manager.get(), &xTaskManager::sig_engine_states_changed);
    core->clearTasks();
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(counted.count(), 1);
    EXPECT_EQ(counted[0][0].toInt(), 1);
    ASSERT_EQ(engine.count(), 1);
    EXPECT_EQ(engine[0][0].value<E_ENGINE_STATES>(), ENGINE_STOP);
    EXPECT_EQ(Rows(), (std::vector<int>{ids[1]}));
    EXPECT_EQ(core.core->DestroyTask(ids[0]), E_INVALIDARG);
}

// The cases build on each other, starting from a, b, c. Moving a to row 2 gives b, c, a; moving it
// back to 0 gives a, b, c; moving c to row 1 gives a, c, b. Rows -1 and 3 are out of range: they
// change nothing and emit nothing.
TEST_F(ThreeTasks, MoveTask) {
    QSignalSpy moved(core.manager.get(), &xTaskManager::sig_moveTask);
    struct Case {
        int task, row;
        std::vector<int> rows;  // indices into ids
        bool emitted;
    } cases[] = {
        {0, 2, {1, 2, 0}, true},   {0, 0, {0, 1, 2}, true},  {2, 1, {0, 2, 1}, true},
        {1, -1, {0, 2, 1}, false}, {1, 3, {0, 2, 1}, false},
    };
    for (const Case& c : cases) {
        moved.clear();
        core->moveTask(ids[c.task], c.row);
        std::vector<int> want;
        for (int i : c.rows) want.push_back(ids[i]);
        EXPECT_EQ(Rows(), want) << c.task << " to " << c.row;
        ASSERT_EQ(moved.count(), c.emitted ? 1 : 0);
        if (c.emitted) {
            EXPECT_EQ(moved[0][0].toInt(), ids[c.task]);
            EXPECT_EQ(moved[0][1].toInt(), c.row);
            EXPECT_EQ(core->rowOfTask(ids[c.task]), c.row);
        }
    }
    moved.clear();
    // An unknown id is ignored without a signal.
    core->moveTask(12345, 0);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_FALSE(core->taskAtRow(-1));
    EXPECT_FALSE(core->taskAtRow(3));
}

// addClip result codes as expected here: 3 for an unknown task, 0 when added, 7 for the same clip
// again or a range inside an existing one, and 8 while the task is converting or paused.
TEST_F(ThreeTasks, AddAndRemoveClips) {
    QSignalSpy added(core.manager.get(), &xTaskManager::sig_addTaskClip);
    QSignalSpy removed(core.manager.get(), &xTaskManager::sig_removeTaskClip);
    auto first = std::make_shared<xClip>(TM_PAIR{10 * S, 20 * S}, ids[0]);
    auto clash = std::make_shared<xClip>(TM_PAIR{12 * S, 18 * S}, ids[0]);
    auto second = std::make_shared<xClip>(TM_PAIR{30 * S, 40 * S}, ids[0]);
    auto editing = std::make_shared<xClip>(TM_PAIR{50 * S, 55 * S}, ids[0]);
    EXPECT_EQ(core->addClip(999, first), 3);
    EXPECT_EQ(core->addClip(ids[0], first), 0);
    EXPECT_EQ(core->addClip(ids[0], first), 7);
    EXPECT_EQ(core->addClip(ids[0], clash), 7);
    EXPECT_EQ(core->addClip(ids[0], second), 0);
    EXPECT_EQ(core->addClip(ids[0], editing), 0);
    ASSERT_EQ(added.count(), 3);
    EXPECT_EQ(added[0][0].toInt(), ids[0]);
    EXPECT_EQ(added[0][1].toInt(), first->getClipId());
    EXPECT_TRUE(core->hasTags());

    const auto task = core->findTask(ids[1]);
    // b is put into converting and then paused; addClip must refuse in both states and leave b
    // with no clips.
    ASSERT_TRUE(core->setTaskState(task, TASK_CONVERTING));
    EXPECT_EQ(core->addClip(ids[1], std::make_shared<xClip>(TM_PAIR{0, 5 * S}, ids[1])), 8);
    core->setTaskState(task, TASK_PAUSED);
    EXPECT_EQ(task->getState(), TASK_PAUSED);
    EXPECT_EQ(core->addClip(ids[1], std::make_shared<xClip>(TM_PAIR{0, 5 * S}, ids[1])), 8);
    EXPECT_EQ(task->getClipCount(), 0);

    // removeClip returns false for an unknown task or clip id. An id of -1 removes every clip of
    // the task except one open in the editor. Here that is only first, since second was already
    // removed. The editor's clip cannot be removed by its id either.
    EXPECT_FALSE(core->removeClip(999, -1));
    EXPECT_FALSE(core->removeClip(ids[0], 123456));
    EXPECT_TRUE(core->removeClip(ids[0], second->getClipId()));
    ASSERT_EQ(removed.count(), 1);
    editing->setOpenInEditor(true);
    EXPECT_TRUE(core->removeClip(ids[0], -1));
    ASSERT_EQ(removed.count(), 2);
    EXPECT_EQ(removed[1][1].toInt(), first->getClipId());
    EXPECT_EQ(core->findTask(ids[0])->getClipCount(), 1);  // the one in the editor stays
    EXPECT_FALSE(core->removeClip(ids[0], editing->getClipId()));
}

// With eleven checked clips, c is reported as having too many tags; unchecking one leaves ten, and
// -1 comes back. collectClipsToUpload is expected to skip the unchecked clip and the one at
// progress 100, and to keep the others in add order.
TEST_F(ThreeTasks, UploadCandidatesAndTheTenTagLimit) {
    std::vector<std::shared_ptr<xClip>> made;
    for (int k = 0; k < 11; ++k) {
        // The clips start 20 s apart and last 5 s each, so none overlap.
        auto clip = std::make_shared<xClip>(TM_PAIR{k * 20 * S, k * 20 * S + 5 * S}, ids[2]);
        ASSERT_EQ(core->addClip(ids[2], clip), 0);
        made.push_back(clip);
    }
    EXPECT_EQ(core->findTaskWithTooManyTags(), ids[2]);
    made[0]->setChecked(false);
    EXPECT_EQ(core->findTaskWithTooManyTags(), -1);
    made[1]->setUploadProgress(100);
    std::vector<std::shared_ptr<xClip>> upload;
    core->collectClipsToUpload(upload);
    EXPECT_EQ(upload, std::vector<std::shared_ptr<xClip>>(made.begin() + 2, made.end()));
}

// States reached without a real start; the engine's starts are scripted.
TEST_F(ThreeTasks, StateMachineWithoutAStart) {
    // Each step sets a target state and gives the expected return value and resulting state. A
    // true return does not always mean a change: stopped and failed leave a waiting task waiting,
    // and stopped leaves a finished task finished. A pause is refused unless the task is
    // converting.
    const auto task = core->findTask(ids[0]);
    QSignalSpy fresh(core.manager.get(), qOverload<int>(&xTaskManager::sig_AsynFresh));
    QSignalSpy status(core.manager.get(), &xTaskManager::sig_AsynItemStatusChanged);
    struct Step {
        int to;
        bool result;
        int state;
    } steps[] = {
        {TASK_WAITING, false, TASK_WAITING},                                           // no change
        {TASK_STOPPED, true, TASK_WAITING},                                            // waiting stays waiting
        {TASK_FAILED, true, TASK_WAITING},        {TASK_PAUSED, false, TASK_WAITING},  // only from converting
        {TASK_CONVERTING, true, TASK_CONVERTING}, {TASK_FINISHED, true, TASK_FINISHED},
        {TASK_STOPPED, true, TASK_FINISHED},  // finished stays finished
        {TASK_WAITING, true, TASK_WAITING},
    };
    // changes counts only real state changes; sig_AsynFresh and sig_AsynItemStatusChanged must
    // each be raised once per change and never for a step that keeps the state.
    int changes = 0, previous = task->getState();
    for (const Step& s : steps) {
        // Before each step to waiting, the progress is set to 5000, so a real change to waiting
        // can be seen to reset it to 0.
        if (s.to == TASK_WAITING) task->setProgress(5000);
        EXPECT_EQ(core->setTaskState(task, s.to), s.result) << previous << " to " << s.to;
        EXPECT_EQ(task->getState(), s.state) << previous << " to " << s.to;
        if (s.state != previous) ++changes;
        ASSERT_EQ(fresh.count(), changes);
        ASSERT_EQ(status.count(), changes);
        if (s.state != previous) {
            EXPECT_EQ(status.last()[0].toInt(), ids[0]);
            EXPECT_EQ(status.last()[1].toInt(), s.state);
        }
        if (s.to == TASK_WAITING && s.state != previous) { EXPECT_EQ(task->getProgress(), 0); }
        previous = s.state;
        // The other two tasks stay waiting, so the count is 3 when a is waiting and 1 otherwise.
        EXPECT_EQ(core->countTasksInState(s.state), s.state == TASK_WAITING ? 3 : 1);
    }
}

// The fake core counts starts and resumes and can be told to fail a start or abort hashing.
// Converting a paused task reports no change, yet resumes it without a new start. A failed start
// leaves the task failed. An aborted hash leaves it paused even though the call returns true.
TEST_F(ThreeTasks, PauseResumeAndFailedStarts) {
    const auto task = core->findTask(ids[0]);
    ASSERT_TRUE(core->setTaskState(task, TASK_CONVERTING));
    core->setTaskState(task, TASK_PAUSED);  // the core refuses an unstarted pause; paused anyway
    EXPECT_EQ(task->getState(), TASK_PAUSED);
    const int starts = core->starts;
    EXPECT_FALSE(core->setTaskState(task, TASK_CONVERTING));  // a resume reports no change
    EXPECT_EQ(core->starts, starts);                          // only the core task restarts
    EXPECT_EQ(core->resumes, 1);
    EXPECT_EQ(task->getState(), TASK_CONVERTING);

    const auto other = core->findTask(ids[1]);
    core->startResult = false;
    EXPECT_FALSE(core->setTaskState(other, TASK_CONVERTING));
    EXPECT_EQ(other->getState(), TASK_FAILED);
    EXPECT_TRUE(core->setTaskState(other, TASK_WAITING));
    core->abortHashing_ = true;
    EXPECT_TRUE(core->setTaskState(other, TASK_CONVERTING));
    EXPECT_EQ(other->getState(), TASK_PAUSED);
}

// The output file is deleted only when a task handed to the core is stopped below full progress
// (10,000). A complete output, a task already finished and a task that never started all keep
// their files. Every case reuses a and returns it to waiting at the end.
TEST_F(ThreeTasks, PartialOutputsAreDeletedOnlyWhenUnfinished) {
    const fs::path dir = ScratchPath("outputs");
    fs::create_directories(dir);
    struct Case {
        const char* name;
        int progress;
        bool start;  // converting (handed to the core) before the stop
        int before;  // the state before the stop when not started
        bool kept;
    } cases[] = {
        {"partial.jrf", 4000, true, 0, false},
        {"complete.jrf", 10'000, true, 0, true},
        {"finished.jrf", 4000, false, TASK_FINISHED, true},
        {"earlier.jrf", 0, false, TASK_WAITING, true},
    };
    for (const Case& c : cases) {
        const auto task = core->findTask(ids[0]);
        // The set may report no change when a is already converting, so the state itself is
        // accepted as proof.
        ASSERT_TRUE(core->setTaskState(task, TASK_CONVERTING) || task->getState() == TASK_CONVERTING);
        if (c.before == TASK_FINISHED) core->setTaskState(task, TASK_FINISHED);
        if (c.before == TASK_WAITING) core->setTaskState(task, TASK_WAITING);
        const fs::path out = dir / c.name;
        std::ofstream(out) << "partial";
        task->setOutputPath(Q(out));
        task->setProgress(c.progress);
        // The task is stopped and then failed, so both paths out of converting run over the same
        // file.
        for (int to : {TASK_STOPPED, TASK_FAILED}) core->setTaskState(task, to);
        EXPECT_EQ(fs::exists(out), c.kept) << c.name;
        core->setTaskState(task, TASK_WAITING);
    }
}

// An item already removed from the list ignores every state request: it returns false, raises no
// signal and starts nothing.
TEST_F(ThreeTasks, AnItemThatLeftTheListIsNotChanged) {
    const auto task = core->findTask(ids[2]);
    ASSERT_TRUE(core->removeTask(ids[2]));
    QSignalSpy status(core.manager.get(), &xTaskManager::sig_AsynItemStatusChanged);
    for (int to : {TASK_CONVERTING, TASK_STOPPED, TASK_CREATED}) EXPECT_FALSE(core->setTaskState(task, to));
    EXPECT_EQ(task->getState(), TASK_WAITING);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(core->starts, 0);
}

// Readers on other threads while the GUI thread reorders and removes.
TEST_F(ThreeTasks, FindTaskFromOtherThreads) {
    // Three threads call findTask and getTaskState without pause while this thread moves tasks 200
    // times and then removes them all. The checks are on the final list; found only gives the
    // readers work that cannot be dropped.
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done)
                for (int id : ids)
                    if (core->findTask(id) && core->getTaskState(id) == TASK_WAITING) ++found;
        });
    // Round r moves task r % 3 to row (7r) % 3, so every task visits every row.
    for (int round = 0; round < 200; ++round) core->moveTask(ids[round % 3], (round * 7) % 3);
    for (int id : ids) core->removeTask(id);
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(core->taskCount(), 0);
    for (int id : ids) EXPECT_FALSE(core->findTask(id));
}

// A tag query that claims what it likes and counts the calls.
class ClaimingQuery final : public IVideoTagQuery {
public:
    // count is what GetTagCount reports, and pointCount and pictureLength are what every GetTag
    // claims.
    uint32_t count = 1;
    int32_t pointCount = 0;
    uint32_t pictureLength = 0;
    // fills counts GetTag calls that arrive with a points or picture buffer set, which is the
    // second step of the two-step read.
    int fills = 0;
    // The reference counting returns constants, because the query lives on the stack of the test.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTagCount(uint32_t* out) override {
        *out = count;
        return S_OK;
    }
    // Every tag is reported as running from 10 s to 20 s, with the claimed lengths, whatever index
    // is asked for.
    HRESULT GetTag(uint32_t, JRF_VideoTag* tag) override {
        if (tag->points || tag->picture) ++fills;
        tag->start = 10 * S;
        tag->end = 20 * S;
        tag->pointCount = pointCount;
        tag->pictureLength = pictureLength;
        return S_OK;
    }
};

// The file claims 10,000 bytes, and each point is taken as 24 bytes. So 416 points (9,984 bytes)
// are read, while 417 points (10,008), a 10,001-byte picture, or 400 points plus 500 bytes
// (10,100) are refused. Negative and maximal counts are refused as well. A refused tag must never
// reach the fill step.
TEST(EmbeddedTags, LengthsBeyondTheFileAreNotAllocated) {
    constexpr int64_t kFile = 10'000;
    struct Case {
        int32_t points;
        uint32_t picture;
        bool read;
    } cases[] = {
        {0, 0, true},    {10, 100, true},       {416, 0, true},  // 416 x 24 = 9,984
        {417, 0, false}, {0, 10'001, false},    {400, 500, false},
        {-1, 0, false},  {INT32_MAX, 0, false}, {0, UINT32_MAX, false},
    };
    for (const Case& c : cases) {
        ClaimingQuery query;
        query.pointCount = c.points;
        query.pictureLength = c.picture;
        const auto tags = lumo::ReadEmbeddedTags(&query, kFile);
        EXPECT_EQ(tags.size(), c.read ? 1u : 0u) << c.points << " " << c.picture;
        EXPECT_EQ(query.fills, c.read ? 1 : 0) << c.points << " " << c.picture;
    }
    ClaimingQuery many;
    many.count = UINT32_MAX;
    // UINT32_MAX tags claimed in a 50-byte file yield only 50 tags; a null query yields none.
    EXPECT_EQ(lumo::ReadEmbeddedTags(&many, 50).size(), 50u);  // no more tags than bytes
    EXPECT_TRUE(lumo::ReadEmbeddedTags(nullptr, kFile).empty());
}

}  // namespace
