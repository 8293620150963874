#pragma once
// The strip at the top of the tag editor: the first ten seconds of the edited
// tag at 60 pixels a second, one block per marker record, a ruler and a
// play-head. The user selects a record by its block, shortens or lengthens it
// with two handles within its own one-second slot, hides or shows it with the
// eye and drags the play-head. The records are the tag's own objects, so each
// change is in the tag at once. GUI thread only.
#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

#include "XRefTime.h"
#include "creator/core/tasks/xClip.h"

class xITagEditHost;

class xTagTrack : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxRecords = 10;
    static constexpr int kLeft = 10;  // x of the tag's start
    static constexpr int kTop = 15;   // top row of the blocks
    static constexpr int kBottom = 31;
    static constexpr XREFTIME kSecond = 10'000'000;
    static constexpr XREFTIME kMinRecord = 2'000'000;  // 0.2 s
    static constexpr XREFTIME kSpan = 10 * kSecond;
    static constexpr double kScale = 10'000'000.0 / 60.0;  // 100-ns units a pixel

    explicit xTagTrack(QWidget* parent = nullptr);
    ~xTagTrack() override;

    void setOrigin(XREFTIME origin) { origin_ = origin; }
    XREFTIME origin() const { return origin_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isEditable() const { return editable_; }
    // The video window that seeks for the track; null: none.
    void setVideoWnd(xITagEditHost* videoWnd) { videoWnd_ = videoWnd; }

    // Takes at most ten records; each gets its slot index in time order, a record with
    // start = end is hidden and spans one second, a range equal to one
    // taken is refused.
    void setRecords(const std::vector<std::shared_ptr<xTagThumb>>& records);
    // Appends the records in the track's order.
    void getRecords(std::vector<std::shared_ptr<xTagThumb>>& out) const;
    // The video moved: the play-head follows, clamped to 0..10 s.
    void setPosition(XREFTIME t);
    XREFTIME position() const { return position_; }
    // Later unplaced records take the selected record's marker point.
    void followSelectedPosition();
    // The record covering the time at pixel offset d from the tag's start.
    std::shared_ptr<xTagThumb> findRecordAt(int d) const;
    std::shared_ptr<xTagThumb> selected() const { return selected_; }

    // The selected record's start or end moved to t, kept in its slot and at
    // least 0.2 s long; nothing for t < 0.
    void moveRecordStart(XREFTIME t);
    void moveRecordEnd(XREFTIME t);

    QRect timeToPixels(const xTagThumb& record) const;
    QRect slotRect(int index) const;
    QRect eyeRect() const;  // of the selected record

signals:
    void sig_posChanged(XREFTIME position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int timeToX(XREFTIME t) const;
    XREFTIME xToTime(int x) const;
    void sortRecords();
    void seekTo(XREFTIME t);
    void selectThumb(const std::shared_ptr<xTagThumb>& record);
    bool onLeftHandle(const QPoint& p) const;
    bool onRightHandle(const QPoint& p) const;
    bool onPlayHead(const QPoint& p) const;

    std::vector<std::shared_ptr<xTagThumb>> records_;  // in TM_PAIR order
    XREFTIME origin_ = 0;
    bool editable_ = true;
    std::shared_ptr<xTagThumb> selected_;
    xITagEditHost* videoWnd_ = nullptr;
    XREFTIME position_ = 0;
    bool dragPlayHead_ = false;
    bool hoverLeft_ = false;
    bool hoverRight_ = false;
    bool dragLeft_ = false;
    bool dragRight_ = false;
    bool hoverEye_ = false;

    QImage thumb_, thumbBg_, thumbSelected_, thumbHidden_, playHead_;
    QImage scaleL_, scaleR_, scaleL2_, scaleR2_;
    QImage eye_, eyeHover_, eyeClosed_, eyeClosedHover_;
};
