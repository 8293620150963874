#pragma once
// The GUI thread's longest stall while its event loop runs: a timer on it
// ticks every 5 ms, and the longest gap between two ticks is split into the
// time the thread ran, waited for a CPU and slept (from the kernel's
// schedstat). Beside it, the GUI thread's longest run between two ticks and
// the longest gap of a bare thread that only sleeps 5 ms at a time. A
// virtual CPU held back by its host is booked by the guest as run, wait or
// sleep of whatever thread was on it; a stall the bare thread shows too is
// the machine's, not the program's.
//
// Threads: made, started, stopped and read on the GUI thread; the bare
// thread only writes bareLongest_ (atomic).
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace lumo::bench {

// The calling thread's time on a CPU and waiting for one, in ns.
struct ThreadTimes {
    long long ran = 0, waited = 0;
};
inline ThreadTimes ThisThreadTimes() {
    ThreadTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%lld %lld", &t.ran, &t.waited) != 2) t = {};
        std::fclose(f);
    }
    return t;
}

class GuiStallMeter {
public:
    struct Result {
        double longestMs = 0, ranMs = 0, waitedMs = 0, sleptMs = 0;  // the longest gap and its parts
        double longestRunMs = 0;                                     // the GUI thread's longest run
        double bareLongestMs = 0;                                    // the bare thread's longest gap
    };

    GuiStallMeter() {
        ticker_.setInterval(5);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }
    ~GuiStallMeter() { stop(); }
    GuiStallMeter(const GuiStallMeter&) = delete;
    GuiStallMeter& operator=(const GuiStallMeter&) = delete;

    void start() {
        stop_ = false;
        bare_ = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto now = std::chrono::steady_clock::now();
                bareLongest_ = std::max<long long>(bareLongest_, (now - last).count());
                last = now;
            }
        });
        beat_.start();
        last_ = beat_.nsecsElapsed();
        before_ = ThisThreadTimes();
        ticker_.start();
    }
    void stop() {
        ticker_.stop();
        stop_ = true;
        if (bare_.joinable()) bare_.join();
    }

    Result result() const {
        Result r;
        r.longestMs = double(longest_) / 1e6;
        r.ranMs = double(inLongest_.ran) / 1e6;
        r.waitedMs = double(inLongest_.waited) / 1e6;
        r.sleptMs = std::max(0.0, r.longestMs - r.ranMs - r.waitedMs);
        r.longestRunMs = double(longestRun_) / 1e6;
        r.bareLongestMs = double(bareLongest_.load()) / 1e6;
        return r;
    }

private:
    void tick() {
        const qint64 now = beat_.nsecsElapsed();
        const ThreadTimes times = ThisThreadTimes();
        const ThreadTimes gap{times.ran - before_.ran, times.waited - before_.waited};
        longestRun_ = std::max(longestRun_, gap.ran);
        if (now - last_ > longest_) {
            longest_ = now - last_;
            inLongest_ = gap;
        }
        last_ = now;
        before_ = times;
    }

    QTimer ticker_;
    QElapsedTimer beat_;
    qint64 last_ = 0, longest_ = 0;
    ThreadTimes before_, inLongest_;
    long long longestRun_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bareLongest_{0};
    std::thread bare_;
};

}  // namespace lumo::bench
