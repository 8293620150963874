#pragma once
// HWND as an opaque handle to a window target that the GUI registers: it
// takes posted messages (delivered later on the GUI thread) and, for a play
// surface, video frames (it paints the latest one).
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

struct HWND__;
using HWND = HWND__*;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

namespace lumo {

// One picture for a play surface: 32-bit BGRA rows, top row first.
struct VideoFrame {
    LONG width = 0;
    LONG height = 0;
    LONG stride = 0;  // bytes per row
    REFERENCE_TIME time = 0;
    std::vector<uint8_t> pixels;
};

// A new frame (a copy of `from` when given). Frames handed to a window
// target outlive the plug-in that drew them, so they are made here, in the
// layer that is never unloaded, and never with make_shared in a plug-in.
std::shared_ptr<VideoFrame> NewVideoFrame();
std::shared_ptr<VideoFrame> NewVideoFrame(const VideoFrame& from);

class IWindowTarget {
public:
    virtual ~IWindowTarget() = default;
    // Called on any thread; must not block and must not call back into the
    // sender: queue the message and handle it on the GUI thread.
    virtual void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Called on a streaming thread; keep the frame and repaint later.
    virtual void PresentFrame(std::shared_ptr<const VideoFrame> frame) { (void)frame; }
    virtual RECT ClientRect() const { return RECT{0, 0, 0, 0}; }
};

// Registers a target and returns its handle (never null); the handle stays
// valid until it is unregistered. Handles are not reused.
HWND RegisterWindowTarget(std::shared_ptr<IWindowTarget> target);
void UnregisterWindowTarget(HWND window);
std::shared_ptr<IWindowTarget> FindWindowTarget(HWND window);
// False when the window is not (or no longer) registered.
bool PresentVideoFrame(HWND window, std::shared_ptr<const VideoFrame> frame);

}  // namespace lumo

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
