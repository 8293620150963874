#pragma once
// The tests' client of ILumoCallBack, the callback through which the mux
// filter and the transcoding core report progress and errors on their own
// threads: it records every message, and its waits end at the first error.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ILumoCallBack.h"
#include "ITaskManager.h"

namespace lumo::test {

struct CoreMessage {
    int32_t message, task, value;
};

// True for a message that reports a failure of a task (anything but
// progress and the notes of a playback).
inline bool IsFailure(const CoreMessage& m) {
    return m.message != LUMO_MSG_PROGRESS && m.message != LUMO_MSG_PLAY_END && m.message != LUMO_MSG_VIDEO_SIZE &&
           m.message != LUMO_MSG_GRAPH_NOTIFY;
}

// Messages arrive on the core's threads; the waits and readers may run on
// any thread. mutex_ guards messages_.
class CoreRecorder final : public ILumoCallBack {
public:
    // How long a conversion of the tests may take.
    static constexpr std::chrono::seconds kLimit{120};

    int32_t OnMessage(int32_t message, int32_t task, int32_t value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({message, task, value});
        changed_.notify_all();
        return 0;
    }

    // Until a message satisfies pred; false after `limit`.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::seconds limit = kLimit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return std::any_of(messages_.begin(), messages_.end(), pred); });
    }
    // Until `n` messages came; false after `limit`.
    bool WaitForCount(size_t n, std::chrono::seconds limit = kLimit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
    }
    // Until the conversion of `task` (of any task when -1) reported 10,000;
    // false at once when an error message of it came first, or after `limit`.
    bool WaitForDone(int32_t task = -1, std::chrono::seconds limit = kLimit) {
        std::unique_lock<std::mutex> lock(mutex_);
        bool done = false;
        changed_.wait_for(lock, limit, [&] {
            for (const CoreMessage& m : messages_) {
                if (task != -1 && m.task != task) continue;
                if (IsFailure(m)) return true;
                if (m.message == LUMO_MSG_PROGRESS && m.value == LUMO_PROGRESS_DONE) return done = true;
            }
            return false;
        });
        return done;
    }

    std::vector<CoreMessage> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CoreMessage> messages_;
};

}  // namespace lumo::test
