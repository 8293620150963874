#include "tools/Scramble.h"

#include <cstring>

#include "platform/ByteOrder.h"
#include "transcodecore/ScrambleKey.h"

namespace lumo {

void Scramble(const unsigned char* src, unsigned char* dst, size_t len, uint32_t key) {
    if (len == 0 || !src || !dst) return;
    if (src != dst) std::memmove(dst, src, len);

    // Word phase, run forward: the descrambler rotates (c ^ k) left by the
    // table entry, so here the plain word is rotated right and keyed.
    uint32_t k = key;
    uint32_t t = 0;
    const size_t words = len / 4;
    for (size_t i = 0; i < words; ++i) {
        unsigned char* p = dst + 4 * i;
        const uint32_t plain = lumo::GetLE32(p);
        const uint32_t r = kScrambleRotations[t] & 31;  // 1..31, checked at compile time
        const uint32_t x = plain >> r | plain << (32 - r);
        const uint32_t c = x ^ k;
        lumo::PutLE32(p, c);
        k = c;
        t = (c >> 24) & 31;
    }

    uint32_t r = t & 7;
    for (size_t j = 0; 4 * words + j < len; ++j) {
        unsigned char* p = dst + 4 * words + j;
        const uint8_t plain = *p;
        const uint8_t y = r == 0 ? plain : uint8_t(plain >> r | plain << (8 - r));
        const uint8_t b = uint8_t(y ^ uint8_t(key >> (8 * j)));
        *p = b;
        r = b & 7;
    }
}

}  // namespace lumo
