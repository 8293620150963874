#pragma once
// The engine worker: one thread that takes the posted commands one turn at a
// time and hands each turn to its owner.
//
// Threads: any thread posts (the GUI thread, the core's callback threads, the
// engine worker itself); the turn function runs on the worker thread only,
// between start and shutdown, at a priority below the main thread's.
// Lock: lock_ guards command_, taskEnded_, pending_ and quit_ and pairs with
// wake_, on which the worker waits. It is a leaf: never held while a turn runs
// or a signal is emitted, so any lock of the owner may be held when posting.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class xEngineWorker {
public:
    static constexpr int kCommandNone = 0;
    static constexpr int kCommandTaskEnded = 8;

    // One turn: the command taken (none for a wake-up without one) and
    // whether a task-ended report came with it.
    using Turn = std::function<void(int command, bool taskEnded)>;

    xEngineWorker() = default;
    xEngineWorker(const xEngineWorker&) = delete;
    xEngineWorker& operator=(const xEngineWorker&) = delete;
    // Ends the thread if the owner did not.
    ~xEngineWorker();

    void start(Turn turn);
    // Sets the command and wakes the worker. A command posted before the
    // worker took the last one replaces it; a task-ended report (8) never
    // replaces another command and is never lost.
    void post(int command);
    // The worker runs one last turn and ends; joins it. Idempotent.
    void shutdown();
    bool running() const { return thread_.joinable(); }

private:
    void run();

    Turn turn_;
    std::mutex lock_;
    std::condition_variable wake_;
    int command_ = kCommandNone;
    bool taskEnded_ = false;
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_;
};
