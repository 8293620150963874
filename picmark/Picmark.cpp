// Encode and Decode. The mark is added to the dequantised luminance DCT
// values of the source and stored with fine steps at the marked frequencies;
// chrominance, the other coefficients and the metadata segments are carried
// over unchanged. Reading takes the DCT of the decoded luminance pixels, so it
// does not matter which encoder, tables or subsampling saved the file last.
#include "picmark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Cheapest.h"
#include "ChromaPlane.h"
#include "Idct.h"
#include "JpegIO.h"
#include "MarkCodec.h"
#include "Unclipped.h"

namespace lumo::picmark {
namespace {

// Work bound per picture, checked before anything is decoded.
constexpr std::size_t kMaxFileSize = 256u * 1024u * 1024u;
constexpr long long kMaxPixels = 64ll * 1024 * 1024;
constexpr int kMaxScans = 64;

constexpr int kDefaultStrength = 30;
constexpr int kMaxStrength = 255;
// Normalised margin per unit of strength; 30 gives a margin that outlasts
// the rounding of a quality-70 re-save at the marked frequencies.
constexpr double kMarginPerStrength = 1.2;
// Mean square change of the luminance the mark may make (42 dB PSNR), and
// what the later rounds may go up to when a re-save needs it (about 40.5 dB).
constexpr double kMaxMarkPower = 4.0;
constexpr double kMaxBoostedPower = 5.8;

// Largest change of one marked value: a flat block far from detail gets so
// little that a coarse re-save rounds it away (the mark hides in detail, and
// a uniform picture carries none), textured blocks more, up to kMaxChange.
constexpr double kFlatChange = 2.0;
constexpr double kChangePerDeviation = 0.8;
constexpr double kMaxChange = 12.0;
// Blocks within kNearBlocks of one with at least kDetailDeviation get up to
// kNearDetailChange.
constexpr int kNearBlocks = 2;
constexpr double kDetailDeviation = 8.0;
constexpr double kNearDetailChange = 7.0;
// The pixel room (distance to 0 or 255 of R, G and B) that the eighth
// closest pixel of a block must have per unit of change.
constexpr double kRoomPerChange = 1.0;

// The simulated re-saves every mark must outlast: libjpeg at quality 70 and
// the coarser FFmpeg encoder at -q:v 5 (its steps at kPositions; it stores a
// level only from 5/8 of a step on). After both, at most kWeakBits bits may
// lie below kRobustMargin (normalised): the parity mends them.
constexpr int kQuality70Steps[kPositionCount] = {7, 7, 8, 7, 6, 10, 8, 8, 8};
constexpr int kFfmpegSteps[kPositionCount] = {10, 10, 11, 10, 11, 13, 13, 13, 13};
constexpr double kFfmpegDeadZone = 5.0 / 8.0;
constexpr double kRobustMargin = 6.0;
constexpr int kWeakBits = kBchCorrectable / 2;
// Rounds of embedding; after each, the chips of the bits the re-saves left
// weak may take more, by these fractions per round.
constexpr int kRounds = 8;
constexpr double kBoostPerRound = 0.75;      // of the change per deviation
constexpr double kNearBoostPerRound = 0.35;  // of kNearDetailChange
constexpr double kMaxBoostPerRound = 0.25;   // of kMaxChange
// A weak bit asks for this many times what it lacks: a re-save keeps only
// part of what is added where pixels clip, so asking for the lack alone
// takes several rounds on dark frames.
constexpr double kBoostGain = 3.0;
// A plan asks this much more of each bit than its margin: rounding a bit's
// chips to their steps moves its margin by about a third of a step either
// way, and with the reserve most bits keep the margin without single steps.
constexpr double kRoundingReserve = 1.0;
// A first plan whose estimated re-saves leave more bits than this weak is
// strengthened before it is checked on the picture.
constexpr int kEstimatedWeakBits = kBchCorrectable;

// The quality-90 steps of the standard luminance table at kPositions: the
// marked values are never stored more coarsely than this.
constexpr int kQuantumCap[kPositionCount] = {2, 2, 3, 2, 2, 2, 3, 3, 3};

constexpr int kMaxAcLevel = 1023;

// Chip values count in full up to kChipLimit, then less, and not at all from
// twice that on: a strong edge or the border of a black bar, which the mark
// cannot move, adds nothing to a bit.
constexpr double kChipLimit = 48.0;
inline float Limited(double v) {
    const double a = std::fabs(v);
    if (a <= kChipLimit) return static_cast<float>(v);
    return static_cast<float>(a >= 2 * kChipLimit ? 0.0 : std::copysign(2 * kChipLimit - a, v));
}

// A chip value after a re-save that stores it with step `q`, rounding to
// the nearest level when `deadZone` is 0.5, or only from that fraction of a
// step on (a larger dead zone, as FFmpeg's encoder has).
inline float Resaved(float value, double q, double deadZone) {
    // Truncation is the floor here: the quotient is never negative.
    const double level = static_cast<double>(static_cast<long long>(std::fabs(value) / q + (1.0 - deadZone)));
    return Limited(std::copysign(level * q, value));
}

#if defined(__SSE2__)
// Limited and Resaved on two values at once, with the same double steps, so
// that they give the very floats the scalar forms give.
inline __m128d LimitedPd(__m128d v) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d a = _mm_andnot_pd(signBit, v);
    const __m128d folded = _mm_or_pd(_mm_and_pd(signBit, v), _mm_sub_pd(_mm_set1_pd(2 * kChipLimit), a));
    const __m128d inside = _mm_cmple_pd(a, _mm_set1_pd(kChipLimit));
    const __m128d gone = _mm_cmpge_pd(a, _mm_set1_pd(2 * kChipLimit));
    return _mm_or_pd(_mm_and_pd(inside, v), _mm_andnot_pd(_mm_or_pd(inside, gone), folded));
}
// `values`: two floats; `q` the steps, `bias` 1 - dead zone.
inline __m128d ResavedPd(const float* values, __m128d q, __m128d bias) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))));
    const __m128d a = _mm_andnot_pd(signBit, v);
    const __m128d level = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_add_pd(_mm_div_pd(a, q), bias)));
    return LimitedPd(_mm_or_pd(_mm_and_pd(signBit, v), _mm_mul_pd(level, q)));
}
#endif

// The nine chips of a block after the quality-70 and the FFmpeg re-save.
inline void ResavedBlock(const float* clamped, float* quality70, float* ffmpeg) {
#if defined(__SSE2__)
    const __m128d bias70 = _mm_set1_pd(0.5), biasFfmpeg = _mm_set1_pd(1.0 - kFfmpegDeadZone);
    for (int e = 0; e + 2 <= kPositionCount; e += 2) {
        const __m128d q70 = _mm_setr_pd(kQuality70Steps[e], kQuality70Steps[e + 1]);
        const __m128d qFfmpeg = _mm_setr_pd(kFfmpegSteps[e], kFfmpegSteps[e + 1]);
        _mm_storel_pi(reinterpret_cast<__m64*>(quality70 + e), _mm_cvtpd_ps(ResavedPd(clamped + e, q70, bias70)));
        _mm_storel_pi(reinterpret_cast<__m64*>(ffmpeg + e), _mm_cvtpd_ps(ResavedPd(clamped + e, qFfmpeg, biasFfmpeg)));
    }
    constexpr int last = kPositionCount - 1;
    static_assert(kPositionCount % 2 == 1, "one chip is left for the scalar form");
    quality70[last] = Resaved(clamped[last], kQuality70Steps[last], 0.5);
    ffmpeg[last] = Resaved(clamped[last], kFfmpegSteps[last], kFfmpegDeadZone);
#else
    for (int e = 0; e < kPositionCount; ++e) {
        quality70[e] = Resaved(clamped[e], kQuality70Steps[e], 0.5);
        ffmpeg[e] = Resaved(clamped[e], kFfmpegSteps[e], kFfmpegDeadZone);
    }
#endif
}

struct Geometry {
    unsigned width = 0;
    unsigned height = 0;
    unsigned blocksWide = 0;
    unsigned blocksHigh = 0;
    std::size_t chips = 0;
};

// Buffers of one thread, kept between calls; chip values in float and one
// mask weight per block keep them small.
struct Workspace {
    std::vector<unsigned char> file;
    std::vector<float> host;                 // chip values of the source
    std::vector<float> mask;                 // per block: the largest change of its chips
    std::vector<float> limited;              // chip values of the source as read, within kChipLimit
    std::vector<float> texture;              // per block: pixel deviation
    std::vector<float> room;                 // per block: the largest change its pixels leave room for
    std::vector<unsigned char> plainOffset;  // per block: whether the re-save's luminance offset is 0 throughout
    std::vector<float> nearDetail;           // per block: the change detail nearby hides
    std::vector<unsigned char> detail;       // per block: whether a block with detail is within reach across
    std::vector<BitPlan> plans;              // per frame bit: the sums its plan needs
    std::vector<double> scales;              // per frame bit: the scale of its chips' mask
    std::vector<float> raw;                  // planned change per chip, of its DCT value
    std::vector<std::int8_t> slope;          // per chip: how its value as read follows its DCT value
    std::vector<JCOEF> levels;               // marked levels per chip
    std::vector<float> marked;               // chip values of the marked picture as decoded
    std::vector<float> clamped;              // the same as an editor re-saves them, before quantisation
    std::vector<double> sums;                // per frame bit: signed sums as read and after the re-saves
    std::vector<double> split;               // the same, one after the other
    std::vector<float> resavedLevels;        // per position and marked level: the value after each re-save
    int resavedFor[kPositionCount] = {};     // the steps resavedLevels was made for
    std::vector<double> bitSums;             // one of them
    std::vector<float> extra;                // per frame bit: margin added for the re-save
    std::vector<float> margins;              // per frame bit
    std::vector<int> boost;                  // per frame bit: rounds its chips were given more room
    std::vector<unsigned char> rows;
    // Per pixel of the whole blocks: the luminance as marked (the source's
    // until a block is shown marked), and the source's chrominance (Cb << 8 | Cr).
    std::vector<unsigned char> luma;
    std::vector<std::uint16_t> chroma;
    // Per pixel of colour: the luminance range in which R, G and B do not
    // clip, and what the luminance of R, G and B adds there (Unclipped).
    std::vector<unsigned char> low, high, offset;
    ChromaPlane cb, cr;                       // the source's chrominance, decoded from its coefficients
    std::vector<unsigned char> cbRow, crRow;  // one row of it, decoded by libjpeg
    std::vector<int> shown;                   // per chip: the DCT value `luma` shows
    std::vector<float> ordered;               // chip values in layout order, with their signs
    // Per chip: its frame bit, for `bitLayout` and frames of `bitFrame` bits.
    std::vector<std::uint16_t> bitOf;
    std::shared_ptr<const MarkLayout> bitLayout;
    std::size_t bitFrame = 0;
    std::vector<double> along;             // per frame bit, in Quantize
    std::vector<double> planned;           // the same
    std::vector<double> stepCosts;         // in Quantize: per chip of a bit, what a step costs
    std::vector<std::uint32_t> stepChips;  // the same chips
    std::vector<std::uint32_t> stepOrder;  // the rest of them, cheapest first
};

// Not inlined: code that uses the workspace then finds it once, not at every
// access of a thread-local object.
[[gnu::noinline]] Workspace& ThreadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// Pictures up to this size leave their buffers to the thread's next call;
// a larger one gives them back when its call ends.
constexpr std::size_t kKeptPixels = 3840u * 2160u;

// The calling thread's workspace for one call, emptied at its end after a
// picture larger than kKeptPixels.
class CallWorkspace {
public:
    CallWorkspace() : w_(ThreadWorkspace()) {}
    ~CallWorkspace() {
        if (w_.luma.capacity() > kKeptPixels || w_.host.capacity() > kKeptPixels / DCTSIZE2 * kPositionCount)
            w_ = Workspace{};
    }
    CallWorkspace(const CallWorkspace&) = delete;
    CallWorkspace& operator=(const CallWorkspace&) = delete;
    Workspace& Get() { return w_; }

private:
    Workspace& w_;
};

// Orthonormal 8-point DCT basis: kBasis[u][x].
struct Basis {
    double v[8][8];
    Basis() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                v[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16.0);
    }
};
const Basis kBasis;

// Checks the outline and the header; PICMARK_OK or the failure.
int CheckOutline(const std::vector<unsigned char>& file) {
    JpegOutline outline;
    switch (ReadOutline(file.data(), file.size(), kMaxScans, outline)) {
    case OutlineResult::Ok: break;
    case OutlineResult::NotJpeg:
    case OutlineResult::Damaged: return PICMARK_BAD_IMAGE;
    }
    if (outline.scans > kMaxScans) return PICMARK_UNSUPPORTED;
    if (outline.width == 0 || outline.height == 0) return PICMARK_BAD_IMAGE;
    if (static_cast<long long>(outline.width) * outline.height > kMaxPixels) return PICMARK_UNSUPPORTED;
    return PICMARK_OK;
}

int CheckLayout(const jpeg_decompress_struct& info, Geometry& g) {
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr) return PICMARK_UNSUPPORTED;
    if (info.data_precision != 8 || info.num_components < 1) return PICMARK_UNSUPPORTED;
    const jpeg_component_info& luma = info.comp_info[0];
    if (luma.h_samp_factor != info.max_h_samp_factor || luma.v_samp_factor != info.max_v_samp_factor)
        return PICMARK_UNSUPPORTED;
    if (static_cast<long long>(info.image_width) * info.image_height > kMaxPixels) return PICMARK_UNSUPPORTED;
    g.width = info.image_width;
    g.height = info.image_height;
    g.blocksWide = info.image_width / DCTSIZE;
    g.blocksHigh = info.image_height / DCTSIZE;
    g.chips = static_cast<std::size_t>(g.blocksWide) * g.blocksHigh * kPositionCount;
    return PICMARK_OK;
}

bool CarriesFrame(const Geometry& g, int length) {
    return g.chips / static_cast<std::size_t>(FrameBits(length)) >= static_cast<std::size_t>(kMinChipsPerBit);
}

void SaveMarkers(jpeg_decompress_struct& info) {
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
}

bool StartsWith(const jpeg_saved_marker_ptr m, const char* tag, unsigned length) {
    return m->data_length >= length && std::memcmp(m->data, tag, length) == 0;
}

// Reads a whole image file; a picmark result code.
int ReadImageFile(const char* path, std::vector<unsigned char>& file) {
    switch (ReadWholeFile(path, kMaxFileSize, file)) {
    case FileResult::Ok: break;
    case FileResult::OpenFailed: return PICMARK_OPEN_FAILED;
    case FileResult::TooLarge: return PICMARK_UNSUPPORTED;
    }
    return file.empty() ? PICMARK_BAD_IMAGE : PICMARK_OK;
}

// The DCT basis at the four lowest frequencies in float, halved by the
// symmetry of the basis: kHalfBasis.v[u][x] multiplies x and 7 - x.
struct HalfBasis {
    float v[4][4];
    HalfBasis() {
        for (int u = 0; u < 4; ++u)
            for (int x = 0; x < 4; ++x) v[u][x] = static_cast<float>(kBasis.v[u][x]);
    }
};
const HalfBasis kHalfBasis;

#if defined(__SSE2__)
// The chips of a block from the vertical sums (`even`) and differences
// (`odd`) of its rows' horizontal transforms, lane v horizontal frequency v.
inline void ChipsOfHalves(const __m128 (&even)[4], const __m128 (&odd)[4], float* out) {
    const float(&b)[4][4] = kHalfBasis.v;
    auto column = [&](int u, const __m128(&half)[4]) {
        __m128 acc = _mm_mul_ps(_mm_set1_ps(b[u][0]), half[0]);
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(b[u][1]), half[1]));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(b[u][2]), half[2]));
        return _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(b[u][3]), half[3]));
    };
    float v0[4], v1[4], v2[4], v3[4];  // [horizontal frequency]
    _mm_storeu_ps(v0, column(0, even));
    _mm_storeu_ps(v1, column(1, odd));
    _mm_storeu_ps(v2, column(2, even));
    _mm_storeu_ps(v3, column(3, odd));
    // (row, column) 0,1 1,0 2,0 1,1 0,2 0,3 1,2 2,1 3,0.
    out[0] = v0[1];
    out[1] = v1[0];
    out[2] = v2[0];
    out[3] = v1[1];
    out[4] = v0[2];
    out[5] = v0[3];
    out[6] = v1[2];
    out[7] = v2[1];
    out[8] = v3[0];
}
#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define LUMO_CHIPS_AVX2 1
// BlockChips of single-byte samples with rows y and 7 - y in the two halves
// of 256-bit registers: per lane the same operations on the same values.
__attribute__((target("avx2"))) void BlockChipsAvx2(const unsigned char* block, std::size_t stride, float* out) {
    const float(&b)[4][4] = kHalfBasis.v;
    const __m256 b0 = _mm256_setr_ps(b[0][0], b[1][0], b[2][0], b[3][0], b[0][0], b[1][0], b[2][0], b[3][0]);
    const __m256 b1 = _mm256_setr_ps(b[0][1], b[1][1], b[2][1], b[3][1], b[0][1], b[1][1], b[2][1], b[3][1]);
    const __m256 b2 = _mm256_setr_ps(b[0][2], b[1][2], b[2][2], b[3][2], b[0][2], b[1][2], b[2][2], b[3][2]);
    const __m256 b3 = _mm256_setr_ps(b[0][3], b[1][3], b[2][3], b[3][3], b[0][3], b[1][3], b[2][3], b[3][3]);
    __m128 even[4], odd[4];
    for (int y = 0; y < 4; ++y) {
        const __m128i pair =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + y * stride)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + (7 - y) * stride)));
        const __m256i row = _mm256_cvtepu8_epi16(pair);
        const __m256i mirrored = _mm256_shufflehi_epi16(row, _MM_SHUFFLE(0, 1, 2, 3));
        const __m256i high = _mm256_unpackhi_epi64(mirrored, mirrored);
        const __m256i eo = _mm256_unpacklo_epi16(_mm256_add_epi16(mirrored, high), _mm256_sub_epi16(mirrored, high));
        const __m256 f01 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(eo, eo), 16));
        const __m256 f23 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(eo, eo), 16));
        __m256 acc = _mm256_mul_ps(b0, _mm256_shuffle_ps(f01, f01, _MM_SHUFFLE(1, 0, 1, 0)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(b1, _mm256_shuffle_ps(f01, f01, _MM_SHUFFLE(3, 2, 3, 2))));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(b2, _mm256_shuffle_ps(f23, f23, _MM_SHUFFLE(1, 0, 1, 0))));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(b3, _mm256_shuffle_ps(f23, f23, _MM_SHUFFLE(3, 2, 3, 2))));
        const __m128 top = _mm256_castps256_ps128(acc), bottom = _mm256_extractf128_ps(acc, 1);
        even[y] = _mm_add_ps(top, bottom);
        odd[y] = _mm_sub_ps(top, bottom);
    }
    ChipsOfHalves(even, odd, out);
}
const bool kChipsAvx2 = __builtin_cpu_supports("avx2");
#endif

// DCT values at kPositions of one 8x8 block of samples `Step` bytes apart,
// rows `stride` bytes apart. The basis is even in x for even frequencies
// and odd for odd ones: sums and differences of mirrored samples halve the
// work. Each value is the same sum of the same float products, in the same
// order, with or without SSE2, so every build reads a mark alike.
template <int Step>
inline void BlockChips(const unsigned char* block, std::size_t stride, float* out) {
    const float(&b)[4][4] = kHalfBasis.v;
#if defined(LUMO_CHIPS_AVX2)
    if constexpr (Step == 1) {
        if (kChipsAvx2) return BlockChipsAvx2(block, stride, out);
    }
#endif
#if defined(__SSE2__)
    // Lane u of a row: its horizontal frequency u, b[u][0] * half[0] + ...
    // + b[u][3] * half[3] with half the sums for even u, differences for odd.
    const __m128 b0 = _mm_setr_ps(b[0][0], b[1][0], b[2][0], b[3][0]);
    const __m128 b1 = _mm_setr_ps(b[0][1], b[1][1], b[2][1], b[3][1]);
    const __m128 b2 = _mm_setr_ps(b[0][2], b[1][2], b[2][2], b[3][2]);
    const __m128 b3 = _mm_setr_ps(b[0][3], b[1][3], b[2][3], b[3][3]);
    __m128 h[DCTSIZE];
    for (int y = 0; y < DCTSIZE; ++y) {
        const unsigned char* p = block + y * stride;
        __m128i f01i, f23i;  // e0 o0 e1 o1 and e2 o2 e3 o3: sums and differences of mirrored samples
        if constexpr (Step == 1) {
            // Samples 0..3 and 7..4 in 16-bit lanes, then their sums and
            // differences interleaved and widened with their signs.
            const __m128i row =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
            const __m128i mirrored = _mm_shufflehi_epi16(row, _MM_SHUFFLE(0, 1, 2, 3));
            const __m128i high = _mm_unpackhi_epi64(mirrored, mirrored);
            const __m128i eo = _mm_unpacklo_epi16(_mm_add_epi16(mirrored, high), _mm_sub_epi16(mirrored, high));
            f01i = _mm_srai_epi32(_mm_unpacklo_epi16(eo, eo), 16);
            f23i = _mm_srai_epi32(_mm_unpackhi_epi16(eo, eo), 16);
        } else {
            int e[4], o[4];
            for (int x = 0; x < 4; ++x) {
                const int a = p[x * Step], c = p[(7 - x) * Step];
                e[x] = a + c;
                o[x] = a - c;
            }
            f01i = _mm_setr_epi32(e[0], o[0], e[1], o[1]);
            f23i = _mm_setr_epi32(e[2], o[2], e[3], o[3]);
        }
        const __m128 f01 = _mm_cvtepi32_ps(f01i);
        const __m128 f23 = _mm_cvtepi32_ps(f23i);
        __m128 acc = _mm_mul_ps(b0, _mm_shuffle_ps(f01, f01, _MM_SHUFFLE(1, 0, 1, 0)));
        acc = _mm_add_ps(acc, _mm_mul_ps(b1, _mm_shuffle_ps(f01, f01, _MM_SHUFFLE(3, 2, 3, 2))));
        acc = _mm_add_ps(acc, _mm_mul_ps(b2, _mm_shuffle_ps(f23, f23, _MM_SHUFFLE(1, 0, 1, 0))));
        h[y] = _mm_add_ps(acc, _mm_mul_ps(b3, _mm_shuffle_ps(f23, f23, _MM_SHUFFLE(3, 2, 3, 2))));
    }
    // Lane v: vertical frequency u of horizontal frequency v.
    __m128 even[4], odd[4];
    for (int y = 0; y < 4; ++y) {
        even[y] = _mm_add_ps(h[y], h[7 - y]);
        odd[y] = _mm_sub_ps(h[y], h[7 - y]);
    }
    ChipsOfHalves(even, odd, out);
#else
    auto dot = [&](int u, const float(&half)[4]) {
        return b[u][0] * half[0] + b[u][1] * half[1] + b[u][2] * half[2] + b[u][3] * half[3];
    };
    // Horizontal transforms of the rows for the four lowest frequencies.
    float h[4][DCTSIZE];
    for (int y = 0; y < DCTSIZE; ++y) {
        const unsigned char* p = block + y * stride;
        float even[4], odd[4];
        for (int x = 0; x < 4; ++x) {
            const int a = p[x * Step], c = p[(7 - x) * Step];
            even[x] = static_cast<float>(a + c);
            odd[x] = static_cast<float>(a - c);
        }
        h[0][y] = dot(0, even);
        h[1][y] = dot(1, odd);
        h[2][y] = dot(2, even);
        h[3][y] = dot(3, odd);
    }
    // The vertical ones, only at kPositions.
    float even[4][4], odd[4][4];  // [column][y]
    for (int v = 0; v < 4; ++v) {
        for (int y = 0; y < 4; ++y) {
            even[v][y] = h[v][y] + h[v][7 - y];
            odd[v][y] = h[v][y] - h[v][7 - y];
        }
    }
    out[0] = dot(0, even[1]);
    out[1] = dot(1, odd[0]);
    out[2] = dot(2, even[0]);
    out[3] = dot(1, odd[1]);
    out[4] = dot(0, even[2]);
    out[5] = dot(0, even[3]);
    out[6] = dot(1, odd[2]);
    out[7] = dot(2, even[1]);
    out[8] = dot(3, odd[0]);
#endif
}
static_assert(kPositions[0] == 1 && kPositions[1] == 8 && kPositions[2] == 16 && kPositions[3] == 9 &&
                  kPositions[4] == 2 && kPositions[5] == 3 && kPositions[6] == 10 && kPositions[7] == 17 &&
                  kPositions[8] == 24,
              "BlockChips computes these positions");

// DCT values at kPositions of the whole blocks of one band of eight rows of
// samples (`Step` bytes apart, rows `stride` bytes apart).
template <int Step>
void BandChips(const unsigned char* band, std::size_t stride, const Geometry& g, unsigned by,
               std::vector<float>& values) {
    float* out = &values[static_cast<std::size_t>(by) * g.blocksWide * kPositionCount];
    for (unsigned bx = 0; bx < g.blocksWide; ++bx, out += kPositionCount)
        BlockChips<Step>(band + static_cast<std::size_t>(bx) * DCTSIZE * Step, stride, out);
}

// Reads the next band of eight rows into `rows`.
void ReadBand(jpeg_decompress_struct& info, std::vector<unsigned char>& rows, std::size_t stride) {
    for (int r = 0; r < DCTSIZE;) {
        JSAMPROW pointers[DCTSIZE];
        for (int k = 0; k < DCTSIZE - r; ++k) pointers[k] = &rows[(r + k) * stride];
        r += static_cast<int>(jpeg_read_scanlines(&info, pointers, static_cast<JDIMENSION>(DCTSIZE - r)));
    }
}

// DCT values at kPositions of every whole 8x8 block of the decoded luminance.
int ReadLumaChips(const unsigned char* data, std::size_t size, Workspace& w, Geometry& g, std::vector<float>& values) {
    Decompressor d;
    if (!d.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& info = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
            jpeg_read_header(&info, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    if (const int rc = CheckLayout(info, g); rc != PICMARK_OK) return rc;
    values.resize(g.chips);
    // Narrower or lower than a block: no whole block to read.
    if (g.chips == 0) return PICMARK_OK;
    w.rows.resize(static_cast<std::size_t>(g.width) * DCTSIZE);
    const bool ok = Guarded(d.Trap(), [&] {
        info.out_color_space = JCS_GRAYSCALE;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        const std::size_t stride = info.output_width;
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            ReadBand(info, w.rows, stride);
            BandChips<1>(w.rows.data(), stride, g, by, values);
        }
        jpeg_abort_decompress(&info);
    });
    for (float& v : values) v = Limited(v);
    return ok ? PICMARK_OK : PICMARK_BAD_IMAGE;
}

// R, G and B of one YCbCr pixel, before the clamp.
struct Rgb {
    int r, g, b;
};
inline Rgb ToRgb(const unsigned char* p) {
    return {p[0] + kColour.crR[p[2]], p[0] + kColour.cbG[p[1]] + kColour.crG[p[2]], p[0] + kColour.cbB[p[1]]};
}

// Decodes the picture band by band (eight rows: YCbCr triples for colour,
// single samples for grey) and hands each whole-block band to
// `band(by, rows, stride, step)`, which must not create objects with
// destructors (a libjpeg error leaves it by longjmp).
template <typename F>
int ForEachBand(const unsigned char* data, std::size_t size, const Geometry& g, bool colour, Workspace& w, F&& band) {
    Decompressor d;
    if (!d.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& info = d.Info();
    const std::size_t step = colour ? 3 : 1;
    const bool ok = Guarded(d.Trap(), [&] {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        const std::size_t stride = static_cast<std::size_t>(info.output_width) * step;
        w.rows.resize(stride * DCTSIZE);
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            ReadBand(info, w.rows, stride);
            band(by, w.rows.data(), stride, step);
        }
        jpeg_abort_decompress(&info);
    });
    return ok ? PICMARK_OK : PICMARK_BAD_IMAGE;
}

// The eighth smallest of a block's 64 pixel rooms (each 0..31).
inline int EighthSmallest(const unsigned char (&rooms)[DCTSIZE2]) {
#if defined(__SSE2__)
    __m128i r[4];
    for (int k = 0; k < 4; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rooms + 16 * k));
    // How many rooms are at most t.
    const auto atMost = [&r](int t) {
        const __m128i top = _mm_set1_epi8(static_cast<char>(t));
        // Each lane counts its rooms <= t (0xFF is -1), then the lanes are summed.
        __m128i lanes = _mm_setzero_si128();
        for (const __m128i& v : r) lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    };
    // The smallest t with at least eight rooms <= t; most blocks touch a
    // clip (0) or stay well clear of it (31).
    if (atMost(0) >= 8) return 0;
    if (atMost(30) < 8) return 31;
    int low = 1, high = 30;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (atMost(mid) >= 8) high = mid;
        else low = mid + 1;
    }
    return low;
#else
    int count[32] = {};
    for (const unsigned char r : rooms) ++count[r];
    int room = 0;
    for (int seen = count[0]; seen < 8 && room < 31;) seen += count[++room];
    return room;
#endif
}

// Each block's room in the band of block row `by`, from `w.luma` and, for
// colour, the band's unclipped ranges.
void BandRooms(unsigned by, const Geometry& g, bool colour, Workspace& w) {
    const std::size_t width = static_cast<std::size_t>(g.blocksWide) * DCTSIZE;
    const std::size_t top = static_cast<std::size_t>(by) * DCTSIZE * width;
    for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
        // Each pixel's room up to 31 (grey: to 0 and 255); the eighth
        // smallest decides.
        unsigned char rooms[DCTSIZE2];
#if defined(__SSE2__)
        __m128i offsets = _mm_setzero_si128();
#else
        unsigned offsets = 0;
#endif
        for (int y = 0; y < DCTSIZE; ++y) {
            const std::size_t at = top + static_cast<std::size_t>(y) * width + bx * DCTSIZE;
            const unsigned char* l = &w.luma[at];
            const unsigned char* lo = colour ? &w.low[at] : nullptr;
            const unsigned char* hi = colour ? &w.high[at] : nullptr;
#if defined(__SSE2__)
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l));
            const __m128i below = colour ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo)) : _mm_setzero_si128();
            const __m128i above =
                colour ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi)) : _mm_set1_epi8(static_cast<char>(255));
            const __m128i room =
                _mm_min_epu8(_mm_min_epu8(_mm_subs_epu8(v, below), _mm_subs_epu8(above, v)), _mm_set1_epi8(31));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rooms + y * DCTSIZE), room);
            if (colour)
                offsets = _mm_or_si128(offsets, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&w.offset[at])));
#else
            for (int x = 0; x < DCTSIZE; ++x) {
                const int down = colour ? l[x] - lo[x] : l[x], up = colour ? hi[x] - l[x] : 255 - l[x];
                rooms[y * DCTSIZE + x] = static_cast<unsigned char>(std::clamp(std::min(down, up), 0, 31));
                if (colour) offsets |= w.offset[at + x];
            }
#endif
        }
        const std::size_t index = static_cast<std::size_t>(by) * g.blocksWide + bx;
        w.room[index] = static_cast<float>(EighthSmallest(rooms) / kRoomPerChange);
#if defined(__SSE2__)
        w.plainOffset[index] = _mm_movemask_epi8(_mm_cmpeq_epi8(offsets, _mm_setzero_si128())) == 0xFFFF;
#else
        w.plainOffset[index] = offsets == 0;
#endif
    }
}

// One row of the whole-block area from plane offset `at` on: the
// chrominance pairs of its pixels and their unclipped ranges.
void ChromaRow(const unsigned char* cb, const unsigned char* cr, std::size_t width, std::size_t at, Workspace& w) {
    UnclippedRow(cb, cr, width, &w.chroma[at], &w.low[at], &w.high[at], &w.offset[at]);
}

// Per whole block of the source: the largest change its pixels leave room
// for before R, G or B clip. `w.luma` holds the source's luminance; the
// other planes of `w` that show the marked picture are made here. The
// chrominance comes from the coefficients where its sampling allows, else
// from decoding `data`.
int PlanLimits(Decompressor& d, jvirt_barray_ptr* coefficients, const unsigned char* data, std::size_t size,
               const Geometry& g, bool colour, Workspace& w) {
    w.room.resize(g.chips / kPositionCount);
    w.plainOffset.resize(g.chips / kPositionCount);
    const std::size_t width = static_cast<std::size_t>(g.blocksWide) * DCTSIZE;
    const std::size_t area = width * g.blocksHigh * DCTSIZE;
    w.chroma.resize(colour ? area : 0);
    w.low.resize(colour ? area : 0);
    w.high.resize(colour ? area : 0);
    w.offset.resize(colour ? area : 0);
    if (!colour) {
        for (unsigned by = 0; by < g.blocksHigh; ++by) BandRooms(by, g, false, w);
        return PICMARK_OK;
    }
    const jpeg_decompress_struct& info = d.Info();
    if (info.num_components >= 3 && ChromaPlane::Supports(info, 1) && ChromaPlane::Supports(info, 2) &&
        w.cb.Decode(d, coefficients[1], 1) && w.cr.Decode(d, coefficients[2], 2)) {
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            for (unsigned y = 0; y < DCTSIZE; ++y) {
                const unsigned row = by * DCTSIZE + y;
                ChromaRow(w.cb.Row(row), w.cr.Row(row), width, static_cast<std::size_t>(row) * width, w);
            }
            BandRooms(by, g, true, w);
        }
        return PICMARK_OK;
    }
    // Other samplings: libjpeg's decoder upsamples them.
    w.cbRow.resize(width);
    w.crRow.resize(width);
    return ForEachBand(data, size, g, true, w,
                       [&](unsigned by, const unsigned char* rows, std::size_t stride, std::size_t) {
                           for (unsigned y = 0; y < DCTSIZE; ++y) {
                               const unsigned char* p = &rows[y * stride];
                               for (std::size_t x = 0; x < width; ++x) {
                                   w.cbRow[x] = p[3 * x + 1];
                                   w.crRow[x] = p[3 * x + 2];
                               }
                               ChromaRow(w.cbRow.data(), w.crRow.data(), width,
                                         (static_cast<std::size_t>(by) * DCTSIZE + y) * width, w);
                           }
                           BandRooms(by, g, true, w);
                       });
}

// The luminance an editor's re-save starts from: the pixel converted to
// R, G and B, clamped, and its luminance computed again.
inline unsigned char ResavedLuma(const unsigned char* p) {
    const Rgb c = ToRgb(p);
    const int r = std::clamp(c.r, 0, 255), g = std::clamp(c.g, 0, 255), b = std::clamp(c.b, 0, 255);
    return static_cast<unsigned char>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

// Chip values of one block of samples as decoded (`marked`, before the
// limit) and as an editor re-saves it (`clamped`).
inline void MarkedBlockChips(const unsigned char* block, std::size_t stride, bool colour, float* marked,
                             float* clamped) {
    if (!colour) {
        BlockChips<1>(block, stride, marked);
        std::copy(marked, marked + kPositionCount, clamped);
        return;
    }
    BlockChips<3>(block, stride, marked);
    unsigned char grey[DCTSIZE2];
    for (int y = 0; y < DCTSIZE; ++y)
        for (int x = 0; x < DCTSIZE; ++x) grey[y * DCTSIZE + x] = ResavedLuma(&block[y * stride + x * 3]);
    BlockChips<1>(grey, DCTSIZE, clamped);
}

// Reads the marked picture as Decode does into `w.marked`, and the chip
// values of what an editor re-saves from it (the picture decoded to clamped
// RGB, its luminance computed again) into `w.clamped`.
int ReadMarked(const unsigned char* data, std::size_t size, const Geometry& g, bool colour, Workspace& w) {
    w.marked.resize(g.chips);
    w.clamped.resize(g.chips);
    const int rc = ForEachBand(
        data, size, g, colour, w, [&](unsigned by, const unsigned char* rows, std::size_t stride, std::size_t step) {
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                const std::size_t base = (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                MarkedBlockChips(&rows[bx * DCTSIZE * step], stride, colour, &w.marked[base], &w.clamped[base]);
            }
        });
    if (rc != PICMARK_OK) return rc;
    for (float& v : w.marked) v = Limited(v);
    return PICMARK_OK;
}

// Whether no pixel of the marked block at plane offset `at` clips when
// converted to R, G and B.
inline bool Unclipped(const unsigned char* block, std::size_t width, std::size_t at, const Workspace& w) {
    for (int y = 0; y < DCTSIZE; ++y) {
        const std::size_t row = at + static_cast<std::size_t>(y) * width;
        const unsigned char* l = block + static_cast<std::size_t>(y) * width;
#if defined(__SSE2__)
        const auto load = [](const unsigned char* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
        const __m128i v = load(l);
        const __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, load(&w.low[row])), v),
                                             _mm_cmpeq_epi8(_mm_min_epu8(v, load(&w.high[row])), v));
        if ((_mm_movemask_epi8(inside) & 0xFF) != 0xFF) return false;
#else
        for (int x = 0; x < DCTSIZE; ++x)
            if (l[x] < w.low[row + x] || l[x] > w.high[row + x]) return false;
#endif
    }
    return true;
}

// Limited over the nine chips of a block.
inline void LimitBlock(float* chips) {
#if defined(__SSE2__)
    for (int e = 0; e + 2 <= kPositionCount; e += 2) {
        const __m128d v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chips + e))));
        _mm_storel_pi(reinterpret_cast<__m64*>(chips + e), _mm_cvtpd_ps(LimitedPd(v)));
    }
    chips[kPositionCount - 1] = Limited(chips[kPositionCount - 1]);
#else
    for (int e = 0; e < kPositionCount; ++e) chips[e] = Limited(chips[e]);
#endif
}

// What ReadMarked would read from the marked picture, found without
// encoding and decoding it: `w.luma` takes the luminance of every whole
// block whose marked values (`w.levels` in steps `quanta`) differ from what
// it shows, decoded from `array` with the marked table `quant` as a decoder
// decodes it; those blocks (every block when `all`) give their chips.
bool ShowMarked(Decompressor& d, jvirt_barray_ptr array, const Geometry& g, bool colour, const int (&quant)[DCTSIZE2],
                const int (&quanta)[kPositionCount], bool all, Workspace& w) {
    const std::size_t width = static_cast<std::size_t>(g.blocksWide) * DCTSIZE;
    w.marked.resize(g.chips);
    w.clamped.resize(g.chips);
    jpeg_decompress_struct& info = d.Info();
    return Guarded(d.Trap(), [&] {
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            JBLOCKARRAY rows = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), array, by, 1, FALSE);
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                const std::size_t base = (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                bool changed = false;
                for (int e = 0; e < kPositionCount; ++e) {
                    const int value = w.levels[base + e] * quanta[e];
                    changed = changed || value != w.shown[base + e];
                    w.shown[base + e] = value;
                }
                if (!changed && !all) continue;
                const std::size_t at = static_cast<std::size_t>(by) * DCTSIZE * width + bx * DCTSIZE;
                unsigned char* block = &w.luma[at];
                if (changed) IdctIslow(rows[0][bx], quant, block, width);
                float* marked = &w.marked[base];
                float* clamped = &w.clamped[base];
                BlockChips<1>(block, width, marked);
                if (colour && !(w.plainOffset[base / kPositionCount] && Unclipped(block, width, at, w))) {
                    // The luminance of the re-save: where R, G and B do not
                    // clip, the marked one and an offset; elsewhere computed.
                    unsigned char grey[DCTSIZE2];
                    for (int y = 0; y < DCTSIZE; ++y) {
                        const std::size_t row = at + static_cast<std::size_t>(y) * width;
                        const unsigned char* l = block + static_cast<std::size_t>(y) * width;
                        const std::uint16_t* c = &w.chroma[row];
                        unsigned char* out = grey + y * DCTSIZE;
#if defined(__SSE2__)
                        const auto load = [](const unsigned char* q) {
                            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
                        };
                        const __m128i v = load(l);
                        const __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, load(&w.low[row])), v),
                                                             _mm_cmpeq_epi8(_mm_min_epu8(v, load(&w.high[row])), v));
                        if ((_mm_movemask_epi8(inside) & 0xFF) == 0xFF) {
                            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_add_epi8(v, load(&w.offset[row])));
                            continue;
                        }
#endif
                        for (int x = 0; x < DCTSIZE; ++x) {
                            if (l[x] >= w.low[row + x] && l[x] <= w.high[row + x]) {
                                out[x] = static_cast<unsigned char>(l[x] + w.offset[row + x]);
                            } else {
                                const unsigned char pixel[3] = {l[x], static_cast<unsigned char>(c[x] >> 8),
                                                                static_cast<unsigned char>(c[x] & 0xFF)};
                                out[x] = ResavedLuma(pixel);
                            }
                        }
                    }
                    BlockChips<1>(grey, DCTSIZE, clamped);
                } else {
                    std::copy(marked, marked + kPositionCount, clamped);
                }
                LimitBlock(marked);
            }
        }
    });
}

// Decodes the luminance of `data` as Decode does and counts the pixels of
// whole blocks that differ from `w.luma`.
int CountUnlike(const unsigned char* data, std::size_t size, const Geometry& g, Workspace& w, std::size_t& unlike) {
    const std::size_t width = static_cast<std::size_t>(g.blocksWide) * DCTSIZE;
    unlike = 0;
    return ForEachBand(data, size, g, false, w,
                       [&](unsigned by, const unsigned char* rows, std::size_t stride, std::size_t) {
                           for (int y = 0; y < DCTSIZE; ++y) {
                               const unsigned char* a = &rows[y * stride];
                               const unsigned char* b = &w.luma[(static_cast<std::size_t>(by) * DCTSIZE + y) * width];
                               if (std::memcmp(a, b, width) == 0) continue;
                               for (std::size_t x = 0; x < width; ++x) unlike += a[x] != b[x];
                           }
                       });
}

// Host values, pixel deviation and decoded luminance (`w.luma`) of the
// whole blocks, from the coefficients.
bool ReadHost(Decompressor& d, jvirt_barray_ptr array, const Geometry& g, const UINT16* quant, Workspace& w) {
    w.host.resize(g.chips);
    w.texture.resize(g.chips / kPositionCount);
    const std::size_t width = static_cast<std::size_t>(g.blocksWide) * DCTSIZE;
    w.luma.resize(width * g.blocksHigh * DCTSIZE);
    int table[DCTSIZE2];
    for (int k = 0; k < DCTSIZE2; ++k) table[k] = quant[k];
    jpeg_decompress_struct& info = d.Info();
    return Guarded(d.Trap(), [&] {
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            JBLOCKARRAY rows = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), array, by, 1, FALSE);
            unsigned char* const band = &w.luma[static_cast<std::size_t>(by) * DCTSIZE * width];
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                const JCOEF* block = rows[0][bx];
                if (!IdctIslowFlat(block, table, band + bx * DCTSIZE, width))
                    IdctIslow(block, table, band + bx * DCTSIZE, width);
                // Exact in 64 bits (and so the same as summing in double,
                // which is exact for any block of an 8-bit JPEG).
                std::int64_t ac = 0;
                for (int row = 0; row < DCTSIZE; ++row) {
                    const JCOEF* r = block + row * DCTSIZE;
#if defined(__SSE2__)
                    // Most rows are zero, in a picture of any quality.
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF) continue;
#endif
                    for (int k = row == 0 ? 1 : 0; k < DCTSIZE; ++k) {
                        const std::int64_t c = static_cast<std::int64_t>(r[k]) * quant[row * DCTSIZE + k];
                        ac += c * c;
                    }
                }
                const std::size_t index = static_cast<std::size_t>(by) * g.blocksWide + bx;
                w.texture[index] = static_cast<float>(std::sqrt(static_cast<double>(ac)) / DCTSIZE);
                for (int e = 0; e < kPositionCount; ++e)
                    w.host[index * kPositionCount + e] =
                        static_cast<float>(block[kPositions[e]] * quant[kPositions[e]]);
            }
        }
    });
}

// The planned changes (each bit's scale `w.scales` of its chips' mask),
// the levels of the marked chips with steps `quanta`, then single steps of
// the chips that cost least until every bit reaches again what the plan
// gave it (at most `margin` plus its extra).
void Quantize(const MarkLayout& layout, const std::vector<std::uint8_t>& frame, const int (&quanta)[kPositionCount],
              double margin, Workspace& w) {
    const std::size_t chips = w.host.size();
    const std::size_t bits = frame.size();
    w.levels.resize(chips);
    w.raw.resize(chips);
    // What each bit has and what the plan gave it, in one pass in chip order.
    w.along.assign(bits, 0.0);
    w.planned.assign(bits, 0.0);
    const std::uint16_t* const bitOf = w.bitOf.data();
    const double* const scales = w.scales.data();
    for (std::size_t j = 0; j < chips; j += kPositionCount) {
        float changes[kPositionCount];
        for (int e = 0; e < kPositionCount; ++e) {
            const double m = w.mask[j + e];
            changes[e] = static_cast<float>(layout.Sign(j + e) * scales[bitOf[j + e]] * m);
            w.raw[j + e] = w.slope[j + e] * changes[e];
            const float t = (w.host[j + e] + w.raw[j + e]) / static_cast<float>(quanta[e]);
            const float bounded = std::clamp(t, -static_cast<float>(kMaxAcLevel), static_cast<float>(kMaxAcLevel));
            w.levels[j + e] = static_cast<JCOEF>(bounded + std::copysign(0.5f, bounded));  // half away from zero
        }
        float has[kPositionCount];
        double given[kPositionCount];
        int e = 0;
#if defined(__SSE2__)
        for (; e + 2 <= kPositionCount; e += 2) {
            const __m128i level =
                _mm_setr_epi32(w.levels[j + e] * quanta[e], w.levels[j + e + 1] * quanta[e + 1], 0, 0);
            _mm_storel_pi(reinterpret_cast<__m64*>(has + e), _mm_cvtpd_ps(LimitedPd(_mm_cvtepi32_pd(level))));
            const __m128 sum =
                _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&w.limited[j + e]))),
                           _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(changes + e))));
            _mm_storeu_pd(given + e,
                          _mm_max_pd(_mm_min_pd(_mm_cvtps_pd(sum), _mm_set1_pd(kChipLimit)), _mm_set1_pd(-kChipLimit)));
        }
#endif
        for (; e < kPositionCount; ++e) {
            has[e] = Limited(w.levels[j + e] * quanta[e]);
            given[e] = std::clamp<double>(w.limited[j + e] + changes[e], -kChipLimit, kChipLimit);
        }
        for (e = 0; e < kPositionCount; ++e) {
            const std::size_t b = bitOf[j + e];
            const int sign = layout.Sign(j + e);
            w.along[b] += sign * has[e];
            w.planned[b] += sign * given[e];
        }
    }
    const auto& order = layout.Order();
    constexpr double kTaken = std::numeric_limits<double>::infinity();
    std::vector<double>& costs = w.stepCosts;
    std::vector<std::uint32_t>& candidates = w.stepChips;
    for (std::size_t b = 0; b < bits; ++b) {
        const double want = frame[b] ? 1.0 : -1.0;
        const double along = want * w.along[b], planned = want * w.planned[b];
        const std::size_t n = chips / bits + (b < chips % bits ? 1 : 0);
        const double extra = b < w.extra.size() ? w.extra[b] : 0.0;
        double deficit = std::min((margin + extra) * std::sqrt(static_cast<double>(n)), planned) - along;
        if (deficit <= 0.0) continue;
        costs.clear();
        candidates.clear();
        for (std::size_t i = b; i < order.size(); i += bits) {
            const std::uint32_t j = order[i];
            if (w.slope[j] == 0) continue;
            const double q = quanta[j % kPositionCount];
            const double now = w.levels[j] * q - (w.host[j] + w.raw[j]);
            const double next = now + want * layout.Sign(j) * w.slope[j] * q;
            costs.push_back((next * next - now * now) / w.mask[j]);
            candidates.push_back(j);
        }
        // One step on the chip at `k`, none where its level would leave the range.
        const auto step = [&](std::size_t k) {
            const std::uint32_t chip = candidates[k];
            const int dir = (want * layout.Sign(chip) * w.slope[chip]) > 0 ? 1 : -1;
            const int level = w.levels[chip] + dir;
            if (level < -kMaxAcLevel || level > kMaxAcLevel) return;
            w.levels[chip] = static_cast<JCOEF>(level);
            deficit -= quanta[chip % kPositionCount];
        };
        // The steps go cheapest first, equal ones in layout order. Each is
        // found by a scan; a bit that takes many has the rest sorted.
        constexpr int kScanned = 32;
        int scans = 0;
        for (; deficit > 0.0 && scans < kScanned; ++scans) {
            const std::size_t k = Cheapest(costs.data(), costs.size());
            if (k == costs.size() || costs[k] == kTaken) break;
            costs[k] = kTaken;
            step(k);
        }
        if (deficit <= 0.0 || scans < kScanned) continue;
        std::vector<std::uint32_t>& rest = w.stepOrder;
        rest.clear();
        for (std::size_t k = 0; k < costs.size(); ++k)
            if (costs[k] != kTaken) rest.push_back(static_cast<std::uint32_t>(k));
        std::sort(rest.begin(), rest.end(), [&](std::uint32_t a, std::uint32_t c) {
            return costs[a] < costs[c] || (costs[a] == costs[c] && a < c);
        });
        for (std::size_t r = 0; r < rest.size() && deficit > 0.0; ++r) step(rest[r]);
    }
}

int EncodeFile(const char* source, const char* output, const unsigned char* payload, int length, float strength) {
    if (!source || !*source || !output || !*output || !payload) return PICMARK_BAD_ARGUMENT;
    if (length < 1 || length > kMaxPayload) return PICMARK_BAD_ARGUMENT;
    if (!std::isfinite(strength) || strength < 0.5f || strength >= kMaxStrength + 0.5f) return PICMARK_BAD_ARGUMENT;
    const int strengthLevel = static_cast<int>(std::lround(strength));

    CallWorkspace call;
    Workspace& w = call.Get();
    std::vector<unsigned char>& file = w.file;
    if (const int r = ReadImageFile(source, file); r != PICMARK_OK) return r;
    if (const int r = CheckOutline(file); r != PICMARK_OK) return r;

    Decompressor d;
    if (!d.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& src = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&src, file.data(), static_cast<unsigned long>(file.size()));
            SaveMarkers(src);
            jpeg_read_header(&src, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    Geometry g;
    if (const int rc = CheckLayout(src, g); rc != PICMARK_OK) return rc;
    if (!CarriesFrame(g, length)) return PICMARK_IMAGE_TOO_SMALL;

    jvirt_barray_ptr* coefficients = nullptr;
    if (!Guarded(d.Trap(), [&] { coefficients = jpeg_read_coefficients(&src); }) || !coefficients)
        return PICMARK_BAD_IMAGE;
    if (d.Warnings() > 0) return PICMARK_BAD_IMAGE;

    const int lumaTable = src.comp_info[0].quant_tbl_no;
    const JQUANT_TBL* sourceQuant = src.comp_info[0].quant_table;
    if (!sourceQuant) return PICMARK_BAD_IMAGE;
    int sourceQuanta[kPositionCount];
    int quanta[kPositionCount];
    bool finer = false;
    for (int e = 0; e < kPositionCount; ++e) {
        sourceQuanta[e] = sourceQuant->quantval[kPositions[e]];
        if (sourceQuanta[e] == 0) return PICMARK_BAD_IMAGE;
        quanta[e] = std::min(sourceQuanta[e], kQuantumCap[e]);
        finer = finer || quanta[e] != sourceQuanta[e];
    }
    for (int k = 0; k < DCTSIZE2; ++k)
        if (sourceQuant->quantval[k] == 0) return PICMARK_BAD_IMAGE;

    // A finer luminance table needs a table slot of its own when the
    // chrominance shares the luminance one: one no component of this
    // picture uses (a kept decoder still holds the tables of pictures it
    // read before, so the slots it has filled say nothing).
    int markTable = lumaTable;
    if (finer) {
        const auto used = [&](int table) {
            for (int c = 0; c < src.num_components; ++c)
                if (src.comp_info[c].quant_tbl_no == table) return true;
            return false;
        };
        for (int c = 1; c < src.num_components; ++c) {
            if (src.comp_info[c].quant_tbl_no == lumaTable) {
                markTable = -1;
                break;
            }
        }
        for (int t = 0; markTable < 0 && t < NUM_QUANT_TBLS; ++t) {
            if (!used(t)) markTable = t;
        }
        if (markTable < 0) {
            std::copy(sourceQuanta, sourceQuanta + kPositionCount, quanta);
            finer = false;
            markTable = lumaTable;
        }
    }

    if (!ReadHost(d, coefficients[0], g, sourceQuant->quantval, w)) return PICMARK_BAD_IMAGE;
    const bool colour = src.jpeg_color_space == JCS_YCbCr;
    if (const int rc = PlanLimits(d, coefficients, file.data(), file.size(), g, colour, w); rc != PICMARK_OK) return rc;

    // With a finer table, requantise the partial edge blocks once; the whole
    // blocks get their marked levels in every round.
    const jpeg_component_info& luma = src.comp_info[0];
    if (finer && !Guarded(d.Trap(), [&] {
            for (JDIMENSION by = 0; by < luma.height_in_blocks; ++by) {
                JBLOCKARRAY rows =
                    src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src), coefficients[0], by, 1, TRUE);
                for (JDIMENSION bx = 0; bx < luma.width_in_blocks; ++bx) {
                    if (by < g.blocksHigh && bx < g.blocksWide) continue;
                    JCOEF* block = rows[0][bx];
                    for (int e = 0; e < kPositionCount; ++e) {
                        const long level =
                            std::lround(static_cast<double>(block[kPositions[e]]) * sourceQuanta[e] / quanta[e]);
                        block[kPositions[e]] = static_cast<JCOEF>(std::clamp<long>(level, -kMaxAcLevel, kMaxAcLevel));
                    }
                }
            }
        }))
        return PICMARK_BAD_IMAGE;

    const std::string_view key = CurrentKey();
    const auto layout = LayoutFor(key, g.chips);
    const std::vector<std::uint8_t> frame = BuildCodedFrame(key, payload, length);
    if (w.bitLayout != layout || w.bitFrame != frame.size()) {
        ChipBits(*layout, frame.size(), w.bitOf);
        w.bitLayout = layout;
        w.bitFrame = frame.size();
    }
    const double pixels = static_cast<double>(g.chips / kPositionCount) * DCTSIZE2;
    const double wanted = strengthLevel * kMarginPerStrength;
    w.extra.assign(frame.size(), 0.0f);
    w.boost.assign(frame.size(), 0);
    // Flat blocks next to edges or texture hide a change the size of a
    // coarse re-save's step; far from any detail they get only kFlatChange.
    // Blocks with detail, spread kNearBlocks across and then down.
    w.nearDetail.assign(w.texture.size(), 0.0f);
    {
        const long wide = g.blocksWide, high = g.blocksHigh;
        std::vector<unsigned char>& across = w.detail;
        across.assign(w.texture.size(), 0);
        for (long y = 0; y < high; ++y) {
            const float* t = &w.texture[static_cast<std::size_t>(y * wide)];
            unsigned char* a = &across[static_cast<std::size_t>(y * wide)];
            for (long x = 0; x < wide; ++x) {
                if (t[x] < kDetailDeviation) continue;
                for (long k = std::max(0l, x - kNearBlocks); k <= std::min(wide - 1, x + kNearBlocks); ++k) a[k] = 1;
            }
        }
        for (long y = 0; y < high; ++y) {
            float* n = &w.nearDetail[static_cast<std::size_t>(y * wide)];
            for (long k = std::max(0l, y - kNearBlocks); k <= std::min(high - 1, y + kNearBlocks); ++k) {
                const unsigned char* a = &across[static_cast<std::size_t>(k * wide)];
                for (long x = 0; x < wide; ++x)
                    if (a[x]) n[x] = kNearDetailChange;
            }
        }
    }
    // The marked table, and the output written from the coefficients as
    // they stand.
    int markQuant[DCTSIZE2];
    for (int k = 0; k < DCTSIZE2; ++k) markQuant[k] = sourceQuant->quantval[k];
    for (int e = 0; e < kPositionCount; ++e) markQuant[kPositions[e]] = quanta[e];
    std::unique_ptr<Compressor> c;
    const auto compress = [&]() -> int {
        c = std::make_unique<Compressor>();
        if (!c->Ok()) return PICMARK_OUT_OF_MEMORY;
        jpeg_compress_struct& dst = c->Info();
        if (!Guarded(c->Trap(), [&] {
                c->UseMemoryDestination();
                jpeg_copy_critical_parameters(&src, &dst);
                dst.optimize_coding = TRUE;
                dst.write_JFIF_header = src.saw_JFIF_marker;
                if (finer) {
                    if (markTable != lumaTable) {
                        // A kept compressor may hold a table in the slot already; it is reused.
                        if (!dst.quant_tbl_ptrs[markTable])
                            dst.quant_tbl_ptrs[markTable] =
                                jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&dst));
                        std::memcpy(dst.quant_tbl_ptrs[markTable]->quantval, sourceQuant->quantval,
                                    sizeof sourceQuant->quantval);
                        dst.comp_info[0].quant_tbl_no = markTable;
                    }
                    for (int e = 0; e < kPositionCount; ++e)
                        dst.quant_tbl_ptrs[markTable]->quantval[kPositions[e]] = static_cast<UINT16>(quanta[e]);
                }
                jpeg_write_coefficients(&dst, coefficients);
                for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
                    if (dst.write_JFIF_header && m->marker == JPEG_APP0 && StartsWith(m, "JFIF", 5)) continue;
                    if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && StartsWith(m, "Adobe", 5)) continue;
                    jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
                }
                jpeg_finish_compress(&dst);
            }))
            return PICMARK_WRITE_FAILED;
        return PICMARK_OK;
    };
    const std::size_t bits = frame.size();
    // Each bit's margin after the harder re-save (`w.margins`), from its
    // signed sums after the quality-70 one (`quality70[b * stride]`) and the
    // FFmpeg one; returns how many fall short of kRobustMargin.
    const auto resavedMargins = [&](const double* quality70, const double* ffmpeg, std::size_t stride) {
        w.margins.resize(bits);
        int weak = 0;
        for (std::size_t b = 0; b < bits; ++b) {
            const std::size_t n = g.chips / bits + (b < g.chips % bits ? 1 : 0);
            const double want = frame[b] ? 1.0 : -1.0, root = std::sqrt(static_cast<double>(n));
            w.margins[b] = std::min(static_cast<float>(want * quality70[b * stride] / root),
                                    static_cast<float>(want * ffmpeg[b * stride] / root));
            weak += w.margins[b] < kRobustMargin;
        }
        return weak;
    };
    // The power of the change as a whole, levels against the source values.
    // With `estimating`, also each bit's margin after the re-saves judged
    // from the marked levels alone (`w.margins`), the chips re-saved as they
    // are stored, without making the picture: where no pixel clips it comes
    // out a little below what the picture gives, so a plan it finds weak
    // would not pass the full check either. `weak` gets how many fall short.
    constexpr std::size_t kLevels = 2 * kMaxAcLevel + 1;
    const auto measure = [&](bool estimating, int& weak) {
        if (estimating && (w.resavedLevels.empty() || !std::equal(quanta, quanta + kPositionCount, w.resavedFor))) {
            // Per position and level: the value after the two re-saves; kept
            // for the next picture with the same steps.
            std::copy(quanta, quanta + kPositionCount, w.resavedFor);
            w.resavedLevels.resize(2 * kPositionCount * kLevels);
            for (int e = 0; e < kPositionCount; ++e) {
                float* const table = &w.resavedLevels[2 * kLevels * e];
                for (int level = -kMaxAcLevel; level <= kMaxAcLevel; ++level) {
                    const float stored = static_cast<float>(level * quanta[e]);
                    table[2 * (level + kMaxAcLevel)] = Resaved(stored, kQuality70Steps[e], 0.5);
                    table[2 * (level + kMaxAcLevel) + 1] = Resaved(stored, kFfmpegSteps[e], kFfmpegDeadZone);
                }
            }
        }
        w.sums.assign(2 * bits, 0.0);
        double* const sums = w.sums.data();
        const std::uint16_t* const bitOf = w.bitOf.data();
        const JCOEF* const levels = w.levels.data();
        double power = 0.0;
        for (std::size_t j = 0; j < g.chips; j += kPositionCount) {
            for (int e = 0; e < kPositionCount; ++e) {
                const double change = levels[j + e] * quanta[e] - w.host[j + e];
                power += change * change;
            }
            if (!estimating) continue;
            for (int e = 0; e < kPositionCount; ++e) {
                const float* const resaved = &w.resavedLevels[2 * (kLevels * e + (levels[j + e] + kMaxAcLevel))];
                double* const sum = sums + 2 * std::size_t{bitOf[j + e]};
                const int sign = layout->Sign(j + e);
                sum[0] += sign * resaved[0];
                sum[1] += sign * resaved[1];
            }
        }
        weak = estimating ? resavedMargins(sums, sums + 1, 2) : 0;
        return power;
    };
    // Whether `w.marked` reads back exactly and `w.clamped` still after the
    // harder of the two re-saves; `w.margins` gets each bit's margin there.
    // One pass forms the signed sums of every bit in all three.
    const auto judge = [&] {
        // Per bit: the sums as read, after quality 70 and after FFmpeg, side by side.
        w.sums.assign(3 * bits, 0.0);
        double* const sums = w.sums.data();
        const std::uint16_t* const bitOf = w.bitOf.data();
        const float* const marked = w.marked.data();
        const float* const clamped = w.clamped.data();
        for (std::size_t j = 0; j < g.chips; j += kPositionCount) {
            float resaved70[kPositionCount], resavedFfmpeg[kPositionCount];
            ResavedBlock(clamped + j, resaved70, resavedFfmpeg);
            for (int e = 0; e < kPositionCount; ++e) {
                double* const s = sums + 3 * std::size_t{bitOf[j + e]};
                const int sign = layout->Sign(j + e);
                s[0] += sign * marked[j + e];
                s[1] += sign * resaved70[e];
                s[2] += sign * resavedFfmpeg[e];
            }
        }
        w.split.resize(3 * bits);
        double* asRead = w.split.data();
        double* quality70 = asRead + bits;
        double* ffmpeg = quality70 + bits;
        for (std::size_t b = 0; b < bits; ++b) {
            asRead[b] = sums[3 * b];
            quality70[b] = sums[3 * b + 1];
            ffmpeg[b] = sums[3 * b + 2];
        }
        const int weak = resavedMargins(quality70, ffmpeg, 1);
        std::uint8_t found[kMaxPayload];
        int mended = 0;
        w.bitSums.assign(asRead, asRead + bits);
        const bool readBack = ReadCodedSums(*layout, w.bitSums, length, found, &mended) && mended <= kWeakBits &&
                              std::memcmp(found, payload, static_cast<std::size_t>(length)) == 0;
        if (!readBack || weak > kWeakBits) return false;
        w.bitSums.assign(ffmpeg, ffmpeg + bits);
        return ReadCodedSums(*layout, w.bitSums, length, found) &&
               std::memcmp(found, payload, static_cast<std::size_t>(length)) == 0;
    };
    // Asks more of the bits `w.margins` finds weak.
    const auto askMore = [&] {
        for (std::size_t b = 0; b < bits; ++b) {
            if (w.margins[b] >= 2 * kRobustMargin) continue;
            w.extra[b] += static_cast<float>(kBoostGain * (2 * kRobustMargin - w.margins[b]));
            ++w.boost[b];
        }
    };
    bool shown = true;
    w.shown.resize(g.chips);
    for (std::size_t j = 0; j < g.chips; ++j) w.shown[j] = static_cast<int>(w.host[j]);

    w.mask.resize(g.chips);
    w.slope.resize(g.chips);
    w.limited.resize(g.chips);
    for (std::size_t j = 0; j < g.chips; ++j) w.limited[j] = Limited(w.host[j]);
    // Each bit's host sum and chip count, the same in every round.
    w.plans.assign(bits, BitPlan{});
    for (std::size_t j = 0; j < g.chips; ++j) {
        BitPlan& plan = w.plans[w.bitOf[j]];
        plan.along += layout->Sign(j) * w.limited[j];
        ++plan.n;
    }
    // The first pass keeps the chips of blocks whose pixels clip within
    // their room. A frame made mostly of saturated colour, or of noise that
    // touches 0 and 255, has little room anywhere; its clipped pixels still
    // keep part of a change, so the second pass lets every block take its
    // mask and the simulated re-saves judge what survives.
    for (int pass = 0; pass < 2; ++pass) {
        const bool withinRoom = pass == 0;
        bool checked = false;  // whether a round of this pass was shown and judged
        std::fill(w.extra.begin(), w.extra.end(), 0.0f);
        std::fill(w.boost.begin(), w.boost.end(), 0);
        for (int round = 0; round < kRounds; ++round) {
            const double budget = (round == 0 ? kMaxMarkPower : kMaxBoostedPower) * pixels;
            // The chips of a bit that a re-save weakened may take more in
            // later rounds where there is detail; flat blocks never do.
            const int topLevel = *std::max_element(w.boost.begin(), w.boost.end());
            const std::uint16_t* const bitOf = w.bitOf.data();
            const int* const boost = w.boost.data();
            BitPlan* const plans = w.plans.data();
            for (std::size_t b = 0; b < bits; ++b) plans[b].mask = plans[b].mask2 = 0.0;
            for (std::size_t block = 0, j = 0; block < g.chips / kPositionCount; ++block) {
                // The cap of the block's chips whose bits were boosted `level` times.
                const auto capAt = [&](double level) {
                    const double own =
                        std::min(kMaxChange * (1.0 + level * kMaxBoostPerRound),
                                 kFlatChange + kChangePerDeviation * (1.0 + level * kBoostPerRound) * w.texture[block]);
                    const double near = w.nearDetail[block] * (1.0 + level * kNearBoostPerRound);
                    const double full = std::max(own, near);
                    return withinRoom ? std::min<double>(w.room[block], full) : full;
                };
                double caps[kRounds];
                for (int level = 0; level <= topLevel; ++level) caps[level] = capAt(level);
                for (int e = 0; e < kPositionCount; ++e, ++j) {
                    const double cap = caps[boost[bitOf[j]]];
                    // Past the limit a value counts less the larger it is: the
                    // change goes the other way there, and none where a chip
                    // would cross from one part to the other.
                    const double a = std::fabs(w.host[j]);
                    const bool rising = a + cap < kChipLimit;
                    const bool falling = a > kChipLimit + cap && a + cap < 2 * kChipLimit;
                    const bool moves = (rising || falling) && cap > 0.0;
                    w.slope[j] = static_cast<std::int8_t>(moves ? (rising ? 1 : -1) : 0);
                    const float mask = moves ? static_cast<float>(cap) : 0.0f;
                    w.mask[j] = mask;
                    const double m = mask;
                    BitPlan& plan = plans[bitOf[j]];
                    plan.mask += m;
                    plan.mask2 += m * m;
                }
            }
            const double margin = PlanScales(w.plans, frame, wanted + kRoundingReserve, wanted / 2 + kRoundingReserve,
                                             budget, w.extra, 1.0, w.scales) -
                                  kRoundingReserve;
            Quantize(*layout, frame, quanta, margin, w);
            int estimatedWeak = 0;
            if (measure(round == 0, estimatedWeak) > kMaxBoostedPower * pixels) break;
            // A first plan that the estimate already finds weak is
            // strengthened before the picture is made.
            if (estimatedWeak > kEstimatedWeakBits) {
                askMore();
                continue;
            }

            if (!Guarded(d.Trap(), [&] {
                    for (unsigned by = 0; by < g.blocksHigh; ++by) {
                        JBLOCKARRAY rows = src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src),
                                                                       coefficients[0], by, 1, TRUE);
                        for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                            JCOEF* block = rows[0][bx];
                            const std::size_t base =
                                (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                            for (int e = 0; e < kPositionCount; ++e) block[kPositions[e]] = w.levels[base + e];
                        }
                    }
                }))
                return PICMARK_BAD_IMAGE;

            // The marked picture must read back exactly, through the same path
            // as Decode, and still after a coarse re-save, before it is written.
            // Rounds show it without writing it; the file the last one writes
            // must then decode to the very pixels shown, else it is read as a
            // file from then on.
            if (shown) {
                if (!ShowMarked(d, coefficients[0], g, colour, markQuant, quanta, !checked, w))
                    return PICMARK_BAD_IMAGE;
            } else {
                if (const int rc = compress(); rc != PICMARK_OK) return rc;
                if (const int rc = ReadMarked(c->Data(), c->Size(), g, colour, w); rc != PICMARK_OK)
                    return rc == PICMARK_OUT_OF_MEMORY ? rc : PICMARK_VERIFY_FAILED;
            }
            bool carries = judge();
            checked = true;
            if (carries && shown) {
                if (const int rc = compress(); rc != PICMARK_OK) return rc;
                std::size_t unlike = 0;
                if (const int rc = CountUnlike(c->Data(), c->Size(), g, w, unlike); rc != PICMARK_OK)
                    return rc == PICMARK_OUT_OF_MEMORY ? rc : PICMARK_VERIFY_FAILED;
                if (unlike != 0) {
                    shown = false;
                    if (const int rc = ReadMarked(c->Data(), c->Size(), g, colour, w); rc != PICMARK_OK)
                        return rc == PICMARK_OUT_OF_MEMORY ? rc : PICMARK_VERIFY_FAILED;
                    carries = judge();
                }
            }
            if (carries) {
                // Decode must find this payload, not an older mark of another
                // length: it tries the shorter ones first.
                std::uint8_t found[kMaxPayload];
                SignedInOrder(*layout, w.marked, w.ordered);
                for (int shorter = 1; shorter < length; ++shorter)
                    if (ReadCodedFrameInOrder(*layout, w.ordered, shorter, found)) return PICMARK_CANNOT_CARRY;
                if (!WriteFileReplacing(output, c->Data(), c->Size())) return PICMARK_WRITE_FAILED;
                return PICMARK_OK;
            }
            askMore();
        }
    }
    return PICMARK_CANNOT_CARRY;
}

int DecodeFile(const char* path, char* out, int outSize) {
    if (!path || !*path || !out || outSize <= 0) return PICMARK_BAD_ARGUMENT;

    CallWorkspace call;
    Workspace& w = call.Get();
    if (const int r = ReadImageFile(path, w.file); r != PICMARK_OK) return r;
    if (const int r = CheckOutline(w.file); r != PICMARK_OK) return r;
    Geometry g;
    if (const int rc = ReadLumaChips(w.file.data(), w.file.size(), w, g, w.host); rc != PICMARK_OK) return rc;
    if (!CarriesFrame(g, 1)) return PICMARK_NOT_FOUND;

    const auto layout = LayoutFor(CurrentKey(), g.chips);
    std::uint8_t payload[kMaxPayload];
    const int length = ReadFrame(*layout, w.host, payload);
    if (length == 0) return PICMARK_NOT_FOUND;
    if (length > outSize) return PICMARK_BUFFER_TOO_SMALL;
    std::memcpy(out, payload, static_cast<std::size_t>(length));
    std::memset(out + length, 0, static_cast<std::size_t>(outSize - length));
    return PICMARK_OK;
}

}  // namespace
}  // namespace lumo::picmark

extern "C" PICMARK_EXPORT int Encode(const char* source, const char* output, const char* /*scratch*/,
                                     const char* payload, int payloadLength, float strength) {
    try {
        return lumo::picmark::EncodeFile(source, output, reinterpret_cast<const unsigned char*>(payload), payloadLength,
                                         strength);
    } catch (const std::bad_alloc&) { return PICMARK_OUT_OF_MEMORY; } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}

extern "C" PICMARK_EXPORT int Decode(const char* path, char* out, int outSize) {
    try {
        return lumo::picmark::DecodeFile(path, out, outSize);
    } catch (const std::bad_alloc&) { return PICMARK_OUT_OF_MEMORY; } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}
