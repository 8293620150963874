#include "muxfilter/SysThread.h"

#include <system_error>

CSysThread::~CSysThread() {
    m_threadStop.store(true);
    JoinThread();
}

HRESULT CSysThread::StartThread() {
    if (m_thread.joinable()) return E_UNEXPECTED;
    try {
        m_thread = SpawnThread([this] { Run(); });
    } catch (const std::system_error&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return m_thread.joinable() ? S_OK : E_FAIL;
}

void CSysThread::JoinThread() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CSysThread::Run() {
    if (m_callback && !m_threadStop.load()) m_callback(m_argument);
}

std::thread CSysThread::SpawnThread(std::function<void()> routine) { return std::thread(std::move(routine)); }
