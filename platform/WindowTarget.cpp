/*
 * Keeps a process-wide map from made-up HWND values to shared window targets, guarded by one
 * mutex, and routes the Win32 window calls and frame presentation to whichever target a handle
 * names. Lookups return a shared_ptr copy, so calls into a target run outside the lock and still
 * work if the target is unregistered during the call.
 */
#include "platform/WindowTarget.h"

#include <map>
#include <mutex>

namespace {
std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
std::map<uintptr_t, std::shared_ptr<lumo::IWindowTarget>>& Targets() {
    static std::map<uintptr_t, std::shared_ptr<lumo::IWindowTarget>> t;
    return t;
}
// Handles start at 0x10 and step by 0x10 under the mutex, so no handle is null and none is reused;
// a handle kept after unregistering simply finds nothing.
uintptr_t g_next = 0x10;
}  // namespace

namespace lumo {

std::shared_ptr<VideoFrame> NewVideoFrame() { return std::make_shared<VideoFrame>(); }
std::shared_ptr<VideoFrame> NewVideoFrame(const VideoFrame& from) { return std::make_shared<VideoFrame>(from); }

HWND RegisterWindowTarget(std::shared_ptr<IWindowTarget> target) {
    if (!target) return nullptr;
    std::lock_guard<std::mutex> lock(Mutex());
    uintptr_t h = g_next;
    g_next += 0x10;
    Targets()[h] = std::move(target);
    return reinterpret_cast<HWND>(h);
}

void UnregisterWindowTarget(HWND window) {
    // Declared before the lock so the target is released after the mutex is unlocked; a target
    // destructor that used the registry would otherwise block on the mutex.
    std::shared_ptr<IWindowTarget> gone;
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Targets().find(reinterpret_cast<uintptr_t>(window));
    if (it == Targets().end()) return;
    gone = std::move(it->second);
    Targets().erase(it);
}

std::shared_ptr<IWindowTarget> FindWindowTarget(HWND window) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Targets().find(reinterpret_cast<uintptr_t>(window));
    return it == Targets().end() ? nullptr : it->second;
}

bool PresentVideoFrame(HWND window, std::shared_ptr<const VideoFrame> frame) {
    auto target = FindWindowTarget(window);
    if (!target) return false;
    target->PresentFrame(std::move(frame));
    return true;
}

}  // namespace lumo

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto target = lumo::FindWindowTarget(window);
    if (!target) return FALSE;
    target->PostMessage(message, wParam, lParam);
    return TRUE;
}

BOOL IsWindow(HWND window) { return lumo::FindWindowTarget(window) ? TRUE : FALSE; }

BOOL GetClientRect(HWND window, RECT* rect) {
    auto target = lumo::FindWindowTarget(window);
    if (!target || !rect) return FALSE;
    *rect = target->ClientRect();
    return TRUE;
}
