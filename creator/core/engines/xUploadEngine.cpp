/*
 * Uploads a queue of tags on the single worker thread of a process-wide engine. For each tag the
 * run finds its task and, when the task has no hash yet, hashes the source film. It then opens a
 * session and uploads the tag through client_, and with savePicnotes_ set it writes the tag's
 * whole frame as a stamped Picnote. Per-tag progress is reported by sig_AsynFresh and the run's
 * state by sig_AsynStateChanged. lock_ guards the settings, queue_ and the worker handle, and
 * currentLock_ guards the tag and task the hash callbacks address. A flag under wakeMutex_ lets
 * the hash callbacks end the run's wait.
 */
#include "creator/core/engines/xUploadEngine.h"

#include <QDebug>
#include <QFile>

#include <algorithm>

#include "creator/core/engines/Picnote.h"
#include "creator/core/engines/xFileHash.h"
#include "creator/core/engines/xImageEngine.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/xSettings.h"
#include "creator/core/tasks/xTaskManager.h"

namespace {

// The hash wait sleeps in 50 ms slices so stop_ is looked at between them.
constexpr int kHashWaitSliceMs = 50;

}  // namespace

xUploadEngine* xUploadEngine::instance() {
    // A function-local static, built on the first call; its destruction at exit stops the worker.
    static xUploadEngine engine;
    return &engine;
}

xUploadEngine::xUploadEngine() {
    loadSettings(defaultSettingsPath());
    // The default frame request blocks on the image engine until the grab ends; setFrameRequest
    // replaces it.
    frameRequest_ = [](const std::shared_ptr<xClip>& tag) { xImageEngine::instance()->addRequest(tag, true); };
}

xUploadEngine::~xUploadEngine() { stop(); }

QString xUploadEngine::defaultSettingsPath() { return lumo::projectPaths().configIni; }

void xUploadEngine::loadSettings(const QString& iniPath) {
    const xSettings settings(iniPath);
    QString host = settings.tagServerHost();
    const int port = settings.tagServerPort();
    QByteArray key = settings.signKey();
    // The settings file is read without the lock; only the swap into the members is under it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    host_ = std::move(host);
    port_ = port;
    signKey_ = std::move(key);
}

QString xUploadEngine::host() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return host_;
}

int xUploadEngine::port() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return port_;
}

void xUploadEngine::setOutputFolder(const QString& folder) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    outputFolder_ = folder;
}

QString xUploadEngine::outputFolder() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return outputFolder_;
}

void xUploadEngine::setTaskManager(xTaskManager* manager) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    taskManager_ = manager;
}

void xUploadEngine::setFrameRequest(FrameRequest request) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    frameRequest_ = std::move(request);
}

void xUploadEngine::enqueue(const std::vector<std::shared_ptr<xClip>>& tags) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto& tag : tags) {
        // Finished tags are skipped. Any other tag restarts at 0, and a tag enqueued twice is
        // uploaded twice.
        if (!tag || tag->getUploadProgress() == kProgressDone) continue;
        tag->setUploadProgress(0);
        queue_.push_back(tag);
    }
}

void xUploadEngine::start() {
    std::unique_lock<std::recursive_mutex> lock(lock_);
    while (worker_.joinable()) {
        qDebug() << "WARNNING: xUploadEngine has already running!!!";
        // lock_ is released while stop joins, because the worker takes lock_ itself.
        lock.unlock();
        stop();
        lock.lock();
    }
    // A wake left over from an earlier run is cleared so it cannot end this run's first hash wait.
    resetWake();
    stop_.store(false);
    client_.disconnect();
    client_.setServer(host_, port_, signKey_);
    // The client looks at stop_ through this check, so its calls can end early on stop.
    client_.setAbortCheck([this] { return stop_.load(); });
    // Running before the worker's first statement, so that a client never
    // sees a started run as idle.
    running_.store(true);
    worker_ = std::thread([this] { run(); });
}

void xUploadEngine::stop() {
    stop_.store(true);
    std::thread worker;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
            // Asked from the run itself (a direct receiver): it ends on its own.
            queue_.clear();
            return;
        }
        // Taken out under the lock and joined without it, because run takes lock_.
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        // Ends a hash wait at once instead of after the next 50 ms slice.
        signalWake();
        worker.join();
        client_.disconnect();
        running_.store(false);
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    queue_.clear();
}

void xUploadEngine::uploadTaskTags(const std::shared_ptr<xTaskItem>& task) {
    if (!task) return;
    std::vector<std::shared_ptr<xClip>> tags;
    task->getClips(tags);
    // The old run ends and its queue is cleared before the new tags go in, so only this task's
    // tags are uploaded.
    stop();
    setSavePicnotes(false);
    enqueue(tags);
    start();
}

void xUploadEngine::signalWake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        wakeSignalled_ = true;
    }
    wake_.notify_all();
}

void xUploadEngine::resetWake() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wakeSignalled_ = false;
}

bool xUploadEngine::waitWake(int ms) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (!wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return wakeSignalled_; })) return false;
    // The flag is consumed, so each signal ends one wait.
    wakeSignalled_ = false;
    return true;
}

void xUploadEngine::setProgress(const std::shared_ptr<xClip>& tag, int value) {
    tag->setUploadProgress(value);
    emit sig_AsynFresh(tag->getTaskId(), tag->getClipId(), value);
}

std::shared_ptr<xTaskItem> xUploadEngine::lookupTask(const std::shared_ptr<xClip>& tag) {
    xTaskManager* manager;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        manager = taskManager_;
    }
    // With a task manager set, the task is looked up by id; otherwise the tag's own task item is
    // used.
    return manager != nullptr ? manager->findTask(tag->getTaskId()) : tag->getTaskItem();
}

void xUploadEngine::run() {
    lastResult_.store(0);
    emit sig_AsynStateChanged(UPLOAD_STARTED);
    // A failed connect ends the run before any tag, with kNoSocket as the last result.
    if (!client_.connectServer()) {
        lastResult_.store(lumo::tag::kNoSocket);
        emit sig_AsynStateChanged(UPLOAD_CONNECT_FAILED);
        running_.store(false);
        return;
    }
    emit sig_AsynStateChanged(UPLOAD_CONNECTED);
    while (!stop_.load()) {
        std::shared_ptr<xClip> tag;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            if (queue_.empty()) {
                lastResult_.store(0);
                break;
            }
            tag = queue_.front();
            queue_.pop_front();
        }
        {
            std::lock_guard<std::mutex> lock(currentLock_);
            // Published for the progress callback, which sets this tag's percent.
            currentTag_ = tag;
        }
        emit sig_AsynStateChanged(UPLOAD_NEXT_TAG);
        int result = prepareClip(tag);
        if (result == 0) {
            // Marks the hash stage done before the upload starts.
            setProgress(tag, kProgressHashed);
            result = processClip(tag);
            if (result == 0) result = process_save_clip(tag);
        }
        // A step cut short by stop leaves the tag as it was queued.
        if (result != 0) setProgress(tag, stop_.load() ? 0 : kProgressFailed);
    }
    emit sig_AsynStateChanged(stop_.load() ? UPLOAD_STOPPED : UPLOAD_FINISHED);
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        currentTag_.reset();
        currentTask_.reset();
    }
    client_.disconnect();
    running_.store(false);
}

int xUploadEngine::prepareClip(const std::shared_ptr<xClip>& tag) {
    std::shared_ptr<xTaskItem> task = lookupTask(tag);
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        // Published before the hasher starts, because onFilmHash stores the hash into this task.
        currentTask_ = task;
    }
    if (!task) return lumo::tag::kBadReply;
    // Each task is hashed once; a task that already has a hash skips the wait.
    if (task->getHash().isEmpty()) {
        // Cleared just before the hasher starts, so only this hash's callbacks or a stop end the
        // wait.
        resetWake();
        std::unique_ptr<xFileHash> hasher;
        const int created = xFileHash::create(
            hasher, task->getSourcePath(),
            [this](const std::u16string& path, int percent, bool error) { progress(path, percent, error); },
            [this](const std::u16string& path, const std::string& hash) { onFilmHash(path, hash); }, true);
        if (created != 0) {
            qDebug() << "xUploadEngine::prepareClip: the hash cannot start:" << created;
            return lumo::tag::kBadReply;
        }
        // Ends when onFilmHash or an error signals, or when stop_ is set.
        while (!stop_.load() && !waitWake(kHashWaitSliceMs)) {}
        xFileHash::destroy(hasher);
    }
    // An error or a stop leaves the hash empty, which fails the tag.
    return task->getHash().isEmpty() ? lumo::tag::kBadReply : 0;
}

void xUploadEngine::progress(const std::u16string&, int percent, bool error) {
    // After a stop, the tag is left at the 0 the run gives it instead of a late percent.
    if (stop_.load()) return;
    if (error) {
        qDebug() << "xUploadEngine::progress: error occurred:";
        signalWake();
        return;
    }
    std::shared_ptr<xClip> tag;
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        tag = currentTag_;
    }
    // Hashing percents are capped at the hashed stage, so a tag never shows beyond it while
    // hashing.
    if (tag) setProgress(tag, std::min(percent, kProgressHashed));
}

void xUploadEngine::onFilmHash(const std::u16string&, const std::string& hash) {
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        if (!currentTask_) return;
        currentTask_->setHash(QString::fromStdString(hash));
    }
    signalWake();
}

int xUploadEngine::processClip(const std::shared_ptr<xClip>& tag) {
    // A tag already marked done is not uploaded again.
    if (tag->getUploadProgress() == kProgressDone) return 0;
    // Set to failure first, so every early return leaves kBadReply as the last result.
    lastResult_.store(lumo::tag::kBadReply);
    std::shared_ptr<xTaskItem> task;
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        task = currentTask_;
    }
    // A connection closed after a bad reply, or by the server, is opened
    // again for this tag.
    if (!client_.checkConnection()) client_.connectServer();
    // task is non-null here, because prepareClip returns 0 only with a task.
    if (client_.create_session(*task) != 0) {
        qDebug() << "create_session failed";
        // During a stop, the failure comes from the abort check and is not reported as a failed
        // tag.
        if (!stop_.load()) emit sig_AsynStateChanged(UPLOAD_TAG_FAILED);
        return lumo::tag::kBadReply;
    }
    if (client_.process_upload_clip(*tag, *task) != 0) {
        qDebug() << "process_upload_clip failed";
        if (!stop_.load()) emit sig_AsynStateChanged(UPLOAD_TAG_FAILED);
        return lumo::tag::kBadReply;
    }
    lastResult_.store(0);
    return 0;
}

int xUploadEngine::process_save_clip(const std::shared_ptr<xClip>& tag) {
    if (!savePicnotes_.load()) return 0;
    lastResult_.store(lumo::tag::kBadReply);
    setProgress(tag, kProgressPicnote);
    // The whole frame as grabbed, never its small copy.
    QImage frame = tag->getWholeFrameImage();
    if (frame.isNull()) {
        FrameRequest request;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            request = frameRequest_;
        }
        // Blocks until the grab ends, then the whole frame is read again from the tag.
        if (request) request(tag);
        frame = tag->getWholeFrameImage();
    }
    if (frame.isNull()) {
        qDebug() << "process_save_clip failed, no image!";
        return lumo::tag::kBadReply;
    }
    QString path;
    if (!lumo::savePicnoteImage(outputFolder(), tag->getTitle(), frame, &path)) {
        qDebug() << "process_save_clip: the picture cannot be written";
        return lumo::tag::kBadReply;
    }
    QString hash;
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        // The film hash is stamped into the Picnote along with the server's tag code.
        if (currentTask_) hash = currentTask_->getHash();
    }
    setProgress(tag, kProgressStamp);
    const int stamped = lumo::stampPicnote(path, hash, tag->getServerTagCode());
    if (stamped != 0) {
        qDebug() << "process_save_clip: SetImageTaskInfo returned" << stamped;
        QFile::remove(path);  // an unstamped Picnote is no Picnote
        // Returns the kBadReply stored at the start of this method.
        return lastResult_.load();
    }
    // The path is recorded on the tag only once the stamped file exists.
    tag->setSeedImagePath(path);
    setProgress(tag, kProgressDone);
    lastResult_.store(0);
    return 0;
}
