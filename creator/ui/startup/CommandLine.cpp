/*
 * Turns the program's arguments into one command line and reads such a line back. ProgramArguments
 * drops Qt's own options. ReadCommandArguments sorts the rest into the words before the list, the
 * files, the refused names and the language switch. CommandLineText writes these as one line, and
 * CommandLineFrames splits the same content into bounded lines. parseCommandLine reads a line by
 * taking the quoted list after the first "localfile" and then looking for the language in what is
 * left.
 */
#include "creator/ui/startup/CommandLine.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <string_view>

void parseCommandLine(const QString& commandLine, QStringList& paths, int& language) {
    static const QString kLocalFile = QStringLiteral("localfile");
    paths.clear();
    QString rest = commandLine;
    // Only the first "localfile" counts, wherever it stands. Without one, paths stays empty and
    // the whole line is searched for language switches.
    const qsizetype at = commandLine.indexOf(kLocalFile);
    if (at >= 0) {
        const qsizetype after = at + kLocalFile.size();
        const qsizetype open = commandLine.indexOf(QLatin1Char('"'), after);
        qsizetype end = after;  // one past what the switch takes
        if (open >= 0) {
            // The list runs to the last double quote; a line cut short
            // (without its closing quote) gives the rest of the line.
            const qsizetype close = commandLine.lastIndexOf(QLatin1Char('"'));
            const qsizetype listEnd = close > open ? close : commandLine.size();
            // Example: with -x -localfile "/a|/b" -en, open is the quote after "localfile" and
            // close is the last quote, so paths becomes {"/a", "/b"}. A quoted empty list gives
            // one empty path.
            paths = commandLine.mid(open + 1, listEnd - open - 1).split(QLatin1Char('|'));
            end = close > open ? close + 1 : commandLine.size();
        }
        // The removal starts at the hyphen before "localfile" and ends after the closing quote, so
        // the example leaves "-x  -en". When no quote follows, only "-localfile" itself is
        // removed.
        const qsizetype begin = std::max<qsizetype>(at - 1, 0);
        rest.remove(begin, end - begin);
    }
    // In the example the split gives "x  " and "en". A word matches only when nothing follows it
    // up to the next hyphen or the end, so language becomes 2 here, while a "-cn " followed by a
    // space would not count.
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
    // Index 0 is the program name. "--platform" is compared as "-platform". A value-taking option
    // in last place moves i past the end, and the loop then stops.
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& argument = argv[i];
        const QString option = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
        const std::string name = option.toStdString();
        const auto known =
            std::find_if(kQtOptions.begin(), kQtOptions.end(), [&](const QtOption& qt) { return qt.name == name; });
        if (known != kQtOptions.end()) {
            if (known->takesValue) ++i;  // the value goes with it
            continue;
        }
        // "--style=fusion" is dropped here too, since one hyphen was already cut from it above.
        if (std::any_of(kQtPrefixes.begin(), kQtPrefixes.end(),
                        [&](std::string_view prefix) { return std::string_view(name).starts_with(prefix); }))
            continue;
        kept.push_back(argument);
    }
    return kept;
}

namespace {

bool IsSwitch(const QString& argument) { return argument.startsWith(QLatin1Char('-')); }

bool IsLanguageSwitch(const QString& argument) {
    return argument == QLatin1String("-cn") || argument == QLatin1String("-tw") || argument == QLatin1String("-en");
}

// The list runs between double quotes and splits at "|": a name holding
// either cannot be carried.
bool Carried(const QString& name) { return !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('|')); }

QString Absolute(const QString& path, const QString& startFolder) {
    // A relative path is joined to the start folder and cleaned, so "x/../a.mp4" becomes
    // "<startFolder>/a.mp4".
    return QDir::isRelativePath(path) ? QDir::cleanPath(startFolder + QLatin1Char('/') + path) : path;
}

const QString kListHead = QStringLiteral("-localfile \"");

}  // namespace

CommandArguments ReadCommandArguments(const QStringList& arguments, const QString& startFolder) {
    CommandArguments read;
    bool listSeen = false;
    QString lastLanguage, lastLanguageAfterList;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-localfile")) {
            listSeen = true;
            // Every argument up to the next one that starts with a hyphen is a file. So
            // "-localfile a.mp4 b.mp4 -en" takes two files and leaves "-en" to the next turn. A
            // further "-localfile" appends to the same files.
            while (i + 1 < arguments.size() && !IsSwitch(arguments[i + 1])) {
                const QString& file = arguments[++i];
                if (file.isEmpty()) continue;
                (Carried(file) ? read.files : read.refused).push_back(Absolute(file, startFolder));
            }
            continue;
        }
        if (IsLanguageSwitch(argument)) {
            lastLanguage = argument;
            if (listSeen) lastLanguageAfterList = argument;
        }
        // Arguments after the first list that are neither files nor language switches are dropped.
        // A language switch before the list is both remembered and kept in before.
        if (!listSeen) read.before.push_back(argument);
    }
    // Only the last word of the line can be a switch the parser sees.
    read.language = read.files.isEmpty() ? lastLanguage : lastLanguageAfterList;
    return read;
}

QString CommandLineText(const CommandArguments& arguments) {
    QStringList words;
    if (!arguments.files.isEmpty()) {
        for (const QString& word : arguments.before) {
            // The parser takes the first "localfile" and the last quote.
            if (word.contains(QLatin1Char('"')) || word.contains(QLatin1String("localfile"))) continue;
            // Example: before {"-x"}, files {"/a b.mp4", "/c.mp4"} and language "-en" give -x
            // -localfile "/a b.mp4|/c.mp4" -en. Spaces inside the list need no quotes of their
            // own.
            words.push_back(word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word);
        }
        words.push_back(kListHead + arguments.files.join(QLatin1Char('|')) + QLatin1Char('"'));
    }
    if (!arguments.language.isEmpty()) words.push_back(arguments.language);
    return words.join(QLatin1Char(' '));
}

QString JoinCommandLine(const QStringList& arguments, const QString& startFolder, QStringList* refused) {
    const CommandArguments read = ReadCommandArguments(arguments, startFolder);
    if (refused) *refused = read.refused;
    return CommandLineText(read);
}

QStringList CommandLineFrames(const CommandArguments& arguments, qsizetype maxUnits, QStringList* refused) {
    const QString whole = CommandLineText(arguments);
    // A line without files holds only the language switch, so it is returned whole even when it is
    // longer than maxUnits.
    if (whole.size() <= maxUnits || arguments.files.isEmpty()) return {whole};
    // The words before the list are not seen by the parser: the frames
    // carry the files and the language only.
    const QString tail =
        arguments.language.isEmpty() ? QStringLiteral("\"") : QStringLiteral("\" ") + arguments.language;
    // kListHead is 12 units. With maxUnits 40 and language "-en", the tail `" -en` takes 5 units,
    // which leaves room 23 for the files and the "|" between them.
    const qsizetype room = maxUnits - kListHead.size() - tail.size();
    QStringList frames;
    QString list;
    for (const QString& file : arguments.files) {
        if (file.size() > room) {
            if (refused) refused->push_back(file);
            continue;
        }
        // Continuing the example: "/v/a.mp4" (8 units) and "/v/bb.mp4" (9 units) fill 8+1+9 = 18.
        // Adding "/v/c.mp4" would make 27, which is over 23, so the first frame is closed and
        // "/v/c.mp4" starts the second.
        if (!list.isEmpty() && list.size() + 1 + file.size() > room) {
            frames.push_back(kListHead + list + tail);
            list.clear();
        }
        list += list.isEmpty() ? file : QLatin1Char('|') + file;
    }
    if (!list.isEmpty()) frames.push_back(kListHead + list + tail);
    // With every file refused the language still arrives.
    if (frames.isEmpty()) frames.push_back(arguments.language);
    return frames;
}

}  // namespace lumo
