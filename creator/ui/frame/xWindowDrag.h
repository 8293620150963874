#pragma once
// Drag-moving a frameless window by a left-button press anywhere the
// children leave the press to it. The platform's own move is asked first;
// where it has none (X11 without a window manager, offscreen) the window
// follows the pointer by move(). GUI thread only.
#include <QPoint>

class QMouseEvent;
class QWidget;

class xWindowDrag {
public:
    // Each accepts the event when it belongs to a drag.
    void press(QWidget* window, QMouseEvent* event);
    void move(QWidget* window, QMouseEvent* event);
    void release(QMouseEvent* event);  // any button ends the drag

    bool isDragging() const { return dragging_; }

private:
    QPoint offset_;  // pointer minus the frame's top-left corner
    bool dragging_ = false;
};
