// The exports of the LumoColorSpace plug-in: one converter under its own
// class identifier and the system colour converter's.
#include "ColorSpaceConverter.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoColorSpace, &lumo::colorspace::CColorSpaceConverter::CreateInstance},
    {&CLSID_Colour, &lumo::colorspace::CColorSpaceConverter::CreateColour},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
