/*
 * Builds the preview panel's widgets and routes between them: the tool strip's requests, the
 * position bar's position and the tag strip's selections all pass through this panel.
 * sig_previewStatusChanged carries each play or pause out to the bar and the tool strip. setTask
 * swaps the player (closePreview, then the manager's player for the new task) and starts playing.
 * While playing, a 200 ms timer polls the position and moves the bar and the tag marker.
 * beginTagEdit sets editing_, editedTag_, newTag_ and savedCopy_ together, and endTagEdit clears
 * them together with the selected record. Event filters on the frame and the surface show the
 * tools on mouse moves and keep the overlays fitted when the frame resizes or moves.
 */
#include "creator/ui/video/xVideoWnd_ui.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/tasks/FilmInfo.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/tags/xEditPanel_ui.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tags/xTagInfo_ui.h"
#include "creator/ui/tags/xTag_ui.h"
#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xTools_ui.h"

const QColor xVideoWnd_ui::kFrameColour = QColor(34, 34, 34);

namespace {
const QString kZeroTime = QStringLiteral("00:00:00.000");
// One second in XREFTIME ticks. placeTagMarker fades the marker out over this span after each
// record's start.
constexpr XREFTIME kSecond = 10'000'000;
}  // namespace

xVideoWnd_ui::xVideoWnd_ui(QWidget* parent) : QFrame(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("xVideoWnd_uiClass"));
    resize(622, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(600, 400);
    setMouseTracking(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    frame_ = new xBGFrame(this);
    // Filters on the frame and the surface send their mouse, resize and move events to
    // eventFilter.
    frame_->installEventFilter(this);
    // The surface gets a getter instead of the player itself, so it always reads the current
    // preview_, including null after closePreview.
    surface_ = new xPlayWnd_ui([this] { return preview_; }, frame_);
    surface_->installEventFilter(this);
    surface_->hide();

    timeLabel_ = new xTLWnd(this);
    timeLabel_->setMinimumSize(72, 35);
    timeLabel_->setText(kZeroTime);
    bar_ = new xProgressBar_ui(this);
    bar_->setVideoPanel(this);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 5);
    row->addWidget(timeLabel_);
    row->addWidget(bar_, 1);  // the label keeps its width, the bar takes the rest

    panel_ = new xEditPanel_ui(this);
    panel_->setVideoWnd(this);
    strip_ = panel_->clipView();
    connect(strip_, &xClipView_ui::sig_upload, this, &xVideoWnd_ui::sig_upload);

    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->addWidget(frame_);
    layout_->addLayout(row, 1);
    layout_->addWidget(panel_, 5);

    editor_ = new xEditTagWnd(this, this);
    editor_->hide();
    marker_ = new xTag_ui(this, this);
    connect(marker_, &xTag_ui::sig_clicked, this, &xVideoWnd_ui::slot_tagClicked);
    // The marker is hidden by opacity 0 rather than by hide, which is also how hideTagMarker hides
    // it.
    marker_->setOpacity(0.0);
    popup_ = new xTagInfo_ui(this);
    popup_->hide();

    positionTimer_.setInterval(kPositionMs);
    connect(&positionTimer_, &QTimer::timeout, this, &xVideoWnd_ui::slot_pos_capture);

    connect(bar_, &xProgressBar_ui::sig_posChanged, this, &xVideoWnd_ui::slot_posChanged);
    connect(this, &xVideoWnd_ui::sig_previewStatusChanged, bar_, &xProgressBar_ui::slot_previewStatusChanged);
    connect(timeLabel_, &xTLWnd::clicked, this, &xVideoWnd_ui::slot_showGoToWnd);
    connect(strip_, &xClipView_ui::sig_clipSelected, bar_, &xProgressBar_ui::slot_selectClip);
    connect(strip_, &xClipView_ui::sig_clipSelected, this, &xVideoWnd_ui::slot_selectClip);

    tools_ = new xTools_ui(this);
    tools_->hide();
    connect(tools_, &xTools_ui::sig_playPause, this, &xVideoWnd_ui::slot_playStatus_toChange);
    connect(tools_, &xTools_ui::sig_FrameStep, bar_, &xProgressBar_ui::slot_btnFrameStep_clicked);
    connect(tools_, &xTools_ui::sig_Forward, bar_, &xProgressBar_ui::slot_Forward);
    connect(tools_, &xTools_ui::sig_voiceValueChanged, this, &xVideoWnd_ui::slot_voiceValueChanged);
    // Together with the bar's connection, this makes every status change flip the strip's play and
    // pause buttons.
    connect(this, &xVideoWnd_ui::sig_previewStatusChanged, tools_, &xTools_ui::slot_previewStatusChanged);

    goTo_ = new xGoToWnd(this);
    connect(goTo_, &xGoToWnd::sig_go, this, &xVideoWnd_ui::seek_to);
    goTo_->hide();
}

xVideoWnd_ui::~xVideoWnd_ui() {
    positionTimer_.stop();
    if (editedTag_) editedTag_->setOpenInEditor(false);
    savedCopy_.reset();
    editedTag_.reset();
    selectedThumb_.reset();
    strip_->setTask(-1);
    // The player keeps this panel as its message sink: it must not outlive it.
    closePreview(true);
    task_.reset();
    taskManager_.reset();
}

void xVideoWnd_ui::setTaskManager(const std::shared_ptr<xTaskManager>& manager) {
    taskManager_ = manager;
    strip_->setTaskManager(manager);
    if (!manager) return;
    connect(manager.get(), &xTaskManager::sig_addTaskClip, bar_, &xProgressBar_ui::slot_clipCountChanged);
    connect(manager.get(), &xTaskManager::sig_removeTaskClip, bar_, &xProgressBar_ui::slot_clipCountChanged);
    connect(manager.get(), &xTaskManager::sig_removeTaskClip, this, &xVideoWnd_ui::slot_clipRemoved);
    connect(manager.get(), &xTaskManager::sig_removeTask, this, &xVideoWnd_ui::slot_taskRemoved);
    manager->setOwnerWindow(surface_->surfaceHandle());
}

void xVideoWnd_ui::closePreview(bool quiet) {
    if (!preview_) return;
    // When quiet, the player is paused directly and status_ and the signals are left alone.
    // Otherwise the normal pause path updates status_, the time label and the listeners.
    if (quiet) preview_->Pause();
    else slot_playStatus_toChange(false);
    preview_->Stop();
    preview_.reset();
    if (taskManager_)
        if (const auto old = taskManager_->findTask(taskId_)) old->setPreview(nullptr);
}

void xVideoWnd_ui::setTask(int taskId) {
    if (editing_) endTagEdit(true);
    hideTagMarker();
    hideTagPopup();
    goTo_->hide();
    // For the same task again the player is kept: only the overlays are reset, and playing, volume
    // and subtitles are applied again below.
    if (taskId != taskId_) {
        closePreview(false);
        task_.reset();
        if (taskId != -1 && taskManager_) {
            task_ = taskManager_->findTask(taskId);
            // A task the manager does not find leaves task_ and preview_ null, and the panel turns
            // black as it does for -1.
            if (task_) preview_ = taskManager_->getPreview(taskId);
        }
        taskId_ = taskId;
        fitVideo();
        bar_->setTask(taskId);
        strip_->setTask(taskId);
    }
    if (preview_) {
        if (task_) lumo::ReadFilmInfo(*preview_, *task_);
        preview_->SetMsgCallBack(this);
        if (const auto subtitle = taskManager_->getSubtitleConfig(taskId_)) {
            // The player is given the address of a local copy, not of the manager's object.
            const SubtitleConfig copy = *subtitle;
            preview_->SetSubtitleConfig(&copy);
        }
        setFrameColour(kFrameColour);
        surface_->show();
        slot_playStatus_toChange(true);
        tools_->setVolume(kVolume);
        // The slider may stand at that value already; the new player starts
        // at full volume and must get it all the same.
        slot_voiceValueChanged(tools_->volume());
    } else {
        setFrameColour(Qt::black);
        surface_->hide();
        timeLabel_->setText(kZeroTime);
        // status_ is set directly because slot_playStatus_toChange returns at once when there is
        // no preview.
        status_ = kPaused;
        emit sig_previewStatusChanged(kPaused);
    }
    slot_pos_capture();
}

void xVideoWnd_ui::setFrameColour(const QColor& colour) {
    QPalette p = frame_->palette();
    p.setColor(QPalette::Window, colour);
    frame_->setPalette(p);
    frame_->setAutoFillBackground(true);
}

void xVideoWnd_ui::slot_playStatus_toChange(bool play) {
    if (!preview_) return;
    if (play) {
        // The early returns make a repeated request do nothing: the timer is not restarted and no
        // duplicate status is emitted.
        if (status_ == kPlaying) return;
        preview_->Play();
        positionTimer_.start();
        status_ = kPlaying;
        emit sig_previewStatusChanged(kPlaying);
        hideTagPopup();
        return;
    }
    if (status_ == kPaused) return;
    preview_->Pause();
    status_ = kPaused;
    positionTimer_.stop();
    // The timer stops ticking on pause, so the time label is updated once here from the bar's
    // position.
    XREFTIME position = bar_->position();
    slot_posChanged(position);
    emit sig_previewStatusChanged(kPaused);
}

void xVideoWnd_ui::slot_pos_capture() {
    if (!preview_) {
        hideTagMarker();
        hideTagPopup();
        return;
    }
    int64_t position = 0;
    // When the player cannot report its position, the bar and the marker keep their last state.
    if (preview_->GetCurrentPosition(&position) != S_OK) return;
    bar_->showPosition(position);
    placeTagMarker(position);
}

void xVideoWnd_ui::slot_posChanged(XREFTIME& t) {
    if (editing_) editor_->setPosition(t);
    timeLabel_->setText(formatTimeCode(t));
    timeLabel_->update();
}

void xVideoWnd_ui::seek_to(XREFTIME t) {
    // Example: with a 60 s duration, 0 and exactly 60 s are accepted. A negative time, or 60 s
    // plus one tick, gets the message.
    if (t >= 0 && t <= bar_->duration()) {
        bar_->setPosition(t);
        return;
    }
    xMessageBox::tips(this, tr("Position error!"));
}

void xVideoWnd_ui::slot_voiceValueChanged(int volume) {
    if (preview_) preview_->SetVolume(volume);
}

void xVideoWnd_ui::slot_changeVideoLayout() {
    // The items keep their stretch factors when they change places.
    const int firstStretch = layout_->stretch(0);
    const int secondStretch = layout_->stretch(1);
    QLayoutItem* first = layout_->takeAt(0);
    QLayoutItem* second = layout_->takeAt(0);
    layout_->insertItem(0, first);
    // Taking index 0 twice removes the first two items. Inserting the first and then the second at
    // index 0 swaps their order, and the tag panel stays at index 2.
    layout_->insertItem(0, second);
    layout_->setStretch(0, secondStretch);
    layout_->setStretch(1, firstStretch);
    layout_->activate();
    slot_pos_capture();
}

void xVideoWnd_ui::slot_showGoToWnd(bool) {
    if (goTo_->isVisible()) {
        goTo_->hide();
        return;
    }
    // The popup opens only while a task is shown, at the bar's position, and the tool strip is
    // hidden first.
    if (!task_) return;
    tools_->hide();
    goTo_->placeAbove(timeLabel_);
    goTo_->raise();
    goTo_->setTime(bar_->position());
    goTo_->show();
}

void xVideoWnd_ui::slot_clipRemoved(int taskId, int) {
    if (taskId == taskId_) refreshTagMarker();
}

void xVideoWnd_ui::slot_taskRemoved(int taskId) {
    if (taskId == taskId_) endTagEdit(true);
}

void xVideoWnd_ui::slot_selectClip(int, int taskId) {
    if (taskId == taskId_) hideTagPopup();
}

void xVideoWnd_ui::slot_editClip(int taskId, int clipId) { panel_->slot_editClip(taskId, clipId); }

void xVideoWnd_ui::selectTaskClip(int taskId, int clipId) {
    if (taskId != taskId_ || !task_) return;
    const auto clip = task_->findClip(clipId);
    if (!clip) return;
    strip_->selectClip(clip);
    bar_->slot_selectClip(clipId, taskId);
    slot_selectClip(clipId, taskId);
}

void xVideoWnd_ui::setOutputFolderCheck(std::function<QString()> check) {
    strip_->setOutputFolderCheck(std::move(check));
}

void xVideoWnd_ui::repaintVideo() { surface_->update(); }

XREFTIME xVideoWnd_ui::position() const { return bar_->position(); }

XREFTIME xVideoWnd_ui::duration() const { return bar_->duration(); }

QRect xVideoWnd_ui::surfaceRect() const { return QRect(surface_->mapToGlobal(QPoint(0, 0)), surface_->size()); }

int32_t xVideoWnd_ui::OnMessage(int32_t message, int32_t, int32_t) {
    if (message == LUMO_MSG_PLAY_END) {
        // The end of playback pauses through the normal path, then rewinds the bar to 0.
        slot_playStatus_toChange(false);
        bar_->setPosition(0);
    }
    return 0;
}

void xVideoWnd_ui::fitVideo() {
    if (!taskManager_ || taskId_ < 0) return;
    const std::shared_ptr<Lumo_DetailMediaInfo> info = taskManager_->getMediaInfo(taskId_);
    // Only the first video stream counts. Without media information the surface keeps its geometry
    // and the ratios keep their old values.
    if (info && info->videoCount > 0 && info->videoStreams[0]) {
        const DetailVideoStream& video = *info->videoStreams[0];
        const int W = video.width, H = video.height;
        const int w = frame_->width(), h = frame_->height();
        auto [width, height] = fitAspect(w, h, W, H);
        // The fit is never enlarged past the source. Example: if a 640x360 source were fitted as
        // 800x450 in an 800x450 frame, both sides exceed the source, so the surface becomes
        // 640x360 at (80, 45).
        if (W < width && H < height) {
            width = W;
            height = H;
        }
        surface_->setGeometry((w - width) / 2, (h - height) / 2, width, height);
        // A zero-sized fit keeps the old ratios, which avoids dividing by zero here.
        if (width > 0 && height > 0) {
            widthRatio_ = double(W) / width;
            heightRatio_ = double(H) / height;
        }
        mediaWidth_ = uint32_t(W);
        mediaHeight_ = uint32_t(H);
    }
    slot_pos_capture();
}

void xVideoWnd_ui::setEditMode(bool on) {
    // Turning edit mode on changes nothing; turning it off clears the shown task.
    if (on) return;
    setTask(-1);
    slot_pos_capture();
}

QPoint xVideoWnd_ui::percentToSurface(float x, float y) const {
    if (mediaWidth_ == 0 || mediaHeight_ == 0)
        return {int(surface_->width() * (double(x) / 100.0)), int(surface_->height() * (double(y) / 100.0))};
    // mediaWidth_ / widthRatio_ is the displayed width, so this is x percent of it. Example: a
    // 1920-wide source shown 960 wide has ratio 2, and x = 50 gives 1920*0.5/2 = 480. Until a
    // media size is known, the surface's own size is used.
    return {int(mediaWidth_ * (double(x) / 100.0) / widthRatio_),
            int(mediaHeight_ * (double(y) / 100.0) / heightRatio_)};
}

QPointF xVideoWnd_ui::surfaceToPercent(const QPoint& p) const {
    if (mediaWidth_ == 0 || mediaHeight_ == 0)
        return {surface_->width() > 0 ? p.x() * 100.0 / surface_->width() : 0.0,
                surface_->height() > 0 ? p.y() * 100.0 / surface_->height() : 0.0};
    // This is the inverse: 480 on that surface gives 480*2/1920*100 = 50 percent.
    return {p.x() * widthRatio_ / mediaWidth_ * 100.0, p.y() * heightRatio_ / mediaHeight_ * 100.0};
}

std::shared_ptr<xClip> xVideoWnd_ui::findTagAt(XREFTIME t) const {
    if (editing_ && editedTag_) {
        const TM_PAIR range = editedTag_->getRange();
        // Ranges are half-open, so a tag that ends exactly at t does not cover it. The edited tag
        // wins even when it is new and not yet in the task.
        if (range.start <= t && t < range.end) return editedTag_;
    }
    if (!task_) return nullptr;
    std::vector<std::shared_ptr<xClip>> clips;
    task_->getClips(clips);
    for (const auto& clip : clips) {
        const TM_PAIR range = clip->getRange();
        // The search relies on getClips returning tags ordered by start: the first tag that starts
        // after t ends it.
        if (range.start > t) break;
        if (t < range.end) return clip;
    }
    return nullptr;
}

void xVideoWnd_ui::hideTagMarker() { marker_->setOpacity(0.0); }

void xVideoWnd_ui::hideTagPopup() {
    if (popup_->isVisible()) popup_->hide();
}

void xVideoWnd_ui::placeTagMarker(XREFTIME t) {
    const std::shared_ptr<xClip> tag = findTagAt(t);
    if (!tag) {
        hideTagMarker();
        hideTagPopup();
        return;
    }
    // Placing the marker again on the tag it already shows closes that tag's popup.
    if (marker_->clip() == tag) hideTagPopup();
    marker_->setClip(tag);
    const std::shared_ptr<xTagThumb> record = tag->getThumbAt(t);
    if (!record) {
        hideTagMarker();
        hideTagPopup();
        return;
    }
    const QPoint point = surface_->mapTo(this, percentToSurface(record->x, record->y));
    // The marker's bottom centre stands on the record's point, and markerMoved reads the same
    // bottom centre back.
    marker_->move(point.x() - marker_->width() / 2, point.y() - marker_->height());
    // Example: 0.25 s after the record's start, fade = 1 - 2,500,000 / 10,000,000 = 0.75, and it
    // reaches 0 one second after the start. During an edit the marker stays fully opaque.
    const float fade = float(1.0 - double(t - record->start) / double(kSecond));
    marker_->setOpacity(editing_ ? 1.0 : double(fade));
    if (marker_->isHidden()) marker_->show();
    marker_->raise();
    // Overlays that are already shown stay above the newly raised marker.
    if (tools_->isVisible()) tools_->raise();
    if (goTo_->isVisible()) goTo_->raise();
    if (status_ == kPlaying) hideTagPopup();
}

void xVideoWnd_ui::refreshTagMarker() { placeTagMarker(bar_->position()); }

void xVideoWnd_ui::slot_tagClicked() {
    slot_playStatus_toChange(false);
    // An own tag being edited is dragged, not shown.
    if (editing_ && !(editedTag_ && editedTag_->isEmbedded())) return;
    popup_->setClip(marker_->clip());
    popup_->show();
    popup_->raise();
    placeTagInfo();
}

void xVideoWnd_ui::placeTagInfo() {
    if (!popup_->isVisible()) return;
    const QPoint corner = surface_->mapFromGlobal(marker_->mapToGlobal(QPoint(marker_->width(), 0)));
    int x = corner.x(), y = corner.y();
    // Example: on a 640-wide surface, a 200-wide popup at x = 500 would end at 700, so it moves to
    // 640 - 200 - the marker's width.
    if (surface_->width() < popup_->width() + x) x = surface_->width() - popup_->width() - marker_->width();
    if (surface_->height() < popup_->height() + y) y = surface_->height() - popup_->height() - marker_->height();
    popup_->move(surface_->mapTo(this, QPoint(x, y)));
}

void xVideoWnd_ui::markerMoved(int x, int y) {
    // A marker can be dragged only for an own, non-embedded tag that has a selected record.
    if (!editing_ || !editedTag_ || editedTag_->isEmbedded() || !selectedThumb_) return;
    const QPoint foot(x + marker_->width() / 2, y + marker_->height());
    const QPointF percent = surfaceToPercent(surface_->mapFromGlobal(foot));
    selectedThumb_->x = float(percent.x());
    selectedThumb_->y = float(percent.y());
    selectedThumb_->placed = true;
    // The editor's track is refreshed so it shows the new point.
    editor_->refreshTrackPositions();
}

QRect xVideoWnd_ui::editorRect() const {
    const QRect frame = frame_->geometry();
    const QRect below = contentsRect().adjusted(2, 2, -2, -2);
    // QRect's right and bottom are inclusive, hence the +1 below the frame. The 2-pixel trim
    // matches the layout's contents margins.
    return {frame.left(), frame.bottom() + 1, below.right() - frame.left() + 3, below.bottom() - frame.bottom()};
}

void xVideoWnd_ui::beginTagEdit(const std::shared_ptr<xClip>& clip, bool isNew) {
    if (!clip) return;
    // Only existing tags must belong to the shown task; a new tag is accepted whatever its task
    // id.
    if (!isNew && clip->getTaskId() != taskId_) return;
    // When another tag opens, the open edit is discarded, not saved.
    if (editing_) endTagEdit(true);
    newTag_ = isNew;
    if (isNew) {
        clip->setThumbs(lumo::NewTagThumbs(clip->getRange().start));
    } else {
        // endTagEdit(true) copies this snapshot back into the tag.
        savedCopy_ = std::make_shared<xClip>(clip->getRange(), clip->getTaskId());
        savedCopy_->copyEditsFrom(*clip);
    }
    editing_ = true;
    editedTag_ = clip;
    marker_->setEditFlag(true);
    clip->setOpenInEditor(true);
    editor_->setGeometry(editorRect());
    editor_->raise();
    editor_->openTag(clip);
    editor_->show();
    hideTagPopup();
}

bool xVideoWnd_ui::endTagEdit(bool discard) {
    if (!editing_ || !editedTag_) return true;
    const std::shared_ptr<xClip> tag = editedTag_;
    if (newTag_ && !discard) {
        // With no manager the result is kNoSuchTask, which shows the second message.
        const int added = taskManager_ ? taskManager_->addClip(taskId_, tag) : int(xTaskManager::kNoSuchTask);
        if (added != xTaskManager::kClipAdded) {
            // Nothing is dropped: the editor stays open with the user's input.
            xMessageBox::tips(this, added == xTaskManager::kClipRefused ? tr("There was a video tag on current frame!")
                                                                        : tr("It is unable to add clip now!"));
            return false;
        }
    }
    // A discarded new tag needs no restoring, because it was never added to the task.
    if (!newTag_ && discard && savedCopy_) tag->copyEditsFrom(*savedCopy_);
    const bool addedNew = newTag_ && !discard;
    // Clearing the selected record also hides the marker.
    selectThumb(nullptr);
    newTag_ = false;
    editing_ = false;
    tag->setOpenInEditor(false);
    editedTag_.reset();
    savedCopy_.reset();
    marker_->setEditFlag(false);
    editor_->hide();
    if (addedNew) {
        // The seek and the selection happen after the edit state is cleared, so the marker treats
        // the tag as a plain one.
        seek_to(tag->getRange().start);
        strip_->selectClip(tag);
    }
    return true;
}

void xVideoWnd_ui::selectThumb(const std::shared_ptr<xTagThumb>& record) {
    selectedThumb_ = record;
    if (record) seek_to(record->start);
    else hideTagMarker();
}

bool xVideoWnd_ui::eventFilter(QObject* watched, QEvent* event) {
    // The window's own show and hide start or stop the polling. Returning false lets the window
    // handle the events as well.
    if (watched != this && watched == window()) {
        // A paused preview stays paused: no ticks (they would close the popup).
        if (event->type() == QEvent::Show && status_ == kPlaying) positionTimer_.start();
        else if (event->type() == QEvent::Hide) positionTimer_.stop();
        return false;
    }
    // Past this point only the frame and the surface matter, and only while a task is shown. Every
    // event is passed on, since false is returned.
    if ((watched != frame_ && watched != surface_) || !task_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        goTo_->hide();
        hideTagPopup();
        break;
    case QEvent::MouseMove:
        if (tools_->isHidden()) {
            tools_->showOver(bar_);
            setMouseTracking(true);
            if (goTo_->isVisible()) goTo_->raise();
        }
        break;
    case QEvent::Leave:
    // If the cursor leaves the video onto the strip itself, the strip stays; leaving anywhere else
    // hides it.
    case QEvent::HoverLeave: tools_->hideUnlessUnder(QCursor::pos()); break;
    case QEvent::Resize:
        if (watched == frame_) {
            fitVideo();
            editor_->setGeometry(editorRect());
        }
        break;
    case QEvent::Move:
        // The marker and the popup stand on the video: they move with it;
        // the editor stays under it.
        if (watched == frame_) {
            const auto* move = static_cast<QMoveEvent*>(event);
            const QPoint delta = move->pos() - move->oldPos();
            marker_->move(marker_->pos() + delta);
            popup_->move(popup_->pos() + delta);
            editor_->setGeometry(editorRect());
        }
        break;
    default: break;
    }
    return false;
}

void xVideoWnd_ui::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    tools_->place(bar_);
    // The go-to popup is placed only when it opens, so a resize closes it rather than leaving it
    // out of place.
    goTo_->hide();
    fitVideo();
    editor_->setGeometry(editorRect());
}

void xVideoWnd_ui::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    layout_->invalidate();
    // The marker is shown, but the opacity that placeTagMarker sets decides whether it can be
    // seen.
    marker_->show();
    placeTagMarker(bar_->position());
}

void xVideoWnd_ui::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    goTo_->hide();
    tools_->hide();
    // A marker that is being edited stays shown while the panel is hidden.
    if (!editing_) marker_->hide();
    hideTagPopup();
}

void xVideoWnd_ui::mousePressEvent(QMouseEvent* event) {
    goTo_->hide();
    QFrame::mousePressEvent(event);
}
