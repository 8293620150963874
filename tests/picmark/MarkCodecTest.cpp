#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "MarkCodec.h"

using namespace lumo::picmark;

namespace {

TEST(MarkCodecTest, CrcAndFrameLayout)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);

    const std::uint8_t payload[3] = {0xA5, 0x00, 0xFF};
    const auto bits = BuildFrame(payload, 3);
    ASSERT_EQ(bits.size(), 8u + 24u + 32u);
    const std::vector<std::uint8_t> head(bits.begin(), bits.begin() + 16);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
    const std::uint8_t framed[4] = {3, 0xA5, 0x00, 0xFF};
    const std::uint32_t crc = Crc32(framed, 4);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(bits[32 + k], (crc >> (31 - k)) & 1u) << k;
}

TEST(MarkCodecTest, LayoutIsKeyedAndCoversEveryChip)
{
    const std::size_t chips = kFrameBits * 20 + 7;
    const MarkLayout a("one", chips), again("one", chips), b("two", chips);
    EXPECT_EQ(a.Order(), again.Order());
    EXPECT_NE(a.Order(), b.Order());
    std::vector<std::uint32_t> sorted = a.Order();
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < chips; ++i)
        ASSERT_EQ(sorted[i], i);
    int plus = 0;
    for (std::size_t i = 0; i < chips; ++i)
        plus += a.Sign(i) > 0;
    EXPECT_NEAR(plus, static_cast<double>(chips) / 2, chips * 0.05);
}

// Embedding into a synthetic host with coarse quanta, then reading it back
// with noise added; a strong enough disturbance breaks the CRC instead of
// giving a wrong payload.
TEST(MarkCodecTest, EmbedsThroughQuantizationAndNoise)
{
    const std::size_t chips = kFrameBits * 40;
    const MarkLayout layout("key", chips);
    std::mt19937 rng(5);
    std::normal_distribution<double> host(0.0, 25.0);
    std::vector<double> values(chips);
    for (double& v : values)
        v = host(rng);
    const int quanta[kPositionCount] = {3, 3, 3, 3, 5, 4, 3, 3, 4, 5, 5, 4, 4};
    std::uint8_t payload[44];
    for (int i = 0; i < 44; ++i)
        payload[i] = static_cast<std::uint8_t>(i * 29 + 1);
    const double delta = StrengthStep(30);
    const auto levels = EmbedFrame(layout, values, quanta, BuildFrame(payload, 44), delta);

    struct Case {
        double sigma;
        bool readable;
    };
    for (const Case c : {Case{0.0, true}, Case{3.0, true}, Case{60.0, false}}) {
        SCOPED_TRACE(c.sigma);
        std::normal_distribution<double> noise(0.0, c.sigma > 0 ? c.sigma : 1e-9);
        std::vector<double> received(chips);
        for (std::size_t j = 0; j < chips; ++j)
            received[j] = levels[j] * quanta[j % kPositionCount] + noise(rng);
        std::uint8_t out[kMaxPayload] = {};
        const int length = ReadFrame(layout, Project(layout, received), delta, out);
        if (c.readable) {
            ASSERT_EQ(length, 44);
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + 44), std::vector<std::uint8_t>(payload, payload + 44));
        } else {
            EXPECT_EQ(length, 0);
        }
    }

    // The host alone carries nothing.
    std::uint8_t out[kMaxPayload];
    EXPECT_EQ(ReadFrame(layout, Project(layout, values), delta, out), 0);
}

}  // namespace
