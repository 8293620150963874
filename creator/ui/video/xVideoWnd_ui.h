#pragma once
// The preview panel of the main window: one task's source through a preview
// player of the core, with the time label and the position bar under the
// picture, and the tool strip, the go-to popup, the tag marker and the tag
// popup as child overlays. It opens and closes the preview when the shown
// task changes, drives play and pause, polls the playing position, takes the
// preview's messages, fits the play surface to the frame around it, places
// the tag marker and holds the state of tag editing (which tag is open in
// the tag editor). The position bar and the play surface reach it through
// xIVideoPanel and a preview getter, the tag panel, editor, track and marker
// through xITagEditHost; the main window through the operations below.
//
// Threads: the GUI thread only. The preview calls OnMessage from its own
// message handling, which runs on the GUI thread because the graph-notify
// message arrives at the play surface as a posted event; the only other
// thread involved is the position bar's seek worker.
#include <QFrame>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "ITaskManager.h"
#include "XRefTime.h"
#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/tags/xITagEditHost.h"
#include "creator/ui/video/xIVideoPanel.h"

class QHBoxLayout;
class QVBoxLayout;
class xBGFrame;
class xClipView_ui;
class xEditPanel_ui;
class xEditTagWnd;
class xGoToWnd;
class xPlayWnd_ui;
class xProgressBar_ui;
class xTLWnd;
class xTag_ui;
class xTagInfo_ui;
class xTools_ui;

class xVideoWnd_ui : public QFrame, public IMsgCallBack, public xIVideoPanel, public xITagEditHost {
    Q_OBJECT

public:
    // Preview status.
    static constexpr int kNoPreviewYet = 0;
    static constexpr int kPaused = 1;
    static constexpr int kPlaying = 2;
    static constexpr int kPositionMs = 200;
    static constexpr int kVolume = 80;  // the strip's volume for every preview opened
    static const QColor kFrameColour;   // around the video while a preview is open

    explicit xVideoWnd_ui(QWidget* parent = nullptr);
    ~xVideoWnd_ui() override;

    // Once, before any preview is created: the manager's tag signals reach
    // the bar and the panel, and the play surface becomes the owner window
    // of the core's preview players.
    void setTaskManager(const std::shared_ptr<xTaskManager>& manager);
    // Shows a task (-1: none): opens its preview and plays it.
    void setTask(int taskId);
    int taskId() const override { return taskId_; }
    int previewStatus() const { return status_; }
    // Fits the play surface into the frame at the source's aspect, never
    // larger than the source, centred.
    void fitVideo();
    std::shared_ptr<IPreview> preview() const { return preview_; }
    std::shared_ptr<xTaskManager> taskManager() const { return taskManager_; }
    std::shared_ptr<xTaskItem> task() const { return task_; }
    // false: shows no task.
    void setEditMode(bool on);

    // Opens a tag in the tag editor. A new tag gets ten one-second records
    // and joins its task when it is saved; an existing tag of another task
    // than the shown one is refused.
    void beginTagEdit(const std::shared_ptr<xClip>& clip, bool isNew) override;
    // Closes the tag editor. Kept: a new tag is added to the shown task and
    // the video seeks to its start; when the task refuses it, the edit stays
    // open and the reason is shown (false). Discarded: an existing tag gets
    // its fields back. True when the edit ended.
    bool endTagEdit(bool discard) override;
    // The record picked in the editor's track (null: none); the video seeks
    // to its start.
    void selectThumb(const std::shared_ptr<xTagThumb>& record) override;
    std::shared_ptr<xTagThumb> selectedThumb() const { return selectedThumb_; }
    bool isEditing() const { return editing_; }
    bool isNewTag() const { return newTag_; }
    std::shared_ptr<xClip> editedTag() const { return editedTag_; }
    // The tag covering t: the edited one first, else the shown task's.
    std::shared_ptr<xClip> findTagAt(XREFTIME t) const override;
    // Places the marker at the bar's position.
    void refreshTagMarker();
    // A dragged marker was dropped with its top-left at the global (x, y):
    // the selected record takes that point.
    void markerMoved(int x, int y) override;
    // Places the visible tag popup beside the marker, inside the surface.
    void placeTagInfo();

    // A record's percentages as a point on the play surface, and back.
    QPoint percentToSurface(float x, float y) const;
    QPointF surfaceToPercent(const QPoint& p) const;

    // The position bar's position and duration.
    XREFTIME position() const override;
    XREFTIME duration() const override;
    // The play surface in global coordinates.
    QRect surfaceRect() const override;

    // The folder the picture chooser starts in.
    QString lastOpenFolder() const override { return lastOpenFolder_; }
    void setLastOpenFolder(const QString& folder) override { lastOpenFolder_ = folder; }

    // A tag of the shown task selected outside the panel (the task list): as
    // a press on it in the tag strip, the strip marks it and the bar takes
    // its start. Nothing for another task or a tag it does not have.
    void selectTaskClip(int taskId, int clipId);
    // The tag export's output folder check, handed to the tag strip.
    void setOutputFolderCheck(std::function<QString()> check);

    // The overlays, for the tests.
    xPlayWnd_ui* playSurface() const { return surface_; }
    xProgressBar_ui* positionBar() const { return bar_; }
    xEditTagWnd* tagEditor() const { return editor_; }
    xTag_ui* tagMarker() const { return marker_; }
    xTagInfo_ui* tagPopup() const { return popup_; }
    xEditPanel_ui* tagPanel() const { return panel_; }
    xClipView_ui* tagStrip() const { return strip_; }

    // xIVideoPanel
    void placeTagMarker(XREFTIME t) override;
    void repaintVideo() override;

    // The preview's callback: 1286 (end of playback) pauses at position 0;
    // every other message is ignored. Always 0.
    int32_t OnMessage(int32_t message, int32_t wParam, int32_t lParam) override;

signals:
    void sig_previewStatusChanged(int status);
    // The tag strip's: Picnotes for one tag, or every tag of the task (clip id -1).
    void sig_upload(int taskId, int clipId);

public slots:
    // true: play, false: pause; a request for the state that holds does nothing.
    void slot_playStatus_toChange(bool play) override;
    // Swaps the picture and the row of the time label and position bar
    // under it; nothing in the program calls it.
    void slot_changeVideoLayout();
    // Toggles the go-to popup (the argument is ignored).
    void slot_showGoToWnd(bool on);
    // Seeks to an absolute time within 0..duration, else says "Position error!".
    void seek_to(XREFTIME t) override;
    void slot_voiceValueChanged(int volume);
    // The position timer's tick.
    void slot_pos_capture() override;
    void slot_clipRemoved(int taskId, int clipId);
    void slot_taskRemoved(int taskId);
    void slot_posChanged(XREFTIME& t);
    // The marker was pressed: pause, and open the popup unless an own tag is
    // being edited.
    void slot_tagClicked();
    // A tag of the shown task was selected: the popup goes.
    void slot_selectClip(int clipId, int taskId);
    // The tag panel opens the tag of the shown task in the editor.
    void slot_editClip(int taskId, int clipId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Pauses, stops and releases the open preview and drops the old task's
    // cached one, so that the core's player goes.
    void closePreview(bool quiet);
    void setFrameColour(const QColor& colour);
    void hideTagMarker();
    void hideTagPopup();
    // The editor's rectangle: from the frame's bottom left to the bottom
    // right of the area under it.
    QRect editorRect() const;

    xPlayWnd_ui* surface_ = nullptr;
    xEditPanel_ui* panel_ = nullptr;
    xBGFrame* frame_ = nullptr;
    xTag_ui* marker_ = nullptr;
    xTagInfo_ui* popup_ = nullptr;
    xProgressBar_ui* bar_ = nullptr;
    xClipView_ui* strip_ = nullptr;  // the panel's
    xTools_ui* tools_ = nullptr;
    xGoToWnd* goTo_ = nullptr;
    std::shared_ptr<IPreview> preview_;
    std::shared_ptr<xTaskManager> taskManager_;
    int taskId_ = -1;
    std::shared_ptr<xTaskItem> task_;
    int status_ = kNoPreviewYet;
    double widthRatio_ = 1.0;  // media width / displayed width
    double heightRatio_ = 1.0;
    uint32_t mediaWidth_ = 0;
    uint32_t mediaHeight_ = 0;
    QTimer positionTimer_;
    QVBoxLayout* layout_ = nullptr;
    xTLWnd* timeLabel_ = nullptr;
    bool editing_ = false;
    std::shared_ptr<xTagThumb> selectedThumb_;
    xEditTagWnd* editor_ = nullptr;
    std::shared_ptr<xClip> editedTag_;
    bool newTag_ = false;
    std::shared_ptr<xClip> savedCopy_;  // of an existing edited tag
    QString lastOpenFolder_;
};
