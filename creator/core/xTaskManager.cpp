#include "creator/core/xTaskManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "creator/core/DisplayNames.h"
#include "creator/core/EmbeddedTags.h"
#include "creator/core/PictureFit.h"
#include "creator/core/OutputFolder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

constexpr int kCommandTaskEnded = 8;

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
}

xTaskManager::~xTaskManager() {
    qDebug() << "xTrackManager~begin";
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        quit_ = true;
        skipWait_ = true;
    }
    wake_.notify_all();
    qDebug() << "xTrackManager~end";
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
    std::vector<std::shared_ptr<xTaskItem>> all;
    {
        std::lock_guard<std::mutex> list(listLock_);
        all.assign(tasks_.begin(), tasks_.end());
    }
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
        if (old == TASK_PAUSED) {
            startTask(task);
            next = TASK_CONVERTING;
            result = false;
        } else if (startTask(task)) {
            next = TASK_CONVERTING;
        } else if (abortHashing_) {
            next = TASK_PAUSED;
        } else {
            next = TASK_FAILED;
            result = false;
        }
        break;
    default: {
        const int progress = task->getProgress();
        if (stopCoreTask(task) && state != TASK_FINISHED) task->setProgress(0);
        // Only a conversion the core was running leaves a partial output.
        if ((state == TASK_STOPPED || state == TASK_FAILED) && IsBusy(old) && task->getHandedToCore() &&
            progress < LUMO_PROGRESS_DONE && !task->getOutputPath().isEmpty())
            QFile::remove(task->getOutputPath());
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

int xTaskManager::addClip(int id, const std::shared_ptr<xClip>& clip) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto task = findTask(id);
    if (!task) return kNoSuchTask;
    if (IsBusy(task->getState())) return kTaskBusy;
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

int32_t xTaskManager::OnMessage(int32_t, int32_t, int32_t) { return 0; }

void xTaskManager::slot_AsynTaskError(int, int) {}

void xTaskManager::slot_AsynFresh(int, int, int) {}

bool xTaskManager::startTask(const std::shared_ptr<xTaskItem>&) { return false; }

void xTaskManager::postCommand(int command) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        command_ = command;
        skipWait_ = true;
    }
    wake_.notify_all();
}
