#pragma once
// The seek bar under the preview picture: the playing position of the shown
// task, its tags in orange and a draggable handle. Clicks, drags, jumps and
// frame steps become seeks, carried out on a worker thread of the bar's own
// so the GUI thread never waits for IPreview::Seek; requests made while a
// seek runs collapse into the newest one.
//
// Threads:
// - the GUI thread calls every public operation, slot and handler and owns
//   the bar;
// - the seek job's thread (seekWorker) calls only IPreview::Seek and
//   IPreview::GetCurrentPosition, on a reference to the preview of its own
//   taken with the request, so a task switch that releases the bar's
//   reference never leaves it with a released preview (when that was the
//   last reference, the preview is destroyed on the worker).
// Locks: the seek state's mutex, a leaf never held across a call out nor
// while the job's own is taken. It guards the requested position, the
// pending flag, the preview the worker seeks, the last known preview
// position, the seeking flag and the generation counter. The seek state is
// shared between the bar and the worker: destroying the bar while a seek
// runs clears the request and leaves the job (LetFinish) to end by itself
// once the seek returns; it then touches neither the bar nor anything
// released. An idle worker is joined. liveSeekWorkers() counts the workers
// not yet ended, for whoever must outlast them (the core's shutdown).
#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "ITaskManager.h"
#include "XRefTime.h"
#include "creator/core/engines/xJob.h"

namespace Ui {
class xProgressBar_uiClass;
}
class xIVideoPanel;

class xProgressBar_ui : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 500;
    static constexpr int kClickRows = 21;  // only the top rows react to the mouse
    static constexpr int kTrackOffset = 10;
    static const QColor kTagColour;
    static const QColor kBackground;

    explicit xProgressBar_ui(QWidget* parent = nullptr);
    ~xProgressBar_ui() override;

    // The video panel that plays the preview; null: none.
    void setVideoPanel(xIVideoPanel* panel) { panel_ = panel; }

    // Attaches to a task (-1: none), taking its preview from the task
    // manager (LumoApplication::taskManager).
    void setTask(int taskId);
    int taskId() const { return taskId_; }
    // Seeks: clamped to 0..duration, the marker placed, sig_posChanged on a
    // change, the preview paused, the seek handed to the worker.
    void setPosition(XREFTIME t);
    // Shows a position read from the preview, without seeking.
    void showPosition(XREFTIME t);
    // The current position; 0 without a preview.
    XREFTIME position() const;
    XREFTIME duration() const { return duration_; }
    std::shared_ptr<IPreview> preview() const { return preview_; }
    int timeToPixel(XREFTIME t) const;
    XREFTIME pixelToTime(int x) const;
    // Seeks to the time under a mouse position of the bar.
    void seekFromMouse(int x);
    bool isRefreshing() const { return refreshTimer_.isActive(); }
    // Seek workers not yet ended, of every bar (a destroyed bar's worker
    // ends when its seek returns).
    static int liveSeekWorkers();

signals:
    void sig_posChanged(XREFTIME& position);

public slots:
    // Jumps by n seconds from the preview's position.
    void slot_Forward(XREFTIME seconds);
    // Steps n frames (+1 next, -1 previous) and leaves the preview paused.
    void slot_btnFrameStep_clicked(int frames);
    void slot_clipCountChanged(int taskId, int clipId);
    void slot_update();
    void slot_selectClip(int clipId, int taskId);
    void slot_updateTag(int clipId, bool toStart);
    // 2 (playing) stops the refresh timer, any other status starts it.
    void slot_previewStatusChanged(int status);
    void slot_freshVideo();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SeekState;
    void updateScale();
    // Clamps, places the marker and pauses; true when the position changed.
    bool moveTo(XREFTIME t);
    void requestSeek();
    // Shows t as read from the preview, clamped.
    void takePosition(XREFTIME t);
    static void seekWorker(std::shared_ptr<SeekState> state, xJob::Control& job);

    std::unique_ptr<Ui::xProgressBar_uiClass> ui;
    bool dragging_ = false;
    QTimer refreshTimer_;
    int taskId_ = -1;
    XREFTIME duration_ = 0;
    xIVideoPanel* panel_ = nullptr;
    float scale_ = 0.0f;  // XREFTIME units per pixel
    std::shared_ptr<IPreview> preview_;
    std::shared_ptr<SeekState> seek_;
    xJob seekJob_{xJob::Ending::LetFinish};
    QImage track_;
    QImage played_;
    QImage handle_;
    int m_ = 0;  // half the handle's width
    XREFTIME current_ = 0;
    bool hasTask_ = false;
};
