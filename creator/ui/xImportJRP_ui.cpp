/*
 * Runs a JRP import into one task, or an export of several tasks' tags, on a worker thread while
 * the dialog shows progress. Each start stops any previous worker, sets the mode and path, then
 * launches importWork or exportWork. Both work functions hash a task that has no hash by waiting
 * on wake_, which the hasher callbacks set after storing their result under lock_. Progress and
 * completion reach the GUI thread through the queued signals or runInThreadOf. The Cancel/Close
 * button stops the worker or closes the dialog, depending on cancel_.
 */
#include "creator/ui/xImportJRP_ui.h"

#include <ui_xImportJRP_ui.h>  // generated from the form

#include <QDir>
#include <QFontMetrics>

#include "creator/core/JrpFile.h"
#include "creator/core/xTaskManager.h"
#include "creator/ui/EventHandOff.h"
#include "creator/ui/LumoApplication.h"
#include "creator/ui/xTitleBar_ui.h"

namespace lumo {

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
    }
    // The notify happens after the lock is released. A set() that comes before a wait() still
    // counts, because the wait's predicate sees set_ first.
    cv_.notify_one();
}

bool AutoResetEvent::wait(int ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    const bool woken = cv_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set_; });
    // set_ is cleared in both outcomes. On a timeout it was already false, so this only consumes
    // the set() that woke this call.
    set_ = false;
    return woken;
}

void AutoResetEvent::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

}  // namespace lumo

namespace {

const QString kFailureStyle = QStringLiteral("QLabel { color : #FF0000;}");

}  // namespace

xImportJRP_ui::xImportJRP_ui(QWidget* parent) : xBaseDialog(parent) {
    ui = std::make_unique<Ui::xImportJRPDialog>();
    ui->setupUi(this);
    // setupUi creates the form widgets after the base added the title bar, so the bar is raised
    // back on top.
    m_titleBar->raise();
    m_titleBar->setLogo(QPixmap(QStringLiteral(":/Resources/16x16.png")));
    setTitle(tr("Export JRP"));
    ui->label->setText(tr("Exporting:"));
    // The connections are queued, so emits from the worker thread run these slots on the dialog's
    // thread.
    connect(this, &xImportJRP_ui::sig_AsynFresh, this, &xImportJRP_ui::slot_AysnFresh, Qt::QueuedConnection);
    connect(this, &xImportJRP_ui::sig_AsynComplete, this, &xImportJRP_ui::slot_AsynComplete, Qt::QueuedConnection);
}

// The worker captures this, so it must be joined before any member is destroyed.
xImportJRP_ui::~xImportJRP_ui() { stopWorker(); }

void xImportJRP_ui::stopWorker() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancel_ = true;
    }
    // Never joined under lock_: the worker takes it at every step.
    if (worker_.joinable()) {
        // cancel_ is already true, so the hashing wait and the export loop end. The set() only
        // makes the hashing wait return at once instead of after a slice.
        wake_.set();
        worker_.join();
    }
    // Drops a set() that no one consumed, so the next hashTask does not wake early.
    wake_.reset();
    std::lock_guard<std::mutex> guard(lock_);
    exportList_.clear();
}

void xImportJRP_ui::startImport(const std::shared_ptr<xTaskItem>& task, const QString& path) {
    stopWorker();
    setTitle(tr("Import JRP"));
    import_ = true;
    // stopWorker left cancel_ true. It is cleared only after the old worker has been joined.
    cancel_ = false;
    path_ = path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        currentTask_ = task;
    }
    workerDone_ = false;
    worker_ = std::thread([this] {
        importWork();
        workerDone_ = true;
    });
    // Called directly to show the task name and 0% before the first queued update arrives.
    slot_AysnFresh(0);
}

void xImportJRP_ui::setExportFolder(const QString& folder) { exportFolder_ = folder; }

void xImportJRP_ui::startExport(const std::vector<ExportEntry>& list, const QString& path) {
    // An empty list returns before stopping anything, so a running job goes on.
    if (list.empty()) return;
    stopWorker();
    import_ = false;
    setTitle(tr("Export JRP"));
    {
        std::lock_guard<std::mutex> guard(lock_);
        exportList_ = list;
        // The label starts with the front entry, but exportWork pops from the back, so tasks are
        // handled last to first.
        currentTask_ = list.front().task;
        failures_.clear();
    }
    cancel_ = false;
    path_ = path;
    workerDone_ = false;
    worker_ = std::thread([this] {
        exportWork();
        workerDone_ = true;
    });
    slot_AysnFresh(0);
}

void xImportJRP_ui::onHashProgress(const std::u16string&, int percent, bool error) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Callbacks that arrive when no task is current are ignored, for example after the export
        // list ran out.
        if (!currentTask_) return;
        if (error) hashFailed_ = true;
    }
    // An error wakes the waiting worker. Progress goes to the GUI thread as a queued update.
    if (error) wake_.set();
    else emit sig_AsynFresh(percent);
}

void xImportJRP_ui::onHashResult(const std::u16string&, const std::string& hash) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!currentTask_) return;
        hash_ = QString::fromStdString(hash);
    }
    wake_.set();
}

bool xImportJRP_ui::hashTask(const std::shared_ptr<xTaskItem>& task) {
    // A task that already has a hash is not hashed again.
    if (!task->getHash().isEmpty()) return true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hash_.clear();
        hashFailed_ = false;
    }
    std::unique_ptr<xFileHash> hasher;
    const int created = xFileHash::create(
        hasher, task->getSourcePath(),
        [this](const std::u16string& path, int percent, bool error) { onHashProgress(path, percent, error); },
        [this](const std::u16string& path, const std::string& hash) { onHashResult(path, hash); }, true, hashOptions_);
    // If the hasher cannot be created, the task counts as unhashed.
    if (created < 0) return false;
    while (!cancel_) {
        // Waits in kWaitSliceMs slices until a result or an error sets wake_, or until cancel_ is
        // set.
        if (wake_.wait(kWaitSliceMs)) break;
    }
    xFileHash::destroy(hasher);
    QString hash;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The stored hash is used only when no error came and no cancel happened. Otherwise hash
        // stays empty and the function returns false.
        if (!hashFailed_ && !cancel_) hash = hash_;
    }
    if (hash.isEmpty()) return false;
    task->setHash(hash);
    return true;
}

void xImportJRP_ui::importWork() {
    std::shared_ptr<xTaskItem> task;
    {
        std::lock_guard<std::mutex> guard(lock_);
        task = currentTask_;
    }
    if (!task) return;
    if (!hashTask(task)) {
        // A cancel during hashing also lands here. No failure text is shown then.
        if (!cancel_) failImport(tr("The video file cannot be hashed.Import failing!"));
        return;
    }
    // The tags are made with the task's id.
    lumo::JrpContent content;
    QString error;
    if (!lumo::ReadJrp(path_, task->getTaskId(), &content, &error)) {
        if (!cancel_) failImport(tr("The JRP file cannot be read.Import failing!"));
        return;
    }
    const std::vector<std::shared_ptr<xClip>> tags = content.tags;
    // A JRP without a hash gives an empty string, which matches only an empty task hash.
    const QString hash = content.hash.value_or(QString()).toUpper();
    const QString filmName = content.filmName.value_or(task->getFilmName());
    const QString own = task->getHash();
    // The file is accepted when its hash equals the task's hash, or when it is 32 characters long
    // and equals fileHeadMd5 of the source. Either way, the task keeps its own hash.
    const bool accepted = own == hash || (hash.size() == 32 && hash == fileHeadMd5(task->getSourcePath()));
    if (!accepted) {
        emit sig_AsynFresh(100);
        // No failure text is set here, so unless an earlier failure set one, the completion slot
        // shows the hash-mismatch message.
        emit sig_AsynComplete(false);
        return;
    }
    // The tags are added on the GUI thread, where the list paints them.
    lumo::runInThreadOf(this, [this, task, tags, own, filmName] { finishImport(task, tags, own, filmName); });
}

void xImportJRP_ui::finishImport(const std::shared_ptr<xTaskItem>& task,
                                 const std::vector<std::shared_ptr<xClip>>& tags, const QString& hash,
                                 const QString& filmName) {
    // A cancel that arrives after the worker queued this call drops the tags.
    if (cancel_) return;
    task->setHash(hash);
    task->setFilmName(filmName);
    // With no application or task manager, no tag is added and nothing is saved, yet the import
    // still reports success.
    const auto manager = LumoApplication::instance() ? LumoApplication::instance()->taskManager() : nullptr;
    for (const auto& tag : tags)
        if (manager) manager->addClip(task->getTaskId(), tag);
    // The project is saved once, after every tag has been added, and only if there were tags.
    if (!tags.empty() && manager) manager->saveProject();
    slot_AysnFresh(100);
    slot_AsynComplete(true);
}

void xImportJRP_ui::failImport(const QString& text) {
    lumo::runInThreadOf(this, [this, text] {
        // failureText_ is written on the GUI thread, the same thread that reads it in
        // slot_AsynComplete.
        failureText_ = text;
        slot_AsynComplete(false);
    });
}

void xImportJRP_ui::exportWork() {
    while (!cancel_) {
        ExportEntry entry;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (exportList_.empty()) {
                // Clearing currentTask_ makes late hasher callbacks return early. The lock is
                // released before the emit.
                currentTask_.reset();
                const bool ok = failures_.isEmpty();
                guard.unlock();
                emit sig_AsynComplete(ok);
                break;
            }
            entry = exportList_.back();
            exportList_.pop_back();
            currentTask_ = entry.task;
        }
        // Entries without a task or without tags are skipped and not counted as failures.
        if (!entry.task || entry.tags.empty()) continue;
        const QString name = entry.task->getFileName();
        if (!hashTask(entry.task)) {
            // A cancel during hashing ends the loop without recording a failure.
            if (cancel_) break;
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
        // Sent after each entry, whether it was written or failed.
        emit sig_AsynFresh(100);
    }
    // Setting cancel_ after the loop makes the Close button accept instead of stopping the worker.
    cancel_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    exportList_.clear();
}

void xImportJRP_ui::slot_AysnFresh(int percent) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (currentTask_) {
            const QString text = (import_ ? tr("Importing ") : tr("Exporting ")) + currentTask_->getFileName();
            // The text is elided on the right to fit the label's current width.
            ui->label->setText(ui->label->fontMetrics().elidedText(text, Qt::ElideRight, ui->label->width()));
        }
    }
    // The worker's percent fills only 80% of the bar: 50 gives 40, and 100 gives 80. Only a
    // successful completion sets the bar to 100.
    ui->progressBar->setValue(percent * 80 / 100);
}

void xImportJRP_ui::slot_AsynComplete(bool ok) {
    if (!import_) {
        QStringList failures;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The failure list is copied under lock_ because the worker appends to it under that
            // lock.
            failures = failures_;
        }
        if (ok) {
            ui->label->setText(tr("Export Successful"));
        } else {
            ui->label->setStyleSheet(kFailureStyle);
            ui->label->setText(tr("Export failing:%1").arg(failures.join(QStringLiteral(", "))));
        }
    } else if (ok) {
        ui->label->setText(tr("Import Successful"));
    } else {
        ui->label->setStyleSheet(kFailureStyle);
        ui->label->setText(failureText_.isEmpty() ? tr("Hash is diffirent.Import failing!") : failureText_);
    }
    ui->btnCancel1->setText(tr("Close"));
    if (ok) ui->progressBar->setValue(100);
}

void xImportJRP_ui::on_btnCancel1_clicked() {
    // cancel_ is true after a stop or a finished export, so the dialog accepts. After an import,
    // cancel_ stays false, so even Close goes through stopWorker and reject.
    if (cancel_) {
        accept();
        return;
    }
    stopWorker();
    reject();
}
