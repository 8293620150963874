// The first smallest of an array of values, found without a branch per value.
#pragma once

#include <cstddef>

namespace lumo::picmark {

// The place of the first smallest of `count` values, as std::min_element
// finds it (0 when `count` is 0). No value may be NaN.
std::size_t Cheapest(const double* values, std::size_t count);

// Whether Cheapest looks at four values at a time (the processor has AVX2).
bool CheapestUsesAvx2();

}  // namespace lumo::picmark
