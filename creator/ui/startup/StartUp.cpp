#include "creator/ui/startup/StartUp.h"

#include <sys/resource.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "creator/core/engines/xImageEngine.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/OutputFiles.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/CoreTaskManager.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/startup/CommandLine.h"
#include "creator/ui/startup/QuitSignals.h"
#include "creator/ui/startup/SingleInstance.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// Below normal: the nice value a desktop gives to background work. Set on
// the only thread so far; every thread started later inherits it.
constexpr int kBelowNormal = 5;

void LowerPriority() {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < kBelowNormal) ::setpriority(PRIO_PROCESS, 0, kBelowNormal);
}

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(QFile::decodeName(argv[i]));
    return arguments;
}

QString ReadStyleSheet() {
    QFile file(appDir + QStringLiteral("main.qss"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

void Raise(QWidget* window) {
    if (!window) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Threads of this process, as the kernel lists them.
int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The thread sanitizer keeps a thread of its own to the end.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

// Registered before anything starts a thread, so it runs after the static
// objects made later (Qt's D-Bus connection thread among them) are gone. A
// thread just joined may stay listed for a moment.
void ReportThreadsLeft() {
    constexpr int kExpected = 1 + kRuntimeThreads;
    int left = ThreadCount();
    for (int wait = 0; left > kExpected && wait < 50; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = ThreadCount();
    }
    if (left > kExpected) std::fprintf(stderr, "threads left at exit: %d\n", left - kExpected);
}

// The names of the first few files, for a box.
QString ShortList(const QStringList& files) {
    constexpr int kShown = 3;
    QStringList names;
    for (const QString& file : files.mid(0, kShown)) names.push_back(QFileInfo(file).fileName());
    if (files.size() > kShown) names.push_back(QStringLiteral("…"));
    return names.join(QStringLiteral(", "));
}

// What the first instance tells its user once its window is up.
void TellOnceShown(lumo::MainWindowStep& window, const QString& text) {
    QTimer::singleShot(0, [&window, text] { window.tell(text); });
}

void RunFirst(int argc, char** argv, const QString& commandLine, const QStringList& refused,
              const lumo::InstanceNames& names, const lumo::MainWindowMaker& makeMainWindow) {
    QStringList paths;
    int language = 0;
    parseCommandLine(commandLine, paths, language);
    // The language comes from the copy of the arguments parsed above; the
    // application object loads its catalogues, and Qt takes its own options
    // out of argv.
    LumoApplication app(argc, argv, language);
    // A signal during start-up is taken once the loop runs.
    bool signalled = false;
    lumo::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &lumo::QuitSignals::received, &app, [&signalled](int number) {
        qDebug() << "signal" << number << "received: the program ends";
        signalled = true;
        // Also ends a box's loop: no question waits for an answer.
        QCoreApplication::exit(0);
    });
    QGuiApplication::setDesktopFileName(QStringLiteral("jrfcreator"));
    if (!QDir::setCurrent(appDir)) qDebug() << "SET REF DIR FAILED!!!";
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    app.setStyleSheet(ReadStyleSheet());

    ITaskManager* core = nullptr;
    InitLumoTaskManager(&core);
    setCoreTaskManager(core);
    auto manager = std::make_shared<xTaskManager>(core);
    app.setTaskManager(manager);
    // Only the first instance, which holds the lock, removes what a killed run left.
    const QString outputsRecord = lumo::projectPaths().folder + QLatin1Char('/') + lumo::kOutputsRecordName;
    for (const QString& removed : lumo::RemoveUnfinishedOutputs(outputsRecord))
        qDebug().noquote() << "removed the unfinished output of an earlier run:" << removed;
    manager->setOutputsRecord(outputsRecord);

    std::unique_ptr<lumo::MainWindowStep> window = makeMainWindow();
    app.mainWindow = window->show(manager);
    lumo::xInstanceServer server(names.serverName,
                                 [&window](const QString& line) { lumo::TakeHandOver(line, *window); });
    if (!server.listen()) {
        qWarning().noquote() << "no hand-over from later starts:"
                             << (names.error.isEmpty() ? server.errorString() : names.error);
        // Later starts would lose their files: the user hears of it.
        TellOnceShown(*window, QCoreApplication::translate("StartUp",
                                                           "Files opened while this program runs cannot reach it. "
                                                           "Close it before you open more files."));
    }
    if (!refused.isEmpty())
        TellOnceShown(*window, QCoreApplication::translate("StartUp",
                                                           "Not added: a file name with \" or | cannot be passed "
                                                           "to the program.\n%1")
                                   .arg(ShortList(refused)));
    if (!paths.isEmpty()) window->addFiles(paths);

    app.exec();
    if (signalled) window->endKeepingUnfinished();

    server.close();
    window.reset();  // saves the settings and the project
    app.mainWindow = nullptr;
    app.setTaskManager(nullptr);
    manager.reset();  // stops and joins the engine worker
    // The upload and image engines' workers use the core's previews: they
    // end first, and so does a seek a closed position bar left running.
    xUploadEngine::instance()->stop();
    xImageEngine::destroyInstance();
    for (int wait = 0; xProgressBar_ui::liveSeekWorkers() > 0 && wait < 1000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setCoreTaskManager(nullptr);
    DestroyLumoTaskManager(core);
}

// A later start that could not hand everything over says so on standard
// error and ends with 1.
int EndLaterStart(lumo::HandOverResult result, const QStringList& refused) {
    bool whole = refused.isEmpty();
    if (result != lumo::HandOverResult::Delivered) {
        whole = false;
        std::fprintf(stderr, "JRFCreator runs already but could not take this start's files (%s)\n",
                     lumo::HandOverResultName(result));
    }
    for (const QString& file : refused)
        std::fprintf(stderr, "JRFCreator: not added, the name cannot be handed over: %s\n",
                     QFile::encodeName(file).constData());
    return whole ? 0 : 1;
}

}  // namespace

namespace lumo {

void TakeHandOver(const QString& commandLine, MainWindowStep& window) {
    QStringList paths;
    int language = 0;
    parseCommandLine(commandLine, paths, language);
    if (LumoApplication* app = LumoApplication::instance()) Raise(app->mainWindow);
    if (!paths.isEmpty()) window.addFiles(paths);
    if (language != 0 && LumoApplication::instance()) LumoApplication::instance()->loadLanguage(language);
}

}  // namespace lumo

int runJRFCreator(int argc, char** argv) { return runJRFCreator(argc, argv, lumo::MakeMainWindowStep); }

int runJRFCreator(int argc, char** argv, const lumo::MainWindowMaker& makeMainWindow) {
    // Relative paths are made absolute here, in the folder the user started
    // in, before start-up moves into the program folder.
    const lumo::CommandArguments arguments =
        lumo::ReadCommandArguments(lumo::ProgramArguments(Arguments(argc, argv)), QDir::currentPath());
    QStringList notHandedOver = arguments.refused;
    const QStringList frames = lumo::CommandLineFrames(arguments, lumo::kFrameTextUnits, &notHandedOver);
    const lumo::InstanceNames names = lumo::DefaultInstanceNames();
    lumo::xInstanceLock lock(names);
    std::optional<lumo::HandOverResult> handOver;
    if (!lumo::BecomeFirst(names, lock, frames, {}, &handOver))
        return EndLaterStart(handOver.value_or(lumo::HandOverResult::NoServer), notHandedOver);
    std::atexit(ReportThreadsLeft);
    if (!lock.error().isEmpty()) qWarning().noquote() << lock.error();
    LowerPriority();
    RunFirst(argc, argv, lumo::CommandLineText(arguments), arguments.refused, names, makeMainWindow);
    return 0;
}
