#pragma once
// The progress dialog of a JRP import into one task or an export of tasks'
// tags. The work runs as the dialog's job, which hashes a task without a
// film hash first. One run per dialog: a second start would stop the first
// before its tags are added.
//
// Threads:
// - the GUI thread runs the dialog, the slots, startImport/startExport, the
//   button and the destructor, and takes the job's progress and end (adding
//   the imported tags);
// - the job's thread runs the import or export work and waits for a hash on
//   the job's wake, which a cancel wakes as well;
// - the hasher's threads call onHashProgress and onHashResult.
// Locks: lock_ guards currentTask_, exportList_, hash_, hashFailed_ and the
// failure list; it is a leaf, and the job is never waited for while it is
// held. cancel_ is atomic. outcome_ is written by the work before it returns
// and read on the GUI thread after the job's finished.
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "creator/core/engines/xFileHash.h"
#include "creator/core/engines/xJob.h"
#include "creator/ui/frame/xBaseDialog.h"

class xClip;
class xTaskItem;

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
    explicit xImportJRP_ui(QWidget* parent = nullptr);
    ~xImportJRP_ui() override;

    void startImport(const std::shared_ptr<xTaskItem>& task, const QString& path);
    void setExportFolder(const QString& folder);
    void startExport(const std::vector<ExportEntry>& list, const QString& path);

    // How the hasher runs; tests pace it. Before a start only.
    void setHashOptions(const lumo::FileHashOptions& options) { hashOptions_ = options; }
    // The worker has ended (or never started).
    bool isWorkerDone() const { return !job_.isRunning(); }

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
    // What a run ended with.
    struct Outcome {
        enum class Kind { None, Imported, Refused, Failed, Exported } kind = Kind::None;
        bool ok = false;  // Exported: every file written
        QString text;     // Failed: the red text
        // Imported: the task, the tags read, its hash and film name.
        std::shared_ptr<xTaskItem> task;
        std::vector<std::shared_ptr<xClip>> tags;
        QString hash;
        QString filmName;
    };

    void importWork(xJob::Control& job);
    void exportWork(xJob::Control& job);
    // Hashes the task when its film hash is empty; false when it still is.
    bool hashTask(const std::shared_ptr<xTaskItem>& task, xJob::Control& job);
    // GUI thread: shows what the run ended with.
    void workFinished();
    // GUI thread: adds the imported tags to the task and saves the project.
    void finishImport(const Outcome& outcome);
    void stopWorker();

    std::unique_ptr<Ui::xImportJRPDialog> ui;
    bool import_ = true;
    std::vector<ExportEntry> exportList_;
    std::shared_ptr<xTaskItem> currentTask_;
    QString exportFolder_;
    QString path_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    QString hash_;
    bool hashFailed_ = false;
    QStringList failures_;
    QString failureText_;
    lumo::FileHashOptions hashOptions_;
    Outcome outcome_;
    xJob job_;
};
