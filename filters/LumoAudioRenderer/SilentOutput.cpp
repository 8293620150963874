// The silent output: a buffer that drains at the format's byte rate.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AudioOutput.h"

namespace lumo::audio {

namespace {

using Clock = std::chrono::steady_clock;

class SilentOutput final : public AudioOutput {
public:
    // capacity_ is bufferMs worth of bytes, at least one frame: 176400 bytes per second and 60 ms
    // give 10584 bytes. bytesPerSecond_ and block_ are at least 1, so the divisions in Update are
    // defined.
    SilentOutput(const PcmFormat& format, int bufferMs)
        : bytesPerSecond_(std::max<uint32_t>(1, format.BytesPerSecond())),
          capacity_(std::max<uint64_t>(uint64_t(format.BytesPerFrame()),
                                       uint64_t(bytesPerSecond_) * uint64_t(bufferMs) / 1000)),
          block_(std::max<uint32_t>(1, uint32_t(format.BytesPerFrame()))) {}

    // The data is never read; only its length is queued. The loop takes whatever room the buffer
    // has and otherwise sleeps, since nothing signals when bytes play.
    bool Write(const uint8_t*, size_t size) override {
        std::unique_lock<std::mutex> lock(mutex_);
        while (size > 0) {
            if (aborted_) return false;
            Update();
            const uint64_t queued = written_ - played_;
            if (queued < capacity_) {
                const uint64_t take = std::min<uint64_t>(size, capacity_ - queued);
                written_ += take;
                size -= size_t(take);
                continue;
            }
            // Room comes back as the buffer plays; wake at least every 5 ms.
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }
    void SetPaused(bool paused) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Accounts for the time played under the old state before switching, then restarts the
        // reference time so that paused time is never credited later.
        Update();
        paused_ = paused;
        last_ = Clock::now();
        changed_.notify_all();
    }
    void Abort() override {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
    }
    void Flush() override {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = played_ = 0;
        aborted_ = false;
        last_ = Clock::now();
    }
    uint64_t WrittenBytes() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    uint64_t PlayedBytes() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Update();
        return played_;
    }
    const char* Name() const override { return "silent"; }

private:
    // Plays what the time since the last update allows. Under mutex_.
    void Update() {
        const auto now = Clock::now();
        if (!paused_) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
            // Example: 3 ms at 176400 bytes per second is 529 bytes, cut to 528 for 4-byte frames.
            // last_ then advances by the 2993 microseconds those bytes stand for, so the leftover
            // time carries into the next call.
            uint64_t bytes = uint64_t(us) * bytesPerSecond_ / 1000000;
            bytes -= bytes % block_;
            if (bytes == 0) return;  // keep last_ so that short steps add up
            played_ = std::min(written_, played_ + bytes);
            // Time spent with the buffer empty plays nothing later.
            last_ = played_ == written_ ? now : last_ + std::chrono::microseconds(bytes * 1000000 / bytesPerSecond_);
            return;
        }
        // While paused, the reference time follows now, so paused time never plays.
        last_ = now;
    }

    const uint32_t bytesPerSecond_;
    const uint64_t capacity_;
    const uint32_t block_;
    std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    uint64_t written_ = 0;
    uint64_t played_ = 0;
    bool paused_ = true;
    bool aborted_ = false;
    Clock::time_point last_ = Clock::now();
};

}  // namespace

std::unique_ptr<AudioOutput> OpenSilentOutput(const PcmFormat& format, int bufferMs) {
    return std::make_unique<SilentOutput>(format, bufferMs);
}

}  // namespace lumo::audio
