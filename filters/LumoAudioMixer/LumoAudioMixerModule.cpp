// The exports of the LumoAudioMixer plug-in: its class factory.
#include "AudioMixer.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoAudioMixer, &lumo::audio::CAudioMixer::CreateInstance},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
