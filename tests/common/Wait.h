#pragma once
// The tests' one hang guard and the waits under it: a state that never comes
// ends the program, since stuck threads cannot be joined and the test could
// not finish anyway.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace lumo::test {

inline constexpr std::chrono::seconds kHangGuard{30};

// Ends the program when a wait runs into the guard.
[[noreturn]] inline void Hang(const char* what) {
    std::fprintf(stderr, "hang: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

// Waits until pred holds (polled every millisecond); a state that never
// comes ends the program through the hang guard.
template <class Pred>
bool WaitUntil(Pred&& pred, const char* what = "the awaited state never came") {
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) Hang(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The same under a mutex: pred is checked with the mutex held.
template <class Pred>
bool WaitUntil(std::mutex& mutex, Pred&& pred, const char* what = "the awaited state never came") {
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return pred();
        },
        what);
}

// The value of a future, through the hang guard.
template <class T>
T GetOrDie(std::future<T>& f, const char* what) {
    WaitUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, what);
    return f.get();
}

}  // namespace lumo::test
