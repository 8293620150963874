// The unclipped range of every chrominance pair comes out the same from the
// sixteen-at-a-time row as from the decoder's tables.
#include <cstdint>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "Unclipped.h"

using lumo::picmark::UnclippedOf;
using lumo::picmark::UnclippedRow;

namespace {

TEST(UnclippedTest, RowsGiveTheTablesRangesForEveryPair) {
    std::cout << "[ unclip   ] checked: " << (lumo::picmark::UnclippedUsesAvx2() ? "AVX2" : "plain") << "\n";
    // Every Cr in one row per Cb, the row a little longer than 256 so that
    // the last pixels take the short way.
    constexpr std::size_t kWidth = 256 + 13;
    std::vector<unsigned char> cb(kWidth), cr(kWidth), low(kWidth), high(kWidth), offset(kWidth);
    std::vector<std::uint16_t> chroma(kWidth);
    int mismatched = 0, clipping = 0;
    for (int b = 0; b < 256; ++b) {
        for (std::size_t x = 0; x < kWidth; ++x) {
            cb[x] = static_cast<unsigned char>(b);
            cr[x] = static_cast<unsigned char>((x * 7) % 256);
        }
        UnclippedRow(cb.data(), cr.data(), kWidth, chroma.data(), low.data(), high.data(), offset.data());
        for (std::size_t x = 0; x < kWidth; ++x) {
            const std::uint32_t want = UnclippedOf(cb[x], cr[x]);
            mismatched += chroma[x] != (cb[x] << 8 | cr[x]);
            mismatched += low[x] != (want & 0xFF) || high[x] != ((want >> 8) & 0xFF) || offset[x] != (want >> 16);
            clipping += low[x] > 0 || high[x] < 255;
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(clipping, 0);
    // Grey has the whole range and no offset.
    EXPECT_EQ(UnclippedOf(128, 128), 0u | 255u << 8);
}

}  // namespace
