#pragma once
// Other processes' windows on the test's X server.
#include <QList>
#include <QRect>
#include <QtGlobal>

namespace lumo::test {

struct XWindow {
    quint32 id = 0;
    QRect rect;
};

// The visible windows of the process of at least 100 x 100, largest first.
QList<XWindow> WindowsOf(qint64 pid);
// The largest visible window of the process of at least 100 x 100 (Qt's
// small helper windows are left out); id 0 when it has none.
XWindow WindowOf(qint64 pid);
// Asks the window to close as a window manager's close does
// (WM_DELETE_WINDOW).
bool CloseWindow(quint32 window);

}  // namespace lumo::test
