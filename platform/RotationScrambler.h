#pragma once
// The rotating scrambler of stored texts and configuration files. Words
// (little-endian) are rotated right by the table entry that the previous
// scrambled word's top byte picks, and keyed with that previous word (the
// first with the key); the bytes after the last whole word are rotated by
// the low bits of the previous scrambled byte and keyed with the key's
// bytes. The table and key are the caller's; `destination` may be `source`.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ByteOrder.h"

namespace lumo {

using RotationTable = std::array<uint32_t, 32>;

inline void ScrambleRotating(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key,
                             const RotationTable& rotations) {
    if (length == 0) return;
    if (source != destination) std::memmove(destination, source, length);
    uint32_t running = key;
    uint32_t index = 0;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* p = destination + 4 * i;
        const uint32_t out = std::rotr(GetLE32(p), int(rotations[index] & 31)) ^ running;
        PutLE32(p, out);
        running = out;
        index = (out >> 24) % 32;
    }
    uint32_t bits = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t out = uint8_t(std::rotr(*p, int(bits)) ^ uint8_t(key >> (8 * j)));
        *p = out;
        bits = out % 8;
    }
}

inline void UnscrambleRotating(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key,
                               const RotationTable& rotations) {
    if (length == 0) return;
    if (source != destination) std::memmove(destination, source, length);
    uint32_t running = key;
    uint32_t index = 0;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* p = destination + 4 * i;
        const uint32_t stored = GetLE32(p);
        PutLE32(p, std::rotl(stored ^ running, int(rotations[index] & 31)));
        running = stored;
        index = (stored >> 24) % 32;
    }
    uint32_t bits = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t stored = *p;
        *p = std::rotl(uint8_t(stored ^ uint8_t(key >> (8 * j))), int(bits));
        bits = stored % 8;
    }
}

}  // namespace lumo
