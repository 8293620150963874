#pragma once
// The progress dialog of a JRP import into one task or an export of tasks'
// tags. The work runs on the dialog's worker, which hashes a task without a
// film hash first.
//
// Threads:
// - the GUI thread runs the dialog, the slots, startImport/startExport, the
//   button and the destructor, and adds imported tags (handed to it queued);
// - the worker runs the import or export work and waits for a hash on wake_
//   in slices of kWaitSliceMs, so a cancel is seen within one slice;
// - the hasher's threads call onHashProgress and onHashResult.
// Locks: lock_ guards currentTask_, exportList_, hash_, hashFailed_ and the
// failure list; it is a leaf, and the worker is never joined while it is held.
// cancel_ is atomic; wake_ is an auto-reset event with its own lock.
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "creator/core/xFileHash.h"
#include "creator/ui/xBaseDialog.h"

class xClip;
class xTaskItem;

namespace lumo {

// An auto-reset event: set() wakes one wait, which clears it again.
class AutoResetEvent {
public:
    void set();
    // True when the event was set within ms; clears it.
    bool wait(int ms);
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace lumo

namespace Ui {
class xImportJRPDialog;
}

class xImportJRP_ui : public xBaseDialog {
    Q_OBJECT

public:
    struct ExportEntry {
        std::shared_ptr<xTaskItem> task;
        std::vector<std::shared_ptr<xClip>> tags;
    };
    static constexpr int kWaitSliceMs = 50;

    explicit xImportJRP_ui(QWidget* parent = nullptr);
    ~xImportJRP_ui() override;

    void startImport(const std::shared_ptr<xTaskItem>& task, const QString& path);
    void setExportFolder(const QString& folder);
    void startExport(const std::vector<ExportEntry>& list, const QString& path);

    // How the hasher runs; tests pace it. Before a start only.
    void setHashOptions(const lumo::FileHashOptions& options) { hashOptions_ = options; }
    // The worker has ended (or never started).
    bool isWorkerDone() const { return workerDone_.load(); }

    // The hasher's callbacks.
    void onHashProgress(const std::u16string& path, int percent, bool error);
    void onHashResult(const std::u16string& path, const std::string& hash);

signals:
    void sig_AsynFresh(int percent);
    void sig_AsynComplete(bool ok);

public slots:
    void slot_AysnFresh(int percent);
    void slot_AsynComplete(bool ok);
    void on_btnCancel1_clicked();

private:
    void importWork();
    void exportWork();
    // Hashes the task when its film hash is empty; false when it still is.
    bool hashTask(const std::shared_ptr<xTaskItem>& task);
    // GUI thread: adds the imported tags to the task and saves the project.
    void finishImport(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags,
                      const QString& hash, const QString& filmName);
    void failImport(const QString& text);
    void stopWorker();

    std::unique_ptr<Ui::xImportJRPDialog> ui;
    bool import_ = true;
    std::vector<ExportEntry> exportList_;
    std::shared_ptr<xTaskItem> currentTask_;
    QString exportFolder_;
    QString path_;
    std::atomic<bool> cancel_{false};
    lumo::AutoResetEvent wake_;
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    std::mutex lock_;
    QString hash_;
    bool hashFailed_ = false;
    QStringList failures_;
    QString failureText_;
    lumo::FileHashOptions hashOptions_;
};
