// Every module in Codecs/, loaded by path: each class is served by one module
// only, and an allocation that fails while a class is created comes back as
// an error from IClassFactory::CreateInstance, never as an exception.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ICustomPresenter.h"
#include "LumoClassIds.h"
#include "platform/Guid.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"

namespace {

// The allocations of this thread that pass before one fails: -1 none fails.
// The plug-ins' operator new resolves to this program's.
thread_local long tAllocationsBeforeFailure = -1;
// Set when the armed failure actually fires, so a caller can tell whether a creation reached the
// allocation that was meant to fail.
thread_local bool tFailureHit = false;

void* Allocate(std::size_t size) {
    // The armed allocation fails once and the counter is reset to -1, so the allocations made
    // while the failure is unwound or reported all succeed.
    if (tAllocationsBeforeFailure == 0) {
        tAllocationsBeforeFailure = -1;
        tFailureHit = true;
        return nullptr;
    }
    if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
    // malloc(0) may return null, which the throwing operator new would take for a failure, so a
    // zero-byte request is served as one byte.
    return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (tAllocationsBeforeFailure == 0) {
        tAllocationsBeforeFailure = -1;
        tFailureHit = true;
        return nullptr;
    }
    if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
    const std::size_t align = std::size_t(alignment);
    // aligned_alloc wants the size to be a multiple of the alignment, so it is rounded up: size 10
    // with alignment 16 asks for 16, size 33 asks for 48.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Not inlined: GCC takes a free() inlined next to operator new for a mismatch.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

// The throwing forms turn a null from the counter into std::bad_alloc, which code inside the
// modules must catch; the nothrow forms hand the null back.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = AllocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = AllocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
// Every delete form goes to Release, because both allocation paths take their memory from malloc
// or aligned_alloc, which free releases alike.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

// Deleter for ModulePtr: each module is unloaded when the CodecsModule holding it is destroyed.
struct ModuleCloser {
    void operator()(HMODULE m) const { FreeLibrary(m); }
};
using ModulePtr = std::unique_ptr<HINSTANCE__, ModuleCloser>;

struct CodecsModule {
    std::string name;
    ModulePtr module;
    // Stays null when the load failed or the module exports no DllGetClassObject.
    PFN_DllGetClassObject getClassObject = nullptr;
};

// Every shared object in Codecs/ (not its sub-folders), loaded.
std::vector<CodecsModule> LoadCodecs() {
    std::vector<CodecsModule> out;
    for (const auto& entry : std::filesystem::directory_iterator(LUMO_CODECS_DIR)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".so") continue;
        CodecsModule m;
        m.name = entry.path().filename().string();
        m.module.reset(LoadLibraryA(entry.path().c_str()));
        // EXPECT_TRUE rather than ASSERT_TRUE reports a module that fails to load but keeps
        // scanning, and the entry is still pushed with a null module and no entry point.
        EXPECT_TRUE(m.module) << m.name << ": " << lumo::LastModuleError();
        if (m.module) m.getClassObject = lumo::GetProc<PFN_DllGetClassObject>(m.module.get(), "DllGetClassObject");
        out.push_back(std::move(m));
    }
    return out;
}

// Returns an empty pointer both when the module has no entry point and when it refuses this class.
lumo::ComPtr<IClassFactory> FactoryOf(const CodecsModule& m, REFCLSID clsid) {
    lumo::ComPtr<IClassFactory> factory;
    if (!m.getClassObject || FAILED(m.getClassObject(clsid, IID_IClassFactory, factory.PutVoid()))) return {};
    return factory;
}

TEST(CodecsModules, EachClassIsServedByOneModule) {
    const auto modules = LoadCodecs();
    ASSERT_FALSE(modules.empty());
    std::map<GUID, std::vector<std::string>> servers;
    for (const CodecsModule& m : modules) {
        // The presenter library exports CreatePresenter, not a class factory.
        if (!m.getClassObject) continue;
        int served = 0;
        for (const GUID* clsid : kCodecsClasses) {
            if (!FactoryOf(m, *clsid)) continue;
            servers[*clsid].push_back(m.name);
            ++served;
        }
        // Every module that exports DllGetClassObject must serve at least one class from
        // kCodecsClasses.
        EXPECT_GT(served, 0) << m.name << " serves none of the classes LumoClassIds.h lists";
    }
    for (const auto& [clsid, names] : servers) {
        std::string list;
        for (const std::string& n : names) list += " " + n;
        // A class reached through two modules fails here with both module names in the message.
        EXPECT_EQ(names.size(), 1u) << GuidToString(clsid) << " is served by" << list;
    }
}

// Creates one object with the 1st, then the 2nd, ... allocation failing,
// until a creation runs through without reaching the failing one: each
// failure must end as an error, the object's identity must hold.
template <class Create>
void FailEachAllocation(const std::string& what, Create create) {
    // n is the number of allocations let through: n = 0 fails the first, n = 2 lets two pass and
    // fails the third.
    for (long n = 0;; ++n) {
        IUnknown* object = nullptr;
        HRESULT hr = E_UNEXPECTED;
        bool escaped = false;
        tFailureHit = false;
        tAllocationsBeforeFailure = n;
        try {
            hr = create(&object);
        } catch (...) { escaped = true; }
        // Read before disarming, and disarm before any check, so the test's own allocations for
        // gtest messages never fail.
        const bool hit = tFailureHit;
        tAllocationsBeforeFailure = -1;
        if (escaped) {
            ADD_FAILURE() << what << ": an exception escaped with allocation " << n << " failing";
            return;
        }
        // A failed creation must leave the out pointer null, and a successful one must set it.
        if (FAILED(hr)) EXPECT_EQ(object, nullptr) << what;
        else EXPECT_NE(object, nullptr) << what;
        if (object) {
            // The object's identity: IUnknown answers with the same pointer.
            IUnknown* identity = nullptr;
            EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK) << what;
            EXPECT_EQ(identity, object) << what;
            if (identity) identity->Release();
            object->Release();
        }
        // The armed failure never fired, so the creation ran with every allocation served; it must
        // succeed, and the loop ends here.
        if (!hit) {
            EXPECT_EQ(hr, S_OK) << what;
            // A creation that allocates nothing would test nothing.
            EXPECT_GT(n, 0) << what << " allocated nothing through operator new";
            return;
        }
        // Bounds the loop should each run keep reaching a later failing allocation.
        ASSERT_LT(n, 100000) << what;
    }
}

TEST(CodecsModules, AllocationFailuresInCreateInstanceComeBackAsErrors) {
    const auto modules = LoadCodecs();
    int classes = 0;
    for (const CodecsModule& m : modules) {
        for (const GUID* clsid : kCodecsClasses) {
            const lumo::ComPtr<IClassFactory> factory = FactoryOf(m, *clsid);
            if (!factory) continue;
            ++classes;
            // The label names the module and the class for every message; the lambda captures
            // factory by reference and is only called within this iteration.
            FailEachAllocation(m.name + " " + GuidToString(*clsid), [&](IUnknown** object) {
                // No outer object is passed, so the class is created without aggregation.
                return factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object));
            });
        }
    }
    EXPECT_GT(classes, 0);
}

// The presenter library's entry point, for each presenter class.
TEST(CodecsModules, AllocationFailuresInCreatePresenterComeBackAsErrors) {
    // Loaded by its own path because this library exports CreatePresenter rather than a class
    // factory, so LoadCodecs's factories never reach it.
    ModulePtr module(LoadLibraryA(LUMO_CODECS_DIR "/PaneForge.so"));
    ASSERT_TRUE(module) << lumo::LastModuleError();
    using CreatePresenterFn = HRESULT (*)(REFCLSID, HWND, ICustomPresenter**);
    const auto create = lumo::GetProc<CreatePresenterFn>(module.get(), "CreatePresenter");
    ASSERT_TRUE(create);
    for (const GUID* clsid : {&CLSID_PresenterEVR, &CLSID_PresenterVMR7, &CLSID_PresenterVMR9}) {
        FailEachAllocation("PaneForge.so " + GuidToString(*clsid), [&](IUnknown** object) {
            ICustomPresenter* presenter = nullptr;
            const HRESULT hr = create(*clsid, nullptr, &presenter);
            *object = presenter;
            return hr;
        });
    }
}

}  // namespace
