/*
 * Tests xHashJob, which runs a file hash and is polled with wait(ms). wait returns a percent, or
 * kFinished once the run is over; getHash then gives the text, or an empty string. Progress and
 * result reach the job through the static onProgress and onResult, so a test can call them
 * directly to inject a monitor report. Gate holds readers at the beforePiece hook until it is
 * opened, pinning a run at a known point.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "creator/core/engines/xHashJob.h"
#include "tests/creator/support/HashTestSupport.h"

namespace fs = std::filesystem;
using lumo::test::CoreutilsFilmHash;
using lumo::test::ScratchFolder;
using lumo::test::ThreadCount;

namespace {

// Holds every reader before each piece until opened; every copy opens it when
// it goes out of scope, so a failed test does not leave readers waiting.
class Gate {
public:
    // Shared by every copy of a Gate: the open flag is guarded by the mutex, and opened wakes the
    // readers waiting on it.
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    Gate() : state_(std::make_shared<State>()) {}
    Gate(const Gate&) = default;  // a copy opens the same gate
    ~Gate() { open(); }
    void open() {
        const std::lock_guard<std::mutex> guard(state_->mutex);
        state_->open = true;
        state_->opened.notify_all();
    }
    // The hook holds its own shared_ptr to State, so readers can still wait on it after every Gate
    // copy is gone. The wait predicate lets a reader that arrives after open pass at once.
    std::function<void(int32_t)> hook() const {
        return [state = state_](int32_t) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->opened.wait(lock, [&] { return state->open; });
        };
    }

private:
    std::shared_ptr<State> state_;
};

// Polls up to 1200 times with 50 ms waits, about a minute at most. Returns every non-finished
// value seen, in order, so callers can check the percent sequence.
std::vector<int> WaitUntilFinished(xHashJob& job) {
    std::vector<int> seen;
    for (int turn = 0; turn < 1200; ++turn) {
        const int r = job.wait(50);
        if (r == xHashJob::kFinished) return seen;
        seen.push_back(r);
    }
    ADD_FAILURE() << "the job did not finish";
    return seen;
}

TEST(HashJob, PercentStaysAtMost98UntilTheHashArrives) {
    const fs::path file = ScratchFolder("job") / "paced";
    lumo::test::WriteFile(file, lumo::test::RandomBytes(2'500'000, 11));
    xFileHash::Options options;
    options.beforePiece = [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
    xHashJob job(file.u16string(), options);
    const std::vector<int> seen = WaitUntilFinished(job);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(*std::max_element(seen.begin(), seen.end()), 0);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0) << i;
        EXPECT_LE(seen[i], 98) << i;
        if (i) { EXPECT_GE(seen[i], seen[i - 1]) << i; }
    }
    // Below 100 while running, and 100 only once the run has finished with a hash.
    EXPECT_EQ(job.wait(0), 100);
    EXPECT_EQ(job.getHash(), CoreutilsFilmHash(file, 16'384));
}

TEST(HashJob, OnePercentIsNotFinished) {
    const fs::path file = ScratchFolder("job-one") / "f";
    lumo::test::WriteFile(file, lumo::test::RandomBytes(100'000, 12));
    Gate gate;
    xFileHash::Options options;
    options.beforePiece = gate.hook();
    xHashJob job(QString::fromStdU16String(file.u16string()), options);
    // Declared after job, so it is destroyed first and opens the gate before the job's destructor
    // joins readers that are still held.
    const Gate opener = gate;             // opens before the job joins its readers
    xHashJob::onProgress(u"", 2, false);  // what the monitor reports at 2 %
    // A monitor report of 2 % must read back as 1, a plain percent that is not taken as finished
    // while the gate still holds the run.
    EXPECT_EQ(job.wait(0), 1);
    gate.open();
    WaitUntilFinished(job);
    EXPECT_EQ(job.wait(0), 100);
    EXPECT_EQ(job.getHash(), CoreutilsFilmHash(file, 16'384));
}

TEST(HashJob, FailedStartEndsAtOnceWithoutHash) {
    const fs::path dir = ScratchFolder("job-fail");
    const int threadsBefore = lumo::test::ThreadBaseline();
    xHashJob job((dir / "missing").u16string());
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // With no file the job ends inside its constructor. The first wait gives kFinished, and a
    // later one gives 0, with an empty hash.
    EXPECT_EQ(job.wait(0), xHashJob::kFinished);
    EXPECT_EQ(job.getHash(), "");
    EXPECT_EQ(job.wait(0), 0);
}

TEST(HashJob, FileThatShrinksEndsWithoutHash) {
    const fs::path file = ScratchFolder("job-shrink") / "f";
    lumo::test::WriteFile(file, lumo::test::RandomBytes(2'500'000, 13));
    xFileHash::Options options;
    options.beforePiece = [&](int32_t piece) {
        // Cutting the file to 100,000 bytes before piece 1 makes the hasher end with an error, so
        // the job must end without a hash and below 100.
        if (piece == 1) fs::resize_file(file, 100'000);
    };
    xHashJob job(file.u16string(), options);
    WaitUntilFinished(job);
    EXPECT_EQ(job.getHash(), "");
    EXPECT_LT(job.wait(0), 100);
}

TEST(HashJob, CloseWhileHashingJoinsTheHasherFirst) {
    const fs::path file = ScratchFolder("job-close") / "f";
    lumo::test::WriteFile(file, lumo::test::RandomBytes(2'500'000, 14));
    const int threadsBefore = lumo::test::ThreadBaseline();
    std::atomic<int> pieces{0};
    xFileHash::Options options;
    options.beforePiece = [&](int32_t) {
        ++pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto job = std::make_unique<xHashJob>(file.u16string(), options);
    // Waits until three pieces have started, so close meets a reader mid-run. At 5 ms per piece,
    // the 153-piece run is far from its end.
    for (int turn = 0; pieces < 3; ++turn) {
        ASSERT_LT(turn, 60'000) << "the reader did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // close must join the hasher's threads before returning. After that the job reads as finished
    // with no hash.
    job->close();
    EXPECT_EQ(lumo::test::SettledThreadCount(threadsBefore), threadsBefore);
    EXPECT_EQ(job->wait(0), xHashJob::kFinished);
    EXPECT_EQ(job->getHash(), "");
    job.reset();
    // Without a current job the callbacks do nothing.
    xHashJob::onProgress(u"", 50, false);
    xHashJob::onResult(u"", "0D3CED9BEC10A777AEC23CCC353A8C08A633045E");
    xHashJob::onProgress(u"", 0, true);
}

}  // namespace
