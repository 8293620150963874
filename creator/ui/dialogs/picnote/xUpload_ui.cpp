/*
 * Runs the shared upload engine for a list of tags. fillTable lists each unfinished tag at
 * progress 0. Upload queues the checked unfinished tags and starts the engine. The engine's queued
 * progress and state signals then update the rows, the status label and the two buttons. When a
 * run finishes, a summary counts the checked tags and can open the first finished tag's seed image
 * through the explorer hook or showInExplorer. Cancel, the title bar and Escape all stop a live
 * run before anything closes.
 */
#include "creator/ui/dialogs/picnote/xUpload_ui.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPixmap>

#include "creator/core/desktop/Launchers.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/ui/frame/xMessageBox.h"

namespace {

// A function-local static, so the hook exists on first use; while it is empty, showSummary falls
// back to showInExplorer.
xUpload_ui::ExplorerHook& Explorer() {
    static xUpload_ui::ExplorerHook hook;
    return hook;
}

int Tips(QWidget* parent, const QString& text, bool withCancel) { return xMessageBox::tips(parent, text, withCancel); }

}  // namespace

// Returns the hook it replaces so that a scope can put it back when it ends.
xUpload_ui::ExplorerHook xUpload_ui::setExplorerHook(ExplorerHook hook) {
    ExplorerHook previous = std::move(Explorer());
    Explorer() = std::move(hook);
    return previous;
}

xUpload_ui::xUpload_ui(QWidget* parent) : xBaseDialog(parent) {
    ui.setupUi(this);
    showLogoAndTitle(tr("Generate Image seed"));
    ui.tableView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    xUploadEngine* engine = xUploadEngine::instance();
    // Queued connections run the slots from this dialog's event loop, whatever thread the engine
    // emits from, and only after the emitting call has returned.
    connect(engine, &xUploadEngine::sig_AsynFresh, this, &xUpload_ui::slot_AsynFresh, Qt::QueuedConnection);
    connect(engine, &xUploadEngine::sig_AsynStateChanged, this, &xUpload_ui::slot_AsynStateChanged,
            Qt::QueuedConnection);
    // Turns Picnote saving on for the shared engine and leaves it stopped, so a new dialog never
    // starts with a run already live.
    engine->setSavePicnotes(true);
    engine->stop();
}

xUpload_ui::~xUpload_ui() {
    if (xUploadEngine::instance()->isRunning()) xUploadEngine::instance()->stop();
}

void xUpload_ui::setOutputFolder(const QString& folder) { xUploadEngine::instance()->setOutputFolder(folder); }

void xUpload_ui::fillTable(const std::vector<std::shared_ptr<xClip>>& tags) {
    for (const auto& tag : tags) {
        // Null tags and tags already at kProgressDone are not listed; the rest start from 0 so no
        // earlier progress shows.
        if (!tag || tag->getUploadProgress() == xUploadEngine::kProgressDone) continue;
        tag->setUploadProgress(0);
        ui.tableView->uploadModel()->addTags(tag);
    }
}

void xUpload_ui::on_btnUploadEx_clicked() {
    const std::vector<std::shared_ptr<xClip>> tags = ui.tableView->uploadModel()->checkedUnfinishedTags();
    if (tags.empty()) {
        Tips(this, tr("Please select at least one tag!"), false);
        return;
    }
    xUploadEngine* engine = xUploadEngine::instance();
    // Any earlier run is stopped before the new tags are queued; Upload is disabled and Cancel
    // enabled before the engine starts.
    engine->stop();
    engine->enqueue(tags);
    ui.label->setText(QString());
    ui.btnUploadEx->setEnabled(false);
    ui.btnUploadCancel->setEnabled(true);
    engine->start();
}

void xUpload_ui::stopRun() {
    ui.btnUploadEx->setEnabled(true);
    xUploadEngine::instance()->stop();
    for (const auto& tag : ui.tableView->uploadModel()->checkedTags())
        if (tag->getUploadProgress() != xUploadEngine::kProgressDone) tag->setUploadProgress(0);
    // The viewport is repainted so the rows reset to 0 show it at once.
    ui.tableView->viewport()->update();
    // With the engine stopped, the next click on this button takes the not-running branch and
    // closes the dialog.
    ui.btnUploadCancel->setText(tr("Close"));
}

void xUpload_ui::on_btnUploadCancel_clicked() {
    if (!xUploadEngine::instance()->isRunning()) {
        QDialog::reject();
        return;
    }
    stopRun();
}

void xUpload_ui::on_close_clicked() {
    if (xUploadEngine::instance()->isRunning()) stopRun();
    QDialog::reject();
}

void xUpload_ui::reject() {
    // Escape closes like the title bar: never behind a live run.
    on_close_clicked();
}

// Only the clip id is used: the table finds the row carrying it and redraws that row.
void xUpload_ui::slot_AsynFresh(int, int clipId, int) { ui.tableView->refreshItem(clipId); }

void xUpload_ui::slot_AsynStateChanged(int state) {
    // States a stopped run sent before it ended change nothing any more.
    const bool stopped = xUploadEngine::instance()->stopRequested();
    // The flag is read once per state; UPLOAD_STOPPED clears the label either way, and a FINISHED
    // after a stop clears it without the summary.
    switch (state) {
    case UPLOAD_CONNECT_FAILED:
        if (stopped) break;
        ui.label->setText(tr("Connect server...failure"));
        ui.btnUploadEx->setEnabled(true);
        ui.btnUploadCancel->setText(tr("Close"));
        break;
    case UPLOAD_CONNECTED:
        if (stopped) break;
        ui.label->setText(QString());
        ui.btnUploadEx->setEnabled(false);
        ui.btnUploadCancel->setText(tr("Cancel"));
        break;
    case UPLOAD_FINISHED:
        if (stopped) {
            ui.label->setText(QString());
            break;
        }
        ui.label->setText(tr("Complete"));
        ui.btnUploadEx->setEnabled(true);
        ui.btnUploadCancel->setText(tr("Close"));
        showSummary();
        break;
    case UPLOAD_STOPPED: ui.label->setText(QString()); break;
    default: break;
    }
}

void xUpload_ui::showSummary() {
    const std::vector<std::shared_ptr<xClip>> tags = ui.tableView->uploadModel()->checkedTags();
    // Nothing is shown when no tag is checked. Example: five checked tags of which three reached
    // kProgressDone read "…generated 3,Failed 2.", and first is the earliest finished one in model
    // order.
    const int n = int(tags.size());
    if (n == 0) return;
    int failed = 0;
    std::shared_ptr<xClip> first;
    for (const auto& tag : tags) {
        if (tag->getUploadProgress() != xUploadEngine::kProgressDone) ++failed;
        else if (!first) first = tag;
    }
    QString text = tr("Image seed has already generated ");
    if (failed == 0) text += QString::number(n) + QLatin1Char('.');
    else text += QString::number(n - failed) + tr(",Failed ") + QString::number(failed) + QLatin1Char('.');
    // With no finished tag there is no image to open, so the tip offers no cancel choice.
    if (!first) {
        Tips(this, text, false);
        return;
    }
    text += tr(" View pictures?");
    // Only a result of 1 from the two-choice tip goes on to open the first finished tag's seed
    // image.
    if (Tips(this, text, true) != 1) return;
    const QString path = first->getSeedImagePath();
    if (Explorer()) Explorer()(path);
    else showInExplorer(path);
}
