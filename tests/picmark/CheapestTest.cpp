// The cheapest step is the first smallest value, as std::min_element finds
// it, whichever form runs.
#include <algorithm>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Cheapest.h"

using lumo::picmark::Cheapest;

namespace {

// Infinity marks an entry that is taken. It never wins unless every entry is infinite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ties must go to the lowest index, as std::min_element picks. For {4, 1, 3, 2, 6, 1, 1, 9} the
// answer is 1, not 5 or 6. For 0.0 and -0.0, which compare equal, the answer is 1. For all
// infinities it is 0.
TEST(CheapestTest, FindsTheFirstSmallest) {
    const struct {
        const char* name;
        std::vector<double> values;
    } cases[] = {
        {"one", {3.0}},
        {"three, in the tail only", {2.0, 1.0, 1.0}},
        {"all equal", {5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0}},
        {"equal in two lanes", {4.0, 1.0, 3.0, 2.0, 6.0, 1.0, 1.0, 9.0}},
        {"equal in one lane", {4.0, 2.0, 3.0, 5.0, 4.0, 2.0, 3.0, 5.0, 1.0, 7.0, 1.0, 7.0}},
        {"smallest in the tail", {4.0, 4.0, 4.0, 4.0, 4.0, 0.5}},
        {"taken ones infinite", {kInf, kInf, 2.0, kInf, kInf, 2.0, kInf}},
        {"all infinite", {kInf, kInf, kInf, kInf, kInf}},
        {"zero and negative zero", {1.0, 0.0, -0.0, 0.0, 1.0}},
    };
    // The path printed shows in the log whether the AVX2 code or the plain code was the one
    // checked.
    std::cout << "[ cheapest ] checked: " << (lumo::picmark::CheapestUsesAvx2() ? "AVX2" : "plain") << "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want =
            static_cast<std::size_t>(std::min_element(c.values.begin(), c.values.end()) - c.values.begin());
        EXPECT_EQ(Cheapest(c.values.data(), c.values.size()), want);
    }
    // An empty list gives index 0, and nothing is read through the null pointer.
    EXPECT_EQ(Cheapest(nullptr, 0), 0u);

    // Picture-sized lists of few distinct costs, some taken.
    std::mt19937 rng(17);
    // The fixed seed 17 makes a failing trial reproducible. Lengths run from 1 to 700.
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> values(1 + rng() % 700);
        // One entry in five is infinite on average. The rest take one of nine values from 0 to 2.0
        // in steps of 0.25, so ties are frequent.
        for (double& v : values) v = rng() % 5 == 0 ? kInf : static_cast<double>(rng() % 9) * 0.25;
        const auto want = static_cast<std::size_t>(std::min_element(values.begin(), values.end()) - values.begin());
        ASSERT_EQ(Cheapest(values.data(), values.size()), want) << "trial " << trial;
    }
}

}  // namespace
