// The exports of the LumoSoundFilter plug-in: its class factory.
#include "SoundFilter.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoSoundFilter, &lumo::audio::CSoundFilter::CreateInstance},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
