/*
 * Carries one background work at a time and funnels the steps it posts into a queue the owner
 * drains. post appends under mutex_ and calls notify only for the first step since the owner last
 * found the queue empty. runReady drains within a time budget, and runAll drains until the work
 * ends. active_ stays true until the owner sees an empty queue after the work's end, so no last
 * step is missed.
 */
#include "creator/core/engines/xProjectLoader.h"

#include <utility>

xProjectLoader::xProjectLoader(std::function<void(bool)> notify) : notify_(std::move(notify)) {}

xProjectLoader::~xProjectLoader() { cancel(); }

bool xProjectLoader::start(std::function<void(xProjectLoader&)> work) {
    // Refuses while active; otherwise the earlier thread, already finished, is joined before a new
    // one starts.
    if (active_) return false;
    join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        workDone_ = false;
        notified_ = false;
    }
    cancelled_ = false;
    active_ = true;
    thread_ = std::thread([this, work = std::move(work)] {
        work(*this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workDone_ = true;
            // With the work done, notify(true) tells the owner to drain what is left, without
            // waiting for more.
            notified_ = true;
        }
        posted_.notify_all();
        if (notify_) notify_(true);
    });
    return true;
}

void xProjectLoader::post(Step step) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(step));
        // Only the first post of a batch notifies: three posts before runReady give one
        // notify(false).
        wake = !std::exchange(notified_, true);
    }
    posted_.notify_all();
    if (wake && notify_) notify_(false);
}

bool xProjectLoader::runReady(std::chrono::milliseconds budget) {
    if (!active_) return false;
    const auto end = std::chrono::steady_clock::now() + budget;
    for (;;) {
        Step step;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                notified_ = false;
                // active_ drops only when the work has ended and its last step has run.
                if (workDone_) active_ = false;
                return false;
            }
            // The budget is checked before each step. With a budget of 0, no step runs, true is
            // returned and notify(true) is called again.
            if (std::chrono::steady_clock::now() >= end) break;
            step = std::move(queue_.front());
            queue_.pop_front();
        }
        step();
        if (!active_) return false;  // a step cancelled the work
    }
    if (notify_) notify_(true);
    return true;
}

void xProjectLoader::runAll() {
    while (active_) {
        Step step;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sleeps until a step arrives or the work has ended.
            posted_.wait(lock, [this] { return !queue_.empty() || workDone_; });
            if (queue_.empty()) {
                active_ = false;
                break;
            }
            step = std::move(queue_.front());
            queue_.pop_front();
        }
        step();
    }
    join();
}

void xProjectLoader::cancel() {
    // Set before the join: the work must look at cancelled() and return, or the join blocks.
    cancelled_ = true;
    join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Steps the work posted are dropped without running.
    queue_.clear();
    active_ = false;
}

void xProjectLoader::join() {
    if (thread_.joinable()) thread_.join();
}
