// The program's end by a signal, as real processes of the program (the run
// probe: the program with Begin pressed by its command line) on the
// offscreen platform with the fresh user folders of the test: SIGTERM,
// SIGINT and SIGHUP while it converts and while it is idle, and SIGKILLs at
// random moments of a conversion followed by the next start.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>
#include <random>

#include "GuiTestMain.h"
#include "creator/core/formats/OutputFiles.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/startup/SingleInstance.h"
#include "tests/common/Clips.h"
#include "tests/creator/app/InstanceProcesses.h"
#include "tests/creator/app/ProgramSupport.h"
#include "tests/creator/ui/TaskListSupport.h"

namespace {

using lumo::test::ProgramRun;
using lumo::test::WaitUntil;

constexpr int kWait = 120'000;

// A start of the probe with the test's folders.
std::unique_ptr<ProgramRun> Start(const QStringList& arguments) {
    return std::make_unique<ProgramRun>(QStringLiteral(LUMO_RUN_PROBE), arguments, QString(),
                                        QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                                    QStringLiteral("PULSE_SERVER=unix:/nonexistent/lumo-pulse")});
}

// The settings of a quick conversion into `out`.
void Settings(const QString& out) {
    QDir().mkpath(QFileInfo(lumo::projectPaths().configIni).absolutePath());
    {
        QSettings ini(lumo::projectPaths().configIni, QSettings::IniFormat);
        ini.setValue(QStringLiteral("db"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("port"), 1);
        ini.setValue(QStringLiteral("output/dir"), out);
    }
    lumo::test::QuickSettings();
}

// A fresh start: no settings, no project, nothing left of a run before.
void Fresh(const QString& out) {
    QFile::remove(lumo::projectPaths().configIni);
    QDir(lumo::projectPaths().folder).removeRecursively();
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    Settings(out);
}

// What lies in the output folder.
QStringList Files(const QString& out) { return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System); }

// The lock and the socket of the single instance.
bool InstanceLeftBehind() {
    const lumo::InstanceNames names = lumo::DefaultInstanceNames();
    return QFileInfo::exists(names.lockFile) || QFileInfo::exists(names.serverName);
}

// A clip whose conversion lasts some seconds, well beyond the moments the
// test picks in it.
QString LongClip(const QString& name) {
    static const QString clip = lumo::test::Q(
        lumo::test::MakeClip("signal_long.mp4",
                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=240 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p -g 25 -movflags +faststart"));
    return lumo::test::LinkTo(clip, name);
}

}  // namespace

class RunSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void aSignalEndsTheProgramKeepingTheUnfinishedTasks_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("converting");
        for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
            QTest::addRow("%s while converting", name) << number << true;
            QTest::addRow("%s when idle", name) << number << false;
        }
    }
    void aSignalEndsTheProgramKeepingTheUnfinishedTasks() {
        QFETCH(int, number);
        QFETCH(bool, converting);
        const QString out = lumo::test::Q(lumo::test::ScratchPath("signal-out"));
        Fresh(out);
        const QString clip = LongClip(QStringLiteral("signalled.mp4"));
        QStringList arguments{QStringLiteral("-localfile"), clip, QStringLiteral("-en")};
        if (converting) arguments << QStringLiteral("--begin");
        auto run = Start(arguments);
        QVERIFY(WaitUntil(lumo::test::Serving, kWait));
        QVERIFY(lumo::test::ProjectHolds({clip}));
        const QString output = out + QStringLiteral("/signalled_1.JRF");
        if (converting) {
            QVERIFY(WaitUntil([&] { return QFileInfo(output).size() > 0; }, kWait));
            QCOMPARE(lumo::ReadOutputHead(output), lumo::OutputHead::Unfinished);
        }
        QCOMPARE(::kill(pid_t(run->pid()), number), 0);
        QCOMPARE(run->waitForExit(std::chrono::seconds(60)), 0);
        QCOMPARE(Files(out), QStringList());
        QVERIFY(!InstanceLeftBehind());
        QCOMPARE(lumo::test::ProjectSources(), QStringList{clip});
        QCOMPARE(QSettings(lumo::projectPaths().configIni, QSettings::IniFormat).value("autoload").toBool(), true);
        // The next start is the first at once and has the task again; its
        // run takes the first name.
        auto next = Start({QStringLiteral("--begin")});
        QVERIFY(WaitUntil(lumo::test::Serving, 20'000));
        QVERIFY(WaitUntil([&] { return QFileInfo(output).size() > 0; }, kWait));
        QCOMPARE(::kill(pid_t(next->pid()), SIGTERM), 0);
        QCOMPARE(next->waitForExit(std::chrono::seconds(60)), 0);
        QCOMPARE(Files(out), QStringList());
    }

    void killsDuringAConversionLeaveNothingUnfinished() {
        const QString out = lumo::test::Q(lumo::test::ScratchPath("kill-out"));
        Fresh(out);
        const QString clip = LongClip(QStringLiteral("killed.mp4"));
        const QString output = out + QStringLiteral("/killed_1.JRF");
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> moment(0, 1500);
        QStringList arguments{QStringLiteral("-localfile"), clip, QStringLiteral("-en"), QStringLiteral("--begin")};
        for (int kill = 0; kill < 10; ++kill) {
            const int after = moment(random);
            const QString row = QStringLiteral("kill %1, %2 ms into the conversion").arg(kill + 1).arg(after);
            auto run = Start(arguments);
            QVERIFY2(WaitUntil(lumo::test::Serving, kWait), qPrintable(row));
            // The start removed what the kill before left: the run writes the first name.
            QVERIFY2(WaitUntil([&] { return QFileInfo(output).size() > 0; }, kWait), qPrintable(row));
            QVERIFY2(Files(out) == QStringList{QStringLiteral("killed_1.JRF")},
                     qPrintable(row + ": " + Files(out).join(' ')));
            QTest::qWait(after);
            QCOMPARE(::kill(pid_t(run->pid()), SIGKILL), 0);
            run->waitForExit();
            QVERIFY2(lumo::ReadOutputHead(output) == lumo::OutputHead::Unfinished, qPrintable(row));
            arguments = QStringList{QStringLiteral("--begin")};  // the project brings the task back
        }
        // The next start, without a run: nothing unfinished is left.
        auto last = Start({});
        QVERIFY(WaitUntil(lumo::test::Serving, kWait));
        QCOMPARE(Files(out), QStringList());
        QCOMPARE(lumo::test::ProjectSources(), QStringList{clip});
        QCOMPARE(::kill(pid_t(last->pid()), SIGTERM), 0);
        QCOMPARE(last->waitForExit(std::chrono::seconds(60)), 0);
    }
};

LUMO_GUI_TEST_MAIN(RunSignalsTest)
#include "RunSignalsTest.moc"
