/*
 * Turns the program's arguments into one command line and back. ProgramArguments drops the options
 * Qt takes for itself. JoinCommandLine writes the rest as a single line, with the -localfile paths
 * made absolute, joined by "|" and double-quoted. parseCommandLine reads such a line into the path
 * list and a language number. The quoting and separators written by JoinCommandLine are the ones
 * parseCommandLine looks for, so a change to one must be matched in the other.
 */
#include "creator/ui/CommandLine.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <string_view>

// paths is cleared first, but language is only written when a language part is found.
void parseCommandLine(const QString& commandLine, QStringList& paths, int& language) {
    static const QString kLocalFile = QStringLiteral("localfile");
    paths.clear();
    QString rest = commandLine;
    // The first occurrence of "localfile" anywhere in the line is taken as the switch.
    const qsizetype at = commandLine.indexOf(kLocalFile);
    if (at >= 0) {
        const qsizetype after = at + kLocalFile.size();
        const qsizetype open = commandLine.indexOf(QLatin1Char('"'), after);
        qsizetype end = after;  // one past what the switch takes
        if (open >= 0) {
            // The list runs to the last double quote; a line cut short
            // (without its closing quote) gives the rest of the line.
            const qsizetype close = commandLine.lastIndexOf(QLatin1Char('"'));
            // Example: for -localfile "a|b" -en, open and close are the two quotes, the paths are
            // a and b, and the rest left to read is " -en".
            const qsizetype listEnd = close > open ? close : commandLine.size();
            paths = commandLine.mid(open + 1, listEnd - open - 1).split(QLatin1Char('|'));
            end = close > open ? close + 1 : commandLine.size();
        }
        // Starts one character before the switch so that its hyphen goes too; a switch at position
        // 0 starts at 0.
        const qsizetype begin = std::max<qsizetype>(at - 1, 0);
        // The switch and its quoted list are cut out so that a path such as x-en-y cannot set the
        // language.
        rest.remove(begin, end - begin);
    }
    // Each part between hyphens is compared whole, and the last one that matches wins.
    for (const QString& part : rest.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("cn")) language = 0;
        else if (part == QLatin1String("tw")) language = 1;
        else if (part == QLatin1String("en")) language = 2;
    }
}

namespace lumo {

namespace {

// Qt's own options (QGuiApplication, its xcb platform and QApplication),
// with or without a second leading hyphen.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr std::array kQtOptions{
    QtOption{"-platform", true},        QtOption{"-platformpluginpath", true},
    QtOption{"-platformtheme", true},   QtOption{"-plugin", true},
    QtOption{"-qwindowgeometry", true}, QtOption{"-qwindowtitle", true},
    QtOption{"-qwindowicon", true},     QtOption{"-geometry", true},
    QtOption{"-title", true},           QtOption{"-icon", true},
    QtOption{"-display", true},         QtOption{"-name", true},
    QtOption{"-session", true},         QtOption{"-style", true},
    QtOption{"-stylesheet", true},      QtOption{"-reverse", false},
    QtOption{"-testability", false},    QtOption{"-widgetcount", false},
    QtOption{"-sync", false},
};
// Options that carry their value after "=".
constexpr std::array<std::string_view, 3> kQtPrefixes{"-style=", "-stylesheet=", "-qmljsdebugger="};

}  // namespace

QStringList ProgramArguments(const QStringList& argv) {
    QStringList kept;
    // Index 0 is the program name and is never kept.
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& argument = argv[i];
        // "--platform" becomes "-platform", so both spellings match the table.
        const QString option = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
        const std::string name = option.toStdString();
        const auto known =
            std::find_if(kQtOptions.begin(), kQtOptions.end(), [&](const QtOption& qt) { return qt.name == name; });
        if (known != kQtOptions.end()) {
            // An option that takes a value consumes the next argument as well.
            if (known->takesValue) ++i;  // the value goes with it
            continue;
        }
        // Catches the "-style=fusion" form, including "--style=fusion" after its first hyphen is
        // dropped.
        if (std::any_of(kQtPrefixes.begin(), kQtPrefixes.end(),
                        [&](std::string_view prefix) { return std::string_view(name).starts_with(prefix); }))
            continue;
        kept.push_back(argument);
    }
    return kept;
}

namespace {

// Any argument beginning with a hyphen ends the list of files that follows "-localfile".
bool IsSwitch(const QString& argument) { return argument.startsWith(QLatin1Char('-')); }

// One argument after "-localfile": its "|"-separated paths, the relative
// ones made absolute; empty parts stay empty.
QString AbsolutePaths(const QString& argument, const QString& startFolder) {
    // Empty parts are kept, so joining gives back the same number of "|" separators.
    QStringList parts = argument.split(QLatin1Char('|'));
    for (QString& part : parts)
        if (!part.isEmpty() && QDir::isRelativePath(part))
            part = QDir::cleanPath(startFolder + QLatin1Char('/') + part);
    return parts.join(QLatin1Char('|'));
}

}  // namespace

QString JoinCommandLine(const QStringList& arguments, const QString& startFolder) {
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-localfile")) {
            QStringList files;
            // Example: -localfile a.mp4 b.mp4 -en with startFolder /h gives -localfile
            // "/h/a.mp4|/h/b.mp4" -en.
            while (i + 1 < arguments.size() && !IsSwitch(arguments[i + 1]))
                files.push_back(AbsolutePaths(arguments[++i], startFolder));
            if (!files.isEmpty())
                words.push_back(argument + QLatin1String(" \"") + files.join(QLatin1Char('|')) + QLatin1Char('"'));
            continue;
        }
        // Only spaces cause quoting; an argument holding a double quote is passed through as it
        // is.
        words.push_back(argument.contains(QLatin1Char(' ')) ? QLatin1Char('"') + argument + QLatin1Char('"')
                                                            : argument);
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace lumo
