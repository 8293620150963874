#pragma once
// The task list of the program and its bridge to the transcoding core.
//
// Threads:
// - the GUI thread calls every operation and owns the object;
// - the engine worker, the core's progress callback and the upload and image
//   threads call findTask, getTaskState and setTaskState;
// - the queued slots run on the GUI thread.
// Locks (order: lock_ before listLock_):
// - lock_ (recursive) guards config_, command_, skipWait_, engineState_ and every
//   change of the task list, core calls included; addClip and removeClip
//   take it too so that a start cannot race a tag change;
// - listLock_ guards the membership and the indices of tasks_ only; it is
//   held for lookups and index changes, never across a core call or a signal.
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
#include <vector>

#include "ILumoCallBack.h"
#include "ITaskManager.h"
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

    int addClip(int id, const std::shared_ptr<xClip>& clip);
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
    // Starts the task's conversion; the engine worker provides it. Without
    // it no start succeeds.
    virtual bool startTask(const std::shared_ptr<xTaskItem>& task);
    // Hands the worker one command and wakes it.
    void postCommand(int command);
    // Changes the state in the list's state index, no signal.
    void rekeyState(const std::shared_ptr<xTaskItem>& task, int state);

    std::atomic<bool> abortHashing_{false};

private:
    bool inList(const std::shared_ptr<xTaskItem>& task) const;
    void eraseTask(int id);
    void readEmbeddedTags(const std::shared_ptr<xTaskItem>& task, const QString& path, int64_t fileSize);

    ITaskManager* core_;
    TRANSCODE_CONFIG config_;
    std::atomic<int> engineState_{ENGINE_STOP};
    int command_ = 0;
    QString outputDir_;
    std::condition_variable_any wake_;
    mutable std::recursive_mutex lock_;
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
    // it writes under lock_ and takes saveLock_ before it lets lock_ go, so
    // saves write in the order of their copies (lock order: lock_, saveLock_,
    // listLock_); the files are written under saveLock_ alone.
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
