#pragma once
// The rotation table and the fixed key of the scrambled configuration files
// (Filters.xml, configure.xml). Shared by the descrambler and the build tool
// that scrambles the plain files; changing either invalidates stored files.
#include <array>
#include <cstdint>

namespace lumo {

inline constexpr std::array<uint32_t, 32> kScrambleRotations = {
    7,  14, 22, 22, 5,  3,  22, 28, 28, 9,  3,  16, 6, 27, 28, 5,
    31, 23, 9,  10, 23, 16, 31, 23, 28, 12, 16, 24, 3, 15, 21, 10,
};

inline constexpr uint32_t kConfigFileKey = 0x59AFCF5Bu;

constexpr bool RotationsInRange() {
    for (uint32_t r : kScrambleRotations)
        if (r < 1 || r > 31) return false;
    return true;
}
static_assert(RotationsInRange(), "every rotation count must be 1..31 so the word phase can be inverted");

}  // namespace lumo
