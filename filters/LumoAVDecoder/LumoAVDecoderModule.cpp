// The exports of the LumoAVDecoder plug-in: the class factory of the video
// and the audio decoder.
#include "AudioDecoder.h"
#include "VideoDecoder.h"
#include "platform/PluginModule.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoVideoDecoder, &lumo::decoder::CAVVideoDecoder::CreateInstance},
    {&CLSID_LumoAudioDecoder, &lumo::decoder::CAVAudioDecoder::CreateInstance},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
