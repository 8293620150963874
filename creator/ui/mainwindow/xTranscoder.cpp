/*
 * Runs the main window. It holds the task manager handle and the widget tree from xMain_UI,
 * connects the task manager's signals to the bars, the list and the video window, and carries out
 * the user's commands: begin, pause, resume and stop, import, export, upload, media info and
 * settings. It switches between edit mode and a narrow transcode mode by taking the main layout's
 * rows out and putting them back. On first show it reads config.ini and may start loading the
 * saved project. On destruction it writes config.ini and exports or discards the project according
 * to autoload_, which confirmClose decides. Project notices are deduplicated by cause and shown
 * together in one box.
 */
#include "creator/ui/mainwindow/xTranscoder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "TranscodeEnums.h"
#include "creator/core/engines/xImageEngine.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/xConfigManager.h"
#include "creator/core/formats/xSettings.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "creator/ui/dialogs/mediainfo/xMediaInfo_ui.h"
#include "creator/ui/dialogs/picnote/xUpload_ui.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xFrameTools_ui.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
// The form's header is generated into the build tree.
#include <ui_xTranscoder.h>

namespace {

// Frameless, the system menu and the minimise and maximise buttons.
constexpr Qt::WindowFlags kMainFlags{0xE800};
// The longest time saveSettings waits for the engine to reach ENGINE_STOP after a close stopped
// it: 10 s in 10 ms steps, so at most about 1000 polls.
constexpr int kStopWaitMs = 10'000;

}  // namespace

xTranscoder::xTranscoder(std::shared_ptr<xTaskManager> manager, Qt::WindowFlags flags)
    : QFrame(nullptr, flags | kMainFlags), taskManager_(std::move(manager)) {
    setObjectName(QStringLiteral("main_frame"));
    // Applied application-wide before the form is built, so every widget created afterwards starts
    // with black text and dark grey disabled button text.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(45, 45, 45));
    palette.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(palette);
    xConfigManager::instance();
    form_ = std::make_unique<Ui::LumoTranscoderClass>();
    form_->setupUi(this);
    setupConnections();
    // The query answers true when autoload_ is off. It captures this, so the destructor clears it
    // before anything else.
    lumo::setAutoloadQuery([this] { return !autoload_.load(); });
}

xTranscoder::~xTranscoder() {
    lumo::setAutoloadQuery(nullptr);
    xImageEngine::destroyInstance();
    // Saving comes last. It may wait for the engine and export the project, so it needs the task
    // manager and the table view.
    saveSettings();
}

void xTranscoder::setupConnections() {
    // The tree is built before any connect, since every connection needs its widgets.
    ui_ = std::make_unique<xMain_UI>();
    ui_->setupUi(this);
    ui_->videoWnd->setTaskManager(taskManager_);
    // itemOperator_ is the table view itself; it is used to select rows.
    itemOperator_ = ui_->tableView;
    itemOperator_->setTaskManager(taskManager_);
    itemOperator_->enableAsyncRefresh(true);

    xTaskManager* tasks = taskManager_.get();
    xTitleBar_ui* title = ui_->titleBar;
    xBottom_ui* bottom = ui_->bottom;
    xFrameTools_ui* tools = ui_->frameTools;
    xParameterEx_ui* setting = ui_->settingDlg;
    xTableView_ui* list = ui_->tableView;
    connect(title, &xTitleBar_ui::sig_doubleClicked, this, &xTranscoder::slot_titlebarDoubleClicked);
    // Qt calls the slots of one signal in the order they were connected: this window gets engine
    // state changes first, then the bottom bar, then the tool strip.
    connect(tasks, &xTaskManager::sig_engine_states_changed, this, &xTranscoder::slot_engine_states_changed);
    // Queued: the slot runs from this window's event loop instead of inside the emitter's call,
    // since it opens a modal box and stops the engine.
    connect(tasks, &xTaskManager::sig_AsynDiskFull, this, &xTranscoder::slot_AsynDiskFull, Qt::QueuedConnection);
    connect(tasks, &xTaskManager::sig_AsynItemStatusChanged, this, &xTranscoder::slot_taskStatusChanged,
            Qt::QueuedConnection);
    connect(tasks, &xTaskManager::sig_removeTask, this, &xTranscoder::slot_removeTask);
    // The same count reaches this window before the bottom bar, because this connection is made
    // first.
    connect(tasks, &xTaskManager::sig_item_count_changed, this, &xTranscoder::slot_taskCountChanged);
    connect(tasks, &xTaskManager::sig_engine_states_changed, bottom, &xBottom_ui::slot_engine_statusChanged);
    connect(tasks, &xTaskManager::sig_engine_states_changed, tools, &xFrameTools_ui::slot_engine_statusChanged);
    connect(setting, &xParameterEx_ui::sig_exportJRP, this, &xTranscoder::slot_exportJRPEnabled);
    connect(setting, &xParameterEx_ui::sig_LosslessTransOpen, this, &xTranscoder::slot_LosslessTransOpen);
    connect(list, &xTableView_ui::sig_editTask, this, &xTranscoder::slot_editTask);
    xVideoWnd_ui* video = ui_->videoWnd;
    connect(list, &xTableView_ui::sig_editClip, video, &xVideoWnd_ui::slot_editClip);
    connect(list, &xTableView_ui::sig_selectClip, video, &xVideoWnd_ui::selectTaskClip);
    // The video window and the bottom bar both send uploads to slot_uploading.
    connect(video, &xVideoWnd_ui::sig_upload, this, &xTranscoder::slot_uploading);
    // The video window calls back into checkOutputFolder; an empty result means a box was shown
    // and there is no usable folder.
    video->setOutputFolderCheck([this] { return checkOutputFolder(); });
    connect(tools, &xFrameTools_ui::sig_import, this, &xTranscoder::slot_btnOpen_clicked);
    connect(bottom, &xBottom_ui::sig_begin_trans, this, &xTranscoder::on_btnBegin_clicked);
    connect(bottom, &xBottom_ui::sig_stop_trans, this, &xTranscoder::on_btnStop_clicked);
    connect(tools, &xFrameTools_ui::sig_setting, this, &xTranscoder::on_btnSetting_clicked);
    connect(bottom, &xBottom_ui::sig_export, this, &xTranscoder::slot_btnExport_clicked);
    connect(bottom, &xBottom_ui::sig_upload, this, &xTranscoder::slot_uploading);
    connect(list, &xTableView_ui::sig_show_media_info, this, &xTranscoder::slot_show_media_info);
    connect(title, &xTitleBar_ui::sig_close, this, &xTranscoder::slot_close);
    connect(title, &xTitleBar_ui::sig_min, this, &xTranscoder::slot_min);
    connect(tasks, &xTaskManager::sig_item_count_changed, bottom, &xBottom_ui::slot_taskCountChanged);
    connect(tasks, &xTaskManager::sig_addTaskClip, bottom, &xBottom_ui::slot_taskAddClip);
    // Queued: a save may tell from inside a slot that a box's loop runs.
    connect(tasks, &xTaskManager::sig_projectNotice, this, &xTranscoder::slot_projectNotice, Qt::QueuedConnection);
    // loadTimer_ is the one started in loadSettings; the success flag is not read.
    connect(tasks, &xTaskManager::sig_projectLoaded, this, [this](bool, const QStringList& problems) {
        for (const QString& problem : problems) qDebug() << "project:" << problem;
        qDebug().noquote() << QStringLiteral("project loaded: %1 tasks in %2 ms")
                                  .arg(taskManager_->taskCount())
                                  .arg(loadTimer_.elapsed());
    });
}

// ---- modes ----

bool xTranscoder::discardTagEdit() {
    // Returns false only when the user keeps the tag edit; otherwise no edit is left open.
    xVideoWnd_ui* video = ui_->videoWnd;
    if (!video->isEditing()) return true;
    if (ask(tr("You are editing a tag now.Do you want discard it?"), Buttons::YesCancel) == 0) return false;
    video->endTagEdit(true);
    return true;
}

void xTranscoder::setEditMode(bool edit) {
    // Leaving edit mode needs any tag edit discarded first; a refusal keeps the mode and editMode_
    // unchanged.
    if (!edit && !discardTagEdit()) return;
    editMode_ = edit;
    xVideoWnd_ui* video = ui_->videoWnd;
    if (edit) {
        video->show();
        ui_->bottom->setEditMode(true);
        ui_->titleBar->setEditMode(true);
        ui_->frameTools->setExpanded(true);
        // Takes back the rectangle saved on leaving edit mode or at show; with none saved yet the
        // geometry stays.
        if (normalGeometry_.isValid()) setGeometry(normalGeometry_);
        return;
    }
    // A maximised rectangle is not kept, so edit mode comes back at a normal size.
    if (!ui_->titleBar->isMaximized()) normalGeometry_ = geometry();
    video->setEditMode(false);
    // The rows leave the layout while the bars change and come back in
    // their order.
    QVBoxLayout* layout = ui_->mainLayout;
    // Every row is taken out in order while the bars change size and content.
    std::vector<QLayoutItem*> rows;
    while (layout->count() > 0) rows.push_back(layout->takeAt(0));
    video->hide();
    ui_->bottom->setEditMode(false);
    ui_->titleBar->setEditMode(false);
    ui_->frameTools->setExpanded(false);
    for (QLayoutItem* row : rows) {
        // takeAt returns a nested layout as its own item, so layouts go back through addLayout;
        // widget items such as the title bar go back through addItem.
        if (QLayout* inner = row->layout()) layout->addLayout(inner);
        else layout->addItem(row);
    }
    layout->activate();
    // 304 by 760 is the narrow transcode size; adjustSize then corrects it to what the rows' size
    // hints ask for.
    resize(304, 760);
    adjustSize();
}

void xTranscoder::slot_editTask(int taskId) {
    // Entering edit mode never asks anything; the question about an open tag edit comes next. Id
    // -1 is passed when the shown task goes away, and a refusal leaves the video window's task
    // unchanged.
    if (!editMode_) setEditMode(true);
    if (!discardTagEdit()) return;
    ui_->videoWnd->setTask(taskId);
}

void xTranscoder::slot_removeTask(int taskId) {
    // Only removing the task shown in the video window clears it.
    if (taskId == ui_->videoWnd->taskId()) slot_editTask(-1);
}

void xTranscoder::slot_taskCountChanged(int count) {
    // An empty list clears the video window.
    if (count == 0) slot_editTask(-1);
}

// ---- the run ----

void xTranscoder::on_btnBegin_clicked() {
    // A run takes the whole project.
    ui_->tableView->settleProjectLoad();
    // A run that goes on pauses or resumes; its folder was checked at its start.
    const int state = taskManager_->getEngineState();
    // A paused run resumes and a running one pauses; only a stopped engine goes through the start
    // checks below.
    if (state == ENGINE_PAUSE) {
        taskManager_->startEngine();
        return;
    }
    if (state == ENGINE_TRANSCODING) {
        taskManager_->pauseEngine();
        return;
    }
    // Start checks come in order: the folder, then the tasks. With no tasks the open dialog is
    // offered, and cancelling it ends the start.
    const QString folder = checkOutputFolder();
    if (folder.isEmpty()) return;
    if (taskManager_->taskCount() < 1) {
        slot_btnOpen_clicked();
        if (taskManager_->taskCount() < 1) return;
    }
    bool restartAll = false;
    // Any finished task turns the start into a restart of all tasks; ask returns 1 for OK, so
    // Cancel or closing the box ends the start.
    if (taskManager_->countTasksInState(TASK_FINISHED) > 0) {
        if (ask(tr("Task completed, do you want to restart?"), Buttons::OkCancel) != 1) return;
        restartAll = true;
    }
    // -1 means no task is over the tag limit; otherwise that task is selected so the user can find
    // it.
    const int crowded = taskManager_->findTaskWithTooManyTags();
    if (crowded != -1) {
        ask(tr("There are more than 10 video tag in task!"), Buttons::Ok);
        itemOperator_->selectItem(crowded);
        return;
    }
    // Tasks change only after every check has passed, so any refusal above leaves them untouched.
    taskManager_->resetTasksForRun(restartAll);
    taskManager_->setOutputDir(folder);
    TRANSCODE_CONFIG config;
    ui_->settingDlg->fillTranscodeConfig(&config);
    // Without an encoder there is nothing to convert with.
    if (config.videoCodec == E_V_NOT_RECOGNISED) return;
    // A rejected configuration ends the start here, with the tasks already reset and the folder
    // already set.
    if (!taskManager_->applyConfig(&config)) return;
    taskManager_->startEngine();
    // A new run can show the disk-full box and each failure reason once again.
    diskFullShown_ = false;
    faultsShown_.clear();
}

void xTranscoder::on_btnStop_clicked() { taskManager_->stopEngine(); }

void xTranscoder::slot_AsynDiskFull() {
    // The box is shown once per run however many reports arrive.
    if (diskFullShown_) return;
    // Set before the box opens: reports that arrive meanwhile are ignored.
    diskFullShown_ = true;
    ask(tr("Disk is full. Make sure you have enough space and try again."), Buttons::Ok);
    // The engine is stopped only after the user closes the box.
    taskManager_->stopEngine();
}

void xTranscoder::slot_taskStatusChanged(int taskId, int status) {
    // Only failures are reported; each distinct reason is shown once per run, and an empty reason
    // is never shown.
    if (status != TASK_FAILED) return;
    const auto task = taskManager_->findTask(taskId);
    const QString reason = task ? task->getFailure() : QString();
    if (reason.isEmpty() || faultsShown_.contains(reason)) return;
    faultsShown_.push_back(reason);
    // Stopped before the box waits for the user: the failed task stays
    // unfinished and no further task meets the same fault.
    taskManager_->stopEngine();
    ask(reason, Buttons::Ok);
}

void xTranscoder::slot_engine_states_changed(E_ENGINE_STATES state) {
    // While running or paused, playback in the video window is switched off; the list is repainted
    // in every state so its rows show the new state.
    if (state == ENGINE_TRANSCODING || state == ENGINE_PAUSE) ui_->videoWnd->slot_playStatus_toChange(false);
    ui_->tableView->viewport()->update();
}

void xTranscoder::slot_LosslessTransOpen(bool open) { taskManager_->setLosslessTrans(open); }

void xTranscoder::slot_exportJRPEnabled(bool on) { taskManager_->setExportJrp(on); }

QString xTranscoder::checkOutputFolder() {
    // Returns the trimmed folder with a trailing '/', or an empty string after a box. For example,
    // " /tmp/out " becomes "/tmp/out/", and "/tmp/out/" stays as it is.
    const QString folder = ui_->bottom->folderText().trimmed();
    if (folder.isEmpty()) {
        ask(tr("Please select valid output folder"), Buttons::Ok);
        return QString();
    }
    // A missing path is made with all its missing parents; an existing path that is a file is
    // refused.
    if (!QFileInfo::exists(folder)) {
        // A folder that does not exist yet is made.
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            ask(tr("Invalid save path!"), Buttons::Ok);
            return QString();
        }
    } else if (!QFileInfo(folder).isDir()) {
        ask(tr("Invalid output path!"), Buttons::Ok);
        return QString();
    }
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// ---- files and dialogs ----

void xTranscoder::addFiles(const QStringList& paths) { ui_->tableView->addFiles(paths); }

void xTranscoder::slot_btnOpen_clicked() {
    const QStringList files =
        lumo::getOpenFileNames(this, tr("Select one or more files to open"), lastOpenFolder(), tr("Media files (*.*)"));
    // A cancelled dialog gives an empty list, so no file is added and the remembered folder stays;
    // otherwise the first file's folder is remembered.
    ui_->tableView->addFiles(files);
    if (!files.isEmpty()) setLastOpenFolder(QFileInfo(files.front()).absolutePath());
}

// The last open folder is held by the video window, so both ways of opening files share it.
QString xTranscoder::lastOpenFolder() const { return ui_->videoWnd->lastOpenFolder(); }

void xTranscoder::setLastOpenFolder(const QString& folder) { ui_->videoWnd->setLastOpenFolder(folder); }

void xTranscoder::on_btnSetting_clicked() {
    xParameterEx_ui* dialog = ui_->settingDlg;
    const QRect box = dialog->rect();
    const QRect main = geometry();
    // The size comes from inclusive edges, right - left + 1. For example, a window spanning
    // 0..1155 by 0..759 has its centre at (577, 379), so a 400x300 dialog moves to (377, 229).
    const int w = box.right() - box.left() + 1;
    const int h = box.bottom() - box.top() + 1;
    const QPoint centre((main.left() + main.right()) / 2, (main.top() + main.bottom()) / 2);
    dialog->move(centre.x() - w / 2, centre.y() - h / 2);
    dialog->exec();
}

void xTranscoder::slot_show_media_info(int taskId) {
    // An unknown task, or one without media info, shows nothing.
    if (!taskManager_->findTask(taskId)) return;
    const auto info = taskManager_->getMediaInfo(taskId);
    if (!info) return;
    // The current settings go through fitResolution for this task, so the dialog shows the output
    // values for this file.
    auto config = std::make_shared<TRANSCODE_CONFIG>();
    ui_->settingDlg->fillTranscodeConfig(config.get());
    taskManager_->fitResolution(taskId, config.get());
    xMediaInfo_ui dialog(this);
    dialog.setMediaInfo(info, config);
    dialog.exec();
}

void xTranscoder::slot_btnExport_clicked() {
    // The checks run in order: any task, a usable folder, any tag.
    if (taskManager_->taskCount() < 1) {
        ask(tr("Not exist any valid clips now!"), Buttons::Ok);
        return;
    }
    const QString folder = checkOutputFolder();
    if (folder.isEmpty()) return;
    if (!taskManager_->hasTags()) {
        ask(tr("There is no video tag added in task!"), Buttons::Ok);
        return;
    }
    std::vector<xImportJRP_ui::ExportEntry> entries;
    // Builds one entry per row with that task's own clips; empty rows and tasks without clips are
    // skipped.
    for (int row = 0; row < taskManager_->taskCount(); ++row) {
        xImportJRP_ui::ExportEntry entry{taskManager_->taskAtRow(row), {}};
        if (!entry.task) continue;
        entry.task->getOwnClips(entry.tags);
        if (!entry.tags.empty()) entries.push_back(std::move(entry));
    }
    // With no entry, no dialog opens.
    if (entries.empty()) return;
    xImportJRP_ui dialog(this);
    dialog.setExportFolder(folder);
    dialog.startExport(entries, QString());
    dialog.exec();
}

void xTranscoder::slot_uploading(int taskId, int clipId) {
    std::vector<std::shared_ptr<xClip>> tags;
    // taskId -1 collects from all tasks; clipId -1 takes every clip of one task; otherwise one
    // clip. An unknown task or clip gives an empty list.
    if (taskId == -1) {
        taskManager_->collectClipsToUpload(tags);
    } else if (const auto task = taskManager_->findTask(taskId)) {
        if (clipId == -1) task->getClips(tags);
        else if (const auto clip = task->findClip(clipId)) tags.push_back(clip);
    }
    // The clips are checked before the folder, so with nothing to upload no folder box appears.
    if (tags.empty()) {
        ask(tr("Not exist any valid clips now!"), Buttons::Ok);
        return;
    }
    const QString folder = checkOutputFolder();
    if (folder.isEmpty()) return;
    xUpload_ui dialog(this);
    dialog.setOutputFolder(folder);
    dialog.fillTable(tags);
    dialog.exec();
}

// Returns the box's exec result; callers here read 0 as a refusal and 1 as OK or Yes. The three
// visibility flags pick which of the box's buttons show.
int xTranscoder::ask(const QString& text, Buttons buttons) {
    xMessageBox box(this);
    box.setTitle(tr("Tips"));
    box.setText(text);
    switch (buttons) {
    case Buttons::Ok: box.setButtonsVisible(true, false, false); break;
    case Buttons::OkCancel: box.setButtonsVisible(true, true, false); break;
    case Buttons::YesCancel:
        box.setButtonText(0, tr("Yes"));
        box.setButtonsVisible(true, true, false);
        break;
    case Buttons::YesNoCancel:
        box.setButtonText(0, tr("Yes"));
        box.setButtonText(1, tr("No"));
        box.setButtonsVisible(true, true, true);
        break;
    }
    return box.exec();
}

// ---- the window ----

void xTranscoder::installVideoEventFilter() { installEventFilter(ui_->videoWnd); }

// Native events are never handled here; false leaves them to Qt.
bool xTranscoder::forwardNativeEvent(const QByteArray&, void*, qintptr*) { return false; }

void xTranscoder::slot_min() { showMinimized(); }

void xTranscoder::slot_titlebarDoubleClicked(bool maximized) {
    // Maximising saves the current rectangle and fills the screen's available area; restoring
    // shows the window normal and puts that rectangle back. Edit mode uses the same
    // normalGeometry_.
    if (maximized) {
        normalGeometry_ = geometry();
        setGeometry(screen()->availableGeometry());
        return;
    }
    showNormal();
    setGeometry(normalGeometry_);
}

// The window is frameless, so presses, moves and releases go to drag_, which moves it.
void xTranscoder::mousePressEvent(QMouseEvent* event) { drag_.press(this, event); }

void xTranscoder::mouseMoveEvent(QMouseEvent* event) { drag_.move(this, event); }

void xTranscoder::mouseReleaseEvent(QMouseEvent* event) { drag_.release(event); }

void xTranscoder::showEvent(QShowEvent* event) {
    // config.ini is read once, on the first show, and never in the constructor.
    if (!initialised_) {
        initialised_ = true;
        loadSettings();
    }
    // The rectangle edit mode returns to: never a maximised or narrow one.
    if (editMode_ && !ui_->titleBar->isMaximized()) normalGeometry_ = geometry();
    QFrame::showEvent(event);
}

// ---- closing ----

bool xTranscoder::confirmClose() {
    // The questions count the whole project, and nothing of it is left out of
    // the save.
    ui_->tableView->settleProjectLoad();
    // Returns false to keep the window open. A running or paused engine is stopped after
    // confirmation, and stoppedByClose_ makes saveSettings wait for the stop. Otherwise an open
    // tag edit must be discarded and the video window's task is cleared.
    const int state = taskManager_->getEngineState();
    if (state == ENGINE_TRANSCODING || state == ENGINE_PAUSE) {
        if (ask(tr("Transcoding, are you sure to quit?"), Buttons::OkCancel) != 1) return false;
        taskManager_->stopEngine();
        stoppedByClose_ = true;
    } else if (ui_->videoWnd->isEditing()) {
        if (!discardTagEdit()) return false;
        ui_->videoWnd->setTask(-1);
    }
    // state holds the value from before the stop, so a close during transcoding always asks this
    // question, even if no task counts as unfinished.
    const int unfinished = unfinishedTaskCount();
    if (unfinished > 0 || state == ENGINE_TRANSCODING) {
        const int answer =
            ask(tr("There are some file has not complete.Would you load them at next time?"), Buttons::YesNoCancel);
        if (answer == 0) return false;
        // Yes (1) keeps the project for the next start and No drops it; saveSettings then exports
        // or discards it.
        autoload_ = answer == 1;
    }
    return true;
}

int xTranscoder::unfinishedTaskCount() const {
    // Only waiting, paused and stopped tasks count; tasks in any other state are left out.
    return taskManager_->countTasksInState(TASK_WAITING) + taskManager_->countTasksInState(TASK_PAUSED) +
           taskManager_->countTasksInState(TASK_STOPPED);
}

void xTranscoder::endKeepingUnfinished() {
    // Acts as a close answered with Yes, without asking. It stops the engine, keeps autoload_ on
    // when anything is left, and hides the window instead of closing it.
    const int state = taskManager_->getEngineState();
    if (state == ENGINE_TRANSCODING || state == ENGINE_PAUSE) {
        taskManager_->stopEngine();
        stoppedByClose_ = true;
    }
    const int unfinished = unfinishedTaskCount();
    // autoload_ is never switched off here; an earlier true or false stays when nothing is left.
    if (unfinished > 0 || state == ENGINE_TRANSCODING || state == ENGINE_PAUSE) autoload_ = true;
    closeConfirmed_ = true;
    hide();
}

void xTranscoder::slot_close() {
    if (!confirmClose()) return;
    // Set before close() so closeEvent does not ask a second time.
    closeConfirmed_ = true;
    close();
}

void xTranscoder::closeEvent(QCloseEvent* event) {
    // Closes requested by the window system are confirmed here; closes through slot_close or
    // endKeepingUnfinished skip the questions.
    if (!closeConfirmed_ && !confirmClose()) {
        event->ignore();
        return;
    }
    closeConfirmed_ = true;
    QFrame::closeEvent(event);
}

// ---- config.ini ----

void xTranscoder::loadSettings() {
    const QString configIni = lumo::projectPaths().configIni;
    const xSettings settings(configIni);
    // A config.ini that cannot be replaced is reported through the deduplicated notice path, and
    // reading goes on.
    if (!lumo::CanReplace(configIni))
        slot_projectNotice(ProjectNotice::SettingsNotSaved, QString(), configIni, QString());
    setLastOpenFolder(settings.lastOpenFolder());
    ui_->settingDlg->loadSettings(settings);
    ui_->bottom->loadSettings(settings);
    // The saved choice of the last close; confirmClose may change it before the next save.
    autoload_ = settings.autoload();
    const QDir project(lumo::projectPaths().folder);
    // The window shows while the project's files are probed; its tasks come
    // in as they are.
    if (autoload_ && project.exists()) {
        loadTimer_.start();
        taskManager_->startProjectLoad(project.absolutePath());
    }
    // An absent value keeps the current mode; only a value that differs switches, so a window
    // closed in transcode mode reopens narrow.
    if (const std::optional<bool> edit = settings.editMode(); edit && *edit != editMode_) setEditMode(*edit);
}

void xTranscoder::saveSettings() {
    // Any pending project load is settled first, so the export covers every task.
    ui_->tableView->settleProjectLoad();
    xSettings settings;
    settings.setLastOpenFolder(lastOpenFolder());
    ui_->settingDlg->saveSettings(settings);
    ui_->bottom->saveSettings(settings);
    settings.setAutoload(autoload_.load());
    const QString folder = lumo::projectPaths().folder;
    if (autoload_) {
        // The stop asked for at the close is taken before the project is
        // written, so the tasks it stopped are saved with it.
        QElapsedTimer waited;
        // Blocks the GUI thread, polling every 10 ms, only when the close stopped the engine.
        // After kStopWaitMs the export goes ahead even if the engine has not stopped.
        waited.start();
        while (stoppedByClose_ && taskManager_->getEngineState() != ENGINE_STOP && waited.elapsed() < kStopWaitMs)
            QThread::msleep(10);
        // The project is exported only if its folder exists or can be made.
        if (QDir().mkpath(folder)) taskManager_->exportProject(folder);
    } else if (QDir(folder).exists()) {
        // Only what this run loaded or wrote: a project it did not load stays.
        taskManager_->discardProject(folder);
    }
    settings.setEditMode(editMode_);
    settings.sync();
    // A failed write is only logged.
    if (settings.status() != QSettings::NoError) qWarning().noquote() << "settings not saved:" << settings.fileName();
}

// ---- notices ----

void xTranscoder::slot_projectNotice(int kind, const QString& task, const QString& file, const QString& detail) {
    // Each notice becomes a cause key plus a text, and tellOnce shows each key once per session.
    // NotSaved keys on the detail alone, so one failure reported for several files is shown once.
    // An empty detail means the tag file or list was not moved; unknown kinds are ignored.
    switch (kind) {
    case ProjectNotice::NotSaved:
        tellOnce(QStringLiteral("not saved:") + detail,
                 tr("The project cannot be saved in %1: %2.\nWhat you change now is not there at the next start "
                    "until a save succeeds.")
                     .arg(file, detail));
        break;
    case ProjectNotice::SettingsNotSaved:
        tellOnce(QStringLiteral("settings:") + file,
                 tr("The settings cannot be saved in %1: the folder cannot be written.").arg(file));
        break;
    case ProjectNotice::TagFileSetAside:
        tellOnce(QStringLiteral("tags:") + file,
                 detail.isEmpty()
                     ? tr("The tags of %1 could not be read from %2; the task is back without them.").arg(task, file)
                     : tr("The tags of %1 could not be read; the task is back without them and the tag file "
                          "was moved to %2.")
                           .arg(task, detail));
        break;
    case ProjectNotice::ListSetAside:
        tellOnce(QStringLiteral("list:") + file,
                 detail.isEmpty() ? tr("The project list %1 could not be read.").arg(file)
                                  : tr("The project list %1 could not be read; it was kept as %2 and is not "
                                       "overwritten.")
                                        .arg(file, detail));
        break;
    case ProjectNotice::UnloadedSetAside:
        tellOnce(QStringLiteral("unloaded:") + file,
                 tr("The project saved before was not loaded at start; it was kept as %1 with its tag files "
                    "(ending in .jrp.bad) before this list was saved.")
                     .arg(detail));
        break;
    default: break;
    }
}

void xTranscoder::tellOnce(const QString& cause, const QString& text) {
    // Causes are never forgotten here, so a repeated cause stays silent for the rest of the
    // session.
    if (toldCauses_.contains(cause)) return;
    toldCauses_.insert(cause);
    // Only the first pending text schedules the zero-delay timer, so notices arriving in the same
    // event-loop pass share one box.
    if (pendingNotices_.isEmpty()) QTimer::singleShot(0, this, &xTranscoder::showNotices);
    pendingNotices_.push_back(text);
}

void xTranscoder::showNotices() {
    // The list is emptied before the box opens, so notices that arrive while it is open start a
    // new batch with its own timer. Texts are separated by blank lines.
    const QStringList texts = std::exchange(pendingNotices_, {});
    if (!texts.isEmpty()) ask(texts.join(QStringLiteral("\n\n")), Buttons::Ok);
}
