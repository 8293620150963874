/*
 * Descrambles len bytes from src into dst with the given key; does nothing when len is not
 * positive or a buffer is null.
 */
#include "transcodecore/LumoTranscodeCore.h"

#include <cstddef>

#include "platform/RotationScrambler.h"
#include "transcodecore/ScrambleKey.h"

void Dec2(const unsigned char* src, unsigned char* dst, int len, unsigned int key) {
    if (len <= 0 || !src || !dst) return;
    lumo::UnscrambleRotating(src, dst, size_t(len), key, lumo::kScrambleRotations);
}
