/*
 * Turns a key and payload into a frame of bits, lays that frame over a picture's chips in a keyed
 * order with keyed signs, plans the chip changes that embed it, and reads it back. A key hash
 * seeds the MarkLayout that both sides rebuild identically, and LayoutFor shares layouts across
 * threads through a small cache. Embedding gathers per-bit sums into BitPlan values, and
 * PlanScales searches for the largest margin the energy budget allows. Reading gathers signed chip
 * values in layout order once, then for each candidate length checks the length byte, sums the
 * bits, mends them with BCH and verifies the keyed CRC. Per-thread buffers carry the gathered
 * values and sums between calls on the same thread.
 */
#include "MarkCodec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>

#include "picmark.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lumo::picmark {
namespace {

// The well-known SplitMix64 generator: the same seed always gives the same stream, so embedder and
// reader derive the same layout from the same key.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound), bound > 0.
    std::uint64_t Below(std::uint64_t bound) {
        // Rejection keeps the draw unbiased.
        const std::uint64_t limit = ~0ull - (~0ull % bound);
        // limit is the largest multiple of bound not above 2^64-1, and draws at or above it are
        // redrawn so every residue is equally likely. For bound 3, 2^64-1 is divisible by 3, so
        // only that one value is rejected.
        std::uint64_t v;
        do { v = Next(); } while (v >= limit);
        return v % bound;
    }

private:
    std::uint64_t state_;
};

// FNV-1a 64-bit hash of the key bytes; it seeds both layout generators and the CRC digest, so
// another key gives another order, other signs and another CRC.
std::uint64_t HashKey(std::string_view key) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Signed sum of the chips of frame bit `bit` in a frame of `frameBits` bits,
// and how many chips it has.
double BitSum(const MarkLayout& layout, const std::vector<float>& values, std::size_t bit, std::size_t frameBits,
              std::size_t* count = nullptr) {
    const auto& order = layout.Order();
    double s = 0.0;
    std::size_t n = 0;
    // Bit b owns order[b], order[b+frameBits], and so on; with 100 chips and frameBits 40, bit 5
    // gets positions 5, 45 and 85 (n = 3), and bit 25 gets only 25 and 65 (n = 2).
    for (std::size_t i = bit; i < order.size(); i += frameBits, ++n) s += layout.Sign(order[i]) * values[order[i]];
    if (count) *count = n;
    return s;
}

// Signed sums of all bits of a frame of `frame` bits in one pass.
void SignedSums(const MarkLayout& layout, const std::vector<float>& values, std::size_t frame,
                std::vector<double>& sums, std::vector<std::size_t>* counts = nullptr) {
    const auto& order = layout.Order();
    sums.assign(frame, 0.0);
    if (counts) counts->assign(frame, 0);
    // b runs alongside i as i % frame without a division, matching ChipBits and the stride used by
    // BitSum.
    for (std::size_t i = 0, b = 0; i < order.size(); ++i) {
        const std::uint32_t j = order[i];
        sums[b] += layout.Sign(j) * values[j];
        if (counts) ++(*counts)[b];
        if (++b == frame) b = 0;
    }
}

}  // namespace

// An unset or empty variable falls back to kDefaultKey.
std::string_view CurrentKey() {
    const char* env = std::getenv(PICMARK_KEY_VARIABLE);
    if (env && *env) return env;
    return kDefaultKey;
}

// Bitwise reflected CRC-32 with the usual pre and post inversion; passing an earlier result as
// `crc` continues one checksum over more bytes, which FrameCrc relies on.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// The key hash's eight bytes, most significant first, are checksummed before the frame bytes, so a
// frame only passes the CRC under the key that built it.
std::uint32_t FrameCrc(std::string_view key, const std::uint8_t* framed, std::size_t size) {
    std::uint8_t digest[8];
    const std::uint64_t h = HashKey(key);
    for (int i = 0; i < 8; ++i) digest[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
    return Crc32(framed, size, Crc32(digest, sizeof digest));
}

}  // namespace

// For length 2 the bytes are 1 + 2 + 4 = 7, giving 56 bits, which equals FrameBits(2) = 8 + 16 +
// 32.
std::vector<std::uint8_t> BuildFrame(std::string_view key, const std::uint8_t* payload, int length) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(length) + 5);
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.insert(bytes.end(), payload, payload + length);
    // The CRC covers the length byte and the payload and is appended most significant byte first,
    // in the order ReadSums rebuilds it.
    const std::uint32_t crc = FrameCrc(key, bytes.data(), bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(crc >> shift));

    std::vector<std::uint8_t> bits;
    bits.reserve(bytes.size() * 8);
    for (std::uint8_t byte : bytes)
        for (int k = 7; k >= 0; --k) bits.push_back(static_cast<std::uint8_t>((byte >> k) & 1u));
    return bits;
}

MarkLayout::MarkLayout(std::string_view key, std::size_t chipCount)
    : key_(key), order_(chipCount), signs_(chipCount), signsInOrder_(chipCount) {
    const std::uint64_t seed = HashKey(key);
    // The shuffle and the signs use different seeds, so the two streams are independent even
    // though both come from one key hash.
    SplitMix64 shuffle(seed ^ 0x53485546464C4532ull);
    std::iota(order_.begin(), order_.end(), 0u);
    // Fisher-Yates shuffle with the unbiased Below, so order_ remains a permutation in which each
    // chip appears exactly once.
    for (std::size_t i = chipCount; i > 1; --i) std::swap(order_[i - 1], order_[shuffle.Below(i)]);

    SplitMix64 signs(seed ^ 0x5349474E53000002ull);
    for (std::size_t i = 0; i < chipCount;) {
        std::uint64_t word = signs.Next();
        // Each 64-bit draw gives the signs of 64 chips, lowest bit first.
        for (int k = 0; k < 64 && i < chipCount; ++k, ++i, word >>= 1) signs_[i] = (word & 1u) ? 1 : -1;
    }
    // Signs copied into layout order so SignedInOrder reads them sequentially instead of jumping
    // through signs_.
    for (std::size_t i = 0; i < chipCount; ++i) signsInOrder_[i] = signs_[order_[i]];
}

std::vector<std::uint8_t> BuildCodedFrame(std::string_view key, const std::uint8_t* payload, int length) {
    std::vector<std::uint8_t> bits = BuildFrame(key, payload, length);
    // Parity goes after the data bits, so the first FrameBits(length) bits equal the uncoded
    // frame, and the total is CodedFrameBits(length).
    const std::vector<std::uint8_t> parity = BchParity(bits);
    bits.insert(bits.end(), parity.begin(), parity.end());
    return bits;
}

std::shared_ptr<const MarkLayout> LayoutFor(std::string_view key, std::size_t chipCount) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const MarkLayout>> cache;  // newest last
    constexpr std::size_t kCached = 4;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A hit moves to the back, so the front always holds the least recently used layout.
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if ((*it)->ChipCount() == chipCount && (*it)->Key() == key) {
                auto found = *it;
                cache.erase(it);
                cache.push_back(found);
                return found;
            }
        }
    }
    // Built outside the lock: two threads may build the same layout once each.
    auto layout = std::make_shared<const MarkLayout>(key, chipCount);
    std::lock_guard<std::mutex> lock(mutex);
    // Evicting only drops the cache's reference; callers that still hold the shared_ptr keep their
    // layout alive.
    if (cache.size() >= kCached) cache.erase(cache.begin());
    cache.push_back(layout);
    return layout;
}

void ChipBits(const MarkLayout& layout, std::size_t frame, std::vector<std::uint16_t>& bitOf) {
    const auto& order = layout.Order();
    bitOf.resize(order.size());
    for (std::size_t i = 0, b = 0; i < order.size(); ++i) {
        // Inverts the round-robin assignment: the chip at position i in the order belongs to bit i
        // % frame.
        bitOf[order[i]] = static_cast<std::uint16_t>(b);
        if (++b == frame) b = 0;
    }
}

double PlanChanges(const MarkLayout& layout, const std::vector<float>& host, const std::vector<float>& mask,
                   std::size_t maskStride, const std::vector<std::uint8_t>& frameBits, double margin, double floor,
                   double energyBudget, std::vector<float>& changes, const std::vector<float>& extra, double maxScale) {
    std::vector<std::uint16_t> bitOf;
    // With an empty frame bitOf stays empty, and the other overload returns before it reads it.
    if (!frameBits.empty()) ChipBits(layout, frameBits.size(), bitOf);
    return PlanChanges(layout, bitOf, host, mask, maskStride, frameBits, margin, floor, energyBudget, changes, extra,
                       maxScale);
}

double PlanChanges(const MarkLayout& layout, const std::vector<std::uint16_t>& bitOf, const std::vector<float>& host,
                   const std::vector<float>& mask, std::size_t maskStride, const std::vector<std::uint8_t>& frameBits,
                   double margin, double floor, double energyBudget, std::vector<float>& changes,
                   const std::vector<float>& extra, double maxScale) {
    const std::size_t frame = frameBits.size();
    const std::size_t chips = layout.ChipCount();
    changes.resize(host.size());
    // No frame or no chips: every change is zero and the reported margin is 0.
    if (frame == 0 || chips == 0) {
        std::fill(changes.begin(), changes.end(), 0.0f);
        return 0.0;
    }
    // The mask weight of chip j; one per chip needs no division.
    const auto forEachChip = [&](auto&& f) {
        if (maskStride == 1) {
            for (std::size_t j = 0; j < chips; ++j) f(j, mask[j]);
        } else {
            for (std::size_t j = 0; j < chips; ++j) f(j, mask[j / maskStride]);
        }
    };
    // One pass collects per bit the signed host sum, the mask sums and the chip count, which is
    // all PlanScales needs.
    std::vector<BitPlan> bits(frame);
    forEachChip([&](std::size_t j, double m) {
        BitPlan& bit = bits[bitOf[j]];
        bit.along += layout.Sign(j) * host[j];
        bit.mask += m;
        bit.mask2 += m * m;
        ++bit.n;
    });
    std::vector<double> scales;
    margin = PlanScales(bits, frameBits, margin, floor, energyBudget, extra, maxScale, scales);
    forEachChip(
        [&](std::size_t j, double m) { changes[j] = static_cast<float>(layout.Sign(j) * scales[bitOf[j]] * m); });
    return margin;
}

double PlanScales(const std::vector<BitPlan>& plans, const std::vector<std::uint8_t>& frameBits, double margin,
                  double floor, double energyBudget, const std::vector<float>& extra, double maxScale,
                  std::vector<double>& scales) {
    const std::size_t frame = frameBits.size();
    scales.assign(frame, 0.0);
    // Per bit: wanted sign times the host sum, sqrt(n), the mask sums.
    struct Bit {
        double along = 0.0;
        double root = 0.0;
        double mask = 0.0;
        double mask2 = 0.0;
        double extra = 0.0;
    };
    // Reused by each thread across calls, avoiding an allocation per picture.
    thread_local std::vector<Bit> bits;
    bits.resize(frame);
    for (std::size_t b = 0; b < frame; ++b) {
        const BitPlan& plan = plans[b];
        // Flipped for 0-bits, so a positive along always means the host already leans toward the
        // wanted value.
        bits[b].along = frameBits[b] ? plan.along : -plan.along;
        bits[b].root = std::sqrt(static_cast<double>(plan.n));
        bits[b].mask = plan.mask;
        bits[b].mask2 = plan.mask2;
        bits[b].extra = b < extra.size() ? extra[b] : 0.0;
    }
    // The scale of a bit's mask that gives it margin m, within maxScale.
    auto scaleOf = [&](const Bit& bit, double m) {
        // The wanted sum is (m + extra) * sqrt(n), and each unit of scale adds `mask` to it. For n
        // 64, m 2, along 10 and mask 12, the deficit is 16 - 10 = 6, giving scale 0.5; an along of
        // 16 or more needs no change.
        const double deficit = (m + bit.extra) * bit.root - bit.along;
        return deficit > 0.0 && bit.mask > 0.0 ? std::min(deficit / bit.mask, maxScale) : 0.0;
    };
    // Energy of the changes that give every bit at least margin m.
    auto energy = [&](double m) {
        double e = 0.0;
        for (std::size_t b = 0; b < frame; ++b) {
            const double scale = scaleOf(bits[b], m);
            // The chips change by scale * weight, so the squares sum to scale squared times mask2.
            e += scale * scale * bits[b].mask2;
        }
        return e;
    };
    // Keeps the bisection interval ordered when the caller's floor lies above the margin.
    floor = std::min(floor, margin);
    if (energy(margin) > energyBudget) {
        double low = floor, high = margin;
        // Energy never decreases as m grows, so bisection converges; low only ever holds floor or
        // a margin that fits. When even floor exceeds the budget, high falls to floor and low
        // stays at floor.
        for (int k = 0; k < 40; ++k) {
            const double mid = 0.5 * (low + high);
            (energy(mid) > energyBudget ? high : low) = mid;
        }
        margin = low;
    }
    for (std::size_t b = 0; b < frame; ++b) scales[b] = (frameBits[b] ? 1.0 : -1.0) * scaleOf(bits[b], margin);
    return margin;
}

void BitMargins(const MarkLayout& layout, const std::vector<float>& values, const std::vector<std::uint8_t>& frameBits,
                std::vector<float>& margins) {
    const std::size_t frame = frameBits.size();
    margins.assign(frame, 0.0f);
    if (frame == 0) return;
    std::vector<double> sums;
    std::vector<std::size_t> counts;
    SignedSums(layout, values, frame, sums, &counts);
    // Margin = wanted sign * sum / sqrt(n); a sum of -12 over 16 chips for a 0-bit gives 12 / 4 =
    // 3. A bit with no chips gets -1, which counts as wrong.
    for (std::size_t b = 0; b < frame; ++b)
        margins[b] =
            counts[b]
                ? static_cast<float>((frameBits[b] ? 1.0 : -1.0) * sums[b] / std::sqrt(static_cast<double>(counts[b])))
                : -1.0f;
}

double WeakestMargin(const MarkLayout& layout, const std::vector<float>& values,
                     const std::vector<std::uint8_t>& frameBits) {
    const std::size_t frame = frameBits.size();
    // With an empty frame the loop never runs and 1e300 is returned.
    double weakest = 1e300;
    for (std::size_t b = 0; b < frame; ++b) {
        std::size_t n = 0;
        // BitSum walks the chips once for each bit, so this costs a pass per frame bit, unlike
        // BitMargins' single pass.
        const double s = (frameBits[b] ? 1.0 : -1.0) * BitSum(layout, values, b, frame, &n);
        weakest = std::min(weakest, n ? s / std::sqrt(static_cast<double>(n)) : -1.0);
    }
    return weakest;
}

namespace {

// Whether the length byte of a frame of `length` bytes read from its bits'
// signed sums is within what the parity could mend (none without parity).
bool HeadFits(const double* headSums, int length, bool coded) {
    unsigned head = 0;
    // Builds the byte most significant bit first, as BuildFrame wrote it.
    for (std::size_t k = 0; k < 8; ++k) head = (head << 1) | (headSums[k] > 0.0 ? 1u : 0u);
    // Coded frames may differ in up to 2 of the 8 bits, while uncoded ones must match exactly;
    // length 5 read as 00000111 differs by one bit, so it passes only when coded.
    return std::popcount(head ^ static_cast<unsigned>(length)) <= (coded ? 2 : 0);
}

// Reads a frame of one length, coded (mended by its parity) or not, from
// the signed sums of its bits.
bool ReadSums(const MarkLayout& layout, const std::vector<double>& sums, int length, bool coded,
              std::uint8_t (&payload)[kMaxPayload], int* mended) {
    const std::size_t frame = static_cast<std::size_t>(coded ? CodedFrameBits(length) : FrameBits(length));
    // Also rejects sums gathered for another frame size.
    if (sums.size() != frame || !HeadFits(sums.data(), length, coded)) return false;
    std::vector<std::uint8_t> bits(frame);
    for (std::size_t b = 0; b < frame; ++b) bits[b] = sums[b] > 0.0 ? 1u : 0u;
    int fixed = 0;
    // BchMend returns how many bits it mended, or a negative value when it cannot.
    if (coded && (fixed = BchMend(bits)) < 0) return false;

    auto byteAt = [&](std::size_t index) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 8; ++k) v = (v << 1) | bits[index * 8 + k];
        return static_cast<std::uint8_t>(v);
    };
    // Checked again after mending, since the parity may have changed the length bits.
    if (byteAt(0) != length) return false;
    std::uint8_t bytes[1 + kMaxPayload];
    bytes[0] = static_cast<std::uint8_t>(length);
    for (int i = 0; i < length; ++i) bytes[1 + i] = byteAt(static_cast<std::size_t>(1 + i));
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) crc = (crc << 8) | byteAt(static_cast<std::size_t>(1 + length + i));
    if (crc != FrameCrc(layout.Key(), bytes, static_cast<std::size_t>(length) + 1)) return false;
    std::copy(bytes + 1, bytes + 1 + length, payload);
    // mended and payload are written only on success, so failed lengths tried earlier leave them
    // alone.
    if (mended) *mended = fixed;
    return true;
}

bool CarriesLength(const MarkLayout& layout, int length) {
    // Uses the uncoded FrameBits even for coded frames; length 1 has 48 bits, so it needs 48 * 64
    // = 3072 chips.
    return layout.ChipCount() / static_cast<std::size_t>(FrameBits(length)) >=
           static_cast<std::size_t>(kMinChipsPerBit);
}

// Adds the `count` signed values in layout order into the sums of the
// `frame` bits they belong to: each sum takes its values in the same order
// whichever form runs.
void FrameSumsPlain(const float* __restrict ordered, std::size_t count, std::size_t frame, double* __restrict out) {
    // ordered is cut into rows of `frame` values, where row element b belongs to bit b; the last
    // row may be short, hence n.
    for (std::size_t start = 0; start < count; start += frame) {
        const float* __restrict in = ordered + start;
        const std::size_t n = std::min(frame, count - start);
        std::size_t b = 0;
#if defined(__SSE2__)
        for (; b + 4 <= n; b += 4) {
            const __m128 v = _mm_loadu_ps(in + b);
            _mm_storeu_pd(out + b, _mm_add_pd(_mm_loadu_pd(out + b), _mm_cvtps_pd(v)));
            // movehl brings the upper two floats down for the second widening to double.
            _mm_storeu_pd(out + b + 2, _mm_add_pd(_mm_loadu_pd(out + b + 2), _mm_cvtps_pd(_mm_movehl_ps(v, v))));
        }
#endif
        for (; b < n; ++b) out[b] += in[b];
    }
}

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void FrameSumsAvx2(const float* __restrict ordered, std::size_t count,
                                                   std::size_t frame, double* __restrict out) {
    for (std::size_t start = 0; start < count; start += frame) {
        const float* __restrict in = ordered + start;
        const std::size_t n = std::min(frame, count - start);
        std::size_t b = 0;
        for (; b + 4 <= n; b += 4)
            _mm256_storeu_pd(out + b, _mm256_add_pd(_mm256_loadu_pd(out + b), _mm256_cvtps_pd(_mm_loadu_ps(in + b))));
        for (; b < n; ++b) out[b] += in[b];
    }
}
// Evaluated once at static initialisation, not on each call.
const bool kSumsAvx2 = __builtin_cpu_supports("avx2");
#endif

void FrameSums(const float* ordered, std::size_t count, std::size_t frame, double* out) {
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
    if (kSumsAvx2) return FrameSumsAvx2(ordered, count, frame, out);
#endif
    FrameSumsPlain(ordered, count, frame, out);
}

// Reads a frame of one length, coded (mended by its parity) or not, from
// the signed chip values in layout order.
bool ReadLength(const MarkLayout& layout, const std::vector<float>& ordered, int length, bool coded,
                std::uint8_t (&payload)[kMaxPayload], int* mended) {
    if (!CarriesLength(layout, length)) return false;
    const std::size_t frame = static_cast<std::size_t>(coded ? CodedFrameBits(length) : FrameBits(length));
    // The length byte first, from its own chips: a frame whose length byte is
    // further from `length` than a few mended bits could explain is not one.
    double head[8];
    // Only the 8 length-byte sums are taken here, striding through ordered, so a wrong length is
    // dropped before the full FrameSums pass.
    for (std::size_t k = 0; k < 8; ++k) {
        double s = 0.0;
        for (std::size_t i = k; i < ordered.size(); i += frame) s += ordered[i];
        head[k] = s;
    }
    if (!HeadFits(head, length, coded)) return false;
    // Per-thread buffer, resized for each candidate frame length.
    thread_local std::vector<double> sums;
    sums.assign(frame, 0.0);
    FrameSums(ordered.data(), ordered.size(), frame, sums.data());
    return ReadSums(layout, sums, length, coded, payload, mended);
}

// A per-thread buffer for the signed values in layout order.
std::vector<float>& OrderedBuffer() {
    thread_local std::vector<float> ordered;
    return ordered;
}

// Gives the buffer back when it is larger than a 4K picture needs; smaller
// ones stay for the thread's next call.
void KeepSmall(std::vector<float>& ordered) {
    // The chip count of a 3840x2160 picture: 129,600 blocks times 9 positions is 1,166,400 floats.
    constexpr std::size_t kKept = 3840u * 2160u / 64u * kPositionCount;
    if (ordered.capacity() > kKept) std::vector<float>().swap(ordered);
}

}  // namespace

void SignedInOrder(const MarkLayout& layout, const std::vector<float>& values, std::vector<float>& ordered) {
    const auto& order = layout.Order();
    const std::size_t count = order.size();
    ordered.resize(count);
    const std::uint32_t* const at = order.data();
    const float* const from = values.data();
    float* const to = ordered.data();
    // The reads jump over the whole picture: ask for them well ahead.
    constexpr std::size_t kAhead = 64;
    for (std::size_t i = 0; i < count; ++i) {
        // Prefetching 64 chips ahead hides the latency of the scattered reads without reading past
        // count.
        if (i + kAhead < count) __builtin_prefetch(from + at[i + kAhead]);
        to[i] = from[at[i]] * static_cast<float>(layout.SignInOrder(i));  // no branch on the random sign
    }
}

int ReadFrameInOrder(const MarkLayout& layout, const std::vector<float>& ordered, std::uint8_t (&payload)[kMaxPayload],
                     int* mended) {
    // Every coded length is tried before any uncoded one, and lengths ascend; the first length
    // whose CRC checks is returned.
    for (const bool coded : {true, false})
        for (int length = 1; length <= kMaxPayload; ++length)
            if (ReadLength(layout, ordered, length, coded, payload, mended)) return length;
    return 0;
}

int ReadFrame(const MarkLayout& layout, const std::vector<float>& values, std::uint8_t (&payload)[kMaxPayload],
              int* mended) {
    // The per-thread buffer lets successive pictures on one thread reuse the allocation, which
    // KeepSmall trims when it grew too large.
    std::vector<float>& ordered = OrderedBuffer();
    SignedInOrder(layout, values, ordered);
    const int length = ReadFrameInOrder(layout, ordered, payload, mended);
    KeepSmall(ordered);
    return length;
}

bool ReadCodedSums(const MarkLayout& layout, const std::vector<double>& sums, int length,
                   std::uint8_t (&payload)[kMaxPayload], int* mended) {
    // The bounds are checked first, so CarriesLength and ReadSums only ever see lengths 1 to
    // kMaxPayload.
    return length >= 1 && length <= kMaxPayload && CarriesLength(layout, length) &&
           ReadSums(layout, sums, length, true, payload, mended);
}

bool ReadCodedFrameInOrder(const MarkLayout& layout, const std::vector<float>& ordered, int length,
                           std::uint8_t (&payload)[kMaxPayload], int* mended) {
    // Unlike ReadFrameInOrder, tries only the coded form of the one given length.
    return length >= 1 && length <= kMaxPayload && ReadLength(layout, ordered, length, true, payload, mended);
}

bool ReadCodedFrame(const MarkLayout& layout, const std::vector<float>& values, int length,
                    std::uint8_t (&payload)[kMaxPayload], int* mended) {
    std::vector<float>& ordered = OrderedBuffer();
    SignedInOrder(layout, values, ordered);
    // The buffer is trimmed after the read whether or not a frame was found.
    const bool found = ReadCodedFrameInOrder(layout, ordered, length, payload, mended);
    KeepSmall(ordered);
    return found;
}

}  // namespace lumo::picmark
