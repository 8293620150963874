/*
 * Shows the tag-editing panel inside a video window and passes one clip at a time to its tag
 * track. openTag gives the track the clip's range start, its thumbs and whether it may be edited,
 * and the other calls forward position updates to the track. Cancelling ends the edit on the video
 * window, drops the clip and hides the panel.
 */
#include "creator/ui/xEditTagWnd.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "creator/core/xClip.h"
#include "creator/ui/xTagTrack.h"
#include "creator/ui/xVideoWnd_ui.h"

#include <ui_xEditTagWnd.h>  // generated from the form

xEditTagWnd::xEditTagWnd(xVideoWnd_ui* videoWnd)
    : QWidget(videoWnd), ui(std::make_unique<Ui::xEditTagWndClass>()), videoWnd_(videoWnd) {
    ui->setupUi(this);
    ui->tagTrack->setVideoWnd(videoWnd);
}

xEditTagWnd::~xEditTagWnd() = default;

void xEditTagWnd::openTag(const std::shared_ptr<xClip>& clip) {
    // A null clip leaves the previous clip and the track's state as they were.
    if (!clip) return;
    clip_ = clip;
    // Embedded clips are shown read-only, and the track gets the same flag.
    editable_ = !clip->isEmbedded();
    ui->tagTrack->setOrigin(clip->getRange().start);
    ui->tagTrack->setRecords(clip->getThumbs());
    ui->tagTrack->setEditable(editable_);
}

void xEditTagWnd::setPosition(XREFTIME t) { ui->tagTrack->setPosition(t); }

void xEditTagWnd::refreshTrackPositions() { ui->tagTrack->followSelectedPosition(); }

xTagTrack* xEditTagWnd::tagTrack() const { return ui->tagTrack; }

void xEditTagWnd::retranslate() { ui->retranslateUi(this); }

void xEditTagWnd::on_btnSelectDirectory_3_clicked() {}

void xEditTagWnd::on_btnCancel1_clicked() {
    // endTagEdit(true) is called before the clip is dropped. Without a video window, only the
    // reset and the hide happen.
    if (videoWnd_) videoWnd_->endTagEdit(true);
    clip_.reset();
    hide();
}

void xEditTagWnd::slot_saveTag() {}

void xEditTagWnd::slot_thumbPosChanged(XREFTIME) {}

bool xEditTagWnd::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

void xEditTagWnd::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }

void xEditTagWnd::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }
