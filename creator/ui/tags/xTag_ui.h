#pragma once
// The tag marker over the video: a small picture standing with the middle of
// its bottom edge on the point the shown tag's record gives for the current
// second, fading over that second. A press tells the video window (which
// pauses and opens the tag popup); while a tag is being edited the user drags
// the marker within the play surface to set the selected record's point.
// A child overlay of the video panel; at opacity 0 it is hidden and takes no
// clicks. GUI thread only.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class xClip;
class xITagEditHost;

class xTag_ui : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kOpacity = 0.8;  // at construction

    // owner: the video window that places the marker and takes the drops
    // (may be null: drags go nowhere); parent: the video panel.
    xTag_ui(xITagEditHost* owner, QWidget* parent);
    ~xTag_ui() override;

    void setClip(const std::shared_ptr<xClip>& clip);
    std::shared_ptr<xClip> clip() const { return clip_; }
    // Takes a value in 0..1 (both ends included), ignores others; at 0 the
    // marker is hidden.
    void setOpacity(double opacity);
    qreal opacity() const;
    void setEditFlag(bool on) { editing_ = on; }
    bool editFlag() const { return editing_; }
    bool isHovered() const { return hover_; }
    bool isDragging() const { return dragging_; }
    // One drag step to the global top-left p: only while editing an own tag;
    // clamped to the play surface; on drop the video window gets the point.
    void dragTo(const QPoint& global, bool drop);

    // Stays hidden while the opacity is 0.
    void setVisible(bool visible) override;

signals:
    void sig_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hover_ = false;
    QPoint press_;
    std::shared_ptr<xClip> clip_;
    QImage normal_;
    QImage hoverImage_;
    bool editing_ = false;
    bool dragging_ = false;
    xITagEditHost* owner_ = nullptr;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
};
