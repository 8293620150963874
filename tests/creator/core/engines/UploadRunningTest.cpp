// The upload engine's running and stop flags as its clients read them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "creator/core/engines/xUploadEngine.h"
#include "tests/creator/support/UploadFixture.h"
#include "tests/creator/support/UploadTestSupport.h"

namespace lumo::test {
namespace {

class RunningTest : public UploadFixture {
protected:
    RunningTest() : UploadFixture(false) {}

    bool WaitIdle(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (engine->isRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !engine->isRunning();
    }
};

// A started run counts as running before its worker's first statement, so a
// client that asks right after start() never takes it for idle.
TEST_F(RunningTest, RunningFromStartUntilTheWorkerIsJoined) {
    auto task = HashedTask(1);
    auto tag = AddTag(task, 0, QStringLiteral("a"));
    for (int round = 0; round < 40; ++round) {
        server.scriptSessions({ReplyMode::OkAfter2500ms});
        engine->enqueue({tag});
        engine->start();
        ASSERT_TRUE(engine->isRunning()) << "round " << round;
        EXPECT_FALSE(engine->stopRequested());
        engine->stop();
        EXPECT_FALSE(engine->isRunning());
        EXPECT_TRUE(engine->stopRequested());
    }
}

TEST_F(RunningTest, ARunThatEndsOnItsOwnIsIdleAfterwards) {
    auto task = HashedTask(2);
    auto tag = AddTag(task, 0, QStringLiteral("b"));
    EXPECT_EQ(Run({tag}), (std::vector<int>{1, 3, 9, 12}));
    EXPECT_TRUE(WaitIdle(30000));
    EXPECT_FALSE(engine->stopRequested());
}

TEST_F(RunningTest, AClosedPortEndsTheRunWithoutAStop) {
    Configure(QStringLiteral("127.0.0.1"), 1);
    auto task = HashedTask(3);
    EXPECT_EQ(Run({AddTag(task, 0, QStringLiteral("c"))}), (std::vector<int>{1, 2}));
    EXPECT_TRUE(WaitIdle(30000));
    EXPECT_FALSE(engine->stopRequested());
}

}  // namespace
}  // namespace lumo::test
