// The exports of the LumoAudioRenderer plug-in: the sound renderer and the
// MIDI renderer class (which takes no connection).
#include "AudioRenderer.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_DSoundRender, &lumo::audio::CLumoAudioRenderer::CreateSound},
    {&CLSID_AVIMIDIRender, &lumo::audio::CLumoAudioRenderer::CreateMidi},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
