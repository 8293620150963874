/*
 * Draws and edits the strip by converting 100-ns times to pixels (kScale units a pixel, counted
 * from x kLeft) and back, keeping records_ sorted with Before, and turning presses and drags into
 * selection changes, handle edits, eye toggles and play-head seeks. The mouse handlers set the
 * hover and drag flags that paintEvent reads. Edits change the shared records in place, re-sort,
 * move position_ and ask the video window to seek or select. setRecords derives slot indexes from
 * origin_, so setOrigin must come first.
 */
#include "creator/ui/tags/xTagTrack.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

#include "creator/ui/tags/xITagEditHost.h"

namespace {

// A picture of the images folder; one of the given size, transparent, when
// the file is missing, so the hit areas keep their size.
QImage LoadPicture(const char* name, QSize fallback) {
    QImage image(QStringLiteral("images/") + QLatin1String(name));
    if (image.isNull()) {
        image = QImage(fallback, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    }
    return image;
}

// The one ordering used everywhere: sorting relies on it, and setRecords treats two records as the
// same range when neither comes Before the other.
bool Before(const std::shared_ptr<xTagThumb>& a, const std::shared_ptr<xTagThumb>& b) {
    return TM_PAIR{a->start, a->end} < TM_PAIR{b->start, b->end};
}

bool Triangle(const QPoint& a, const QPoint& b, const QPoint& c, const QPoint& p) {
    return QPolygon({a, b, c}).containsPoint(p, Qt::OddEvenFill);
}

}  // namespace

xTagTrack::xTagTrack(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFixedSize(620, 37);
    thumb_ = LoadPicture("e_bg_thumb.png", {60, 17});
    thumbBg_ = LoadPicture("e_bg_thumb_bg.png", {60, 17});
    thumbSelected_ = LoadPicture("e_bg_thumb_h.png", {60, 17});
    thumbHidden_ = LoadPicture("e_bg_thumb_hide.png", {60, 17});
    playHead_ = LoadPicture("xPosBar.png", {20, 24});
    scaleL_ = LoadPicture("e_bg_scale_l.png", {6, 8});
    scaleR_ = LoadPicture("e_bg_scale_r.png", {6, 8});
    scaleL2_ = LoadPicture("e_bg_scale_l2.png", {6, 8});
    scaleR2_ = LoadPicture("e_bg_scale_r2.png", {6, 8});
    eye_ = LoadPicture("e_bg_eye.png", {14, 10});
    eyeHover_ = LoadPicture("e_bg_eye_h.png", {14, 10});
    eyeClosed_ = LoadPicture("e_bg_eye_cls.png", {14, 10});
    eyeClosedHover_ = LoadPicture("e_bg_eye_cls_h.png", {14, 10});
}

xTagTrack::~xTagTrack() = default;

// Truncates toward zero; for example with origin_ 0, t = 10,000,000 (one second) gives 60 pixels,
// so x = 70.
int xTagTrack::timeToX(XREFTIME t) const { return static_cast<int>((t - origin_) / kScale) + kLeft; }

// Inverse of timeToX; a round trip can lose the sub-pixel part of a time.
XREFTIME xTagTrack::xToTime(int x) const { return origin_ + static_cast<XREFTIME>((x - kLeft) * kScale); }

QRect xTagTrack::timeToPixels(const xTagThumb& record) const {
    return QRect(QPoint(timeToX(record.start), kTop), QPoint(timeToX(record.end), kBottom));
}

// Slots do not depend on origin_: index 2 runs from x 130 to 190, the column of the third second.
QRect xTagTrack::slotRect(int index) const {
    const int left = static_cast<int>(index * kSecond / kScale) + kLeft;
    const int right = static_cast<int>((index + 1) * kSecond / kScale) + kLeft;
    return QRect(QPoint(left, kTop), QPoint(right, kBottom));
}

// Empty with no selection, so contains() is false; otherwise it sits just above the block row, at
// the right end of the slot.
QRect xTagTrack::eyeRect() const {
    if (!selected_) return {};
    const int right = slotRect(selected_->index).right();
    return QRect(right - eye_.width(), kTop - eye_.height(), eye_.width(), eye_.height());
}

void xTagTrack::sortRecords() { std::stable_sort(records_.begin(), records_.end(), Before); }

void xTagTrack::setRecords(const std::vector<std::shared_ptr<xTagThumb>>& records) {
    records_.clear();
    // The selection becomes the first entry as given, before nulls are skipped, sorting or
    // duplicate refusal.
    selected_ = records.empty() ? nullptr : records.front();
    position_ = 0;
    hoverLeft_ = hoverRight_ = dragLeft_ = dragRight_ = false;
    // The first ten, in time order; a record's slot is the second of the tag
    // it starts in, also when the list came out of order or has gaps.
    std::vector<std::shared_ptr<xTagThumb>> first;
    for (size_t i = 0; i < records.size() && i < size_t(kMaxRecords); ++i)
        if (records[i]) first.push_back(records[i]);
    std::stable_sort(first.begin(), first.end(), Before);
    for (const auto& record : first) {
        // Example: origin_ 50 s and start 52.3 s give slot 2; a start before the origin gives 0,
        // and one 12 s past it is clamped to 9.
        record->index =
            static_cast<int32_t>(std::clamp<XREFTIME>((record->start - origin_) / kSecond, 0, kMaxRecords - 1));
        // A zero-length record is marked hidden and widened to one second so it has a block to
        // draw and click; the caller's shared object changes too.
        if (record->start == record->end) {
            record->hidden = true;
            record->end = record->start + kSecond;
        }
        // Equality is checked after the widening, so two zero-length records with the same start
        // count as one.
        const bool taken = std::any_of(records_.begin(), records_.end(), [&](const auto& present) {
            return !Before(present, record) && !Before(record, present);
        });
        if (taken) continue;
        records_.push_back(record);
        sortRecords();
    }
    update();
}

void xTagTrack::getRecords(std::vector<std::shared_ptr<xTagThumb>>& out) const {
    out.insert(out.end(), records_.begin(), records_.end());
}

void xTagTrack::setPosition(XREFTIME t) {
    // position_ is relative to origin_: with origin_ 50 s, t = 47 s gives 0 and t = 63 s gives 10
    // s. The signal is emitted even when nothing changed.
    position_ = std::clamp<XREFTIME>(t - origin_, 0, kSpan);
    update();
    emit sig_posChanged(position_);
}

void xTagTrack::followSelectedPosition() {
    if (!selected_) return;
    for (const auto& record : records_) {
        if (record != selected_ && record->start >= selected_->end && !record->placed) {
            record->x = selected_->x;
            record->y = selected_->y;
        }
    }
    update();
}

std::shared_ptr<xTagThumb> xTagTrack::findRecordAt(int d) const {
    // Ranges are half-open, so where one record ends and the next starts, the next is found.
    // Example: d = 130 is about 2.17 s past origin_.
    const XREFTIME t = origin_ + static_cast<XREFTIME>(d * kScale);
    for (const auto& record : records_)
        if (record->start <= t && t < record->end) return record;
    return nullptr;
}

// Within the video: a tag near the end has records past it.
void xTagTrack::seekTo(XREFTIME t) {
    if (videoWnd_) videoWnd_->seek_to(std::clamp<XREFTIME>(t, 0, videoWnd_->duration()));
}

// The video window takes the record as the selected one and shows its start.
void xTagTrack::selectThumb(const std::shared_ptr<xTagThumb>& record) {
    if (videoWnd_) videoWnd_->selectThumb(record);
}

void xTagTrack::moveRecordStart(XREFTIME t) {
    if (t < 0 || !selected_) return;
    selected_->start = t;
    // The slot clamp comes first and the kMinRecord clamp second, so the minimum length wins when
    // both cannot hold. Example with origin_ 0, slot 2 from 20 s, end 28 s: t = 27.9 s gives a
    // start of 27.8 s.
    const XREFTIME slotStart = origin_ + selected_->index * kSecond;
    if (selected_->start < slotStart) selected_->start = slotStart;
    if (selected_->start > selected_->end - kMinRecord) selected_->start = selected_->end - kMinRecord;
    sortRecords();
    position_ = selected_->start - origin_;
    seekTo(selected_->start);
}

void xTagTrack::moveRecordEnd(XREFTIME t) {
    if (t < 0 || !selected_) return;
    selected_->end = t;
    // Here the order is reversed and the slot end is applied last, so it wins: a start at 29.9 s
    // in slot 2 yields an end of 30 s, 0.1 s long.
    if (selected_->end < selected_->start + kMinRecord) selected_->end = selected_->start + kMinRecord;
    const XREFTIME slotEnd = origin_ + (selected_->index + 1) * kSecond;
    if (selected_->end > slotEnd) selected_->end = slotEnd;
    sortRecords();
    position_ = selected_->end - origin_;
    seekTo(selected_->end);
}

bool xTagTrack::onLeftHandle(const QPoint& p) const {
    // selected_ must be non-null; callers check it. The hit area is the bottom-left triangle of
    // the block, as large as the handle picture (6 by 8 if missing).
    const QRect r = timeToPixels(*selected_);
    if (!r.contains(p)) return false;
    const int w = scaleL_.width(), h = scaleL_.height();
    return Triangle({r.left(), r.bottom() - h}, {r.left(), r.bottom()}, {r.left() + w, r.bottom()}, p);
}

bool xTagTrack::onRightHandle(const QPoint& p) const {
    const QRect r = timeToPixels(*selected_);
    if (!r.contains(p)) return false;
    const int w = scaleR_.width(), h = scaleR_.height();
    return Triangle({r.right(), r.bottom() - h}, {r.right(), r.bottom()}, {r.right() - w, r.bottom()}, p);
}

bool xTagTrack::onPlayHead(const QPoint& p) const {
    const int h = static_cast<int>(position_ / kScale);
    const int w = playHead_.width() / 2;
    return Triangle({h - w + kLeft, 0}, {h + w + kLeft, 0}, {h + kLeft, playHead_.height()}, p);
}

void xTagTrack::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Presses in the block row reselect, and a press on a gap clears the selection; presses above
    // it (eye, play-head) keep it.
    if (p.y() >= kTop) {
        const auto previous = selected_;
        selected_ = findRecordAt(p.x() - kLeft);
        if (selected_ && selected_ != previous) {
            selectThumb(selected_);
            position_ = selected_->start - origin_;
            emit sig_posChanged(position_);
        }
    }
    if (selected_ && editable_ && eyeRect().contains(p)) {
        selected_->hidden = !selected_->hidden;
        if (selected_->hidden) {
            selected_->start = origin_ + selected_->index * kSecond;
            selected_->end = selected_->start + kSecond;
            sortRecords();
        }
        selectThumb(selected_);
    }
    if (onPlayHead(p)) dragPlayHead_ = true;
    // The handles are tested on the record just selected, so one press can select a block and grab
    // its handle.
    if (selected_ && editable_) {
        if (onLeftHandle(p)) {
            hoverLeft_ = dragLeft_ = true;
        } else if (onRightHandle(p)) {
            hoverRight_ = dragRight_ = true;
        }
    }
    update();
}

void xTagTrack::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A box opened by a seek may have taken the release: only a held left
    // button drags.
    if (!(event->buttons() & Qt::LeftButton)) dragPlayHead_ = dragLeft_ = dragRight_ = false;
    if (dragPlayHead_) {
        // Example: x = 100 gives 90 pixels, 15,000,000 units (1.5 s) past origin_.
        position_ = std::clamp<XREFTIME>(static_cast<XREFTIME>((p.x() - kLeft) * kScale), 0, kSpan);
        seekTo(origin_ + position_);
        emit sig_posChanged(position_);
    }
    if (selected_ && editable_) {
        const XREFTIME t = xToTime(p.x());
        if (dragLeft_) {
            moveRecordStart(t);
            selectThumb(selected_);
        } else if (dragRight_) {
            moveRecordEnd(t);
        } else {
            // The eye outranks the left handle, which outranks the right, so at most one is lit.
            hoverEye_ = eyeRect().contains(p);
            hoverLeft_ = !hoverEye_ && onLeftHandle(p);
            hoverRight_ = !hoverEye_ && !hoverLeft_ && onRightHandle(p);
        }
    }
    update();
}

void xTagTrack::mouseReleaseEvent(QMouseEvent*) { dragPlayHead_ = dragLeft_ = dragRight_ = false; }

void xTagTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const auto& record : records_) {
        const QRect slot = slotRect(record->index);
        // A record shorter than one second first gets a background across its whole slot, showing
        // the unused part.
        if (record->end - record->start < kSecond)
            painter.drawImage(QRect(slot.left(), kTop, slot.width(), 17), thumbBg_);
        const QImage& block = record == selected_ ? thumbSelected_ : record->hidden ? thumbHidden_ : thumb_;
        painter.drawImage(timeToPixels(*record), block);
    }
    if (selected_) {
        const QRect r = timeToPixels(*selected_);
        const QImage& left = hoverLeft_ ? scaleL2_ : scaleL_;
        const QImage& right = hoverRight_ ? scaleR2_ : scaleR_;
        // The +1 offsets are needed because QRect's right() and bottom() are the last pixels
        // inside the block.
        painter.drawImage(QPoint(r.left() + 1, r.bottom() - left.height() + 1), left);
        painter.drawImage(QPoint(r.right() - right.width() + 1, r.bottom() - right.height() + 1), right);
        const QImage& eye =
            selected_->hidden ? (hoverEye_ ? eyeClosedHover_ : eyeClosed_) : (hoverEye_ ? eyeHover_ : eye_);
        painter.drawImage(eyeRect().topLeft(), eye);
    }
    painter.save();
    painter.translate(kLeft, kTop);
    painter.setPen(QPen(Qt::black, 1));
    // In ruler coordinates the baseline is at y 17, one row below kBottom; short ticks mark
    // half-seconds and full-height ticks every 60 pixels mark seconds.
    painter.drawLine(0, 17, 600, 17);
    for (int x = 30; x <= 570; x += 60) painter.drawLine(x, 8, x, 16);
    for (int x = 0; x <= 660; x += 60) painter.drawLine(x, 0, x, 16);
    painter.restore();
    painter.drawImage(QPoint(static_cast<int>(position_ / kScale) - playHead_.width() / 2 + kLeft, 2), playHead_);
}
