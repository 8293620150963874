/*
 * Tests the metadata text decoder. GuessCodePage picks one of ANSI, UTF-8, UTF-16, GBK or Big5 for
 * a byte buffer, may shorten the text length in place, and zeroes what it cuts. DecodeMetadataText
 * then turns the bytes into trimmed UTF-16, expanding &#NNNNN; references and capping the output
 * at 1023 units. The lower-level checks are also pinned one by one: ClassifyDoubleByte's per-pair
 * scoring, ChooseDoubleByteCodePage's choice from the totals, and the LooksLikeUtf8 and
 * LooksLikeUtf16 tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageinfo/MetadataText.h"

using namespace lumo::imageinfo;

namespace {

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int codePage;
    std::u16string text;
};

std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); }

// Pads the copy with zero bytes past the text and passes the whole capacity, with the text length
// given separately, because GuessCodePage may shorten length and zero bytes after the cut.
int Guess(std::vector<uint8_t> bytes) {
    int length = int(bytes.size());
    bytes.resize(bytes.size() + 1028, 0);
    return GuessCodePage(bytes.data(), &length, bytes.size());
}

}  // namespace

TEST(MetadataText, DecodesTheListedInputs) {
    const std::vector<DecodeCase> cases = {
        {"UTF-16 with byte-order mark", {0xFF, 0xFE, 'H', 0, 'i', 0, 0x2D, 0x4E}, kCodePageUtf16, u"Hi\u4E2D"},
        {"plain ASCII", Bytes("Hello, world"), kCodePageAnsi, u"Hello, world"},
        {"ABCD as UTF-16LE", {'A', 0, 'B', 0, 'C', 0, 'D', 0}, kCodePageUtf16, u"ABCD"},
        {"GBK-only lead byte", {0x81, 0x40}, kCodePageGbk, u"\u4E02"},
        {"four spaces cut the text", Bytes("abc    def"), kCodePageAnsi, u"abc"},
        {"numeric reference", Bytes("&#20013;"), kCodePageAnsi, u"\u4E2D"},
        {"numeric references with text", Bytes("A&#20013; &#25991;B"), kCodePageAnsi, u"A\u4E2D\u6587B"},
        {"UTF-8 Chinese", Bytes("\xE4\xB8\xAD\xE6\x96\x87"), kCodePageUtf8, u"\u4E2D\u6587"},
        {"UTF-8 link", Bytes("lumo://0|\xE4\xB8\xAD|"), kCodePageUtf8, u"lumo://0|\u4E2D|"},
        {"GBK Chinese", {0xD6, 0xD0, 0xCE, 0xC4, 0xB2, 0xE2, 0xCA, 0xD4}, kCodePageGbk, u"\u4E2D\u6587\u6D4B\u8BD5"},
        {"Big5 Chinese", {0xB8, 0xEA, 0xAE, 0xC6}, kCodePageBig5, u"\u8CC7\u6599"},
        {"white space trimmed", Bytes("  http://a.b/c \t"), kCodePageAnsi, u"http://a.b/c"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Guess(c.bytes), c.codePage);
        EXPECT_EQ(DecodeMetadataText(int(c.bytes.size()), c.bytes.data()), c.text);
    }
}

// Cutting must zero the tail, not just shorten the length. "abc    def" leaves length 3 and every
// byte from index 3 to 31 at zero.
TEST(MetadataText, GuessCutsTheBufferAtFourSpaces) {
    std::vector<uint8_t> b(32, 0);
    const char* s = "abc    def";
    std::copy(s, s + 10, b.begin());
    int length = 10;
    GuessCodePage(b.data(), &length, b.size());
    EXPECT_EQ(length, 3);
    for (size_t i = 3; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
    // Four spaces at the very start do not cut.
    std::vector<uint8_t> lead = Bytes("    x");
    // Leading spaces are trimmed rather than treated as a cut, so the text survives as "x".
    EXPECT_EQ(DecodeMetadataText(int(lead.size()), lead.data()), u"x");
}

TEST(MetadataText, DoubleByteRules) {
    struct Row {
        std::vector<uint8_t> bytes;
        int decided, gbk, big5, pairs;
    };
    const std::vector<Row> rows = {
        {{0x41, 0x81, 0x40}, 1, 0, 0, 0},  // GBK-only lead
        {{0xA4, 0x40}, 0, 2, 2, 1},
        {{0xAA, 0x40}, 0, 1, 2, 1},
        {{0xAA, 0x90}, 1, 0, 0, 0},
        {{0xAA, 0xA1}, 0, 0, 2, 1},
        {{0xB0, 0x40}, 0, 1, 2, 1},
        {{0xB0, 0xA1}, 0, 2, 2, 1},
        {{0xB0, 0x80}, 1, 0, 0, 0},
        {{0xC6, 0x40}, 0, 2, 1, 1},
        {{0xC7, 0xA1}, 1, 0, 0, 0},
        {{0xC9, 0x40}, 0, 1, 1, 1},
        {{0xD7, 0xA1}, 0, 2, 1, 1},
        {{0xD8, 0xA1}, 0, 1, 1, 1},
        {{0xC9, 0x90}, 1, 0, 0, 0},
        {{0xF8, 0x40}, 0, 1, 1, 1},
        {{0xF8, 0x90}, 1, 0, 0, 0},
        {{0xF9, 0xA1}, 0, 0, 2, 1},
        {{0xFA, 0x40}, 1, 0, 0, 0},
        {{0xA1, 0xA1, 0xFF, 0x41, 0x80, 0x41}, 0, 0, 0, 0},  // no rule applies
        {{0xA4}, 0, 0, 0, 0},                                // lead without trail
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        int g = -1, b = -1, n = -1;
        // decided == 1 means the pair settled the encoding on its own. Otherwise g and b are the
        // pair's scores for GBK and Big5, and n is the number of pairs counted; these are checked
        // only in that case.
        int decided = ClassifyDoubleByte(rows[i].bytes.data(), int(rows[i].bytes.size()), &g, &b, &n);
        EXPECT_EQ(decided, rows[i].decided);
        if (decided == 0) {
            EXPECT_EQ(g, rows[i].gbk);
            EXPECT_EQ(b, rows[i].big5);
            EXPECT_EQ(n, rows[i].pairs);
        }
    }
    // A zero first count gives ANSI. After that the rows expect Big5 only with a clear lead: 4
    // against 2 over 2, or 20 against 17 over 10. 20 against 19 over 10, or a tie, stays GBK.
    EXPECT_EQ(ChooseDoubleByteCodePage(0, 5, 5), kCodePageAnsi);
    EXPECT_EQ(ChooseDoubleByteCodePage(2, 4, 2), kCodePageBig5);
    EXPECT_EQ(ChooseDoubleByteCodePage(2, 4, 4), kCodePageGbk);
    EXPECT_EQ(ChooseDoubleByteCodePage(10, 20, 19), kCodePageGbk);  // margin 0.2 not passed
    EXPECT_EQ(ChooseDoubleByteCodePage(10, 20, 17), kCodePageBig5);
}

TEST(MetadataText, Utf8AndUtf16Checks) {
    EXPECT_FALSE(LooksLikeUtf8(nullptr, 4));
    const uint8_t ascii[] = {'a', 'b', 'c', 0, 0, 0};
    // Pure ASCII is not counted as UTF-8; at least one valid multi-byte sequence is needed.
    EXPECT_FALSE(LooksLikeUtf8(ascii, 3));
    const uint8_t two[] = {0xC3, 0xA9, 0, 0};  // too short for its lead byte's bits
    EXPECT_FALSE(LooksLikeUtf8(two, 2));
    const uint8_t bad[] = {'a', 0xBF, 'b', 'c', 0, 0};
    EXPECT_FALSE(LooksLikeUtf8(bad, 4));
    const uint8_t cut[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xE4, 0xB8, 0, 0};
    // A 3-byte sequence cut off at the end of the buffer is accepted, since the length may have
    // stopped mid-character.
    EXPECT_TRUE(LooksLikeUtf8(cut, 11));

    // An odd byte count (3) or zero bytes cannot be UTF-16.
    EXPECT_FALSE(LooksLikeUtf16(3, ascii));
    EXPECT_FALSE(LooksLikeUtf16(0, ascii));
    const uint8_t bom[] = {0xFF, 0xFE, 0x00, 0xD8};
    // A byte-order mark is enough, even when followed by a lone surrogate unit.
    EXPECT_TRUE(LooksLikeUtf16(4, bom));
    const uint8_t cjk[] = {0x2D, 0x4E, 0x87, 0x65, 0, 0};
    EXPECT_TRUE(LooksLikeUtf16(6, cjk));
    // Units in a private or unusual range mixed with ASCII are rejected.
    const uint8_t noise[] = {0x01, 0xE0, 0x02, 0xE1, 0x03, 0xE2, 0x41, 0x00};
    EXPECT_FALSE(LooksLikeUtf16(8, noise));
}

TEST(MetadataText, EmptyAndOversizedInput) {
    EXPECT_EQ(DecodeMetadataText(0, nullptr), u"");
    std::vector<uint8_t> zeros(1024, 0);
    EXPECT_EQ(DecodeMetadataText(1024, zeros.data()), u"");
    std::vector<uint8_t> big(5000, 'x');
    // 5000 input bytes decode to at most 1023 units.
    EXPECT_EQ(DecodeMetadataText(int(big.size()), big.data()).size(), 1023u);
}
