// A binary BCH code over GF(2^10) that mends up to kBchCorrectable wrong bits
// in a frame of at most kBchMaxBits bits (data followed by kBchParityBits
// parity bits; shorter frames are shortened codes).
#pragma once

#include <cstdint>
#include <vector>

namespace lumo::picmark {

inline constexpr int kBchCorrectable = 8;
inline constexpr int kBchParityBits = 10 * kBchCorrectable;
inline constexpr int kBchMaxBits = 1023;

// The parity bits of `data` (one bit per byte, first bit first), to be sent
// after it. data.size() + kBchParityBits must not exceed kBchMaxBits.
std::vector<std::uint8_t> BchParity(const std::vector<std::uint8_t>& data);

// Mends `frame` (data then parity, one bit per byte) in place. Returns the
// number of bits mended (0..kBchCorrectable), or -1 when the frame is too far
// from any codeword; then `frame` is left as it was.
int BchMend(std::vector<std::uint8_t>& frame);

}  // namespace lumo::picmark
