#pragma once
// Short busy waits for hand-overs between threads that usually complete
// within microseconds, before a thread falls back to sleeping.
#include <pthread.h>

#include <chrono>

namespace lumo::mux {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `ready()` holds or about `limit` has passed; true when ready.
// `ready` is polled every few dozen pauses, so a line it reads is not
// pulled away from its writer on every change.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds limit) {
    if (ready()) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 32; ++i) CpuRelax();
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// A mutex for critical sections of a few instructions that two threads
// take in turn: a contended lock spins a little before it sleeps, where a
// plain mutex would go to the kernel at once (as a critical section with a
// spin count does). Meets Lockable, for std::lock_guard, std::unique_lock
// and std::condition_variable_any.
class CSpinningMutex {
public:
    CSpinningMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CSpinningMutex() { pthread_mutex_destroy(&mutex_); }
    CSpinningMutex(const CSpinningMutex&) = delete;
    CSpinningMutex& operator=(const CSpinningMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace lumo::mux
