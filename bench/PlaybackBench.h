#pragma once
// Pieces shared by the playback benchmarks: the 70-second 720p H.264 clip
// (made once with ffmpeg), a window target that keeps the time of the latest
// frame, the load average and the figures of a series of latencies.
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

#include "bench/LoadAverage.h"
#include "platform/WindowTarget.h"

namespace lumo::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int kClipSeconds = 70;
inline constexpr int kClipRate = 25;

// The clip in the folder, made when missing; empty when ffmpeg failed.
inline std::filesystem::path PlaybackClip(const std::string& folder) {
    const std::filesystem::path clip = std::filesystem::path(folder) / "renderer_bench_720p70.mp4";
    if (std::filesystem::exists(clip)) return clip;
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=" + std::to_string(kClipRate) +
        ":duration=" + std::to_string(kClipSeconds) + " -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p \"" +
        clip.string() + "\"";
    if (std::system(cmd.c_str()) != 0) return {};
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
