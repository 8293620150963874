/*
 * Supplies the COM runtime in-process: reference counting and plug-in object counting for
 * CUnknown, task memory on the C heap, a per-thread CoInitialize counter, and class lookup.
 * CoGetClassObject looks first among class objects registered by CoRegisterClassObject. It then
 * tries a fixed table of built-in modules under the program folder, and last the registry's
 * InprocServer32 value. It loads the chosen module and calls its DllGetClassObject.
 * CoCreateInstance gets an IClassFactory this way and creates the instance from it. Loaded modules
 * are cached by path and never unloaded, and the module map and the registration list each have
 * their own mutex.
 */
#include "platform/Com.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DShowGuids.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

// ---- CUnknown ----

CUnknown::CUnknown(const char* objectName) : objectName_(objectName) {}

CUnknown::~CUnknown() {
    // Balances the increment in AttachModuleCounter, so a plug-in's count drops only for objects
    // that were attached to it.
    if (moduleCounter_) --*moduleCounter_;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
}

// The count starts at 0, so the first AddRef after construction returns 1.
ULONG CUnknown::NonDelegatingAddRef() { return ULONG(++refCount_); }

ULONG CUnknown::NonDelegatingRelease() {
    LONG n = --refCount_;
    if (n == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        refCount_ = 1;
        delete this;
    }
    return ULONG(n);
}

void CUnknown::AttachModuleCounter(std::atomic<long>* counter) {
    // Attaches at most once per object, so a second call cannot count it twice.
    if (moduleCounter_ || !counter) return;
    moduleCounter_ = counter;
    ++*moduleCounter_;
}

// ---- task memory ----

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
// A size of 0 is raised to 1, so the call never reaches malloc(0) or realloc(p, 0), whose results
// the standard leaves to the implementation.
void* CoTaskMemRealloc(void* p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

// ---- per-thread initialisation ----

namespace {
// One count per thread for both entry points; the apartment model passed in is not recorded.
thread_local int t_coInitCount = 0;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// The first call on a thread returns S_OK and every later one S_FALSE, until matching
// CoUninitialize calls bring the count back to 0.
HRESULT CoInitializeEx(void*, DWORD) { return t_coInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // Extra calls are ignored instead of driving the count negative.
    if (t_coInitCount > 0) --t_coInitCount;
}

int lumo::CoInitializeCount() { return t_coInitCount; }

// ---- class creation ----

namespace {

// Built-in classes and the module, relative to the program folder, that
// serves each.
struct BuiltInClass {
    const GUID* clsid;
    const char* module;
};
// Consulted after registered class objects and before the registry, so a class listed here never
// reaches its registry entry.
const BuiltInClass kBuiltInClasses[] = {
    {&CLSID_FilterGraph, "LumoQuartz.so"},
    {&CLSID_AsyncReader, "LumoQuartz.so"},
    {&CLSID_FileWriter, "LumoQuartz.so"},
    {&CLSID_NullRenderer, "LumoQuartz.so"},
    {&CLSID_DSoundRender, "Codecs/LumoAudioRenderer.so"},
    {&CLSID_AVIMIDIRender, "Codecs/LumoAudioRenderer.so"},
};

// Modules loaded for class creation stay loaded for the life of the process.
std::mutex& ModulesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, HMODULE>& LoadedModules() {
    static std::map<std::string, HMODULE> modules;
    return modules;
}

// Keyed by the path string as given, so two spellings of one file get separate entries; a failed
// load is not cached and is retried on the next request.
HMODULE LoadServerModule(const std::string& path) {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    auto it = LoadedModules().find(path);
    if (it != LoadedModules().end()) return it->second;
    HMODULE m = LoadLibraryW(lumo::Utf8ToUtf16(path).c_str());
    if (m) LoadedModules()[path] = m;
    return m;
}

std::string RegisteredServerPath(REFCLSID clsid) {
    std::u16string key = u"CLSID\\" + lumo::Utf8ToUtf16(GuidToString(clsid)) + u"\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string result;
    // The first query only learns the type and the size in bytes; a size below 2 cannot hold one
    // UTF-16 unit and counts as no entry.
    if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size >= 2) {
        // size / 2 UTF-16 units; an odd byte count drops its last byte.
        std::u16string v(size / 2, u'\0');
        // The second query reads the value; the nulls it ends with are stripped before conversion
        // so they don't end up in the path.
        if (RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) == ERROR_SUCCESS) {
            while (!v.empty() && v.back() == u'\0') v.pop_back();
            result = lumo::Utf16ToUtf8(v);
        }
    }
    RegCloseKey(k);
    return result;
}

struct RegisteredObject {
    CLSID clsid;
    IUnknown* object;
    DWORD cookie;
};
std::mutex& ClassObjectsMutex() {
    static std::mutex m;
    return m;
}
std::vector<RegisteredObject>& ClassObjects() {
    static std::vector<RegisteredObject> objects;
    return objects;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD, DWORD, DWORD* cookie) {
    if (!object || !cookie) return E_POINTER;
    // Cookies start at 1 and rise by one per registration, incremented under the mutex below.
    static DWORD next = 1;
    std::lock_guard<std::mutex> lock(ClassObjectsMutex());
    // The list holds its own reference until CoRevokeClassObject releases it.
    object->AddRef();
    *cookie = next++;
    ClassObjects().push_back({clsid, object, *cookie});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    // The Release happens after the mutex is dropped, so whatever the last Release runs can call
    // these functions without the lock being held.
    IUnknown* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(ClassObjectsMutex());
        auto& v = ClassObjects();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it->cookie == cookie) {
                released = it->object;
                v.erase(it);
                break;
            }
        }
    }
    // An unknown or already revoked cookie gives E_INVALIDARG.
    if (!released) return E_INVALIDARG;
    released->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    {
        std::lock_guard<std::mutex> lock(ClassObjectsMutex());
        // The first registration for a clsid wins; a later one for the same class answers only
        // after the earlier one is revoked.
        for (const RegisteredObject& r : ClassObjects())
            if (r.clsid == clsid) return r.object->QueryInterface(riid, ppv);
    }
    std::string path;
    for (const BuiltInClass& b : kBuiltInClasses) {
        if (*b.clsid == clsid) {
            path = lumo::ProgramFolder() + "/" + b.module;
            break;
        }
    }
    // The registry is read only for classes outside the built-in table.
    if (path.empty()) path = RegisteredServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    HMODULE m = LoadServerModule(path);
    // A load failure and a module without DllGetClassObject both report REGDB_E_CLASSNOTREG, the
    // same as an unknown class.
    if (!m) return REGDB_E_CLASSNOTREG;
    auto get = lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject");
    if (!get) return REGDB_E_CLASSNOTREG;
    return get(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    lumo::ComPtr<IClassFactory> factory;
    // context is passed on to CoGetClassObject, which ignores it.
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    // outer is passed unchanged to the factory; the factory reference is released when factory
    // leaves scope.
    return factory->CreateInstance(outer, riid, ppv);
}
