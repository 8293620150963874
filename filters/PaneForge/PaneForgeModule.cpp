// The exports of the presenter library: CreatePresenter, and the module's
// unload check.
#include "filters/PaneForge/Presenter.h"
#include "platform/PluginModule.h"

extern "C" LUMO_EXPORT HRESULT CreatePresenter(REFCLSID presenterClass, HWND owner, ICustomPresenter** presenter) {
    return lumo::paneforge::CPresenter::Create(presenterClass, owner, presenter);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
