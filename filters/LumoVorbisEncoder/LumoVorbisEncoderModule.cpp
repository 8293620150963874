// The exports of the LumoVorbisEncoder plug-in: its class factory and registration.
#include "filters/LumoEncoderCommon/EncoderModule.h"
#include "filters/LumoVorbisEncoder/VorbisEncoder.h"
#include "platform/PluginModule.h"

namespace {
const lumo::FactoryTemplate kClasses[] = {{&CLSID_LumoVorbisEncoder, &lumo::enc::CVorbisEncoder::CreateInstance}};
}

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::enc::UnregisterEncoder(CLSID_LumoVorbisEncoder); }
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    return lumo::enc::RegisterEncoder(
        CLSID_LumoVorbisEncoder, u"Lumo Vorbis Encoder", reinterpret_cast<const void*>(&DllRegisterServer),
        u"Audio/{00000001-0000-0010-8000-00AA00389B71}", u"Audio/{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}");
}
