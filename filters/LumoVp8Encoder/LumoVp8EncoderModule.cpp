// The exports of the LumoVp8Encoder plug-in: its class factory and registration.
#include "filters/LumoEncoderCommon/EncoderModule.h"
#include "filters/LumoVp8Encoder/Vp8Encoder.h"
#include "platform/PluginModule.h"

namespace {
const lumo::FactoryTemplate kClasses[] = {{&CLSID_LumoVp8Encoder, &lumo::enc::CVp8Encoder::CreateInstance}};
}

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::enc::UnregisterEncoder(CLSID_LumoVp8Encoder); }
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    return lumo::enc::RegisterEncoder(
        CLSID_LumoVp8Encoder, u"Lumo VP8 Encoder", reinterpret_cast<const void*>(&DllRegisterServer),
        u"Video/{30323449-0000-0010-8000-00AA00389B71}", u"Video/{30385056-0000-0010-8000-00AA00389B71}");
}
