#pragma once
// The enhanced renderer's presenter: it belongs to the window the module was
// given (SetHWnd) and follows the renderer's streaming messages. The
// renderer shows the pictures itself; the presenter keeps the window and the
// streaming state for it.
//
// Threads: ProcessMessage comes from the renderer's control thread, the
// accessors from any thread; the state is atomic.
#include <atomic>

#include "LumoEVRPresenter.h"
#include "platform/EvrInterfaces.h"

namespace lumo::evrpresenter {

// The window set by SetHWnd (null: none).
HWND ModuleWindow();
void SetModuleWindow(HWND window);

class CEVRPresenter final : public IMFVideoPresenter, public CUnknown {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT ProcessMessage(DWORD message, ULONG_PTR param) override;
    HRESULT GetCurrentMediaType(IUnknown** mediaType) override;

    HWND Window() const { return window_; }
    bool Streaming() const { return streaming_.load(); }

private:
    CEVRPresenter();

    const HWND window_;
    std::atomic<bool> streaming_{false};
};

}  // namespace lumo::evrpresenter
