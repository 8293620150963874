/*
 * Finds and closes a process's X windows for tests. WindowsOf asks xdotool for the visible windows
 * of a pid, reads each one's geometry from its shell-style output, keeps those at least 100 by 100
 * and sorts them largest first. WindowOf takes the head of that list. CloseWindow opens its own
 * xcb connection to the default display and sends the window a WM_DELETE_WINDOW message, the
 * polite close request.
 */
#include "tests/creator/app/XWindows.h"

#include <xcb/xcb.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumo::test {

namespace {

// Waits with QProcess's default timeout; a failed or timed-out run gives whatever was printed,
// often nothing.
QString Xdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished();
    return QString::fromLatin1(xdotool.readAllStandardOutput());
}

// Only-if-exists is 0, so the server creates the atom when missing; a failed reply gives XCB_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

}  // namespace

QList<XWindow> WindowsOf(qint64 pid) {
    QList<XWindow> windows;
    const QString ids = Xdotool(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        QRect rect;
        const QString geometry = Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        for (const QString& line : geometry.split('\n')) {
            // Everything after the first '='; a line without one gives 0 and matches no key.
            const int value = line.section('=', 1).toInt();
            if (line.startsWith(QLatin1String("X="))) rect.moveLeft(value);
            else if (line.startsWith(QLatin1String("Y="))) rect.moveTop(value);
            else if (line.startsWith(QLatin1String("WIDTH="))) rect.setWidth(value);
            else if (line.startsWith(QLatin1String("HEIGHT="))) rect.setHeight(value);
        }
        // Drops small helper windows, for example a 1x1 one.
        if (rect.width() >= 100 && rect.height() >= 100) windows.push_back({id.toUInt(), rect});
    }
    // Largest area first, so an 800x600 window comes before a 300x200 one.
    std::sort(windows.begin(), windows.end(), [](const XWindow& a, const XWindow& b) {
        return a.rect.width() * a.rect.height() > b.rect.width() * b.rect.height();
    });
    return windows;
}

// An empty list gives a default-constructed XWindow.
XWindow WindowOf(qint64 pid) {
    const QList<XWindow> windows = WindowsOf(pid);
    return windows.isEmpty() ? XWindow{} : windows.front();
}

bool CloseWindow(quint32 window) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return false;
    const xcb_atom_t protocols = Atom(connection.get(), "WM_PROTOCOLS");
    const xcb_atom_t close = Atom(connection.get(), "WM_DELETE_WINDOW");
    if (protocols == XCB_NONE || close == XCB_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = close;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: a request still unread when the connection closes can be
    // dropped by a busy server.
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr), &std::free);
    // True only when the round trip answered, not that the window closed.
    return reply != nullptr;
}

}  // namespace lumo::test
