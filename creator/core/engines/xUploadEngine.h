#pragma once
// Uploads tags to the tag server and, when asked, writes their Picnotes.
//
// Threads:
// - clients (the GUI thread, the engine worker) call enqueue, start, stop,
//   uploadTaskTags and the setters;
// - one worker thread per run executes run(): it owns the TagClient (socket,
//   request counter), the current tag and task, and emits both signals;
// - the hasher's monitor thread calls progress and onFilmHash, which only
//   update the current tag or task and signal the wake event.
// Locks (order: lock_, then currentLock_, then wakeMutex_; none is held while
// joining the worker or while the worker waits on the network or a frame):
// - lock_ (recursive) guards queue_, worker_, outputFolder_, the settings,
//   taskManager_ and frameRequest_;
// - currentLock_ guards currentTag_ and currentTask_;
// - wakeMutex_ guards wakeSignalled_ and pairs with wake_.
// The flags running_, stop_, savePicnotes_ and lastResult_ are atomic.
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "creator/core/engines/TagProtocol.h"
#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskItem.h"

class xTaskManager;

enum E_UPLOAD_STATE : int {
    UPLOAD_STARTED = 1,
    UPLOAD_CONNECT_FAILED = 2,
    UPLOAD_CONNECTED = 3,
    UPLOAD_TAG_FAILED = 7,
    UPLOAD_NEXT_TAG = 9,
    UPLOAD_FINISHED = 12,
    UPLOAD_STOPPED = 13,
};

class xUploadEngine : public QObject {
    Q_OBJECT

public:
    // Grabs the frame image of a tag and returns when it is stored in the
    // tag (or could not be); called on the upload worker.
    using FrameRequest = std::function<void(const std::shared_ptr<xClip>&)>;

    static constexpr int kProgressHashed = 95;
    static constexpr int kProgressPicnote = 96;
    static constexpr int kProgressStamp = 97;
    static constexpr int kProgressDone = 100;
    static constexpr int kProgressFailed = -1;

    // Created on first use, also when two threads ask at once; lives until
    // the process ends.
    static xUploadEngine* instance();

    ~xUploadEngine() override;

    // Appends every tag whose progress is not 100, after setting it to 0.
    void enqueue(const std::vector<std::shared_ptr<xClip>>& tags);
    // Starts a run over the queue on a new worker.
    void start();
    // Ends the run (waits for its worker), empties the queue.
    void stop();
    // A conversion start's upload of one task: stops any run, switches
    // Picnote saving off, queues all the task's tags and starts a run.
    void uploadTaskTags(const std::shared_ptr<xTaskItem>& task);

    void setOutputFolder(const QString& folder);
    QString outputFolder() const;
    void setSavePicnotes(bool on) { savePicnotes_.store(on); }
    bool savePicnotes() const { return savePicnotes_.load(); }
    // Where tags' tasks are looked up; without one, a tag's own task is used.
    void setTaskManager(xTaskManager* manager);
    // How a missing frame image is grabbed for a Picnote; by default the
    // image engine serves it first while the worker waits.
    void setFrameRequest(FrameRequest request);

    // Reads "db", "port" and "signkey" of an INI file; missing keys take
    // their defaults. Takes effect at the next start.
    void loadSettings(const QString& iniPath);
    // The program's config.ini (in the user's configuration folder).
    static QString defaultSettingsPath();
    QString host() const;
    int port() const;

    // True from start() until the run's worker has ended or was joined.
    bool isRunning() const { return running_.load(); }
    // True once stop() was asked for, until the next start().
    bool stopRequested() const { return stop_.load(); }
    int lastResult() const { return lastResult_.load(); }

signals:
    void sig_AsynFresh(int taskId, int clipId, int progress);
    void sig_AsynStateChanged(int state);

private:
    xUploadEngine();

    void run();
    int prepareClip(const std::shared_ptr<xClip>& tag);
    int processClip(const std::shared_ptr<xClip>& tag);
    int process_save_clip(const std::shared_ptr<xClip>& tag);
    void progress(const std::u16string& path, int percent, bool error);
    void onFilmHash(const std::u16string& path, const std::string& hash);

    void setProgress(const std::shared_ptr<xClip>& tag, int value);
    std::shared_ptr<xTaskItem> lookupTask(const std::shared_ptr<xClip>& tag);
    void signalWake();
    void resetWake();
    bool waitWake(int ms);

    std::atomic<bool> running_{false};
    std::atomic<bool> savePicnotes_{true};
    QString host_;
    int port_ = lumo::tag::kDefaultPort;
    QByteArray signKey_;
    lumo::tag::TagClient client_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    mutable std::recursive_mutex lock_;
    std::deque<std::shared_ptr<xClip>> queue_;
    std::atomic<int> lastResult_{0};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wakeSignalled_ = false;
    std::mutex currentLock_;
    std::shared_ptr<xTaskItem> currentTask_;
    std::shared_ptr<xClip> currentTag_;
    QString outputFolder_;
    xTaskManager* taskManager_ = nullptr;
    FrameRequest frameRequest_;
};
