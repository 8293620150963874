// The exports of the LumoAacEncoder plug-in: its class factory and registration.
#include "filters/LumoAacEncoder/AacEncoder.h"
#include "filters/LumoEncoderCommon/EncoderModule.h"
#include "platform/PluginModule.h"

namespace {
const lumo::FactoryTemplate kClasses[] = {{&CLSID_LumoAacEncoder, &lumo::enc::CAacEncoder::CreateInstance}};
}

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::enc::UnregisterEncoder(CLSID_LumoAacEncoder); }
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    return lumo::enc::RegisterEncoder(
        CLSID_LumoAacEncoder, u"Lumo AAC Encoder", reinterpret_cast<const void*>(&DllRegisterServer),
        u"Audio/{00000001-0000-0010-8000-00AA00389B71}", u"Audio/{000000FF-0000-0010-8000-00AA00389B71}");
}
