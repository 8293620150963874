/*
 * Computes the 8x8 inverse DCT in libjpeg's accurate integer arithmetic, from quantised
 * coefficients and a quantisation table to clamped 8-bit samples. Builds without SSE2 run a scalar
 * column pass, transpose, and run the same column pass again on the transposed data. SSE2 builds
 * do both passes eight lanes at a time in 16-bit registers, with an AVX2 variant of the pass
 * picked at run time in GCC-style x86-64 builds. IdctIslow chooses among these paths.
 * IdctIslowFlat reproduces the same result for DC-only blocks, with the same rounding and the same
 * 16-bit limits. Both passes share the fixed-point constants: the first descales by kConstBits -
 * kPass1Bits and the second by kConstBits + kPass1Bits + 3, with a 128 bias.
 */
#include "Idct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lumo::picmark {
namespace {

// Fixed-point constants of the accurate integer method: 13 fraction bits,
// 2 more bits kept between the passes.
constexpr int kConstBits = 13;
// The first pass shifts by 13 - 2 = 11 bits, keeping two extra bits. The second shifts by 18,
// which takes those two off, the 13 fraction bits, and the 2-D transform's factor of 1/8.
constexpr int kPass1Bits = 2;
constexpr std::int32_t kFix0298631336 = 2446;
constexpr std::int32_t kFix0390180644 = 3196;
constexpr std::int32_t kFix0541196100 = 4433;
constexpr std::int32_t kFix0765366865 = 6270;
constexpr std::int32_t kFix0899976223 = 7373;
constexpr std::int32_t kFix1175875602 = 9633;
constexpr std::int32_t kFix1501321110 = 12299;
constexpr std::int32_t kFix1847759065 = 15137;
constexpr std::int32_t kFix1961570560 = 16069;
constexpr std::int32_t kFix2053119869 = 16819;
constexpr std::int32_t kFix2562915447 = 20995;
constexpr std::int32_t kFix3072711026 = 25172;

#if !defined(__SSE2__)
// One 1-D pass over the eight columns of `in` (row k of the input at
// in[8 k .. 8 k + 7]), each column on its own: `out` gets the results
// descaled by `shift` bits, row k of the output at out[8 k ..]. The
// products fit 32 bits for any block a JPEG file holds, as in libjpeg's
// SIMD code.
inline void Columns(const std::int32_t* in, std::int32_t* out, int shift, std::int32_t bias) {
    // Half the divisor rounds to nearest, and bias << shift adds exactly `bias` after the shift.
    // With shift 18 and bias 128, an all-zero column gives (2^17 + 128·2^18) >> 18 = 128.
    const std::int32_t round = (std::int32_t{1} << (shift - 1)) + (bias << shift);
    for (int c = 0; c < DCTSIZE; ++c) {
        // Even part.
        std::int32_t z2 = in[2 * DCTSIZE + c], z3 = in[6 * DCTSIZE + c];
        // Inputs 2 and 6 share one multiply. This gives tmp2 = 0.541·z2 + (0.541 − 1.848)·z3 and
        // tmp3 = (0.541 + 0.765)·z2 + 0.541·z3, in fixed point.
        std::int32_t z1 = (z2 + z3) * kFix0541196100;
        std::int32_t tmp2 = z1 - z3 * kFix1847759065;
        std::int32_t tmp3 = z1 + z2 * kFix0765366865;
        z2 = in[c];
        z3 = in[4 * DCTSIZE + c];
        // Inputs 0 and 4 are scaled by 2^13 to line up with the constant products. `round` goes
        // into tmp0 and tmp1, so each of the eight outputs carries it exactly once.
        std::int32_t tmp0 = (z2 + z3) * (1 << kConstBits) + round;
        std::int32_t tmp1 = (z2 - z3) * (1 << kConstBits) + round;
        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // Odd part.
        tmp0 = in[7 * DCTSIZE + c];
        tmp1 = in[5 * DCTSIZE + c];
        tmp2 = in[3 * DCTSIZE + c];
        tmp3 = in[1 * DCTSIZE + c];
        // The odd inputs are summed in pairs, and z5 is one multiply shared by z3 and z4.
        z1 = tmp0 + tmp3;
        z2 = tmp1 + tmp2;
        z3 = tmp0 + tmp2;
        std::int32_t z4 = tmp1 + tmp3;
        const std::int32_t z5 = (z3 + z4) * kFix1175875602;
        tmp0 *= kFix0298631336;
        tmp1 *= kFix2053119869;
        tmp2 *= kFix3072711026;
        tmp3 *= kFix1501321110;
        z1 *= -kFix0899976223;
        z2 *= -kFix2562915447;
        z3 = z3 * -kFix1961570560 + z5;
        z4 = z4 * -kFix0390180644 + z5;
        tmp0 += z1 + z3;
        tmp1 += z2 + z4;
        tmp2 += z2 + z3;
        tmp3 += z1 + z4;
        // Output k and output 7−k are the even term plus and minus the same odd term. The
        // arithmetic shift floors, which the added half turns into rounding to nearest.
        out[0 * DCTSIZE + c] = (tmp10 + tmp3) >> shift;
        out[7 * DCTSIZE + c] = (tmp10 - tmp3) >> shift;
        out[1 * DCTSIZE + c] = (tmp11 + tmp2) >> shift;
        out[6 * DCTSIZE + c] = (tmp11 - tmp2) >> shift;
        out[2 * DCTSIZE + c] = (tmp12 + tmp1) >> shift;
        out[5 * DCTSIZE + c] = (tmp12 - tmp1) >> shift;
        out[3 * DCTSIZE + c] = (tmp13 + tmp0) >> shift;
        out[4 * DCTSIZE + c] = (tmp13 - tmp0) >> shift;
    }
}

// The second Columns call reads this transposed block, so that pass runs over the rows.
inline void Transpose(const std::int32_t* in, std::int32_t* out) {
    for (int r = 0; r < DCTSIZE; ++r)
        for (int c = 0; c < DCTSIZE; ++c) out[c * DCTSIZE + r] = in[r * DCTSIZE + c];
}

#else
// In SSE2: eight columns (then eight rows) at once in 16-bit
// lanes, each output a sum of pairwise products of its inputs with the
// method's constants folded together (exact in integers), as libjpeg's own
// SSE2 code computes it.
inline __m128i Madd(__m128i pairs, int a, int b) {
    // The lane word holds a in its low 16 bits and b in its high 16 bits, so _mm_madd_epi16 of an
    // interleaved pair (x, y) gives x·a + y·b in 32 bits. Every folded constant passed in fits 16
    // bits; for example, 4433 − 15137 = −10704.
    return _mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(b) << 16) |
                                                                 (static_cast<unsigned>(a) & 0xFFFFu))));
}

// in[k]: input k of each lane; out[k]: output k, descaled and saturated to
// 16 bits.
inline void Pass(const __m128i (&in)[DCTSIZE], __m128i (&out)[DCTSIZE], int shift, std::int32_t round) {
    const __m128i rounding = _mm_set1_epi32(round);
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i half[2][DCTSIZE];
    // The 32-bit sums need two registers per eight lanes. The unpacklo half (h = 0) covers lanes
    // 0..3, and the unpackhi half (h = 1) covers lanes 4..7.
    for (int h = 0; h < 2; ++h) {
        auto pair = [h](__m128i a, __m128i b) { return h ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
        const __m128i p26 = pair(in[2], in[6]), p04 = pair(in[0], in[4]);
        const __m128i p75 = pair(in[7], in[5]), p31 = pair(in[3], in[1]);
        // Even part.
        const __m128i tmp2 = Madd(p26, kFix0541196100, kFix0541196100 - kFix1847759065);
        const __m128i tmp3 = Madd(p26, kFix0541196100 + kFix0765366865, kFix0541196100);
        // Weights (2^13, 2^13) on the pair (in0, in4) give (in0 + in4)·2^13, the scalar tmp0.
        // Weights (2^13, −2^13) give the scalar tmp1.
        const __m128i tmp0 = _mm_add_epi32(Madd(p04, 1 << kConstBits, 1 << kConstBits), rounding);
        const __m128i tmp1 = _mm_add_epi32(Madd(p04, 1 << kConstBits, -(1 << kConstBits)), rounding);
        const __m128i tmp10 = _mm_add_epi32(tmp0, tmp3), tmp13 = _mm_sub_epi32(tmp0, tmp3);
        const __m128i tmp11 = _mm_add_epi32(tmp1, tmp2), tmp12 = _mm_sub_epi32(tmp1, tmp2);
        // Odd part, inputs 7, 5, 3, 1.
        const std::int32_t c5 = kFix1175875602;
        // odd0..odd3 are the scalar odd-part tmp0..tmp3 with each input's coefficients summed. In
        // odd0, input 7 gets 0.298 − 0.900 − 1.962 + c5 (through z1, z3 and z5). Input 5 gets c5
        // (through z4 in z5), input 3 gets c5 − 1.962, and input 1 gets c5 − 0.900.
        const __m128i odd0 = _mm_add_epi32(Madd(p75, kFix0298631336 - kFix0899976223 - kFix1961570560 + c5, c5),
                                           Madd(p31, c5 - kFix1961570560, c5 - kFix0899976223));
        const __m128i odd1 = _mm_add_epi32(Madd(p75, c5, kFix2053119869 - kFix2562915447 - kFix0390180644 + c5),
                                           Madd(p31, c5 - kFix2562915447, c5 - kFix0390180644));
        const __m128i odd2 = _mm_add_epi32(Madd(p75, c5 - kFix1961570560, c5 - kFix2562915447),
                                           Madd(p31, kFix3072711026 - kFix2562915447 - kFix1961570560 + c5, c5));
        const __m128i odd3 = _mm_add_epi32(Madd(p75, c5 - kFix0899976223, c5 - kFix0390180644),
                                           Madd(p31, c5, kFix1501321110 - kFix0899976223 - kFix0390180644 + c5));
        half[h][0] = _mm_sra_epi32(_mm_add_epi32(tmp10, odd3), count);
        half[h][7] = _mm_sra_epi32(_mm_sub_epi32(tmp10, odd3), count);
        half[h][1] = _mm_sra_epi32(_mm_add_epi32(tmp11, odd2), count);
        half[h][6] = _mm_sra_epi32(_mm_sub_epi32(tmp11, odd2), count);
        half[h][2] = _mm_sra_epi32(_mm_add_epi32(tmp12, odd1), count);
        half[h][5] = _mm_sra_epi32(_mm_sub_epi32(tmp12, odd1), count);
        half[h][3] = _mm_sra_epi32(_mm_add_epi32(tmp13, odd0), count);
        half[h][4] = _mm_sra_epi32(_mm_sub_epi32(tmp13, odd0), count);
    }
    // _mm_packs_epi32 saturates each 32-bit result to int16 and puts lanes 0..3 before lanes 4..7,
    // restoring lane order.
    for (int k = 0; k < DCTSIZE; ++k) out[k] = _mm_packs_epi32(half[0][k], half[1][k]);
}

// Three rounds of unpacking (16-, 32- and 64-bit) turn eight rows of eight int16 values into eight
// columns.
inline void Transpose(__m128i (&r)[DCTSIZE]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Defined only here and tested further down, so the AVX2 code exists only in SSE2, x86-64,
// GCC-compatible builds. The target attribute lets these few functions use AVX2 without the rest
// of the file requiring it.
#define LUMO_IDCT_AVX2 1
// Pass with both halves of the eight lanes in one 256-bit register each:
// the same operations on the same values, half the instructions.
__attribute__((target("avx2"))) inline __m256i Madd256(__m256i pairs, int a, int b) {
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(b) << 16) |
                                                                       (static_cast<unsigned>(a) & 0xFFFFu))));
}

// The pairs of lanes 0..3 in the low half, of lanes 4..7 in the high one.
__attribute__((target("avx2"))) inline __m256i Pairs256(__m128i a, __m128i b) {
    // Lanes 0..3 go in the low 128 bits and lanes 4..7 in the high 128 bits, so one 256-bit madd
    // does both halves of Pass.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

// Descaled and saturated to 16 bits, lanes 0..7.
__attribute__((target("avx2"))) inline __m128i Descaled256(__m256i v, __m128i count) {
    const __m256i d = _mm256_sra_epi32(v, count);
    // Packing the low half then the high half keeps lanes 0..7 in order and saturated to int16, as
    // Pass's final loop does.
    return _mm_packs_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
}

// Has to stay in step with Pass: the same folded constants, rounding and output order.
__attribute__((target("avx2"))) inline void Pass256(const __m128i (&in)[DCTSIZE], __m128i (&out)[DCTSIZE], int shift,
                                                    std::int32_t round) {
    const __m256i rounding = _mm256_set1_epi32(round);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i p26 = Pairs256(in[2], in[6]), p04 = Pairs256(in[0], in[4]);
    const __m256i p75 = Pairs256(in[7], in[5]), p31 = Pairs256(in[3], in[1]);
    const __m256i tmp2 = Madd256(p26, kFix0541196100, kFix0541196100 - kFix1847759065);
    const __m256i tmp3 = Madd256(p26, kFix0541196100 + kFix0765366865, kFix0541196100);
    const __m256i tmp0 = _mm256_add_epi32(Madd256(p04, 1 << kConstBits, 1 << kConstBits), rounding);
    const __m256i tmp1 = _mm256_add_epi32(Madd256(p04, 1 << kConstBits, -(1 << kConstBits)), rounding);
    const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
    const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);
    const std::int32_t c5 = kFix1175875602;
    const __m256i odd0 = _mm256_add_epi32(Madd256(p75, kFix0298631336 - kFix0899976223 - kFix1961570560 + c5, c5),
                                          Madd256(p31, c5 - kFix1961570560, c5 - kFix0899976223));
    const __m256i odd1 = _mm256_add_epi32(Madd256(p75, c5, kFix2053119869 - kFix2562915447 - kFix0390180644 + c5),
                                          Madd256(p31, c5 - kFix2562915447, c5 - kFix0390180644));
    const __m256i odd2 = _mm256_add_epi32(Madd256(p75, c5 - kFix1961570560, c5 - kFix2562915447),
                                          Madd256(p31, kFix3072711026 - kFix2562915447 - kFix1961570560 + c5, c5));
    const __m256i odd3 = _mm256_add_epi32(Madd256(p75, c5 - kFix0899976223, c5 - kFix0390180644),
                                          Madd256(p31, c5, kFix1501321110 - kFix0899976223 - kFix0390180644 + c5));
    out[0] = Descaled256(_mm256_add_epi32(tmp10, odd3), count);
    out[7] = Descaled256(_mm256_sub_epi32(tmp10, odd3), count);
    out[1] = Descaled256(_mm256_add_epi32(tmp11, odd2), count);
    out[6] = Descaled256(_mm256_sub_epi32(tmp11, odd2), count);
    out[2] = Descaled256(_mm256_add_epi32(tmp12, odd1), count);
    out[5] = Descaled256(_mm256_sub_epi32(tmp12, odd1), count);
    out[3] = Descaled256(_mm256_add_epi32(tmp13, odd0), count);
    out[4] = Descaled256(_mm256_sub_epi32(tmp13, odd0), count);
}
#endif
#endif

}  // namespace

#if defined(__SSE2__)
namespace {

// The dequantised coefficients in 16-bit rows, and the samples out of them.
inline void LoadRows(const JCOEF* coefficients, const int* quant, __m128i (&rows)[DCTSIZE]) {
    for (int k = 0; k < DCTSIZE; ++k) {
        // The table entries are saturated to 16 bits. _mm_mullo_epi16 keeps only the low 16 bits
        // of each product, and IdctIslowFlat copies this for its DC value.
        const __m128i q = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + k * DCTSIZE)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + k * DCTSIZE + 4)));
        rows[k] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k * DCTSIZE)), q);
    }
}
// _mm_packus_epi16 clamps each sample to 0..255, and _mm_storel_epi64 writes the row's 8 bytes.
inline void StoreRows(const __m128i (&rows)[DCTSIZE], unsigned char* out, std::size_t stride) {
    for (int y = 0; y < DCTSIZE; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(y) * stride),
                         _mm_packus_epi16(rows[y], rows[y]));
}
// 13 + 2 + 3 = 18.
constexpr int kShift = kConstBits + kPass1Bits + 3;
// 2^10 = 1024, half of the first pass's 2^11 divisor.
constexpr std::int32_t kRound1 = 1 << (kConstBits - kPass1Bits - 1);
// 2^17 rounds, and 128·2^18 becomes +128 after the shift of 18.
constexpr std::int32_t kRound2 = (1 << (kShift - 1)) + (128 << kShift);

#if defined(LUMO_IDCT_AVX2)
// Order: dequantise; the column pass (each lane is one column); transpose; the row pass; then
// transpose again so rows[y] is output row y.
__attribute__((target("avx2"))) void IslowAvx2(const JCOEF* coefficients, const int* quant, unsigned char* out,
                                               std::size_t stride) {
    __m128i rows[DCTSIZE], work[DCTSIZE];
    LoadRows(coefficients, quant, rows);
    Pass256(rows, work, kConstBits - kPass1Bits, kRound1);
    Transpose(work);
    Pass256(work, rows, kShift, kRound2);
    Transpose(rows);
    StoreRows(rows, out, stride);
}
// Checked once, when statics are initialised; IdctIslow reads it on every call.
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

// Same sequence as IslowAvx2, with the 128-bit pass.
void IdctIslowSse2(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride) {
    __m128i rows[DCTSIZE], work[DCTSIZE];
    LoadRows(coefficients, quant, rows);
    Pass(rows, work, kConstBits - kPass1Bits, kRound1);
    Transpose(work);
    Pass(work, rows, kShift, kRound2);
    Transpose(rows);
    StoreRows(rows, out, stride);
}

bool IdctUsesAvx2() {
#if defined(LUMO_IDCT_AVX2)
    return kAvx2;
#else
    return false;
#endif
}
#endif

bool IdctIslowFlat(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride) {
#if defined(__SSE2__)
    // The first row without its DC value, then the other seven.
    __m128i any = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients)), 2);
    // The 2-byte shift drops the DC coefficient and shifts in zeros. ORing rows 1..7 into it
    // leaves the vector zero only if all 63 AC coefficients are zero.
    for (int k = 1; k < DCTSIZE; ++k)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k * DCTSIZE)));
    // All 16 byte comparisons must match zero, which is mask 0xFFFF.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) return false;
#else
    for (int k = 1; k < DCTSIZE2; ++k)
        if (coefficients[k] != 0) return false;
#endif
    // The steps of the full method with one input: the product (in 16 bits
    // with SSE2), the first pass's output (2^kPass1Bits times it, saturated
    // to 16 bits with SSE2), the second pass descaled, centred and clamped.
    constexpr int shift = kConstBits + kPass1Bits + 3;
    constexpr std::int32_t round = (1 << (shift - 1)) + (128 << shift);
#if defined(__SSE2__)
    // The low 16 bits, as _mm_mullo_epi16 gives them. For example, 300 × 200 = 60000 becomes
    // −5536.
    const std::int32_t product = static_cast<std::int16_t>(static_cast<std::uint16_t>(coefficients[0] * quant[0]));
    // With only input 0, every first-pass output is (p·2^13 + 1024) >> 11. Since 1024 < 2048 this
    // is exactly p·4, and Pass saturates it to 16 bits.
    const std::int32_t first = std::clamp<std::int32_t>(product * (1 << kPass1Bits), -32768, 32767);
#else
    const std::int32_t first = coefficients[0] * quant[0] * (1 << kPass1Bits);
#endif
    // Example: coefficient 10 and table entry 16 give product 160 and first = 640. Then (640·8192
    // + 2^17 + 128·2^18) >> 18 = 38928384 >> 18 = 148.
    const std::int32_t second = (first * (1 << kConstBits) + round) >> shift;
    const unsigned char value = static_cast<unsigned char>(std::clamp(second, 0, 255));
    // Multiplying by 0x0101010101010101 repeats the byte eight times, so each memcpy fills one
    // 8-sample row.
    const std::uint64_t row = value * 0x0101010101010101ull;
    for (int y = 0; y < DCTSIZE; ++y) std::memcpy(out + static_cast<std::size_t>(y) * stride, &row, sizeof row);
    return true;
}

void IdctIslow(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride) {
#if defined(__SSE2__)
#if defined(LUMO_IDCT_AVX2)
    // AVX2 when the processor has it; otherwise SSE2.
    if (kAvx2) return IslowAvx2(coefficients, quant, out, stride);
#endif
    IdctIslowSse2(coefficients, quant, out, stride);
#else
    alignas(16) std::int32_t a[DCTSIZE2], b[DCTSIZE2];
    // In the scalar path the products stay in 32 bits, with no 16-bit truncation.
    for (int k = 0; k < DCTSIZE2; ++k) a[k] = coefficients[k] * quant[k];
    // Columns, kept 2^kPass1Bits larger; then rows, descaled by 8 more and
    // centred on 128 (the bias, added before the shift, is a whole 128).
    Columns(a, b, kConstBits - kPass1Bits, 0);
    Transpose(b, a);
    Columns(a, b, kConstBits + kPass1Bits + 3, 128);
    // b holds the output transposed: b[8 x + y] is the sample at (x, y).
    for (int y = 0; y < DCTSIZE; ++y) {
        unsigned char* o = out + static_cast<std::size_t>(y) * stride;
        // Clamped here, where the SIMD paths rely on _mm_packus_epi16.
        for (int x = 0; x < DCTSIZE; ++x) o[x] = static_cast<unsigned char>(std::clamp(b[x * DCTSIZE + y], 0, 255));
    }
#endif
}

}  // namespace lumo::picmark
