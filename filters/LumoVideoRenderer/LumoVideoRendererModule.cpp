// The exports of the LumoVideoRenderer plug-in: the enhanced renderer and
// the mixing renderer (windowless) classes.
#include "media/render/VideoRenderer.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_EnhancedVideoRenderer, &lumo::video::CLumoVideoRenderer::CreateEnhanced},
    {&CLSID_VideoMixingRenderer, &lumo::video::CLumoVideoRenderer::CreateMixing},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
