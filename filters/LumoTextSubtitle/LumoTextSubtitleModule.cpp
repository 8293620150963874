// The exports of the LumoTextSubtitle plug-in: its class factory.
#include "TextSubtitleFilter.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoTextSubtitle, &lumo::textsub::CTextSubtitleFilter::CreateInstance},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
