// The exports of the LumoAVSource plug-in: its class factory and registration.
#include "AVSource.h"
#include "AVSplitter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

#include <string>

namespace {

// DllGetClassObject searches this table by class id; each entry pairs a CLSID with the function
// that creates an instance of that class.
const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoAVSplitter, &lumo::avsource::CAVSplitter::CreateInstance},
    {&CLSID_LumoAVSource, &lumo::avsource::CAVSource::CreateInstance},
};

// Both filters are registered with this same merit.
constexpr DWORD kMerit = 0x600000;
constexpr char16_t kSplitterName[] = u"Lumo AV Splitter";
constexpr char16_t kSourceName[] = u"Lumo AV Source";
// The output pins of both forms; the splitter has its input pin before them.
constexpr char16_t kOutputPins[] =
    u"Video: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Video/{00000000-0000-0000-0000-000000000000}\n"
    u"Audio: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Audio/{00000000-0000-0000-0000-000000000000}\n"
    u"Subtitle: output, not rendered, zero instances allowed, not many, connects to Input; "
    u"Subtitle/{00000000-0000-0000-0000-000000000000}";
// Prepended to kOutputPins only for the splitter's registration. Its trailing newline puts the
// first output pin on a line of its own.
constexpr char16_t kInputPin[] =
    u"Input: input, not rendered, not zero instances allowed, not many, connects to Output; "
    u"Stream/{00000000-0000-0000-0000-000000000000}\n";

// One entry per filter to register or unregister; `input` chooses whether kInputPin is put before
// the output pins.
struct Registration {
    const CLSID* clsid;
    const char16_t* name;
    bool input;
};
const Registration kRegistrations[] = {
    {&CLSID_LumoAVSplitter, kSplitterName, true},
    {&CLSID_LumoAVSource, kSourceName, false},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const Registration& r : kRegistrations) {
        const HRESULT filter = lumo::UnregisterFilter(*r.clsid);
        const HRESULT server = lumo::UnregisterComServer(*r.clsid);
        // Each entry is unregistered even after a failure, but result keeps the first failure.
        // Within one entry, a failure of the filter step wins over the server step's result.
        if (SUCCEEDED(result)) result = FAILED(filter) ? filter : server;
    }
    return result;
}

extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    // The COM server entry points at this module's file, found from the address of a function
    // inside it. An empty path registers nothing.
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    for (const Registration& r : kRegistrations) {
        // Each filter gets its COM server entry first, then its filter entry; the filter step runs
        // only if the server step succeeded.
        HRESULT hr = lumo::RegisterComServer(*r.clsid, r.name, lumo::Utf8ToUtf16(path), u"Both");
        const std::u16string pins = std::u16string(r.input ? kInputPin : u"") + kOutputPins;
        if (SUCCEEDED(hr)) hr = lumo::RegisterFilter(*r.clsid, r.name, kMerit, pins);
        // On the first failure, everything registered so far is removed. DllUnregisterServer's own
        // result is dropped so that the caller sees the registration error.
        if (FAILED(hr)) {
            DllUnregisterServer();
            return hr;
        }
    }
    return S_OK;
}
