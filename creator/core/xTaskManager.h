#pragma once
// The task list of the program, its bridge to the transcoding core and the
// engine worker that runs the conversions.
//
// Threads:
// - the GUI thread calls every public operation and owns the object;
// - the engine worker (run, started by the constructor, joined by the
//   destructor) takes the posted commands and calls the worker steps,
//   startTask and the core's start, pause and stop;
// - the core's threads call OnMessage; it takes only listLock_, progressLock_
//   and commandLock_, never lock_;
// - the upload and image threads call findTask, getTaskState and setTaskState;
// - the queued slots run on the GUI thread.
// Locks (order: lock_, then listLock_ or progressLock_ or commandLock_; the
// last three are leaves, never held together and never across a call out):
// - lock_ (recursive) guards config_, engineState_ changes and every change of
//   the task list and of task states, core calls included; startTask releases
//   it (held exactly once by the worker) while a source is hashed;
// - listLock_ guards the membership and the indices of tasks_ only;
// - progressLock_ makes a progress report's compare-and-raise atomic;
// - commandLock_ guards command_, finishPending_, skipWait_ and quit_ and pairs
//   with wake_, on which the worker waits.
// abortHashing_ is atomic and read by the hashing wait without a lock.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ILumoCallBack.h"
#include "ITaskManager.h"
#include "creator/core/xFileHash.h"
#include "creator/core/xTaskItem.h"

enum E_ENGINE_STATES : int {
    ENGINE_STOP = 0,
    ENGINE_TRANSCODING = 1,
    ENGINE_PAUSE = 2,
};
Q_DECLARE_METATYPE(E_ENGINE_STATES)

struct TASK_BY_ROW {};
struct TASK_BY_ID {};
struct TASK_BY_PATH {};
struct TASK_BY_STATE {};

using xTaskSet = boost::multi_index_container<
    std::shared_ptr<xTaskItem>,
    boost::multi_index::indexed_by<
        boost::multi_index::random_access<boost::multi_index::tag<TASK_BY_ROW>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<TASK_BY_ID>,
                                           boost::multi_index::const_mem_fun<xTaskItem, int, &xTaskItem::getTaskId>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<TASK_BY_PATH>,
            boost::multi_index::const_mem_fun<xTaskItem, QString, &xTaskItem::getPathKey>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<TASK_BY_STATE>,
            boost::multi_index::const_mem_fun<xTaskItem, int, &xTaskItem::getState>>>>;

class xTaskManager : public QObject, public ILumoCallBack {
    Q_OBJECT

public:
    // Worker commands.
    static constexpr int kCommandNone = 0;
    static constexpr int kCommandStart = 1;
    static constexpr int kCommandPause = 2;
    static constexpr int kCommandResume = 3;
    static constexpr int kCommandStop = 4;
    static constexpr int kCommandTaskEnded = 8;
    // The hashing wait's report interval.
    static constexpr int kHashPollMs = 100;

    // addTask results.
    static constexpr int kAdded = 0;
    static constexpr int kDuplicate = 1;
    static constexpr int kUnsupported = 2;
    static constexpr int kEmptyPath = 3;
    static constexpr int kTooShort = 4;
    static constexpr int64_t kMinDurationMs = 60'000;
    // addClip results.
    static constexpr int kClipAdded = 0;
    static constexpr int kNoSuchTask = 3;
    static constexpr int kClipRefused = 7;
    static constexpr int kTaskBusy = 8;
    static constexpr int kMaxCheckedTags = 10;

    explicit xTaskManager(ITaskManager* core);
    ~xTaskManager() override;

    void setMultiTask(bool on) { multiTask_ = on; }
    void setAccelerateOpen(bool on) { accelerate_ = on; }
    void setLosslessTrans(bool on) { lossless_ = on; }
    void setExportJrp(bool on) { exportJrp_ = on; }
    void setOutputDir(const QString& folder);
    QString outputDir() const;
    // A copy of the configuration every task starts from.
    TRANSCODE_CONFIG config() const;
    // Takes the dialog's values; false for an unknown container (256).
    bool applyConfig(const TRANSCODE_CONFIG* config);
    // The task's record: a free output name, its film name and hash, its
    // tracks and the configuration fitted to its source.
    void buildTranscodeParams(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params);
    // Fits size, bit rate and frame rate to the task's first video stream;
    // without one the record stays as it is.
    void fitResolution(int id, TRANSCODE_CONFIG* params);

    int addTask(const QString& path, int* id, bool checkSuffix);
    bool removeTask(int id);
    void clearTasks();
    void moveTask(int id, int row);
    int rowOfTask(int id);
    std::shared_ptr<xTaskItem> taskAtRow(int row);
    std::shared_ptr<xTaskItem> findTask(int id) const;
    int taskCount() const;
    int countTasksInState(int state);
    int getTaskState(int id) const;
    bool setTaskState(const std::shared_ptr<xTaskItem>& task, int state);
    int engineState() const { return engineState_.load(); }
    int getEngineState();

    // Begin: false while running; resumes a paused engine, else starts a run.
    bool startEngine();
    bool pauseEngine();
    bool stopEngine();
    // Every task not finished (with all: every task) waits again.
    void resetTasksForRun(bool all);
    // Writes the JRP file when asked and hands the tags to the core when
    // send is set; no tag leaves the core's list as it was.
    bool setTagInfoList(const std::shared_ptr<xTaskItem>& task, bool writeJrp, const QString& jrpPath,
                        const std::vector<std::shared_ptr<xClip>>& tags, bool send);
    static void logEngineStatus(const QString& op, int state);

    // Refuses (7) a tag beyond the tag limits; why then says which.
    int addClip(int id, const std::shared_ptr<xClip>& clip, QString* why = nullptr);
    bool removeClip(int id, int clipId);
    bool hasTags() const;
    void collectClipsToUpload(std::vector<std::shared_ptr<xClip>>& out) const;
    int findTaskWithTooManyTags() const;

    std::shared_ptr<IPreview> getPreview(int id);
    std::shared_ptr<Lumo_DetailMediaInfo> getMediaInfo(int id);
    void setSubtitleConfig(int id, const SubtitleConfig* config);
    std::shared_ptr<SubtitleConfig> getSubtitleConfig(int id);
    void setAudioConfig(int id, const AudioConfig* config);
    std::shared_ptr<AudioConfig> getAudioConfig(int id);
    int setOwnerWindow(HWND window);
    bool isAccelerated(int id);
    bool stopCoreTask(const std::shared_ptr<xTaskItem>& task);
    bool pauseCoreTask(const std::shared_ptr<xTaskItem>& task);

    // The core's callback; the engine worker acts on it.
    int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) override;

signals:
    void sig_AsynFresh(int task_id);
    void sig_AsynFresh(int task_id, int clip_id, int progress);
    void sig_AsynTaskError(int task_id, int error_msg);
    void sig_AsynDiskFull();
    void sig_AsynItemStatusChanged(int task_id, int status);
    void sig_engine_states_changed(E_ENGINE_STATES state);
    void sig_item_count_changed(int count);
    void sig_moveTask(int taskId, int offset);
    void sig_addTask(int taskId);
    void sig_removeTask(int taskId);
    void sig_addTaskClip(int taskId, int clipId);
    void sig_removeTaskClip(int taskId, int clipId);

public slots:
    void slot_AsynTaskError(int task_id, int error_msg);
    void slot_AsynFresh(int task_id, int clip_id, int progress);

protected:
    // Starts one task: hashes a source without hash, uploads its tags once,
    // hands its record and checked tags to the core and starts the core task.
    // The worker calls it through setTaskState holding lock_ exactly once.
    virtual bool startTask(const std::shared_ptr<xTaskItem>& task);
    // Restarts the core task of a paused task; its output stays the same.
    virtual bool resumeTask(const std::shared_ptr<xTaskItem>& task);
    // Queues all the task's tags on the upload engine, Picnotes off.
    virtual bool uploadTaskTags(const std::shared_ptr<xTaskItem>& task);
    // Writes the tags as a JRP file next to the task's output.
    virtual bool writeTaskJrp(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags);
    // Hands the worker one command and wakes it; a task-ended report (8)
    // never replaces another command and is never lost.
    void postCommand(int command);
    // Stops the engine and joins the worker; a derived class calls it in its
    // destructor so the worker never runs into a half-destroyed object.
    void shutdownWorker();

    // Worker steps.
    bool startNextTask(bool allowPaused);
    void pauseAll();
    void resumeAll();
    void stopAll();
    void finishCompletedTasks();
    // Changes the state in the list's state index, no signal.
    void rekeyState(const std::shared_ptr<xTaskItem>& task, int state);

    std::atomic<bool> abortHashing_{false};
    // How the hashing step's hasher runs; tests pace it.
    lumo::FileHashOptions hashOptions_;

private:
    void run();
    void recomputeEngineState();
    void emitEngineState(int state);
    bool anyTaskIn(std::initializer_list<int> states);
    std::vector<std::shared_ptr<xTaskItem>> rows() const;
    // The hashing step; lock_ is released around it. Empty when it failed or
    // was aborted.
    QString hashSource(const std::shared_ptr<xTaskItem>& task);
    // Deletes the output of a conversion the core ran that did not complete.
    void dropPartialOutput(const std::shared_ptr<xTaskItem>& task, int progress);
    // Stops the core task of a start or resume that failed and drops its output.
    void abandonCoreTask(const std::shared_ptr<xTaskItem>& task);
    bool inList(const std::shared_ptr<xTaskItem>& task) const;
    void eraseTask(int id);
    void readEmbeddedTags(const std::shared_ptr<xTaskItem>& task, const QString& path, int64_t fileSize);

    ITaskManager* core_;
    TRANSCODE_CONFIG config_;
    std::atomic<int> engineState_{ENGINE_STOP};
    int command_ = kCommandNone;
    bool finishPending_ = false;
    QString outputDir_;
    std::mutex commandLock_;
    std::condition_variable wake_;
    mutable std::recursive_mutex lock_;
    std::mutex progressLock_;
    std::thread worker_;
    bool quit_ = false;
    bool multiTask_ = false;
    bool accelerate_ = false;
    bool lossless_ = false;
    bool skipWait_ = false;
    mutable std::mutex listLock_;
    xTaskSet tasks_;
    bool exportJrp_ = false;

    // project list
    // Saves run on the GUI thread and on an import worker. A save copies what
    // it writes under lock_ (listLock_ inside, as everywhere) and takes
    // saveLock_ before it lets lock_ go, so saves write in the order of their
    // copies. Lock order: lock_, then saveLock_; saveLock_ is never held with
    // listLock_, and the files are written under saveLock_ alone. loadProject
    // runs on the GUI thread and takes lock_ to insert each task's tags.
public:
    // The autosave into the project folder; false when nothing could be saved.
    virtual bool saveProject();
    // The list and JRP files of the waiting, paused and stopped tasks.
    bool exportProject(const QString& folder);
    // Adds the listed sources with their tags; problems lists what was left out.
    bool loadProject(const QString& folder, QStringList* problems);

private:
    struct ProjectEntry;
    std::vector<ProjectEntry> projectSnapshot(bool exportOnly) const;
    bool writeProject(const QString& folder, bool exportOnly, bool markAutoload);
    std::mutex saveLock_;
};
