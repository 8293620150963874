/*
 * Exercises the COM layer on a POSIX host: per-thread CoInitialize counting, task memory, loading
 * a test plugin module by path, its class factory and unload rules, registry-backed
 * CoCreateInstance, the running object table and class objects registered at run time. Tests that
 * use the plugin load it through LoadLibraryW with the UTF-16 form of LUMO_TESTPLUGIN_MODULE and
 * release it with FreeLibrary. Whether DllCanUnloadNow answers S_OK depends on live factories,
 * live objects and server locks. Dummy is a small in-process IPersist whose static counter lets
 * the table test see when the last reference goes.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "TestEnv.h"
#include "TestPluginIds.h"
#include "platform/Com.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"
#include "platform/Rot.h"
#include "tests/common/ModuleMapping.h"

using lumo::ComPtr;

namespace {

// Converts UTF-8 paths to the UTF-16 strings that the W-suffixed loader calls take.
std::u16string W(const std::string& s) { return lumo::Utf8ToUtf16(s); }

// Counts are per thread: the first CoInitialize on a thread returns S_OK and later ones S_FALSE;
// reading the count into before lets the test run after others that left it nonzero.
TEST(ComCore, CoInitializeCountsPerThread) {
    int before = lumo::CoInitializeCount();
    EXPECT_EQ(CoInitialize(nullptr), before == 0 ? S_OK : S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // The new thread starts at zero even though the main thread holds at least two
    // initialisations.
    std::thread([] {
        EXPECT_EQ(lumo::CoInitializeCount(), 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
        EXPECT_EQ(lumo::CoInitializeCount(), 0);
    }).join();
    // These two calls balance the two CoInitialize calls above, so the count returns to before.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(lumo::CoInitializeCount(), before);
    CoUninitialize();  // more than initialised: harmless
    EXPECT_GE(lumo::CoInitializeCount(), 0);
}

TEST(ComCore, TaskMemoryAndGuidText) {
    void* p = CoTaskMemAlloc(100);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(GuidToString(CLSID_LumoTestObject), "{5A1E0C61-3B7D-4E2A-9F10-6C2B8D4E7A01}");
}

TEST(ComCore, PluginLoadsByClsidAndUnloadsAfterLastRelease) {
    HMODULE m = LoadLibraryW(W(LUMO_TESTPLUGIN_MODULE).c_str());
    ASSERT_NE(m, nullptr) << lumo::LastModuleError();
    auto get = lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject");
    auto canUnload = lumo::GetProc<PFN_DllCanUnloadNow>(m, "DllCanUnloadNow");
    ASSERT_TRUE(get && canUnload);
    // A missing export yields null and sets the last error to ERROR_PROC_NOT_FOUND, as on Windows.
    EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // No factory or object exists yet, so nothing holds the module.
    EXPECT_EQ(canUnload(), S_OK);

    ComPtr<IClassFactory> factory;
    GUID other = CLSID_LumoTestObject;
    // Flipping one bit of Data1 gives a CLSID that the plugin does not serve.
    other.Data1 ^= 1;
    EXPECT_EQ(get(other, IID_IClassFactory, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(CLSID_LumoTestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);  // the factory itself counts

    ComPtr<IPersist> object;
    ComPtr<IUnknown> outer;
    // A non-null outer unknown asks for aggregation, which this class refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IPersist, object.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, object.PutVoid()), S_OK);
    CLSID id{};
    EXPECT_EQ(object->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_LumoTestObject);
    ComPtr<IClassFactory> none;
    EXPECT_EQ(object.As(none), E_NOINTERFACE);

    // The server lock holds the module on its own, independent of factory and object references.
    factory->LockServer(TRUE);
    factory.reset();
    EXPECT_EQ(canUnload(), S_FALSE);  // object alive and server locked
    object.reset();
    EXPECT_EQ(canUnload(), S_FALSE);  // still locked
    // A fresh factory is fetched only to call LockServer(FALSE) and balance the lock.
    ASSERT_EQ(get(CLSID_LumoTestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
    factory->LockServer(FALSE);
    factory.reset();
    // With no factory, object or lock left, the module reports that it can unload.
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(ComCore, FreeLibraryKeepsAPluginWhoseObjectsAreAlive) {
    // RTLD_NOLOAD returns a handle only if the module is already mapped and never loads it.
    auto loaded = [] { return dlopen(LUMO_TESTPLUGIN_MODULE, RTLD_NOW | RTLD_NOLOAD); };
    HMODULE m = LoadLibraryW(W(LUMO_TESTPLUGIN_MODULE).c_str());
    ASSERT_NE(m, nullptr) << lumo::LastModuleError();
    auto get = lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject");
    ComPtr<IPersist> object;
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_LumoTestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, object.PutVoid()), S_OK);
    }
    // The object's code must stay mapped while it lives.
    EXPECT_TRUE(FreeLibrary(m));
    // The probe's handle is closed at once so it adds no lasting reference.
    void* still = loaded();
    ASSERT_NE(still, nullptr);
    dlclose(still);
    CLSID id{};
    // A call into the object after FreeLibrary shows that its code is still usable.
    EXPECT_EQ(object->GetClassID(&id), S_OK);
    object.reset();
    // The next FreeLibrary closes what could not be closed before.
    HMODULE again = LoadLibraryW(W(LUMO_TESTPLUGIN_MODULE).c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(FreeLibrary(again));
    // The module remains mapped afterwards exactly when the environment flag kModulesStayMapped is
    // set.
    EXPECT_EQ(loaded() != nullptr, lumo::test::kModulesStayMapped);
}

TEST(ComCore, LoadFailuresSetLastError) {
    // Both an absolute path in a missing folder and a bare name that no search finds report
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW(u"/no/such/dir/plugin.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"NoSuchPlugin.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST(ComCore, ModuleFolderOfThisProgram) {
    std::string lib = lumo::ProgramFolder();
    EXPECT_FALSE(lib.empty());
    EXPECT_EQ(lib.back() == '/', false);
    // Any address inside this test binary, here that of W, resolves to the folder of the module
    // that contains it.
    std::string self = lumo::ModuleFolderOf(reinterpret_cast<const void*>(&W));
    EXPECT_FALSE(self.empty());
    WCHAR path[1024];
    EXPECT_GT(GetModuleFileNameW(nullptr, path, 1024), 0u);
    // A one-character buffer returns the size needed including the terminator, lib.size() + 1; a
    // large buffer returns the copied length without it.
    EXPECT_EQ(GetWindowsDirectoryW(path, 1), lib.size() + 1);
    ASSERT_EQ(GetWindowsDirectoryW(path, 1024), lib.size());
    EXPECT_EQ(lumo::Utf16ToUtf8(path), lib);
}

TEST(ComCore, RegisteredPluginIsCreatedThroughCoCreateInstance) {
    // The CLSID starts out unregistered in this registry, so the first CoCreateInstance fails with
    // REGDB_E_CLASSNOTREG.
    lumo::test::UsePrivateRegistry("cocreate");
    ComPtr<IPersist> object;
    EXPECT_EQ(CoCreateInstance(CLSID_LumoTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    HMODULE m = LoadLibraryW(W(LUMO_TESTPLUGIN_MODULE).c_str());
    ASSERT_NE(m, nullptr);
    auto reg = lumo::GetProc<PFN_DllRegisterServer>(m, "DllRegisterServer");
    // DllRegisterServer writes the class entry that CoCreateInstance then uses to locate and load
    // the plugin.
    ASSERT_EQ(reg(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_LumoTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, object.PutVoid()),
              S_OK);
    object.reset();
    EXPECT_EQ(lumo::GetProc<PFN_DllUnregisterServer>(m, "DllUnregisterServer")(), S_OK);
    // After unregistering, the CLSID key under HKEY_CLASSES_ROOT no longer exists at all.
    HKEY k = nullptr;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + W(GuidToString(CLSID_LumoTestObject))).c_str(), 0, KEY_READ, &k),
        LONG(ERROR_FILE_NOT_FOUND));
    FreeLibrary(m);
}

// Reports GUID_NULL as its class; alive counts live instances, and callers raise it before each
// new because only the destructor touches it.
class Dummy final : public IPersist, public CUnknown {
public:
    Dummy() : CUnknown("dummy") {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IUnknown and IPersist both answer with the IPersist pointer; any other IID goes to
        // CUnknown.
        if (riid == IID_IUnknown || riid == IID_IPersist) return lumo::GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* c) override {
        *c = GUID_NULL;
        return S_OK;
    }
    static int alive;
    ~Dummy() override { --alive; }
};
int Dummy::alive = 0;

TEST(ComCore, RunningObjectTableRoundTrip) {
    ComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, rot.Put()), S_OK);
    ++Dummy::alive;
    ComPtr<IPersist> object(new Dummy);
    ComPtr<IMoniker> name;
    // The item moniker's display name is the delimiter followed by the item text, as checked
    // below.
    ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0000abcd pid 00000001", name.Put()), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(name->GetDisplayName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"!FilterGraph 0000abcd pid 00000001");
    CoTaskMemFree(text);

    DWORD cookie = 0;
    // With ROTFLAGS_REGISTRATIONKEEPSALIVE the table keeps its own reference, so the object
    // survives object.reset() until Revoke.
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object.get(), name.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    object.reset();
    EXPECT_EQ(Dummy::alive, 1);  // kept alive by the table
    EXPECT_EQ(rot->IsRunning(name.get()), S_OK);
    ComPtr<IUnknown> found;
    ASSERT_EQ(rot->GetObject(name.get(), found.Put()), S_OK);
    EXPECT_TRUE(found.As<IPersist>());
    found.reset();
    // found was reset first, so Revoke drops the last reference, the destructor runs and alive
    // falls to 0.
    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_EQ(Dummy::alive, 0);
    // A second revoke of the same cookie fails, and the moniker no longer resolves to a running
    // object.
    EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(rot->IsRunning(name.get()), S_FALSE);
    EXPECT_EQ(rot->GetObject(name.get(), found.Put()), MK_E_UNAVAILABLE);
}

// CoRegisterClassObject maps a CLSID to the plugin's factory, and CoCreateInstance uses it with no
// registry entry; once revoked, the CLSID is unknown again.
TEST(ComCore, RegisteredClassObjectComesFirst) {
    HMODULE m = LoadLibraryW(W(LUMO_TESTPLUGIN_MODULE).c_str());
    ASSERT_NE(m, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject")(CLSID_LumoTestObject, IID_IClassFactory,
                                                                           factory.PutVoid()),
              S_OK);
    // This CLSID has no registry entry, so only the registered class object can serve it.
    GUID clsid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);
    ComPtr<IPersist> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, object.PutVoid()), S_OK);
    object.reset();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    factory.reset();
    FreeLibrary(m);
}

}  // namespace
