// The exports of the presenter library: CreatePresenter, and the module's
// unload check.
#include <new>

#include "Presenter.h"
#include "platform/PluginModule.h"

// As in the class factory: an allocation failure (or any exception) of the
// presenter or its renderer ends here as a result code.
extern "C" LUMO_EXPORT HRESULT CreatePresenter(REFCLSID presenterClass, HWND owner, ICustomPresenter** presenter) {
    try {
        return lumo::paneforge::CPresenter::Create(presenterClass, owner, presenter);
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; } catch (...) {
        return E_FAIL;
    }
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
