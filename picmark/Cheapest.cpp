/*
 * Finds the place of the first smallest double. On x86-64 builds with GCC-style compilers, a check
 * made once at start-up picks a four-wide AVX2 scan when the processor has it; otherwise
 * std::min_element does the work. Both give the same place for input without NaN.
 */
#include "Cheapest.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMO_CHEAPEST_AVX2 1
#endif

namespace lumo::picmark {
namespace {

#if defined(LUMO_CHEAPEST_AVX2)
// Each lane keeps the first smallest of its places, then the lanes'
// smallest wins, the first place among equal ones.
__attribute__((target("avx2"))) std::size_t CheapestAvx2(const double* values, std::size_t count) {
    // The part a multiple of four long: of 10 values, 8 go through the lanes and 2 through the
    // tail loop.
    const std::size_t whole = count & ~std::size_t{3};
    __m256d least = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    __m256i at = _mm256_set1_epi64x(0), place = _mm256_setr_epi64x(0, 1, 2, 3);
    const __m256i four = _mm256_set1_epi64x(4);
    for (std::size_t k = 0; k < whole; k += 4) {
        const __m256d v = _mm256_loadu_pd(values + k);
        // Strict less-than keeps a lane's earlier place when a later value equals it.
        const __m256d smaller = _mm256_cmp_pd(v, least, _CMP_LT_OQ);
        least = _mm256_blendv_pd(least, v, smaller);
        at = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(at), _mm256_castsi256_pd(place), smaller));
        place = _mm256_add_epi64(place, four);
    }
    alignas(32) double lanes[4];
    alignas(32) long long places[4];
    _mm256_store_pd(lanes, least);
    _mm256_store_si256(reinterpret_cast<__m256i*>(places), at);
    // A lane that saw only infinities keeps place 0, which is right when
    // every value is infinite.
    double best = lanes[0];
    std::size_t bestAt = static_cast<std::size_t>(places[0]);
    for (int lane = 1; lane < 4; ++lane) {
        const std::size_t p = static_cast<std::size_t>(places[lane]);
        // Equal lane minima go to the smaller place: for 5, 3, 7, 3, lanes 1 and 3 tie and place 1
        // wins.
        if (lanes[lane] < best || (lanes[lane] == best && p < bestAt)) {
            best = lanes[lane];
            bestAt = p;
        }
    }
    for (std::size_t k = whole; k < count; ++k) {
        // Tail places come after every lane place, so only a strictly smaller value takes over.
        if (values[k] < best) {
            best = values[k];
            bestAt = k;
        }
    }
    return count == 0 ? 0 : bestAt;
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t Cheapest(const double* values, std::size_t count) {
#if defined(LUMO_CHEAPEST_AVX2)
    if (kAvx2) return CheapestAvx2(values, count);
#endif
    return static_cast<std::size_t>(std::min_element(values, values + count) - values);
}

bool CheapestUsesAvx2() {
#if defined(LUMO_CHEAPEST_AVX2)
    return kAvx2;
#else
    return false;
#endif
}

}  // namespace lumo::picmark
