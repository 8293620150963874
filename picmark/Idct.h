// The inverse DCT of one 8x8 block exactly as libjpeg's accurate integer
// method (JDCT_ISLOW) computes it while decoding, dequantisation and the
// clamp to 0..255 included, so that the pixels a decoder will produce from
// changed coefficients are known without encoding and decoding the file.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace lumo::picmark {

// `coefficients` and `quant` in natural (row-major) order; the 8x8 samples
// go to `out`, rows `stride` bytes apart.
void IdctIslow(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride);

// IdctIslow of a block whose AC coefficients are all zero (every sample
// the same), found with a few operations; false, with nothing written, for
// any other block.
bool IdctIslowFlat(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride);

#if defined(__SSE2__)
// The SSE2 code IdctIslow uses where the processor has no AVX2, and whether
// it has.
void IdctIslowSse2(const JCOEF* coefficients, const int* quant, unsigned char* out, std::size_t stride);
bool IdctUsesAvx2();
#endif

}  // namespace lumo::picmark
