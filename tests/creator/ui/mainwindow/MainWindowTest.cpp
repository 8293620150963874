// The main window on a real X server of 1600 x 1200 over the real task
// manager, core and plug-ins on clips generated here (its output folder
// check runs offscreen, in MainWindowLookTest): Begin, a real conversion,
// the disk-full message (a child on a small tmpfs), the close questions by
// the title bar and by the window manager, the two modes, the Setting
// dialog's place, the JRP export, the Picnote dialog, drag-moving,
// maximising to the work area and config.ini after exit. Boxes are answered
// through the answer hook, file dialogs through the chooser; pointer
// gestures go through xdotool.
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <map>
#include <memory>

#include "../../common/Clips.h"
#include "../../common/ShapeClips.h"
#include "creator/core/desktop/StyleSheets.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/OutputFiles.h"
#include "creator/core/formats/OutputFolder.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "creator/ui/dialogs/mediainfo/xMediaInfo_ui.h"
#include "creator/ui/dialogs/picnote/xUploadTable_ui.h"
#include "creator/ui/dialogs/picnote/xUpload_ui.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xFrameTools_ui.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "mediainfo/JRFReader.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// Drives the program's main window end to end. Each slot builds a MainWorld, which first wires the
// test's hold flags into the core's hashing and project-load hooks and then creates the
// xTranscoder. The slot acts through the title bar, the bottom bar, the list rows and real pointer
// events, and reads the results back from the core, the widgets, the project folder and
// config.ini. init resets config.ini and the project folder before every slot and every data row,
// so each case begins as a first start; cases about the next start build a second MainWorld in the
// same process after destroyWindow. Cases that need a mount re-run this binary as a child chosen
// by environment variables, and accept it only when its output holds the PASS line of that
// function or row.
constexpr int kWait = 60'000;
// Preview positions are counted at ten million per second, so 30 * kSecond is the 30 s start of a
// tag and 33 * kSecond is a second past its 2 s end. kWait (60 000 ms) caps how long a hold can
// park a thread and bounds the longer waits.
constexpr int64_t kSecond = 10'000'000;
// Set in a child run. The disk-full parent sets it to the tmpfs mount that the child converts
// into. The mounting rows of runFaults set it to "-" only so that initTestCase returns before the
// X server checks, which an offscreen child would fail.
constexpr char kChildDir[] = "LUMO_MAIN_CHILD_DIR";
// Names the one runFaults data row a child process runs; in that child every other row skips, and
// the row's own PASS line is what the parent looks for.
constexpr char kFaultRow[] = "LUMO_MAIN_FAULT_ROW";

// The box texts below are compared exactly against what Boxes records, so each must match the
// program's wording character for character, spaces and punctuation included.
const QString kUnfinished = QStringLiteral("There are some file has not complete.Would you load them at next time?");
const QString kQuitRunning = QStringLiteral("Transcoding, are you sure to quit?");
const QString kDiscard = QStringLiteral("You are editing a tag now.Do you want discard it?");
const QString kRestart = QStringLiteral("Task completed, do you want to restart?");
const QString kTooManyTags = QStringLiteral("There are more than 10 video tag in task!");
const QString kDiskFull = QStringLiteral("Disk is full. Make sure you have enough space and try again.");
const QString kNoFolder = QStringLiteral("Please select valid output folder");
const QString kNoClips = QStringLiteral("Not exist any valid clips now!");
const QString kNoTags = QStringLiteral("There is no video tag added in task!");

// Short form for turning coordinates and counts into xdotool arguments and messages.
QString N(int value) { return QString::number(value); }

QString ConfigIni() { return lumo::projectPaths().configIni; }
QString ProjectFolder() { return lumo::projectPaths().folder; }
// Opens a new QSettings on every call. A key that was never written comes back as an invalid
// QVariant, which the autosave case relies on to see that a fresh start has no "autoload" key.
QVariant ConfigValue(const QString& key) { return QSettings(ConfigIni(), QSettings::IniFormat).value(key); }
// Bare file names only, not paths; an empty list when the project folder does not exist, as after
// FreshStart.
QStringList ProjectFiles() {
    return QDir(ProjectFolder()).entryList({QStringLiteral("*.prj"), QStringLiteral("*.jrp")}, QDir::Files);
}

// 61 s with sound, small and quick to convert.
QString SoundClip() {
    // 61 s of test pattern at 10 frames per second with a key frame every 10 frames, so one per
    // second, plus stereo AAC sound. The small frame keeps conversions short. An empty result
    // means the clip could not be made, which initTestCase checks once.
    return Q(MakeClip("main_sound.mp4",
                      "-f lavfi -i testsrc=size=96x64:rate=10:duration=61 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100:duration=61 -ac 2 -c:a aac -b:a 48k -c:v libx264 -preset "
                      "ultrafast -pix_fmt yuv420p -g 10"));
}
// Noise that keeps its size through the encoder.
QString NoisyClip() {
    // Temporal noise at full strength makes every frame differ, so the encoder cannot shrink the
    // output. At 4000Kbps this fills the 768 KiB tmpfs within one run.
    return Q(MakeClip("main_noise.mp4",
                      "-f lavfi -i testsrc2=size=160x120:rate=10:duration=61,noise=alls=100:allf=t -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100:duration=61 -ac 2 -c:a aac -b:a 48k -c:v libx264 -preset "
                      "ultrafast -pix_fmt yuv420p -g 10"));
}
// Larger than the splitter reads ahead: a fault in the file is met.
QString FaultClip() {
    // At 320x240 and 25 frames per second, with a key frame each second and the index moved to the
    // front by +faststart, the first task is still converting when a case breaks its source or its
    // folder.
    return Q(MakeClip("main_fault.mp4",
                      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=61,noise=alls=40:allf=t -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100:duration=61 -ac 2 -c:a aac -b:a 48k -c:v libx264 -preset "
                      "ultrafast -pix_fmt yuv420p -g 25 -movflags +faststart"));
}
// Runs mount with the arguments (in the test's own user namespace).
bool Mount(const QStringList& arguments) {
    // Output goes straight to the test's own output. The result is true only when mount ends
    // within 30 s with a normal exit and code 0, so a hang or a refused mount fails the calling
    // QVERIFY.
    QProcess mount;
    mount.setProcessChannelMode(QProcess::ForwardedChannels);
    mount.start(QStringLiteral("mount"), arguments);
    return mount.waitForFinished(30'000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
}

// A start as after installing: no config.ini and no saved project. Uploads
// go to a local port that refuses at once.
void FreshStart() {
    // Order matters: the old file and folder go first, then the folder for config.ini is made
    // again, so the QSettings below writes a file holding only these two keys.
    QFile::remove(ConfigIni());
    QDir(ProjectFolder()).removeRecursively();
    QDir().mkpath(QFileInfo(ConfigIni()).absolutePath());
    QSettings settings(ConfigIni(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("db"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("port"), 1);
    settings.sync();
    // The upload engine is a single instance that lives across slots, so it has to re-read
    // config.ini here; otherwise it would keep the address of an earlier case.
    xUploadEngine::instance()->loadSettings(ConfigIni());
}

// The program's main window over the core of this process, as start-up
// makes it. The hashing of a source can be held, so a run stays in its
// first step as long as a case needs.
class MainWorld {
public:
    // PULSE_SERVER points PulseAudio clients at a socket path that does not exist, so playing a
    // preview reaches no sound server.
    MainWorld() {
        setenv("PULSE_SERVER", "unix:/nonexistent/lumo-pulse", 1);
        ListManager* manager = core.manager.get();
        // Each hashing piece first waits while the flag is set. The wait also ends when the
        // manager sets abortHashing_, which is how a Cancel click ends a held run at once, and
        // after kWait at the latest. The lambda owns a copy of the shared flag, so the flag lives
        // as long as the hook does.
        core->hashOptions_.beforePiece = [hold = hold_, manager](int32_t) {
            QElapsedTimer held;
            held.start();
            while (hold->load() && !manager->abortHashing_ && held.elapsed() < kWait) QThread::msleep(5);
        };
        // Holds the project load before its second source.
        core->beforeLoadAdd_ = [hold = loadHold_, probes = std::make_shared<int>(0)](const QString&) {
            QElapsedTimer held;
            held.start();
            if (++*probes == 1) return;
            while (hold->load() && held.elapsed() < kWait) QThread::msleep(5);
        };
        // Both hooks are in place before the window exists, so a project load that starts with the
        // window already meets them. The application's mainWindow pointer is set to mirror
        // start-up.
        window = std::make_unique<xTranscoder>(core.manager);
        LumoApplication::instance()->mainWindow = window.get();
    }
    // Holds are released before the window goes, so no hashing or loading thread stays parked for
    // up to a minute during teardown. Calling destroyWindow twice is harmless: the second reset
    // finds no window.
    ~MainWorld() { destroyWindow(); }
    MainWorld(const MainWorld&) = delete;
    MainWorld& operator=(const MainWorld&) = delete;

    // The saved project comes in after the window shows; unless told, this
    // waits for it.
    bool show(QPoint at = QPoint(100, 60), bool waitForProject = true) {
        window->move(at);
        window->show();
        window->installVideoEventFilter();
        if (!QTest::qWaitForWindowExposed(window.get(), kWait)) return false;
        return !waitForProject || WaitUntil([&] { return !core->isLoadingProject(); }, kWait);
    }
    // As start-up does after the event loop: the window goes first.
    void destroyWindow() {
        // Both flags are cleared first and the application's pointer second, so no thread waits on
        // a hold and the application never points at a window that is being destroyed.
        hold_->store(false);
        loadHold_->store(false);
        LumoApplication::instance()->mainWindow = nullptr;
        window.reset();
    }
    void holdHashing(bool on) { hold_->store(on); }
    void holdProjectLoad(bool on) { loadHold_->store(on); }

    xMain_UI* ui() const { return window->widgets(); }
    Ui::xBottom_uiClass& bar() const { return ui()->bottom->form(); }
    xVideoWnd_ui* video() const { return ui()->videoWnd; }
    xTableView_ui* list() const { return ui()->tableView; }
    int engine() const { return core->getEngineState(); }
    // Polls the engine state until it equals state, within kWait; false on a timeout.
    bool waitEngine(int state) {
        return WaitUntil([&] { return engine() == state; }, kWait);
    }
    // Adds through the list as a drop would, which saves the project.
    int add(const QString& path) {
        const int before = core->taskCount();
        list()->addFiles({path});
        if (core->taskCount() != before + 1) return -1;
        return core->taskAtRow(before)->getTaskId();
    }
    // Every tag spans 2 s from start. The clip is returned only when the core reports kClipAdded,
    // so a refused tag gives nullptr and fails the caller's QVERIFY.
    std::shared_ptr<xClip> tag(int task, int start, const QString& title, bool checked = true) {
        auto clip = Tag(task, start, start + 2, title);
        clip->setChecked(checked);
        return core->addClip(task, clip) == xTaskManager::kClipAdded ? clip : nullptr;
    }
    // Types the path key by key after clearing, so the line edit changes as it would under the
    // user's hands rather than by a direct setText.
    void setFolder(const QString& folder) {
        bar().lineEdit->clear();
        QTest::keyClicks(bar().lineEdit, folder);
    }
    // The list row of a task, in the list's coordinates.
    QRect rowRect(int row, int child = -1) const {
        QModelIndex index = list()->model()->index(row, 0);
        if (child >= 0) index = list()->model()->index(child, 0, index);
        return list()->visualRect(index);
    }
    void click(QPushButton* button) const { QTest::mouseClick(button, Qt::LeftButton); }
    // Clicks a task row (child -1) or a tag row with the real pointer.
    bool clickRow(int row, int child = -1, int times = 1) const {
        const QPoint at = list()->viewport()->mapToGlobal(rowRect(row, child).center());
        QStringList args{"mousemove", N(at.x()), N(at.y()), "click"};
        if (times > 1)
            args << "--repeat" << N(times) << "--delay"
                 << "80";
        return XdoTool(args << "1");
    }
    // Two tasks with a tag each (at 30 s and at 45 s), the first shown in
    // the video and both task rows open on their tag rows: the first
    // task's tag, null when a step failed.
    std::shared_ptr<xClip> showTwoTaggedTasks(const QString& name) {
        // Task a's tag starts at 30 s and b's at 45 s. A double-click on row 0 puts task a in the
        // video. Row 1 is opened before row 0, and a row that is already open is not clicked
        // again, since a click on an open row could close it. Any failed step returns nullptr so
        // that the caller's QVERIFY stops the case.
        const int a = add(LinkTo(SoundClip(), name + QStringLiteral("-a.mp4")));
        const int b = add(LinkTo(SoundClip(), name + QStringLiteral("-b.mp4")));
        const auto first = tag(a, 30, name);
        if (!first || !tag(b, 45, QStringLiteral("other")) || !clickRow(0, -1, 2)) return nullptr;
        if (!WaitUntil([&] { return video()->taskId() == a && video()->preview(); })) return nullptr;
        for (int row : {1, 0}) {
            const auto open = [&] { return list()->isExpanded(list()->model()->index(row, 0)); };
            if (!open() && (!clickRow(row) || !WaitUntil(open))) return nullptr;
        }
        return first;
    }
    // Looks the button up by object name in the title bar; null when no such child exists.
    QPushButton* titleButton(const char* name) const {
        return ui()->titleBar->findChild<QPushButton*>(QLatin1String(name));
    }

    // Declared before window, so even without destroyWindow the window is destroyed before the
    // core it was built over.
    ListCore core;
    std::unique_ptr<xTranscoder> window;

private:
    // Shared pointers, because the hooks in the core hold copies of their own; a hook that runs
    // after this object is gone still reads a live flag.
    std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> loadHold_ = std::make_shared<std::atomic<bool>>(false);
};

// Waits a moment in which nothing is meant to happen.
void Settle(int ms = 300) { QTest::qWait(ms); }

// The X window manager's close: WM_DELETE_WINDOW sent to the window.
bool CloseFromWindowManager(QWidget* window) {
    // Returns false when the application is not on an X connection, as in an offscreen child. True
    // only means the message was sent; the close itself arrives later through the event loop.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    // Interns an atom by name. A failed reply gives XCB_ATOM_NONE, and the reply is freed either
    // way because xcb hands it over to the caller.
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    // A 32-bit ClientMessage of type WM_PROTOCOLS that carries WM_DELETE_WINDOW and a timestamp is
    // what a window manager sends when its close is used. With an empty event mask, X delivers it
    // to the client that created the window, which here is this process.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Flushed so the event leaves at once rather than waiting for the next request on the
    // connection.
    xcb_flush(connection);
    return true;
}

// Integer midpoint from left/right and top/bottom, where right() is left + width - 1. A frame at x
// 40 with width 1156 has right() 1195, so its centre x is (40 + 1195) / 2 = 617. The Setting
// dialog check allows one pixel either way for this rounding.
QPoint Centre(const QRect& r) { return {(r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2}; }

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Closing the main window must not end the application, because several cases open a second
    // window afterwards. The working folder has to be the program's folder so that the relative
    // main.qss opens. A child process returns before the X server checks, since it runs offscreen.
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        QCOMPARE(QDir::setCurrent(QStringLiteral(LUMO_PROGRAM_DIR)), true);
        QFile qss(QStringLiteral("main.qss"));
        QVERIFY(qss.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
        if (qEnvironmentVariableIsSet(kChildDir)) return;
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1600, 1200));
        // Makes the shared sound clip once, before any case, and fails early if it cannot be made.
        QVERIFY(!SoundClip().isEmpty());
    }
    // QtTest calls this before every slot and before every data row, so no case sees the
    // config.ini or the project of the one before.
    void init() { FreshStart(); }

    // ---- Begin ----

    void begin_data() {
        // answers are handed to the boxes in order; by the rows' names, 0 is Cancel, 1 is Yes or
        // OK and 2 is No. asked is the expected list of box texts, and starts says whether a run
        // must begin.
        QTest::addColumn<int>("tasks");
        QTest::addColumn<bool>("firstFinished");
        QTest::addColumn<int>("checkedTags");  // of the last task
        QTest::addColumn<int>("uncheckedTags");
        QTest::addColumn<QString>("chosen");  // "-": no chooser expected; "": cancelled
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("starts");
        const QString none = QStringLiteral("-");
        const QString h264 = QStringLiteral("H264+OGG");
        // With an empty list, Begin opens the file chooser. A cancelled chooser starts nothing,
        // while a chosen file is added and the run starts.
        QTest::newRow("an empty list, the chooser cancelled")
            << 0 << false << 0 << 0 << QString() << h264 << QList<int>{} << QStringList{} << false;
        QTest::newRow("an empty list, a file chosen")
            << 0 << false << 0 << 0 << QStringLiteral("chosen.mp4") << h264 << QList<int>{} << QStringList{} << true;
        // A finished first task makes Begin ask about a restart first; Cancel starts nothing and
        // YES restarts every task.
        QTest::newRow("finished, Cancel")
            << 1 << true << 0 << 0 << none << h264 << QList<int>{0} << QStringList{kRestart} << false;
        QTest::newRow("finished, YES restarts all")
            << 2 << true << 0 << 0 << none << h264 << QList<int>{1} << QStringList{kRestart} << true;
        // Only checked tags of a task count. Eleven are refused with a box, ten pass, and two more
        // unchecked ones do not change that.
        QTest::newRow("eleven checked tags")
            << 2 << false << 11 << 0 << none << h264 << QList<int>{1} << QStringList{kTooManyTags} << false;
        QTest::newRow("ten checked tags")
            << 2 << false << 10 << 0 << none << h264 << QList<int>{} << QStringList{} << true;
        QTest::newRow("ten checked, two unchecked")
            << 2 << false << 10 << 2 << none << h264 << QList<int>{} << QStringList{} << true;
        // An encoder text that the program does not recognise is added to the combo by the case;
        // the run must not start, and no box is shown.
        QTest::newRow("no encoder recognised")
            << 1 << false << 0 << 0 << none << QStringLiteral("HEVC+OGG") << QList<int>{} << QStringList{} << false;
    }
    void begin() {
        QFETCH(int, tasks);
        QFETCH(bool, firstFinished);
        QFETCH(int, checkedTags);
        QFETCH(int, uncheckedTags);
        QFETCH(QString, chosen);
        QFETCH(QString, encoder);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, asked);
        QFETCH(bool, starts);
        QTemporaryDir out;
        // The conversion settings are set before MainWorld exists, so the window starts from them.
        QuickSettings();
        MainWorld world;
        QVERIFY(world.show());
        world.setFolder(out.path());
        // Held hashing keeps a started run in its first step, so no task can finish and no output
        // is written before the case cancels.
        world.holdHashing(true);
        std::vector<int> ids;
        for (int i = 0; i < tasks; ++i)
            ids.push_back(world.add(LinkTo(SoundClip(), QStringLiteral("begin%1.mp4").arg(i))));
        // Rows with a finished task always have at least one task, so ids[0] exists.
        if (firstFinished) world.core->putState(ids[0], TASK_FINISHED);
        // Tags go on the last task only, 3 s apart and 2 s long: with twelve tags the last spans
        // 33 s to 35 s, inside the 61 s clip. Rows with no tasks have no tags, so ids.back() is
        // never read on an empty vector.
        for (int i = 0; i < checkedTags + uncheckedTags; ++i)
            QVERIFY(world.tag(ids.back(), 3 * i, QStringLiteral("t%1").arg(i), i < checkedTags));
        // setCurrentText leaves the combo unchanged when no item has that text, so an unknown
        // encoder is added as an item and then selected, which makes the combo really show it.
        world.ui()->settingDlg->form().cbx_encode->setCurrentText(encoder);
        if (world.ui()->settingDlg->form().cbx_encode->currentText() != encoder) {
            world.ui()->settingDlg->form().cbx_encode->addItem(encoder);
            world.ui()->settingDlg->form().cbx_encode->setCurrentText(encoder);
        }

        std::vector<lumo::ChooserRequest> requests;
        // Both "-" and the cancelled row give an empty path, and an empty path makes the chooser
        // return no files.
        const QString chosenPath =
            chosen.isEmpty() || chosen == QLatin1String("-") ? QString() : LinkTo(SoundClip(), chosen);
        // While the scope lives, the file dialog is replaced by this lambda, which records every
        // request so the case can count them and check their kind, caption and filter.
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest& request) {
            requests.push_back(request);
            return chosenPath.isEmpty() ? QStringList() : QStringList{chosenPath};
        });
        Boxes boxes(std::vector<int>(answers.begin(), answers.end()), 0);
        // A click on a disabled button does nothing, so the empty-list rows call the slot
        // directly, as the list's hint does.
        if (tasks == 0) {
            // Nothing to begin: the button is off; the list's hint asks the same.
            QVERIFY(!world.bar().btnBegin->isEnabled());
            world.window->on_btnBegin_clicked();
        } else {
            QVERIFY(world.bar().btnBegin->isEnabled());
            world.click(world.bar().btnBegin);
        }
        QCOMPARE(boxes.texts, asked);
        // One chooser request exactly when the row names a chooser outcome, and none when the row
        // is marked "-".
        QCOMPARE(int(requests.size()), chosen == QLatin1String("-") ? 0 : 1);
        if (!requests.empty()) {
            QCOMPARE(requests[0].kind, lumo::ChooserRequest::OpenFiles);
            QCOMPARE(requests[0].caption, QStringLiteral("Select one or more files to open"));
            QCOMPARE(requests[0].filter, QStringLiteral("Media files (*.*)"));
        }
        // A run that starts turns the Begin button to its styleSheetBegin1 look and enables
        // Cancel. The output folder is reported with a trailing '/', so it is compared against the
        // typed path plus one.
        if (starts) {
            QVERIFY(world.waitEngine(ENGINE_TRANSCODING));
            QVERIFY(WaitUntil([&] { return world.bar().btnBegin->styleSheet() == styleSheetBegin1; }));
            QVERIFY(world.bar().btnCancel->isEnabled());
            QCOMPARE(world.core->countTasksInState(TASK_FINISHED), 0);
            QCOMPARE(world.core->outputDir(), out.path() + '/');
            // Cancel ends the held hashing through abortHashing_, so the engine stops well within
            // kWait.
            world.click(world.bar().btnCancel);
            QVERIFY(world.waitEngine(ENGINE_STOP));
        } else {
            // No start is proven by waiting a while and then finding the engine stopped, no task
            // in hashing and the finished count unchanged.
            Settle();
            QCOMPARE(world.engine(), int(ENGINE_STOP));
            QCOMPARE(world.core->countTasksInState(TASK_HASHING), 0);
            QCOMPARE(world.core->countTasksInState(TASK_FINISHED), firstFinished ? 1 : 0);
        }
        // After the too-many-tags box, the list selects the task whose tags were refused.
        if (checkedTags > 10) QCOMPARE(world.list()->selectedItems(), QList<int>{ids.back()});
    }

    // State 1 pauses, state 2 resumes; neither checks the folder nor the tags
    // again, so a run whose folder vanished is paused without making it anew.
    // A run pauses the preview.
    void pauseAndResume() {
        QTemporaryDir out;
        QuickSettings();
        MainWorld world;
        QVERIFY(world.show());
        // The subfolder does not exist yet, and the run makes it. It is removed during the run,
        // and after the resume it must still be missing.
        const QString folder = out.filePath(QStringLiteral("run"));
        world.setFolder(folder);
        const int id = world.add(LinkTo(SoundClip(), QStringLiteral("pause.mp4")));
        std::vector<std::shared_ptr<xClip>> tags;
        // Eleven tags, all unchecked, so the first Begin meets no tag limit; all of them are
        // checked later, while paused.
        for (int i = 0; i < 11; ++i) tags.push_back(world.tag(id, 3 * i, QStringLiteral("p%1").arg(i), false));
        // The task is opened in the video and its preview plays, so the case can see that starting
        // a run pauses it.
        world.window->slot_editTask(id);
        QVERIFY(WaitUntil([&] { return world.video()->previewStatus() == xVideoWnd_ui::kPlaying; }));
        // Held hashing keeps the task in its first step, so pausing and resuming act on a run that
        // has not written anything.
        world.holdHashing(true);
        Boxes boxes(0);
        world.click(world.bar().btnBegin);
        QVERIFY(world.waitEngine(ENGINE_TRANSCODING));
        QVERIFY(WaitUntil([&] { return world.video()->previewStatus() == xVideoWnd_ui::kPaused; }));
        QVERIFY(QDir(folder).removeRecursively());
        world.click(world.bar().btnBegin);
        QVERIFY(world.waitEngine(ENGINE_PAUSE));
        QVERIFY(WaitUntil([&] { return world.bar().btnBegin->styleSheet() == styleSheetBegin2; }));
        QCOMPARE(world.core->getTaskState(id), int(TASK_PAUSED));
        // Eleven checked tags would be refused by a fresh Begin; since the resume asks nothing,
        // boxes must stay empty below.
        for (const auto& tag : tags) tag->setChecked(true);  // as the strip's check boxes do
        world.click(world.bar().btnBegin);
        QVERIFY(world.waitEngine(ENGINE_TRANSCODING));
        QVERIFY(WaitUntil([&] { return world.core->getTaskState(id) == TASK_HASHING; }));
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        world.click(world.bar().btnCancel);
        QVERIFY(world.waitEngine(ENGINE_STOP));
        // Cancel after a resume leaves the task stopped rather than paused or waiting.
        QCOMPARE(world.core->getTaskState(id), int(TASK_STOPPED));
    }

    // Two clips converted into JRF files in the chosen folder.
    void aRunConvertsTheListIntoJrfFiles() {
        QTemporaryDir out;
        QuickSettings();
        MainWorld world;
        QVERIFY(world.show());
        world.setFolder(out.path());
        const int a = world.add(LinkTo(SoundClip(), QStringLiteral("first.mp4")));
        const int b = world.add(LinkTo(SoundClip(), QStringLiteral("second.mp4")));
        QVERIFY(a >= 0 && b >= 0);
        Boxes boxes(0);
        world.click(world.bar().btnBegin);
        // Failed tasks count too, so a failed conversion ends the wait at once and is reported by
        // the QCOMPARE below, instead of running into the 300 s limit.
        QVERIFY(WaitUntil(
            [&] {
                return world.core->countTasksInState(TASK_FINISHED) + world.core->countTasksInState(TASK_FAILED) == 2 &&
                       world.engine() == ENGINE_STOP;
            },
            300'000));
        for (int id : {a, b}) {
            const auto task = world.core->findTask(id);
            QCOMPARE(task->getState(), int(TASK_FINISHED));
            const QFileInfo output(task->getOutputPath());
            // The output must lie directly in the chosen folder. Both sides are made absolute so a
            // relative or symlinked form cannot differ.
            QCOMPARE(output.absolutePath(), QFileInfo(out.path()).absoluteFilePath());
            QCOMPARE(output.suffix().toLower(), QStringLiteral("jrf"));
            lumo::jrf::CJRFReader reader;
            // A JRF reader must open each output without error, so whole files were written.
            QCOMPARE(reader.Open(output.absoluteFilePath().toStdString()), lumo::jrf::ReadError::None);
        }
        QVERIFY(boxes.texts.isEmpty());
        // The bars after the run.
        QVERIFY(WaitUntil([&] { return !world.bar().btnCancel->isEnabled(); }));
        QCOMPARE(world.bar().btnBegin->styleSheet(), styleSheetBegin0);
        QVERIFY(world.bar().btnExportJRP->isEnabled());
        QVERIFY(world.bar().lineEdit->isEnabled());
        QVERIFY(world.ui()->frameTools->form().btnSet->isEnabled());
    }

    // ---- a full disk, in a child on a small tmpfs ----

    void diskFullShowsOneMessageARun() {
        // The child runs this same function with kChildDir set; it must skip there, or it would
        // start a child of its own.
        if (qEnvironmentVariableIsSet(kChildDir)) QSKIP("the parent's side");
        QVERIFY(!NoisyClip().isEmpty());
        const QString mount = Q(ScratchPath("tmpfs-out"));
        QVERIFY(QDir().mkpath(mount));
        // The path of this test binary, so the child runs the same code with the same build.
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // unshare -r maps the user to root in a new user namespace and -m gives it its own mounts,
        // so the tmpfs needs no privileges and vanishes with the child. The first arg fills %1
        // with 786 432 bytes (768 KiB); the second fills %2 (used twice) with the mount, %3 with
        // the variable's name and %4 with this binary. Exit code 77 marks a mount that failed.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=%1 none '%2' || exit 77; %3='%2' QT_QPA_PLATFORM=offscreen "
                                    "exec '%4' diskFullChild")
                         .arg(768 * 1024)
                         .arg(mount, QLatin1String(kChildDir), self)});
        QVERIFY(child.waitForFinished(300'000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        // QtTest also exits with code 0 when a function skips, so the PASS line of diskFullChild
        // is demanded as well as a zero exit code.
        if (child.exitCode() == 77) QSKIP("a tmpfs cannot be mounted here");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : MainWindowTest::diskFullChild()")), qPrintable(output));
    }
    void diskFullChild() {
        if (!qEnvironmentVariableIsSet(kChildDir)) QSKIP("run by diskFullShowsOneMessageARun");
        // A high bitrate over the noisy clip fills the small tmpfs within one conversion.
        QuickSettings(QStringLiteral("4000Kbps"));
        MainWorld world;
        QVERIFY(world.show());
        world.setFolder(qEnvironmentVariable(kChildDir));
        const int id = world.add(LinkTo(NoisyClip(), QStringLiteral("noise.mp4")));
        QVERIFY(id >= 0);
        // Three answers are ready, although this run expects only two boxes; one for each Begin.
        Boxes boxes({1, 1, 1}, 0);
        world.click(world.bar().btnBegin);
        // The box comes from the conversion thread's report, so the case waits for it, up to 120
        // s, instead of checking right after the click.
        QVERIFY(WaitUntil([&] { return !boxes.asked.empty(); }, 120'000));
        QCOMPARE(boxes.texts, QStringList{kDiskFull});
        QCOMPARE(boxes.asked[0].buttons, QStringList{QStringLiteral("btnOK")});
        QVERIFY(world.waitEngine(ENGINE_STOP));
        // Later reports of the same run: no second message.
        emit world.core->sig_AsynDiskFull();
        emit world.core->sig_AsynDiskFull();
        Settle();
        QCOMPARE(boxes.texts, QStringList{kDiskFull});
        // The cut-short output does not stay on the disk.
        QVERIFY(!QFileInfo::exists(world.core->findTask(id)->getOutputPath()));
        // A new run fills the disk again and says so again.
        world.click(world.bar().btnBegin);
        QVERIFY(WaitUntil([&] { return boxes.asked.size() == 2; }, 120'000));
        QCOMPARE(boxes.texts, (QStringList{kDiskFull, kDiskFull}));
        QVERIFY(world.waitEngine(ENGINE_STOP));
    }

    // ---- run faults: what the user is told and what stays ----

    // Each row converts one source (and a second one where the first one
    // converts whole), makes its fault while the first converts and follows
    // the run to its end, the close that keeps the unfinished tasks and the
    // next start. Rows that mount run in a child in a user namespace of
    // their own.
    void runFaults_data() {
        // firstState is the first task's state after the run. In told, "%1" stands for the first
        // source, "%2" for its output file and "%3" for the output folder with a trailing '/'.
        // jrfsLeft -1 means the folder itself must be gone.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("mounts");
        QTest::addColumn<int>("firstState");  // after the run
        QTest::addColumn<QString>("told");    // the box, "%1" the source, "%2" the output, "%3" the folder
        QTest::addColumn<int>("jrfsLeft");    // whole JRF files in the output folder
        QTest::addColumn<bool>("reloaded");   // the first source comes back at the next start
        const QString read = QStringLiteral(
            "%1 could not be read to its end: it was cut short, changed or cannot be "
            "read.");
        // Removing the folder during the write stops the first task and leaves no folder; the
        // project keeps the first source, so it comes back at the next start.
        QTest::newRow("output folder removed")
            << QStringLiteral("remove-folder") << false << int(TASK_STOPPED)
            << QStringLiteral(
                   "The converted file %2 is not in the output folder: it was removed or moved while it "
                   "was written.")
            << -1 << true;
        // On a read-only folder the first output still completes as one whole file and the first
        // task finishes; the message is about the folder, and it belongs to the second task, which
        // could not start.
        QTest::newRow("output folder made read-only")
            << QStringLiteral("read-only") << true << int(TASK_FINISHED)
            << QStringLiteral("The output folder %3 cannot be written to: Read-only file system") << 1 << false;
        // The disk-full message is not stored as a task's failure reason, so only the box text is
        // compared for that row.
        QTest::newRow("disk full") << QStringLiteral("disk-full") << true << int(TASK_STOPPED) << kDiskFull << 0
                                   << true;
        QTest::newRow("source truncated")
            << QStringLiteral("truncate") << false << int(TASK_STOPPED) << read << 0 << true;
        QTest::newRow("source replaced by a shorter file")
            << QStringLiteral("replace") << false << int(TASK_STOPPED) << read << 0 << true;
        // A source removed mid-conversion still converts whole: both tasks finish, two JRF files
        // stay, and no box is shown.
        QTest::newRow("source removed") << QStringLiteral("remove-source") << false << int(TASK_FINISHED) << QString()
                                        << 2 << false;
    }
    void runFaults() {
        QFETCH(QString, fault);
        QFETCH(bool, mounts);
        QFETCH(int, firstState);
        QFETCH(QString, told);
        QFETCH(int, jrfsLeft);
        QFETCH(bool, reloaded);
        // In a child, every row but the one named in kFaultRow skips, so the child's output holds
        // the PASS line of that row alone.
        const bool child = qEnvironmentVariableIsSet(kFaultRow);
        if (child && qEnvironmentVariable(kFaultRow) != QLatin1String(QTest::currentDataTag())) QSKIP("another row");
        // A parent running a mounting row only starts the child. The clips are made first so that
        // the child finds them ready.
        if (mounts && !child) {
            QVERIFY(!FaultClip().isEmpty() && !NoisyClip().isEmpty());
            const ChildRun run = RunInOwnNamespace({QStringLiteral("runFaults")},
                                                   {{QLatin1String(kFaultRow), QLatin1String(QTest::currentDataTag())},
                                                    {QLatin1String(kChildDir), QStringLiteral("-")}},
                                                   600'000);
            QVERIFY(run.finished);
            const QString& output = run.output;
            // A normal exit with unshare's own complaint in the output means no user namespace
            // with private mounts is available here, so the row skips instead of failing.
            if (run.normalExit && output.contains(QLatin1String("unshare: ")))
                QSKIP(qPrintable(QStringLiteral("no user namespace with its own mounts here: ") + output.trimmed()));
            QVERIFY2(run.normalExit && run.exitCode == 0, qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("PASS   : MainWindowTest::runFaults(%1)")
                                         .arg(QLatin1String(QTest::currentDataTag()))),
                     qPrintable(output));
            return;
        }
        // One scratch folder per row, emptied first, so files left by an earlier run never count
        // towards jrfsLeft.
        const QString scratch = Q(ScratchPath("faults/" + fault.toStdString()));
        QDir(scratch).removeRecursively();
        const QString out = scratch + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        // In the child's own mount namespace, this gives the disk-full row the same 768 KiB tmpfs
        // as the disk-full child.
        if (fault == QLatin1String("disk-full")) QVERIFY(Mount({"-t", "tmpfs", "-o", "size=786432", "none", out}));
        // Copies of their own: the faults change them.
        const QString source = scratch + QStringLiteral("/first.mp4");
        // The disk-full row converts the noisy clip; the others convert the large clip, so the
        // first task is still converting when the failure is made.
        QVERIFY(QFile::copy(fault == QLatin1String("disk-full") ? NoisyClip() : FaultClip(), source));
        const QString second = scratch + QStringLiteral("/second.mp4");
        QVERIFY(QFile::copy(SoundClip(), second));
        // 4000Kbps fills the tmpfs fast; 256Kbps keeps the other rows quick.
        QuickSettings(fault == QLatin1String("disk-full") ? QStringLiteral("4000Kbps") : QStringLiteral("256Kbps"));
        // Set inside the block and read after it, where the next start decides whether the second
        // source must come back.
        bool allFinished = false;
        {
            MainWorld world;
            QVERIFY(world.show());
            world.setFolder(out);
            const int id = world.add(source);
            const int next = world.add(second);
            QVERIFY(id >= 0 && next >= 0);
            const auto task = world.core->findTask(id);
            Boxes boxes(0);
            world.click(world.bar().btnBegin);
            // The fault comes while the first converts.
            QVERIFY(WaitUntil(
                [&] {
                    return task->getState() == TASK_CONVERTING && task->getProgress() > 0 &&
                           QFileInfo(task->getOutputPath()).size() > 0;
                },
                kWait));
            // Read before the failure is made, since removing the folder leaves nothing to read it
            // from, and the messages quote this path.
            const QString output = task->getOutputPath();
            if (fault == QLatin1String("remove-folder")) QVERIFY(QDir(out).removeRecursively());
            if (fault == QLatin1String("read-only")) {
                // Binding the folder onto itself and then remounting that bind read-only makes
                // only this folder read-only, without changing file modes, inside the child's own
                // namespace.
                QVERIFY(Mount({"--bind", out, out}));
                QVERIFY(Mount({"-o", "remount,bind,ro", out}));
            }
            // The source shrinks to a third of its size while it is being read.
            if (fault == QLatin1String("truncate")) QVERIFY(QFile::resize(source, QFileInfo(source).size() / 3));
            // Opening with Truncate rewrites the same file in place with the short clip's bytes,
            // so the reader sees a shorter file at the path it opened.
            if (fault == QLatin1String("replace")) {
                QFile file(source);
                QFile shorter(SoundClip());
                QVERIFY(shorter.open(QIODevice::ReadOnly) && file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(file.write(shorter.readAll()), shorter.size());
            }
            if (fault == QLatin1String("remove-source")) QVERIFY(QFile::remove(source));
            // Up to 300 s for the engine to stop with the first task out of its converting and
            // hashing steps; the Settle after it lets any late box arrive.
            QVERIFY(WaitUntil(
                [&] {
                    const int state = world.core->getTaskState(id);
                    return world.engine() == ENGINE_STOP && state != TASK_CONVERTING && state != TASK_HASHING;
                },
                300'000));
            Settle();
            QCOMPARE(world.core->getTaskState(id), firstState);
            // A copy is edited, so told stays as given for the checks below. For example, with out
            // ".../read-only/out", "%3" becomes ".../read-only/out/".
            const QString expected = QString(told)
                                         .replace(QLatin1String("%1"), source)
                                         .replace(QLatin1String("%2"), output)
                                         .replace(QLatin1String("%3"), out + QLatin1Char('/'));
            QCOMPARE(boxes.texts, told.isEmpty() ? QStringList() : QStringList{expected});
            // The reason stays with the task that met the fault.
            const auto failed = firstState == TASK_FINISHED ? world.core->findTask(next) : task;
            if (told.isEmpty()) QVERIFY(failed->getFailure().isEmpty());
            else if (told != kDiskFull) QCOMPARE(failed->getFailure(), expected);
            // What the folder holds: whole files only, and none where the run failed.
            if (jrfsLeft < 0) {
                QVERIFY(!QFileInfo::exists(out));
            } else {
                // QDir name filters ignore case unless CaseSensitive is set, so "*.JRF" also lists
                // lower-case names. Every listed file must read back as a whole output.
                const QStringList jrfs = QDir(out).entryList({QStringLiteral("*.JRF")}, QDir::Files);
                QCOMPARE(int(jrfs.size()), jrfsLeft);
                for (const QString& jrf : jrfs)
                    QCOMPARE(lumo::ReadOutputHead(out + '/' + jrf), lumo::OutputHead::Whole);
                QVERIFY(firstState != TASK_FINISHED || lumo::ReadOutputHead(output) == lumo::OutputHead::Whole);
            }
            // The second task was never started by a run that met a fault
            // of its first, and could not start in a read-only folder.
            QVERIFY(world.core->getTaskState(next) != TASK_FINISHED || told.isEmpty());
            // The close keeps the unfinished tasks.
            allFinished = world.core->countTasksInState(TASK_FINISHED) == 2;
            Boxes closing(1);
            world.click(world.titleButton("btnClose"));
            QCOMPARE(closing.texts, allFinished ? QStringList() : QStringList{kUnfinished});
            world.destroyWindow();
        }
        // The next start, in the same process: the first source is listed only in rows where it
        // stayed unfinished, and the second follows it unless every task finished.
        MainWorld again;
        QVERIFY(again.show());
        QStringList sources;
        for (int row = 0; row < again.core->taskCount(); ++row) sources << again.core->taskAtRow(row)->getSourcePath();
        QStringList expectedSources;
        if (reloaded) expectedSources << source;
        if (!allFinished) expectedSources << second;
        QCOMPARE(sources, expectedSources);
    }

    // ---- closing ----

    void close_data() {
        // autoloadBefore is written into config.ini first, so the case can see that the close
        // overwrites it with autoloadAfter.
        QTest::addColumn<QString>("setup");  // idle, finished, waiting, converting, paused
        QTest::addColumn<bool>("autoloadBefore");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("autoloadAfter");
        QTest::addColumn<bool>("reloaded");  // a new window shows the task and its tag
        QTest::newRow("idle, nothing unfinished")
            << QStringLiteral("idle") << true << QList<int>{} << QStringList{} << true << true << false;
        QTest::newRow("only a finished task")
            << QStringLiteral("finished") << false << QList<int>{} << QStringList{} << true << false << false;
        // Yes keeps the project and sets autoload; No closes, clears autoload and deletes the
        // project files; Cancel keeps the window and the files as they were.
        QTest::newRow("waiting, Yes") << QStringLiteral("waiting") << false << QList<int>{1} << QStringList{kUnfinished}
                                      << true << true << true;
        QTest::newRow("waiting, No") << QStringLiteral("waiting") << true << QList<int>{2} << QStringList{kUnfinished}
                                     << true << false << false;
        QTest::newRow("waiting, Cancel") << QStringLiteral("waiting") << false << QList<int>{0}
                                         << QStringList{kUnfinished} << false << false << false;
        QTest::newRow("converting, Cancel") << QStringLiteral("converting") << false << QList<int>{0}
                                            << QStringList{kQuitRunning} << false << false << false;
        // During a run the close first asks whether to quit. After OK it asks about unfinished
        // tasks; a Cancel there keeps the window, but the run stays stopped.
        QTest::newRow("converting, OK then Cancel")
            << QStringLiteral("converting") << false << QList<int>{1, 0} << QStringList{kQuitRunning, kUnfinished}
            << false << false << false;
        QTest::newRow("converting, OK then Yes") << QStringLiteral("converting") << false << QList<int>{1, 1}
                                                 << QStringList{kQuitRunning, kUnfinished} << true << true << true;
        QTest::newRow("paused, OK then No") << QStringLiteral("paused") << false << QList<int>{1, 2}
                                            << QStringList{kQuitRunning, kUnfinished} << true << false << false;
    }
    void close() {
        QFETCH(QString, setup);
        QFETCH(bool, autoloadBefore);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, asked);
        QFETCH(bool, closes);
        QFETCH(bool, autoloadAfter);
        QFETCH(bool, reloaded);
        QTemporaryDir out;
        QuickSettings();
        // A temporary QSettings writes the key and syncs the file when it is destroyed at the end
        // of the statement, before the window reads config.ini.
        QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("autoload"), autoloadBefore);
        const QString source = LinkTo(SoundClip(), QStringLiteral("closing.mp4"));
        {
            MainWorld world;
            QVERIFY(world.show());
            world.setFolder(out.path());
            const bool idle = setup == QLatin1String("idle");
            // The idle row has no task at all; the other rows add a task with one tag and save the
            // project, so there is a saved project to keep or to delete.
            const int id = idle ? -1 : world.add(source);
            if (!idle) QVERIFY(world.tag(id, 5, QStringLiteral("kept")));
            if (!idle) QVERIFY(world.core->saveProject());
            if (setup == QLatin1String("finished")) world.core->putState(id, TASK_FINISHED);
            if (setup == QLatin1String("converting") || setup == QLatin1String("paused")) {
                // The run is held in hashing, so it cannot finish while the close is asked about;
                // a second Begin click pauses it for the paused row.
                world.holdHashing(true);
                world.click(world.bar().btnBegin);
                QVERIFY(world.waitEngine(ENGINE_TRANSCODING));
                if (setup == QLatin1String("paused")) {
                    world.click(world.bar().btnBegin);
                    QVERIFY(world.waitEngine(ENGINE_PAUSE));
                }
            }
            // Recorded before the close so that a window that stays can be checked against them:
            // the same engine state, or a stop, and the same project files.
            const int engineBefore = world.engine();
            const QStringList savedBefore = ProjectFiles();
            Boxes boxes(std::vector<int>(answers.begin(), answers.end()), 0);
            world.click(world.titleButton("btnClose"));
            QCOMPARE(boxes.texts, asked);
            for (const auto& q : boxes.asked) QCOMPARE(q.title, QStringLiteral("Tips"));
            if (asked.contains(kUnfinished)) {
                const auto& q = boxes.asked.back();
                // The unfinished-tasks box has three buttons, by object name and by text; the
                // quit-while-running box has two.
                QCOMPARE(q.buttons, (QStringList{"btnOK", "btnNo", "btnCancel_2"}));
                QCOMPARE(q.buttonTexts, (QStringList{"Yes", "No", "Cancel"}));
            }
            if (asked.contains(kQuitRunning)) {
                QCOMPARE(boxes.asked[0].buttons, (QStringList{"btnOK", "btnCancel_2"}));
                QCOMPARE(boxes.asked[0].buttonTexts, (QStringList{"YES", "Cancel"}));
            }
            QCOMPARE(world.window->isVisible(), !closes);
            if (!closes) {
                // The window stays as it was; a run asked to stop stays stopped.
                const bool stopped = answers.value(0) == 1 && engineBefore != ENGINE_STOP;
                QVERIFY(world.waitEngine(stopped ? ENGINE_STOP : engineBefore));
                Settle();
                QCOMPARE(world.engine(), stopped ? int(ENGINE_STOP) : engineBefore);
                QCOMPARE(ProjectFiles(), savedBefore);
                return;
            }
            // The window is destroyed before config.ini is read, as the program's own exit does,
            // and an answer of No must leave no project files.
            world.destroyWindow();
            QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), autoloadAfter);
            if (!autoloadAfter) QVERIFY2(ProjectFiles().isEmpty(), qPrintable(ProjectFiles().join(' ')));
        }
        // Only Yes rows reopen: the new window must list the one task with its one tag, both in
        // the core and as a task row with one tag row.
        if (!reloaded) return;
        // The next start of the program in this process.
        MainWorld again;
        QVERIFY(again.show());
        QCOMPARE(again.core->taskCount(), 1);
        const auto task = again.core->taskAtRow(0);
        QCOMPARE(task->getSourcePath(), source);
        std::vector<std::shared_ptr<xClip>> tags;
        task->getClips(tags);
        QCOMPARE(int(tags.size()), 1);
        QCOMPARE(tags[0]->getTitle(), QStringLiteral("kept"));
        QCOMPARE(again.list()->model()->rowCount(), 1);
        QCOMPARE(again.list()->model()->rowCount(again.list()->model()->index(0, 0)), 1);
    }

    // The window manager's close asks what the title bar's close asks.
    void closeFromTheWindowManager_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel keeps the window and the saved project") << 0 << false;
        QTest::newRow("Yes closes and keeps the project") << 1 << true;
        QTest::newRow("No closes and deletes it") << 2 << true;
    }
    void closeFromTheWindowManager() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        MainWorld world;
        QVERIFY(world.show());
        const int id = world.add(LinkTo(SoundClip(), QStringLiteral("wm.mp4")));
        QVERIFY(world.tag(id, 5, QStringLiteral("wm tag")));
        QVERIFY(world.core->saveProject());
        // The project must be on disk before the close, so the answers can be seen keeping it or
        // deleting it.
        QVERIFY(!ProjectFiles().isEmpty());
        Boxes boxes({answer}, 0);
        QVERIFY(CloseFromWindowManager(world.window.get()));
        // The X message reaches the window through the event loop, so the box comes only after the
        // send; the case waits for it.
        QVERIFY(WaitUntil([&] { return !boxes.asked.empty(); }));
        QCOMPARE(boxes.texts, QStringList{kUnfinished});
        Settle();
        QCOMPARE(world.window->isVisible(), !closes);
        if (!closes) {
            // Cancel leaves both saved project files, the .prj and the .jrp, untouched.
            QCOMPARE(int(ProjectFiles().size()), 2);
            return;
        }
        world.destroyWindow();
        QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), answer == 1);
        QCOMPARE(ProjectFiles().isEmpty(), answer == 2);
    }

    // ---- the modes ----

    void transcodeModeAndBack() {
        MainWorld world;
        QVERIFY(world.show(QPoint(150, 90)));
        const QRect before = world.window->geometry();
        // 1156 x 760 is the size the window opens with in edit mode.
        QCOMPARE(before.size(), QSize(1156, 760));
        xFrameTools_ui* tools = world.ui()->frameTools;
        world.click(tools->form().btnExpand1);
        QVERIFY(!world.window->isEditMode());
        QVERIFY(!world.video()->isVisible());
        QVERIFY(!world.ui()->bottom->isEditMode());
        QVERIFY(!world.bar().btnExportJRP->isVisible());
        QVERIFY(!world.bar().btnGenSeed->isVisible());
        // In transcode mode Begin moves below the folder line edit; in edit mode their centres are
        // level within one pixel.
        QVERIFY(world.bar().btnBegin->geometry().top() > world.bar().lineEdit->geometry().bottom());
        QVERIFY(!tools->isExpanded());
        QCOMPARE(tools->form().btnExpand1->styleSheet(), styleSheetCollapse);
        QVERIFY(!world.titleButton("btnRestore")->isVisible());
        QVERIFY2(world.window->width() < 400, qPrintable(N(world.window->width())));
        // Narrowing keeps the top left corner, and normalRect still holds the full edit-mode
        // geometry, so unfolding restores exactly before.
        QCOMPARE(world.window->pos(), before.topLeft());
        QCOMPARE(world.window->normalRect(), before);
        // What shows: the list and the bars, no video.
        const QImage shot = world.window->grab().toImage();
        QCOMPARE(shot.width(), world.window->width());
        world.click(tools->form().btnExpand1);
        QVERIFY(world.window->isEditMode());
        QVERIFY(world.video()->isVisible());
        QVERIFY(world.bar().btnExportJRP->isVisible());
        QVERIFY(tools->isExpanded());
        QCOMPARE(world.window->geometry(), before);
        QCOMPARE(
            qAbs(world.bar().btnBegin->geometry().center().y() - world.bar().lineEdit->geometry().center().y()) <= 1,
            true);
    }

    // The window shows and answers while the saved project loads; files
    // handed over meanwhile join after the project's tasks, and a close in
    // the middle of the load saves the whole project.
    void theProjectLoadsAfterTheWindowShows() {
        QStringList sources;
        for (int i = 0; i < 4; ++i) sources << LinkTo(SoundClip(), QStringLiteral("load%1.mp4").arg(i));
        const QString handed = LinkTo(SoundClip(), QStringLiteral("handed.mp4"));
        {
            MainWorld world;
            QVERIFY(world.show());
            for (int i = 0; i < 4; ++i) {
                const int id = world.add(sources[i]);
                QVERIFY(id >= 0);
                QVERIFY(world.tag(id, 5 + i, QStringLiteral("tag %1").arg(i)));
            }
            QVERIFY(world.core->saveProject());
            Boxes boxes({1}, 0);
            world.window->close();
            QCOMPARE(boxes.texts, QStringList{kUnfinished});
            world.destroyWindow();
        }
        // One line per task, "source clipcount state", so the source, the number of tags and the
        // state are compared together and in list order.
        const auto sourcesOf = [](MainWorld& world) {
            QStringList listed;
            for (int r = 0; r < world.core->taskCount(); ++r) {
                const auto task = world.core->taskAtRow(r);
                listed << task->getSourcePath() + " " + N(task->getClipCount()) + " " + N(task->getState());
            }
            return listed;
        };
        QStringList expected;
        for (const QString& source : sources) expected << source + " 1 " + N(TASK_WAITING);
        // Maps each project file name to its bytes, so the case can see that nothing rewrote the
        // project while its load was held.
        const auto projectFiles = [] {
            std::map<QString, QByteArray> files;
            for (const QString& name : ProjectFiles()) {
                QFile file(ProjectFolder() + '/' + name);
                files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
            return files;
        };
        const auto saved = projectFiles();
        {
            // A hand-over during the load: a new file and one of the project's.
            MainWorld world;
            // Held before show, so the load parks once its first source is listed; the window then
            // shows without waiting for the rest.
            world.holdProjectLoad(true);
            QVERIFY(world.show(QPoint(100, 60), false));
            QVERIFY(WaitUntil([&] { return world.core->taskCount() == 1; }));
            QVERIFY(world.core->isLoadingProject());
            QCOMPARE(world.list()->model()->rowCount(), 1);
            // The window answers: a change of mode goes through and back.
            world.click(world.ui()->frameTools->form().btnExpand1);
            QVERIFY(!world.window->isEditMode());
            world.click(world.ui()->frameTools->form().btnExpand1);
            QVERIFY(world.window->isEditMode());
            Boxes boxes(0);
            // Handed over during the load: a new file and sources[2], which the project also
            // holds. Neither joins while the load is held, and the project files stay byte for
            // byte as saved.
            world.window->addFiles({handed, sources[2]});
            Settle();
            QCOMPARE(world.core->taskCount(), 1);
            QCOMPARE(projectFiles(), saved);
            world.holdProjectLoad(false);
            // Once released, the four project tasks come first, with their tags and waiting, and
            // the new file follows with no tags. The copy of sources[2] is refused without any
            // box.
            QVERIFY(WaitUntil([&] { return world.core->taskCount() == 5; }));
            QCOMPARE(sourcesOf(world), expected + QStringList{handed + " 0 " + N(TASK_WAITING)});
            QCOMPARE(world.list()->model()->rowCount(), 5);
            QVERIFY(!world.core->isLoadingProject());
            // The file already listed was refused as the list's own refusal.
            QCOMPARE(boxes.texts, QStringList{});
            // The handed file is taken out again and the project saved, so the project files go
            // back to the four tasks before the next block.
            QVERIFY(world.core->removeTask(world.core->taskAtRow(4)->getTaskId()));
            QVERIFY(world.core->saveProject());
            Boxes answers({1}, 0);
            world.window->close();
            world.destroyWindow();
        }
        QCOMPARE(projectFiles().size(), saved.size());
        {
            // A close while the load is held: the questions count the whole
            // project and the save keeps it.
            MainWorld world;
            world.holdProjectLoad(true);
            QVERIFY(world.show(QPoint(100, 60), false));
            QVERIFY(WaitUntil([&] { return world.core->taskCount() == 1; }));
            world.window->addFiles({handed});
            Boxes boxes({1}, 0);
            world.holdProjectLoad(false);
            // The close comes straight after the release, with no event in between; its question
            // and save must still cover the whole project plus the handed file.
            world.window->close();  // no event runs between the release and the close
            QCOMPARE(boxes.texts, QStringList{kUnfinished});
            QVERIFY(!world.window->isVisible());
            world.destroyWindow();
        }
        MainWorld again;
        QVERIFY(again.show());
        // The final start lists the four project tasks and then the handed file, so the close
        // during the load saved all five.
        QCOMPARE(sourcesOf(again), expected + QStringList{handed + " 0 " + N(TASK_WAITING)});
    }

    // "editmode" false opens the window narrow once the project is back.
    void editModeKeyOpensNarrowAfterTheReload() {
        const QString source = LinkTo(SoundClip(), QStringLiteral("narrow.mp4"));
        {
            MainWorld world;
            QVERIFY(world.show());
            QVERIFY(world.add(source) >= 0);
            // The autosave of the addition marks the project for the next start.
            QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), true);
            Boxes boxes({1}, 0);
            world.click(world.titleButton("btnClose"));
            world.destroyWindow();
        }
        QCOMPARE(ConfigValue(QStringLiteral("editmode")).toBool(), true);
        // Written after the window is gone, so the next window is the first to read "editmode"
        // false.
        QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("editmode"), false);
        MainWorld world;
        QVERIFY(world.show());
        QCOMPARE(world.core->taskCount(), 1);
        QVERIFY(!world.window->isEditMode());
        QVERIFY(!world.video()->isVisible());
        QVERIFY2(world.window->width() < 400, qPrintable(N(world.window->width())));
        QCOMPARE(world.list()->model()->rowCount(), 1);
        world.destroyWindow();
        // A window opened narrow writes "editmode" false again when it goes, so the key stays as
        // set.
        QCOMPARE(ConfigValue(QStringLiteral("editmode")).toBool(), false);
        // Unfolded, it takes the size it opened with.
        MainWorld unfolded;
        QVERIFY(unfolded.show(QPoint(130, 70)));
        QVERIFY(!unfolded.window->isEditMode());
        unfolded.click(unfolded.ui()->frameTools->form().btnExpand1);
        // Unfolded for the first time, the narrow-opened window takes the full 1156 x 760 size at
        // the point it was shown at.
        QCOMPARE(unfolded.window->geometry(), QRect(130, 70, 1156, 760));
    }

    void removingTasksReturnsToEditMode_data() {
        QTest::addColumn<bool>("transcodeMode");
        QTest::addColumn<int>("removed");  // row
        QTest::addColumn<int>("tasks");
        QTest::addColumn<bool>("previewCloses");
        // Removing the task shown in the video closes its preview; removing another task leaves
        // the shown task in the video. Removing the last task leaves transcode mode, while
        // removing one of two keeps it.
        QTest::newRow("the shown task") << false << 0 << 2 << true;
        QTest::newRow("another task") << false << 1 << 2 << false;
        QTest::newRow("the last task, in transcode mode") << true << 0 << 1 << true;
        QTest::newRow("one of two, in transcode mode") << true << 1 << 2 << false;
    }
    void removingTasksReturnsToEditMode() {
        QFETCH(bool, transcodeMode);
        QFETCH(int, removed);
        QFETCH(int, tasks);
        QFETCH(bool, previewCloses);
        MainWorld world;
        QVERIFY(world.show());
        const QRect before = world.window->geometry();
        std::vector<int> ids;
        for (int i = 0; i < tasks; ++i)
            ids.push_back(world.add(LinkTo(SoundClip(), QStringLiteral("rm%1.mp4").arg(i))));
        // A double-click on the first row opens it in the video window.
        QVERIFY(world.clickRow(0, -1, 2));
        // The double-click is what puts task ids[0] into the video; the case waits until its
        // preview exists.
        QVERIFY(WaitUntil([&] { return world.video()->taskId() == ids[0] && world.video()->preview(); }));
        if (transcodeMode) world.click(world.ui()->frameTools->form().btnExpand1);
        QCOMPARE(world.window->isEditMode(), !transcodeMode);
        world.core->removeTask(ids[size_t(removed)]);
        const bool last = tasks == 1;
        QCOMPARE(world.window->isEditMode(), !transcodeMode || last);
        if (previewCloses) {
            QCOMPARE(world.video()->taskId(), -1);
            QVERIFY(!world.video()->preview());
        } else if (!transcodeMode) {
            QCOMPARE(world.video()->taskId(), ids[0]);
        }
        // With the last task removed, the window is back in edit mode with the video shown and at
        // its former geometry.
        if (last) {
            QVERIFY(world.video()->isVisible());
            QCOMPARE(world.window->geometry(), before);
        }
    }

    // ---- dialogs ----

    void settingDialogOpensCentred_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("near the corner") << QPoint(40, 30) << false;
        QTest::newRow("moved") << QPoint(401, 287) << false;
        QTest::newRow("transcode mode") << QPoint(900, 200) << true;
    }
    void settingDialogOpensCentred() {
        QFETCH(QPoint, at);
        QFETCH(bool, narrow);
        MainWorld world;
        QVERIFY(world.show(at));
        if (narrow) world.click(world.ui()->frameTools->form().btnExpand1);
        QRect shown;
        // Runs for each modal that opens. Other dialogs are left alone by returning false; the
        // Setting dialog's frame is recorded and the dialog rejected, so the click returns. A
        // valid rectangle then proves the dialog really opened.
        const auto watch = WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<xParameterEx_ui*>(modal);
            if (!dialog) return false;
            shown = dialog->frameGeometry();
            dialog->reject();
            return true;
        });
        world.click(world.ui()->frameTools->form().btnSet);
        QVERIFY(shown.isValid());
        // Frame geometries on both sides, so the title bar and border count the same way for the
        // window and the dialog.
        const QPoint expected = Centre(world.window->frameGeometry());
        const QPoint got = Centre(shown);
        QVERIFY2(
            qAbs(got.x() - expected.x()) <= 1 && qAbs(got.y() - expected.y()) <= 1,
            qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(got.x()).arg(got.y()).arg(expected.x()).arg(expected.y())));
    }

    void jrpExport_data() {
        // One entry per task, giving the number of tags the case adds. -1 makes the task's source
        // a JRF file carrying one tag of its own. In the first row, x0 gets two tags, x1 none, x2
        // is the JRF source and x3 gets one, so only x0.jrp and x3.jrp are written.
        QTest::addColumn<QList<int>>("ownTags");  // per task; -1: a JRF source with one embedded tag
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("one file per task with own tags")
            << QList<int>{2, 0, -1, 1} << QStringList{"x0.jrp", "x3.jrp"} << QStringList{};
        QTest::newRow("no tags anywhere") << QList<int>{0, 0} << QStringList{} << QStringList{kNoTags};
        // A JRF source with only its embedded tag yields no file and no box: embedded tags do not
        // count as tags to export.
        QTest::newRow("only embedded tags") << QList<int>{-1} << QStringList{} << QStringList{};
        QTest::newRow("an empty list") << QList<int>{} << QStringList{} << QStringList{kNoClips};
    }
    void jrpExport() {
        QFETCH(QList<int>, ownTags);
        QFETCH(QStringList, files);
        QFETCH(QStringList, asked);
        QTemporaryDir out;
        MainWorld world;
        QVERIFY(world.show());
        world.setFolder(out.path());
        std::map<QString, QStringList> titles;  // file -> tag titles
        for (int i = 0; i < ownTags.size(); ++i) {
            const QString name = QStringLiteral("x%1").arg(i);
            const bool jrf = ownTags[i] < 0;
            // The JRF source carries one tag named "embedded" from 4 s to 8 s; the other tasks
            // link the sound clip.
            const QString path = jrf ? JrfWithTags(name + ".jrf", {{u"embedded", 4, 8}})
                                     : LinkTo(SoundClip(), name + QStringLiteral(".mp4"));
            const int id = world.add(path);
            QVERIFY(id >= 0);
            // Added tags start 4 s apart and are recorded per expected file in the order added,
            // which is the order the JRP must hold them.
            for (int t = 0; t < ownTags[i]; ++t) {
                const QString title = QStringLiteral("%1 tag %2").arg(name).arg(t);
                QVERIFY(world.tag(id, 4 * t, title));
                titles[name + ".jrp"] << title;
            }
        }
        Boxes boxes(0);
        bool finished = false;
        // Only the dialog showing "Export Successful" is handled; until its label reads that, the
        // watcher returns false and lets it be. btnCancel1 then closes it, and finished records
        // that the export got that far.
        const auto watch = WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<xImportJRP_ui*>(modal);
            if (!dialog) return false;
            auto* label = dialog->findChild<QLabel*>(QStringLiteral("label"));
            if (!label || label->text() != QStringLiteral("Export Successful")) return false;
            finished = true;
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel1")), Qt::LeftButton);
            return true;
        });
        // The button is off for an empty list, so that row calls the slot directly to reach its
        // "no valid clips" box.
        if (world.bar().btnExportJRP->isEnabled()) world.click(world.bar().btnExportJRP);
        else world.window->slot_btnExport_clicked();
        QCOMPARE(boxes.texts, asked);
        QCOMPARE(finished, !files.isEmpty());
        QStringList written = QDir(out.path()).entryList({QStringLiteral("*.jrp")}, QDir::Files);
        QCOMPARE(written, files);
        for (const QString& file : files) {
            std::vector<std::shared_ptr<xClip>> tags;
            QString hash, film;
            QVERIFY(readJrpFile(QDir(out.path()).filePath(file), tags, hash, film));
            QStringList read;
            for (const auto& tag : tags) read << tag->getTitle();
            QCOMPARE(read, titles[file]);
            // The hash read back from every written file must be 40 characters long.
            QCOMPARE(hash.size(), 40);
        }
    }

    void picnoteDialogListsTheTags() {
        QTemporaryDir out;
        MainWorld world;
        QVERIFY(world.show());
        world.setFolder(out.path());
        const int a = world.add(LinkTo(SoundClip(), QStringLiteral("pic-a.mp4")));
        const int b = world.add(LinkTo(SoundClip(), QStringLiteral("pic-b.mp4")));
        QVERIFY(world.tag(a, 2, QStringLiteral("a1")) && world.tag(a, 9, QStringLiteral("a2")));
        QVERIFY(world.tag(b, 4, QStringLiteral("b1")));
        // b's second tag is unchecked, so the whole-list count below covers a1, a2 and b1 only.
        QVERIFY(world.tag(b, 12, QStringLiteral("b2 unchecked"), false));
        int rows = -1;
        // Each call makes a watcher that records how many checked, unfinished tags the upload
        // dialog lists and then rejects the dialog; the watcher lasts as long as the block that
        // keeps it.
        const auto listed = [&rows] {
            return WhenModal([&rows](QWidget* modal) {
                auto* dialog = qobject_cast<xUpload_ui*>(modal);
                if (!dialog) return false;
                rows = int(dialog->form().tableView->uploadModel()->checkedUnfinishedTags().size());
                dialog->reject();
                return true;
            });
        };
        QVERIFY(world.bar().btnGenSeed->isEnabled());
        {
            const auto watch = listed();
            world.click(world.bar().btnGenSeed);
        }
        QCOMPARE(rows, 3);  // the checked tags of every task
        {
            // One task's tags, as the tag strip asks.
            const auto watch = listed();
            // The tag strip's upload signal with -1 asks for task b only, as the strip does,
            // rather than for the whole list.
            emit world.video()->tagStrip()->sig_upload(b, -1);
        }
        QCOMPARE(rows, 2);
        Boxes boxes(0);
        // With the folder field empty, a request for task a's tags must stop at the folder message
        // instead of opening the dialog.
        world.bar().lineEdit->clear();
        world.window->slot_uploading(a, -1);
        QCOMPARE(boxes.texts, QStringList{kNoFolder});
    }

    // The list's "Media information" on turned and non-square sources: the
    // size a viewer sees.
    void mediaInformationShowsTheShownSize() {
        MainWorld world;
        QVERIFY(world.show());
        const std::vector<ShapeSource> sources = ShapeSources();
        // Each shape source becomes a 61 s clip linked under the source's name, so each row shows
        // one shape.
        for (const ShapeSource& s : sources)
            QVERIFY(world.add(LinkTo(Q(ShapeClip(s, 61, 1)), QString::fromStdString(s.name) + ".mp4")) >= 0);
        for (int row = 0; row < int(sources.size()); ++row) {
            const ShapeSource& s = sources[size_t(row)];
            // The row is scrolled into view first, so its rectangle lies in the viewport and the
            // events below land on it.
            world.list()->scrollTo(world.list()->model()->index(row, 0));
            const QPoint at(200, world.rowRect(row).center().y());
            // A pointer move to the same point is sent ahead of the context-menu event, at x 200
            // inside the row.
            QMouseEvent move(QEvent::MouseMove, at, world.list()->viewport()->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(world.list()->viewport(), &move);
            QString shown;
            const auto watch = WhenModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<xMediaInfo_ui*>(modal);
                if (!dialog) return false;
                shown = dialog->form().lblResolution->text();
                dialog->reject();
                return true;
            });
            // Opens the list's context menu at the row and picks "Media information"; the watcher
            // above reads the resolution label of the dialog that opens and rejects it.
            WithMenu(
                [&] {
                    QContextMenuEvent event(QContextMenuEvent::Mouse, at, world.list()->viewport()->mapToGlobal(at));
                    QApplication::sendEvent(world.list()->viewport(), &event);
                },
                QStringLiteral("Media information"));
            QVERIFY(WaitUntil([&] { return !shown.isEmpty(); }, kWait));
            // The label shows width x height as the viewer sees the picture, not the coded size,
            // given by shownWidth and shownHeight.
            QCOMPARE(shown, QStringLiteral("%1x%2").arg(s.shownWidth).arg(s.shownHeight));
        }
    }

    // ---- the pointer ----

    void dragMoveByTheTitle() {
        MainWorld world;
        QVERIFY(world.show(QPoint(120, 100)));
        const QPoint start = world.window->frameGeometry().topLeft();
        // A point 200 pixels in and 15 down in the title bar, away from its buttons.
        const QPoint from = world.ui()->titleBar->mapToGlobal(QPoint(200, 15));
        const QPoint to = from + QPoint(70, 45);
        QVERIFY(XdoTool({"mousemove", N(from.x()), N(from.y())}));
        // The pointer is moved first and the case waits until Qt sees it there, so the press below
        // happens over the title bar.
        QVERIFY(WaitUntil([&] { return QCursor::pos() == from; }));
        // Press, a short move of (20, 10), then the full move to (70, 45) and release; the frame
        // must move by exactly (70, 45) and keep its size.
        QVERIFY(XdoTool({"mousedown", "1", "mousemove", N(from.x() + 20), N(from.y() + 10), "mousemove", N(to.x()),
                         N(to.y()), "mouseup", "1"}));
        QVERIFY(WaitUntil([&] { return world.window->frameGeometry().topLeft() == start + QPoint(70, 45); }));
        QCOMPARE(world.window->size(), QSize(1156, 760));
    }

    void maximiseToTheWorkArea_data() {
        QTest::addColumn<QString>("gesture");  // button, double-click
        QTest::addColumn<bool>("transcodeMode");
        QTest::newRow("restore button") << QStringLiteral("button") << false;
        QTest::newRow("double-click on the title") << QStringLiteral("double-click") << false;
        QTest::newRow("double-click in transcode mode") << QStringLiteral("double-click") << true;
    }
    void maximiseToTheWorkArea() {
        QFETCH(QString, gesture);
        QFETCH(bool, transcodeMode);
        // A panel of 40 pixels at the top and one of 30 at the left.
        const QRect area(30, 40, 1570, 1120);
        QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "_NET_WORKAREA", "32c", "-set",
                                                             "_NET_WORKAREA", "30, 40, 1570, 1120"}),
                 0);
        QVERIFY(WaitUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == area; }));
        MainWorld world;
        QVERIFY(world.show(QPoint(200, 150)));
        if (transcodeMode) world.click(world.ui()->frameTools->form().btnExpand1);
        const QRect before = world.window->geometry();
        auto* restore = world.titleButton("btnRestore");
        // Either a click on the restore button or a double-click at the middle of the title bar,
        // 15 pixels down, with two clicks 80 ms apart; the same gesture is used to maximise and to
        // restore.
        const auto act = [&] {
            if (gesture == QLatin1String("button")) {
                const QPoint at = restore->mapToGlobal(restore->rect().center());
                return XdoTool({"mousemove", N(at.x()), N(at.y()), "click", "1"});
            }
            const QPoint at = world.ui()->titleBar->mapToGlobal(QPoint(world.ui()->titleBar->width() / 2, 15));
            return XdoTool({"mousemove", N(at.x()), N(at.y()), "click", "--repeat", "2", "--delay", "80", "1"});
        };
        if (transcodeMode) QVERIFY(!restore->isVisible());
        QVERIFY(act());
        // In transcode mode the restore button is hidden and a double-click on the title must
        // change nothing; 500 ms of events give a wrong maximise time to show.
        if (transcodeMode) {
            Settle(500);
            QCOMPARE(world.window->geometry(), before);
            QVERIFY(!world.ui()->titleBar->isMaximized());
            return;
        }
        // Maximised, the window fills exactly the work area, not the whole screen, and the restore
        // button takes its styleSheetRestore look; the second gesture puts back the geometry it
        // had before.
        QVERIFY(WaitUntil([&] { return world.window->geometry() == area; }));
        QVERIFY(world.ui()->titleBar->isMaximized());
        QCOMPARE(restore->styleSheet(), styleSheetRestore);
        QVERIFY(act());
        QVERIFY(WaitUntil([&] { return world.window->geometry() == before; }));
        QVERIFY(!world.ui()->titleBar->isMaximized());
    }

    // ---- config.ini ----

    void configIniAfterExit_data() {
        QTest::addColumn<bool>("editMode");
        QTest::newRow("edit mode") << true;
        QTest::newRow("transcode mode") << false;
    }
    void configIniAfterExit() {
        QFETCH(bool, editMode);
        QTemporaryDir out;
        const QString clip = LinkTo(SoundClip(), QStringLiteral("keys.mp4"));
        {
            MainWorld world;
            QVERIFY(world.show());
            // A fresh config.ini has no folder, so the line edit starts at the default output
            // folder.
            QCOMPARE(world.bar().lineEdit->text(), lumo::DefaultOutputFolder());
            world.setFolder(out.path());
            // While the scope lives, the chooser returns the linked clip, so the import button
            // adds it without a file dialog; lastOpenFolder then holds the folder of the linked
            // clip.
            lumo::ChooserScope chooser([&](const lumo::ChooserRequest&) { return QStringList{clip}; });
            world.click(world.ui()->frameTools->form().btnImport);
            QCOMPARE(world.core->taskCount(), 1);
            QCOMPARE(world.window->lastOpenFolder(), LinkFolder());
            if (!editMode) world.click(world.ui()->frameTools->form().btnExpand1);
            // Answering No closes and keeps no project, so "autoload" must be false afterwards and
            // the next window must list no tasks.
            Boxes boxes({2}, 0);
            world.click(world.titleButton("btnClose"));
            QCOMPARE(boxes.texts, QStringList{kUnfinished});
            world.destroyWindow();
        }
        // Read after destroyWindow, when the window has written its keys: the last opened folder
        // as "url", the output folder, the mode and the setting dialog's values.
        QSettings settings(ConfigIni(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("url")).toString(), LinkFolder());
        QCOMPARE(settings.value(QStringLiteral("output/dir")).toString(), out.path());
        QCOMPARE(settings.value(QStringLiteral("autoload")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("editmode")).toBool(), editMode);
        QCOMPARE(settings.value(QStringLiteral("paramex/video")).toString(), QStringLiteral("H264+OGG"));
        QVERIFY(settings.contains(QStringLiteral("paramex/model")));
        // The next window starts from them.
        MainWorld world;
        QVERIFY(world.show());
        QCOMPARE(world.bar().lineEdit->text(), out.path());
        QCOMPARE(world.window->lastOpenFolder(), LinkFolder());
        QCOMPARE(world.window->isEditMode(), editMode);
        QCOMPARE(world.core->taskCount(), 0);
    }

    // While the window exists with its flag clear, the autosave marks the
    // project for the next start; once it is gone, nothing does.
    void autosaveMarksTheProjectWhileTheWindowLives() {
        {
            MainWorld world;
            QVERIFY(world.show());
            // FreshStart writes no "autoload" key, so it is missing until the first save.
            QVERIFY(!ConfigValue(QStringLiteral("autoload")).isValid());
            QVERIFY(world.core->saveProject());
            QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), true);
            // Destroying the window writes "autoload" as false, and a save made after that leaves
            // it false, since no window is there to mark the project.
            world.destroyWindow();
            QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), false);
            QVERIFY(world.core->saveProject());
            QCOMPARE(ConfigValue(QStringLiteral("autoload")).toBool(), false);
        }
    }

    // ---- the video window ----

    void aTagRowSelectsTheTagInTheVideo() {
        MainWorld world;
        QVERIFY(world.show());
        const auto late = world.showTwoTaggedTasks(QStringLiteral("sel"));
        QVERIFY(late);
        const int a = late->getTaskId();
        // Reads the preview's position in kSecond units; -1 when no preview is open or the read
        // returns non-zero.
        const auto position = [&] {
            int64_t t = -1;
            return world.video()->preview() && world.video()->preview()->GetCurrentPosition(&t) == 0 ? t : -1;
        };
        // Another task's tag: the video stays where it is.
        QVERIFY(world.clickRow(1, 0));
        Settle();
        QVERIFY(position() < 30 * kSecond);
        QCOMPARE(world.video()->taskId(), a);
        QVERIFY(!world.video()->tagStrip()->selectedClip());
        QVERIFY(world.clickRow(0, 0));
        // A click on task a's tag row seeks to its start at 30 s; up to 33 s allows for playback
        // after the seek.
        QVERIFY(WaitUntil([&] { return position() >= 30 * kSecond && position() < 33 * kSecond; }));
        QCOMPARE(world.video()->tagStrip()->selectedClip(), late);
    }

    // A double-clicked tag row reaches the tag panel: the shown task's tag
    // opens in the editor, another task's does not.
    void aTagRowOpensTheShownTasksTagInTheEditor() {
        MainWorld world;
        QVERIFY(world.show());
        const auto mine = world.showTwoTaggedTasks(QStringLiteral("edit"));
        QVERIFY(mine);
        // A double-click on the other task's tag row must not open an editor; after Settle,
        // editing is still off.
        QVERIFY(world.clickRow(1, 0, 2));
        Settle();
        QVERIFY(!world.video()->isEditing());
        QVERIFY(world.clickRow(0, 0, 2));
        QVERIFY(WaitUntil([&] { return world.video()->isEditing(); }));
        QCOMPARE(world.video()->editedTag(), mine);
        QVERIFY(world.video()->tagEditor()->isVisible());
    }

    // A tag open in the editor asks before the close, a mode change or a
    // task change drops it.
    void aTagInTheEditorAsksFirst_data() {
        QTest::addColumn<QString>("action");  // close, mode, task
        QTest::addColumn<int>("answer");
        QTest::newRow("close, Cancel") << QStringLiteral("close") << 0;
        QTest::newRow("close, Yes") << QStringLiteral("close") << 1;
        QTest::newRow("transcode mode, Cancel") << QStringLiteral("mode") << 0;
        QTest::newRow("transcode mode, Yes") << QStringLiteral("mode") << 1;
        QTest::newRow("another task, Cancel") << QStringLiteral("task") << 0;
        QTest::newRow("another task, Yes") << QStringLiteral("task") << 1;
    }
    void aTagInTheEditorAsksFirst() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        MainWorld world;
        QVERIFY(world.show());
        const int a = world.add(LinkTo(SoundClip(), QStringLiteral("edit-a.mp4")));
        const int b = world.add(LinkTo(SoundClip(), QStringLiteral("edit-b.mp4")));
        const auto tag = world.tag(a, 6, QStringLiteral("open"));
        QVERIFY(tag);
        world.window->slot_editTask(a);
        QVERIFY(WaitUntil([&] { return world.video()->preview() != nullptr; }));
        world.video()->beginTagEdit(tag, false);
        QVERIFY(world.video()->isEditing());
        // Both tasks are waiting here; they are then marked finished, so the only question left is
        // about the open tag.
        QVERIFY(world.core->countTasksInState(TASK_WAITING) == 2);
        // Nothing unfinished after the edit, so the close asks only of it.
        world.core->putState(a, TASK_FINISHED);
        world.core->putState(b, TASK_FINISHED);
        Boxes boxes({answer}, 0);
        // The three actions: the title bar's close, the mode button, and a double-click on task
        // b's row.
        if (action == QLatin1String("close")) world.click(world.titleButton("btnClose"));
        else if (action == QLatin1String("mode")) world.click(world.ui()->frameTools->form().btnExpand1);
        else QVERIFY(world.clickRow(1, -1, 2));
        QVERIFY(WaitUntil([&] { return !boxes.asked.empty(); }));
        QCOMPARE(boxes.texts, QStringList{kDiscard});
        QCOMPARE(boxes.asked[0].buttonTexts, (QStringList{"Yes", "Cancel"}));
        // Cancel keeps the tag open and blocks the action; Yes drops the tag and lets the close,
        // the mode change or the switch to task b go through.
        QCOMPARE(world.video()->isEditing(), answer == 0);
        if (action == QLatin1String("close")) QCOMPARE(world.window->isVisible(), answer == 0);
        if (action == QLatin1String("mode")) QCOMPARE(world.window->isEditMode(), answer == 0);
        if (action == QLatin1String("task")) QCOMPARE(world.video()->taskId(), answer == 0 ? a : b);
    }
};

LUMO_GUI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
