#pragma once
// Pieces shared by the playback benchmarks: the H.264 test clip (made with
// ffmpeg in the bench's scratch folder), a window target that keeps the time
// of the latest frame, the load average and the figures of a series of
// latencies.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "platform/WindowTarget.h"

namespace lumo::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int kClipRate = 25;

// An H.264 test pattern of `width` x `height`, `seconds` long at kClipRate
// with a key frame every `keyInterval` frames, made with ffmpeg as `name` in
// `folder`; empty when ffmpeg failed.
inline std::filesystem::path MakePlaybackClip(const std::string& folder, const std::string& name, int width, int height,
                                              int seconds, int keyInterval) {
    const std::filesystem::path clip = std::filesystem::path(folder) / name;
    const std::string key = std::to_string(keyInterval);
    const std::vector<std::string> args = {"ffmpeg",
                                           "-nostdin",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                               ":rate=" + std::to_string(kClipRate) +
                                               ":duration=" + std::to_string(seconds),
                                           "-c:v",
                                           "libx264",
                                           "-preset",
                                           "veryfast",
                                           "-g",
                                           key,
                                           "-keyint_min",
                                           key,
                                           "-sc_threshold",
                                           "0",
                                           "-pix_fmt",
                                           "yuv420p",
                                           clip.string()};
    if (TimedProgram(args, true) < 0) return {};
    return clip;
}

// Keeps the time of the latest frame and wakes waiters.
class BenchWindow final : public IWindowTarget {
public:
    void PostMessage(UINT, WPARAM, LPARAM) override {}
    void PresentFrame(std::shared_ptr<const VideoFrame> frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        last_ = frame->time;
        times_.push_back(frame->time);
        changed_.notify_all();
    }
    // Waits for a frame after `after` frames whose time is in [from, to].
    bool WaitFor(size_t after, REFERENCE_TIME from, REFERENCE_TIME to,
                 std::chrono::milliseconds guard = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return count_ > after && last_ >= from && last_ <= to; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    REFERENCE_TIME Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    // Times of the frames shown after the first `after`.
    std::vector<REFERENCE_TIME> TimesSince(size_t after) {
        std::lock_guard<std::mutex> lock(mutex_);
        return {times_.begin() + std::ptrdiff_t(std::min(after, times_.size())), times_.end()};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t count_ = 0;
    REFERENCE_TIME last_ = 0;
    std::vector<REFERENCE_TIME> times_;
};

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median and worst of the latencies, with the misses and the load.
inline void PrintSeekFigures(std::vector<double> latencies, int missed) {
    if (latencies.empty()) {
        std::printf("no seek presented its frame (load %s)\n", LoadAverage().c_str());
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("seeks while paused: %zu presented, %d missed; median %.1f ms, worst %.1f ms (load %s)\n",
                latencies.size(), missed, latencies[latencies.size() / 2], latencies.back(), LoadAverage().c_str());
}

}  // namespace lumo::bench
