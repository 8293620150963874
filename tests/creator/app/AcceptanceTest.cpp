// A new user's run of the installed program, as one real process after
// another under an X server of its own, with fresh user folders and the
// tests' tag server named in config.ini: two clips handed over at start,
// played, sought, stepped; a tag added, pictured and moved; SD chosen, the
// list converted, the JRP exported, the Picnote generated; closed, started
// again, and a third file handed over by a later start. Everything goes
// through the real pointer and keys; what the run leaves is read from the
// screen, the files and the server's log. Where a widget lies comes from a
// twin of the program's window laid out here with the program's look.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLayout>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstring>
#include <memory>
#include <vector>

#include "GuiTestMain.h"
#include "ImageTaskInfo.h"
#include "creator/core/engines/TagProtocol.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/xClip.h"
#include "creator/ui/dialogs/picnote/xUpload_ui.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/tags/xEditPanel_ui.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xTools_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "mediainfo/JRFReader.h"
#include "tests/creator/app/ProgramSupport.h"
#include "tests/creator/app/XWindows.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/VideoWindowSupport.h"

using namespace lumo::test;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30'000;
constexpr int kConversionWait = 300'000;
const QRgb kTagColour = qRgb(255, 167, 0);

QString N(int value) { return QString::number(value); }

bool Keys(const QStringList& keys) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")};
    return Xdo(arguments + keys);
}
bool Type(const QString& text) {
    return Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}
bool MoveTo(QPoint at) { return Xdo({QStringLiteral("mousemove"), N(at.x()), N(at.y())}); }
// A drag with the left button held, in small steps.
bool Drag(QPoint from, QPoint to) {
    if (!MoveTo(from) || !Xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
    for (int i = 1; i <= 10; ++i) {
        QTest::qWait(30);
        MoveTo(from + (to - from) * i / 10);
    }
    QTest::qWait(100);
    return Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}
// Keys for the window of `window`: the pointer rests over it first.
bool KeysTo(const XWindow& window, const QStringList& keys) {
    return MoveTo(window.rect.center()) && (QTest::qWait(100), Keys(keys));
}

// The program's windows other than the main one, largest first.
QList<XWindow> BoxWindows(qint64 pid) {
    QList<XWindow> windows = WindowsOf(pid);
    if (!windows.isEmpty()) windows.removeFirst();
    return windows;
}
// Waits until the program shows `count` windows besides the main one; the
// largest of them (or none).
XWindow WaitForBoxes(qint64 pid, int count) {
    QList<XWindow> boxes;
    WaitUntil([&] { return (boxes = BoxWindows(pid)).size() == count; }, kWait);
    return boxes.size() == count && count > 0 ? boxes.front() : XWindow{};
}

// Where the pixels of `second`'s colour lie along the middle row and column
// of a picture of the screen: the play surface showing it.
QRect ColourArea(const QImage& image, int second) {
    QRect area;
    for (int x = 0; x < image.width(); ++x)
        if (SecondOfColour(image.pixel(x, image.height() / 2)) == second) area |= QRect(x, image.height() / 2, 1, 1);
    for (int y = 0; y < image.height(); ++y)
        if (SecondOfColour(image.pixel(image.width() / 2, y)) == second) area |= QRect(image.width() / 2, y, 1, 1);
    return area;
}

// The tag file the saved project names for its task `row`.
QString SavedTagFile(int row) {
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = false;
    QStringList problems;
    lumo::ReadProjectList(lumo::projectPaths().folder + QStringLiteral("/") + lumo::kProjectListName, &entries, &whole,
                          &problems);
    return row < int(entries.size()) ? entries[size_t(row)].tagFile : QString();
}

// The JRF and other files a run left in a folder.
QStringList FilesOf(const QString& folder, const QString& suffix) {
    QStringList files;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        if (file.suffix().compare(suffix, Qt::CaseInsensitive) == 0) files << file.absoluteFilePath();
    return files;
}
bool Finished(const QString& jrf) {
    lumo::jrf::CJRFReader reader;
    return reader.Open(jrf.toStdString()) == lumo::jrf::ReadError::None;
}

// The program's window laid out here with its look, at the size the program
// shows it, with the same two files in its list: where each widget lies.
class Twin {
public:
    Twin(const QStringList& files, QSize size) {
        look_ = std::make_unique<InstalledLook>();
        window.setAttribute(Qt::WA_DontShowOnScreen);
        ui.setupUi(&window);
        ui.tableView->setTaskManager(core.manager);
        window.resize(size);
        window.show();
        for (const QString& file : files) AddTask(core.manager.get(), file);
        if (!WaitUntil([&] { return ui.tableView->model()->rowCount() == files.size(); }, kWait))
            qWarning("the twin's list has %d rows", ui.tableView->model()->rowCount());
        window.layout()->activate();
        QTest::qWait(200);
        // The floating parts of the video window, laid out where the program
        // shows them.
        video()->findChild<xTools_ui*>()->showOver(bar());
        video()->findChild<xGoToWnd*>()->placeAbove(video()->findChild<xTLWnd*>());
        video()->beginTagEdit(std::make_shared<xClip>(TM_PAIR{0, 10 * kSecond}, -1), true);
        video()->tagEditor()->findChild<QWidget*>(QStringLiteral("btnSelectDirectory_3"))->show();
        QApplication::processEvents();
    }
    ~Twin() { video()->endTagEdit(true); }

    xVideoWnd_ui* video() const { return ui.videoWnd; }
    xProgressBar_ui* bar() const { return video()->findChild<xProgressBar_ui*>(); }
    // A widget's rectangle in the window.
    QRect rectOf(const QWidget* widget) const { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); }
    QRect rectOf(const char* name) const { return rectOf(child(&window, name)); }
    QPoint at(const char* name) const { return rectOf(name).center(); }
    // The middle of the widget `name` inside `root`.
    QPoint at(const QWidget* root, const char* name) const { return rectOf(child(root, name)).center(); }
    QWidget* editor() const { return video()->tagEditor(); }
    static QWidget* child(const QWidget* root, const char* name) {
        QWidget* found = root->findChild<QWidget*>(QString::fromLatin1(name));
        if (!found) qFatal("no widget %s", name);
        return found;
    }
    // Row `row` of the task list.
    QRect row(int row) const {
        const QTreeView* list = ui.tableView;
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QRect cell = first.translated(0, row * first.height());
        return QRect(list->viewport()->mapTo(&window, QPoint(0, cell.top())),
                     QSize(list->viewport()->width(), cell.height()));
    }
    // The point of the position bar that seeks to t of a clip of `duration`.
    QPoint barPoint(int64_t t, int64_t duration) const {
        const int m = QImage(QStringLiteral(LUMO_INSTALLED_DIR "/images/xPosBar.png")).width() / 2;
        const QRect r = rectOf(bar());
        return QPoint(r.left() + m + int(double(t) / double(duration) * (r.width() - 2 * m)), r.top() + 10);
    }
    // The point of the bar that paints t when the tags are drawn.
    QPoint barPaintPoint(int64_t t, int64_t duration) const {
        const int m = QImage(QStringLiteral(LUMO_INSTALLED_DIR "/images/xPosBar.png")).width() / 2;
        const QRect r = rectOf(bar());
        return QPoint(
            r.left() + xProgressBar_ui::kTrackOffset + int(double(t) / double(duration) * (r.width() - 2 * m)),
            r.center().y());
    }

    ListCore core;
    QWidget window;
    xMain_UI ui;

private:
    std::unique_ptr<InstalledLook> look_;
};

// A dialog of the program laid out here: where its widgets lie in it.
template <typename Dialog>
QPoint InDialog(Dialog& dialog, const char* name) {
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    QApplication::processEvents();
    const QWidget* widget = Twin::child(&dialog, name);
    const QPoint at = widget->mapTo(&dialog, widget->rect().center());
    dialog.hide();
    return at;
}

}  // namespace

class AcceptanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramRun> run;
    QPoint origin;  // of the program's main window

    qint64 pid() const { return run->pid(); }
    bool click(QPoint inWindow, int clicks = 1) const { return ClickAt(origin + inWindow, clicks); }
    QImage shot(const QRect& inWindow) const {
        return Screen(inWindow.translated(origin)).convertToFormat(QImage::Format_RGB32);
    }
    // The second the play surface shows at its middle; -1 for none.
    int shownSecond(const QRect& frame) const {
        const QImage image = shot(frame);
        return SecondAround(image, image.rect().center());
    }
    bool waitForSecond(const QRect& frame, int second) const {
        return WaitUntil([&] { return shownSecond(frame) == second; }, kWait);
    }
    bool waitForMainWindow() {
        XWindow main;
        if (!WaitUntil([&] { return (main = WindowOf(pid())).id != 0; }, kWait)) return false;
        origin = main.rect.topLeft();
        return true;
    }
    // The go-to popup from the time label, filled by keys.
    void jumpTo(const Twin& twin, const QString& h, const QString& m, const QString& s, const QString& ms) {
        const QRect popup = twin.rectOf(twin.video()->findChild<xGoToWnd*>());
        const QImage before = shot(popup);
        QVERIFY(click(twin.rectOf(twin.video()->findChild<xTLWnd*>()).center()));
        QVERIFY(WaitUntil([&] { return shot(popup) != before; }, kWait));
        QVERIFY(Keys({QStringLiteral("ctrl+a")}) && Type(h));
        for (const QString& field : {m, s, ms})
            QVERIFY(Keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}) && Type(field));
        QVERIFY(Keys({QStringLiteral("Tab"), QStringLiteral("space")}));
    }
    // Clicks until the program opens a box (a button stays disabled for a
    // moment after a run, until the engine has stopped); the box.
    XWindow clickForBox(QPoint inWindow) {
        QList<XWindow> boxes;
        for (int attempt = 0; attempt < 20 && boxes.isEmpty(); ++attempt) {
            click(inWindow);
            WaitUntil([&] { return !(boxes = BoxWindows(pid())).isEmpty(); }, 1500);
        }
        return boxes.isEmpty() ? XWindow{} : boxes.front();
    }
    // Answers the program's box of `look` with the button `name`.
    void answer(const BoxLook& look, const char* name) {
        const XWindow box = WaitForBoxes(pid(), 1);
        QVERIFY2(box.id != 0, qPrintable(look.text));
        const QPoint at = ButtonInBox(box.rect.size(), look, name);
        QVERIFY2(!at.isNull(), qPrintable(look.text));
        QVERIFY(ClickAt(box.rect.topLeft() + at));
        QVERIFY(WaitUntil(
            [&] {
                for (const XWindow& open : BoxWindows(pid()))
                    if (open.id == box.id) return false;
                return true;
            },
            kWait));
    }

private slots:
    void cleanup() {
        if (!QTest::currentTestFailed()) return;
        // Kept in the build's folder for tests, one picture per run.
        const QString folder =
            qEnvironmentVariableIsEmpty("LUMO_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("LUMO_TEST_TMP");
        const QString path =
            QDir(folder).filePath(QStringLiteral("acceptance-failure-%1.png").arg(QCoreApplication::applicationPid()));
        if (Screen(QRect(0, 0, 1600, 1200)).save(path)) qInfo("the screen at the failure: %s", qPrintable(path));
    }

    void aNewUsersRun() {
        QElapsedTimer clock;
        clock.start();
        const QString clip = TexturedColourClip();
        QVERIFY(!clip.isEmpty());
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString a = work.filePath(QStringLiteral("a.mp4")), b = work.filePath(QStringLiteral("b.mp4")),
                      c = work.filePath(QStringLiteral("c.mp4"));
        for (const QString& link : {a, b, c}) QVERIFY(QFile::link(clip, link));
        const QString picture = work.filePath(QStringLiteral("tag.png"));
        QImage green(120, 90, QImage::Format_RGB32);
        green.fill(QColor(40, 200, 90));
        QVERIFY(green.save(picture));
        const QString out = work.filePath(QStringLiteral("out"));
        TagServer server(QByteArray(lumo::tag::kBuiltInSignKey));
        {
            QSettings ini(lumo::projectPaths().configIni, QSettings::IniFormat);
            ini.setValue(QStringLiteral("db"), QStringLiteral("127.0.0.1"));
            ini.setValue(QStringLiteral("port"), server.port());
        }
        const int64_t duration = int64_t(kColourSeconds) * kSecond;
        MoveTo(QPoint(1590, 1190));  // the pointer away from the windows

        // ---- start with two files: both rows ----
        run = StartFirst({QStringLiteral("-localfile"), a, b, QStringLiteral("-en")});
        QVERIFY(run);
        QVERIFY(waitForMainWindow());
        const Twin twin({a, b}, WindowOf(pid()).rect.size());
        // The rows as the twin paints them, the file names' part.
        const auto names = [&](int row) { return twin.row(row).adjusted(26, 4, -120, -4); };
        const auto twinList = [&] { return twin.ui.tableView->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        const auto inTwinList = [&](int row) {
            return names(row).translated(-twin.rectOf(twin.ui.tableView).topLeft());
        };
        // Taken from the twin: the screen may not show the list yet.
        const QImage emptyRow = twinList().copy(inTwinList(2));
        std::vector<QImage> firstRows;
        QVERIFY(WaitUntil(
            [&] {
                firstRows = {shot(names(0)), shot(names(1))};
                return firstRows[0] != emptyRow && firstRows[1] != emptyRow && firstRows[0] != firstRows[1];
            },
            kWait));
        const QImage twinRows = twinList();
        for (int i : {0, 1}) {
            firstRows[size_t(i)] = SteadyScreen(names(i).translated(origin)).convertToFormat(QImage::Format_RGB32);
            QCOMPARE(firstRows[size_t(i)], twinRows.copy(inTwinList(i)));
        }
        QCOMPARE(shot(names(2)), emptyRow);

        // ---- a double-click on a: it plays ----
        const QRect frame = twin.rectOf("video_wnd_frame");
        QVERIFY(click(twin.row(0).center(), 2));
        int first = -1;
        QVERIFY(WaitUntil([&] { return (first = shownSecond(frame)) >= 0; }, kWait));
        QVERIFY(WaitUntil([&] { return shownSecond(frame) > first; }, kWait));

        // ---- a click on the bar seeks there and pauses ----
        QVERIFY(click(twin.barPoint(20 * kSecond + kSecond / 2, duration)));
        QVERIFY(waitForSecond(frame, 20));
        QTest::qWait(1500);
        QCOMPARE(shownSecond(frame), 20);

        // ---- one frame on from the last frame of second 30 ----
        jumpTo(twin, QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("30"), QStringLiteral("960"));
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitForSecond(frame, 30));
        QTest::qWait(500);
        QCOMPARE(shownSecond(frame), 30);
        const QRect tools = twin.rectOf(twin.video()->findChild<xTools_ui*>());
        const QImage noTools = shot(tools);
        QVERIFY(MoveTo(origin + frame.center()) && MoveTo(origin + frame.center() + QPoint(5, 5)));
        QVERIFY(WaitUntil([&] { return shot(tools) != noTools; }, kWait));
        QVERIFY(click(twin.at(twin.video()->findChild<xTools_ui*>(), "btnNextFrame")));
        QVERIFY(waitForSecond(frame, 31));

        // ---- at 61 s a tag with title, address and picture ----
        jumpTo(twin, QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("000"));
        if (QTest::currentTestFailed()) return;
        QVERIFY(waitForSecond(frame, 61));
        const QRect title = twin.rectOf(Twin::child(twin.editor(), "le_title"));
        const QImage noEditor = shot(title);
        QVERIFY(click(twin.at(twin.video()->tagPanel(), "mFrameAdd")));
        QVERIFY(WaitUntil([&] { return shot(title) != noEditor; }, kWait));
        QVERIFY(click(title.center()) && Type(QStringLiteral("Sixty one")));
        QVERIFY(click(twin.at(twin.editor(), "le_url")) && Type(QStringLiteral("http://example.org/61")));
        // The picture's button shows while the pointer is over the frame.
        const QRect pick = twin.rectOf(Twin::child(twin.editor(), "btnSelectDirectory_3"));
        const QImage noPick = shot(pick);
        QVERIFY(MoveTo(origin + twin.rectOf(Twin::child(twin.editor(), "frame")).topLeft() + QPoint(3, 3)));
        QVERIFY(MoveTo(origin + pick.center()));
        QVERIFY(WaitUntil([&] { return shot(pick) != noPick; }, kWait));
        QVERIFY(click(pick.center()));
        const XWindow chooser = WaitForBoxes(pid(), 1);
        QVERIFY(chooser.id != 0);
        SteadyScreen(chooser.rect);  // drawn and listening
        QVERIFY(Type(picture) && Keys({QStringLiteral("Return")}));
        QVERIFY(WaitUntil([&] { return BoxWindows(pid()).isEmpty(); }, kWait));

        // The marker stands on the middle of the picture; it is dragged off.
        // The picture stands in the middle of the frame once what the
        // chooser covered is drawn again.
        QRect surface;
        QVERIFY2(WaitUntil(
                     [&] {
                         surface = ColourArea(shot(frame), 61).translated(frame.topLeft());
                         const QPoint off = surface.center() - frame.center();
                         return surface.width() > 300 && surface.height() > 150 && std::abs(off.x()) <= 2 &&
                                std::abs(off.y()) <= 2;
                     },
                     kWait),
                 qPrintable(QStringLiteral("%1x%2").arg(surface.width()).arg(surface.height())));
        const QSize marker = QImage(QStringLiteral(LUMO_INSTALLED_DIR "/images/video_tag.png")).size();
        const QPoint foot(surface.left() + surface.width() / 2, surface.top() + surface.height() / 2);
        const QPoint moveBy(100, 50);
        const QPoint onMarker = foot - QPoint(0, marker.height() / 2);
        QVERIFY(WaitUntil([&] { return SecondOfColour(shot(QRect(onMarker, QSize(1, 1))).pixel(0, 0)) != 61; }, kWait));
        QVERIFY(Drag(origin + onMarker, origin + onMarker + moveBy));
        // Drawn where it was dropped before the tag is saved.
        QVERIFY(WaitUntil(
            [&] {
                return SecondOfColour(shot(QRect(onMarker, QSize(1, 1))).pixel(0, 0)) == 61 &&
                       SecondOfColour(shot(QRect(onMarker + moveBy, QSize(1, 1))).pixel(0, 0)) != 61;
            },
            kWait));
        const double wantX = (foot.x() + moveBy.x() - surface.left()) * 100.0 / surface.width();
        const double wantY = (foot.y() + moveBy.y() - surface.top()) * 100.0 / surface.height();
        QVERIFY(click(twin.at(twin.editor(), "btnSave")));
        // Saved into the project with a's tag file; the editor gone.
        QVERIFY(WaitUntil([&] { return !SavedTagFile(0).isEmpty(); }, kWait));
        const QRect right = title.adjusted(title.width() / 2, 0, 0, 0);
        QVERIFY(WaitUntil([&] { return shot(right) == noEditor.copy(right.translated(-title.topLeft())); }, kWait));

        // ---- SD and an output folder ----
        QVERIFY(click(twin.at("btnSet")));
        const XWindow setting = WaitForBoxes(pid(), 1);
        QVERIFY(setting.id != 0);
        QCOMPARE(setting.rect.size(), twin.ui.settingDlg->size());
        QVERIFY(ClickAt(setting.rect.topLeft() + InDialog(*twin.ui.settingDlg, "btnSD")));
        QVERIFY(ClickAt(setting.rect.topLeft() + InDialog(*twin.ui.settingDlg, "btnOK")));
        QVERIFY(WaitUntil([&] { return BoxWindows(pid()).isEmpty(); }, kWait));
        QVERIFY(click(twin.at("lineEdit")) && Keys({QStringLiteral("ctrl+a")}) && Type(out));

        // ---- Begin: both converted; a's JRF holds the tag ----
        QElapsedTimer conversion;
        conversion.start();
        QVERIFY(click(twin.at("btnBegin")));
        QStringList jrfs;
        QVERIFY(WaitUntil(
            [&] {
                jrfs = FilesOf(out, QStringLiteral("jrf"));
                return jrfs.size() == 2 && Finished(jrfs[0]) && Finished(jrfs[1]);
            },
            kConversionWait));
        qInfo("the conversion took %.1f s", conversion.elapsed() / 1000.0);
        QVERIFY(QFileInfo(jrfs[0]).fileName().startsWith(QLatin1Char('a')));
        lumo::jrf::CJRFReader reader;
        QCOMPARE(reader.Open(jrfs[0].toStdString()), lumo::jrf::ReadError::None);
        const QString filmHash = QString::fromStdString(reader.Info().Hash());
        QCOMPARE(reader.Tags().size(), size_t(1));
        const JRF_VideoTag& tag = *reader.Tags()[0];
        QCOMPARE(QString::fromStdU16String(tag.title), QStringLiteral("Sixty one"));
        QCOMPARE(QString::fromStdU16String(tag.url), QStringLiteral("http://example.org/61"));
        QCOMPARE(tag.start, 61 * kSecond);
        QCOMPARE(tag.end, 71 * kSecond);
        QCOMPARE(tag.pointCount, 10);
        QVERIFY2(std::abs(tag.points[0].x - wantX) <= 1.0 && std::abs(tag.points[0].y - wantY) <= 1.0,
                 qPrintable(QStringLiteral("(%1, %2) for (%3, %4)")
                                .arg(tag.points[0].x)
                                .arg(tag.points[0].y)
                                .arg(wantX)
                                .arg(wantY)));
        for (int k = 1; k < 10; ++k) {  // the later records follow the dropped one
            QCOMPARE(tag.points[k].x, tag.points[0].x);
            QCOMPARE(tag.points[k].y, tag.points[0].y);
        }
        const QImage stored = QImage::fromData(tag.picture.get(), int(tag.pictureLength));
        QVERIFY(!stored.isNull());
        QCOMPARE(stored.pixel(stored.width() / 2, stored.height() / 2), qRgb(40, 200, 90));

        // ---- export JRP ----
        const QString jrp = out + QStringLiteral("/a.jrp");
        QVERIFY(!QFileInfo::exists(jrp));
        const XWindow exporting = clickForBox(twin.at("btnExportJRP"));
        QVERIFY(exporting.id != 0);
        std::vector<std::shared_ptr<xClip>> exported;
        QString hash, film;
        QVERIFY(WaitUntil([&] { return readJrpFile(jrp, exported, hash, film) && exported.size() == 1; }, kWait));
        QCOMPARE(exported[0]->getTitle(), QStringLiteral("Sixty one"));
        QCOMPARE(hash, filmHash);
        QVERIFY(KeysTo(exporting, {QStringLiteral("Escape")}));
        QVERIFY(WaitUntil([&] { return BoxWindows(pid()).isEmpty(); }, kWait));

        // ---- the Picnote: a session and an upload, a stamped JPEG ----
        // The film's session opened with the run's upload serves the Picnote's.
        const auto count = [&](uint16_t command) {
            int n = 0;
            for (const LoggedRequest& request : server.log()) n += request.command == command && request.error.empty();
            return n;
        };
        QVERIFY(count(lumo::tag::kCreateSession) >= 1);
        const int uploadsBefore = count(lumo::tag::kUploadTag);
        const XWindow picnote = clickForBox(twin.at("btnGenSeed"));
        QVERIFY(picnote.id != 0);
        xUpload_ui uploadTwin;
        QVERIFY(ClickAt(picnote.rect.topLeft() + InDialog(uploadTwin, "btnUploadEx")));
        const XWindow summary = WaitForBoxes(pid(), 2);
        QVERIFY(summary.id != 0);
        const QList<XWindow> open = BoxWindows(pid());
        QVERIFY(KeysTo(open.back(), {QStringLiteral("Escape")}));  // not "View pictures"
        QVERIFY(WaitUntil([&] { return BoxWindows(pid()).size() == 1; }, kWait));
        QVERIFY(KeysTo(BoxWindows(pid()).front(), {QStringLiteral("Escape")}));
        QVERIFY(WaitUntil([&] { return BoxWindows(pid()).isEmpty(); }, kWait));
        for (const LoggedRequest& request : server.log()) QVERIFY2(request.error.empty(), request.error.c_str());
        QCOMPARE(count(lumo::tag::kUploadTag), uploadsBefore + 1);
        const QStringList jpegs = FilesOf(out, QStringLiteral("jpg"));
        QCOMPARE(jpegs.size(), 1);
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
                       {QStringLiteral("-a"), QStringLiteral("-s3"), QStringLiteral("-Copyright"), jpegs[0]});
        QVERIFY(exiftool.waitForFinished(20'000));
        const QString seed = QString::fromUtf8(exiftool.readAllStandardOutput());
        QVERIFY2(seed.contains(QLatin1String("lumo://")) && seed.contains(filmHash), qPrintable(seed));
        ImageTaskInfo info;
        std::memset(&info, 0, sizeof info);
        QCOMPARE(GetImageTaskInfo(jpegs[0].toStdU16String().c_str(), &info, 1), 0);
        QCOMPARE(QString::fromLatin1(info.filmHash), filmHash);

        // ---- a new run, closed while it converts: "Yes", load them next time ----
        QVERIFY(click(twin.at("btnBegin")));
        answer({QStringLiteral("Task completed, do you want to restart?"), true, true, false, {}, {}}, "btnOK");
        if (QTest::currentTestFailed()) return;
        // Closed once the new run writes its first output.
        QVERIFY(WaitUntil([&] { return FilesOf(out, QStringLiteral("jrf")).size() > jrfs.size(); }, kWait));
        QVERIFY(click(twin.at(twin.ui.titleBar, "btnClose")));
        answer({QStringLiteral("Transcoding, are you sure to quit?"), true, true, false, {}, {}}, "btnOK");
        if (QTest::currentTestFailed()) return;
        answer({QStringLiteral("There are some file has not complete.Would you load them at next time?"), true, true,
                true, QStringLiteral("Yes"), QStringLiteral("No")},
               "btnOK");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(run->waitForExit(60s), 0);
        QCOMPARE(QSettings(lumo::projectPaths().configIni, QSettings::IniFormat)
                     .value(QStringLiteral("paramex/model"))
                     .toInt(),
                 2);  // SD

        // ---- a new start: the tasks and the tag are back ----
        run = StartFirst({QStringLiteral("-en")});
        QVERIFY(run);
        QVERIFY(waitForMainWindow());
        MoveTo(QPoint(1590, 1190));
        QVERIFY(ProjectHolds({a, b}));
        QVERIFY(WaitUntil(
            [&] {
                const QImage rowA = shot(names(0)), rowB = shot(names(1));
                return rowA != emptyRow && rowB != emptyRow && rowA != rowB;
            },
            kWait));
        QCOMPARE(shot(names(2)), emptyRow);
        QVERIFY(click(twin.row(0).center(), 2));
        const QPoint onTag = twin.barPaintPoint(65 * kSecond, duration);
        QVERIFY(WaitUntil([&] { return shot(QRect(onTag, QSize(1, 1))).pixel(0, 0) == kTagColour; }, kWait));

        // ---- a later start hands over a third file ----
        QVERIFY(HandOver({QStringLiteral("-localfile"), c}));
        QVERIFY(ProjectHolds({a, b, c}));
        QVERIFY(WaitUntil([&] { return shot(names(2)) != emptyRow; }, kWait));
        qInfo("the run took %.1f s", clock.elapsed() / 1000.0);
    }
};

LUMO_GUI_TEST_MAIN(AcceptanceTest)
#include "AcceptanceTest.moc"
