// A tiny plug-in for the layer tests: one class that answers IPersist.
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

#include "TestPluginIds.h"

namespace {

// Ignores the outer unknown and result arguments; it answers IUnknown and IPersist with its
// IPersist side and leaves other interfaces to CUnknown.
class CTestObject final : public IPersist, public CUnknown {
public:
    CTestObject(IUnknown*, HRESULT*) : CUnknown("test object") {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPersist) return lumo::GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* clsid) override {
        // A null out-pointer gets E_POINTER.
        if (!clsid) return E_POINTER;
        *clsid = CLSID_LumoTestObject;
        return S_OK;
    }
};

// The class table that DllGetClassObject searches by class id.
const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_LumoTestObject, &lumo::CreateObject<CTestObject>},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }

extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    // Finds the file of the module that holds this function, so the registration points at
    // wherever the plug-in was loaded from.
    std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return lumo::RegisterComServer(CLSID_LumoTestObject, u"Lumo test object", lumo::Utf8ToUtf16(path));
}

extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::UnregisterComServer(CLSID_LumoTestObject); }
