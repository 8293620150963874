/*
 * Keeps the task list, moves each task through its states and turns engine commands, core
 * callbacks and project loads into changes of that list. A source enters through addTask or a
 * project load: probeSource checks it, createCoreTask makes the core task and admitTask lists it
 * and emits the signals. Engine commands are posted, and the worker runs them in runCommand, which
 * calls setTaskState task by task; setTaskState hands each target state to one of the to… helpers,
 * then rekeys and signals. The recursive lock_ guards the list and engineState_, and a starting
 * task may give it up while its source is hashed. abortHashing_ is raised by a remove, a clear, a
 * pause or a stop to cut such a hash short.
 */
#include "creator/core/tasks/xTaskManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/OutputFiles.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/StreamNames.h"
#include "creator/core/tasks/EmbeddedTags.h"
#include "platform/DebugOutput.h"
#include "platform/Processors.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// probeSource accepts only the container values listed here; any other value, including one that
// no name maps to, makes the source kUnsupported.
bool IsListedContainer(int container) {
    switch (container) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 10:
    case 11:
    case 14:
    case 17:
    case 19:
    case 24: return true;
    default: return false;
    }
}

// A busy task is refused new tags by addClip, and removeTask stops it and posts a task-ended
// command before destroying it.
bool IsBusy(int state) { return state == TASK_CONVERTING || state == TASK_PAUSED; }

// The pointer aims into the QString's own UTF-16 buffer, so it is valid only while that QString
// lives and is unchanged; every use here passes it straight into one call.
const WCHAR* Wide(const QString& text) { return reinterpret_cast<const WCHAR*>(text.utf16()); }

// Turns an add result into the phrase a load lists as a problem; kUnsupported and any code not
// named here read as not convertible.
QString AddRefusal(int code) {
    switch (code) {
    case xTaskManager::kDuplicate: return QStringLiteral("already in the list");
    case xTaskManager::kTooShort: return QStringLiteral("shorter than a minute");
    case xTaskManager::kEmptyPath: return QStringLiteral("an empty path");
    default: return QStringLiteral("not a video file that can be converted");
    }
}

// Works out a result per key on threads of its own, the keys taken in their
// order, each once; the caller takes them in any order. Its threads stop at
// the next key once `stop` holds and end with the object.
template <class Result>
class AheadOfTime {
public:
    // The threads start in the body, after every member, threads_ included, is built. At most one
    // thread per key is started, so no key means no thread, and then take returns at once, since
    // stopped_ (0) already equals threads_.size() (0).
    AheadOfTime(QStringList keys, int threads, std::function<Result(const QString&)> work, std::function<bool()> stop)
        : keys_(std::move(keys)), results_(size_t(keys_.size())), work_(std::move(work)), stop_(std::move(stop)) {
        for (int i = 0; i < threads && i < keys_.size(); ++i) threads_.emplace_back([this] { run(); });
    }
    // Raising ended_ makes each thread stop before its next key; a work_ call already running is
    // finished first, so destruction waits for it.
    ~AheadOfTime() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        for (auto& thread : threads_) thread.join();
    }
    AheadOfTime(const AheadOfTime&) = delete;
    AheadOfTime& operator=(const AheadOfTime&) = delete;

    // The key's result, waited for; nothing for a key not given or when the
    // threads stopped first.
    std::optional<Result> take(const QString& key) {
        // The search starts at next_, so keys taken in their list order each cost a short scan; a
        // key taken out of order falls back to a search of the whole list. With keys a, b, c,
        // take(b) sets next_ to 2, and a later take(a) fails from 2, then finds index 0. next_ is
        // unguarded, so only one thread may take.
        const qsizetype i = keys_.indexOf(key, next_);
        const qsizetype at = i >= 0 ? i : keys_.indexOf(key);
        if (at < 0) return std::nullopt;
        next_ = at + 1;
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait ends when this key's result is stored or when every thread has stopped; in the
        // second case a slot no thread filled stays empty and nothing is returned.
        done_.wait(lock, [&] { return results_[size_t(at)].has_value() || stopped_ == threads_.size(); });
        return results_[size_t(at)];
    }

private:
    void run() {
        for (;;) {
            // fetch_add gives each index to exactly one thread, so no key is worked twice; keys
            // are started in list order but may finish in any order.
            const size_t i = taken_.fetch_add(1);
            // stop_ is asked before each key and without mutex_, so a stop takes effect at the
            // next key, never in the middle of one.
            bool end = i >= results_.size() || stop_();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                end |= ended_;
            }
            if (end) break;
            // work_ runs without mutex_, so takers and the other threads are not held up while a
            // key is worked.
            Result result = work_(keys_[qsizetype(i)]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_[i] = std::move(result);
            }
            // All waiters are woken because each one waits for a key of its own.
            done_.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counting the stopped threads lets take end its wait once no thread is left to fill
            // its slot.
            ++stopped_;
        }
        done_.notify_all();
    }

    const QStringList keys_;
    // mutex_ guards results_, ended_ and stopped_.
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::optional<Result>> results_;
    bool ended_ = false;
    size_t stopped_ = 0;
    // An atomic, since every thread draws the next index without mutex_.
    std::atomic<size_t> taken_{0};
    qsizetype next_ = 0;  // the taker's own
    const std::function<Result(const QString&)> work_;
    const std::function<bool()> stop_;
    std::vector<std::thread> threads_;
};

}  // namespace

// The core reports to this object from its own threads through OnMessage, so the error and
// hashing-progress signals are queued to this object's own slots, which then run on its thread.
// The worker is started last, once every member that runCommand touches is built.
xTaskManager::xTaskManager(ITaskManager* core)
    : core_(core), settings_(core), run_(core, tasks_, settings_, abortHashing_, hashOptions_),
      projectLoader_([this](bool soon) { wakeProjectLoad(soon); }) {
    if (core_) core_->SetCallBack(this);
    connect(this, qOverload<int, int>(&xTaskManager::sig_AsynTaskError), this, &xTaskManager::slot_AsynTaskError,
            Qt::QueuedConnection);
    connect(this, qOverload<int, int, int>(&xTaskManager::sig_AsynFresh), this, &xTaskManager::slot_AsynFresh,
            Qt::QueuedConnection);
    project_.setNotify([this](const ProjectNotice& notice) {
        emit sig_projectNotice(notice.kind, notice.task, notice.file, notice.detail);
    });
    worker_.start([this](int command, bool taskEnded) { runCommand(command, taskEnded); });
}

// The project load is cancelled first so that no posted adds arrive while the engine and the
// worker are shut down.
xTaskManager::~xTaskManager() {
    qDebug() << "xTrackManager~begin";
    projectLoader_.cancel();
    shutdownWorker();
    qDebug() << "xTrackManager~end";
}

// stopEngine posts a stop command before the worker is shut down.
void xTaskManager::shutdownWorker() {
    if (!worker_.running()) return;
    stopEngine();
    worker_.shutdown();
}

// ---- the task list ----

xTaskManager::SourceProbe xTaskManager::probeSource(const QString& source) {
    // probe.result keeps SourceProbe's initial value unless the container, the video codec or the
    // duration refuses the source. No member is touched, which lets a project load probe sources
    // on threads of its own.
    SourceProbe probe;
    probe.source = source;
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    GetMediaInfo(Wide(source), info);
    probe.container = ContainerFromString(lumo::StreamName(info->containerName));
    const int videoCodec = info->videoCount > 0
                               ? VideoEncoderFromString(lumo::StreamName(info->videoStreams[0]->codecName))
                               : int(E_V_NOT_RECOGNISED);
    if (info->audioCount > 0) AudioEncoderFromString(lumo::StreamName(info->audioStreams[0]->codecName));
    probe.fileSize = info->fileSize;
    // The container and codec are checked first: a short file in an unlisted container reports
    // kUnsupported, not kTooShort.
    if (!IsListedContainer(probe.container) || videoCodec == E_V_NOT_RECOGNISED) probe.result = kUnsupported;
    else if (info->duration < kMinDurationMs) probe.result = kTooShort;
    return probe;
}

// Gives each file one key however it is written, so the path index finds duplicates:
// "/v/./x/../a.mp4" and "/v/a.mp4" both yield "/v/a.mp4", and a relative path is made absolute
// against the current directory.
QString xTaskManager::sourceKey(const QString& path) {
    return QDir::cleanPath(QFileInfo(QDir::toNativeSeparators(path)).absoluteFilePath());
}

// The cheap checks come first and the duplicate check comes before the probe, so a listed file is
// never probed again. lock_ is held across the probe and the core task's creation; admitTask takes
// the recursive lock once more. The new id is stored before admitTask, which may still refuse the
// task as a duplicate.
int xTaskManager::addTask(const QString& path, int* id, bool checkSuffix) {
    if (path.isEmpty()) return kEmptyPath;
    if (path.contains(QChar(0))) return kUnsupported;  // names no file
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const QString source = sourceKey(path);
    if (tasks_.containsPath(source)) return kDuplicate;
    const SourceProbe probe = probeSource(source);
    if (probe.result != kAdded) return probe.result;
    if (checkSuffix && !isSupportedFile(source)) return kUnsupported;

    int32_t newId = -1;
    const auto embedded = createCoreTask(probe, &newId);
    if (id) *id = newId;
    return admitTask(probe, newId, embedded);
}

// Only a JRF container yields embedded clips. With no core, the id keeps the caller's initial
// value (-1 in both callers) and the clips are read with that id.
std::vector<std::shared_ptr<xClip>> xTaskManager::createCoreTask(const SourceProbe& probe, int32_t* id) {
    if (core_) core_->CreateTask(Wide(probe.source), id);
    return probe.container == E_CON_JRF ? embeddedClips(probe.source, probe.fileSize, *id)
                                        : std::vector<std::shared_ptr<xClip>>();
}

// Checked again because a project load probes and creates on its loader thread without lock_, so
// another add may have listed the same source meanwhile; the core task just created is then
// destroyed. A source larger than kHashLimit gets kUnhashedHash, and since startTask hashes only
// an empty hash, it is never hashed.
int xTaskManager::admitTask(const SourceProbe& probe, int32_t newId,
                            const std::vector<std::shared_ptr<xClip>>& embedded) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (tasks_.containsPath(probe.source)) {
        if (core_) core_->DestroyTask(newId);
        return kDuplicate;
    }
    auto task = std::make_shared<xTaskItem>(newId);
    task->setState(TASK_WAITING);
    task->setSourcePath(probe.source);
    task->setContainer(probe.container);
    if (probe.fileSize > xTaskItem::kHashLimit) task->setHash(xTaskItem::kUnhashedHash);
    tasks_.append(task);
    // A clip that insertClip refuses gets no signal; the clip signals go out before sig_addTask.
    for (const auto& clip : embedded)
        if (task->insertClip(clip)) emit sig_addTaskClip(newId, clip->getClipId());
    emit sig_addTask(newId);
    emit sig_item_count_changed(taskCount());
    return kAdded;
}

// Returns the clips read from the file's embedded tags, each made for taskId; each interface is
// released only when the call filled it in.
std::vector<std::shared_ptr<xClip>> xTaskManager::embeddedClips(const QString& path, int64_t fileSize, int taskId) {
    IJRFDemuxFilter* demux = nullptr;
    IVideoTagQuery* query = nullptr;
    GetJRFVideoTagInterface(Wide(path), &demux, &query);
    // The record's size may be missing; the file on disk bounds every length.
    const int64_t limit = std::max<int64_t>(fileSize, QFileInfo(path).size());
    std::vector<std::shared_ptr<xClip>> clips;
    for (const auto& tag : lumo::ReadEmbeddedTags(query, limit))
        clips.push_back(lumo::ClipFromEmbeddedTag(*tag, taskId));
    if (query) query->Release();
    if (demux) demux->Release();
    return clips;
}

// abortHashing_ is raised before lock_ is taken, so a start that is hashing and has given lock_ up
// sees it and gives up the hash. An id not in the list still reports true. A busy task is stopped
// and a task-ended command is posted so the worker moves on to the next task.
bool xTaskManager::removeTask(int id) {
    abortHashing_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return true;
    emit sig_removeTask(id);
    if (IsBusy(task->getState())) {
        setTaskState(task, TASK_STOPPED);
        postCommand(kCommandTaskEnded);
    }
    if (core_) core_->DestroyTask(id);
    tasks_.erase(id);
    emit sig_item_count_changed(taskCount());
    return true;
}

// The loop runs over a copy of the rows because it erases from the list. A task that is editing a
// clip is kept. The count signal goes out whenever the list was not empty before, even if every
// task was kept, and the engine is reported stopped in any case.
void xTaskManager::clearTasks() {
    abortHashing_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::vector<std::shared_ptr<xTaskItem>> all = tasks_.rows();
    for (const auto& task : all) {
        if (task->isEditingClip()) continue;
        if (IsBusy(task->getState())) setTaskState(task, TASK_STOPPED);
        if (core_) core_->DestroyTask(task->getTaskId());
        tasks_.erase(task->getTaskId());
    }
    if (!all.empty()) emit sig_item_count_changed(taskCount());
    engineState_ = ENGINE_STOP;
    emit sig_engine_states_changed(ENGINE_STOP);
}

void xTaskManager::moveTask(int id, int row) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The signal goes out only when the list accepted the move.
    if (tasks_.move(id, row)) emit sig_moveTask(id, row);
}

int xTaskManager::rowOfTask(int id) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return tasks_.rowOf(id);
}

std::shared_ptr<xTaskItem> xTaskManager::taskAtRow(int row) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return tasks_.atRow(row);
}

int xTaskManager::countTasksInState(int state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return tasks_.countInState(state);
}

int xTaskManager::getTaskState(int id) const {
    const auto task = findTask(id);
    // An id not in the list reports TASK_CREATED.
    return task ? task->getState() : TASK_CREATED;
}

// ---- the task state machine ----

bool xTaskManager::setTaskState(const std::shared_ptr<xTaskItem>& task, int state) {
    // Only a task still in the list changes, and only to a state other than its own. Each handler
    // returns the state to store and the result to report, and these may differ: a resume the core
    // accepts stores CONVERTING yet returns false, while one it refuses stores FAILED and returns
    // false, so callers read the state afterwards rather than the result.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!tasks_.contains(task)) return false;
    const int old = task->getState();
    if (state == old) return false;
    StateChange change{old, true};
    switch (state) {
    case TASK_WAITING: change = toWaiting(task); break;
    case TASK_PAUSED:
        // Only a converting task can be paused; pauseAll relies on this to leave every other task
        // alone.
        if (old != TASK_CONVERTING) return false;
        change = toPaused(task);
        break;
    case TASK_CONVERTING:
        // A task paused before it reached the core (during hashing) starts afresh.
        if (old == TASK_PAUSED && task->getHandedToCore()) {
            change = toResumed(task);
        } else {
            const auto started = toStarted(task, old);
            if (!started) return false;
            change = *started;
        }
        break;
    default: change = toEnded(task, old, state); break;
    }
    // The index is rekeyed and the signals sent only when the stored state really changes. Leaving
    // CONVERTING or PAUSED takes the task's output off the record of files being written.
    if (change.next != old) {
        if (change.next != TASK_CONVERTING && change.next != TASK_PAUSED) noteOutput(task, false);
        rekeyState(task, change.next);
        emit sig_AsynFresh(task->getTaskId());
        emit sig_AsynItemStatusChanged(task->getTaskId(), change.next);
    }
    return change.result;
}

// Clearing handed-to-core makes the next CONVERTING go through toStarted, not toResumed.
xTaskManager::StateChange xTaskManager::toWaiting(const std::shared_ptr<xTaskItem>& task) {
    stopCoreTask(task);
    task->setProgress(0);
    task->setHandedToCore(false);
    return {TASK_WAITING, true};
}

xTaskManager::StateChange xTaskManager::toPaused(const std::shared_ptr<xTaskItem>& task) {
    // The task is stored as paused even when the core refuses the pause; only the result carries
    // the core's answer.
    return {TASK_PAUSED, pauseCoreTask(task)};
}

xTaskManager::StateChange xTaskManager::toResumed(const std::shared_ptr<xTaskItem>& task) {
    // A resume reports no change; one the core refuses fails the task.
    if (resumeTask(task)) return {TASK_CONVERTING, false};
    run_.abandon(task);
    return {TASK_FAILED, false};
}

// startTask may give lock_ up while it hashes, so the task's membership is checked again once it
// returns. A failed start while abortHashing_ is raised was cut short by a remove, a pause or a
// stop and becomes PAUSED; any other failure abandons the run and fails the task.
std::optional<xTaskManager::StateChange> xTaskManager::toStarted(const std::shared_ptr<xTaskItem>& task, int old) {
    const bool started = startTask(task);
    // Removed or cleared while its source was hashed: left alone.
    if (!tasks_.contains(task)) return std::nullopt;
    StateChange change{TASK_CONVERTING, true};
    if (!started) {
        if (abortHashing_) {
            change.next = TASK_PAUSED;
        } else {
            run_.abandon(task);
            change = {TASK_FAILED, false};
        }
    }
    // The state index still holds the state of the hashing step.
    if (change.next == old) rekeyState(task, change.next);
    return change;
}

// The progress is read before the core task is stopped, since a stop may clear it, and that value
// decides what dropPartialOutput removes. A waiting or finished task keeps its state: stopAll on a
// WAITING task yields WAITING, no change and true.
xTaskManager::StateChange xTaskManager::toEnded(const std::shared_ptr<xTaskItem>& task, int old, int state) {
    const int progress = task->getProgress();
    if (stopCoreTask(task) && state != TASK_FINISHED) task->setProgress(0);
    if ((state == TASK_STOPPED || state == TASK_FAILED) && IsBusy(old)) run_.dropPartialOutput(task, progress);
    return {old != TASK_WAITING && old != TASK_FINISHED ? state : old, true};
}

// ---- tags ----

int xTaskManager::addClip(int id, const std::shared_ptr<xClip>& clip, QString* why) {
    // Refusals come in order: no such task, a busy task, a tag beyond the JRP limits (its reason
    // goes to *why when given), then insertClip's own refusal, which has no reason.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return kNoSuchTask;
    if (IsBusy(task->getState())) return kTaskBusy;
    // Within the limits a JRP file of the task can hold and read back.
    if (const QString refusal = lumo::TagLimitRefusal(*task, *clip); !refusal.isEmpty()) {
        qWarning().noquote() << "tag refused:" << refusal;
        if (why) *why = refusal;
        return kClipRefused;
    }
    if (!task->insertClip(clip)) return kClipRefused;
    emit sig_addTaskClip(id, clip->getClipId());
    return kClipAdded;
}

bool xTaskManager::removeClip(int id, int clipId) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return false;
    // -1 removes every clip of the task. The project is saved after each change; an unknown clip
    // id returns false without a save.
    if (clipId == -1) {
        std::vector<std::shared_ptr<xClip>> clips;
        task->getClips(clips);
        for (const auto& clip : clips)
            if (task->removeClip(clip->getClipId())) emit sig_removeTaskClip(id, clip->getClipId());
        saveProject();
        return true;
    }
    if (!task->removeClip(clipId)) return false;
    emit sig_removeTaskClip(id, clipId);
    saveProject();
    return true;
}

bool xTaskManager::setTagInfoList(const std::shared_ptr<xTaskItem>& task, bool writeJrp, const QString& jrpPath,
                                  const std::vector<std::shared_ptr<xClip>>& tags, bool send) {
    // Always reports true: a JRP that cannot be written and tags the core refuses are only logged.
    // An empty jrpPath goes through writeTaskJrp, which calls writeJrpFile with the same empty
    // path.
    if (!task) return true;
    if (writeJrp) {
        const bool written = jrpPath.isEmpty() ? writeTaskJrp(task, tags) : writeJrpFile(task, tags, jrpPath);
        if (!written) logEngineStatus(QStringLiteral("## WRITE JRP ERROR!"), engineState_.load());
    }
    if (send && !run_.sendTags(task, tags))
        logEngineStatus(QStringLiteral("## SetYFInfoLst ERROR!"), engineState_.load());
    return true;
}

bool xTaskManager::uploadTaskTags(const std::shared_ptr<xTaskItem>& task) {
    // The upload engine's single instance takes the task; the result is always true.
    xUploadEngine::instance()->uploadTaskTags(task);
    return true;
}

bool xTaskManager::writeTaskJrp(const std::shared_ptr<xTaskItem>& task,
                                const std::vector<std::shared_ptr<xClip>>& tags) {
    return writeJrpFile(task, tags, QString());
}

// ---- the core by task id ----

std::shared_ptr<IPreview> xTaskManager::getPreview(int id) {
    const auto task = findTask(id);
    if (!task || !core_) return nullptr;
    // The preview is made once per task and kept on the task; later calls return the kept one.
    if (!task->getPreview()) {
        std::shared_ptr<IPreview> preview;
        core_->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview);
        task->setPreview(preview);
    }
    return task->getPreview();
}

std::shared_ptr<Lumo_DetailMediaInfo> xTaskManager::getMediaInfo(int id) {
    if (!findTask(id) || !core_) return nullptr;
    return core_->GetTaskMediaInfo(id);
}

void xTaskManager::setSubtitleConfig(int id, const SubtitleConfig* config) {
    if (core_) core_->SetSubtitleConfig(id, config);
}

std::shared_ptr<SubtitleConfig> xTaskManager::getSubtitleConfig(int id) {
    return core_ ? core_->GetSubtitleConfig(id) : nullptr;
}

void xTaskManager::setAudioConfig(int id, const AudioConfig* config) {
    if (core_) core_->SetAudioConfig(id, config);
}

std::shared_ptr<AudioConfig> xTaskManager::getAudioConfig(int id) {
    return core_ ? core_->GetAudioConfig(id) : nullptr;
}

int xTaskManager::setOwnerWindow(HWND window) { return core_ ? core_->SetOwnerWindow(window) : E_FAIL; }

bool xTaskManager::isAccelerated(int id) { return core_ && core_->IsAccelerated(id); }

// ---- the core's callback and the queued slots ----

int32_t xTaskManager::OnMessage(int32_t message, int32_t taskId, int32_t value) {
    // Runs on the core's callback threads. Progress is only ever raised, under progressLock_: with
    // 600 stored, a report of 550 keeps 600 yet still counts as a change and refreshes the row.
    // The task-ended command is posted once, on the report that first reaches LUMO_PROGRESS_DONE.
    // Any other message, or a message whose task is not found, goes to the queued error slot.
    const auto task = findTask(taskId);
    if (task && message == LUMO_MSG_PROGRESS) {
        bool changed = false;
        bool done = false;
        {
            std::lock_guard<std::mutex> guard(progressLock_);
            const int stored = task->getProgress();
            if (value != stored) {
                changed = true;
                const int raised = std::max(value, stored);
                task->setProgress(raised);
                done = raised >= LUMO_PROGRESS_DONE && stored < LUMO_PROGRESS_DONE;
            }
        }
        if (!changed) return 0;
        if (done) postCommand(kCommandTaskEnded);
        emit sig_AsynFresh(taskId);
        return 0;
    }
    emit sig_AsynTaskError(taskId, message);
    return 0;
}

void xTaskManager::slot_AsynFresh(int task_id, int, int progress) {
    // A hashing report that arrives after its task left the list is dropped.
    if (!findTask(task_id)) return;
    // Hashing percents are divided by four before they join the progress: a report of 80 enters as
    // 20.
    OnMessage(LUMO_MSG_PROGRESS, task_id, progress / 4);
}

void xTaskManager::slot_AsynTaskError(int task_id, int error_msg) {
    // Only a converting task fails, its failure text set before the state change so the text is in
    // place when the state signal goes out. A full disk raises its own signal and posts nothing;
    // any other message posts a task-ended command so the worker goes on.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(task_id);
    if (task && task->getState() == TASK_CONVERTING) {
        task->setFailure(reportedFailure(task, error_msg));
        setTaskState(task, TASK_FAILED);
    }
    if (error_msg == LUMO_MSG_DISK_FULL) emit sig_AsynDiskFull();
    else postCommand(kCommandTaskEnded);
}

// ---- commands ----

int xTaskManager::getEngineState() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return engineState_.load();
}

// A pause is resumed rather than restarted; while transcoding, nothing is posted and false is
// returned.
bool xTaskManager::startEngine() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int state = engineState_.load();
    if (state == ENGINE_TRANSCODING) return false;
    postCommand(state == ENGINE_PAUSE ? kCommandResume : kCommandStart);
    return true;
}

bool xTaskManager::pauseEngine() {
    // Raised before the post and without lock_, so a start that is hashing can give up at once
    // instead of waiting for the worker's turn.
    abortHashing_ = true;
    postCommand(kCommandPause);
    return true;
}

bool xTaskManager::stopEngine() {
    abortHashing_ = true;
    postCommand(kCommandStop);
    return true;
}

// Without `all`, finished tasks are left alone; every other task goes back to WAITING.
void xTaskManager::resetTasksForRun(bool all) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) {
        if (!all && task->getState() == TASK_FINISHED) continue;
        setTaskState(task, TASK_WAITING);
        emit sig_AsynFresh(task->getTaskId());
    }
}

void xTaskManager::logEngineStatus(const QString& op, int state) {
    const char* word = nullptr;
    // A state not named here logs nothing.
    switch (state) {
    case ENGINE_STOP: word = " ** ENGINE STATUS = STOP"; break;
    case ENGINE_TRANSCODING: word = " ** ENGINE STATUS = TRANSCODING"; break;
    case ENGINE_PAUSE: word = " ** ENGINE STATUS = PAUSE"; break;
    default: return;
    }
    OutputDebugStringA(("*** OPERATOR = " + op.toStdString() + word + "\n").c_str());
}

// ---- the worker ----

void xTaskManager::runCommand(int command, bool taskEnded) {
    // Runs on the worker. Pause and stop set the engine state themselves; start and resume
    // recompute it from the tasks' states afterwards. The engine state signal goes out after every
    // command, even one not named here.
    bool recompute = false;
    switch (command) {
    case kCommandPause:
        // A task whose output is complete is finished, never paused.
        finishCompletedTasks();
        pauseAll();
        engineState_ = ENGINE_PAUSE;
        break;
    case kCommandStop:
        finishCompletedTasks();
        stopAll();
        engineState_ = ENGINE_STOP;
        break;
    case kCommandStart:
        emitEngineState(ENGINE_TRANSCODING);
        if (tasks_.anyIn({TASK_WAITING})) startNextTask(true);
        recompute = true;
        break;
    case kCommandResume:
        emitEngineState(ENGINE_TRANSCODING);
        // A waiting task is started only when every paused task was dealt with and none of them is
        // converting.
        if (resumeAll() && !tasks_.anyIn({TASK_CONVERTING}) && tasks_.anyIn({TASK_WAITING})) startNextTask(false);
        recompute = true;
        break;
    default: break;
    }
    // A pause or a stop ends the run: a task-ended report only finishes.
    if (taskEnded && command != kCommandPause && command != kCommandStop) {
        finishCompletedTasks();
        // STOPPED tasks are not named in this check, although startNextTask would take them.
        if (tasks_.anyIn({TASK_WAITING, TASK_PAUSED, TASK_CONVERTING})) startNextTask(true);
        recompute = true;
    }
    if (recompute) recomputeEngineState();
    emit sig_engine_states_changed(E_ENGINE_STATES(engineState_.load()));
}

void xTaskManager::emitEngineState(int state) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        engineState_ = state;
    }
    emit sig_engine_states_changed(E_ENGINE_STATES(state));
}

// A converting or hashing task means transcoding; otherwise any paused task means paused;
// otherwise stopped.
void xTaskManager::recomputeEngineState() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (tasks_.anyIn({TASK_CONVERTING, TASK_HASHING})) engineState_ = ENGINE_TRANSCODING;
    else if (tasks_.anyIn({TASK_PAUSED})) engineState_ = ENGINE_PAUSE;
    else engineState_ = ENGINE_STOP;
}

// Starts at most one task, the first candidate in row order whose start succeeds; a failed start
// moves on to the next. The copy of the rows may go stale while a start hashes without lock_, so
// membership is checked again for each task.
bool xTaskManager::startNextTask(bool allowPaused) {
    // lock_ is taken per start, so that a start holds it exactly once and
    // can release it while its source is hashed.
    for (const auto& task : tasks_.rows()) {
        if (!tasks_.contains(task) || task->isEditingClip()) continue;
        const int state = task->getState();
        const bool candidate = state == TASK_WAITING || state == TASK_STOPPED || (allowPaused && state == TASK_PAUSED);
        if (candidate && setTaskState(task, TASK_CONVERTING)) return true;
    }
    return false;
}

void xTaskManager::pauseAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // setTaskState pauses only converting tasks, so the others are untouched.
    for (const auto& task : tasks_.rows()) setTaskState(task, TASK_PAUSED);
}

void xTaskManager::stopAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // toEnded keeps waiting and finished tasks as they are; every other task becomes STOPPED.
    for (const auto& task : tasks_.rows()) setTaskState(task, TASK_STOPPED);
}

void xTaskManager::finishCompletedTasks() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) {
        // A task counts as done once it is converting and its progress has reached
        // LUMO_PROGRESS_DONE.
        if (task->getState() != TASK_CONVERTING || task->getProgress() < LUMO_PROGRESS_DONE) continue;
        // Done only when the whole file is where the user will look for it.
        const QString output = task->getOutputPath();
        // A task with no output path is finished without a check.
        if (output.isEmpty() || lumo::ReadOutputHead(output) == lumo::OutputHead::Whole) {
            setTaskState(task, TASK_FINISHED);
            continue;
        }
        task->setFailure(tr("The converted file %1 is not in the output folder: it was removed or moved while it "
                            "was written.")
                             .arg(QDir::toNativeSeparators(output)));
        setTaskState(task, TASK_FAILED);
    }
}

// Resumes up to two paused tasks with multi-task on, else one; only tasks that end up converting
// count, so a task that failed to resume lets the next one try. Returning false tells runCommand
// not to start a waiting task.
bool xTaskManager::resumeAll() {
    // lock_ is taken per task, as in startNextTask: a task paused while its
    // source was hashed starts afresh and releases it while it is hashed.
    const int limit = settings_.multiTask() ? 2 : 1;
    int resumed = 0;
    for (const auto& task : tasks_.rows()) {
        if (resumed >= limit) break;
        if (!tasks_.contains(task) || task->getState() != TASK_PAUSED) continue;
        setTaskState(task, TASK_CONVERTING);
        const int state = task->getState();
        if (state == TASK_CONVERTING) ++resumed;
        // Paused again while hashed: the pause or stop is the next turn.
        else if (state == TASK_PAUSED) return false;
    }
    return true;
}

// ---- one task's start ----

bool xTaskManager::startTask(const std::shared_ptr<xTaskItem>& task) {
    // Hashing happens only while the hash is empty, so large sources, marked at admission, skip
    // it. hashSource is given lock_ so it can release it while it hashes; its reports go out as
    // the three-argument signal and reach slot_AsynFresh on this object's thread. A hash cut short
    // by abortHashing_ leaves no failure text.
    if (!core_) return false;
    run_.prepare(task);
    task->setFailure(QString());
    if (task->getHash().isEmpty()) {
        const auto report = [this](int id, int percent) { emit sig_AsynFresh(id, -1, percent); };
        if (!run_.hashSource(task, lock_, report)) {
            if (!abortHashing_) task->setFailure(startFailure(task));
            return false;
        }
    }
    // The upload starts only when run_ grants the claim.
    if (run_.claimTagUpload(task)) uploadTaskTags(task);
    TRANSCODE_CONFIG params;
    if (!run_.handOver(task, &params)) {
        task->setFailure(startFailure(task));
        return false;
    }
    std::vector<std::shared_ptr<xClip>> checked;
    task->getCheckedClips(checked);
    // The checked tags go to the core, and to a JRP when exporting is on, before the core starts.
    setTagInfoList(task, settings_.exportJrp(), QString(), checked, true);
    // Listed before the core makes the file, so a kill never leaves it unlisted.
    noteOutput(task, true);
    if (run_.startCore(task, params)) return true;
    task->setFailure(startFailure(task));
    return false;
}

QString xTaskManager::startFailure(const std::shared_ptr<xTaskItem>& task) const {
    // The first cause that holds is reported: a missing output folder, one that cannot be written
    // or entered (with errno's text), an unreadable source, then a general message. An empty
    // folder setting skips both folder checks.
    const QString folder = settings_.outputDir();
    const QString source = QDir::toNativeSeparators(task->getSourcePath());
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        return tr("The output folder %1 does not exist any more.").arg(QDir::toNativeSeparators(folder));
    if (!folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return tr("The output folder %1 cannot be written to: %2")
            .arg(QDir::toNativeSeparators(folder), lumo::ErrorText(errno));
    const QFileInfo file(task->getSourcePath());
    if (!file.isFile() || !file.isReadable()) return tr("%1 cannot be read.").arg(source);
    return tr("The conversion of %1 could not be started.").arg(source);
}

QString xTaskManager::reportedFailure(const std::shared_ptr<xTaskItem>& task, int message) const {
    // The full disk has a box of its own.
    if (message == LUMO_MSG_DISK_FULL) return QString();
    const HRESULT code = HRESULT(message);
    if (code == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) || code == E_ACCESSDENIED ||
        code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || code == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return tr("The converted file %1 could not be written.").arg(QDir::toNativeSeparators(task->getOutputPath()));
    return tr("%1 could not be read to its end: it was cut short, changed or cannot be read.")
        .arg(QDir::toNativeSeparators(task->getSourcePath()));
}

void xTaskManager::setOutputsRecord(const QString& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    outputsRecord_ = path;
}

// Keeps the record of outputs being written in step with recordedOutputs_. Nothing happens without
// a record path or an output path, or when the path's presence already matches `written`, so
// adding a listed path twice or removing an unlisted one writes nothing. Each change rewrites the
// whole record, and a write failure is only warned about.
void xTaskManager::noteOutput(const std::shared_ptr<xTaskItem>& task, bool written) {
    const QString output = task->getOutputPath();
    if (outputsRecord_.isEmpty() || output.isEmpty() || recordedOutputs_.contains(output) == written) return;
    if (written) recordedOutputs_.push_back(output);
    else recordedOutputs_.removeAll(output);
    QString error;
    if (!lumo::WriteOutputsRecord(outputsRecord_, recordedOutputs_, &error))
        qWarning().noquote() << "the outputs being written cannot be recorded:" << error;
}

bool xTaskManager::resumeTask(const std::shared_ptr<xTaskItem>& task) { return run_.resumeCore(task); }

// ---- the project list ----

bool xTaskManager::saveProject() {
    // The lock is moved into save, which then decides when to release it. During a load the save
    // is only noted and true is returned; endProjectLoad saves once the load has ended.
    std::unique_lock<std::recursive_mutex> state(lock_);
    // A save now would write the part of the project loaded so far over the
    // whole: it waits for the load's end.
    if (projectLoader_.active()) {
        saveAfterLoad_ = true;
        return true;
    }
    return project_.save(std::move(state), tasks_, lumo::projectPaths().folder, false, true);
}

bool xTaskManager::exportProject(const QString& folder) {
    // This completes the load only on the owner's thread; called elsewhere, the export has only
    // what has been listed so far.
    finishProjectLoad();
    return project_.save(std::unique_lock<std::recursive_mutex>(lock_), tasks_, folder, true, false);
}

void xTaskManager::discardProject(const QString& folder) { project_.discard(folder); }

// Loads in one go on the caller's thread; suffixes are not checked, and each refused source
// becomes a line in *problems.
bool xTaskManager::loadProject(const QString& folder, QStringList* problems) {
    const auto add = [this](const QString& source, int* id) {
        const int added = addTask(source, id, false);
        return added == kAdded ? QString() : AddRefusal(added);
    };
    const auto attach = [this](int id, const lumo::JrpContent& content) { attachTags(id, content); };
    return project_.load(folder, problems, add, attach);
}

void xTaskManager::attachTags(int id, const lumo::JrpContent& content) {
    // A hash or film name in the content overrides the task's own; each clip is tied to the task
    // before it is inserted.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return;
    if (content.hash) task->setHash(*content.hash);
    if (content.filmName) task->setFilmName(*content.filmName);
    for (const auto& clip : content.tags) {
        clip->setTaskItem(task);
        if (task->insertClip(clip)) emit sig_addTaskClip(id, clip->getClipId());
    }
}

bool xTaskManager::startProjectLoad(const QString& folder) {
    return projectLoader_.start([this, folder](xProjectLoader& loader) { runProjectLoad(loader, folder); });
}

// Runs on the loader's thread. `listed` holds the sources this load created, since their admitTask
// runs later on the owner's thread and the path index does not hold them yet. The id is set at
// once so that tags read afterwards can name it; their attach is posted after the admit, and the
// end after every add.
void xTaskManager::runProjectLoad(xProjectLoader& loader, const QString& folder) {
    QStringList problems;
    QSet<QString> listed;
    // The sources are probed ahead, a few at once, from when the list is
    // read; each is created here and reaches the list on the owner's thread,
    // in the list's order, its tags after it.
    std::optional<AheadOfTime<SourceProbe>> ahead;
    const auto probeAhead = [&](const std::vector<lumo::ProjectListEntry>& entries) {
        QStringList keys;
        QSet<QString> seen;
        for (const auto& entry : entries) {
            // These entries are skipped as addTask skips them, and each key is probed once however
            // often the list names it.
            if (entry.source.isEmpty() || entry.source.contains(QChar(0))) continue;
            const QString key = sourceKey(entry.source);
            if (!seen.contains(key)) keys << key;
            seen.insert(key);
        }
        // Two CPUs stay for the GUI thread and the X server.
        const int probers = std::clamp(lumo::UsableProcessors() - 2, 1, kMaxLoadProbers);
        ahead.emplace(keys, probers, &xTaskManager::probeSource, [&loader] { return loader.cancelled(); });
    };
    const auto add = [&](const QString& path, int* id) {
        if (loader.cancelled()) return QStringLiteral("the load was cancelled");
        if (path.isEmpty()) return AddRefusal(kEmptyPath);
        const QString source = sourceKey(path);
        if (listed.contains(source) || tasks_.containsPath(source)) return AddRefusal(kDuplicate);
        if (beforeLoadAdd_) beforeLoadAdd_(source);
        // A source with no result ahead, because nothing was probed ahead or the probers stopped
        // first, is probed here.
        const std::optional<SourceProbe> ready = ahead ? ahead->take(source) : std::nullopt;
        const SourceProbe probe = ready ? *ready : probeSource(source);
        if (probe.result != kAdded) return AddRefusal(probe.result);
        int32_t newId = -1;
        auto embedded = createCoreTask(probe, &newId);
        listed.insert(source);
        *id = newId;
        loader.post([this, probe, newId, embedded = std::move(embedded)] { admitTask(probe, newId, embedded); });
        return QString();
    };
    const auto attach = [&](int id, const lumo::JrpContent& content) {
        loader.post([this, id, content] { attachTags(id, content); });
    };
    // The load is whole only when it succeeded and was not cancelled.
    const bool whole = project_.load(folder, &problems, add, attach, probeAhead) && !loader.cancelled();
    loader.post([this, whole, problems] { loadEnd_ = LoadEnd{whole, problems}; });
}

void xTaskManager::endProjectLoad() {
    // The end waits until the loader is idle and its end has been posted. The deferred save runs
    // before sig_projectLoaded, so listeners see the saved project.
    if (projectLoader_.active() || !loadEnd_) return;
    const LoadEnd end = std::move(*loadEnd_);
    loadEnd_.reset();
    bool save = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        save = std::exchange(saveAfterLoad_, false);
    }
    if (save) saveProject();
    emit sig_projectLoaded(end.whole, end.problems);
}

void xTaskManager::wakeProjectLoad(bool soon) {
    // Tasks come in batches: each batch lays the list out once.
    QMetaObject::invokeMethod(
        this,
        [this, soon] {
            if (soon) drainProjectLoad();
            else QTimer::singleShot(kLoadBatchMs, this, [this] { drainProjectLoad(); });
        },
        Qt::QueuedConnection);
}

void xTaskManager::drainProjectLoad() {
    // Posted jobs run for at most kLoadSliceMs per turn, so the GUI thread is not held for a whole
    // load.
    projectLoader_.runReady(std::chrono::milliseconds(kLoadSliceMs));
    endProjectLoad();
}

void xTaskManager::finishProjectLoad() {
    // The posted jobs run only on this object's thread, so a call from another thread does
    // nothing.
    if (thread() != QThread::currentThread()) return;
    if (projectLoader_.active()) projectLoader_.runAll();
    endProjectLoad();
}
