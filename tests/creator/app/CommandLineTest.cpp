// The command line: the parser on lines as they stand, and the program's
// arguments joined into the line it parses.
#include <gtest/gtest.h>

#include <QStringList>

#include "creator/ui/CommandLine.h"
#include "tests/creator/app/QtPrinters.h"

namespace {

struct Parsed {
    QStringList paths;
    int language;
};

Parsed Parse(const QString& line, int language = 0) {
    Parsed parsed{{}, language};
    parseCommandLine(line, parsed.paths, parsed.language);
    return parsed;
}

QStringList L(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) list.push_back(QString::fromUtf8(item));
    return list;
}

TEST(CommandLine, ParsesLinesAsTheyStand) {
    struct Case {
        const char* line;
        int languageBefore;
        QStringList paths;
        int language;
    } cases[] = {
        {R"(-localfile "a|b" -en)", 0, L({"a", "b"}), 2},
        // The part before the list keeps its trailing space: "en " is no switch.
        {R"(-en -localfile "a")", 0, L({"a"}), 0},
        {R"(-localfile "a||b")", 0, L({"a", "", "b"}), 0},
        {"-tw", 0, {}, 1},
        {"-cn", 2, {}, 0},
        {"", 0, {}, 0},
        {"", 1, {}, 1},  // no switch keeps the language
        {"-en -tw", 0, {}, 1},
        {"-en-tw-cn", 2, {}, 0},
        {"-fr", 2, {}, 2},
        {"-EN", 0, {}, 0},
        {R"(-localfile "/v/a b.mp4|/v/c-en.mp4" -tw)", 0, L({"/v/a b.mp4", "/v/c-en.mp4"}), 1},
        {R"(-localfile "")", 0, L({""}), 0},
        // A line cut short: the list runs to its end and no switch survives.
        {R"(-localfile "/v/a.mp4|/v/b.m)", 0, L({"/v/a.mp4", "/v/b.m"}), 0},
        {"-localfile -en", 0, {}, 2},
        {R"(localfile "a")", 0, L({"a"}), 0},
        {R"(-LOCALFILE "a" -en)", 0, {}, 2},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(QString::fromUtf8(c.line), c.languageBefore);
        EXPECT_EQ(parsed.paths, c.paths) << c.line;
        EXPECT_EQ(parsed.language, c.language) << c.line;
    }
}

TEST(CommandLine, JoinsTheProgramsArgumentsIntoTheLineItParses) {
    const QString start = QStringLiteral("/home/u/clips");
    struct Case {
        QStringList argv;  // after the program
        QString line;
        QStringList paths;
        int language;
    } cases[] = {
        {L({"-localfile", "/v/a.mp4|/v/b.mp4", "-en"}), R"(-localfile "/v/a.mp4|/v/b.mp4" -en)",
         L({"/v/a.mp4", "/v/b.mp4"}), 2},
        // A file manager passes each file as an argument of its own.
        {L({"-localfile", "/v/a.mp4", "/v/b.mp4", "-en"}), R"(-localfile "/v/a.mp4|/v/b.mp4" -en)",
         L({"/v/a.mp4", "/v/b.mp4"}), 2},
        {L({"-en", "-localfile", "/v/a.mp4"}), R"(-en -localfile "/v/a.mp4")", L({"/v/a.mp4"}), 0},
        {L({"-localfile", "/v/a||/v/b"}), R"(-localfile "/v/a||/v/b")", L({"/v/a", "", "/v/b"}), 0},
        {L({"-tw"}), "-tw", {}, 1},
        {{}, "", {}, 0},
        {L({"-localfile", "a.mp4", "../b.mp4", "./sub/c.mp4|d.mp4"}),
         R"(-localfile "/home/u/clips/a.mp4|/home/u/b.mp4|/home/u/clips/sub/c.mp4|/home/u/clips/d.mp4")",
         L({"/home/u/clips/a.mp4", "/home/u/b.mp4", "/home/u/clips/sub/c.mp4", "/home/u/clips/d.mp4"}), 0},
        // A desktop launch without files.
        {L({"-localfile"}), "", {}, 0},
        {L({"-localfile", "-en"}), "-en", {}, 2},
        {L({"-localfile", "/v/a b.mp4", "-tw"}), R"(-localfile "/v/a b.mp4" -tw)", L({"/v/a b.mp4"}), 1},
        // Qt's own options are the application object's.
        {L({"-platform", "offscreen", "-localfile", "/v/a.mp4", "-en"}), R"(-localfile "/v/a.mp4" -en)",
         L({"/v/a.mp4"}), 2},
        {L({"-localfile", "/v/a.mp4", "-style", "fusion", "--reverse", "-stylesheet=x.qss", "-qwindowtitle", "t b"}),
         R"(-localfile "/v/a.mp4")", L({"/v/a.mp4"}), 0},
        {L({"-platform"}), "", {}, 0},
        {L({"-x", "two words"}), R"(-x "two words")", {}, 0},
    };
    for (const Case& c : cases) {
        const QString line = lumo::JoinCommandLine(lumo::ProgramArguments(QStringList{"JRFCreator"} + c.argv), start);
        EXPECT_EQ(line, c.line) << c.argv.join(' ').toStdString();
        const Parsed parsed = Parse(line);
        EXPECT_EQ(parsed.paths, c.paths) << c.argv.join(' ').toStdString();
        EXPECT_EQ(parsed.language, c.language) << c.argv.join(' ').toStdString();
    }
}

}  // namespace
