/*
 * A popup of fixed size kWidth by kHeight, drawn through an opacity effect at kOpacity. It holds
 * the clip it shows, and setClip reports whether that clip changed.
 */
#include "creator/ui/xTagInfo_ui.h"

#include <QGraphicsOpacityEffect>

#include "creator/core/xClip.h"

xTagInfo_ui::xTagInfo_ui(QWidget* parent) : QWidget(parent) {
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the popup
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
    resize(kWidth, kHeight);
}

xTagInfo_ui::~xTagInfo_ui() = default;

bool xTagInfo_ui::setClip(const std::shared_ptr<xClip>& clip) {
    // Shared pointers are compared, so the same object, or null again, returns false, while an
    // equal but distinct clip counts as a change.
    if (clip == clip_) return false;
    clip_ = clip;
    return true;
}

qreal xTagInfo_ui::opacity() const { return opacityEffect_->opacity(); }

void xTagInfo_ui::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void xTagInfo_ui::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }
