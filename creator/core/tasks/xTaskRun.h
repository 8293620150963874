#pragma once
// The run of one task on the core: hashing its source, handing its record and
// its tags to the core, starting, pausing, resuming and stopping its core task
// and dropping the partial output of a run that did not complete.
//
// Threads: the engine worker calls the start steps; the stop, pause and drop
// steps run on whichever thread changes the task's state (the GUI thread or
// the engine worker), always under the task manager's state lock.
// Locks: none of its own. hashSource releases the state lock its caller holds
// exactly once for the time the file is read and takes it again on every way
// out. The abort flag is read without a lock.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ITaskManager.h"
#include "TranscodeConfig.h"
#include "creator/core/engines/xFileHash.h"
#include "creator/core/tasks/xTaskItem.h"

class xTaskList;
class xTranscodeSettings;

class xTaskRun {
public:
    // The hashing wait's report interval.
    static constexpr int kHashPollMs = 100;
    // (task id, percent) while a source is hashed.
    using HashProgress = std::function<void(int id, int percent)>;

    xTaskRun(ITaskManager* core, xTaskList& list, const xTranscodeSettings& settings, std::atomic<bool>& abortHashing,
             const lumo::FileHashOptions& hashOptions);

    // A fresh start: no abort pending, no progress, nothing handed to the core.
    void prepare(const std::shared_ptr<xTaskItem>& task);
    // Hashes a source without hash, the task hashing in the state index
    // meanwhile, with `held` released. False when the job failed, was
    // aborted or the task left the list.
    bool hashSource(const std::shared_ptr<xTaskItem>& task, std::recursive_mutex& held, const HashProgress& report);
    // True once per task that has tags: they are then to be uploaded.
    bool claimTagUpload(const std::shared_ptr<xTaskItem>& task);
    // Builds the task's record and gives it to the core; false when refused.
    bool handOver(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params);
    // Gives the tags to the core as its tag records; no tag leaves the core's
    // list as it was. False when the core refused them.
    bool sendTags(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags);
    // Starts the core task of a record handed over.
    bool startCore(const std::shared_ptr<xTaskItem>& task, const TRANSCODE_CONFIG& params);
    // Restarts the core task of a paused task; its output stays the same.
    bool resumeCore(const std::shared_ptr<xTaskItem>& task);
    bool stopCore(const std::shared_ptr<xTaskItem>& task);
    bool pauseCore(const std::shared_ptr<xTaskItem>& task);
    // Deletes the output of a conversion the core ran that did not complete.
    void dropPartialOutput(const std::shared_ptr<xTaskItem>& task, int progress);
    // Stops the core task of a start or resume that failed and drops its output.
    void abandon(const std::shared_ptr<xTaskItem>& task);

private:
    ITaskManager* core_;
    xTaskList& list_;
    const xTranscodeSettings& settings_;
    std::atomic<bool>& abortHashing_;
    const lumo::FileHashOptions& hashOptions_;
};
