#pragma once
// The scrambler that hides the free texts of a JRP file, and their stored
// form: the UTF-16LE bytes, scrambled with the tag key, in base64. Stateless;
// any thread may call these.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumo {

// Rotation amounts, each in 1..31, indexed by the top byte of the previous word.
inline constexpr std::array<uint32_t, 32> kTagRotations = {
    7,  19, 3,  26, 13, 1, 29, 11, 22, 5,  17, 31, 9,  24, 2,  15,
    28, 6,  21, 12, 30, 4, 18, 25, 10, 27, 14, 8,  23, 16, 20, 3,
};
// The fixed key of every stored tag text.
inline constexpr uint32_t kTagKey = 0x5A3C96E1u;

}  // namespace lumo

// `destination` has room for `length` bytes; it may be `source`.
void scrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key);
void unscrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key);

QString encodeTagText(const QString& text);
// Characters outside the base64 alphabet are skipped; an odd last byte is dropped.
QString decodeTagText(const QString& text);
