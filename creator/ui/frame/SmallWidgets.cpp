/*
 * Implements the three small widgets. The toggle button paints one of three pictures chosen from
 * its checked and hover flags. The colour swatch opens a colour dialog on a press and repaints
 * itself with the pick. The slider paints its groove, handle and filled part from pictures loaded
 * at construction. Presses and picks update the state the paint handlers read, then ask for a
 * repaint.
 */
#include "creator/ui/frame/SmallWidgets.h"

#include <QColorDialog>
#include <QPaintEvent>
#include <QPainter>

xCheckableBtn::xCheckableBtn(QWidget* parent) : QWidget(parent) {}

void xCheckableBtn::setImages(const QString& checked, const QString& normal, const QString& hover) {
    checkedPixmap_.load(checked);
    normalPixmap_.load(normal);
    hoverPixmap_.load(hover);
}

// Any mouse button flips the state, and the repaint shows the new picture at once.
void xCheckableBtn::mousePressEvent(QMouseEvent*) {
    checked_ = !checked_;
    update();
}

void xCheckableBtn::enterEvent(QEnterEvent*) { hover_ = true; }

void xCheckableBtn::leaveEvent(QEvent*) { hover_ = false; }

void xCheckableBtn::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Checked wins over hover, so a checked button keeps its checked picture under the pointer.
    const QPixmap& picture = checked_ ? checkedPixmap_ : hover_ ? hoverPixmap_ : normalPixmap_;
    painter.drawPixmap(event->rect(), picture);
}

xColorBtn::xColorBtn(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("xColorBtn")); }

void xColorBtn::setColor(const QColor& color) {
    color_ = color;
    update();
}

void xColorBtn::mousePressEvent(QMouseEvent*) {
    QColorDialog dialog(this);
    dialog.setOption(QColorDialog::ShowAlphaChannel);
    // Cancelling the dialog leaves the colour and the chosen flag as they were and emits nothing.
    if (dialog.exec() != QDialog::Accepted) return;
    const QColor picked = dialog.selectedColor();
    setColor(picked);
    chosen_ = true;
    emit sig_colorChanged(picked);
}

void xColorBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Inset by 2 pixels on every side: a 20x20 swatch gets the rectangle (2, 2, 16, 16).
    const QRect inner(2, 2, width() - 4, height() - 4);
    if (color_.alpha() != 0) {
        painter.fillRect(inner, color_);
        return;
    }
    painter.setPen(QColor(136, 136, 136));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, 2.0, 2.0);
}

xSlider::xSlider(QWidget* parent) : QSlider(parent) {
    setFixedHeight(17);
    setTracking(true);
    groove_.load(QStringLiteral("images/pg_horizontal_bg.png"));
    handle_.load(QStringLiteral("images/pg_hand_normal.png"));
    filled_.load(QStringLiteral("images/bg_progress.png"));
}

void xSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int top = (h - groove_.height()) / 2;
    painter.drawPixmap(QRect(0, top, w - 4, groove_.height()), groove_);
    // No position without a range: the handle stays at the start. Multiplied
    // first, so that the maximum lands exactly on the end.
    int position = 0;
    // Example: width 200, handle 10, value 50 of 100 gives 190 * 50 / 100 = 95, and the handle is
    // drawn at x 93.
    if (maximum() > 0) position = int(float(w - handle_.width()) * float(value()) / float(maximum()));
    // Positions of 1 or 2 snap to 0, so the filled strip appears only from 3 pixels on.
    if (position <= 2) position = 0;
    painter.drawPixmap(position - 2, 0, handle_);
    // The filled strip is exactly as wide as the handle's position, so it ends under the handle.
    if (position > 0) painter.drawPixmap(QRect(0, top, position, filled_.height()), filled_);
}
