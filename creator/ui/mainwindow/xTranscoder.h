#pragma once
// The program's main window: a frameless frame around the widget tree of
// xMain_UI. It connects the widgets with each other and with the task
// manager and owns what concerns the program as a whole: edit mode (task
// list, video window, tag panels) and transcode mode (the task list alone,
// narrow), Begin, pause, resume and stop, the output folder check, the close
// questions, the one disk-full message of a run, the JRP export, the
// Picnote and media information dialogs and its keys in config.ini.
//
// Threads: the GUI thread only. The task manager's signals from its worker
// arrive queued. The autoload query it installs is called on a saving thread
// and reads only the atomic autoload flag.
#include <QElapsedTimer>
#include <QFrame>
#include <QRect>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>

#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/xIMainWindow.h"
#include "creator/ui/frame/xWindowDrag.h"

class xIItemOperator;
class xMain_UI;
namespace Ui {
class LumoTranscoderClass;
}

class xTranscoder : public QFrame, public xIMainWindow {
    Q_OBJECT

public:
    // Frameless with the system menu and the minimise and maximise buttons
    // added to flags; never has a parent.
    explicit xTranscoder(std::shared_ptr<xTaskManager> manager, Qt::WindowFlags flags = {});
    ~xTranscoder() override;

    // Edit mode (true) or transcode mode; leaving edit mode while a tag is
    // edited asks first.
    void setEditMode(bool edit) override;
    bool isEditMode() const { return editMode_; }
    // The trimmed output folder with a trailing "/", made when missing; empty
    // after a message.
    QString checkOutputFolder();
    // Adds the paths to the task list, which reports refusals.
    void addFiles(const QStringList& paths);
    // The video window watches the main window's show and hide.
    void installVideoEventFilter();
    // A native event of the window; the video window has no handler of its
    // own, so Qt always handles it (false).
    bool forwardNativeEvent(const QByteArray& eventType, void* message, qintptr* result);
    // The folder the file dialogs start in ("url" in config.ini).
    QString lastOpenFolder() const override;
    void setLastOpenFolder(const QString& folder);
    // Whether the unfinished tasks are reloaded at the next start.
    bool autoload() const { return autoload_.load(); }
    // The rectangle before the window was maximised or narrowed.
    QRect normalRect() const { return normalGeometry_; }

    xMain_UI* widgets() const { return ui_.get(); }

    // The end the program takes on a termination signal: the close whose
    // answers stop the run and keep the unfinished tasks for next time. The
    // destructor then saves them.
    void endKeepingUnfinished();

public slots:
    void on_btnBegin_clicked();
    void on_btnStop_clicked();
    void on_btnSetting_clicked();
    void slot_btnExport_clicked();
    void slot_btnOpen_clicked() override;
    void slot_close();
    void slot_min();
    void slot_LosslessTransOpen(bool open);
    void slot_show_media_info(int taskId);
    void slot_engine_states_changed(E_ENGINE_STATES state);
    void slot_AsynDiskFull();
    // A task that failed with a reason stops the run, as a full disk does.
    void slot_taskStatusChanged(int taskId, int status);
    // -1 closes the preview; always ends in edit mode.
    void slot_editTask(int taskId);
    void slot_removeTask(int taskId);
    void slot_taskCountChanged(int count);
    void slot_titlebarDoubleClicked(bool maximized);
    void slot_exportJRPEnabled(bool on);
    // Task id -1: the tags of all tasks; clip id -1: all the task's tags.
    void slot_uploading(int taskId, int clipId);
    // A notice on the project's files (ProjectNotice); each cause is told
    // once a run, the ones arriving together in one box.
    void slot_projectNotice(int kind, const QString& task, const QString& file, const QString& detail);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A close from the window manager asks what slot_close asks.
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Buttons { Ok, OkCancel, YesCancel, YesNoCancel };

    void setupConnections();
    void loadSettings();
    void saveSettings();
    // The close questions; false when the window stays.
    bool confirmClose();
    // Tasks a close keeps for the next start: waiting, paused or stopped.
    int unfinishedTaskCount() const;
    // The discard question while a tag is edited; false on Cancel. A yes
    // drops the edit.
    bool discardTagEdit();
    // A "Tips" box; 1 OK, 2 No, 0 Cancel.
    int ask(const QString& text, Buttons buttons);
    // Queues a text for the next notice box unless its cause was told.
    void tellOnce(const QString& cause, const QString& text);
    void showNotices();

    std::shared_ptr<xTaskManager> taskManager_;
    xIItemOperator* itemOperator_ = nullptr;
    bool initialised_ = false;
    xWindowDrag drag_;
    std::unique_ptr<Ui::LumoTranscoderClass> form_;
    std::unique_ptr<xMain_UI> ui_;
    bool diskFullShown_ = false;
    QStringList faultsShown_;  // the run's failure reasons already told
    std::atomic<bool> autoload_{false};
    QRect normalGeometry_;
    bool editMode_ = true;
    bool closeConfirmed_ = false;
    bool stoppedByClose_ = false;  // the close question stopped a run
    QSet<QString> toldCauses_;
    QStringList pendingNotices_;
    QElapsedTimer loadTimer_;  // since the project load began
};
