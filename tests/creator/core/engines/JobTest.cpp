// The job shape the windows run their work in: reports on the job's thread
// in order, stop and wake, the two endings, a restart, and reports queued
// before anybody connected.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "creator/core/engines/xJob.h"
#include "tests/common/QtWait.h"

using lumo::test::PumpUntil;

namespace {

// What a job delivered, and whether all of it came on the GUI thread.
struct Log {
    explicit Log(xJob& job) {
        QObject::connect(&job, &xJob::progress, &job, [this](int p) {
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            values.push_back(p);
        });
        QObject::connect(&job, &xJob::finished, &job, [this] {
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            valuesAtEnd = int(values.size());
            ++finished;
        });
    }
    std::vector<int> values;
    int valuesAtEnd = -1;
    int finished = 0;
    bool onGuiThread = true;
};

// A gate the work waits at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Leaves the pending deliveries nowhere to hide.
void DeliverPosted() { QCoreApplication::sendPostedEvents(); }

}  // namespace

// Reports of the work and of a thread it waits for, each in its order, all
// before finished; the work's captures are gone by then.
TEST(Job, ReportsArriveOnTheGuiThreadInOrderBeforeFinished) {
    xJob job;
    Log log(job);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool releasedAtEnd = false;
    QObject::connect(&job, &xJob::finished, &job, [&] { releasedAtEnd = watch.expired(); });
    job.start([held = std::move(held)](xJob::Control& control) {
        for (int p = 0; p < 50; ++p) control.reportProgress(p);
        std::thread helper([&control] {
            for (int p = 50; p < 100; ++p) control.reportProgress(p);
        });
        helper.join();
    });
    ASSERT_TRUE(PumpUntil([&] { return log.finished == 1; }));
    EXPECT_FALSE(job.isRunning());
    std::vector<int> expected;
    for (int p = 0; p < 100; ++p) expected.push_back(p);
    EXPECT_EQ(log.values, expected);
    EXPECT_EQ(log.valuesAtEnd, 100);
    EXPECT_TRUE(log.onGuiThread);
    EXPECT_TRUE(releasedAtEnd);
}

// A stop reaches the work however it waits, and stopAndWait returns once it
// returned.
TEST(Job, StopEndsTheWorkWhereverItWaits) {
    const std::vector<std::function<void(xJob::Control&)>> waits{
        [](xJob::Control& c) { c.waitForWake(); },
        [](xJob::Control& c) { c.waitForWake(std::chrono::hours(1)); },
        [](xJob::Control&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
    };
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        xJob job;
        Log log(job);
        std::atomic<bool> waiting{false}, ended{false};
        job.start([&, wait = waits[i]](xJob::Control& control) {
            waiting = true;
            while (!control.stopRequested()) wait(control);
            ended = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return waiting.load(); }));
        EXPECT_TRUE(job.isRunning());
        job.stop();
        ASSERT_TRUE(PumpUntil([&] { return log.finished == 1; }));
        EXPECT_TRUE(ended);
        EXPECT_FALSE(job.isRunning());
    }
    xJob job;
    std::atomic<bool> ended{false};
    job.start([&](xJob::Control& control) {
        control.waitForWake();
        ended = control.stopRequested();
    });
    job.stopAndWait();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(job.isRunning());
}

// Work that throws ends its run as one that returns: its reports so far and
// the end still arrive, and the job can run again.
TEST(Job, WorkThatThrowsStillEnds) {
    xJob job;
    Log log(job);
    job.start([](xJob::Control& control) {
        control.reportProgress(10);
        throw std::runtime_error("the work failed");
    });
    ASSERT_TRUE(PumpUntil([&] { return log.finished == 1; }));
    EXPECT_EQ(log.values, std::vector<int>{10});
    EXPECT_FALSE(job.isRunning());
    job.start([](xJob::Control& control) { control.reportProgress(20); });
    ASSERT_TRUE(PumpUntil([&] { return log.finished == 2; }));
    EXPECT_EQ(log.values, (std::vector<int>{10, 20}));
}

// A wake given before the wait is kept for it, and used up by it.
TEST(Job, WakeIsKeptForOneWait) {
    xJob job;
    Gate gate;
    std::atomic<int> step{0};
    std::atomic<bool> secondTimedOut{false};
    job.start([&](xJob::Control& control) {
        gate.pass();  // woken before this
        control.waitForWake();
        step = 1;
        secondTimedOut = !control.waitForWake(std::chrono::milliseconds(20));
        control.waitForWake();
        step = 2;
    });
    job.wake();
    gate.open();
    ASSERT_TRUE(PumpUntil([&] { return step.load() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return secondTimedOut.load(); }));
    EXPECT_EQ(step.load(), 1);
    job.wake();
    ASSERT_TRUE(PumpUntil([&] { return step.load() == 2; }));
}

// Destroying a running job (Join) stops it and returns once the work did;
// what it reported is never delivered.
TEST(Job, DestructionStopsAndJoins) {
    std::atomic<bool> ended{false};
    std::atomic<bool> waiting{false};
    int delivered = 0;
    QObject receiver;
    {
        xJob job;
        QObject::connect(&job, &xJob::progress, &receiver, [&] { ++delivered; });
        QObject::connect(&job, &xJob::finished, &receiver, [&] { ++delivered; });
        job.start([&](xJob::Control& control) {
            control.reportProgress(1);
            waiting = true;
            control.waitForWake();
            control.reportProgress(2);
            ended = true;
        });
        ASSERT_TRUE(lumo::test::WaitUntil([&] { return waiting.load(); }));
    }
    EXPECT_TRUE(ended);
    DeliverPosted();
    EXPECT_EQ(delivered, 0);
}

// LetFinish: a job destroyed inside a blocking call returns at once and the
// work ends on its own afterwards; one destroyed while idle joins; a call
// asked for after a stop is refused.
TEST(Job, LetFinishLeavesABlockingCallToEndAlone) {
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> inside{false};
    auto job = std::make_unique<xJob>(xJob::Ending::LetFinish);
    job->start([gate, ended, &inside](xJob::Control& control) {
        if (!control.enterBlockingCall()) return;
        inside = true;
        gate->pass();
        control.leaveBlockingCall();
        *ended = control.stopRequested();
    });
    ASSERT_TRUE(lumo::test::WaitUntil([&] { return inside.load(); }));
    std::weak_ptr<Gate> watch = gate;
    job.reset();  // would hang here if it waited for the gate
    EXPECT_FALSE(*ended);
    gate->open();
    gate.reset();
    ASSERT_TRUE(lumo::test::WaitUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(*ended);

    std::atomic<bool> idleEnded{false};
    std::atomic<bool> refused{false};
    auto idle = std::make_unique<xJob>(xJob::Ending::LetFinish);
    std::atomic<bool> waiting{false};
    idle->start([&](xJob::Control& control) {
        waiting = true;
        control.waitForWake();
        refused = !control.enterBlockingCall();
        idleEnded = true;
    });
    ASSERT_TRUE(lumo::test::WaitUntil([&] { return waiting.load(); }));
    idle.reset();
    EXPECT_TRUE(idleEnded);
    EXPECT_TRUE(refused);
}

// Reports wait in the queue for whoever connects before the loop runs; a new
// start drops those of the run before.
TEST(Job, QueuedReportsReachLateConnectionsAndOnlyTheCurrentRun) {
    xJob job;
    job.start([](xJob::Control& control) { control.reportProgress(7); });
    ASSERT_TRUE(lumo::test::WaitUntil([&] { return !job.isRunning(); }));
    Log late(job);
    ASSERT_TRUE(PumpUntil([&] { return late.finished == 1; }));
    EXPECT_EQ(late.values, std::vector<int>{7});

    job.start([](xJob::Control& control) { control.reportProgress(1); });
    ASSERT_TRUE(lumo::test::WaitUntil([&] { return !job.isRunning(); }));
    job.start([](xJob::Control& control) { control.reportProgress(2); });
    ASSERT_TRUE(PumpUntil([&] { return late.finished == 2; }));
    DeliverPosted();
    EXPECT_EQ(late.values, (std::vector<int>{7, 2}));
    EXPECT_EQ(late.finished, 2);
}
