#pragma once
// The task list of the program, its bridge to the transcoding core and the
// engine worker that runs the conversions. The facade the windows reach the
// core through, over its parts: the output settings (xTranscodeSettings), the
// task list with its indices (xTaskList), the run of one task on the core
// (xTaskRun), the worker's command loop (xEngineWorker) and the project list
// (xProjectStore). The signals and the task state machine are its own.
//
// Threads:
// - the GUI thread calls every public operation and owns the object;
// - the engine worker runs one turn per posted command (runCommand) and calls
//   the worker steps, startTask and the core's start, pause and stop;
// - the core's threads call OnMessage; it takes only the list's lock and
//   progressLock_, never lock_;
// - the upload and image threads call findTask, getTaskState and setTaskState;
// - the import worker calls saveProject;
// - the project loader's thread (startProjectLoad) and its probe threads
//   probe the listed sources, and the loader creates their core tasks,
//   without lock_; the tasks, their tags and the end of the load reach the
//   list as steps run on the GUI thread;
// - the queued slots run on the GUI thread.
// Locks, in this order:
// - lock_ (recursive, the state lock) guards engineState_ changes and every
//   change of the task list and of task states, core calls included;
//   startTask releases it (held exactly once by the worker) while a source is
//   hashed;
// - then the project's save lock (xProjectStore);
// - the leaves, never held together and never across a call out: the task
//   list's lock, the settings' lock, the worker's command lock, a task's
//   failure lock and progressLock_, which makes a progress report's compare-and-raise atomic.
// saveAfterLoad_ is guarded by lock_.
// abortHashing_ is atomic and read by the hashing wait without a lock.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ILumoCallBack.h"
#include "ITaskManager.h"
#include "creator/core/engines/xEngineWorker.h"
#include "creator/core/engines/xFileHash.h"
#include "creator/core/engines/xProjectLoader.h"
#include "creator/core/tasks/xProjectStore.h"
#include "creator/core/tasks/xTaskItem.h"
#include "creator/core/tasks/xTaskList.h"
#include "creator/core/tasks/xTaskRun.h"
#include "creator/core/tasks/xTranscodeSettings.h"

enum E_ENGINE_STATES : int {
    ENGINE_STOP = 0,
    ENGINE_TRANSCODING = 1,
    ENGINE_PAUSE = 2,
};
Q_DECLARE_METATYPE(E_ENGINE_STATES)

class xTaskManager : public QObject, public ILumoCallBack {
    Q_OBJECT

public:
    // Worker commands.
    static constexpr int kCommandNone = xEngineWorker::kCommandNone;
    static constexpr int kCommandStart = 1;
    static constexpr int kCommandPause = 2;
    static constexpr int kCommandResume = 3;
    static constexpr int kCommandStop = 4;
    static constexpr int kCommandTaskEnded = xEngineWorker::kCommandTaskEnded;
    // The hashing wait's report interval.
    static constexpr int kHashPollMs = xTaskRun::kHashPollMs;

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

    void setMultiTask(bool on) { settings_.setMultiTask(on); }
    void setAccelerateOpen(bool on) { settings_.setAccelerate(on); }
    void setLosslessTrans(bool on) { settings_.setLossless(on); }
    void setExportJrp(bool on) { settings_.setExportJrp(on); }
    void setOutputDir(const QString& folder) { settings_.setOutputDir(folder); }
    QString outputDir() const { return settings_.outputDir(); }
    // A copy of the configuration every task starts from.
    TRANSCODE_CONFIG config() const { return settings_.config(); }
    // Takes the dialog's values; false for an unknown container (256).
    bool applyConfig(const TRANSCODE_CONFIG* config) { return settings_.applyConfig(config); }
    // The task's record: a free output name, its film name and hash, its
    // tracks and the configuration fitted to its source.
    void buildTranscodeParams(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params) {
        settings_.buildTranscodeParams(task, params);
    }
    // Fits size, bit rate and frame rate to the task's first video stream;
    // without one the record stays as it is.
    void fitResolution(int id, TRANSCODE_CONFIG* params) { settings_.fitResolution(id, params); }

    int addTask(const QString& path, int* id, bool checkSuffix);
    bool removeTask(int id);
    void clearTasks();
    void moveTask(int id, int row);
    int rowOfTask(int id);
    std::shared_ptr<xTaskItem> taskAtRow(int row);
    std::shared_ptr<xTaskItem> findTask(int id) const { return tasks_.find(id); }
    int taskCount() const { return tasks_.count(); }
    int countTasksInState(int state);
    int getTaskState(int id) const;
    // The task state machine: stops, pauses, starts or resumes the task's
    // core task as the new state asks. False when nothing changed, and for a
    // resume, a refused pause or a failed start.
    bool setTaskState(const std::shared_ptr<xTaskItem>& task, int state);
    int engineState() const { return engineState_.load(); }
    int getEngineState();

    // Keeps the outputs being written listed in this file (none by default),
    // for lumo::RemoveUnfinishedOutputs at the next start.
    void setOutputsRecord(const QString& path);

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
    bool hasTags() const { return tasks_.hasTags(); }
    void collectClipsToUpload(std::vector<std::shared_ptr<xClip>>& out) const { tasks_.collectClipsToUpload(out); }
    int findTaskWithTooManyTags() const { return tasks_.findTaskWithMoreCheckedTags(size_t(kMaxCheckedTags)); }

    std::shared_ptr<IPreview> getPreview(int id);
    std::shared_ptr<Lumo_DetailMediaInfo> getMediaInfo(int id);
    void setSubtitleConfig(int id, const SubtitleConfig* config);
    std::shared_ptr<SubtitleConfig> getSubtitleConfig(int id);
    void setAudioConfig(int id, const AudioConfig* config);
    std::shared_ptr<AudioConfig> getAudioConfig(int id);
    int setOwnerWindow(HWND window);
    bool isAccelerated(int id);
    bool stopCoreTask(const std::shared_ptr<xTaskItem>& task) { return run_.stopCore(task); }
    bool pauseCoreTask(const std::shared_ptr<xTaskItem>& task) { return run_.pauseCore(task); }

    // The core's callback; the engine worker acts on it.
    int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) override;

    // The autosave into the project folder; false when nothing could be saved.
    virtual bool saveProject();
    // The list and JRP files of the waiting, paused and stopped tasks.
    bool exportProject(const QString& folder);
    // Adds the listed sources with their tags; problems lists what was left out.
    bool loadProject(const QString& folder, QStringList* problems);
    // Removes the project files in folder that this run loaded or wrote.
    void discardProject(const QString& folder);
    // The same load with the sources probed on a thread of its own: each task
    // joins the list as its facts arrive, in the list's order, and
    // sig_projectLoaded tells the end. Saves asked for meanwhile are made
    // then. False while a load runs.
    bool startProjectLoad(const QString& folder);
    bool isLoadingProject() const { return projectLoader_.active(); }
    // On the GUI thread: waits for the load's end, adding what it brings.
    void finishProjectLoad();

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
    // What the user is to hear about the project's files (an
    // xProjectStore ProjectNotice), emitted on the saving or loading thread.
    void sig_projectNotice(int kind, const QString& task, const QString& file, const QString& detail);
    // The project load has ended; whole as loadProject's result.
    void sig_projectLoaded(bool whole, const QStringList& problems);

public slots:
    void slot_AsynTaskError(int task_id, int error_msg);
    void slot_AsynFresh(int task_id, int clip_id, int progress);

protected:
    // Starts one task, one step after the other: hashes a source without
    // hash, uploads its tags once, hands its record and checked tags to the
    // core and starts the core task. The worker calls it through
    // setTaskState holding lock_ exactly once.
    virtual bool startTask(const std::shared_ptr<xTaskItem>& task);
    // Restarts the core task of a paused task; its output stays the same.
    virtual bool resumeTask(const std::shared_ptr<xTaskItem>& task);
    // Queues all the task's tags on the upload engine, Picnotes off.
    virtual bool uploadTaskTags(const std::shared_ptr<xTaskItem>& task);
    // Writes the tags as a JRP file next to the task's output.
    virtual bool writeTaskJrp(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags);
    // Hands the worker one command and wakes it; a task-ended report (8)
    // never replaces another command and is never lost.
    void postCommand(int command) { worker_.post(command); }
    // Stops the engine and joins the worker; a derived class calls it in its
    // destructor so the worker never runs into a half-destroyed object.
    void shutdownWorker();

    // Worker steps.
    bool startNextTask(bool allowPaused);
    void pauseAll();
    // False when a task it started afresh was paused again while hashed.
    bool resumeAll();
    void stopAll();
    void finishCompletedTasks();
    // Changes the state in the list's state index, no signal.
    void rekeyState(const std::shared_ptr<xTaskItem>& task, int state) { tasks_.rekeyState(task, state); }

    std::atomic<bool> abortHashing_{false};
    // How the hashing step's hasher runs; tests pace it.
    lumo::FileHashOptions hashOptions_;
    // Called on the project loader's thread before each listed source is
    // added; tests pace the load with it. Set before a load starts.
    std::function<void(const QString& source)> beforeLoadAdd_;

private:
    // Where a state change leads: the state and what setTaskState returns.
    struct StateChange {
        int next;
        bool result;
    };
    StateChange toWaiting(const std::shared_ptr<xTaskItem>& task);
    StateChange toPaused(const std::shared_ptr<xTaskItem>& task);
    StateChange toResumed(const std::shared_ptr<xTaskItem>& task);
    // Nothing when the task left the list while its source was hashed.
    std::optional<StateChange> toStarted(const std::shared_ptr<xTaskItem>& task, int old);
    // Waiting or finished tasks keep their state; the others take `state`.
    StateChange toEnded(const std::shared_ptr<xTaskItem>& task, int old, int state);

    // Why a task could not start, a core error report and a finished
    // conversion whose file did not land, as the user is told them.
    QString startFailure(const std::shared_ptr<xTaskItem>& task) const;
    QString reportedFailure(const std::shared_ptr<xTaskItem>& task, int message) const;
    // Adds or drops the task's output in the record; lock_ is held.
    void noteOutput(const std::shared_ptr<xTaskItem>& task, bool written);

    // One turn of the engine worker.
    void runCommand(int command, bool taskEnded);
    void recomputeEngineState();
    void emitEngineState(int state);
    // What addTask learns of a source before the list is touched.
    struct SourceProbe {
        QString source;
        int result = kAdded;
        int container = 0;
        int64_t fileSize = 0;
    };
    static QString sourceKey(const QString& path);
    // The media information's checks; no lock.
    static SourceProbe probeSource(const QString& source);
    // The tags embedded in a JRF source, made for the task.
    static std::vector<std::shared_ptr<xClip>> embeddedClips(const QString& path, int64_t fileSize, int taskId);
    // Makes the core's task for a probed source (its id in *id) and reads a
    // JRF source's embedded tags for it.
    std::vector<std::shared_ptr<xClip>> createCoreTask(const SourceProbe& probe, int32_t* id);
    // Appends the probed source as a task of the core task newId.
    int admitTask(const SourceProbe& probe, int32_t newId, const std::vector<std::shared_ptr<xClip>>& embedded);
    void attachTags(int id, const lumo::JrpContent& content);
    void runProjectLoad(xProjectLoader& loader, const QString& folder);
    // Any thread: has drainProjectLoad run on the GUI thread, at once when
    // soon is set, else once more tasks may have gathered.
    void wakeProjectLoad(bool soon);
    void drainProjectLoad();
    // Once the loader's last step ran: the saves asked for meanwhile, then
    // sig_projectLoaded.
    void endProjectLoad();
    // How long one turn of the GUI thread adds loaded tasks, and how long
    // tasks gather before a turn.
    static constexpr int kLoadSliceMs = 8;
    static constexpr int kLoadBatchMs = 15;
    // At most this many sources are probed at once during a load.
    static constexpr int kMaxLoadProbers = 3;

    ITaskManager* core_;
    xTranscodeSettings settings_;
    xTaskList tasks_;
    xTaskRun run_;
    std::atomic<int> engineState_{ENGINE_STOP};
    mutable std::recursive_mutex lock_;
    std::mutex progressLock_;
    xProjectStore project_;
    // Guarded by lock_: the record's path and the outputs it lists.
    QString outputsRecord_;
    QStringList recordedOutputs_;
    bool saveAfterLoad_ = false;
    // How the last load ended, until endProjectLoad reports it; GUI thread.
    struct LoadEnd {
        bool whole = false;
        QStringList problems;
    };
    std::optional<LoadEnd> loadEnd_;
    xProjectLoader projectLoader_;
    // Last: started when everything else is built, ended before it goes.
    xEngineWorker worker_;
};
