#pragma once
// One worker thread whose body is the virtual Run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/WinTypes.h"

class CSysThread {
public:
    using Callback = void (*)(int32_t);

    explicit CSysThread(Callback callback = nullptr, int32_t argument = 0) : callback_(callback), argument_(argument) {}
    // Sets the stop flag and waits for the thread. A derived class whose Run
    // uses its own members must join in its own destructor.
    virtual ~CSysThread();
    CSysThread(const CSysThread&) = delete;
    CSysThread& operator=(const CSysThread&) = delete;

protected:
    // Starts the thread: S_OK, or E_FAIL when it cannot be created.
    HRESULT StartThread();
    // Waits without time limit for a started thread.
    void JoinThread();
    bool ThreadStarted() const { return thread_.joinable(); }

    // The thread's body: the callback with its argument, unless stopped.
    virtual void Run();
    // Creates the system thread; throws std::system_error when it cannot.
    virtual std::thread SpawnThread(std::function<void()> routine);

    std::atomic<bool> threadStop_{false};

private:
    Callback callback_;
    int32_t argument_;
    std::thread thread_;
};
