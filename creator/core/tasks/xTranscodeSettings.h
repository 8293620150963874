#pragma once
// The output settings every task starts from and their fitting to one task:
// the configuration of the Setting dialog, the output folder and the switches
// of the main window.
//
// Threads: the GUI thread sets them; the engine worker reads them when it
// starts a task, and the GUI thread when it builds a record for a test.
// Lock: lock_ guards config_ and outputDir_; it is a leaf, held only while
// they are copied, never across a call to the core or the file system. The
// switches are atomic.
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "ITaskManager.h"
#include "TranscodeConfig.h"
#include "creator/core/tasks/xTaskItem.h"

class xTranscodeSettings {
public:
    explicit xTranscodeSettings(ITaskManager* core);

    void setMultiTask(bool on) { multiTask_ = on; }
    bool multiTask() const { return multiTask_; }
    void setAccelerate(bool on) { accelerate_ = on; }
    void setLossless(bool on) { lossless_ = on; }
    void setExportJrp(bool on) { exportJrp_ = on; }
    bool exportJrp() const { return exportJrp_; }
    void setOutputDir(const QString& folder);
    QString outputDir() const;

    TRANSCODE_CONFIG config() const;
    // Takes the dialog's values; false for an unknown container (256).
    bool applyConfig(const TRANSCODE_CONFIG* config);
    // The task's record: a free output name (stored in the task), its film
    // name and hash, its tracks and the configuration fitted to its source.
    void buildTranscodeParams(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params) const;
    // Fits size, bit rate and frame rate to the task's first video stream;
    // without one the record stays as it is.
    void fitResolution(int id, TRANSCODE_CONFIG* params) const;

private:
    ITaskManager* core_;
    mutable std::mutex lock_;
    TRANSCODE_CONFIG config_;
    QString outputDir_;
    std::atomic<bool> multiTask_{false};
    std::atomic<bool> accelerate_{false};
    std::atomic<bool> lossless_{false};
    std::atomic<bool> exportJrp_{false};
};
