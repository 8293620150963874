/*
 * Computes, for each Cb/Cr pair, how far luminance can move before the decoder's R, G or B leaves
 * 0..255, and the luminance that the chroma parts of R, G and B add. UnclippedOf reads the four
 * rounded tables in kColour, which are built once at start-up. UnclippedRow applies it across a
 * row and also stores each pair. On x86-64 GCC builds whose CPU reports AVX2, a sixteen-pixel
 * vector loop first rebuilds the table values in fixed point, and the scalar loop finishes the
 * remaining pixels.
 */
#include "Unclipped.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMO_UNCLIPPED_AVX2 1
#endif

namespace lumo::picmark {
namespace {

ColourTables MakeColourTables() {
    ColourTables t;
    for (int i = 0; i < 256; ++i) {
        // c runs -128..127, and lround rounds halves away from zero; i = 255 gives crR =
        // lround(178.054) = 178, and i = 0 gives lround(-179.456) = -179.
        const double c = i - 128.0;
        t.crR[i] = static_cast<int>(std::lround(1.402 * c));
        t.cbB[i] = static_cast<int>(std::lround(1.772 * c));
        t.crG[i] = static_cast<int>(std::lround(-0.714136 * c));
        t.cbG[i] = static_cast<int>(std::lround(-0.344136 * c));
    }
    return t;
}

#if defined(LUMO_UNCLIPPED_AVX2)
// Each table in fixed point, (c k + bias) >> shift with c = sample - 128,
// gives the very values of its rounded form for every sample (the tests
// check all pairs); sixteen pixels in 16-bit lanes, the products in 32.
__attribute__((target("avx2"))) inline __m256i Fixed(__m256i c, int k, int bias, int shift) {
    const __m256i factors =
        _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(bias) << 16) | (static_cast<unsigned>(k) & 0xFFFFu)));
    const __m256i ones = _mm256_set1_epi16(1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    // Pairing each c with a 1 makes madd give c * k + bias. For example, cR = 127 with k 5743,
    // bias 2034 and shift 12 gives (729361 + 2034) >> 12 = 178, the table's value.
    const __m256i low = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c, ones), factors), count);
    const __m256i high = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c, ones), factors), count);
    // unpacklo/unpackhi work inside each 128-bit half, so low holds pixels 0-3 and 8-11 and high
    // holds 4-7 and 12-15; packs, also per half, restores pixel order.
    return _mm256_packs_epi32(low, high);
}

// a * ka + b * kb over the 16-bit lanes, in 32 bits.
__attribute__((target("avx2"))) inline void PairSum(__m256i a, __m256i b, int ka, int kb, __m256i& low, __m256i& high) {
    const __m256i factors =
        _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(kb) << 16) | (static_cast<unsigned>(ka) & 0xFFFFu)));
    low = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), factors);
    high = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), factors);
}

__attribute__((target("avx2"))) std::size_t UnclippedRowAvx2(const unsigned char* cb, const unsigned char* cr,
                                                             std::size_t width, std::uint16_t* chroma,
                                                             unsigned char* low, unsigned char* high,
                                                             unsigned char* offset) {
    const __m256i centre = _mm256_set1_epi16(128);
    std::size_t x = 0;
    // Only whole groups of 16 run here, so a width under 16 returns 0.
    for (; x + 16 <= width; x += 16) {
        const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
        const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
        // Cr then Cb bytes make each little-endian 16-bit value Cb << 8 | Cr, as the scalar loop
        // stores.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm_unpacklo_epi8(r8, b8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x + 8), _mm_unpackhi_epi8(r8, b8));
        const __m256i cB = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b8), centre);
        const __m256i cR = _mm256_sub_epi16(_mm256_cvtepu8_epi16(r8), centre);
        const __m256i r = Fixed(cR, 5743, 2034, 12);
        const __m256i b = Fixed(cB, 29033, 8164, 14);
        const __m256i g = _mm256_add_epi16(Fixed(cR, -183, 127, 8), Fixed(cB, -2819, 4071, 13));
        const __m256i least = _mm256_min_epi16(_mm256_min_epi16(r, g), b);
        const __m256i most = _mm256_max_epi16(_mm256_max_epi16(r, g), b);
        const __m256i below = _mm256_sub_epi16(_mm256_setzero_si256(), least);
        const __m256i above = _mm256_sub_epi16(_mm256_set1_epi16(255), most);
        // 19595 r + 38470 g + 7471 b + 32768, with 38470 g + 32768 taken as
        // 5702 g + 16384 (2 g + 2) so that every factor fits 16 bits.
        const __m256i twice = _mm256_add_epi16(_mm256_add_epi16(g, g), _mm256_set1_epi16(2));
        __m256i rgLow, rgHigh, bgLow, bgHigh;
        PairSum(r, g, 19595, 5702, rgLow, rgHigh);
        PairSum(b, twice, 7471, 16384, bgLow, bgHigh);
        const __m256i adds = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(rgLow, bgLow), 16),
                                                _mm256_srai_epi32(_mm256_add_epi32(rgHigh, bgHigh), 16));
        // Bytes, each 128-bit lane's halves put back in pixel order.
        const __m256i range = _mm256_permute4x64_epi64(_mm256_packus_epi16(below, above), _MM_SHUFFLE(3, 1, 2, 0));
        // The signed saturating pack matches the scalar offset & 0xFF while the offset lies in
        // -128..127. The permute orders qwords 0, 2, 1, 3, so the low 128 bits hold all sixteen
        // values (below, in range).
        const __m256i offsets = _mm256_permute4x64_epi64(_mm256_packs_epi16(adds, adds), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + x), _mm256_castsi256_si128(range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + x), _mm256_extracti128_si256(range, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(offset + x), _mm256_castsi256_si128(offsets));
    }
    // This is the pixel count done, a multiple of 16, where UnclippedRow's scalar loop resumes.
    return x;
}
// The AVX2 functions are compiled whatever the build target is, so this one startup test keeps
// them off CPUs without AVX2.
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

const ColourTables kColour = MakeColourTables();

std::uint32_t UnclippedOf(int cb, int cr) {
    // cb and cr index the tables, so they must be 0..255; for cb = cr = 128 every part is 0,
    // giving low 0, high 255 and offset 0.
    const int r = kColour.crR[cr], g = kColour.cbG[cb] + kColour.crG[cr], b = kColour.cbB[cb];
    const int lo = std::min(r, std::min(g, b)), hi = std::max(r, std::max(g, b));
    // The weights sum to 65536, a rounded BT.601 luma. For cb 128 and cr 255, r 178, g -91 and b 0
    // give low 91, high 77 and offset (3487910 - 3500770 + 32768) >> 16 = 0, so low can exceed
    // high.
    const int offset = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
    return static_cast<std::uint32_t>(-lo) | static_cast<std::uint32_t>(255 - hi) << 8 |
           static_cast<std::uint32_t>(offset & 0xFF) << 16;
}

void UnclippedRow(const unsigned char* cb, const unsigned char* cr, std::size_t width, std::uint16_t* chroma,
                  unsigned char* low, unsigned char* high, unsigned char* offset) {
    std::size_t x = 0;
#if defined(LUMO_UNCLIPPED_AVX2)
    // Without AVX2, x stays 0 and the scalar loop covers the whole row.
    if (kAvx2) x = UnclippedRowAvx2(cb, cr, width, chroma, low, high, offset);
#endif
    for (; x < width; ++x) {
        chroma[x] = static_cast<std::uint16_t>(cb[x] << 8 | cr[x]);
        const std::uint32_t u = UnclippedOf(cb[x], cr[x]);
        low[x] = static_cast<unsigned char>(u);
        high[x] = static_cast<unsigned char>(u >> 8);
        offset[x] = static_cast<unsigned char>(u >> 16);
    }
}

bool UnclippedUsesAvx2() {
#if defined(LUMO_UNCLIPPED_AVX2)
    return kAvx2;
#else
    return false;
#endif
}

}  // namespace lumo::picmark
