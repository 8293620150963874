/*
 * A tag marker widget that belongs to a video window and holds one clip. It is drawn through an
 * opacity effect that starts at kOpacity and can be changed within 0 to 1. Its event handlers
 * defer to QWidget.
 */
#include "creator/ui/xTag_ui.h"

#include <QGraphicsOpacityEffect>

#include "creator/core/xClip.h"
#include "creator/ui/xVideoWnd_ui.h"

xTag_ui::xTag_ui(xVideoWnd_ui* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the marker
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
}

xTag_ui::~xTag_ui() = default;

// The clip is replaced without any check, so the same clip or null is accepted.
void xTag_ui::setClip(const std::shared_ptr<xClip>& clip) { clip_ = clip; }

void xTag_ui::setOpacity(double opacity) {
    // Values outside 0 to 1 are ignored and the current opacity is kept, so 1.5 changes nothing.
    if (opacity < 0.0 || opacity > 1.0) return;
    opacityEffect_->setOpacity(opacity);
}

qreal xTag_ui::opacity() const { return opacityEffect_->opacity(); }

void xTag_ui::dragTo(const QPoint&, bool) {}

void xTag_ui::setVisible(bool visible) { QWidget::setVisible(visible); }

void xTag_ui::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void xTag_ui::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }
void xTag_ui::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void xTag_ui::enterEvent(QEnterEvent* event) { QWidget::enterEvent(event); }
void xTag_ui::leaveEvent(QEvent* event) { QWidget::leaveEvent(event); }
void xTag_ui::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }
