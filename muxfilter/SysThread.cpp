/*
 * Runs a plain callback on one std::thread; the destructor raises threadStop_ before joining, so a
 * thread that has not yet entered Run skips the callback.
 */
#include "muxfilter/SysThread.h"

#include <system_error>

CSysThread::~CSysThread() {
    threadStop_.store(true);
    JoinThread();
}

HRESULT CSysThread::StartThread() {
    if (thread_.joinable()) return E_UNEXPECTED;
    try {
        thread_ = SpawnThread([this] { Run(); });
    } catch (const std::system_error&) { return E_FAIL; } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return thread_.joinable() ? S_OK : E_FAIL;
}

void CSysThread::JoinThread() {
    // Joining from the thread itself would throw, so that case returns without waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CSysThread::Run() {
    if (callback_ && !threadStop_.load()) callback_(argument_);
}

std::thread CSysThread::SpawnThread(std::function<void()> routine) { return std::thread(std::move(routine)); }
