// The exports of the JRF mux plug-in: its class factory and registration.
#include "IJRFMuxFilter.h"
#include "muxfilter/JRFMuxFilter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

namespace {

// The table that DllGetClassObject hands to GetClassObjectFromTable: one entry, which maps
// CLSID_JRFMuxFilter to CJRFMuxFilter::CreateInstance.
const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_JRFMuxFilter, &CJRFMuxFilter::CreateInstance},
};

constexpr DWORD kMerit = 0x200000;
constexpr char16_t kFilterName[] = u"JRF Mux Filter";
// The pins as the filter registers them.
constexpr char16_t kPins[] =
    u"Input: input, not rendered, zero instances allowed, not many, connects to Output; "
    u"Video/{30385056-0000-0010-8000-00AA00389B71}, Video/{082DD15A-0594-49BA-8080-BB50005B2297}, "
    u"Audio/{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}\n"
    u"Input: input, not rendered, zero instances allowed, not many, connects to Output; "
    u"Video/{30385056-0000-0010-8000-00AA00389B71}, Video/{082DD15A-0594-49BA-8080-BB50005B2297}, "
    u"Audio/{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}\n"
    u"Output: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Stream/{00000000-0000-0000-0000-000000000000}";

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    // The COM server entry points at the module that holds this function, found from its own
    // address; an empty path returns SELFREG_E_CLASS before anything is registered.
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    HRESULT hr = lumo::RegisterComServer(CLSID_JRFMuxFilter, kFilterName, lumo::Utf8ToUtf16(path), u"Both");
    if (FAILED(hr)) return hr;
    hr = lumo::RegisterFilter(CLSID_JRFMuxFilter, kFilterName, kMerit, kPins);
    // When the filter entry cannot be written, the server entry just written is removed again and
    // the filter's error is returned, so a failed registration leaves neither entry behind.
    if (FAILED(hr)) lumo::UnregisterComServer(CLSID_JRFMuxFilter);
    return hr;
}

extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() {
    // Both removals always run; the filter's failure, if any, is returned in preference to the
    // server's.
    const HRESULT filter = lumo::UnregisterFilter(CLSID_JRFMuxFilter);
    const HRESULT server = lumo::UnregisterComServer(CLSID_JRFMuxFilter);
    return FAILED(filter) ? filter : server;
}
