// The descrambler against fixed vectors, and against the build tool's
// scrambler for every length up to 64.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/Scramble.h"
#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/ScrambleKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs Dec2 into a buffer one byte longer than the input, filled with the marker 0xEE. If the
// marker changes, Dec2 wrote past len. The marker is removed before returning.
Bytes Descramble(const Bytes& in, uint32_t key) {
    Bytes out(in.size() + 1, 0xEE);
    Dec2(in.data(), out.data(), int(in.size()), key);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past len";
    out.pop_back();
    return out;
}

// Scrambles with the build tool's Scramble, which Dec2 must invert.
Bytes ScrambleBytes(const Bytes& in, uint32_t key) {
    Bytes out(in.size());
    lumo::Scramble(in.data(), out.data(), in.size(), key);
    return out;
}

struct KnownAnswer {
    std::string plain;
    uint32_t key;
    Bytes scrambled;
};

// Returns the bytes 0, 1, …, n-1, wrapping after 255.
Bytes Counting(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(i));
    return b;
}

// Built once on first use and shared by every later call.
const std::vector<KnownAnswer>& KnownAnswers() {
    static const std::vector<KnownAnswer> v = {
        {"", lumo::kConfigFileKey, {}},
        {"A", lumo::kConfigFileKey, {0x1A}},
        {"AB", lumo::kConfigFileKey, {0x1A, 0x5F}},
        {"ABC", lumo::kConfigFileKey, {0x1A, 0x5F, 0x29}},
        {"ABCD", lumo::kConfigFileKey, {0xDF, 0x49, 0x27, 0xDB}},
        {"<Filters a=\"1\"/>\n",
         lumo::kConfigFileKey,
         {0xD7, 0x1D, 0x77, 0x21, 0x1E, 0xD0, 0xA6, 0xB4, 0x5A, 0x90, 0x64, 0xCE, 0x49, 0xB3, 0x96, 0x2C, 0xFB}},
        {"Hello, world", 0x01020304u, {0xCE, 0xDB, 0xDA, 0x91, 0x20, 0x05, 0x82, 0xD1, 0xE8, 0xDB, 0x66, 0x09}},
        {std::string(reinterpret_cast<const char*>(Counting(23).data()), 23),
         lumo::kConfigFileKey,
         {0x59, 0xCB, 0xA9, 0x59, 0x39, 0xBB, 0xE9, 0x09, 0x3D, 0x3E, 0xEC, 0x8D,
          0xBC, 0x9F, 0x2D, 0x6C, 0xF8, 0xD7, 0x61, 0x2C, 0x1A, 0x8A, 0x2A}},
    };
    return v;
}

// Each known answer is checked in both directions, so the descrambler and the tool's scrambler
// must both agree with the same vectors.
TEST(Dec2, KnownAnswersBothWays) {
    for (const KnownAnswer& k : KnownAnswers()) {
        EXPECT_EQ(Descramble(k.scrambled, k.key), FromText(k.plain)) << "plain size " << k.plain.size();
        EXPECT_EQ(ScrambleBytes(FromText(k.plain), k.key), k.scrambled) << "plain size " << k.plain.size();
    }
}

TEST(Dec2, DescramblesArbitraryBytes) {
    Bytes src;
    // The input is 0, 10, …, 190 (20 bytes), not produced by Scramble; Dec2 must still give the
    // fixed output.
    for (int i = 0; i < 200; i += 10) src.push_back(uint8_t(i));
    const Bytes expected = {0xA3, 0xAD, 0xE2, 0xDD, 0x07, 0x05, 0x0B, 0x05, 0x1A, 0x16,
                            0x0A, 0x1E, 0x82, 0x8D, 0x8E, 0x8F, 0x6C, 0x14, 0x1C, 0x14};
    EXPECT_EQ(Descramble(src, lumo::kConfigFileKey), expected);
}

TEST(Dec2, RoundTripEveryLengthUpTo64) {
    // Lengths 0 to 64 cover the empty input, inputs shorter than a word, and every remainder after
    // whole words.
    for (int len = 0; len <= 64; ++len) {
        Bytes plain;
        // Plain byte i is (i × 37 + 11) mod 256, so neighbouring bytes differ.
        for (int i = 0; i < len; ++i) plain.push_back(uint8_t(i * 37 + 11));
        const Bytes scrambled = ScrambleBytes(plain, lumo::kConfigFileKey);
        ASSERT_EQ(scrambled.size(), plain.size());
        // The scrambled text must differ from the plain text only from four bytes up; shorter
        // outputs are not checked for this.
        if (len >= 4) { EXPECT_NE(scrambled, plain) << len; }
        EXPECT_EQ(Descramble(scrambled, lumo::kConfigFileKey), plain) << "length " << len;
        // In place as well.
        Bytes inPlace = scrambled;
        // Using the same buffer as source and destination must give the same result as separate
        // buffers.
        Dec2(inPlace.data(), inPlace.data(), len, lumo::kConfigFileKey);
        EXPECT_EQ(inPlace, plain) << "in place, length " << len;
    }
}

// Worked values with key 0xA1B2C3D4: a single 0x00 gives 0xD4. With first byte 0x01, the first
// output is 0x01 ^ 0xD4 = 0xD5, and the second is 0xC3 rotated left by one, 0x87.
TEST(Dec2, ShortInputUsesKeyBytesAndNoRotationFirst) {
    // Without whole words the first byte is only XORed with the key's low byte.
    const uint32_t key = 0xA1B2C3D4u;
    const Bytes one = {0x00};
    EXPECT_EQ(Descramble(one, key), Bytes{0xD4});
    // Second byte: rotation from the first scrambled byte (0x00 & 7 = 0).
    EXPECT_EQ(Descramble(Bytes({0x00, 0x00}), key), Bytes({0xD4, 0xC3}));
    // First scrambled byte 0x01 makes the second byte rotate left by 1.
    EXPECT_EQ(Descramble(Bytes({0x01, 0x00}), key), Bytes({0xD5, uint8_t(0xC3 << 1 | 0xC3 >> 7)}));
}

TEST(Dec2, DamageSpoilsOneWordAndTheNext) {
    // Forty characters make ten four-byte words, so the damaged word and the one after it both lie
    // inside the text.
    Bytes plain = FromText("0123456789abcdefghijklmnopqrstuvwxyz0123");  // ten words
    Bytes scrambled = ScrambleBytes(plain, lumo::kConfigFileKey);
    scrambled[8] ^= 0x10;  // low byte of word 2: the rotation choice stays the same
    const Bytes out = Descramble(scrambled, lumo::kConfigFileKey);
    for (size_t w = 0; w < plain.size() / 4; ++w) {
        const bool same = std::equal(out.begin() + 4 * w, out.begin() + 4 * w + 4, plain.begin() + 4 * w);
        // Words 2 and 3 must differ from the plain text and every other word must match, so damage
        // spreads to exactly one following word.
        EXPECT_EQ(same, w != 2 && w != 3) << "word " << w;
    }
}

// Length 0 and a negative length must leave dst untouched, and null pointers with a positive
// length must return without writing.
TEST(Dec2, NothingForZeroOrNegativeLength) {
    Bytes dst = {1, 2, 3};
    const Bytes src = {9, 9, 9};
    Dec2(src.data(), dst.data(), 0, lumo::kConfigFileKey);
    Dec2(src.data(), dst.data(), -5, lumo::kConfigFileKey);
    Dec2(nullptr, nullptr, 3, lumo::kConfigFileKey);
    EXPECT_EQ(dst, Bytes({1, 2, 3}));
}

// Flipping the key's lowest bit is enough to change the output.
TEST(Dec2, WrongKeyDoesNotGiveThePlainText) {
    const Bytes plain = FromText("<Filters><LumoFilter/></Filters>");
    const Bytes scrambled = ScrambleBytes(plain, lumo::kConfigFileKey);
    EXPECT_NE(Descramble(scrambled, lumo::kConfigFileKey ^ 1u), plain);
}

}  // namespace
