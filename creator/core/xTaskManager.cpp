/*
 * Keeps the list of conversion tasks and drives them through their states with the transcoding
 * core. GUI calls add, remove, reorder and edit tasks under the recursive lock_, and post commands
 * (start, resume, pause, stop, task ended) to a worker whose runCommand moves tasks through
 * setTaskState. setTaskState chooses the transition, reindexes the task and emits its refresh. The
 * core reports through OnMessage; errors and hashing progress are queued back to this object's
 * thread. abortHashing_ is raised by removals, clears, pauses and stops, so a start that is still
 * hashing its source gives up.
 */
#include "creator/core/xTaskManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "creator/core/DisplayNames.h"
#include "creator/core/EmbeddedTags.h"
#include "creator/core/JrpFile.h"
#include "creator/core/OutputFiles.h"
#include "creator/core/ProjectFiles.h"
#include "creator/core/StreamNames.h"
#include "creator/core/xUploadEngine.h"
#include "platform/DebugOutput.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// Only these container codes pass addTask; any other gives kUnsupported.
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

// A busy task is stopped before it is removed and refuses new tags.
bool IsBusy(int state) { return state == TASK_CONVERTING || state == TASK_PAUSED; }

// Points into the string's own UTF-16 buffer. It is valid only while that string lives unchanged,
// which is why callers pass named locals.
const WCHAR* Wide(const QString& text) { return reinterpret_cast<const WCHAR*>(text.utf16()); }

// kUnsupported and every unknown code share the last message.
QString AddRefusal(int code) {
    switch (code) {
    case xTaskManager::kDuplicate: return QStringLiteral("already in the list");
    case xTaskManager::kTooShort: return QStringLiteral("shorter than a minute");
    case xTaskManager::kEmptyPath: return QStringLiteral("an empty path");
    default: return QStringLiteral("not a video file that can be converted");
    }
}

}  // namespace

// SetCallBack routes core reports to OnMessage. The queued connections make the slots run on this
// object's thread even when a core or worker thread emits the signal. The worker starts last, once
// those connections exist.
xTaskManager::xTaskManager(ITaskManager* core)
    : core_(core), settings_(core), run_(core, tasks_, settings_, abortHashing_, hashOptions_) {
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

xTaskManager::~xTaskManager() {
    qDebug() << "xTrackManager~begin";
    shutdownWorker();
    qDebug() << "xTrackManager~end";
}

// Returns at once once the worker is no longer running, so only the first call posts a stop.
void xTaskManager::shutdownWorker() {
    if (!worker_.running()) return;
    stopEngine();
    worker_.shutdown();
}

// ---- the task list ----

int xTaskManager::addTask(const QString& path, int* id, bool checkSuffix) {
    if (path.isEmpty()) return kEmptyPath;
    // A path containing NUL cannot name a file, so it is refused before any lookup.
    if (path.contains(QChar(0))) return kUnsupported;  // names no file
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Duplicates are detected on this cleaned absolute form. For example, "dir/../a.mp4" and
    // "a.mp4" from the same working folder count as one file.
    const QString source = QDir::cleanPath(QFileInfo(QDir::toNativeSeparators(path)).absoluteFilePath());
    if (tasks_.containsPath(source)) return kDuplicate;

    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    GetMediaInfo(Wide(source), info);
    const int container = ContainerFromString(lumo::StreamName(info->containerName));
    // A file without a video stream falls to E_V_NOT_RECOGNISED and is refused below.
    const int videoCodec = info->videoCount > 0
                               ? VideoEncoderFromString(lumo::StreamName(info->videoStreams[0]->codecName))
                               : int(E_V_NOT_RECOGNISED);
    if (info->audioCount > 0) AudioEncoderFromString(lumo::StreamName(info->audioStreams[0]->codecName));
    const int64_t fileSize = info->fileSize;
    const int64_t duration = info->duration;

    // The checks run in this order, and a core task is created only after all of them pass, so a
    // refused file leaves nothing in the core.
    if (!IsListedContainer(container)) return kUnsupported;
    if (videoCodec == E_V_NOT_RECOGNISED) return kUnsupported;
    if (duration < kMinDurationMs) return kTooShort;
    // loadProject passes false, so a listed source is not held to the suffix list.
    if (checkSuffix && !isSupportedFile(source)) return kUnsupported;

    int32_t newId = -1;
    if (core_) core_->CreateTask(Wide(source), &newId);
    auto task = std::make_shared<xTaskItem>(newId);
    task->setState(TASK_WAITING);
    task->setSourcePath(source);
    task->setContainer(container);
    // startTask hashes only when the hash is empty. A file above the limit gets a fixed value here
    // and is never hashed.
    if (fileSize > xTaskItem::kHashLimit) task->setHash(xTaskItem::kUnhashedHash);
    if (id) *id = newId;
    tasks_.append(task);
    // The tags are read after the append, so the task is already listed when each sig_addTaskClip
    // fires.
    if (container == E_CON_JRF) readEmbeddedTags(task, source, fileSize);
    emit sig_addTask(newId);
    emit sig_item_count_changed(taskCount());
    return kAdded;
}

void xTaskManager::readEmbeddedTags(const std::shared_ptr<xTaskItem>& task, const QString& path, int64_t fileSize) {
    IJRFDemuxFilter* demux = nullptr;
    IVideoTagQuery* query = nullptr;
    GetJRFVideoTagInterface(Wide(path), &demux, &query);
    // The record's size may be missing; the file on disk bounds every length.
    const int64_t limit = std::max<int64_t>(fileSize, QFileInfo(path).size());
    for (const auto& tag : lumo::ReadEmbeddedTags(query, limit)) {
        auto clip = lumo::ClipFromEmbeddedTag(*tag, task->getTaskId());
        if (task->insertClip(clip)) emit sig_addTaskClip(task->getTaskId(), clip->getClipId());
    }
    // Both interfaces are released only after every tag has been copied into clips.
    if (query) query->Release();
    if (demux) demux->Release();
}

bool xTaskManager::removeTask(int id) {
    // Raised before lock_ is taken, so a start that holds lock_ while hashing sees the flag, gives
    // up and frees the lock.
    abortHashing_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    // An unknown id counts as already removed.
    if (!task) return true;
    emit sig_removeTask(id);
    if (IsBusy(task->getState())) {
        setTaskState(task, TASK_STOPPED);
        // The worker is told a task ended so that it can start the next one.
        postCommand(kCommandTaskEnded);
    }
    if (core_) core_->DestroyTask(id);
    tasks_.erase(id);
    emit sig_item_count_changed(taskCount());
    return true;
}

void xTaskManager::clearTasks() {
    abortHashing_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::vector<std::shared_ptr<xTaskItem>> all = tasks_.rows();
    for (const auto& task : all) {
        // A task whose clip is being edited survives the clear. The engine is still marked stopped
        // afterwards.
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
    // Reads without lock_; an unknown id reports TASK_CREATED.
    return task ? task->getState() : TASK_CREATED;
}

// ---- the task state machine ----

bool xTaskManager::setTaskState(const std::shared_ptr<xTaskItem>& task, int state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Returns false for a task no longer listed or one already in the requested state. Otherwise
    // it returns the transition's result, which can be true even when the state did not move. For
    // example, stopping a waiting task keeps TASK_WAITING and returns true.
    if (!tasks_.contains(task)) return false;
    const int old = task->getState();
    if (state == old) return false;
    StateChange change{old, true};
    switch (state) {
    case TASK_WAITING: change = toWaiting(task); break;
    case TASK_PAUSED:
        // Only a converting task can be paused.
        if (old != TASK_CONVERTING) return false;
        change = toPaused(task);
        break;
    case TASK_CONVERTING:
        // A task paused before it reached the core (during hashing) starts afresh.
        if (old == TASK_PAUSED && task->getHandedToCore()) {
            change = toResumed(task);
        } else {
            // nullopt means the task left the list while it was being hashed, and nothing more is
            // done to it.
            const auto started = toStarted(task, old);
            if (!started) return false;
            change = *started;
        }
        break;
    // Every other target (stopped, failed, finished) goes through toEnded.
    default: change = toEnded(task, old, state); break;
    }
    if (change.next != old) {
        // Leaving the active states removes the output from the record of files being written.
        if (change.next != TASK_CONVERTING && change.next != TASK_PAUSED) noteOutput(task, false);
        rekeyState(task, change.next);
        emit sig_AsynFresh(task->getTaskId());
        emit sig_AsynItemStatusChanged(task->getTaskId(), change.next);
    }
    return change.result;
}

xTaskManager::StateChange xTaskManager::toWaiting(const std::shared_ptr<xTaskItem>& task) {
    // handedToCore is cleared, so the next start goes through toStarted and not a resume.
    stopCoreTask(task);
    task->setProgress(0);
    task->setHandedToCore(false);
    return {TASK_WAITING, true};
}

xTaskManager::StateChange xTaskManager::toPaused(const std::shared_ptr<xTaskItem>& task) {
    // The task is marked paused even when the core refuses; only the return value reports the
    // refusal.
    return {TASK_PAUSED, pauseCoreTask(task)};
}

xTaskManager::StateChange xTaskManager::toResumed(const std::shared_ptr<xTaskItem>& task) {
    // A resume reports no change; one the core refuses fails the task.
    if (resumeTask(task)) return {TASK_CONVERTING, false};
    run_.abandon(task);
    return {TASK_FAILED, false};
}

std::optional<xTaskManager::StateChange> xTaskManager::toStarted(const std::shared_ptr<xTaskItem>& task, int old) {
    // startTask may release lock_ while it hashes, so the list can change before it returns.
    const bool started = startTask(task);
    // Removed or cleared while its source was hashed: left alone.
    if (!tasks_.contains(task)) return std::nullopt;
    StateChange change{TASK_CONVERTING, true};
    if (!started) {
        // An aborted hashing step pauses the task. Because it was not handed to the core, the next
        // resume starts it afresh.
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

xTaskManager::StateChange xTaskManager::toEnded(const std::shared_ptr<xTaskItem>& task, int old, int state) {
    // Read before stopCoreTask can reset progress, so dropPartialOutput receives the progress
    // actually reached.
    const int progress = task->getProgress();
    if (stopCoreTask(task) && state != TASK_FINISHED) task->setProgress(0);
    if ((state == TASK_STOPPED || state == TASK_FAILED) && IsBusy(old)) run_.dropPartialOutput(task, progress);
    // A waiting or finished task keeps its state. For example, a stop leaves a finished task
    // finished but turns a converting one into stopped.
    return {old != TASK_WAITING && old != TASK_FINISHED ? state : old, true};
}

// ---- tags ----

int xTaskManager::addClip(int id, const std::shared_ptr<xClip>& clip, QString* why) {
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
    // A refusal from insertClip leaves why untouched.
    if (!task->insertClip(clip)) return kClipRefused;
    emit sig_addTaskClip(id, clip->getClipId());
    return kClipAdded;
}

bool xTaskManager::removeClip(int id, int clipId) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return false;
    // A clipId of -1 removes every clip and signals each one. In both branches the project is
    // saved after the removal; an unknown clipId returns false without saving.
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
    // Always returns true. A failed JRP write or tag send is only logged.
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
    // Created on the first call and kept in the task, so later calls return the same preview.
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
    const auto task = findTask(taskId);
    // A progress report for a task not in the list takes the error path below.
    if (task && message == LUMO_MSG_PROGRESS) {
        bool changed = false;
        bool done = false;
        {
            // progressLock_ serializes this read, raise and write between core callbacks and
            // slot_AsynFresh. Progress never drops: with 40 stored, a report of 30 keeps 40.
            std::lock_guard<std::mutex> guard(progressLock_);
            const int stored = task->getProgress();
            if (value != stored) {
                changed = true;
                const int raised = std::max(value, stored);
                task->setProgress(raised);
                // True only on the report that first crosses LUMO_PROGRESS_DONE, so one task-ended
                // command is posted per crossing.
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
    // Only the three-argument signal is connected here. Hashing percent is quartered, so a fully
    // hashed source shows 25.
    OnMessage(LUMO_MSG_PROGRESS, task_id, progress / 4);
}

void xTaskManager::slot_AsynTaskError(int task_id, int error_msg) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(task_id);
    // Only a converting task is failed. A full disk raises its own signal and posts no task-ended
    // command.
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

bool xTaskManager::startEngine() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int state = engineState_.load();
    if (state == ENGINE_TRANSCODING) return false;
    // A paused engine resumes its tasks; any other state starts afresh.
    postCommand(state == ENGINE_PAUSE ? kCommandResume : kCommandStart);
    return true;
}

bool xTaskManager::pauseEngine() {
    abortHashing_ = true;
    postCommand(kCommandPause);
    return true;
}

bool xTaskManager::stopEngine() {
    abortHashing_ = true;
    postCommand(kCommandStop);
    return true;
}

void xTaskManager::resetTasksForRun(bool all) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) {
        if (!all && task->getState() == TASK_FINISHED) continue;
        // With all false, finished tasks keep their state. Every other task passes through
        // toWaiting, which stops its core task and clears its progress.
        setTaskState(task, TASK_WAITING);
        emit sig_AsynFresh(task->getTaskId());
    }
}

void xTaskManager::logEngineStatus(const QString& op, int state) {
    const char* word = nullptr;
    switch (state) {
    case ENGINE_STOP: word = " ** ENGINE STATUS = STOP"; break;
    case ENGINE_TRANSCODING: word = " ** ENGINE STATUS = TRANSCODING"; break;
    case ENGINE_PAUSE: word = " ** ENGINE STATUS = PAUSE"; break;
    // An unknown engine state logs nothing.
    default: return;
    }
    OutputDebugStringA(("*** OPERATOR = " + op.toStdString() + word + "\n").c_str());
}

// ---- the worker ----

void xTaskManager::runCommand(int command, bool taskEnded) {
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
        // resumeAll returns false when a task was paused again while hashing. No new task is
        // started then, and that pause is left to take effect.
        if (resumeAll() && !tasks_.anyIn({TASK_CONVERTING}) && tasks_.anyIn({TASK_WAITING})) startNextTask(false);
        recompute = true;
        break;
    default: break;
    }
    // A pause or a stop ends the run: a task-ended report only finishes.
    if (taskEnded && command != kCommandPause && command != kCommandStop) {
        finishCompletedTasks();
        // startNextTask(true) also takes paused tasks, so a task-ended report can restart one of
        // them.
        if (tasks_.anyIn({TASK_WAITING, TASK_PAUSED, TASK_CONVERTING})) startNextTask(true);
        recompute = true;
    }
    // The engine state follows the tasks. For example, after the last task finishes with none
    // waiting, the state becomes ENGINE_STOP.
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

void xTaskManager::recomputeEngineState() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (tasks_.anyIn({TASK_CONVERTING, TASK_HASHING})) engineState_ = ENGINE_TRANSCODING;
    else if (tasks_.anyIn({TASK_PAUSED})) engineState_ = ENGINE_PAUSE;
    else engineState_ = ENGINE_STOP;
}

bool xTaskManager::startNextTask(bool allowPaused) {
    // lock_ is taken per start, so that a start holds it exactly once and
    // can release it while its source is hashed.
    for (const auto& task : tasks_.rows()) {
        // Rows are copied, so a task removed during another start's hashing is skipped by this
        // check.
        if (!tasks_.contains(task) || task->isEditingClip()) continue;
        const int state = task->getState();
        const bool candidate = state == TASK_WAITING || state == TASK_STOPPED || (allowPaused && state == TASK_PAUSED);
        // Stops at the first task that reaches converting, so each call starts at most one task.
        if (candidate && setTaskState(task, TASK_CONVERTING)) return true;
    }
    return false;
}

void xTaskManager::pauseAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) setTaskState(task, TASK_PAUSED);
}

void xTaskManager::stopAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) setTaskState(task, TASK_STOPPED);
}

void xTaskManager::finishCompletedTasks() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : tasks_.rows()) {
        // Only converting tasks whose progress has reached LUMO_PROGRESS_DONE are checked.
        if (task->getState() != TASK_CONVERTING || task->getProgress() < LUMO_PROGRESS_DONE) continue;
        // Done only when the whole file is where the user will look for it.
        const QString output = task->getOutputPath();
        // An empty output path is taken as done. Otherwise the file's head must read as whole, or
        // the task fails.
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
    if (!core_) return false;
    // The previous failure text is cleared for each start.
    run_.prepare(task);
    task->setFailure(QString());
    if (task->getHash().isEmpty()) {
        const auto report = [this](int id, int percent) { emit sig_AsynFresh(id, -1, percent); };
        // lock_ is handed over so hashing can release it. After an abort no failure text is set,
        // and toStarted pauses the task.
        if (!run_.hashSource(task, lock_, report)) {
            if (!abortHashing_) task->setFailure(startFailure(task));
            return false;
        }
    }
    // claimTagUpload decides whether this start uploads the task's tags.
    if (run_.claimTagUpload(task)) uploadTaskTags(task);
    TRANSCODE_CONFIG params;
    if (!run_.handOver(task, &params)) {
        task->setFailure(startFailure(task));
        return false;
    }
    std::vector<std::shared_ptr<xClip>> checked;
    task->getCheckedClips(checked);
    // Only checked clips are sent to the core, and a JRP file is written only when the exportJrp
    // switch is on.
    setTagInfoList(task, settings_.exportJrp(), QString(), checked, true);
    // Listed before the core makes the file, so a kill never leaves it unlisted.
    noteOutput(task, true);
    if (run_.startCore(task, params)) return true;
    task->setFailure(startFailure(task));
    return false;
}

QString xTaskManager::startFailure(const std::shared_ptr<xTaskItem>& task) const {
    const QString folder = settings_.outputDir();
    const QString source = QDir::toNativeSeparators(task->getSourcePath());
    // The folder checks run only when an output folder is set. Their order picks the first cause
    // that applies: a missing folder, then a folder that cannot be written, then an unreadable
    // source, then a general message.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        return tr("The output folder %1 does not exist any more.").arg(QDir::toNativeSeparators(folder));
    // errno comes from this access call.
    if (!folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return tr("The output folder %1 cannot be written to: %2")
            .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)));
    const QFileInfo file(task->getSourcePath());
    if (!file.isFile() || !file.isReadable()) return tr("%1 cannot be read.").arg(source);
    return tr("The conversion of %1 could not be started.").arg(source);
}

QString xTaskManager::reportedFailure(const std::shared_ptr<xTaskItem>& task, int message) const {
    // The full disk has a box of its own.
    if (message == LUMO_MSG_DISK_FULL) return QString();
    const HRESULT code = HRESULT(message);
    // These four codes are treated as write failures. Every other code is reported against the
    // source file.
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

void xTaskManager::noteOutput(const std::shared_ptr<xTaskItem>& task, bool written) {
    const QString output = task->getOutputPath();
    // Nothing changes when the output is already in the wanted state (added while listed, or
    // removed while absent), or when no record path is set. Otherwise the whole record is
    // rewritten.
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
    // The autosave covers every task and marks the project for autoload.
    return project_.save(std::unique_lock<std::recursive_mutex>(lock_), tasks_, lumo::projectPaths().folder, false,
                         true);
}

bool xTaskManager::exportProject(const QString& folder) {
    // An export keeps only waiting, paused and stopped tasks and leaves the autoload flag alone.
    return project_.save(std::unique_lock<std::recursive_mutex>(lock_), tasks_, folder, true, false);
}

void xTaskManager::discardProject(const QString& folder) { project_.discard(folder); }

bool xTaskManager::loadProject(const QString& folder, QStringList* problems) {
    const auto add = [this](const QString& source, int* id) {
        // Suffixes are not checked for listed sources.
        const int added = addTask(source, id, false);
        return added == kAdded ? QString() : AddRefusal(added);
    };
    const auto attach = [this](int id, const lumo::JrpContent& content) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const auto task = findTask(id);
        // The task may have been removed between its add and this attach; nothing is attached
        // then.
        if (!task) return;
        if (content.hash) task->setHash(*content.hash);
        if (content.filmName) task->setFilmName(*content.filmName);
        for (const auto& clip : content.tags) {
            // Each clip is bound to its task before it is inserted.
            clip->setTaskItem(task);
            if (task->insertClip(clip)) emit sig_addTaskClip(id, clip->getClipId());
        }
    };
    return project_.load(folder, problems, add, attach);
}
