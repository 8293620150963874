// The task list under a real X server, the pointer moved by xdotool: files
// dragged from another program onto the list and onto its hint frame, and
// the right button in the expander zone.
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"

using namespace lumo::test;

namespace {

constexpr int kWait = 60'000;

// Runs xdotool to completion with these arguments and reports true only for exit status 0, so
// every QVERIFY around it fails when xdotool cannot run or the command fails.
bool XDo(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// Counts the drag and mouse-move events that reach a widget.
class DragLog : public QObject {
public:
    int enters = 0;
    int moves = 0;
    int drops = 0;
    int mouseMoves = 0;

protected:
    // Counts by event type and always returns false, so every event still reaches the watched
    // widget; drag() waits on the drop count before asking the source for "done".
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DragEnter) ++enters;
        if (event->type() == QEvent::DragMove) ++moves;
        if (event->type() == QEvent::MouseMove) ++mouseMoves;
        if (event->type() == QEvent::Drop) {
            ++drops;
            // A Drop event is a QDropEvent, so the cast holds; the log shows which formats and
            // URLs the source offered when a drop goes wrong.
            const auto* drop = static_cast<QDropEvent*>(event);
            qInfo() << "drop" << drop->mimeData()->formats() << drop->mimeData()->urls();
        }
        return false;
    }
};

// The drag-source program at (x, y) offering `paths`.
class DragSource {
public:
    // Starts the source program with x, y and then each path as arguments; its errors go to the
    // test's own stream, its output is kept for waitFor.
    DragSource(QPoint at, const QStringList& paths) : at_(at) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(LUMO_DRAG_SOURCE),
                       QStringList{QString::number(at.x()), QString::number(at.y())} + paths);
    }
    // Kills the program and waits, so it never outlives the test, even when a drag stops halfway.
    ~DragSource() {
        process_.kill();
        process_.waitForFinished(kWait);
    }
    // The output read so far accumulates across calls, so a line printed before the call or split
    // over reads is still found, and an earlier line keeps matching later.
    bool waitFor(const QByteArray& line) {
        return WaitUntil(
            [&] {
                output_ += process_.readAllStandardOutput();
                return output_.contains(line);
            },
            kWait);
    }
    // The press point, offset (80, 50) from where the program was placed: with (50, 50) it is
    // (130, 100).
    QPoint centre() const { return at_ + QPoint(80, 50); }

private:
    QProcess process_;
    QPoint at_;
    QByteArray output_;
};

QString Num(int v) { return QString::number(v); }

}  // namespace

class TaskListXvfbTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ListCore> core;
    std::unique_ptr<xTableView_ui> view;

    // Column 0 texts in model order, so a comparison checks the order of the rows as well.
    QStringList rowTexts() const {
        QStringList texts;
        for (int row = 0; row < view->tableModel()->rowCount(); ++row)
            texts << view->tableModel()->item(row, 0)->text();
        return texts;
    }

    // Drags from the source program to `target` (global) with the real pointer.
    void drag(DragSource& source, QWidget* receiver, QPoint target) {
        DragLog log;
        receiver->installEventFilter(&log);
        QVERIFY(source.waitFor("ready"));
        const QPoint from = source.centre();
        QVERIFY(XDo({QStringLiteral("mousemove"), Num(from.x()), Num(from.y())}));
        QVERIFY(XDo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        // The press alone starts nothing; a 15-pixel move with the button held lets the source
        // begin its drag, which it reports as "dragging".
        QVERIFY(XDo({QStringLiteral("mousemove"), Num(from.x() + 15), Num(from.y() + 15)}));
        QVERIFY(source.waitFor("dragging"));
        // Moves until the list sees the drag come in.
        int step = 0;
        QVERIFY(WaitUntil(
            [&] {
                // Alternating x between target and target + 1 makes each xdotool call a real move;
                // the loop ends after one enter and more than three moves.
                const QPoint p = target + QPoint(step % 2, 0);
                ++step;
                XDo({QStringLiteral("mousemove"), Num(p.x()), Num(p.y())});
                return log.enters > 0 && log.moves > 3;
            },
            kWait));
        // Releasing over the target drops the files there.
        QVERIFY(XDo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(WaitUntil([&] { return log.drops > 0; }, kWait));
        QVERIFY(source.waitFor("done"));
        receiver->removeEventFilter(&log);
    }

private slots:
    // Runs before each test: a fresh core and view, frameless at (500, 200), so mapToGlobal points
    // land on it; with asynchronous refresh, row counts are polled rather than read at once.
    void init() {
        core = std::make_unique<ListCore>();
        view = std::make_unique<xTableView_ui>();
        view->setWindowFlags(Qt::FramelessWindowHint);
        view->setGeometry(500, 200, 600, 400);
        view->setTaskManager(core->manager);
        view->enableAsyncRefresh(true);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), kWait));
    }
    void cleanup() {
        // The view goes first, while the manager it was given still exists.
        view.reset();
        core.reset();
    }

    void dropOnTheList() {
        // Every message box gets answer 1, so no question blocks the drop.
        xMessageBoxAnswerScope boxes([](const xMessageBoxQuestion&) { return 1; });
        const QStringList files = {LinkToClip(QStringLiteral("drop1.mp4")), LinkToClip(QStringLiteral("drop2.mp4"))};
        DragSource source(QPoint(50, 50), files);
        drag(source, view->viewport(), view->viewport()->mapToGlobal(QPoint(40, 40)));
        QVERIFY(WaitUntil([&] { return view->tableModel()->rowCount() == 2; }, kWait));
        QCOMPARE(rowTexts(), (QStringList{QStringLiteral("drop1.mp4"), QStringLiteral("drop2.mp4")}));
    }

    void dropOnTheHintFrame() {
        xMessageBoxAnswerScope boxes([](const xMessageBoxQuestion&) { return 1; });
        // The hint frame shows over the empty list and is hidden once a task arrives.
        QVERIFY(!view->hintFrame()->isHidden());
        DragSource source(QPoint(50, 50), {LinkToClip(QStringLiteral("hinted.mp4"))});
        drag(source, view->hintFrame(), view->hintFrame()->mapToGlobal(view->hintFrame()->rect().center()));
        QVERIFY(WaitUntil([&] { return view->tableModel()->rowCount() == 1; }, kWait));
        QCOMPARE(rowTexts(), QStringList{QStringLiteral("hinted.mp4")});
        QVERIFY(view->hintFrame()->isHidden());
    }

    void dropAFolder() {
        QStringList asked;
        xMessageBoxAnswerScope boxes([&](const xMessageBoxQuestion& q) {
            asked << q.text;
            return 1;
        });
        const QString folder = LinkFolder() + QStringLiteral("/dropped");
        // Leftovers from an earlier run would add rows, so the folder starts empty.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        const QString clip = ClipOf(61);
        // Each entry links to the same clip; only the three top-level .mp4 files, whatever the
        // extension's case, arrive, sorted without regard to case (A, b, C); the hidden file, the
        // one without extension and the subfolder's file are left out, and no question is asked.
        for (const char* name : {"b.mp4", "A.mp4", "C.MP4", ".hidden.mp4", "noext", "sub/inner.mp4"})
            QVERIFY(QFile::link(clip, folder + QLatin1Char('/') + QLatin1String(name)));
        DragSource source(QPoint(50, 50), {folder});
        drag(source, view->viewport(), view->viewport()->mapToGlobal(QPoint(40, 40)));
        QVERIFY(WaitUntil([&] { return view->tableModel()->rowCount() == 3; }, kWait));
        QCOMPARE(rowTexts(), (QStringList{QStringLiteral("A.mp4"), QStringLiteral("b.mp4"), QStringLiteral("C.MP4")}));
        QVERIFY(asked.isEmpty());
    }

    // On X11 the context-menu event follows the press that opened the menu;
    // the menu shows once all the same, and a press in the zone selects the
    // task without expanding it.
    void rightButtonOpensTheTaskMenuOnce_data() {
        // x is the press's viewport x; zone tells whether it lies in the expander zone, true for
        // 6, 13 and 20, false for 200.
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("zone");
        QTest::newRow("x6") << 6 << true;
        QTest::newRow("x13") << 13 << true;
        QTest::newRow("x20") << 20 << true;
        QTest::newRow("x200") << 200 << false;
    }
    void rightButtonOpensTheTaskMenuOnce() {
        QFETCH(int, x);
        QFETCH(bool, zone);
        ListManager* manager = core->manager.get();
        // The second task gets a tag through addClip, where 0 means added, so it has a row to
        // expand.
        const int first = AddTask(manager, LinkToClip(QStringLiteral("r1.mp4")));
        const int id = AddTask(manager, LinkToClip(QStringLiteral("r2.mp4")));
        QVERIFY(first >= 0 && id >= 0);
        QCOMPARE(manager->addClip(id, Tag(id, 10, 16)), 0);
        QModelIndex index;
        for (int row = 0; row < view->tableModel()->rowCount(); ++row)
            if (view->tableModel()->tableItem(row, 0)->taskId == id) index = view->tableModel()->item(row, 0)->index();
        QVERIFY(index.isValid());
        // Outside the zone the task is selected first; inside it, the right press alone must
        // select it.
        if (!zone) view->selectItem(id);

        // Every menu that shows is counted and closed with Escape.
        QSignalSpy taskMenus(view->taskMenu(), &QMenu::aboutToShow);
        QSignalSpy tagMenus(view->tagMenu(), &QMenu::aboutToShow);
        // Every 10 ms the active popup, if visible, gets Escape, so each menu that shows is
        // counted once and closed, and the pointer can reach the list again.
        QTimer closer;
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu && menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
        });
        closer.start();

        // The press lands at viewport x, on the vertical centre of the task's row.
        const QPoint at = view->viewport()->mapToGlobal(QPoint(x, view->visualRect(index).center().y()));
        QVERIFY(XDo({QStringLiteral("mousemove"), Num(at.x()), Num(at.y())}));
        // Button 3 is the right button, pressed and released.
        QVERIFY(XDo({QStringLiteral("click"), QStringLiteral("3")}));
        QVERIFY(WaitUntil([&] { return taskMenus.count() > 0; }, kWait));
        // A move the list sees once no menu holds the pointer: by then a second
        // menu would have shown.
        DragLog moves;
        view->viewport()->installEventFilter(&moves);
        // 300 pixels in and 5 above the viewport's bottom, away from the task's row.
        const QPoint away = view->viewport()->mapToGlobal(QPoint(300, view->viewport()->height() - 5));
        int step = 0;
        // A timeout here is not checked itself; the count of moves below reports it.
        WaitUntil(
            [&] {
                XDo({QStringLiteral("mousemove"), Num(away.x() + step++ % 2), Num(away.y())});
                return moves.mouseMoves > 1 || taskMenus.count() > 1;
            },
            kWait);
        view->viewport()->removeEventFilter(&moves);
        // Exactly one task menu and no tag menu, despite the late context-menu event.
        QCOMPARE(taskMenus.count(), 1);
        QCOMPARE(tagMenus.count(), 0);
        QVERIFY(moves.mouseMoves > 1);
        QCOMPARE(view->selectedItems(), QList<int>{id});
        if (zone) QVERIFY(!view->isExpanded(index));
    }
};

// Builds the program's main for this test class.
LUMO_GUI_TEST_MAIN(TaskListXvfbTest)
#include "TaskListXvfbTest.moc"
