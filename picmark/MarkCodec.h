// The mark itself, independent of the file format: a frame of bits carried by
// keyed spread-transform dither modulation over a set of DCT coefficients
// ("chips"). Each bit owns a keyed, scattered subset of the chips; the host
// values of those chips are projected onto a keyed +/-1 direction and the
// projection is moved onto one of two interleaved lattices of step `delta`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumo::picmark {

// Coefficients used in every 8x8 luminance block, in natural (row-major)
// order: the mid frequencies with row + column from 3 to 5.
inline constexpr int kPositionCount = 13;
inline constexpr int kPositions[kPositionCount] = {
    3, 10, 17, 24,          // r + c = 3
    4, 11, 18, 25, 32,      // r + c = 4
    12, 19, 26, 33,         // r + c = 5, the four nearest the diagonal
};

inline constexpr int kMaxPayload = 64;
// Frame: length byte, payload, CRC-32 of length byte and payload.
inline constexpr int kFrameBits = 8 + 8 * kMaxPayload + 32;
inline constexpr int kMinChipsPerBit = 16;

// The key used when no other is configured.
inline constexpr std::string_view kDefaultKey = "picmark:luma-stdm:1";

// The key from the environment, else the default.
std::string_view CurrentKey();

// Lattice step for an embedding strength (integer strengths 1..255).
int StrengthStep(int strength);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// Frame bits, most significant bit of each byte first.
std::vector<std::uint8_t> BuildFrame(const std::uint8_t* payload, int length);

// Keyed assignment of chips to frame bits.
class MarkLayout {
public:
    MarkLayout(std::string_view key, std::size_t chipCount);

    std::size_t ChipCount() const { return signs_.size(); }
    // Chips of frame bit `bit` are Order()[bit + m * kFrameBits] for m = 0, 1, ...
    const std::vector<std::uint32_t>& Order() const { return order_; }
    int Sign(std::size_t chip) const { return signs_[chip]; }
    double Dither(int bit) const { return dither_[bit]; }

private:
    std::vector<std::uint32_t> order_;
    std::vector<std::int8_t> signs_;
    std::vector<double> dither_;
};

// Embeds `frameBits` (a prefix of the frame) into the host chip values
// (dequantized coefficients) and returns the level of every chip, quantized
// with quanta[chip % kPositionCount]. Chips of bits beyond the frame are
// only requantized.
std::vector<int> EmbedFrame(const MarkLayout& layout, const std::vector<double>& host,
                            const int (&quanta)[kPositionCount],
                            const std::vector<std::uint8_t>& frameBits, double delta);

// Projections of the chip values for every frame bit.
std::vector<double> Project(const MarkLayout& layout, const std::vector<double>& values);

// Reads a frame with lattice step `delta` from the projections. Returns the
// payload length (1..kMaxPayload) and fills `payload`, or 0 when the length
// or the CRC does not check.
int ReadFrame(const MarkLayout& layout, const std::vector<double>& projections, double delta,
              std::uint8_t (&payload)[kMaxPayload]);

}  // namespace lumo::picmark
