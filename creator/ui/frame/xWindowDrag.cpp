/*
 * Moves a frameless window with the pointer. A left press first asks the platform to move the
 * window itself. Only when the platform cannot does it record the pointer's offset from the frame
 * corner, so later moves follow the pointer until a release.
 */
#include "creator/ui/frame/xWindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

void xWindowDrag::press(QWidget* window, QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    QWindow* handle = window->window()->windowHandle();
    // When the platform's move starts, the platform does the dragging, so the own tracking stays
    // off and move() does nothing.
    if (handle && handle->startSystemMove()) {
        dragging_ = false;
        return;
    }
    // Example: pointer at (500, 300) and frame at (450, 280) give offset (50, 20). A move to (600,
    // 400) puts the frame at (550, 380).
    offset_ = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    dragging_ = true;
}

void xWindowDrag::move(QWidget* window, QMouseEvent* event) {
    // Requiring the left button to still be held stops the window from following the pointer after
    // a release that was never seen.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    window->move(event->globalPosition().toPoint() - offset_);
    event->accept();
}

void xWindowDrag::release(QMouseEvent* event) {
    (void)event;
    dragging_ = false;
}
