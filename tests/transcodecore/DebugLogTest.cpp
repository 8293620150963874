// Levelled debug output, seen through the debug-output capture hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "transcodecore/DebugLog.h"

namespace {

// Captures every string DebugLog emits, one entry per call, in lines_ so the tests can inspect
// them.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook that was in place before the test is kept, so TearDown can restore it and later
        // tests are not captured here.
        previous_ = lumo::SetDebugOutputHook([this](std::string_view s) { lines_.emplace_back(s); });
    }
    void TearDown() override { lumo::SetDebugOutputHook(std::move(previous_)); }

    std::vector<std::string> lines_;
    lumo::DebugOutputHook previous_;
};

// Negative levels are written just like 0 to 2; the case table covers both sides of the cut
// between 2 and 3.
TEST_F(DebugLogTest, LevelsAboveTwoAreDropped) {
    struct Case {
        int level;
        bool written;
    } cases[] = {{-2, true}, {-1, true}, {0, true}, {1, true}, {2, true}, {3, false}, {100, false}};
    for (const Case& c : cases) {
        lines_.clear();
        lumo::DebugLog(c.level, u"line\n");
        EXPECT_EQ(lines_.size(), c.written ? 1u : 0u) << "level " << c.level;
        if (c.written && !lines_.empty()) { EXPECT_EQ(lines_[0], "line\n") << "the level is not printed"; }
    }
}

// The cut falls between 259 and 260 units. An empty text still makes exactly one call to the hook,
// with an empty string.
TEST_F(DebugLogTest, LineIsCutTo259Units) {
    struct Case {
        size_t length;
        size_t written;
    } cases[] = {{0, 0}, {258, 258}, {259, 259}, {260, 259}, {1000, 259}};
    for (const Case& c : cases) {
        lines_.clear();
        const std::u16string text(c.length, u'x');
        lumo::DebugLog(1, u"%s", text);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].size(), c.written) << "length " << c.length;
    }
}

TEST_F(DebugLogTest, CutCountsUtf16Units) {
    // 300 CJK characters: 259 units kept, each three UTF-8 bytes.
    const std::u16string text(300, u'\u52a0');
    lumo::DebugLog(-1, u"%s", text);
    ASSERT_EQ(lines_.size(), 1u);
    // The length is checked after converting back to UTF-16, because the UTF-8 line holds 259 × 3
    // = 777 bytes.
    EXPECT_EQ(lumo::Utf8ToUtf16(lines_[0]).size(), 259u);
}

// The seven calls are compared as one vector, so each call must produce exactly one line, in call
// order.
TEST_F(DebugLogTest, Formats) {
    struct Case {
        std::u16string format;
        std::string expected;
    };
    const std::u16string path = u"/opt/Codecs/a.so";
    // The format's non-ASCII characters must come out as the UTF-8 bytes in the first expected
    // line.
    lumo::DebugLog(-1, u"dll \u52a0\u8f7d\u5931\u8d25\uff1a%s, error code:%d\n", path, 2);
    // A size_t argument is accepted for %d.
    lumo::DebugLog(-1, u"GetFilterMapByCheckByte::Unknow media type, filtermapsize:%d\n", size_t(7));
    lumo::DebugLog(1, u"FilterGraph %08x pid %08x", 0xABCu, 42);
    // %x of -1 prints the 32-bit two's complement ffffffff; the width and left-justify flags are
    // honoured.
    lumo::DebugLog(1, u"%X %x %5d|%-4d|%u %c %%", 255u, -1, 42, 7, 3u, int(u'Z'));
    // %s takes both a narrow char string and a UTF-16 string.
    lumo::DebugLog(1, u"%.2f %s %s", 1.5, "narrow", u"wide");
    // A conversion with no argument left prints nothing, and the text around it is kept.
    lumo::DebugLog(1, u"missing %d and %s end", 5);
    // A string given for %d prints nothing in its place.
    lumo::DebugLog(1, u"mismatch %d", u"text");
    const std::vector<std::string> expected = {
        "dll \xe5\x8a\xa0\xe8\xbd\xbd\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x9a/opt/Codecs/a.so, error code:2\n",
        "GetFilterMapByCheckByte::Unknow media type, filtermapsize:7\n",
        "FilterGraph 00000abc pid 0000002a",
        "FF ffffffff    42|7   |3 Z %",
        "1.50 narrow wide",
        "missing 5 and  end",
        "mismatch ",
    };
    EXPECT_EQ(lines_, expected);
}

}  // namespace
