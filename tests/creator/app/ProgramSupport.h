#pragma once
// The installed program as a user starts it, seen from the test: starts,
// hand-overs, the saved project, the screen, the real pointer and keys, and
// where the buttons of the program's boxes lie.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

#include "tests/creator/app/InstanceProcesses.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace lumo::test {

// The installed program.
QString InstalledProgram();

std::unique_ptr<ProgramRun> StartProgram(const QStringList& arguments, const QString& folder = QString());
// The first instance serves once its window is shown.
bool Serving();
// A start that became the first instance and serves; null otherwise.
std::unique_ptr<ProgramRun> StartFirst(const QStringList& arguments = {});
// A later start ends with code 0 once the first handled its line.
bool HandOver(const QStringList& arguments, const QString& folder = QString());

// The sources of the saved project, in list order.
QStringList ProjectSources();
bool ProjectHolds(const QStringList& sources);

// A part of the screen as it is now.
QImage Screen(const QRect& area);
// The area as the screen shows it, once two grabs agree.
QImage SteadyScreen(const QRect& area);

bool Xdo(const QStringList& arguments);
// The real pointer clicks (once or twice) at a point of the screen.
bool ClickAt(QPoint at, int clicks = 1);

// Widgets made while it lives look as the installed program's.
class InstalledLook : public ProgramLook {
public:
    InstalledLook();
};

// A box of the program as the user sees it: its text, the buttons shown and
// the texts given to btnOK and btnNo (empty: the form's).
struct BoxLook {
    QString text;
    bool ok = true, cancel = true, no = false;
    QString okText, noText;
};
// Where the button `name` of such a box lies in it, laid out here with the
// program's look; a null point when the box here is not of programBox's size.
QPoint ButtonInBox(QSize programBox, const BoxLook& look, const char* name);

}  // namespace lumo::test
