/*
 * Helpers for tests that drive the installed program from outside: starting it, telling whether a
 * first instance serves its local socket, handing a later start's arguments over, reading the
 * saved project list, grabbing the screen and clicking with the real pointer through xdotool.
 * ButtonInBox lays out a message box in the test's own process with the installed look to find
 * where a button lies, for clicks into the program's box of the same size.
 */
#include "tests/creator/app/ProgramSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <vector>

#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/startup/SingleInstance.h"
#include "tests/creator/ui/TaskListSupport.h"

namespace lumo::test {

using namespace std::chrono_literals;

QString InstalledProgram() { return QStringLiteral(LUMO_INSTALLED_DIR "/JRFCreator"); }

std::unique_ptr<ProgramRun> StartProgram(const QStringList& arguments, const QString& folder) {
    // An empty folder means the system's temporary folder.
    return std::make_unique<ProgramRun>(InstalledProgram(), arguments, folder.isEmpty() ? QDir::tempPath() : folder);
}

bool Serving() {
    QLocalSocket probe;
    probe.connectToServer(DefaultInstanceNames().serverName);
    // A connection within 100 ms counts as serving; abort drops it at once without a graceful
    // close.
    const bool connected = probe.waitForConnected(100);
    probe.abort();
    return connected;
}

std::unique_ptr<ProgramRun> StartFirst(const QStringList& arguments) {
    auto first = StartProgram(arguments);
    // The wait ends when the socket answers or the start has ended; only a start still running is
    // returned, so one that ended, for instance by handing over to another instance, gives null.
    if (!WaitUntil([&] { return Serving() || !first->running(); })) return nullptr;
    return first->running() ? std::move(first) : nullptr;
}

bool HandOver(const QStringList& arguments, const QString& folder) {
    auto later = StartProgram(arguments, folder);
    // waitForExit gives -1 on a crash or after 60 s, so only a normal end with code 0 counts.
    return later->waitForExit(60s) == 0;
}

QStringList ProjectSources() {
    std::vector<ProjectListEntry> entries;
    bool whole = false;
    QStringList problems;
    // Only the sources are kept, in list order; the completeness flag and the problems found are
    // dropped.
    ReadProjectList(projectPaths().folder + QStringLiteral("/") + kProjectListName, &entries, &whole, &problems);
    QStringList sources;
    for (const auto& entry : entries) sources.push_back(entry.source);
    return sources;
}

bool ProjectHolds(const QStringList& sources) {
    // The whole list must match in order, not just contain the sources.
    return WaitUntil([&] { return ProjectSources() == sources; }, 20'000);
}

QImage Screen(const QRect& area) {
    // Window 0 grabs the screen itself, cut to area.
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

QImage SteadyScreen(const QRect& area) {
    QImage last = Screen(area);
    // Up to 50 grabs 100 ms apart, about 5 s; when the screen never settles, the last grab is
    // returned.
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(100);
        const QImage now = Screen(area);
        if (now == last) return now;
        last = now;
    }
    return last;
}

bool Xdo(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

bool ClickAt(QPoint at, int clicks) {
    // Button 1 is pressed clicks times, 80 ms apart, after the pointer moves to the point.
    return Xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"), QStringLiteral("80"),
                QStringLiteral("1")});
}

InstalledLook::InstalledLook() : ProgramLook(QStringLiteral(LUMO_INSTALLED_DIR)) {}

QPoint ButtonInBox(QSize programBox, const BoxLook& look, const char* name) {
    // Kept alive for the whole layout so the box takes the installed program's look.
    InstalledLook installed;
    xMessageBox box;
    box.setTitle(QStringLiteral("Tips"));
    box.setText(look.text);
    if (!look.okText.isEmpty()) box.setButtonText(0, look.okText);
    if (!look.noText.isEmpty()) box.setButtonText(1, look.noText);
    box.setButtonsVisible(look.ok, look.cancel, look.no);
    // Laid out off the screen, so that the program's box stays in view.
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    QApplication::processEvents();
    // A different size means the layout here differs from the program's, so no point is trusted.
    if (box.size() != programBox) return QPoint();
    const QWidget* button = box.findChild<QWidget*>(QString::fromLatin1(name));
    // The point is relative to the box; callers add the box's top-left on screen.
    return button ? button->mapTo(&box, button->rect().center()) : QPoint();
}

}  // namespace lumo::test
