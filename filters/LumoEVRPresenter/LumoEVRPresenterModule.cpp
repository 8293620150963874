// The exports of the enhanced renderer's presenter module: its class
// factory and SetHWnd.
#include "EVRPresenter.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoEVRPresenter, &lumo::evrpresenter::CEVRPresenter::CreateInstance},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT SetHWnd(HWND window) {
    if (window && !IsWindow(window)) return E_INVALIDARG;
    lumo::evrpresenter::SetModuleWindow(window);
    return S_OK;
}
