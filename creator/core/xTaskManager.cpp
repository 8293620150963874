#include "creator/core/xTaskManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <chrono>

#include "creator/core/DisplayNames.h"
#include "creator/core/EmbeddedTags.h"
#include "creator/core/ImageBytes.h"
#include "creator/core/JrpFile.h"
#include "creator/core/OutputFolder.h"
#include "creator/core/PictureFit.h"
#include "creator/core/xHashJob.h"
#include "creator/core/xUploadEngine.h"
#include "platform/Com.h"
#include "platform/DebugOutput.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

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

bool IsBusy(int state) { return state == TASK_CONVERTING || state == TASK_PAUSED; }

// A name field of the media record, up to its terminator or its end.
template <size_t N>
std::u16string Name(const WCHAR (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::u16string(field, length);
}

const WCHAR* Wide(const QString& text) { return reinterpret_cast<const WCHAR*>(text.utf16()); }

}  // namespace

xTaskManager::xTaskManager(ITaskManager* core) : core_(core) {
    if (core_) core_->SetCallBack(this);
    config_.container = E_CON_MP4;
    config_.videoCodec = E_V_H264;
    config_.width = 720;
    config_.height = 480;
    config_.frameRate = 15;
    config_.videoBitrate = 500'000;
    config_.audioCodec = E_A_AAC;
    config_.channels = 2;
    connect(this, qOverload<int, int>(&xTaskManager::sig_AsynTaskError), this, &xTaskManager::slot_AsynTaskError,
            Qt::QueuedConnection);
    connect(this, qOverload<int, int, int>(&xTaskManager::sig_AsynFresh), this, &xTaskManager::slot_AsynFresh,
            Qt::QueuedConnection);
    worker_ = std::thread([this] { run(); });
}

xTaskManager::~xTaskManager() {
    qDebug() << "xTrackManager~begin";
    shutdownWorker();
    qDebug() << "xTrackManager~end";
}

void xTaskManager::shutdownWorker() {
    if (!worker_.joinable()) return;
    stopEngine();
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        quit_ = true;
        skipWait_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void xTaskManager::setOutputDir(const QString& folder) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    outputDir_ = folder;
}

QString xTaskManager::outputDir() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return outputDir_;
}

TRANSCODE_CONFIG xTaskManager::config() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return config_;
}

bool xTaskManager::applyConfig(const TRANSCODE_CONFIG* config) {
    if (!config || config->container == E_CON_NOT_RECOGNISED) return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    config_.videoCodec = config->videoCodec;
    config_.width = config->width;
    config_.height = config->height;
    config_.videoBitrate = config->videoBitrate;
    config_.frameRate = config->frameRate;
    config_.speed = config->speed;
    config_.encoderBlockLength = config->encoderBlockLength;
    config_.encoderBlock = config->encoderBlock;
    config_.audioCodec = config->audioCodec;
    config_.sampleRate = config->sampleRate;
    config_.channels = config->channels;
    config_.audioBitrate = config->audioBitrate;
    config_.container = config->container;
    config_.keepAspect = config->keepAspect;
    config_.volume = 100;
    return true;
}

void xTaskManager::buildTranscodeParams(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params) {
    if (!task || !params) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *params = config_;

    const QString ext = containerDisplayName(config_.container);
    // Never the program folder: without a choice the user's Videos folder.
    const QDir folder(outputDir_.isEmpty() ? lumo::DefaultOutputFolder() : outputDir_);
    QString output;
    for (int n = 1;; ++n) {
        output = folder.filePath(task->getBaseName() + QStringLiteral("_%1.").arg(n) + ext);
        if (!QFileInfo::exists(output)) break;
    }
    params->outputPath = output.toStdU16String();
    task->setOutputPath(output);

    TRANSCODE_TRACK source;
    source.path = task->getSourcePath().toStdU16String();
    source.isSource = 1;
    source.secondFlag = 1;
    source.externalSubtitle = 1;
    params->tracks.push_back(source);
    if (!task->getSubtitlePath().isEmpty()) {
        TRANSCODE_TRACK subtitle;
        subtitle.path = task->getSubtitlePath().toStdU16String();
        subtitle.secondFlag = 1;
        subtitle.externalSubtitle = 1;
        params->tracks.push_back(subtitle);
    }

    params->lossless = lossless_ ? 1 : 0;
    params->accelerate = accelerate_ ? 1 : 0;
    params->filmName = task->getFilmName().toStdU16String();

    std::fill(std::begin(params->filmHash), std::end(params->filmHash), '\0');
    QString hash = task->getContainer() == E_CON_JRF ? task->getEmbeddedHash() : task->getHash();
    if (hash.isEmpty()) hash = task->getHash();
    const QByteArray bytes = hash.left(int(sizeof params->filmHash)).toLatin1();
    std::copy(bytes.begin(), bytes.end(), params->filmHash);

    fitResolution(task->getTaskId(), params);
}

void xTaskManager::fitResolution(int id, TRANSCODE_CONFIG* params) {
    if (!core_ || !params) return;
    const auto info = core_->GetTaskMediaInfo(id);
    if (!info || info->videoCount <= 0) return;
    lumo::FitToSource(*info->videoStreams[0], params);
}

int xTaskManager::addTask(const QString& path, int* id, bool checkSuffix) {
    if (path.isEmpty()) return kEmptyPath;
    if (path.contains(QChar(0))) return kUnsupported;  // names no file
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const QString source = QDir::cleanPath(QFileInfo(QDir::toNativeSeparators(path)).absoluteFilePath());
    {
        std::lock_guard<std::mutex> list(listLock_);
        if (tasks_.get<TASK_BY_PATH>().count(source)) return kDuplicate;
    }

    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    GetMediaInfo(Wide(source), info);
    const int container = ContainerFromString(Name(info->containerName));
    const int videoCodec =
        info->videoCount > 0 ? VideoEncoderFromString(Name(info->videoStreams[0]->codecName)) : int(E_V_NOT_RECOGNISED);
    if (info->audioCount > 0) AudioEncoderFromString(Name(info->audioStreams[0]->codecName));
    const int64_t fileSize = info->fileSize;
    const int64_t duration = info->duration;

    if (!IsListedContainer(container)) return kUnsupported;
    if (videoCodec == E_V_NOT_RECOGNISED) return kUnsupported;
    if (duration < kMinDurationMs) return kTooShort;
    if (checkSuffix && !isSupportedFile(source)) return kUnsupported;

    int32_t newId = -1;
    if (core_) core_->CreateTask(Wide(source), &newId);
    auto task = std::make_shared<xTaskItem>(newId);
    task->setState(TASK_WAITING);
    task->setSourcePath(source);
    task->setContainer(container);
    if (fileSize > xTaskItem::kHashLimit) task->setHash(xTaskItem::kUnhashedHash);
    if (id) *id = newId;
    {
        std::lock_guard<std::mutex> list(listLock_);
        tasks_.push_back(task);
    }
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
    if (query) query->Release();
    if (demux) demux->Release();
}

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
    eraseTask(id);
    emit sig_item_count_changed(taskCount());
    return true;
}

void xTaskManager::clearTasks() {
    abortHashing_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::vector<std::shared_ptr<xTaskItem>> all = rows();
    for (const auto& task : all) {
        if (task->isEditingClip()) continue;
        if (IsBusy(task->getState())) setTaskState(task, TASK_STOPPED);
        if (core_) core_->DestroyTask(task->getTaskId());
        eraseTask(task->getTaskId());
    }
    if (!all.empty()) emit sig_item_count_changed(taskCount());
    engineState_ = ENGINE_STOP;
    emit sig_engine_states_changed(ENGINE_STOP);
}

void xTaskManager::moveTask(int id, int row) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    {
        std::lock_guard<std::mutex> list(listLock_);
        if (row < 0 || size_t(row) >= tasks_.size()) return;
        const auto& byId = tasks_.get<TASK_BY_ID>();
        const auto found = byId.find(id);
        if (found == byId.end()) return;
        auto& rows = tasks_.get<TASK_BY_ROW>();
        const auto it = tasks_.project<TASK_BY_ROW>(found);
        const auto from = it - rows.begin();
        rows.relocate(rows.begin() + row + (row > from ? 1 : 0), it);
    }
    emit sig_moveTask(id, row);
}

int xTaskManager::rowOfTask(int id) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::lock_guard<std::mutex> list(listLock_);
    const auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(id);
    if (found == byId.end()) return int(tasks_.size());
    return int(tasks_.project<TASK_BY_ROW>(found) - tasks_.get<TASK_BY_ROW>().begin());
}

std::shared_ptr<xTaskItem> xTaskManager::taskAtRow(int row) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::lock_guard<std::mutex> list(listLock_);
    if (row < 0 || size_t(row) >= tasks_.size()) return nullptr;
    return tasks_.get<TASK_BY_ROW>()[size_t(row)];
}

std::shared_ptr<xTaskItem> xTaskManager::findTask(int id) const {
    std::lock_guard<std::mutex> list(listLock_);
    const auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(id);
    return found == byId.end() ? nullptr : *found;
}

int xTaskManager::taskCount() const {
    std::lock_guard<std::mutex> list(listLock_);
    return int(tasks_.size());
}

int xTaskManager::countTasksInState(int state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::lock_guard<std::mutex> list(listLock_);
    return int(tasks_.get<TASK_BY_STATE>().count(state));
}

int xTaskManager::getTaskState(int id) const {
    const auto task = findTask(id);
    return task ? task->getState() : TASK_CREATED;
}

bool xTaskManager::inList(const std::shared_ptr<xTaskItem>& task) const {
    return task && findTask(task->getTaskId()) == task;
}

void xTaskManager::rekeyState(const std::shared_ptr<xTaskItem>& task, int state) {
    std::lock_guard<std::mutex> list(listLock_);
    auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(task->getTaskId());
    if (found == byId.end() || *found != task) return;
    byId.modify(found, [state](const std::shared_ptr<xTaskItem>& item) { item->setState(state); });
}

void xTaskManager::eraseTask(int id) {
    std::lock_guard<std::mutex> list(listLock_);
    tasks_.get<TASK_BY_ID>().erase(id);
}

bool xTaskManager::setTaskState(const std::shared_ptr<xTaskItem>& task, int state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!inList(task)) return false;
    const int old = task->getState();
    if (state == old) return false;
    int next = old;
    bool result = true;
    switch (state) {
    case TASK_WAITING:
        stopCoreTask(task);
        task->setProgress(0);
        task->setHandedToCore(false);
        next = TASK_WAITING;
        break;
    case TASK_PAUSED:
        if (old != TASK_CONVERTING) return false;
        result = pauseCoreTask(task);
        next = TASK_PAUSED;
        break;
    case TASK_CONVERTING:
        // A task paused before it reached the core (during hashing) starts afresh.
        if (old == TASK_PAUSED && task->getHandedToCore()) {
            // A resume reports no change; one the core refuses fails the task.
            if (resumeTask(task)) {
                next = TASK_CONVERTING;
            } else {
                abandonCoreTask(task);
                next = TASK_FAILED;
            }
            result = false;
        } else {
            const bool started = startTask(task);
            // Removed or cleared while its source was hashed: left alone.
            if (!inList(task)) return false;
            if (started) {
                next = TASK_CONVERTING;
            } else if (abortHashing_) {
                next = TASK_PAUSED;
            } else {
                abandonCoreTask(task);
                next = TASK_FAILED;
                result = false;
            }
            // The state index still holds the state of the hashing step.
            if (next == old) rekeyState(task, next);
        }
        break;
    default: {
        const int progress = task->getProgress();
        if (stopCoreTask(task) && state != TASK_FINISHED) task->setProgress(0);
        if ((state == TASK_STOPPED || state == TASK_FAILED) && IsBusy(old)) dropPartialOutput(task, progress);
        if (old != TASK_WAITING && old != TASK_FINISHED) next = state;
        break;
    }
    }
    if (next != old) {
        rekeyState(task, next);
        emit sig_AsynFresh(task->getTaskId());
        emit sig_AsynItemStatusChanged(task->getTaskId(), next);
    }
    return result;
}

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
    if (!task->insertClip(clip)) return kClipRefused;
    emit sig_addTaskClip(id, clip->getClipId());
    return kClipAdded;
}

bool xTaskManager::removeClip(int id, int clipId) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return false;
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

bool xTaskManager::hasTags() const {
    std::lock_guard<std::mutex> list(listLock_);
    for (const auto& task : tasks_)
        if (task->hasClips()) return true;
    return false;
}

void xTaskManager::collectClipsToUpload(std::vector<std::shared_ptr<xClip>>& out) const {
    std::lock_guard<std::mutex> list(listLock_);
    for (const auto& task : tasks_) {
        std::vector<std::shared_ptr<xClip>> clips;
        task->getClips(clips);
        for (const auto& clip : clips)
            if (clip->isChecked() && clip->getUploadProgress() != 100) out.push_back(clip);
    }
}

int xTaskManager::findTaskWithTooManyTags() const {
    std::lock_guard<std::mutex> list(listLock_);
    for (const auto& task : tasks_) {
        std::vector<std::shared_ptr<xClip>> checked;
        task->getCheckedClips(checked);
        if (checked.size() > size_t(kMaxCheckedTags)) return task->getTaskId();
    }
    return -1;
}

std::shared_ptr<IPreview> xTaskManager::getPreview(int id) {
    const auto task = findTask(id);
    if (!task || !core_) return nullptr;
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

bool xTaskManager::stopCoreTask(const std::shared_ptr<xTaskItem>& task) {
    return core_ && task && core_->StopTask(task->getTaskId()) >= 0;
}

bool xTaskManager::pauseCoreTask(const std::shared_ptr<xTaskItem>& task) {
    return core_ && task && core_->PauseTask(task->getTaskId()) >= 0;
}

void xTaskManager::abandonCoreTask(const std::shared_ptr<xTaskItem>& task) {
    const int progress = task->getProgress();
    stopCoreTask(task);
    dropPartialOutput(task, progress);
}

void xTaskManager::dropPartialOutput(const std::shared_ptr<xTaskItem>& task, int progress) {
    // Only a conversion the core was running leaves a partial output.
    if (task->getHandedToCore() && progress < LUMO_PROGRESS_DONE && !task->getOutputPath().isEmpty())
        QFile::remove(task->getOutputPath());
}

// ---- the core's callback and the queued slots ----

int32_t xTaskManager::OnMessage(int32_t message, int32_t taskId, int32_t value) {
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
    OnMessage(LUMO_MSG_PROGRESS, task_id, progress / 4);
}

void xTaskManager::slot_AsynTaskError(int task_id, int error_msg) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(task_id);
    if (task && task->getState() == TASK_CONVERTING) setTaskState(task, TASK_FAILED);
    if (error_msg == LUMO_MSG_DISK_FULL) emit sig_AsynDiskFull();
    else postCommand(kCommandTaskEnded);
}

// ---- commands ----

void xTaskManager::postCommand(int command) {
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        if (command == kCommandTaskEnded) finishPending_ = true;
        else command_ = command;
        skipWait_ = true;
    }
    wake_.notify_all();
}

int xTaskManager::getEngineState() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return engineState_.load();
}

bool xTaskManager::startEngine() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int state = engineState_.load();
    if (state == ENGINE_TRANSCODING) return false;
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
    for (const auto& task : rows()) {
        if (!all && task->getState() == TASK_FINISHED) continue;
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
    default: return;
    }
    OutputDebugStringA(("*** OPERATOR = " + op.toStdString() + word + "\n").c_str());
}

// ---- the worker ----

void xTaskManager::run() {
    CoInitialize(nullptr);
    for (;;) {
        int command = kCommandNone;
        bool ended = false;
        bool quit = false;
        {
            std::unique_lock<std::mutex> guard(commandLock_);
            wake_.wait(guard, [this] { return skipWait_ || quit_; });
            command = command_;
            command_ = kCommandNone;
            ended = finishPending_;
            finishPending_ = false;
            skipWait_ = false;
            quit = quit_;
        }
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
            if (anyTaskIn({TASK_WAITING})) startNextTask(true);
            recompute = true;
            break;
        case kCommandResume:
            emitEngineState(ENGINE_TRANSCODING);
            resumeAll();
            if (!anyTaskIn({TASK_CONVERTING}) && anyTaskIn({TASK_WAITING})) startNextTask(false);
            recompute = true;
            break;
        default: break;
        }
        // A pause or a stop ends the run: a task-ended report only finishes.
        if (ended && command != kCommandPause && command != kCommandStop) {
            finishCompletedTasks();
            if (anyTaskIn({TASK_WAITING, TASK_PAUSED, TASK_CONVERTING})) startNextTask(true);
            recompute = true;
        }
        if (recompute) recomputeEngineState();
        emit sig_engine_states_changed(E_ENGINE_STATES(engineState_.load()));
        if (quit) break;
    }
    CoUninitialize();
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
    if (anyTaskIn({TASK_CONVERTING, TASK_HASHING})) engineState_ = ENGINE_TRANSCODING;
    else if (anyTaskIn({TASK_PAUSED})) engineState_ = ENGINE_PAUSE;
    else engineState_ = ENGINE_STOP;
}

bool xTaskManager::anyTaskIn(std::initializer_list<int> states) {
    std::lock_guard<std::mutex> list(listLock_);
    const auto& byState = tasks_.get<TASK_BY_STATE>();
    for (int state : states)
        if (byState.count(state)) return true;
    return false;
}

std::vector<std::shared_ptr<xTaskItem>> xTaskManager::rows() const {
    std::lock_guard<std::mutex> list(listLock_);
    return std::vector<std::shared_ptr<xTaskItem>>(tasks_.begin(), tasks_.end());
}

bool xTaskManager::startNextTask(bool allowPaused) {
    // lock_ is taken per start, so that a start holds it exactly once and
    // can release it while its source is hashed.
    for (const auto& task : rows()) {
        if (!inList(task) || task->isEditingClip()) continue;
        const int state = task->getState();
        const bool candidate = state == TASK_WAITING || state == TASK_STOPPED || (allowPaused && state == TASK_PAUSED);
        if (candidate && setTaskState(task, TASK_CONVERTING)) return true;
    }
    return false;
}

void xTaskManager::pauseAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : rows()) setTaskState(task, TASK_PAUSED);
}

void xTaskManager::stopAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : rows()) setTaskState(task, TASK_STOPPED);
}

void xTaskManager::finishCompletedTasks() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& task : rows())
        if (task->getState() == TASK_CONVERTING && task->getProgress() >= LUMO_PROGRESS_DONE)
            setTaskState(task, TASK_FINISHED);
}

void xTaskManager::resumeAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int limit = multiTask_ ? 2 : 1;
    int resumed = 0;
    for (const auto& task : rows()) {
        if (resumed >= limit) break;
        if (task->getState() != TASK_PAUSED) continue;
        setTaskState(task, TASK_CONVERTING);
        if (task->getState() == TASK_CONVERTING) ++resumed;
    }
}

// ---- one task's start ----

bool xTaskManager::resumeTask(const std::shared_ptr<xTaskItem>& task) {
    return core_ && core_->StartTask(task->getTaskId()) >= 0;
}

QString xTaskManager::hashSource(const std::shared_ptr<xTaskItem>& task) {
    // The caller holds lock_ once: the GUI may stop, pause, remove or clear
    // while the file is read.
    struct Relock {
        std::recursive_mutex& m;
        explicit Relock(std::recursive_mutex& mutex) : m(mutex) { m.unlock(); }
        ~Relock() { m.lock(); }
    } relock(lock_);
    xHashJob job(task->getSourcePath(), hashOptions_);
    bool finished = false;
    while (!abortHashing_) {
        const int percent = job.wait(kHashPollMs);
        if (percent == xHashJob::kFinished) {
            finished = true;
            break;
        }
        emit sig_AsynFresh(task->getTaskId(), -1, percent);
    }
    // An abort that came while the last piece was read still counts.
    const QString hash = finished && !abortHashing_ ? QString::fromStdString(job.getHash()) : QString();
    job.close();
    return hash;
}

bool xTaskManager::startTask(const std::shared_ptr<xTaskItem>& task) {
    if (!core_) return false;
    abortHashing_ = false;
    task->setProgress(0);
    task->setHandedToCore(false);
    if (task->getHash().isEmpty()) {
        rekeyState(task, TASK_HASHING);
        const QString hash = hashSource(task);
        if (hash.isEmpty() || !inList(task)) return false;
        task->setHash(hash);
    }

    if (!task->getTagsAutoUploaded() && task->hasClips()) {
        task->setTagsAutoUploaded(true);
        uploadTaskTags(task);
    }

    TRANSCODE_CONFIG params;
    buildTranscodeParams(task, &params);
    const int id = task->getTaskId();
    if (core_->SetTranscodeConfig(id, &params) < 0) return false;

    std::vector<std::shared_ptr<xClip>> checked;
    task->getCheckedClips(checked);
    setTagInfoList(task, exportJrp_, QString(), checked, true);

    if (params.videoCodec == E_V_H264)
        core_->SetThreadCount(int32_t(std::max(1u, std::thread::hardware_concurrency())));
    task->setHandedToCore(true);
    return core_->StartTask(id) >= 0;
}

bool xTaskManager::uploadTaskTags(const std::shared_ptr<xTaskItem>& task) {
    xUploadEngine::instance()->uploadTaskTags(task);
    return true;
}

bool xTaskManager::writeTaskJrp(const std::shared_ptr<xTaskItem>& task,
                                const std::vector<std::shared_ptr<xClip>>& tags) {
    return writeJrpFile(task, tags, QString());
}

bool xTaskManager::setTagInfoList(const std::shared_ptr<xTaskItem>& task, bool writeJrp, const QString& jrpPath,
                                  const std::vector<std::shared_ptr<xClip>>& tags, bool send) {
    if (!task) return true;
    if (writeJrp) {
        const bool written = jrpPath.isEmpty() ? writeTaskJrp(task, tags) : writeJrpFile(task, tags, jrpPath);
        if (!written) logEngineStatus(QStringLiteral("## WRITE JRP ERROR!"), engineState_.load());
    }
    if (!send || !core_) return true;

    std::vector<std::unique_ptr<JRF_VideoTag>> records;
    for (const auto& clip : tags) {
        auto record = std::make_unique<JRF_VideoTag>();
        record->title = clip->getTitle().toStdU16String();
        record->description = clip->getDescription().toStdU16String();
        record->author = clip->getAuthor().toStdU16String();
        record->url = clip->getUrl().toStdU16String();
        record->start = clip->getRange().start;
        record->end = clip->getRange().end;
        int kind = clip->getPictureType();
        if (kind == JRF_PICTURE_GIF) kind = JRF_PICTURE_JPEG;
        record->kind = kind;
        const QImage picture = clip->getTagImage();
        if (kind != JRF_PICTURE_NONE) {
            const QByteArray bytes = encodePictureOfType(picture, kind);
            if (!bytes.isEmpty()) record->SetPicture(bytes.constData(), uint32_t(bytes.size()), kind);
        }
        std::vector<VideoTagPoint> points;
        for (const auto& thumb : clip->getThumbs())
            if (thumb) points.push_back(lumo::StoredPoint(*thumb));
        record->SetPoints(points.data(), int32_t(points.size()));
        records.push_back(std::move(record));
    }
    if (records.empty()) return true;
    std::vector<JRF_VideoTag*> list;
    for (const auto& record : records) list.push_back(record.get());
    if (core_->SetYFInfoLst(task->getTaskId(), list) < 0)
        logEngineStatus(QStringLiteral("## SetYFInfoLst ERROR!"), engineState_.load());
    return true;
}
