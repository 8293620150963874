// Frameless windows on a real X server, driven by the real pointer and keys
// through xdotool: drag-moving by the title bar, the shipped border on a
// screen without a compositor, answering the modal boxes, double-clicks.
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>
#include <vector>

#include "creator/ui/frame/xBaseDialog.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/frame/xWindowDrag.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace {

using lumo::test::AnswerNextModal;
using lumo::test::Button;

constexpr int kWait = 30'000;  // generous: the machine is loaded

// Runs xdotool with the given arguments and blocks until it exits. The result is true only for
// exit code 0, so a crash or a program that cannot start also fails the check.
bool XDo(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

QString Number(int value) { return QString::number(value); }

// Where the X server has the window, as xwininfo reports it.
QPoint XPosition(const QWidget& window) {
    // Asks xwininfo about the native window id. The answer is the X server's absolute upper-left
    // corner, which can lag behind the position Qt already reports for the widget.
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Number(int(window.winId()))});
    // A timeout or output without both lines yields (-1, -1). No test expects that point, so
    // polling callers keep waiting until their own bound runs out.
    if (!info.waitForFinished(kWait)) return {-1, -1};
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    // The optional minus sign keeps the corner of a window placed partly off the screen readable.
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(text);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(text);
    if (!x.hasMatch() || !y.hasMatch()) return {-1, -1};
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

// The pointer events that reach the windows.
class PointerLog : public QObject {
public:
    // One pointer event as it reached a window: its type, the button that changed (NoButton for
    // plain moves) and the global position rounded to whole pixels.
    struct Entry {
        QEvent::Type type;
        Qt::MouseButton button;
        QPoint global;
    };
    std::vector<Entry> entries;

    // Filtering on the application sees events for every object. The destructor removes the
    // filter, so a log on the stack stops recording when its scope ends.
    PointerLog() { qApp->installEventFilter(this); }
    ~PointerLog() override { qApp->removeEventFilter(this); }

    // Needs all three fields to match exactly. The tests wait for the event that lands on the very
    // point xdotool moved to.
    bool saw(QEvent::Type type, Qt::MouseButton button, QPoint global) const {
        for (const Entry& e : entries)
            if (e.type == type && e.button == button && e.global == global) return true;
        return false;
    }
    // Counts the logged events of one type, whatever their button or position.
    int count(QEvent::Type type) const {
        int n = 0;
        for (const Entry& e : entries) n += e.type == type;
        return n;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Only window-type receivers are logged, so each event is recorded once for its window and
        // not again for every child widget it passes through.
        if (receiver->isWindowType() && (type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
                                         type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            entries.push_back({type, mouse->button(), mouse->globalPosition().toPoint()});
        }
        // Returning false lets every event go on to its receiver; the log only watches.
        return false;
    }
};

// The main window's way of dragging: a frameless window under a
// maximisable title bar, moved by the shared routine.
class MainWindowStandIn : public QWidget {
public:
    // The bar covers the top 30 pixels of the 640×400 frameless window. Presses that the bar
    // leaves to its window reach the three handlers below.
    MainWindowStandIn() : QWidget(nullptr, Qt::FramelessWindowHint) {
        bar = new xTitleBar_ui(this);
        bar->setMaximizable(true);
        resize(640, 400);
        bar->resize(640, 30);
    }
    xTitleBar_ui* bar;

protected:
    // Press and move pass the window itself to the shared drag routine; release passes only the
    // event.
    void mousePressEvent(QMouseEvent* event) override { drag_.press(this, event); }
    void mouseMoveEvent(QMouseEvent* event) override { drag_.move(this, event); }
    void mouseReleaseEvent(QMouseEvent* event) override { drag_.release(event); }

private:
    xWindowDrag drag_;
};

// A window of the kind asked for, and the point of its title bar to take.
struct Window {
    // Owns the window. bar points into it, so bar is only usable while widget lives.
    std::unique_ptr<QWidget> widget;
    QWidget* bar = nullptr;
};

Window MakeWindow(const QString& kind) {
    Window window;
    if (kind == QLatin1String("dialog")) {
        auto dialog = std::make_unique<xBaseDialog>();
        dialog->resize(300, 200);
        window.bar = dialog->titleBar();
        window.widget = std::move(dialog);
    } else if (kind == QLatin1String("msgbox")) {
        auto box = std::make_unique<xMessageBox>();
        box->setTitle(QStringLiteral("Tips"));
        box->setText(QStringLiteral("Drag me"));
        // The message box's title bar is looked up by its object name "widget".
        window.bar = box->findChild<xTitleBar_ui*>(QStringLiteral("widget"));
        window.widget = std::move(box);
    } else {
        auto main = std::make_unique<MainWindowStandIn>();
        window.bar = main->bar;
        window.widget = std::move(main);
    }
    return window;
}

// Waiting for xwininfo to report `where` means later pointer coordinates are based on the position
// the server actually uses, not only the one Qt asked for.
bool ShowAt(QWidget& window, QPoint where) {
    window.move(where);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kWait)) return false;
    return QTest::qWaitFor([&] { return XPosition(window) == where; }, kWait);
}

// Global coordinates of the widget's centre pixel. For a 100×30 widget, rect().center() is (49,
// 14).
QPoint Centre(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

}  // namespace

class WindowDragTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Pictures are loaded relative to the program folder. The pixel and pointer checks also
        // rely on xcb, a 1600×1200 primary screen and a pixel ratio of 1, so logical coordinates
        // equal X pixels.
        QVERIFY(QDir::setCurrent(QStringLiteral(LUMO_PROGRAM_DIR)));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1600, 1200));
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
    }

    // Nine rows: each of the three window kinds with a left-button drag, which moves it, and with
    // a hover and a right-button drag, which do not.
    void drag_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("moves");
        for (const char* kind : {"dialog", "msgbox", "main"}) {
            QTest::addRow("%s-left", kind) << QString::fromLatin1(kind) << QStringLiteral("left") << true;
            QTest::addRow("%s-hover", kind) << QString::fromLatin1(kind) << QStringLiteral("hover") << false;
            QTest::addRow("%s-right", kind) << QString::fromLatin1(kind) << QStringLiteral("right") << false;
        }
    }
    void drag() {
        QFETCH(QString, kind);
        QFETCH(QString, gesture);
        QFETCH(bool, moves);
        Window window = MakeWindow(kind);
        const QPoint start(300, 250);
        QVERIFY(ShowAt(*window.widget, start));
        // The bar's left part: the logo and title, which leave presses to the window.
        const QPoint from = window.bar->mapToGlobal(QPoint(25, 12));
        // The pointer travels 40 right and 25 down. A drag that moves the window should leave it
        // at (300, 250) + (40, 25) = (340, 275).
        const QPoint to = from + QPoint(40, 25);
        // The log starts only now, so events from showing the window do not count. Waiting for a
        // buttonless move at `from` makes sure Qt has seen the pointer there before any button
        // goes down.
        PointerLog log;
        QStringList moveTo = {QStringLiteral("mousemove"), Number(from.x()), Number(from.y())};
        QVERIFY(XDo(moveTo));
        QVERIFY(QTest::qWaitFor([&] { return log.saw(QEvent::MouseMove, Qt::NoButton, from); }, kWait));
        // For xdotool, button 3 is the right button and 1 the left; the hover branch never uses
        // it.
        const QString button = gesture == QLatin1String("right") ? QStringLiteral("3") : QStringLiteral("1");
        const QStringList move = {QStringLiteral("mousemove"), Number(to.x()), Number(to.y())};
        if (gesture == QLatin1String("hover")) {
            QVERIFY(XDo(move));
            QVERIFY(QTest::qWaitFor([&] { return log.saw(QEvent::MouseMove, Qt::NoButton, to); }, kWait));
        } else {
            // One xdotool call chains down, move and up into a single gesture. The release logged
            // at `to` shows that the whole gesture reached Qt.
            QVERIFY(XDo(QStringList{QStringLiteral("mousedown"), button} + move +
                        QStringList{QStringLiteral("mouseup"), button}));
            const Qt::MouseButton released = button == QLatin1String("3") ? Qt::RightButton : Qt::LeftButton;
            QVERIFY(QTest::qWaitFor([&] { return log.saw(QEvent::MouseButtonRelease, released, to); }, kWait));
        }
        const QPoint expected = moves ? start + QPoint(40, 25) : start;
        // Qt's frame geometry is checked right after the release. The server's position is then
        // polled, because the X move can arrive later.
        QCOMPARE(window.widget->frameGeometry().topLeft(), expected);
        QVERIFY(QTest::qWaitFor([&] { return XPosition(*window.widget) == expected; }, kWait));
        // Repeated after the poll so that a failure prints both points.
        QCOMPARE(XPosition(*window.widget), expected);
    }

    // Without a compositor a transparent pixel shows black: the shipped
    // border leaves none.
    void shippedBorderIsOpaqueOnTheScreen() {
        xBaseDialog dialog;
        dialog.resize(300, 200);
        // With the dialog at (100, 100) and the grab taken at the same rectangle, window pixel (x,
        // y) is grab pixel (x, y).
        QVERIFY(ShowAt(dialog, QPoint(100, 100)));
        QImage screen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // grabWindow(0) reads the root window, which is what the screen really shows
                // rather than the widget's own rendering. Polling until a body pixel matches the
                // centre picture waits for the first paint to reach the screen.
                screen = QGuiApplication::primaryScreen()->grabWindow(0, 100, 100, 300, 200).toImage();
                return screen.pixelColor(150, 100) ==
                       QImage(QStringLiteral("images/wnd_border_center.png")).pixelColor(0, 0);
            },
            kWait));
        // Each sample pairs a pixel of one border picture with where it must appear. The right and
        // bottom pieces are read at their column or row 4 and compared with the window's last
        // column 299 or last row 199.
        const struct {
            const char* picture;
            QPoint onPicture, onScreen;
        } samples[] = {
            {"wnd_border_top_left.png", {0, 0}, {0, 0}},          {"wnd_border_top_right.png", {4, 0}, {299, 0}},
            {"wnd_border_bottom_left.png", {0, 4}, {0, 199}},     {"wnd_border_bottom_right.png", {4, 4}, {299, 199}},
            {"wnd_border_left_center.png", {0, 0}, {0, 100}},     {"wnd_border_right_center.png", {4, 0}, {299, 100}},
            {"wnd_border_bottom_center.png", {0, 4}, {150, 199}}, {"wnd_border_center.png", {0, 0}, {150, 150}},
        };
        for (const auto& s : samples) {
            const QImage picture(QStringLiteral("images/") + QLatin1String(s.picture));
            QVERIFY2(!picture.isNull(), s.picture);
            // A pixel that is not fully opaque would show as black here, so a picture with alpha
            // must have alpha 255 at the sampled point.
            QVERIFY(!picture.hasAlphaChannel() || picture.pixelColor(s.onPicture).alpha() == 255);
            // toRgb puts the picture's colour in the same spec as the grabbed one, so QColor
            // equality compares only the channels.
            QCOMPARE(screen.pixelColor(s.onScreen), picture.pixelColor(s.onPicture).toRgb());
        }
        // No black anywhere along the window's outer ring.
        const QColor black(Qt::black);
        // All four edges are scanned: 300 pixels along rows 0 and 199, and 200 pixels down columns
        // 0 and 299.
        for (int x = 0; x < 300; ++x) {
            QVERIFY(screen.pixelColor(x, 0) != black);
            QVERIFY(screen.pixelColor(x, 199) != black);
        }
        for (int y = 0; y < 200; ++y) {
            QVERIFY(screen.pixelColor(0, y) != black);
            QVERIFY(screen.pixelColor(299, y) != black);
        }
    }

    // exec's expected result for each way of answering: Escape and the close button give 0; on the
    // message box, OK gives 1 and No gives 2.
    void answers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("msgbox-escape") << QStringLiteral("msgbox") << QStringLiteral("Escape") << 0;
        QTest::newRow("msgbox-ok") << QStringLiteral("msgbox") << QStringLiteral("btnOK") << 1;
        QTest::newRow("msgbox-no") << QStringLiteral("msgbox") << QStringLiteral("btnNo") << 2;
        QTest::newRow("msgbox-close") << QStringLiteral("msgbox") << QStringLiteral("btnClose1") << 0;
        QTest::newRow("dialog-escape") << QStringLiteral("dialog") << QStringLiteral("Escape") << 0;
        QTest::newRow("dialog-close") << QStringLiteral("dialog") << QStringLiteral("btnClose1") << 0;
    }
    void answers() {
        QFETCH(QString, kind);
        QFETCH(QString, action);
        QFETCH(int, result);
        Window window = MakeWindow(kind);
        // Both kinds are handled as QDialog. Only the message box gets all three buttons made
        // visible, so the rows that click OK or No find them.
        auto* dialog = static_cast<QDialog*>(window.widget.get());
        if (auto* box = qobject_cast<xMessageBox*>(dialog)) box->setButtonsVisible(true, true, true);
        // Moved before exec, so the callback has a known position, (400, 300), to wait for on the
        // server.
        dialog->move(400, 300);
        bool answered = false;
        // The callback runs on the modal while exec blocks. `answered` proves afterwards that it
        // ran, and the comparison inside it checks that the modal was this dialog.
        AnswerNextModal([&](QWidget* modal) {
            answered = true;
            QCOMPARE(modal, dialog);
            QVERIFY(QTest::qWaitForWindowExposed(modal, kWait));
            QVERIFY(QTest::qWaitFor([&] { return XPosition(*modal) == QPoint(400, 300); }, kWait));
            if (action == QLatin1String("Escape")) {
                // The pointer goes inside and the box must become active first, because the Escape
                // key from xdotool goes to the active window.
                const QPoint inside = Centre(modal);
                QVERIFY(XDo({QStringLiteral("mousemove"), Number(inside.x()), Number(inside.y())}));
                QVERIFY(QTest::qWaitFor([&] { return modal->isActiveWindow(); }, kWait));
                QVERIFY(XDo({QStringLiteral("key"), QStringLiteral("Escape")}));
            } else {
                // Button finds the named button in the modal; the click is a real press and
                // release at its centre.
                const QPoint target = Centre(Button(modal, action.toLatin1().constData()));
                QVERIFY(XDo({QStringLiteral("mousemove"), Number(target.x()), Number(target.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
            }
        });
        QCOMPARE(dialog->exec(), result);
        QVERIFY(answered);
    }

    void doubleClickOnTheMainBar() {
        MainWindowStandIn main;
        QVERIFY(ShowAt(main, QPoint(200, 200)));
        // The spy counts the bar's double-click signals and keeps their arguments.
        QSignalSpy spy(main.bar, &xTitleBar_ui::sig_doubleClicked);
        PointerLog log;
        const QPoint at = main.bar->mapToGlobal(QPoint(60, 15));
        // Two left clicks 80 ms apart at point (60, 15) of the bar, sent by the real pointer.
        QVERIFY(XDo({QStringLiteral("mousemove"), Number(at.x()), Number(at.y()), QStringLiteral("click"),
                     QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
                     QStringLiteral("1")}));
        // Waiting for both releases means the second click has been fully delivered before the
        // signals are counted.
        QVERIFY(QTest::qWaitFor([&] { return log.count(QEvent::MouseButtonRelease) == 2; }, kWait));
        // Exactly one double-click is reported, with true as its argument, and the window has not
        // moved, so the clicks were not taken as a drag.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(main.pos(), QPoint(200, 200));
    }
};

// The moc include after the macro supplies the Q_OBJECT code for the class defined in this file.
LUMO_GUI_TEST_MAIN(WindowDragTest)
#include "WindowDragTest.moc"
