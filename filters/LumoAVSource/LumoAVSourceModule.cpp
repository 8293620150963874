// The exports of the LumoAVSource plug-in: its class factory and registration.
#include "filters/LumoAVSource/AVSplitter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

namespace {

const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoAVSplitter, &lumo::avsource::CAVSplitter::CreateInstance},
};

constexpr DWORD kMerit = 0x600000;
constexpr char16_t kSplitterName[] = u"Lumo AV Splitter";
// The pins as the splitter registers them.
constexpr char16_t kSplitterPins[] =
    u"Input: input, not rendered, not zero instances allowed, not many, connects to Output; "
    u"Stream/{00000000-0000-0000-0000-000000000000}\n"
    u"Video: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Video/{00000000-0000-0000-0000-000000000000}\n"
    u"Audio: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Audio/{00000000-0000-0000-0000-000000000000}\n"
    u"Subtitle: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Subtitle/{00000000-0000-0000-0000-000000000000}";

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    HRESULT hr = lumo::RegisterComServer(CLSID_LumoAVSplitter, kSplitterName, lumo::Utf8ToUtf16(path), u"Both");
    if (FAILED(hr)) return hr;
    hr = lumo::RegisterFilter(CLSID_LumoAVSplitter, kSplitterName, kMerit, kSplitterPins);
    if (FAILED(hr)) lumo::UnregisterComServer(CLSID_LumoAVSplitter);
    return hr;
}

extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() {
    const HRESULT filter = lumo::UnregisterFilter(CLSID_LumoAVSplitter);
    const HRESULT server = lumo::UnregisterComServer(CLSID_LumoAVSplitter);
    return FAILED(filter) ? filter : server;
}
