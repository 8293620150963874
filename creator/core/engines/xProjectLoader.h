#pragma once
// Runs a piece of work on a thread of its own whose results must reach the
// owner's thread one after the other, in the order the work made them: the
// work posts steps, the owner runs them.
//
// Threads:
// - the owner's thread constructs, starts, runs the steps (runReady,
//   runAll), cancels and destroys;
// - the loader thread runs the work, which calls post and cancelled; notify
//   is called on it when the queue turns from empty to not empty, with soon
//   set when the work has ended; the owner's thread calls it with soon set
//   when runReady left steps.
// Locks: mutex_ guards queue_, workDone_ and notified_; it is a leaf, never
// held while a step or the notify callback runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class xProjectLoader {
public:
    using Step = std::function<void()>;

    // notify(soon): steps are ready; soon: run them without waiting for more.
    explicit xProjectLoader(std::function<void(bool soon)> notify);
    xProjectLoader(const xProjectLoader&) = delete;
    xProjectLoader& operator=(const xProjectLoader&) = delete;
    // Cancels the work and joins its thread; steps not run are dropped.
    ~xProjectLoader();

    // Starts the work on a new thread; false while an earlier one is active.
    bool start(std::function<void(xProjectLoader&)> work);
    // Started and not yet at the end of its last step.
    bool active() const { return active_.load(); }

    // Loader thread.
    void post(Step step);
    bool cancelled() const { return cancelled_.load(); }

    // Owner's thread. Runs the steps ready for at most `budget`; true while
    // more remain (the notify callback is called again for them).
    bool runReady(std::chrono::milliseconds budget);
    // Runs every step until the work's end.
    void runAll();
    // Makes the work stop at its next look at cancelled, joins it and drops
    // what it posted.
    void cancel();

private:
    void join();

    std::function<void(bool soon)> notify_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Step> queue_;
    bool workDone_ = false;
    bool notified_ = false;
    std::atomic<bool> active_{false};
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};
