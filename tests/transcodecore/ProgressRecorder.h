/*
 * Records every message a client of the core receives as a triple of message, task id and value,
 * appended under one mutex. Each new message wakes every waiter on the condition variable, and
 * each waiter rechecks its own condition over the whole list. The waits therefore also see
 * messages that came before the wait began. Messages and Count return snapshots, so tests can
 * inspect them while the core keeps calling in.
 */
#pragma once
// A client callback of the core for the tests: it records every message.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ILumoCallBack.h"
#include "ITaskManager.h"

namespace lumo::test {

// The messages a client of the core receives, in order.
class ProgressRecorder final : public ILumoCallBack {
public:
    // Always returns 0. Waking all waiters matters because several waits with different conditions
    // may block at once.
    int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({message, taskId, value});
        cv_.notify_all();
        return 0;
    }
    // Until a message satisfies pred; false after the limit.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form absorbs spurious wakeups and, on timeout, returns the condition's
        // last result. A match anywhere in the list counts, not only the newest message.
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& m : messages_)
                if (pred(m)) return true;
            return false;
        });
    }
    // The count is absolute over the recorder's life. A caller waiting for one more message passes
    // the current Count plus one.
    bool WaitForCount(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    bool WaitForDone(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the latest message is checked, with index 0 as the message and index 2 as the
        // value. If anything arrives after the done value and before this check runs, the wait
        // stays false.
        return cv_.wait_for(lock, limit, [&] {
            return !messages_.empty() && messages_.back()[0] == LUMO_MSG_PROGRESS &&
                   messages_.back()[2] == LUMO_PROGRESS_DONE;
        });
    }
    // Returns a copy, so the caller can iterate it without holding the lock.
    std::vector<std::array<int32_t, 3>> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::array<int32_t, 3>> messages_;
};

}  // namespace lumo::test
