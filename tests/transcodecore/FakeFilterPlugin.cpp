// Stand-ins for catalogue plug-ins: a filter without pins, a wrapper whose
// Init takes one class only, and (built without its exports) a module that
// is no COM server.
#include "platform/BaseFilter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

#ifndef FAKE_WITHOUT_EXPORTS

namespace {

// {5A1E0001-0000-4000-8000-000000000001} and the classes around it.
constexpr GUID kFakeFilter = {0x5A1E0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kFakeWrapper = {0x5A1E0002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kGoodDmo = {0x5A1E0003, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

class CFakeFilter : public CBaseFilter {
public:
    explicit CFakeFilter(REFCLSID clsid) : CBaseFilter("fake filter", nullptr, &lock_, clsid) {}
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        return new CFakeFilter(kFakeFilter);
    }

private:
    CCritSec lock_;
};

class CFakeWrapper final : public CFakeFilter, public IDMOWrapperFilter {
public:
    CFakeWrapper() : CFakeFilter(kFakeWrapper) {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IDMOWrapperFilter) return lumo::GetInterface(static_cast<IDMOWrapperFilter*>(this), ppv);
        return CFakeFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT Init(REFCLSID dmo, REFCLSID) override { return dmo == kGoodDmo ? S_OK : E_FAIL; }
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        return static_cast<CFakeFilter*>(new CFakeWrapper);
    }
};

const lumo::FactoryTemplate kClasses[] = {
    {&kFakeFilter, &CFakeFilter::Create},
    {&kFakeWrapper, &CFakeWrapper::Create},
};

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
// Registers the plain filter class with this module's path.
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return lumo::RegisterComServer(kFakeFilter, u"Fake", lumo::Utf8ToUtf16(path));
}

#else

extern "C" LUMO_EXPORT int FakeNotAServer() { return 1; }

#endif
