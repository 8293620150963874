// The command line: the parser on lines as they stand, and the program's
// arguments joined into the line it parses.
#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

#include "creator/ui/startup/CommandLine.h"
#include "creator/ui/startup/SingleInstance.h"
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
        QStringList refused = {};
    } cases[] = {
        // A file manager passes each file as an argument of its own.
        {L({"-localfile", "/v/a.mp4", "/v/b.mp4", "-en"}), R"(-localfile "/v/a.mp4|/v/b.mp4" -en)",
         L({"/v/a.mp4", "/v/b.mp4"}), 2},
        {L({"-en", "-localfile", "/v/a.mp4"}), R"(-en -localfile "/v/a.mp4")", L({"/v/a.mp4"}), 0},
        {L({"-tw"}), "-tw", {}, 1},
        {{}, "", {}, 0},
        {L({"-localfile", "a.mp4", "../b.mp4", "./sub/c.mp4"}),
         R"(-localfile "/home/u/clips/a.mp4|/home/u/b.mp4|/home/u/clips/sub/c.mp4")",
         L({"/home/u/clips/a.mp4", "/home/u/b.mp4", "/home/u/clips/sub/c.mp4"}), 0},
        // A desktop launch without files.
        {L({"-localfile"}), "", {}, 0},
        {L({"-localfile", "-en"}), "-en", {}, 2},
        {L({"-localfile", "", "/v/a.mp4"}), R"(-localfile "/v/a.mp4")", L({"/v/a.mp4"}), 0},
        {L({"-localfile", "/v/a b.mp4", "-tw"}), R"(-localfile "/v/a b.mp4" -tw)", L({"/v/a b.mp4"}), 1},
        // Qt's own options are the application object's.
        {L({"-platform", "offscreen", "-localfile", "/v/a.mp4", "-en"}), R"(-localfile "/v/a.mp4" -en)",
         L({"/v/a.mp4"}), 2},
        {L({"-localfile", "/v/a.mp4", "-style", "fusion", "--reverse", "-stylesheet=x.qss", "-qwindowtitle", "t b"}),
         R"(-localfile "/v/a.mp4")", L({"/v/a.mp4"}), 0},
        {L({"-platform"}), "", {}, 0},
        // Words that name neither files nor a language are left out: after
        // the list a quote would end it, and only the last word can be a
        // switch the parser sees.
        {L({"-x", "two words"}), "", {}, 0},
        {L({"-localfile", "/a.mp4", "-en", "x y"}), R"(-localfile "/a.mp4" -en)", L({"/a.mp4"}), 2},
        {L({"-localfile", "/a.mp4", "-en", "-x"}), R"(-localfile "/a.mp4" -en)", L({"/a.mp4"}), 2},
        {L({"-en", "-x"}), "-en", {}, 2},
        {L({"-en", "-tw"}), "-tw", {}, 1},
        {L({"-x", "two words", "-localfile", "/a.mp4"}), R"(-x "two words" -localfile "/a.mp4")", L({"/a.mp4"}), 0},
        {L({"say\"hi", "mylocalfile", "-localfile", "/a.mp4"}), R"(-localfile "/a.mp4")", L({"/a.mp4"}), 0},
        // Every list goes into one.
        {L({"-localfile", "/a.mp4", "-en", "-localfile", "/b.mp4"}), R"(-localfile "/a.mp4|/b.mp4" -en)",
         L({"/a.mp4", "/b.mp4"}), 2},
        // What the list cannot carry is refused, never split wrongly.
        {L({"-localfile", "/v/a|b.mp4", "/v/say \"hi\".mp4", "/v/c.mp4", "-en"}), R"(-localfile "/v/c.mp4" -en)",
         L({"/v/c.mp4"}), 2, L({"/v/a|b.mp4", "/v/say \"hi\".mp4"})},
        {L({"-localfile", "/v/a|b.mp4", "-tw"}), "-tw", {}, 1, L({"/v/a|b.mp4"})},
        {L({"-localfile", "/v/\U0001F600-en.mp4", "/v/c-tw", "-cn"}),
         QString::fromUtf8("-localfile \"/v/\U0001F600-en.mp4|/v/c-tw\" -cn"),
         {QString::fromUtf8("/v/\U0001F600-en.mp4"), "/v/c-tw"},
         0},
    };
    for (const Case& c : cases) {
        QStringList refused{"stale"};
        const QString line =
            lumo::JoinCommandLine(lumo::ProgramArguments(QStringList{"JRFCreator"} + c.argv), start, &refused);
        EXPECT_EQ(line, c.line) << c.argv.join(' ').toStdString();
        EXPECT_EQ(refused, c.refused) << c.argv.join(' ').toStdString();
        const Parsed parsed = Parse(line);
        EXPECT_EQ(parsed.paths, c.paths) << c.argv.join(' ').toStdString();
        EXPECT_EQ(parsed.language, c.language) << c.argv.join(' ').toStdString();
    }
}

// Every argument list made of these words: the line gives back the files
// the arguments name (but those it refuses) and the last language after
// them.
TEST(CommandLine, ParsingTheJoinedLineGivesWhatTheArgumentsName) {
    const QStringList words = L({"-localfile", "-en", "-tw", "-cn", "-x", "x y", "/v/a.mp4", "/v/b c.mp4", "/v/d|e.mp4",
                                 "/v/\"q\".mp4", "/v/-en", "", "/v/\U0001F600.mp4"});
    const auto named = [](const QStringList& argv, QStringList* files, int* language) {
        bool inList = false, listSeen = false;
        int before = -1, after = -1;
        for (const QString& word : argv) {
            const bool isSwitch = word.startsWith('-');
            if (word == "-localfile") {
                inList = listSeen = true;
                continue;
            }
            if (isSwitch) inList = false;
            if (inList && !word.isEmpty() && !word.contains('|') && !word.contains('"'))
                files->push_back(word.startsWith('/') ? word : '/' + word);
            const int code = word == "-cn" ? 0 : word == "-tw" ? 1 : word == "-en" ? 2 : -1;
            if (code >= 0) (listSeen ? after : before) = code;
        }
        if (files->isEmpty() && after < 0) after = before;
        *language = after < 0 ? 0 : after;
    };
    // Every list of up to four words.
    std::vector<QStringList> lists{{}};
    for (int length = 1; length <= 4; ++length) {
        std::vector<QStringList> longer;
        for (const QStringList& list : lists)
            if (list.size() == length - 1)
                for (const QString& word : words) longer.push_back(list + QStringList{word});
        lists.insert(lists.end(), longer.begin(), longer.end());
    }
    int checked = 0;
    for (const QStringList& argv : lists) {
        QStringList files;
        int language = 0;
        named(argv, &files, &language);
        const Parsed parsed = Parse(lumo::JoinCommandLine(argv, QStringLiteral("/")));
        ASSERT_EQ(parsed.paths, files) << argv.join(", ").toStdString();
        ASSERT_EQ(parsed.language, language) << argv.join(", ").toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 20000);
}

// The frames of a later start: whole files, in order, each frame a line of
// its own with the language switch.
TEST(CommandLine, FramesCarryEveryFileWhole) {
    const auto files = [](int count, const QString& stem) {
        QStringList list;
        for (int i = 0; i < count; ++i) list.push_back(QStringLiteral("/v/%1%2.mp4").arg(stem).arg(i));
        return list;
    };
    const QString emoji = QString::fromUtf8("\U0001F600");
    struct Case {
        const char* name;
        QStringList files;
        QString language;
        int frames;
    } cases[] = {
        {"one frame", files(3, "a"), "-en", 1},
        {"a thousand files", files(1000, "clip"), "-tw", 8},
        {"emoji names around the cut", files(20, emoji.repeated(48)), "-en", 2},
        {"no language", files(300, "x"), QString(), 2},
        {"no files", {}, "-en", 1},
    };
    for (const Case& c : cases) {
        lumo::CommandArguments arguments;
        arguments.before = {QStringLiteral("-x")};
        arguments.files = c.files;
        arguments.language = c.language;
        QStringList refused;
        const QStringList frames = lumo::CommandLineFrames(arguments, lumo::kFrameTextUnits, &refused);
        EXPECT_EQ(frames.size(), c.frames) << c.name;
        EXPECT_TRUE(refused.isEmpty()) << c.name;
        QStringList got;
        for (const QString& frame : frames) {
            EXPECT_LE(frame.size(), lumo::kFrameTextUnits) << c.name;
            EXPECT_EQ(lumo::DecodeFrame(lumo::EncodeFrame(frame)), frame) << c.name;
            Parsed parsed = Parse(frame);
            EXPECT_EQ(parsed.language, c.language == "-tw" ? 1 : c.language == "-en" ? 2 : 0) << c.name;
            if (!c.files.isEmpty()) got += parsed.paths;
        }
        EXPECT_EQ(got, c.files) << c.name;
    }
    // One frame takes the first whole files that fit; the line as it stands
    // when it fits.
    lumo::CommandArguments twenty;
    twenty.files = files(20, emoji.repeated(48));
    twenty.language = QStringLiteral("-en");
    const QStringList frames = lumo::CommandLineFrames(twenty, lumo::kFrameTextUnits, nullptr);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(Parse(frames[0]).paths, twenty.files.mid(0, 19));
    twenty.files.resize(3);
    EXPECT_EQ(lumo::CommandLineFrames(twenty, lumo::kFrameTextUnits, nullptr),
              QStringList{lumo::CommandLineText(twenty)});
    // A file longer than a frame is refused; the rest still arrives.
    lumo::CommandArguments huge;
    huge.files = {QStringLiteral("/v/") + QString(3000, 'x'), QStringLiteral("/v/a.mp4")};
    huge.language = QStringLiteral("-en");
    QStringList refused;
    EXPECT_EQ(lumo::CommandLineFrames(huge, lumo::kFrameTextUnits, &refused),
              QStringList{R"(-localfile "/v/a.mp4" -en)"});
    EXPECT_EQ(refused, QStringList{huge.files.front()});
    huge.files.resize(1);
    EXPECT_EQ(lumo::CommandLineFrames(huge, lumo::kFrameTextUnits, nullptr), QStringList{"-en"});
}

}  // namespace
