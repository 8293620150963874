#pragma once
// The program's command line: the switch "-localfile" with a double-quoted
// list of paths separated by "|", and the language switches "-cn", "-tw" and
// "-en". The arguments are joined into one line, which is parsed as it
// stands; a second instance hands the same line to the first one.
#include <QString>
#include <QStringList>

// Parses a command line (without the program). paths receives the list after
// "-localfile" (empty parts kept); language becomes 0, 1 or 2 for the last
// of "cn", "tw" or "en" that stands alone between hyphens and keeps its value
// when none does.
void parseCommandLine(const QString& commandLine, QStringList& paths, int& language);

namespace lumo {

// The program's arguments without the program name and without the options
// that Qt's application object takes for itself (-platform offscreen,
// -style fusion, -reverse...), in their order.
QStringList ProgramArguments(const QStringList& argv);

// The arguments as one line, joined with single spaces; an argument holding a
// space is put in double quotes. The arguments after "-localfile" up to the
// next switch are relative paths made absolute against startFolder, joined
// with "|" and always double-quoted; a "-localfile" without arguments is
// left out.
QString JoinCommandLine(const QStringList& arguments, const QString& startFolder);

}  // namespace lumo
