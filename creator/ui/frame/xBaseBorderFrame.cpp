/*
 * Loads the nine border pictures once and paints them onto the widget it is given, from the
 * dialogs' paint handlers. The four corners are drawn at natural size first. The edges and the
 * centre are then stretched into the space the corners and edges leave.
 */
#include "creator/ui/frame/xBaseBorderFrame.h"

#include <QPainter>
#include <QWidget>

// The paths are relative, so they resolve against the working folder at construction. A failed
// load leaves a null pixmap.
xBaseBorderFrame::xBaseBorderFrame()
    : topLeft_(QStringLiteral("images/wnd_border_top_left.png")),
      topCenter_(QStringLiteral("images/wnd_border_top_center.png")),
      topRight_(QStringLiteral("images/wnd_border_top_right.png")),
      rightCenter_(QStringLiteral("images/wnd_border_right_center.png")),
      bottomRight_(QStringLiteral("images/wnd_border_bottom_right.png")),
      bottomCenter_(QStringLiteral("images/wnd_border_bottom_center.png")),
      bottomLeft_(QStringLiteral("images/wnd_border_bottom_left.png")),
      leftCenter_(QStringLiteral("images/wnd_border_left_center.png")),
      center_(QStringLiteral("images/wnd_border_center.png")) {}

void xBaseBorderFrame::paintBorder(QWidget* widget) const {
    const int w = widget->width();
    const int h = widget->height();
    QPainter painter(widget);
    painter.drawPixmap(0, 0, topLeft_);
    painter.drawPixmap(w - topRight_.width(), 0, topRight_);
    painter.drawPixmap(0, h - bottomLeft_.height(), bottomLeft_);
    painter.drawPixmap(w - bottomRight_.width(), h - bottomRight_.height(), bottomRight_);
    // The top edge runs from the right of the top-left corner to the left of the top-right corner
    // at its own height. Example: width 400 with 10-pixel corners gives a 380-wide strip at x 10.
    painter.drawPixmap(QRect(topLeft_.width(), 0, w - topLeft_.width() - topRight_.width(), topCenter_.height()),
                       topCenter_);
    painter.drawPixmap(QRect(bottomLeft_.width(), h - bottomCenter_.height(),
                             w - bottomLeft_.width() - bottomRight_.width(), bottomCenter_.height()),
                       bottomCenter_);
    // The left edge fills the height between the top-left and bottom-left corners. The right edge
    // does the same between the right-hand corners.
    painter.drawPixmap(QRect(0, topLeft_.height(), leftCenter_.width(), h - topLeft_.height() - bottomLeft_.height()),
                       leftCenter_);
    painter.drawPixmap(QRect(w - rightCenter_.width(), topRight_.height(), rightCenter_.width(),
                             h - topRight_.height() - bottomRight_.height()),
                       rightCenter_);
    // The centre spans horizontally between the left and right edges and vertically between the
    // top-right and bottom-right corners.
    painter.drawPixmap(QRect(leftCenter_.width(), topRight_.height(), w - leftCenter_.width() - rightCenter_.width(),
                             h - topRight_.height() - bottomRight_.height()),
                       center_);
}
