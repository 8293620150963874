/*
 * Turns one JPEG component's quantized coefficients from a libjpeg virtual block array into 8-bit
 * samples and hands them out as rows at the picture's full resolution. Supports decides which
 * sampling ratios are handled; Decode runs the inverse DCT over every block into samples_, whole
 * blocks per row; Row then builds each output row on demand, first mixing two sample rows 3:1 into
 * sums_ for half height, then widening through Widen into row_. A row Row returns is overwritten
 * by the next call, and Release drops all three buffers.
 */
#include "ChromaPlane.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Idct.h"

namespace lumo::picmark {
namespace {

// Horizontal triangle over `sums` (one column of padding each side): output
// 2c is (3 s[c] + s[c - 1] + evenBias) >> shift, output 2c + 1
// (3 s[c] + s[c + 1] + oddBias) >> shift, for `columns` input columns.
void Widen(const std::int16_t* sums, unsigned columns, int evenBias, int oddBias, int shift, unsigned char* out) {
    unsigned c = 0;
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(static_cast<short>(evenBias)),
                  odd = _mm_set1_epi16(static_cast<short>(oddBias));
    const __m128i count = _mm_cvtsi32_si128(shift);
    // The SSE2 loop may run past `columns` up to the next multiple of eight; the slack in sums_
    // and row_ absorbs it.
    for (; c < columns; c += 8) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + c));
        const __m128i mid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + c + 1));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + c + 2));
        const __m128i triple = _mm_add_epi16(_mm_add_epi16(mid, mid), mid);
        const __m128i e = _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(triple, left), even), count);
        const __m128i o = _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(triple, right), odd), count);
        // Interleaving e and o puts even and odd outputs in turn; the pack saturates to 0..255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c),
                         _mm_packus_epi16(_mm_unpacklo_epi16(e, o), _mm_unpackhi_epi16(e, o)));
    }
#else
    for (; c < columns; ++c) {
        const int triple = 3 * sums[c + 1];
        out[2 * c] = static_cast<unsigned char>((triple + sums[c] + evenBias) >> shift);
        out[2 * c + 1] = static_cast<unsigned char>((triple + sums[c + 2] + oddBias) >> shift);
    }
#endif
}

}  // namespace

bool ChromaPlane::Supports(const jpeg_decompress_struct& info, int component) {
    if (component < 0 || component >= info.num_components) return false;
    const jpeg_component_info& c = info.comp_info[component];
    if (c.h_samp_factor <= 0 || c.v_samp_factor <= 0) return false;
    // Each factor must divide the largest so the ratio is whole: a maximum of 2 over a factor of 1
    // gives across = 2.
    if (info.max_h_samp_factor % c.h_samp_factor != 0 || info.max_v_samp_factor % c.v_samp_factor != 0) return false;
    const int across = info.max_h_samp_factor / c.h_samp_factor, down = info.max_v_samp_factor / c.v_samp_factor;
    // libjpeg filters a half-width component only when it is wider than two samples.
    if (across == 2 && c.downsampled_width <= 2) return false;
    // Half height is accepted only with half width, so whenever Row reaches Widen the component is
    // half width.
    return (across == 1 && down == 1) || (across == 2 && (down == 1 || down == 2));
}

bool ChromaPlane::Decode(Decompressor& d, jvirt_barray_ptr array, int component) {
    jpeg_decompress_struct& info = d.Info();
    if (!Supports(info, component) || !array) return false;
    const jpeg_component_info& c = info.comp_info[component];
    if (!c.quant_table) return false;
    int quant[DCTSIZE2];
    for (int k = 0; k < DCTSIZE2; ++k) quant[k] = c.quant_table->quantval[k];
    halfWidth_ = info.max_h_samp_factor / c.h_samp_factor == 2;
    halfHeight_ = info.max_v_samp_factor / c.v_samp_factor == 2;
    width_ = c.downsampled_width;
    height_ = c.downsampled_height;
    if (width_ == 0 || height_ == 0) return false;
    const unsigned blocksWide = c.width_in_blocks, blocksHigh = c.height_in_blocks;
    // Rows are whole blocks long, at least width_ samples, which keeps Row's eight-sample loads
    // inside a row.
    stride_ = static_cast<std::size_t>(blocksWide) * DCTSIZE;
    samples_.resize(stride_ * blocksHigh * DCTSIZE);
    // One border column each side plus slack for the eight-wide loops: for width 9, Widen reads
    // sums up to index 17 and writes row_ up to index 31.
    sums_.resize(width_ + 18);
    row_.resize(2 * static_cast<std::size_t>(width_) + 32);
    unsigned char* const samples = samples_.data();
    const std::size_t stride = stride_;
    return Guarded(d.Trap(), [&] {
        for (unsigned by = 0; by < blocksHigh; ++by) {
            // One block row, row `by`, is fetched read-only from the virtual array.
            JBLOCKARRAY rows = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), array, by, 1, FALSE);
            unsigned char* const band = samples + static_cast<std::size_t>(by) * DCTSIZE * stride;
            for (unsigned bx = 0; bx < blocksWide; ++bx) {
                // Most chrominance blocks are flat.
                if (!IdctIslowFlat(rows[0][bx], quant, band + bx * DCTSIZE, stride))
                    IdctIslow(rows[0][bx], quant, band + bx * DCTSIZE, stride);
            }
        }
    });
}

const unsigned char* ChromaPlane::Row(unsigned y) {
    // No halving: a pointer straight into samples_, with no copy.
    if (!halfWidth_ && !halfHeight_) return &samples_[static_cast<std::size_t>(y) * stride_];
    std::int16_t* const sums = sums_.data();
    const unsigned columns = width_;
    // The vertical step: the nearer input row three times, the other once
    // (the row above for even output rows, below for odd ones; the first and
    // last rows stand in for the ones beyond the picture).
    const unsigned nearest = halfHeight_ ? y / 2 : y;
    const unsigned char* nearRow = &samples_[static_cast<std::size_t>(nearest) * stride_];
    if (halfHeight_) {
        // For y = 5 the rows are 2 and 3 (or 2 alone when it is the last); for y = 0 row 0 serves
        // as both.
        const unsigned other = (y & 1) ? std::min(nearest + 1, height_ - 1) : (nearest > 0 ? nearest - 1 : 0);
        const unsigned char* farRow = &samples_[static_cast<std::size_t>(other) * stride_];
        unsigned c = 0;
#if defined(__SSE2__)
        // The rows are whole blocks long, so eight samples at a time stay inside them.
        const __m128i zero = _mm_setzero_si128();
        for (; c < columns; c += 8) {
            const __m128i n = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(nearRow + c)), zero);
            const __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(farRow + c)), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 1 + c),
                             _mm_add_epi16(_mm_add_epi16(n, n), _mm_add_epi16(n, f)));
        }
#else
        for (; c < columns; ++c) sums[1 + c] = static_cast<std::int16_t>(3 * nearRow[c] + farRow[c]);
#endif
    } else {
        for (unsigned c = 0; c < columns; ++c) sums[1 + c] = nearRow[c];
    }
    // Repeating the edge sums makes the first and last output columns weigh only the edge sample.
    sums[0] = sums[1];
    sums[columns + 1] = sums[columns];
    // Vertical 3:1 and horizontal 3:1 weigh 16 in all, hence shift 4; horizontal alone weighs 4,
    // shift 2. The biases alternate rounding between outputs. Flat 100 gives sums of 400 and (1200
    // + 400 + 8) >> 4 = 100.
    if (halfHeight_) Widen(sums, columns, 8, 7, 4, row_.data());
    else Widen(sums, columns, 1, 2, 2, row_.data());
    return row_.data();
}

void ChromaPlane::Release() {
    // Swapping with empty vectors frees their memory, which clear() would keep.
    std::vector<unsigned char>().swap(samples_);
    std::vector<std::int16_t>().swap(sums_);
    std::vector<unsigned char>().swap(row_);
}

}  // namespace lumo::picmark
