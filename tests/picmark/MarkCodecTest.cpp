/*
 * Unit tests for the mark codec: the CRC and the bit frame built from a keyed payload, the keyed
 * chip layout and its cache, planning per-chip changes under a wanted margin, a floor and an
 * energy budget, and reading frames back with and without parity mended by BchMend. Hosts are
 * synthetic Gaussian chip values, so each test builds a layout, a frame and the changes directly,
 * then checks the margins and payloads read back. Fixed seeds make every run identical, and each
 * test stands alone.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "MarkCodec.h"

using namespace lumo::picmark;

namespace {

// Deterministic payload whose byte i is i*29+1 kept to its low eight bits, so neighbouring bytes
// differ; for example byte 9 is 262, stored as 6.
std::vector<std::uint8_t> Payload(int length) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 29 + 1);
    return p;
}

// Host chip values drawn from a normal distribution.
std::vector<float> GaussianHost(std::size_t chips, unsigned seed, double sigma) {
    // The fixed seed makes the host repeat exactly from run to run, and so every margin checked on
    // it.
    std::mt19937 rng(seed);
    std::normal_distribution<double> host(0.0, sigma);
    std::vector<float> values(chips);
    for (float& v : values) v = static_cast<float>(host(rng));
    return values;
}

TEST(MarkCodecTest, CrcAndFrameLayout) {
    const char* check = "123456789";
    // 0xCBF43926 is the well-known check value of the standard CRC-32 over the nine ASCII digits.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
    // Continuing a CRC over a second part gives the CRC of the whole.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check) + 4, 5,
                    Crc32(reinterpret_cast<const std::uint8_t*>(check), 4)),
              0xCBF43926u);

    const std::uint8_t payload[3] = {0xA5, 0x00, 0xFF};
    const auto bits = BuildFrame("key", payload, 3);
    ASSERT_EQ(bits.size(), static_cast<std::size_t>(FrameBits(3)));
    // Eight bits of length, 24 for the three payload bytes and 32 of check make 64 bits.
    ASSERT_EQ(FrameBits(3), 8 + 24 + 32);
    const std::vector<std::uint8_t> head(bits.begin(), bits.begin() + 16);
    // Traced: the first eight bits spell the length 3 with the most significant bit first, and the
    // next eight spell the first payload byte 0xA5.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
    // The CRC depends on the key: the same payload under another key has
    // another frame.
    const auto other = BuildFrame("other key", payload, 3);
    // The first 32 bits, length and payload, match under both keys; only the trailing check bits
    // must differ.
    EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + 32, other.begin()));
    EXPECT_FALSE(std::equal(bits.begin() + 32, bits.end(), other.begin() + 32));
}

TEST(MarkCodecTest, LayoutIsKeyedCoversEveryChipAndIsBuiltOnce) {
    // Seven chips beyond a whole multiple of the longest frame, so the layout cannot rely on an
    // even split.
    const std::size_t chips = kMaxFrameBits * 20 + 7;
    const MarkLayout a("one", chips), again("one", chips), b("two", chips);
    EXPECT_EQ(a.Order(), again.Order());
    EXPECT_NE(a.Order(), b.Order());
    std::vector<std::uint32_t> sorted = a.Order();
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the order is exactly 0 to chips-1: every chip appears once, with no duplicate and no
    // gap.
    for (std::size_t i = 0; i < chips; ++i) ASSERT_EQ(sorted[i], i);
    int plus = 0;
    for (std::size_t i = 0; i < chips; ++i) plus += a.Sign(i) > 0;
    // Signs must be balanced: the count of positive signs may differ from half the chip count by
    // at most 5% of the chip count.
    EXPECT_NEAR(plus, static_cast<double>(chips) / 2, chips * 0.05);

    const auto cached = LayoutFor("one", chips);
    // LayoutFor caches by key and chip count: the same pair returns the same object, while a new
    // key or nine more chips gets another one.
    EXPECT_EQ(LayoutFor("one", chips), cached);
    EXPECT_NE(LayoutFor("two", chips), cached);
    EXPECT_NE(LayoutFor("one", chips + 9), cached);
    EXPECT_EQ(cached->Order(), a.Order());
}

// A synthetic host with strong values, marked, then disturbed by noise of
// rising strength: the frame reads back until the noise passes the margin,
// and then the CRC refuses it rather than giving a wrong payload.
TEST(MarkCodecTest, MarkOutlastsNoiseBelowItsMarginAndHostAloneCarriesNothing) {
    // FrameBits(44) is 8+352+32 = 392, so 39,200 chips give a hundred chips per frame bit.
    const std::size_t chips = static_cast<std::size_t>(FrameBits(44)) * 100;
    const MarkLayout layout("key", chips);
    std::mt19937 rng(5);
    const std::vector<float> values = GaussianHost(chips, 5, 25.0);
    const std::vector<float> mask(chips, 1.0);
    const auto payload = Payload(44);
    const auto frame = BuildFrame("key", payload.data(), 44);
    std::vector<float> changes;
    // After the frame come the wanted margin 30, the floor 15 and a budget so large it never
    // binds, so the full margin is reached and returned.
    const double margin = PlanChanges(layout, values, mask, 1, frame, 30.0, 15.0, 1e12, changes);
    EXPECT_EQ(margin, 30.0);

    std::vector<float> marked(chips);
    for (std::size_t j = 0; j < chips; ++j) marked[j] = values[j] + changes[j];
    // The slack of 1e-3 allows for float rounding when the changes are added to the host values.
    EXPECT_GE(WeakestMargin(layout, marked, frame), 30.0 - 1e-3);

    struct Case {
        double sigma;
        bool readable;
    };
    for (const Case c : {Case{0.0, true}, Case{6.0, true}, Case{200.0, false}}) {
        SCOPED_TRACE(c.sigma);
        // std::normal_distribution needs a positive standard deviation, so the noiseless case uses
        // 1e-9, far too small to move any chip.
        std::normal_distribution<double> noise(0.0, c.sigma > 0 ? c.sigma : 1e-9);
        std::vector<float> received(chips);
        // One generator serves all cases, so each case's noise depends on the draws of the cases
        // before it.
        for (std::size_t j = 0; j < chips; ++j) received[j] = marked[j] + static_cast<float>(noise(rng));
        std::uint8_t out[kMaxPayload] = {};
        const int length = ReadFrame(layout, received, out);
        if (c.readable) {
            ASSERT_EQ(length, 44);
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + 44), payload);
        } else {
            // At sigma 200 the noise swamps the margin of 30; the check must reject the frame and
            // give length 0 rather than a wrong payload.
            EXPECT_EQ(length, 0);
        }
    }
    // A gain change (a brighter or darker re-save) keeps every sign.
    std::vector<float> scaled(marked);
    // Scaling by 0.8 shrinks every value but flips no sign.
    for (float& v : scaled) v *= 0.8f;
    std::uint8_t out[kMaxPayload];
    EXPECT_EQ(ReadFrame(layout, scaled, out), 44);

    // The host alone carries nothing, and another key reads nothing.
    EXPECT_EQ(ReadFrame(layout, values, out), 0);
    // Another key gives another chip order, so the marked chips carry no frame for it.
    EXPECT_EQ(ReadFrame(MarkLayout("other", chips), marked, out), 0);
}

TEST(MarkCodecTest, ChangesStayWithinTheBudgetAndFollowTheMask) {
    const std::size_t chips = static_cast<std::size_t>(FrameBits(40)) * 80;
    const MarkLayout layout("key", chips);
    const std::vector<float> values = GaussianHost(chips, 9, 40.0);
    std::vector<float> mask(chips);
    // Odd chips get mask 2 and even chips 0.5, a fourfold ratio the changes are expected to
    // follow.
    for (std::size_t j = 0; j < chips; ++j) mask[j] = j % 2 ? 2.0f : 0.5f;
    const auto payload = Payload(40);
    const auto frame = BuildFrame("key", payload.data(), 40);

    std::vector<float> changes;
    // Energy, the sum of squared changes, needed for a margin when the wanted margin and the floor
    // are equal and the budget never binds.
    auto energyAt = [&](double margin) {
        PlanChanges(layout, values, mask, 1, frame, margin, margin, 1e12, changes);
        double e = 0.0;
        for (double c : changes) e += c * c;
        return e;
    };
    const double floorEnergy = energyAt(10.0), fullEnergy = energyAt(30.0);
    ASSERT_LT(floorEnergy, fullEnergy);
    // Halfway between the floor's energy and the full margin's, so the margin reached must lie
    // strictly between 10 and 30.
    const double budget = 0.5 * (floorEnergy + fullEnergy);
    const double margin = PlanChanges(layout, values, mask, 1, frame, 30.0, 10.0, budget, changes);
    EXPECT_LT(margin, 30.0);
    EXPECT_GT(margin, 10.0);
    double capped = 0.0, textured = 0.0, flat = 0.0;
    for (std::size_t j = 0; j < chips; ++j) {
        capped += changes[j] * changes[j];
        (j % 2 ? textured : flat) += std::fabs(changes[j]);
    }
    // The planner spends the whole budget: the energy used matches it to one part in a million.
    EXPECT_NEAR(capped, budget, budget * 1e-6);
    // Mean absolute change on odd chips over even chips follows the mask: 2 / 0.5 = 4.
    EXPECT_NEAR(textured / flat, 4.0, 0.2);
    std::vector<float> marked(chips);
    for (std::size_t j = 0; j < chips; ++j) marked[j] = values[j] + changes[j];
    // The returned margin is the one the marked chips actually reach.
    EXPECT_NEAR(WeakestMargin(layout, marked, frame), margin, 1e-3);
    std::uint8_t out[kMaxPayload];
    EXPECT_EQ(ReadFrame(layout, marked, out), 40);

    // A budget below what the floor needs: the floor is kept.
    EXPECT_EQ(PlanChanges(layout, values, mask, 1, frame, 30.0, 10.0, floorEnergy / 2, changes), 10.0);
    for (std::size_t j = 0; j < chips; ++j) marked[j] = values[j] + changes[j];
    EXPECT_NEAR(WeakestMargin(layout, marked, frame), 10.0, 1e-3);
}

TEST(MarkCodecTest, ParityMendsUpToEightWrongBits) {
    std::mt19937 rng(17);
    for (const int length : {1, 40, 44, kMaxPayload}) {
        SCOPED_TRACE(length);
        const auto payload = Payload(length);
        const auto frame = BuildCodedFrame("key", payload.data(), length);
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(CodedFrameBits(length)));
        const auto data = BuildFrame("key", payload.data(), length);
        // The coded frame must begin with the plain frame's bits unchanged, with the parity after
        // them.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.begin())) << "the data bits come first, unchanged";
        for (int errors = 0; errors <= kBchCorrectable + 4; ++errors) {
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<std::uint8_t> received = frame;
                std::vector<std::size_t> at(frame.size());
                // Shuffling every position and flipping the first errors entries flips exactly
                // that many distinct bits; a repeated position would cancel a flip.
                std::iota(at.begin(), at.end(), 0u);
                std::shuffle(at.begin(), at.end(), rng);
                for (int k = 0; k < errors; ++k) received[at[static_cast<std::size_t>(k)]] ^= 1u;
                const std::vector<std::uint8_t> before = received;
                const int mended = BchMend(received);
                // Up to the correctable count, the exact number of flips is reported and the frame
                // is restored. Beyond it, either a negative result leaves the bits untouched, or
                // the bits are mended to something that is never the sent frame.
                if (errors <= kBchCorrectable) {
                    ASSERT_EQ(mended, errors);
                    ASSERT_EQ(received, frame);
                } else if (mended < 0) {
                    ASSERT_EQ(received, before) << "a frame it cannot mend stays as it was";
                } else {
                    ASSERT_NE(received, frame) << "more than eight wrong bits are never mended to the frame";
                }
            }
        }
    }
}

// Chips carrying a coded frame with some bits against their sign: the frame
// is mended and reads back; with too many, nothing is read. A frame without
// parity, as earlier versions wrote it, still reads.
TEST(MarkCodecTest, ReadFrameMendsWrongBitsAndReadsFramesWithoutParity) {
    const int length = 44;
    const auto payload = Payload(length);
    const auto coded = BuildCodedFrame("key", payload.data(), length);
    const std::size_t chips = coded.size() * 70;
    const MarkLayout layout("key", chips);
    // Writes chip values of ±3 in layout order: chip i carries bit i modulo the frame length,
    // times its chip's sign. Bits 0, 7, 14 and onward, wrong of them, are inverted on every chip,
    // so exactly wrong whole bits read wrong; for wrong=2, bits 0 and 7 flip.
    auto embed = [&](const std::vector<std::uint8_t>& bits, int wrong) {
        std::vector<float> values(chips);
        for (std::size_t i = 0; i < chips; ++i) {
            const std::size_t bit = i % bits.size();
            const bool flipped = static_cast<int>(bit) < wrong * 7 && bit % 7 == 0;
            const double want = (bits[bit] ? 1.0 : -1.0) * (flipped ? -1.0 : 1.0);
            values[layout.Order()[i]] = static_cast<float>(want * layout.Sign(layout.Order()[i]) * 3.0);
        }
        return values;
    };
    std::uint8_t out[kMaxPayload];
    for (int wrong = 0; wrong <= kBchCorrectable + 3; ++wrong) {
        SCOPED_TRACE(wrong);
        int mended = -1;
        // The optional last argument receives how many bits were mended.
        const int read = ReadFrame(layout, embed(coded, wrong), out, &mended);
        if (wrong <= kBchCorrectable) {
            ASSERT_EQ(read, length);
            EXPECT_EQ(mended, wrong);
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + length), payload);
        } else {
            EXPECT_EQ(read, 0);
        }
    }
    // A plain frame with no parity, at 70 chips per bit, must still read, with zero bits mended.
    const MarkLayout plainLayout("key", FrameBits(length) * 70u);
    const auto plain = BuildFrame("key", payload.data(), length);
    std::vector<float> values(plainLayout.ChipCount());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint32_t j = plainLayout.Order()[i];
        values[j] = static_cast<float>((plain[i % plain.size()] ? 1.0 : -1.0) * plainLayout.Sign(j));
    }
    int mended = -1;
    ASSERT_EQ(ReadFrame(plainLayout, values, out, &mended), length);
    EXPECT_EQ(mended, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + length), payload);
}

}  // namespace
