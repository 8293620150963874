/*
 * Keeps a process-wide table that maps display-name strings to registered objects, and provides a
 * minimal moniker that is just a stored string. Register reads the moniker's display name, copies
 * it and stores it with a new cookie; GetObject and IsRunning look entries up by plain string
 * equality, so any two monikers with the same text find the same entry. All table access goes
 * through one mutex. A keep-alive registration holds a reference that Revoke gives back.
 */
#include "platform/Rot.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Its name is built once by CreateItemMoniker and never changes; reference counting comes from
// CUnknown through the macro below.
class ItemMoniker final : public IMoniker, public CUnknown {
public:
    explicit ItemMoniker(std::u16string name) : CUnknown("item moniker"), name_(std::move(name)) {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMoniker) return lumo::GetInterface(static_cast<IMoniker*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetDisplayName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        // Allocates the name plus its terminator in task memory. The caller frees it with
        // CoTaskMemFree, as IsEqual, Register and GetObject do.
        auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, name_.c_str(), (name_.size() + 1) * sizeof(WCHAR));
        *name = p;
        return S_OK;
    }
    // Equality is by display-name text only, so any IMoniker whose name matches counts as equal. A
    // null moniker or a failed GetDisplayName yields S_FALSE rather than an error.
    HRESULT IsEqual(IMoniker* other) override {
        if (!other) return S_FALSE;
        LPWSTR n = nullptr;
        if (FAILED(other->GetDisplayName(&n))) return S_FALSE;
        bool same = name_ == n;
        CoTaskMemFree(n);
        return same ? S_OK : S_FALSE;
    }
    const std::u16string& Name() const { return name_; }

private:
    std::u16string name_;
};

class RunningObjectTable final : public IRunningObjectTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
            *ppv = static_cast<IRunningObjectTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Duplicate names are accepted; lookups return the earliest match. Cookies start at 1 and rise
    // by one. Without the keep-alive flag, the table stores a bare pointer and holds no reference.
    HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override {
        if (!object || !name || !cookie) return E_INVALIDARG;
        LPWSTR n = nullptr;
        HRESULT hr = name->GetDisplayName(&n);
        if (FAILED(hr)) return hr;
        std::u16string text = n;
        CoTaskMemFree(n);
        bool keepAlive = flags & ROTFLAGS_REGISTRATIONKEEPSALIVE;
        if (keepAlive) object->AddRef();
        // The lock covers only the cookie and the insert; the moniker call above runs without it.
        std::lock_guard<std::mutex> lock(mutex_);
        *cookie = next_++;
        entries_.push_back({*cookie, std::move(text), object, keepAlive});
        return S_OK;
    }
    HRESULT Revoke(DWORD cookie) override {
        // The entry is copied out and erased under the lock, and Release runs after it is dropped.
        // An object whose final release calls back into the table therefore does not block on the
        // non-recursive mutex_.
        Entry e{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.begin();
            while (it != entries_.end() && it->cookie != cookie) ++it;
            // Unknown cookies, including ones already revoked, give E_INVALIDARG.
            if (it == entries_.end()) return E_INVALIDARG;
            e = *it;
            entries_.erase(it);
        }
        if (e.keepAlive) e.object->Release();
        return S_OK;
    }
    // Any failure, even a null moniker, is reported as not running (S_FALSE).
    HRESULT IsRunning(IMoniker* name) override {
        IUnknown* o = nullptr;
        HRESULT hr = GetObject(name, &o);
        if (FAILED(hr)) return S_FALSE;
        o->Release();
        return S_OK;
    }
    HRESULT GetObject(IMoniker* name, IUnknown** object) override {
        if (!name || !object) return E_POINTER;
        *object = nullptr;
        LPWSTR n = nullptr;
        HRESULT hr = name->GetDisplayName(&n);
        if (FAILED(hr)) return hr;
        std::u16string text = n;
        CoTaskMemFree(n);
        std::lock_guard<std::mutex> lock(mutex_);
        // Linear search in registration order, so the first entry with the name wins.
        for (const Entry& e : entries_) {
            if (e.name == text) {
                *object = e.object;
                // The caller owns this added reference.
                e.object->AddRef();
                return S_OK;
            }
        }
        return MK_E_UNAVAILABLE;
    }

private:
    struct Entry {
        DWORD cookie;
        std::u16string name;
        IUnknown* object;
        bool keepAlive;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    DWORD next_ = 1;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** table) {
    if (!table) return E_POINTER;
    // Constructed once, on the first call; the reserved argument is ignored.
    static RunningObjectTable rot;
    *table = &rot;
    return S_OK;
}

// A null delimiter counts as empty; the name is delimiter followed by item, so "!" and "clip" give
// "!clip".
HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** moniker) {
    if (!moniker || !item) return E_POINTER;
    *moniker = nullptr;
    auto* m = new (std::nothrow) ItemMoniker(std::u16string(delimiter ? delimiter : u"") + item);
    if (!m) return E_OUTOFMEMORY;
    return m->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
}
