#pragma once
#include <cstdint>

// Time in units of 100 ns (10,000,000 per second).
using XREFTIME = int64_t;

constexpr XREFTIME XREFTIME_PER_SECOND = 10'000'000;
constexpr XREFTIME XREFTIME_PER_MILLISECOND = 10'000;
