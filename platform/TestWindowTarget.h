/*
 * Records every message posted and every frame presented to it under one mutex, and wakes all
 * waiters through one condition variable after each, so a test can drive code on other threads and
 * then block in WaitForMessages or WaitForFrames before inspecting copies of what arrived.
 */
#pragma once
// A plain window target for tests: it records posted messages and frames and
// lets a test wait for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/WindowTarget.h"

namespace lumo {

class TestWindowTarget : public IWindowTarget {
public:
    // One PostMessage call as it was received, kept in arrival order.
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({message, wParam, lParam});
        changed_.notify_all();
    }
    void PresentFrame(std::shared_ptr<const VideoFrame> frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }
    RECT ClientRect() const override { return clientRect; }

    // Returns a copy, so the caller can read it while other threads keep posting.
    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    size_t FrameCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    std::shared_ptr<const VideoFrame> LastFrame() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.empty() ? nullptr : frames_.back();
    }
    // Waits (at most the hang guard) until count messages arrived.
    bool WaitForMessages(size_t count, std::chrono::milliseconds guard = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is a total since construction, not the number of arrivals since an earlier
        // wait; false means the guard ran out first. The predicate is checked under the lock, so a
        // post that lands before the wait begins is not missed.
        return changed_.wait_for(lock, guard, [&] { return messages_.size() >= count; });
    }
    bool WaitForFrames(size_t count, std::chrono::milliseconds guard = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return frames_.size() >= count; });
    }

    // Tests may overwrite it directly; ClientRect returns it as it stands.
    RECT clientRect{0, 0, 640, 360};

private:
    // Mutable so that the const readers and waits can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    std::vector<std::shared_ptr<const VideoFrame>> frames_;
};

}  // namespace lumo
