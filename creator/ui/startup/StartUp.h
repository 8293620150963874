#pragma once
// The program: its start-up, the hand-over to an instance already running
// and its shutdown. GUI thread only.
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
class xTaskManager;

namespace lumo {

// What start-up does with the main window.
class MainWindowStep {
public:
    virtual ~MainWindowStep() = default;  // destroys the window

    // Makes the main window around the task manager and shows it.
    virtual QWidget* show(const std::shared_ptr<xTaskManager>& manager) = 0;
    // Adds the paths to the task list.
    virtual void addFiles(const QStringList& paths) = 0;
    // Tells the user something in a box over the window.
    virtual void tell(const QString& text) = 0;
    // Before a termination signal's shutdown: stops the run and keeps the
    // unfinished tasks for the next start.
    virtual void endKeepingUnfinished() {}
};
using MainWindowMaker = std::function<std::unique_ptr<MainWindowStep>()>;

// The program's main window.
std::unique_ptr<MainWindowStep> MakeMainWindowStep();

// What the first instance does with a command line handed over: raises its
// window, adds the files and switches to a language other than 0.
void TakeHandOver(const QString& commandLine, MainWindowStep& window);

}  // namespace lumo

// The program's entry: a later start hands its command line over to the
// first one and ends (with 1 and a line on standard error when something
// could not be handed over); the first builds everything, runs the event
// loop and tears everything down again, with exit code 0, also when SIGTERM,
// SIGINT or SIGHUP ended the loop. The first start also removes the
// unfinished outputs a run that did not end cleanly left.
int runJRFCreator(int argc, char** argv);
int runJRFCreator(int argc, char** argv, const lumo::MainWindowMaker& makeMainWindow);
