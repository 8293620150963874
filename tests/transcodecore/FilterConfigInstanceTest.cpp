// The process-wide catalogue, reached first from several threads at once,
// loaded from the program folder made current.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transcodecore/FilterConfig.h"

namespace {

TEST(FilterConfigInstance, CreatedOnceFromAnyThread) {
    ASSERT_EQ(chdir(LUMO_PROGRAM_DIR), 0);
    std::atomic<bool> go{false};
    std::vector<const lumo::FilterConfig*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = &lumo::FilterConfig::GetInstance();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_FALSE(seen[0]->filters().empty());
    EXPECT_FALSE(seen[0]->bestGraphs().empty());
    EXPECT_FALSE(seen[0]->filterMaps().empty());
}

}  // namespace
