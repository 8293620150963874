// The installed program started as real processes under an X server of its
// own, with the fresh user folders of the test: the hand-over between a
// later start and the first one, seen from outside.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

#include "GuiTestMain.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/startup/SingleInstance.h"
#include "tests/common/Threads.h"
#include "tests/creator/app/InstanceProcesses.h"
#include "tests/creator/app/ProgramSupport.h"
#include "tests/creator/app/XWindows.h"
#include "tests/creator/ui/TaskListSupport.h"

namespace {

using lumo::test::HandOver;
using lumo::test::ProgramRun;
using lumo::test::ProjectHolds;
using lumo::test::ProjectSources;
using lumo::test::Serving;
using lumo::test::StartFirst;
using lumo::test::Xdo;
using namespace std::chrono_literals;

const QString kProgram = lumo::test::InstalledProgram();

lumo::InstanceNames Names() { return lumo::DefaultInstanceNames(); }

std::unique_ptr<ProgramRun> Start(const QStringList& arguments) { return lumo::test::StartProgram(arguments); }

QRgb ScreenPixel(QPoint at) { return lumo::test::Screen(QRect(at, QSize(1, 1))).pixel(0, 0); }

QByteArray Utf16(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return bytes;
}

// Sends raw bytes to the first instance's socket; true when it answered.
bool SendRaw(const QByteArray& bytes, bool keepOpen) {
    QLocalSocket socket;
    socket.connectToServer(Names().serverName);
    if (!socket.waitForConnected(5000)) return false;
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    if (!keepOpen) socket.disconnectFromServer();
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(10'000))
        answer += socket.readAll();
    return !(answer + socket.readAll()).isEmpty();
}

// The program run under gdb, stopped at its _exit to list its threads, then
// let go to its end.
class DebuggedRun {
public:
    explicit DebuggedRun(const QStringList& arguments) {
        QStringList gdb{QStringLiteral("-q"), QStringLiteral("-batch"), QStringLiteral("-nx")};
        for (const char* command :
             {"set pagination off", "set startup-with-shell off", "handle all nostop noprint pass",
              "set breakpoint pending on", "break _exit", "run", "info threads", "continue"})
            gdb << QStringLiteral("-ex") << QString::fromLatin1(command);
        gdb << QStringLiteral("--args") << kProgram << arguments;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DEBUGINFOD_URLS"));
#if defined(__SANITIZE_ADDRESS__)
        // The leak checker cannot run under a debugger.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("gdb"), gdb);
    }
    ~DebuggedRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The program's process (gdb's child).
    qint64 programPid() const {
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(process_.processId());
        QFile file(children);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
    }
    bool finish(int ms = 120'000) {
        const bool finished = process_.waitForFinished(ms);
        output_ += QString::fromLocal8Bit(process_.readAll());
        return finished;
    }
    // Threads at _exit, as gdb lists them.
    int threadsAtExit() const {
        static const QRegularExpression thread(QStringLiteral(R"(^\*?\s+\d+\s+Thread )"),
                                               QRegularExpression::MultilineOption);
        int count = 0;
        for (auto matches = thread.globalMatch(output_); matches.hasNext(); matches.next()) ++count;
        return count;
    }
    bool exitedNormally() const { return output_.contains(QLatin1String("exited normally")); }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_;
};

// The program's windows, for a failure's message.
QString Windows(qint64 pid) {
    QString list;
    for (const lumo::test::XWindow& window : lumo::test::WindowsOf(pid))
        list += QStringLiteral("\nwindow %1 at %2,%3 %4x%5")
                    .arg(window.id)
                    .arg(window.rect.x())
                    .arg(window.rect.y())
                    .arg(window.rect.width())
                    .arg(window.rect.height());
    return list;
}

// Where the program's Yes of the close question lies in its box.
QPoint YesButtonIn(QSize programBox) {
    return lumo::test::ButtonInBox(
        programBox,
        {QStringLiteral("There are some file has not complete.Would you load them at next time?"), true, true, true,
         QStringLiteral("Yes"), QStringLiteral("No")},
        "btnOK");
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void laterStartAddsItsFilesAndLanguage() {
        auto first = StartFirst();
        QVERIFY(first);
        QRect window;
        QVERIFY(lumo::test::WaitUntil([&] { return (window = lumo::test::WindowOf(first->pid()).rect).isValid(); }));
        const QString a = lumo::test::LinkToClip(QStringLiteral("a.mp4"));
        const QString b = lumo::test::LinkToClip(QStringLiteral("b.mp4"));
        // Relative paths count from the folder the later start was started in.
        QVERIFY(HandOver({QStringLiteral("-localfile"), QStringLiteral("a.mp4"), QStringLiteral("b.mp4")},
                         lumo::test::LinkFolder()));
        QVERIFY(ProjectHolds({a, b}));
        const QImage chinese = lumo::test::SteadyScreen(window);
        // The same files again (already in the list, so no row changes) with
        // the language: only the texts change; language 0 causes no switch.
        QVERIFY(HandOver({QStringLiteral("-localfile"), a, b, QStringLiteral("-en")}));
        QVERIFY(ProjectHolds({a, b}));
        const QImage english = lumo::test::SteadyScreen(window);
        QVERIFY(english != chinese);
        QVERIFY(HandOver({QStringLiteral("-en")}));
        QCOMPARE(lumo::test::SteadyScreen(window), english);
        QVERIFY(HandOver({QStringLiteral("-cn")}));
        QCOMPARE(lumo::test::SteadyScreen(window), english);
        QVERIFY(first->running());
    }

    void laterStartWithoutArgumentsOnlyRaises() {
        auto first = StartFirst();
        QVERIFY(first);
        QRect window;
        QVERIFY(lumo::test::WaitUntil([&] { return (window = lumo::test::WindowOf(first->pid()).rect).isValid(); }));
        // A window of the test's own over the program's.
        QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        cover.setAutoFillBackground(true);
        QPalette palette = cover.palette();
        palette.setColor(QPalette::Window, Qt::magenta);
        cover.setPalette(palette);
        cover.setGeometry(window);
        cover.show();
        const QPoint centre = window.center();
        QVERIFY(lumo::test::WaitUntil([&] { return ScreenPixel(centre) == qRgb(255, 0, 255); }));
        QVERIFY(HandOver({}));
        QVERIFY(lumo::test::WaitUntil([&] { return ScreenPixel(centre) != qRgb(255, 0, 255); }));
        QCOMPARE(ProjectSources(), QStringList());
    }

    void longLineArrivesInWholeFrames() {
        auto first = StartFirst();
        QVERIFY(first);
        // Paths whose list ends exactly at character 2047 of the line (the
        // first frame), then more paths up to 5,000 characters and a
        // language switch.
        const QString folder = lumo::test::LinkFolder() + QLatin1Char('/');
        const int fixed = int(folder.size() + 4);  // the folder and ".mp4"
        QStringList inside, beyond, arguments{QStringLiteral("-localfile")};
        int remaining = 2047 - 12;  // after -localfile "
        for (int i = 0;; ++i) {
            const int separator = i ? 1 : 0;
            const int room = remaining - separator - fixed;
            const int length = room <= 200 ? room : std::min(200, room - (1 + fixed + 10));
            QVERIFY(length > 3);
            const QString name = QStringLiteral("c%1_").arg(i).leftJustified(length, QLatin1Char('x'));
            inside.push_back(lumo::test::LinkToClip(name + QStringLiteral(".mp4")));
            remaining -= separator + fixed + length;
            if (remaining == 0) break;
        }
        int total = 2047;
        for (int i = 0; total < 5000; ++i) {
            beyond.push_back(lumo::test::LinkToClip(QStringLiteral("d%1_").arg(i).leftJustified(200, 'x') + ".mp4"));
            total += 1 + fixed + 200;
        }
        arguments << inside << beyond << QStringLiteral("-en");
        QVERIFY(HandOver(arguments));
        QVERIFY(ProjectHolds(inside + beyond));
    }

    // Names the line cannot carry are refused by the later start (which
    // ends with 1), the rest added without a box; the first start tells its
    // user in one box.
    void namesTheLineCannotCarryAreRefusedOnce() {
        const QString quoted = lumo::test::LinkToClip(QStringLiteral("say \"hi\".mp4"));
        auto running = StartFirst();
        QVERIFY(running);
        const QString spaced = lumo::test::LinkToClip(QStringLiteral("a b.mp4"));
        const QString barred = lumo::test::LinkToClip(QStringLiteral("c|d.mp4"));
        auto later =
            Start({QStringLiteral("-localfile"), spaced, quoted, barred, QStringLiteral("-en"), QStringLiteral("x y")});
        QCOMPARE(later->waitForExit(60s), 1);
        QVERIFY(ProjectHolds({spaced}));
        QCOMPARE(lumo::test::WindowsOf(running->pid()).size(), 1);
        running->kill();

        const QString plain = lumo::test::LinkToClip(QStringLiteral("plain.mp4"));
        auto first = Start({QStringLiteral("-localfile"), quoted, plain, QStringLiteral("-en")});
        QVERIFY(lumo::test::WaitUntil(Serving, 60'000));
        QVERIFY(lumo::test::WaitUntil([&] { return ProjectSources().contains(plain); }, 20'000));
        QVERIFY(!ProjectSources().contains(quoted));
        QVERIFY(lumo::test::WaitUntil([&] { return lumo::test::WindowsOf(first->pid()).size() == 2; }));
    }

    // A socket that cannot be made: the first instance runs and tells its
    // user in one box that later starts cannot reach it.
    void aFirstThatCannotServeSaysSo() {
        QVERIFY(QDir().mkdir(Names().serverName));
        auto first = Start({QStringLiteral("-en")});
        QVERIFY(lumo::test::WaitUntil([&] { return lumo::test::WindowsOf(first->pid()).size() == 2; }, 60'000));
        QVERIFY(first->running());
        QVERIFY(!Serving());
    }

    void aStartAfterTheFirstWasKilledIsTheFirst() {
        auto first = StartFirst();
        QVERIFY(first);
        QCOMPARE(::kill(pid_t(first->pid()), SIGKILL), 0);
        QCOMPARE(first->waitForExit(), -1);
        QVERIFY(QFile::exists(Names().lockFile));
        QVERIFY(QFile::exists(Names().serverName));
        auto next = StartFirst();
        QVERIFY(next);
        const QString c = lumo::test::LinkToClip(QStringLiteral("c.mp4"));
        QVERIFY(HandOver({QStringLiteral("-localfile"), c}));
        QVERIFY(ProjectHolds({c}));
    }

    void aStartWhileTheFirstStartsDeliversItsFiles() {
        const QString a = lumo::test::LinkToClip(QStringLiteral("a.mp4"));
        const QString b = lumo::test::LinkToClip(QStringLiteral("b.mp4"));
        auto first = Start({QStringLiteral("-localfile"), a});
        // The first holds the lock but does not serve yet.
        QVERIFY(lumo::test::WaitUntil([] { return QFile::exists(Names().lockFile); }, 20'000));
        QVERIFY(!Serving());
        QVERIFY(HandOver({QStringLiteral("-localfile"), b}));
        QVERIFY(ProjectHolds({a, b}));
        QVERIFY(first->running());
    }

    void badFramesChangeNothing() {
        auto first = StartFirst();
        QVERIFY(first);
        const QString a = lumo::test::LinkToClip(QStringLiteral("a.mp4"));
        const QByteArray line = Utf16(QStringLiteral("-localfile \"") + a + QStringLiteral("\" -en"));
        QByteArray unterminated = line;
        while (unterminated.size() < lumo::kFrameBytes) unterminated += Utf16(QStringLiteral("|") + a);
        unterminated.resize(lumo::kFrameBytes);
        QVERIFY(!SendRaw(line, false));          // short
        QVERIFY(!SendRaw(unterminated, false));  // no zero unit
        QByteArray surrogate = Utf16(QString(QChar(0xDC00))) + line;
        surrogate.resize(lumo::kFrameBytes, '\0');
        QVERIFY(!SendRaw(surrogate, false));  // not UTF-16
        QVERIFY(!SendRaw(line, true));        // short and stalled: dropped after a while
        QCOMPARE(ProjectSources(), QStringList());
        QVERIFY(HandOver({QStringLiteral("-localfile"), a}));
        QVERIFY(ProjectHolds({a}));
    }

    void shutdownLeavesNoThreadAndExitsWithZero() {
        const QString a = lumo::test::LinkToClip(QStringLiteral("a.mp4"));
        DebuggedRun run({QStringLiteral("-localfile"), a, QStringLiteral("-en")});
        QVERIFY(lumo::test::WaitUntil(Serving, 60'000));
        QVERIFY(ProjectHolds({a}));
        lumo::test::XWindow window;
        QVERIFY(lumo::test::WaitUntil([&] { return (window = lumo::test::WindowOf(run.programPid())).id != 0; }));
        // The close asks whether the unfinished task is loaded next time. A
        // close that reaches a window just mapped can go unseen (the first
        // start in fresh folders): asked again until the question shows.
        lumo::test::XWindow question;
        for (int attempt = 0; attempt < 12 && question.id == 0; ++attempt) {
            QVERIFY(lumo::test::CloseWindow(window.id));
            lumo::test::WaitUntil(
                [&] {
                    const auto windows = lumo::test::WindowsOf(run.programPid());
                    if (windows.size() > 1) question = windows.back();
                    return question.id != 0;
                },
                5000);
        }
        QVERIFY(question.id != 0);
        const QPoint yes = question.rect.topLeft() + YesButtonIn(question.rect.size());
        QVERIFY(!yes.isNull());
        QVERIFY(Xdo({QStringLiteral("mousemove"), QString::number(yes.x()), QString::number(yes.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY2(run.finish(60'000), qPrintable(run.output()));
        QVERIFY2(run.exitedNormally(), qPrintable(run.output()));
        QVERIFY2(run.threadsAtExit() == 1 + lumo::test::kSanitizerThreadsAtExit, qPrintable(run.output()));
        QVERIFY2(!run.output().contains(QLatin1String("threads left")), qPrintable(run.output()));
        QVERIFY(!Serving());
        // The answer and the project are written.
        QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("autoload")).toBool(), true);
        QVERIFY(settings.contains(QStringLiteral("editmode")));
        QCOMPARE(ProjectSources(), QStringList{a});
    }

    // A new user's start and close, every message of Qt's marked with its
    // type: none is a warning (the program's own debug lines aside). The
    // plug-in loader's debug lines show that the marks come through.
    void aNormalStartPrintsNoQtWarning() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("[%{type}] %{category}: %{message}"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.core.plugin.factoryloader.debug=true"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setWorkingDirectory(QDir::tempPath());
        program.start(kProgram, {});
        QVERIFY(program.waitForStarted());
        QVERIFY(lumo::test::WaitUntil(Serving, 60'000));
        lumo::test::XWindow window;
        QVERIFY(lumo::test::WaitUntil([&] { return (window = lumo::test::WindowOf(program.processId())).id != 0; }));
        // Nothing to ask with an empty list: the close ends the program. One
        // that reaches a window just mapped can go unseen, so it is repeated.
        for (int attempt = 0; attempt < 10 && program.state() != QProcess::NotRunning; ++attempt) {
            QVERIFY(lumo::test::CloseWindow(window.id));
            program.waitForFinished(3000);
        }
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(60'000);
        const QString output = QString::fromLocal8Bit(program.readAll());
        QVERIFY2(ended, qPrintable(output + Windows(program.processId())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(output.contains(QLatin1String("[debug] qt.core.plugin.factoryloader:")), qPrintable(output));
        QStringList warnings;
        for (const QString& line : output.split(QLatin1Char('\n')))
            for (const char* type : {"[warning]", "[critical]", "[fatal]"})
                if (line.startsWith(QLatin1String(type))) warnings << line;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

LUMO_GUI_TEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
