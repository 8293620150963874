/*
 * Runs one JRP import or export as the dialog's job and reports it on the GUI thread. startImport
 * and startExport first stop any earlier job, store the task or list under lock_, reset outcome_
 * and start the work. The work hashes a task whose film hash is empty by creating an xFileHash and
 * sleeping on the job's wake until onHashResult, or onHashProgress with an error, wakes it. The
 * work leaves its result in outcome_, and the job's finished signal brings workFinished, which
 * turns that result into sig_AsynFresh and sig_AsynComplete and, for an import, adds the tags
 * through the task manager.
 */
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"

#include <ui_xImportJRP_ui.h>  // generated from the form

#include <QDir>
#include <QFontMetrics>

#include <utility>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"

namespace {

// The red text of every failure shown by slot_AsynComplete.
const QString kFailureStyle = QStringLiteral("QLabel { color : #FF0000;}");

}  // namespace

xImportJRP_ui::xImportJRP_ui(QWidget* parent) : xBaseDialog(parent) {
    ui = std::make_unique<Ui::xImportJRPDialog>();
    ui->setupUi(this);
    showLogoAndTitle(tr("Export JRP"));
    ui->label->setText(tr("Exporting:"));
    // Queued, so an emit from any thread runs the slot later, on the dialog's thread.
    connect(this, &xImportJRP_ui::sig_AsynFresh, this, &xImportJRP_ui::slot_AysnFresh, Qt::QueuedConnection);
    connect(this, &xImportJRP_ui::sig_AsynComplete, this, &xImportJRP_ui::slot_AsynComplete, Qt::QueuedConnection);
    // Everything the job tells passes the two signals, in the order told.
    connect(&job_, &xJob::progress, this, &xImportJRP_ui::sig_AsynFresh);
    // workFinished reads outcome_, which the work wrote before it returned.
    connect(&job_, &xJob::finished, this, &xImportJRP_ui::workFinished);
}

xImportJRP_ui::~xImportJRP_ui() { stopWorker(); }

// cancel_ is set before the wait, so a finishImport still to come adds nothing; it stays true
// afterwards, which makes a later button click accept.
void xImportJRP_ui::stopWorker() {
    cancel_ = true;
    // Never waited for under lock_: the work takes it at every step.
    job_.stopAndWait();
    std::lock_guard<std::mutex> guard(lock_);
    exportList_.clear();
}

void xImportJRP_ui::startImport(const std::shared_ptr<xTaskItem>& task, const QString& path) {
    stopWorker();
    setTitle(tr("Import JRP"));
    import_ = true;
    // Reset only after stopWorker, which has just set it, so this run's finishImport sees false.
    cancel_ = false;
    path_ = path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        currentTask_ = task;
    }
    // Cleared before the start so a stopped run's result is never reported for this one.
    outcome_ = {};
    job_.start([this](xJob::Control& job) { importWork(job); });
    // Called directly to show the "Importing" label at 0 before any progress arrives.
    slot_AysnFresh(0);
}

void xImportJRP_ui::setExportFolder(const QString& folder) { exportFolder_ = folder; }

void xImportJRP_ui::startExport(const std::vector<ExportEntry>& list, const QString& path) {
    // An empty list leaves a running job and the dialog as they are.
    if (list.empty()) return;
    stopWorker();
    import_ = false;
    setTitle(tr("Export JRP"));
    {
        std::lock_guard<std::mutex> guard(lock_);
        exportList_ = list;
        // The label shows the front task at first, but exportWork takes entries from the back: for
        // [A, B, C] it writes C, then B, then A.
        currentTask_ = list.front().task;
        failures_.clear();
    }
    cancel_ = false;
    path_ = path;
    outcome_ = {};
    job_.start([this](xJob::Control& job) { exportWork(job); });
    slot_AysnFresh(0);
}

// Runs on the hasher's threads; calls after currentTask_ was dropped are ignored. An error only
// marks hashFailed_ and wakes the work, which then gives up on this task.
void xImportJRP_ui::onHashProgress(const std::u16string&, int percent, bool error) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!currentTask_) return;
        if (error) hashFailed_ = true;
    }
    if (error) job_.wake();
    else job_.reportProgress(percent);
}

// The hash is stored under lock_, and the lock is released before the work is woken to read it.
void xImportJRP_ui::onHashResult(const std::u16string&, const std::string& hash) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!currentTask_) return;
        hash_ = QString::fromStdString(hash);
    }
    job_.wake();
}

bool xImportJRP_ui::hashTask(const std::shared_ptr<xTaskItem>& task, xJob::Control& job) {
    // A task that already has a hash is not hashed again.
    if (!task->getHash().isEmpty()) return true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Cleared before the hasher exists, so what is read after the wait comes from this
        // hasher's callbacks.
        hash_.clear();
        hashFailed_ = false;
    }
    std::unique_ptr<xFileHash> hasher;
    const int created = xFileHash::create(
        hasher, task->getSourcePath(),
        [this](const std::u16string& path, int percent, bool error) { onHashProgress(path, percent, error); },
        [this](const std::u16string& path, const std::string& hash) { onHashResult(path, hash); }, true, hashOptions_);
    // No hasher means no wake would come, so it fails without waiting.
    if (created < 0) return false;
    // Woken by the result, an error or a cancel.
    job.waitForWake();
    xFileHash::destroy(hasher);
    QString hash;
    // After a stop request the hash stays empty, so the task is not given one.
    if (!job.stopRequested()) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!hashFailed_) hash = hash_;
    }
    // Covers an error, a stop and an empty result alike.
    if (hash.isEmpty()) return false;
    task->setHash(hash);
    return true;
}

void xImportJRP_ui::importWork(xJob::Control& job) {
    std::shared_ptr<xTaskItem> task;
    {
        std::lock_guard<std::mutex> guard(lock_);
        task = currentTask_;
    }
    if (!task) return;
    const auto fail = [&](const QString& text) {
        // A stopped run records nothing, so workFinished sees None and shows nothing.
        if (job.stopRequested()) return;
        outcome_.kind = Outcome::Kind::Failed;
        outcome_.text = text;
    };
    if (!hashTask(task, job)) return fail(tr("The video file cannot be hashed.Import failing!"));
    // The tags are made with the task's id.
    lumo::JrpContent content;
    QString error;
    if (!lumo::ReadJrp(path_, task->getTaskId(), &content, &error))
        return fail(tr("The JRP file cannot be read.Import failing!"));
    // A file without a hash gives an empty string, which matches no task hash here, so that import
    // is refused.
    const QString hash = content.hash.value_or(QString()).toUpper();
    const QString own = task->getHash();
    // Accepted when the task's hash equals the file's, or when the file's has 32 characters and
    // equals fileHeadMd5 of the source; otherwise Refused, shown with failureText_ or the default
    // text.
    if (own != hash && !(hash.size() == 32 && hash == fileHeadMd5(task->getSourcePath()))) {
        outcome_.kind = Outcome::Kind::Refused;
        return;
    }
    // The tags are added on the GUI thread, where the list paints them.
    outcome_.kind = Outcome::Kind::Imported;
    outcome_.task = task;
    outcome_.tags = content.tags;
    outcome_.hash = own;
    outcome_.filmName = content.filmName.value_or(task->getFilmName());
}

void xImportJRP_ui::workFinished() {
    // exchange leaves outcome_ at None, so a second call shows nothing.
    const Outcome outcome = std::exchange(outcome_, {});
    switch (outcome.kind) {
    case Outcome::Kind::None: break;
    case Outcome::Kind::Imported: finishImport(outcome); break;
    case Outcome::Kind::Refused:
        emit sig_AsynFresh(100);
        emit sig_AsynComplete(false);
        break;
    case Outcome::Kind::Failed:
        failureText_ = outcome.text;
        emit sig_AsynComplete(false);
        break;
    case Outcome::Kind::Exported: emit sig_AsynComplete(outcome.ok); break;
    }
}

void xImportJRP_ui::finishImport(const Outcome& outcome) {
    // A run stopped by stopWorker applies nothing.
    if (cancel_) return;
    const auto& task = outcome.task;
    task->setHash(outcome.hash);
    task->setFilmName(outcome.filmName);
    // Without an application or manager the hash and film name are still set and success is shown;
    // the project is saved only when there were tags.
    const auto manager = LumoApplication::instance() ? LumoApplication::instance()->taskManager() : nullptr;
    for (const auto& tag : outcome.tags)
        if (manager) manager->addClip(task->getTaskId(), tag);
    if (!outcome.tags.empty() && manager) manager->saveProject();
    emit sig_AsynFresh(100);
    emit sig_AsynComplete(true);
}

void xImportJRP_ui::exportWork(xJob::Control& job) {
    // Each entry is taken under lock_ and becomes currentTask_, so the label names it.
    while (!job.stopRequested()) {
        ExportEntry entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The end of the list is the only place Exported is recorded; ok is true only if
            // failures_ is empty.
            if (exportList_.empty()) {
                currentTask_.reset();
                outcome_.kind = Outcome::Kind::Exported;
                outcome_.ok = failures_.isEmpty();
                break;
            }
            entry = exportList_.back();
            exportList_.pop_back();
            currentTask_ = entry.task;
        }
        // An entry with no task or no tags is skipped and is not counted as a failure.
        if (!entry.task || entry.tags.empty()) continue;
        const QString name = entry.task->getFileName();
        if (!hashTask(entry.task, job)) {
            // A hash cut off by a stop is not a failure.
            if (job.stopRequested()) break;
            std::lock_guard<std::mutex> guard(lock_);
            failures_ << name;
            continue;
        }
        const QString target =
            path_.isEmpty() ? QDir(exportFolder_).filePath(entry.task->getBaseName() + QStringLiteral(".jrp")) : path_;
        if (!writeJrpFile(entry.task, entry.tags, target)) {
            std::lock_guard<std::mutex> guard(lock_);
            failures_ << name;
        }
        job.reportProgress(100);
    }
    // Also reached on a stop, so the button afterwards accepts.
    cancel_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    exportList_.clear();
}

void xImportJRP_ui::slot_AysnFresh(int percent) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (currentTask_) {
            const QString text = (import_ ? tr("Importing ") : tr("Exporting ")) + currentTask_->getFileName();
            // Elided to the label's width so a long file name keeps the prefix visible.
            ui->label->setText(ui->label->fontMetrics().elidedText(text, Qt::ElideRight, ui->label->width()));
        }
    }
    // The work's progress fills only 80 percent of the bar: 50 shows 40; 100 is reached only by a
    // successful completion.
    ui->progressBar->setValue(percent * 80 / 100);
}

void xImportJRP_ui::slot_AsynComplete(bool ok) {
    if (!import_) {
        QStringList failures;
        {
            std::lock_guard<std::mutex> guard(lock_);
            failures = failures_;
        }
        if (ok) {
            ui->label->setText(tr("Export Successful"));
        } else {
            ui->label->setStyleSheet(kFailureStyle);
            // The file names that failed, comma-separated.
            ui->label->setText(tr("Export failing:%1").arg(failures.join(QStringLiteral(", "))));
        }
    } else if (ok) {
        ui->label->setText(tr("Import Successful"));
    } else {
        ui->label->setStyleSheet(kFailureStyle);
        ui->label->setText(failureText_.isEmpty() ? tr("Hash is diffirent.Import failing!") : failureText_);
    }
    ui->btnCancel1->setText(tr("Close"));
    // The button now reads Close; its click accepts only when cancel_ is set, otherwise it stops
    // the job and rejects.
    if (ok) ui->progressBar->setValue(100);
}

void xImportJRP_ui::on_btnCancel1_clicked() {
    if (cancel_) {
        accept();
        return;
    }
    stopWorker();
    reject();
}
