// The exports of the LumoX264Encoder plug-in: its class factory and registration.
#include "filters/LumoEncoderCommon/EncoderModule.h"
#include "filters/LumoX264Encoder/X264Encoder.h"
#include "platform/PluginModule.h"

namespace {
const lumo::FactoryTemplate kClasses[] = {{&CLSID_LumoX264Encoder, &lumo::enc::CX264Encoder::CreateInstance}};
}

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::enc::UnregisterEncoder(CLSID_LumoX264Encoder); }
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    return lumo::enc::RegisterEncoder(
        CLSID_LumoX264Encoder, u"Lumo H264 Encoder", reinterpret_cast<const void*>(&DllRegisterServer),
        u"Video/{30323449-0000-0010-8000-00AA00389B71}", u"Video/{082DD15A-0594-49BA-8080-BB50005B2297}");
}
