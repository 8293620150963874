#include "transcodecore/LumoTranscodeCore.h"

#include <cstdint>
#include <cstring>

#include "platform/ByteOrder.h"
#include "transcodecore/ScrambleKey.h"

void Dec2(const unsigned char* src, unsigned char* dst, int len, unsigned int key) {
    if (len <= 0 || !src || !dst) return;
    const size_t n = size_t(len);
    if (src != dst) std::memmove(dst, src, n);

    // Word phase: little-endian words; each word's key is the previous
    // scrambled word, and its top byte picks the next rotation.
    uint32_t k = key;
    uint32_t t = 0;
    const size_t words = n / 4;
    for (size_t i = 0; i < words; ++i) {
        unsigned char* p = dst + 4 * i;
        const uint32_t c = lumo::GetLE32(p);
        const uint32_t next = (c >> 24) & 31;
        const uint32_t x = c ^ k;
        const uint32_t r = lumo::kScrambleRotations[t] & 31;
        const uint32_t plain = (x >> ((32 - r) & 31)) + (x << r);
        lumo::PutLE32(p, plain);
        k = c;
        t = next;
    }

    // Tail phase: byte j uses byte j of the key as given; each scrambled
    // byte picks the next byte's rotation.
    uint32_t r = t & 7;
    for (size_t j = 0; 4 * words + j < n; ++j) {
        unsigned char* p = dst + 4 * words + j;
        const uint8_t b = *p;
        const uint8_t y = uint8_t(b ^ uint8_t(key >> (8 * j)));
        *p = r == 0 ? y : uint8_t(y << r | y >> (8 - r));
        r = b & 7;
    }
}
