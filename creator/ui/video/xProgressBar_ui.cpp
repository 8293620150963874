/*
 * Drives the seek bar. current_ holds the shown position, and scale_ converts it to pixels as
 * duration per track pixel. Clicks, drags, jumps and clip selection move current_, pause the panel
 * and leave a request in the shared SeekState, then wake the worker. The worker takes the newest
 * request, seeks without the lock and records the read-back position as lastKnown. Positions the
 * preview reports go through showPosition, which ignores them while a request waits or a seek
 * runs. setTask swaps the preview and bumps the generation, so a seek still running on the old
 * preview can't record its result.
 */
#include "creator/ui/video/xProgressBar_ui.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <ui_xProgressBar_ui.h>  // generated from the form
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/video/xIVideoPanel.h"

const QColor xProgressBar_ui::kTagColour(255, 167, 0);
const QColor xProgressBar_ui::kBackground(56, 56, 56);

namespace {

// Raised in the constructor before the job starts and lowered by the worker as its last step, so
// it counts each worker from before it runs until after it has dropped its state.
std::atomic<int> liveWorkers{0};

// Null without an application instance; callers then act as if the task were not found.
std::shared_ptr<xTaskManager> Manager() {
    auto* app = LumoApplication::instance();
    return app ? app->taskManager() : nullptr;
}

}  // namespace

// What the bar and its worker share; every field under `mutex`.
struct xProgressBar_ui::SeekState {
    std::mutex mutex;
    XREFTIME requested = -1;
    // Set by the GUI thread with each request and cleared by the worker when it takes one, so many
    // requests between wakes collapse into the last.
    bool pending = false;
    std::shared_ptr<IPreview> preview;
    // Stays -1 until a position is known; requests are never below 0, so the first one is never
    // skipped as already reached.
    XREFTIME lastKnown = -1;
    bool seeking = false;  // the preview's Seek has not returned yet
    // Counts task switches: a read-back of an older preview is dropped.
    uint64_t generation = 0;
};

xProgressBar_ui::xProgressBar_ui(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::xProgressBar_uiClass>()), seek_(std::make_shared<SeekState>()) {
    ui->setupUi(this);
    setMinimumHeight(30);
    setMaximumHeight(30);
    setMouseTracking(true);
    track_.load(QStringLiteral("images/progressbar_bk.png"));
    played_.load(QStringLiteral("images/progressbar_pr.png"));
    handle_.load(QStringLiteral("images/xPosBar.png"));
    // Half the handle's width; updateScale narrows the track by it on each side.
    m_ = handle_.width() / 2;
    ++liveWorkers;
    // The lambda captures the shared state, not the bar, so the worker touches only SeekState and
    // the preview it copies out of it.
    seekJob_.start([state = seek_](xJob::Control& job) mutable { seekWorker(std::move(state), job); });
    refreshTimer_.setInterval(kRefreshMs);
    // Every kRefreshMs the preview is asked to repaint, until a status of 2 stops the timer.
    connect(&refreshTimer_, &QTimer::timeout, this, &xProgressBar_ui::slot_freshVideo);
    refreshTimer_.start();
}

xProgressBar_ui::~xProgressBar_ui() {
    {
        std::lock_guard<std::mutex> lock(seek_->mutex);
        // With the request and the worker's preview cleared, an idle worker that wakes finds
        // nothing to do; one inside a seek keeps only its own copy of the preview.
        seek_->pending = false;
        seek_->preview.reset();
    }
    // seekJob_ goes next: a worker inside a seek ends by itself when the seek
    // returns, on its own references; an idle one is joined.
}

int xProgressBar_ui::liveSeekWorkers() { return liveWorkers.load(); }

void xProgressBar_ui::seekWorker(std::shared_ptr<SeekState> state, xJob::Control& job) {
    while (!job.stopRequested()) {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->pending) {
            // The lock is dropped before waiting so the GUI thread can keep posting requests.
            lock.unlock();
            job.waitForWake();
            continue;
        }
        const XREFTIME target = state->requested;
        state->pending = false;
        std::shared_ptr<IPreview> preview = state->preview;
        const uint64_t generation = state->generation;
        // Skipped with no preview, or when the target is where the preview last was, such as a
        // click on the spot the previous seek reached.
        if (!preview || target == state->lastKnown) continue;
        // Set before unlocking, so showPosition ignores the preview's reports from here until Seek
        // returns.
        state->seeking = true;
        lock.unlock();
        // When the job refuses the blocking call, no seek is made: the reference is dropped,
        // seeking is cleared and the loop is left.
        if (!job.enterBlockingCall()) {
            preview.reset();
            lock.lock();
            state->seeking = false;
            break;
        }
        preview->Seek(target);
        lock.lock();
        state->seeking = false;
        lock.unlock();
        XREFTIME position = 0;
        // Read without the lock; a negative return counts as a failed read and stores nothing.
        const bool read = preview->GetCurrentPosition(&position) >= 0;
        // Possibly the last reference: released without the lock.
        preview.reset();
        job.leaveBlockingCall();
        lock.lock();
        // A task switch during the seek bumped generation, so the old preview's position is not
        // recorded as the new one's.
        if (read && generation == state->generation) state->lastKnown = position;
    }
    // State is released before the count drops, so a count of zero means no worker still holds a
    // SeekState.
    state.reset();
    --liveWorkers;
}

void xProgressBar_ui::updateScale() {
    // Track width less both handle margins, at least 1 to keep the division defined. Example:
    // duration 600000000, width 70, m_ 10 give track 50 and scale 12000000 units per pixel.
    const int track = std::max(width() - 2 * m_, 1);
    scale_ = float(duration_) / float(track);
}

void xProgressBar_ui::setTask(int taskId) {
    // Only a different task resets the preview, position and seek state; the same id just rereads
    // the duration.
    if (taskId != taskId_) {
        preview_.reset();
        if (taskId != -1) {
            if (const auto manager = Manager()) preview_ = manager->getPreview(taskId);
        }
        current_ = 0;
        std::lock_guard<std::mutex> lock(seek_->mutex);
        seek_->preview = preview_;
        ++seek_->generation;
        seek_->pending = false;
        seek_->requested = -1;
        // Old requests and the last known position go with the old preview.
        seek_->lastKnown = -1;
    }
    duration_ = 0;
    taskId_ = taskId;
    hasTask_ = taskId != -1;
    if (preview_) {
        int64_t duration = 0;
        // A failed call or a non-positive duration leaves 0, which makes scale_ 0: nothing played
        // is drawn and every pixel maps to time 0.
        if (preview_->GetDuration(&duration) >= 0 && duration > 0) duration_ = duration;
    }
    updateScale();
    update();
}

bool xProgressBar_ui::moveTo(XREFTIME t) {
    const XREFTIME old = current_;
    // With duration 0 every position becomes 0. The marker is placed even when nothing changed.
    current_ = std::clamp<XREFTIME>(t, 0, std::max<XREFTIME>(duration_, 0));
    if (panel_) panel_->placeTagMarker(current_);
    return current_ != old;
}

void xProgressBar_ui::requestSeek() {
    if (panel_) {
        // Pauses the preview and repaints the picture; the seek itself is left to the worker.
        panel_->slot_playStatus_toChange(false);
        panel_->repaintVideo();
    }
}

void xProgressBar_ui::setPosition(XREFTIME t) {
    if (!preview_) return;
    // sig_posChanged goes out only on a change, but the seek request is made either way.
    if (moveTo(t)) {
        XREFTIME shown = current_;
        emit sig_posChanged(shown);
    }
    requestSeek();
    {
        // Only a request for the same position still waiting is left alone:
        // a position sought before and played away from is sought again.
        std::lock_guard<std::mutex> lock(seek_->mutex);
        if (!(seek_->pending && seek_->requested == current_)) {
            seek_->requested = current_;
            seek_->pending = true;
        }
    }
    // Woken after the lock is released; the worker then takes whatever request is newest.
    seekJob_.wake();
    update();
}

void xProgressBar_ui::seekFromMouse(int x) {
    if (!preview_) return;
    // The pixel is shifted left by m_ before conversion. Unlike setPosition, the signal and
    // request go out even when the position is unchanged.
    moveTo(pixelToTime(x - m_));
    XREFTIME shown = current_;
    emit sig_posChanged(shown);
    requestSeek();
    {
        std::lock_guard<std::mutex> lock(seek_->mutex);
        seek_->requested = current_;
        seek_->pending = true;
    }
    seekJob_.wake();
    update();
}

void xProgressBar_ui::showPosition(XREFTIME t) {
    // With no duration scale_ is 0 and reports are ignored, as they also are when a pixel spans at
    // most one time unit.
    if (!(scale_ > 1.0f)) return;
    {
        // Until a seek is done the player still reports where it was: the
        // bar keeps the sought position.
        std::lock_guard<std::mutex> lock(seek_->mutex);
        if (seek_->pending || seek_->seeking) return;
    }
    takePosition(t);
}

void xProgressBar_ui::takePosition(XREFTIME t) {
    // A duration_ of 0 forces 0.
    current_ = std::clamp<XREFTIME>(t, 0, duration_);
    {
        std::lock_guard<std::mutex> lock(seek_->mutex);
        // Recorded as reached, so the worker skips a later request for exactly this position.
        seek_->lastKnown = current_;
    }
    update();
    XREFTIME shown = current_;
    emit sig_posChanged(shown);
}

XREFTIME xProgressBar_ui::position() const { return preview_ ? current_ : 0; }

int xProgressBar_ui::timeToPixel(XREFTIME t) const {
    if (taskId_ == -1 || !(scale_ > 0.0f)) return 0;
    // Example: with scale_ 12000000, t = 300000000 gives pixel 25, and pixelToTime(25) gives it
    // back.
    return int(float(t) / scale_);
}

XREFTIME xProgressBar_ui::pixelToTime(int x) const {
    if (taskId_ == -1) return 0;
    return XREFTIME(scale_ * float(x));
}

void xProgressBar_ui::slot_Forward(XREFTIME seconds) {
    if (!preview_) return;
    int64_t now = 0;
    preview_->GetCurrentPosition(&now);
    // Measured from the preview's own position, not current_. A negative target is raised to 0,
    // and setPosition clamps the top.
    XREFTIME target = now + seconds * XREFTIME_PER_SECOND;
    if (target < 0) target = 0;
    setPosition(target);
}

void xProgressBar_ui::slot_btnFrameStep_clicked(int frames) {
    if (!preview_) return;
    // The step runs on the GUI thread, not on the worker.
    preview_->StepFrames(frames);
    int64_t stepped = 0;
    const bool read = preview_->GetCurrentPosition(&stepped) == S_OK;
    if (panel_) panel_->slot_playStatus_toChange(false);
    // The step returns on its frame: that position holds whatever the seek
    // worker is still doing.
    if (read && scale_ > 1.0f) takePosition(stepped);
    if (panel_) panel_->slot_pos_capture();
    showPosition(current_);
}

void xProgressBar_ui::slot_clipCountChanged(int taskId, int) {
    if (taskId == taskId_) update();
}

void xProgressBar_ui::slot_update() { update(); }

void xProgressBar_ui::slot_selectClip(int clipId, int) {
    const auto manager = Manager();
    const auto task = manager ? manager->findTask(taskId_) : nullptr;
    if (const auto clip = task ? task->findClip(clipId) : nullptr) {
        // A known clip moves the bar to its start; an unknown clip only re-places the marker at
        // the current position.
        setPosition(clip->getRange().start);
    } else if (panel_) {
        panel_->placeTagMarker(current_);
    }
}

void xProgressBar_ui::slot_updateTag(int clipId, bool toStart) {
    const auto manager = Manager();
    const auto task = manager ? manager->findTask(taskId_) : nullptr;
    if (const auto clip = task ? task->findClip(clipId) : nullptr)
        setPosition(toStart ? clip->getRange().start : clip->getRange().end);
    update();
}

void xProgressBar_ui::slot_previewStatusChanged(int status) {
    if (status == 2) {
        refreshTimer_.stop();
    } else {
        refreshTimer_.start();
    }
}

void xProgressBar_ui::slot_freshVideo() {
    // On each timer tick, asks the attached preview to repaint.
    if (preview_) preview_->Repaint();
}

void xProgressBar_ui::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Only the top kClickRows rows react; a press below them is ignored entirely.
    if (at.y() >= kClickRows) return;
    seekFromMouse(at.x());
    // Any button seeks, but only the left one starts a drag.
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        event->accept();
    }
    update();
}

void xProgressBar_ui::mouseMoveEvent(QMouseEvent* event) {
    // A drag seeks only while the left button is held after a left press on the bar.
    if ((event->buttons() & Qt::LeftButton) && dragging_) {
        seekFromMouse(event->position().toPoint().x());
        XREFTIME shown = current_;
        emit sig_posChanged(shown);
        event->accept();
    }
    update();
}

void xProgressBar_ui::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
    update();
}

void xProgressBar_ui::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a preview, scale_ is left as it was.
    if (preview_) updateScale();
}

void xProgressBar_ui::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kBackground);
    // The track starts kTrackOffset pixels in and is drawn 20 pixels narrower than the widget.
    painter.translate(kTrackOffset, 0);
    const int trackTop = (height() - track_.height()) / 2;
    painter.drawImage(QRect(0, trackTop, width() - 20, track_.height()), track_);
    const int playedTop = (height() - played_.height()) / 2;
    const int playedRight = timeToPixel(current_);
    // The played image is stretched from the track's left end to the current position's pixel.
    if (playedRight > 0) painter.drawImage(QRect(0, playedTop, playedRight, played_.height()), played_);
    // Tags are drawn only when a pixel spans more than one time unit.
    if (scale_ > 1.0f) {
        const auto manager = Manager();
        const auto task = manager ? manager->findTask(taskId_) : nullptr;
        std::vector<std::shared_ptr<xClip>> clips;
        if (task) task->getClips(clips);
        for (const auto& clip : clips) {
            const int left = timeToPixel(clip->getRange().start);
            // Each tag is at least 2 pixels wide. Example at scale 12000000: a clip from 300000000
            // to 312000000 spans pixels 25 to 27.
            const int right = std::max(timeToPixel(clip->getRange().end), left + 2);
            painter.fillRect(QRect(left, playedTop, right - left, played_.height()), kTagColour);
        }
    }
    // The handle is shifted left by m_ from the played edge and drawn 2 pixels from the top; it
    // appears only while a task is attached.
    if (hasTask_) painter.drawImage(playedRight - m_, 2, handle_);
}
