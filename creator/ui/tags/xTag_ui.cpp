/*
 * Implements the marker with an opacity effect for fading, two pictures swapped on hover and a
 * press-move-release cycle. A left press emits sig_clicked and records the grab offset, held moves
 * become clamped dragTo steps, and a release after a drag makes the last step a drop reported to
 * the owner. setOpacity and setVisible together keep a fully transparent marker hidden.
 */
#include "creator/ui/tags/xTag_ui.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "creator/core/tasks/xClip.h"
#include "creator/ui/tags/xITagEditHost.h"

xTag_ui::xTag_ui(xITagEditHost* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setAttribute(Qt::WA_TranslucentBackground);
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the marker
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
    normal_.load(QStringLiteral("images/video_tag.png"));
    hoverImage_.load(QStringLiteral("images/video_tag_hover.png"));
    setGeometry(0, 0, normal_.width(), normal_.height());
}

xTag_ui::~xTag_ui() = default;

void xTag_ui::setClip(const std::shared_ptr<xClip>& clip) { clip_ = clip; }

void xTag_ui::setOpacity(double opacity) {
    // The negated test also refuses NaN, since any comparison with NaN is false.
    if (!(opacity >= 0.0 && opacity <= 1.0)) return;
    opacityEffect_->setOpacity(opacity);
    // A later nonzero opacity does not show the marker again; a show call is needed.
    if (opacity == 0.0) hide();
}

qreal xTag_ui::opacity() const { return opacityEffect_->opacity(); }

void xTag_ui::setVisible(bool visible) {
    // An invisible marker must not take the clicks meant for the video.
    if (visible && opacityEffect_ && opacityEffect_->opacity() == 0.0) return;
    QWidget::setVisible(visible);
}

void xTag_ui::dragTo(const QPoint& global, bool drop) {
    if (!editing_ || !clip_ || clip_->isEmbedded() || !owner_) return;
    const QRect surface = owner_->surfaceRect();
    QPoint p = global - surface.topLeft();
    // Example: surface at (100, 50), 640 by 360, marker 30 by 40, global (780, 40): p = (680, -10)
    // is clamped to (610, 0), so the marker goes to (710, 50).
    p.setX(std::clamp(p.x(), 0, std::max(0, surface.width() - width())));
    p.setY(std::clamp(p.y(), 0, std::max(0, surface.height() - height())));
    const QPoint to = surface.topLeft() + p;
    move(parentWidget() ? parentWidget()->mapFromGlobal(to) : to);
    qDebug() << "tag marker dragged to" << to;
    if (drop) owner_->markerMoved(to.x(), to.y());
}

void xTag_ui::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit sig_clicked();
        // The grab offset inside the marker; subtracting it from the cursor gives the marker's
        // global top-left.
        press_ = event->position().toPoint();
    }
    event->accept();
}

void xTag_ui::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    dragging_ = true;
    dragTo(mapToGlobal(event->position().toPoint()) - press_, false);
}

void xTag_ui::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return;
    dragTo(mapToGlobal(event->position().toPoint()) - press_, true);
    dragging_ = false;
}

void xTag_ui::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QWidget::enterEvent(event);
}

void xTag_ui::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QWidget::leaveEvent(event);
}

void xTag_ui::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, hover_ ? hoverImage_ : normal_);
}
