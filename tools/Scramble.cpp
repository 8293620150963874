/*
 * Scrambles len bytes from src into dst with the shared rotation count; zero length or a null
 * pointer does nothing.
 */
#include "tools/Scramble.h"

#include "platform/RotationScrambler.h"
#include "transcodecore/ScrambleKey.h"

namespace lumo {

void Scramble(const unsigned char* src, unsigned char* dst, size_t len, uint32_t key) {
    if (len == 0 || !src || !dst) return;
    ScrambleRotating(src, dst, len, key, kScrambleRotations);
}

}  // namespace lumo
