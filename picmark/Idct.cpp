#include "Idct.h"

#include <algorithm>
#include <cstdint>

namespace lumo::picmark {
namespace {

// Fixed-point constants of the accurate integer method: 13 fraction bits,
// 2 more bits kept between the passes.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int64_t kFix0298631336 = 2446;
constexpr std::int64_t kFix0390180644 = 3196;
constexpr std::int64_t kFix0541196100 = 4433;
constexpr std::int64_t kFix0765366865 = 6270;
constexpr std::int64_t kFix0899976223 = 7373;
constexpr std::int64_t kFix1175875602 = 9633;
constexpr std::int64_t kFix1501321110 = 12299;
constexpr std::int64_t kFix1847759065 = 15137;
constexpr std::int64_t kFix1961570560 = 16069;
constexpr std::int64_t kFix2053119869 = 16819;
constexpr std::int64_t kFix2562915447 = 20995;
constexpr std::int64_t kFix3072711026 = 25172;

constexpr std::int64_t Descale(std::int64_t x, int n) { return (x + (std::int64_t{1} << (n - 1))) >> n; }

// The decoder's clamp of the value centred on 128. (libjpeg's C code wraps
// values beyond -384..639 around where its SIMD code saturates; the mark
// never comes near them.)
inline unsigned char RangeLimit(std::int64_t v) {
    return static_cast<unsigned char>(std::clamp<std::int64_t>(v + 128, 0, 255));
}

// One 1-D pass over eight inputs `in[k * step]`; the results before their
// final descale, in output order.
template <typename Load>
inline void Butterfly(Load in, std::int64_t (&out)[8]) {
    // Even part.
    std::int64_t z2 = in(2), z3 = in(6);
    std::int64_t z1 = (z2 + z3) * kFix0541196100;
    std::int64_t tmp2 = z1 + z3 * -kFix1847759065;
    std::int64_t tmp3 = z1 + z2 * kFix0765366865;
    z2 = in(0);
    z3 = in(4);
    std::int64_t tmp0 = (z2 + z3) * (std::int64_t{1} << kConstBits);
    std::int64_t tmp1 = (z2 - z3) * (std::int64_t{1} << kConstBits);
    const std::int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const std::int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // Odd part.
    tmp0 = in(7);
    tmp1 = in(5);
    tmp2 = in(3);
    tmp3 = in(1);
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    std::int64_t z4 = tmp1 + tmp3;
    const std::int64_t z5 = (z3 + z4) * kFix1175875602;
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
    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

}  // namespace

void IdctIslow(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride) {
    int work[DCTSIZE2];
    // Columns, scaled up by 2^kPass1Bits.
    for (int c = 0; c < DCTSIZE; ++c) {
        const JCOEF* in = coefficients + c;
        const int* q = quant + c;
        bool ac = false;
        for (int r = 1; r < DCTSIZE && !ac; ++r) ac = in[r * DCTSIZE] != 0;
        if (!ac) {
            const int dc = in[0] * q[0] * (1 << kPass1Bits);
            for (int r = 0; r < DCTSIZE; ++r) work[r * DCTSIZE + c] = dc;
            continue;
        }
        std::int64_t v[8];
        Butterfly([&](int k) { return static_cast<std::int64_t>(in[k * DCTSIZE]) * q[k * DCTSIZE]; }, v);
        for (int r = 0; r < DCTSIZE; ++r)
            work[r * DCTSIZE + c] = static_cast<int>(Descale(v[r], kConstBits - kPass1Bits));
    }
    // Rows, descaled by 8 and 2^kPass1Bits.
    for (int r = 0; r < DCTSIZE; ++r) {
        const int* w = work + r * DCTSIZE;
        unsigned char* o = out + static_cast<std::size_t>(r) * stride;
        std::int64_t v[8];
        Butterfly([&](int k) { return static_cast<std::int64_t>(w[k]); }, v);
        for (int k = 0; k < DCTSIZE; ++k) o[k] = RangeLimit(Descale(v[k], kConstBits + kPass1Bits + 3));
    }
}

}  // namespace lumo::picmark
