#pragma once
// Scrambles plain bytes so that Dec2 with the same key gives them back.
#include <cstddef>
#include <cstdint>

namespace lumo {

void Scramble(const unsigned char* src, unsigned char* dst, size_t len, uint32_t key);

}  // namespace lumo
