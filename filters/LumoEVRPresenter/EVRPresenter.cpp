/*
 * Creates presenters and answers the renderer's streaming messages. CreateInstance refuses
 * aggregation. Each presenter copies the module-wide window once, when it is constructed, so a
 * later SetModuleWindow call only reaches presenters created after it. ProcessMessage turns the
 * streaming flag on or off for begin and end streaming, and accepts the other listed messages
 * without acting on them.
 */
#include "EVRPresenter.h"

#include <new>

namespace lumo::evrpresenter {

namespace {
// Atomic, so the window set through SetModuleWindow can be read by constructors on other threads
// without a lock.
std::atomic<HWND> g_window{nullptr};
}  // namespace

HWND ModuleWindow() { return g_window.load(); }
void SetModuleWindow(HWND window) { g_window = window; }

// window_ is const, so it keeps the window that was current when the presenter was created.
CEVRPresenter::CEVRPresenter() : CUnknown("EVR presenter"), window_(ModuleWindow()) {}

CUnknown* CEVRPresenter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    if (outer) {
        *hr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    return new (std::nothrow) CEVRPresenter();
}

HRESULT CEVRPresenter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // IUnknown is answered with the IMFVideoPresenter pointer. Every other interface goes to the
    // base.
    if (riid == IID_IUnknown || riid == IID_IMFVideoPresenter)
        return lumo::GetInterface(static_cast<IMFVideoPresenter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEVRPresenter::ProcessMessage(DWORD message, ULONG_PTR) {
    switch (message) {
    case MFVP_MESSAGE_BEGINSTREAMING: streaming_ = true; return S_OK;
    case MFVP_MESSAGE_ENDSTREAMING: streaming_ = false; return S_OK;
    case MFVP_MESSAGE_FLUSH:
    case MFVP_MESSAGE_INVALIDATEMEDIATYPE:
    case MFVP_MESSAGE_PROCESSINPUTNOTIFY:
    case MFVP_MESSAGE_ENDOFSTREAM:
    case MFVP_MESSAGE_STEP:
    case MFVP_MESSAGE_CANCELSTEP: return S_OK;
    // A message that is not listed above is rejected rather than ignored.
    default: return E_INVALIDARG;
    }
}

HRESULT CEVRPresenter::GetCurrentMediaType(IUnknown** mediaType) {
    // The out pointer is cleared before E_NOTIMPL, so the caller never reads an unset value.
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    return E_NOTIMPL;
}

}  // namespace lumo::evrpresenter
