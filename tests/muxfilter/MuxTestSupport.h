/*
 * TestNotify implements the CMuxNotify callbacks for tests. WriteAt passes each write to an
 * in-memory byte stream, while OnComplete and OnWriteError record how a run ended and wake any
 * thread blocked in WaitForEnd. One mutex guards the sink and both lists, so the mux's thread and
 * the test thread can call in at any time. The accessors return copies taken under that lock.
 * FailFrom sets the sink's failFrom and failResult.
 */
#pragma once
// A notify target over an in-memory file; waits go through the filter
// harness's hang guard.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "muxfilter/Mux.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/MemoryByteStream.h"

namespace lumo::test {

class TestNotify : public CMuxNotify {
public:
    HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) override {
        std::lock_guard lock(lock_);
        // The sink's result goes straight back to the mux, so a failure set through FailFrom
        // reaches the code under test.
        return sink_.write(position, length, data);
    }
    void OnComplete(bool useStored) override {
        std::lock_guard lock(lock_);
        completions_.push_back(useStored);
        // notify_all is called while the lock is held, after the push. A waiter's predicate then
        // sees the new entry when it wakes.
        cv_.notify_all();
    }
    void OnWriteError(HRESULT error) override {
        std::lock_guard lock(lock_);
        errors_.push_back(error);
        cv_.notify_all();
    }

    // Waits until the run reported its end (completion or error).
    bool WaitForEnd() {
        std::unique_lock lock(lock_);
        // The predicate form also returns at once if the end was reported before the wait began,
        // and it absorbs spurious wakeups. The call returns false only if kHangGuard passes with
        // both lists still empty.
        return cv_.wait_for(lock, kHangGuard, [this] { return !completions_.empty() || !errors_.empty(); });
    }
    void FailFrom(long call, HRESULT result) {
        std::lock_guard lock(lock_);
        sink_.failFrom = call;
        sink_.failResult = result;
    }
    // Returning by value copies the bytes under the lock, so the caller can read them while the
    // mux keeps writing.
    std::vector<uint8_t> Bytes() {
        std::lock_guard lock(lock_);
        return sink_.bytes;
    }
    size_t WriteCalls() {
        std::lock_guard lock(lock_);
        return sink_.calls;
    }
    std::vector<bool> Completions() {
        std::lock_guard lock(lock_);
        return completions_;
    }
    std::vector<HRESULT> Errors() {
        std::lock_guard lock(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    MemoryByteStream sink_;
    std::vector<bool> completions_;
    std::vector<HRESULT> errors_;
};

}  // namespace lumo::test
