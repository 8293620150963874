// The exports of the LumoJRFSource plug-in: its class factory and registration.
#include <string>

#include "JRFSource.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

namespace {

// GetClassObjectFromTable looks up the requested class identifier in this table.
const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoJRFSource, &lumo::jrfsource::CJRFSource::CreateInstance},
};

constexpr DWORD kMerit = 0x600000;
constexpr char16_t kName[] = u"Lumo JRF Source";
// Two pin descriptions separated by a newline. They carry the same names, Video and Audio, that
// Open gives the first pin of each kind.
constexpr char16_t kPins[] =
    u"Video: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Video/{00000000-0000-0000-0000-000000000000}\n"
    u"Audio: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Audio/{00000000-0000-0000-0000-000000000000}";

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() {
    // Both removals are attempted even when the first fails. The filter's failure takes precedence
    // in the result.
    const HRESULT filter = lumo::UnregisterFilter(CLSID_LumoJRFSource);
    const HRESULT server = lumo::UnregisterComServer(CLSID_LumoJRFSource);
    return FAILED(filter) ? filter : server;
}

extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    // The module's path is found from the address of a function inside this module.
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    HRESULT hr = lumo::RegisterComServer(CLSID_LumoJRFSource, kName, lumo::Utf8ToUtf16(path), u"Both");
    if (SUCCEEDED(hr)) hr = lumo::RegisterFilter(CLSID_LumoJRFSource, kName, kMerit, kPins);
    // A partial registration is rolled back. The caller still gets the registration error, not the
    // unregister result.
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
