#pragma once
// The COM core: IUnknown, IClassFactory, a smart pointer, the reference
// counting base CUnknown, task memory, per-thread initialisation and the
// creation of built-in classes.
#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/WinTypes.h"

namespace lumo {
// The IID of an interface type, declared with LUMO_DECLARE_IID.
template <class T>
struct InterfaceId;
}  // namespace lumo

#define LUMO_DECLARE_IID(Interface, iid)          \
    template <>                                   \
    struct lumo::InterfaceId<Interface> {         \
        static constexpr const GUID& value = iid; \
    }

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
LUMO_DECLARE_IID(IUnknown, IID_IUnknown);

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
LUMO_DECLARE_IID(IClassFactory, IID_IClassFactory);

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
LUMO_DECLARE_IID(IPersist, IID_IPersist);

// Task memory: the allocator that crosses module boundaries.
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* p, SIZE_T size);
void CoTaskMemFree(void* p);

// Per-thread counters with no other effect: S_OK the first time on a
// thread, S_FALSE when the thread is already initialised.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_INPROC = 0x3;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Creates an object of a built-in class (the table of Com.cpp: the graph
// manager, the system filters, the audio renderers), or of a class whose
// registry key CLSID\{...}\InprocServer32 names a plug-in.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
// Makes a class object of this process answer CoGetClassObject for the class
// (ahead of the built-in table) until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

namespace lumo {

// Thread-level counter of CoInitialize calls, for tests.
int CoInitializeCount();

// Stores p with a reference in *ppv; S_OK.
inline HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    p->AddRef();
    return S_OK;
}

// A reference-holding interface pointer.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Takes over a reference the caller owns.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void Attach(T* p) {
        reset();
        p_ = p;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const ComPtr& o) const { return p_ == o.p_; }
    bool operator==(const T* p) const { return p_ == p; }

    // Releases the current pointer and gives the address for an out argument.
    T** Put() {
        reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Hands out a new reference.
    HRESULT CopyTo(T** out) const {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (!p_) {
            out.reset();
            return E_POINTER;
        }
        return p_->QueryInterface(InterfaceId<U>::value, out.PutVoid());
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        As(out);
        return out;
    }

private:
    T* p_ = nullptr;
};

// Queries p for U; empty when p is null or lacks U.
template <class U, class T>
ComPtr<U> QueryAs(T* p) {
    ComPtr<U> out;
    if (p) p->QueryInterface(InterfaceId<U>::value, out.PutVoid());
    return out;
}

}  // namespace lumo

// Base of reference-counted objects. Derived classes implement their
// interfaces' IUnknown slots with LUMO_DECLARE_IUNKNOWN and answer queries in
// NonDelegatingQueryInterface (IID_IUnknown included), passing unknown IIDs
// to their base. The object deletes itself when the count reaches zero.
class CUnknown {
public:
    explicit CUnknown(const char* objectName = nullptr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
    virtual ULONG NonDelegatingAddRef();
    virtual ULONG NonDelegatingRelease();

    // Counts this object in a plug-in's object count until it is destroyed
    // (the class-factory template does this for the objects it creates).
    void AttachModuleCounter(std::atomic<long>* counter);
    const char* ObjectName() const { return objectName_; }

protected:
    std::atomic<LONG> refCount_{0};

private:
    const char* objectName_;
    std::atomic<long>* moduleCounter_ = nullptr;
};

#define LUMO_DECLARE_IUNKNOWN                                                                                   \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); } \
    ULONG AddRef() override { return NonDelegatingAddRef(); }                                                   \
    ULONG Release() override { return NonDelegatingRelease(); }
