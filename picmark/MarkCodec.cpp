#include "MarkCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "picmark.h"

namespace lumo::picmark {
namespace {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound), bound > 0.
    std::uint64_t Below(std::uint64_t bound)
    {
        // Rejection keeps the draw unbiased.
        const std::uint64_t limit = ~0ull - (~0ull % bound);
        std::uint64_t v;
        do {
            v = Next();
        } while (v >= limit);
        return v % bound;
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t state_;
};

std::uint64_t HashKey(std::string_view key)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Chips of one bit: every kFrameBits-th entry of the order.
template <typename F>
void ForEachChip(const MarkLayout& layout, int bit, F&& f)
{
    const auto& order = layout.Order();
    for (std::size_t i = static_cast<std::size_t>(bit); i < order.size(); i += kFrameBits)
        f(order[i]);
}

std::size_t ChipsOfBit(const MarkLayout& layout, int bit)
{
    const std::size_t n = layout.ChipCount();
    const std::size_t b = static_cast<std::size_t>(bit);
    return n > b ? (n - b - 1) / kFrameBits + 1 : 0;
}

}  // namespace

std::string_view CurrentKey()
{
    const char* env = std::getenv(PICMARK_KEY_VARIABLE);
    if (env && *env)
        return env;
    return kDefaultKey;
}

int StrengthStep(int strength) { return 2 * strength; }

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> BuildFrame(const std::uint8_t* payload, int length)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(length) + 5);
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.insert(bytes.end(), payload, payload + length);
    const std::uint32_t crc = Crc32(bytes.data(), bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(crc >> shift));

    std::vector<std::uint8_t> bits;
    bits.reserve(bytes.size() * 8);
    for (std::uint8_t byte : bytes)
        for (int k = 7; k >= 0; --k)
            bits.push_back(static_cast<std::uint8_t>((byte >> k) & 1u));
    return bits;
}

MarkLayout::MarkLayout(std::string_view key, std::size_t chipCount)
    : order_(chipCount), signs_(chipCount), dither_(kFrameBits)
{
    const std::uint64_t seed = HashKey(key);
    SplitMix64 shuffle(seed ^ 0x53485546464C4531ull);
    std::iota(order_.begin(), order_.end(), 0u);
    for (std::size_t i = chipCount; i > 1; --i)
        std::swap(order_[i - 1], order_[shuffle.Below(i)]);

    SplitMix64 signs(seed ^ 0x5349474E53000001ull);
    for (std::size_t i = 0; i < chipCount;) {
        std::uint64_t word = signs.Next();
        for (int k = 0; k < 64 && i < chipCount; ++k, ++i, word >>= 1)
            signs_[i] = (word & 1u) ? 1 : -1;
    }

    SplitMix64 dither(seed ^ 0x4449544845520001ull);
    for (double& d : dither_)
        d = dither.Unit();
}

std::vector<int> EmbedFrame(const MarkLayout& layout, const std::vector<double>& host,
                            const int (&quanta)[kPositionCount],
                            const std::vector<std::uint8_t>& frameBits, double delta)
{
    std::vector<int> levels(host.size());
    for (std::size_t j = 0; j < host.size(); ++j)
        levels[j] = static_cast<int>(std::lround(host[j] / quanta[j % kPositionCount]));

    const int usedBits = std::min<int>(static_cast<int>(frameBits.size()), kFrameBits);
    struct Move {
        double cost;
        double target;
        std::uint32_t chip;
    };
    std::vector<Move> moves;
    for (int bit = 0; bit < usedBits; ++bit) {
        const std::size_t n = ChipsOfBit(layout, bit);
        if (n == 0)
            continue;
        const double w = 1.0 / std::sqrt(static_cast<double>(n));

        double s = 0.0;
        ForEachChip(layout, bit, [&](std::uint32_t j) { s += layout.Sign(j) * host[j]; });
        s *= w;

        // Nearest point of the bit's lattice: m * delta + dither + bit * delta / 2.
        const double offset = layout.Dither(bit) * delta + frameBits[bit] * delta * 0.5;
        const double goal = std::round((s - offset) / delta) * delta + offset;
        const double shift = (goal - s) * w;

        // Spread the shift evenly, quantize, and measure where the projection lands.
        double realized = 0.0;
        moves.clear();
        ForEachChip(layout, bit, [&](std::uint32_t j) {
            const int q = quanta[j % kPositionCount];
            const double t = host[j] + shift * layout.Sign(j);
            levels[j] = static_cast<int>(std::lround(t / q));
            realized += layout.Sign(j) * levels[j] * q;
            moves.push_back({0.0, t, j});
        });
        realized *= w;

        // Quantization may leave the projection off its goal; step the chips
        // that cost least one quantum each toward it.
        double error = goal - realized;
        const double tolerance = delta / 32.0;
        if (std::fabs(error) <= tolerance)
            continue;
        const int dir = error > 0 ? 1 : -1;
        for (Move& m : moves) {
            const std::uint32_t j = m.chip;
            const int q = quanta[j % kPositionCount];
            const double t = m.target;
            const double now = levels[j] * q - t;
            const double next = (levels[j] + dir * layout.Sign(j)) * q - t;
            m.cost = next * next - now * now;
        }
        std::sort(moves.begin(), moves.end(),
                  [](const Move& a, const Move& b) { return a.cost < b.cost; });
        for (const Move& m : moves) {
            if (std::fabs(error) <= tolerance)
                break;
            const std::uint32_t j = m.chip;
            const double step = quanta[j % kPositionCount] * w;
            if (std::fabs(error - dir * step) >= std::fabs(error))
                continue;
            levels[j] += dir * layout.Sign(j);
            error -= dir * step;
        }
    }
    return levels;
}

std::vector<double> Project(const MarkLayout& layout, const std::vector<double>& values)
{
    std::vector<double> projections(kFrameBits, 0.0);
    for (int bit = 0; bit < kFrameBits; ++bit) {
        const std::size_t n = ChipsOfBit(layout, bit);
        if (n == 0)
            continue;
        double s = 0.0;
        ForEachChip(layout, bit, [&](std::uint32_t j) { s += layout.Sign(j) * values[j]; });
        projections[bit] = s / std::sqrt(static_cast<double>(n));
    }
    return projections;
}

int ReadFrame(const MarkLayout& layout, const std::vector<double>& projections, double delta,
              std::uint8_t (&payload)[kMaxPayload])
{
    auto bitAt = [&](int bit) -> unsigned {
        const double r = (projections[bit] - layout.Dither(bit) * delta) / (delta * 0.5);
        const long long n = std::llround(r);
        return static_cast<unsigned>(n & 1);
    };
    auto byteAt = [&](int index) -> std::uint8_t {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k)
            v = (v << 1) | bitAt(index * 8 + k);
        return static_cast<std::uint8_t>(v);
    };

    const int length = byteAt(0);
    if (length < 1 || length > kMaxPayload)
        return 0;
    std::uint8_t bytes[1 + kMaxPayload];
    bytes[0] = static_cast<std::uint8_t>(length);
    for (int i = 0; i < length; ++i)
        bytes[1 + i] = byteAt(1 + i);
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc = (crc << 8) | byteAt(1 + length + i);
    if (crc != Crc32(bytes, static_cast<std::size_t>(length) + 1))
        return 0;
    std::copy(bytes + 1, bytes + 1 + length, payload);
    return length;
}

}  // namespace lumo::picmark
