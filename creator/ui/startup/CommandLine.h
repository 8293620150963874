#pragma once
// The program's command line: the switch "-localfile" with a double-quoted
// list of paths separated by "|", and the language switches "-cn", "-tw" and
// "-en". The arguments are joined into one line, which is parsed as it
// stands; a later start hands the same line over to the first one, in
// frames of a bounded length.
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

// What the arguments ask for, in the form the line carries. The arguments
// after "-localfile" up to the next switch are files: relative ones made
// absolute against the start folder, empty ones left out, and those whose
// name the line cannot carry (a double quote or "|" in it) refused.
struct CommandArguments {
    QStringList before;   // the words before the first "-localfile"
    QStringList files;    // the files of every "-localfile", in order
    QString language;     // the last language switch after the files, or of
                          // all arguments when no file is named
    QStringList refused;  // file names the line cannot carry
};
CommandArguments ReadCommandArguments(const QStringList& arguments, const QString& startFolder);

// The line: the words before the list (one holding a space in double
// quotes), "-localfile" with the files joined by "|" in double quotes, then
// the language switch; without files only the language switch. Words that
// would mislead the parser (a double quote, "localfile") are left out.
QString CommandLineText(const CommandArguments& arguments);
// ReadCommandArguments, then CommandLineText; refused receives the names
// left out.
QString JoinCommandLine(const QStringList& arguments, const QString& startFolder, QStringList* refused = nullptr);

// The lines that carry the arguments in frames of at most maxUnits UTF-16
// units: the whole line when it fits; else "-localfile" lines with the
// language switch, each holding the next whole files that fit, in order. A
// file too long for any frame is added to refused.
QStringList CommandLineFrames(const CommandArguments& arguments, qsizetype maxUnits, QStringList* refused);

}  // namespace lumo
