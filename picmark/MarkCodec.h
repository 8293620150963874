// The mark itself, independent of the file format: a frame of bits (length,
// payload, keyed CRC-32, then BCH parity that mends a few wrong bits before
// the CRC is checked) spread over "chips", the low-frequency 8x8 DCT
// values of the luminance. Each bit owns a keyed, scattered subset of the
// chips and a keyed +/-1 sign per chip; the bit is the sign of the signed sum
// of its chips. Embedding is informed: a bit whose host sum already carries
// the right sign with the wanted margin is left alone, any other is moved just
// far enough, the change spread over its chips by a texture mask. Reading
// needs neither the mask nor the host, only the DCT of the decoded pixels, so
// it does not depend on the quantisation tables of whatever saved the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BchCode.h"

namespace lumo::picmark {

// Coefficients used in every 8x8 luminance block, in natural (row-major)
// order: the lowest AC frequencies, whose quantisation steps stay small at
// every quality a picture is shared with.
inline constexpr int kPositionCount = 9;
inline constexpr int kPositions[kPositionCount] = {1, 8, 16, 9, 2, 3, 10, 17, 24};

inline constexpr int kMaxPayload = 64;
constexpr int FrameBits(int length) { return 8 + 8 * length + 32; }
inline constexpr int kMaxFrameBits = FrameBits(kMaxPayload);

// Bits of the frame as it is embedded: the data bits and the parity.
constexpr int CodedFrameBits(int length) { return FrameBits(length) + kBchParityBits; }

// A picture carries a frame when it has this many chips per data bit.
inline constexpr int kMinChipsPerBit = 64;

// The key used when no other is configured.
inline constexpr std::string_view kDefaultKey = "picmark:luma-iss:2";

// The key from the environment, else the default.
std::string_view CurrentKey();

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Frame bits, most significant bit of each byte first: length byte, payload,
// CRC-32 over a key digest, the length byte and the payload.
std::vector<std::uint8_t> BuildFrame(std::string_view key, const std::uint8_t* payload, int length);

// BuildFrame followed by its BCH parity: the bits that are embedded.
std::vector<std::uint8_t> BuildCodedFrame(std::string_view key, const std::uint8_t* payload, int length);

// Keyed order and signs of the chips of one picture geometry. Chip order[i]
// belongs to frame bit i % FrameBits(length).
class MarkLayout {
public:
    MarkLayout(std::string_view key, std::size_t chipCount);

    const std::string& Key() const { return key_; }
    std::size_t ChipCount() const { return order_.size(); }
    const std::vector<std::uint32_t>& Order() const { return order_; }
    // +1 or -1.
    int Sign(std::size_t chip) const { return signs_[chip]; }
    // Sign(Order()[i]).
    int SignInOrder(std::size_t i) const { return signsInOrder_[i]; }

private:
    std::string key_;
    std::vector<std::uint32_t> order_;
    std::vector<std::int8_t> signs_;
    std::vector<std::int8_t> signsInOrder_;
};

// The layout for a key and chip count, built once and kept while it is used.
// The last few are cached; any thread may call this. One lock guards the
// cache and is held only to look up or insert, never while a layout is built.
std::shared_ptr<const MarkLayout> LayoutFor(std::string_view key, std::size_t chipCount);

// Changes to the chips that carry `frameBits` with a normalised margin
// `margin` (the signed sum of a bit's n chips reaches margin * sqrt(n)),
// spread in proportion to `mask` (one weight for every `maskStride`
// consecutive chips). When the changes together would exceed
// `energyBudget` (sum of squares), the margin is lowered until they fit, but
// not below `floor`: a picture whose content needs more than the budget for
// that gets the floor margin and a larger change. Chips of bits past the
// frame stay unchanged. Returns the margin used.
// `extra`, when not empty, adds a normalised margin per frame bit on top.
// No chip changes by more than `maxScale` times its mask weight: a bit whose
// chips cannot reach its margin within that gets them all at that bound.
double PlanChanges(const MarkLayout& layout, const std::vector<float>& host, const std::vector<float>& mask,
                   std::size_t maskStride, const std::vector<std::uint8_t>& frameBits, double margin, double floor,
                   double energyBudget, std::vector<float>& changes, const std::vector<float>& extra = {},
                   double maxScale = 1e300);

// Per chip: the frame bit it belongs to in a frame of `frame` bits.
void ChipBits(const MarkLayout& layout, std::size_t frame, std::vector<std::uint16_t>& bitOf);

// PlanChanges with the chips' bits from ChipBits.
double PlanChanges(const MarkLayout& layout, const std::vector<std::uint16_t>& bitOf, const std::vector<float>& host,
                   const std::vector<float>& mask, std::size_t maskStride, const std::vector<std::uint8_t>& frameBits,
                   double margin, double floor, double energyBudget, std::vector<float>& changes,
                   const std::vector<float>& extra, double maxScale);

// What PlanChanges needs of the chips of one frame bit.
struct BitPlan {
    double along = 0.0;  // the sum of Sign(chip) * host value
    double mask = 0.0;   // the sum of the chips' mask weights
    double mask2 = 0.0;  // the sum of their squares
    std::size_t n = 0;   // how many chips
};

// PlanChanges from the sums of each bit's chips: `scales` gets per bit the
// signed scale of its mask (a chip changes by Sign(chip) * scale * weight).
// Returns the margin used.
double PlanScales(const std::vector<BitPlan>& bits, const std::vector<std::uint8_t>& frameBits, double margin,
                  double floor, double energyBudget, const std::vector<float>& extra, double maxScale,
                  std::vector<double>& scales);

// The normalised margin of every frame bit in `values` (negative when the
// bit has the wrong sign).
void BitMargins(const MarkLayout& layout, const std::vector<float>& values, const std::vector<std::uint8_t>& frameBits,
                std::vector<float>& margins);

// The smallest normalised margin of the frame's bits in `values`, negative
// when a bit has the wrong sign.
double WeakestMargin(const MarkLayout& layout, const std::vector<float>& values,
                     const std::vector<std::uint8_t>& frameBits);

// Reads a frame of any length from the chip values: a coded frame, mended by
// its parity, else a frame without parity (as earlier versions wrote).
// Returns the payload length (1..kMaxPayload) and fills `payload`, or 0 when
// no length gives a frame whose length byte and CRC check. `mended` gets the
// number of bits the parity mended.
int ReadFrame(const MarkLayout& layout, const std::vector<float>& values, std::uint8_t (&payload)[kMaxPayload],
              int* mended = nullptr);

// Reads a coded frame of the one length `length` only.
bool ReadCodedFrame(const MarkLayout& layout, const std::vector<float>& values, int length,
                    std::uint8_t (&payload)[kMaxPayload], int* mended = nullptr);

// The chip values in layout order, each with its sign: what every frame
// length sums, gathered once for readers that try several.
void SignedInOrder(const MarkLayout& layout, const std::vector<float>& values, std::vector<float>& ordered);

// ReadFrame and ReadCodedFrame from values SignedInOrder gathered.
int ReadFrameInOrder(const MarkLayout& layout, const std::vector<float>& ordered, std::uint8_t (&payload)[kMaxPayload],
                     int* mended = nullptr);
bool ReadCodedFrameInOrder(const MarkLayout& layout, const std::vector<float>& ordered, int length,
                           std::uint8_t (&payload)[kMaxPayload], int* mended = nullptr);

// The same from the signed sums of the frame's bits (sums[b]: the sum over
// the chips of bit b of Sign(chip) * value, in layout order).
bool ReadCodedSums(const MarkLayout& layout, const std::vector<double>& sums, int length,
                   std::uint8_t (&payload)[kMaxPayload], int* mended = nullptr);

}  // namespace lumo::picmark
