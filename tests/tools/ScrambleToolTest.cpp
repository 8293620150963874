// The build tool that scrambles configuration files: its output descrambles
// to the input, and it fails cleanly on bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/ScrambleKey.h"

namespace {

namespace fs = std::filesystem;

// Uses LUMO_TEST_TMP when set, otherwise /tmp, and creates the folder on each call so tests need
// no setup.
fs::path Dir() {
    const char* base = std::getenv("LUMO_TEST_TMP");
    fs::path d = fs::path(base ? base : "/tmp") / "scramble-tool";
    fs::create_directories(d);
    return d;
}

std::vector<unsigned char> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Quotes the tool's path and drops its error output; the result is std::system's status, 0 when
// the tool succeeded.
int RunTool(const std::string& args) {
    const std::string cmd = std::string("'") + LUMO_SCRAMBLE_TOOL + "' " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
}

// Single-quotes a path for the shell command line.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(ScrambleTool, OutputDescramblesToInput) {
    // Covers empty input, lengths on both sides of 4 and long inputs; every round reuses the same
    // two files.
    for (size_t len : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(1000), size_t(4099)}) {
        const fs::path in = Dir() / "plain.xml";
        const fs::path out = Dir() / "scrambled.xml";
        std::string text;
        for (size_t i = 0; i < len; ++i) text += char('a' + i % 26);
        std::ofstream(in, std::ios::binary) << text;
        // Removing the old output makes sure the size and content checks see this run's file.
        fs::remove(out);
        ASSERT_EQ(RunTool(Quote(in) + " " + Quote(out)), 0);
        std::vector<unsigned char> scrambled = ReadAll(out);
        ASSERT_EQ(scrambled.size(), len);
        std::vector<unsigned char> back(len);
        // Descrambling with the configuration key must give back the text, and the scrambled file
        // must keep the input's length.
        Dec2(scrambled.data(), back.data(), int(len), lumo::kConfigFileKey);
        EXPECT_EQ(std::string(back.begin(), back.end()), text) << len;
        // No temporary file may remain beside the target after a success.
        EXPECT_FALSE(fs::exists(fs::path(out.string() + ".tmp")));
    }
}

TEST(ScrambleTool, BadArgumentsFailAndLeaveTheTargetAlone) {
    const fs::path out = Dir() / "kept.xml";
    std::ofstream(out) << "old";
    // No arguments, a missing input and an output in a missing folder must each fail. The third
    // case reads the kept file itself as input, and afterwards the target must still hold "old".
    EXPECT_NE(RunTool(""), 0);
    EXPECT_NE(RunTool(Quote(Dir() / "does-not-exist.xml") + " " + Quote(out)), 0);
    EXPECT_NE(RunTool(Quote(Dir() / "kept.xml") + " " + Quote(Dir() / "no-such-dir" / "x.xml")), 0);
    std::vector<unsigned char> kept = ReadAll(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
}

}  // namespace
