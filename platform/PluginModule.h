#pragma once
// What a plug-in (a COM in-process server as a shared object) exports, and the
// helpers it builds them from: a per-module object and lock count and a
// class-factory template.
//
// A plug-in defines, in one of its sources:
//   extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void**);
//   extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
// and, where it registers itself, DllRegisterServer / DllUnregisterServer.
#include <atomic>
#include <new>

#include "platform/Com.h"

#define LUMO_EXPORT __attribute__((visibility("default")))

using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

namespace lumo {

// One count per shared object: hidden visibility keeps every module's own.
__attribute__((visibility("hidden"))) inline std::atomic<long>& ModuleObjectCount() {
    static std::atomic<long> count{0};
    return count;
}
__attribute__((visibility("hidden"))) inline std::atomic<long>& ModuleLockCount() {
    static std::atomic<long> count{0};
    return count;
}
// S_OK when no object of this module lives and no lock is held, else S_FALSE.
__attribute__((visibility("hidden"))) inline HRESULT PluginCanUnloadNow() {
    return ModuleObjectCount().load() == 0 && ModuleLockCount().load() == 0 ? S_OK : S_FALSE;
}

// Holds a lock on this module while it lives.
class __attribute__((visibility("hidden"))) ModuleLock {
public:
    ModuleLock() { ++ModuleLockCount(); }
    ~ModuleLock() { --ModuleLockCount(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

// A creation function: returns a new object with a count of 0 (or null) and
// its result in *hr.
using CreateInstanceFn = CUnknown* (*)(IUnknown* outer, HRESULT* hr);

// Class factory for one creation function. Objects it creates are counted in
// the module's object count until they are destroyed.
class __attribute__((visibility("hidden"))) CClassFactory final : public IClassFactory, public CUnknown {
public:
    explicit CClassFactory(CreateInstanceFn create) : CUnknown("class factory"), create_(create) {
        AttachModuleCounter(&ModuleObjectCount());
    }
    LUMO_DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory)
            return GetInterface(static_cast<IClassFactory*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // An allocation failure (std::bad_alloc) or any other exception of a
    // constructor ends here as a result code: none leaves the module.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        CUnknown* object = nullptr;
        HRESULT hr = S_OK;
        try {
            object = create_(outer, &hr);
        } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; } catch (...) {
            return E_FAIL;
        }
        if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        object->AttachModuleCounter(&ModuleObjectCount());
        object->NonDelegatingAddRef();
        if (SUCCEEDED(hr)) {
            try {
                hr = object->NonDelegatingQueryInterface(riid, ppv);
            } catch (const std::bad_alloc&) { hr = E_OUTOFMEMORY; } catch (...) {
                hr = E_FAIL;
            }
        }
        object->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) ++ModuleLockCount();
        else --ModuleLockCount();
        return S_OK;
    }

private:
    CreateInstanceFn create_;
};

// A creation function for a class T with a constructor T(IUnknown* outer, HRESULT* hr).
template <class T>
CUnknown* CreateObject(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) T(outer, hr);
}

// One row of a plug-in's class table.
struct FactoryTemplate {
    const CLSID* clsid;
    CreateInstanceFn create;
};

// DllGetClassObject over a class table.
template <size_t N>
HRESULT GetClassObjectFromTable(const FactoryTemplate (&table)[N], REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
    for (const FactoryTemplate& t : table) {
        if (*t.clsid != clsid) continue;
        auto* factory = new (std::nothrow) CClassFactory(t.create);
        if (!factory) return E_OUTOFMEMORY;
        factory->NonDelegatingAddRef();
        HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
        factory->NonDelegatingRelease();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace lumo
