#include "platform/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/DebugOutput.h"

namespace {
thread_local DWORD t_lastError = 0;
// In the sanitizer builds a closed module stays mapped: the leak checker
// reads the globals of every module at exit, and those of an unmapped one
// would turn what they hold into leaks it cannot even name; the thread
// sanitizer cannot ignore a library (called_from_lib) that is unloaded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif
thread_local std::string t_lastModuleError;

std::string ToSystemPath(std::u16string_view path) {
    std::string s = lumo::Utf16ToUtf8(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

HMODULE Open(const std::string& path) {
    if (path.empty()) {
        t_lastError = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    void* h = nullptr;
    if (path.find('/') == std::string::npos) {
        // The program folder first, as the application directory comes first
        // in the search order; then the system's search.
        h = dlopen((lumo::ProgramFolder() + "/" + path).c_str(), kOpenFlags);
        if (!h) h = dlopen(path.c_str(), kOpenFlags);
    } else {
        h = dlopen(path.c_str(), kOpenFlags);
    }
    if (!h) {
        const char* e = dlerror();
        t_lastModuleError = e ? e : "";
        t_lastError = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    t_lastError = 0;
    return reinterpret_cast<HMODULE>(h);
}
}  // namespace

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return Open(ToSystemPath(path));
}

HMODULE LoadLibraryA(LPCSTR path) {
    if (!path) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    return Open(s);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        t_lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    dlerror();
    void* p = dlsym(module, name);
    if (!p) {
        t_lastError = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

namespace {

// Modules whose FreeLibrary came while their objects were still alive.
std::mutex g_deferredLock;
std::vector<void*> g_deferred;

bool ModuleCanUnload(void* module) {
    using CanUnloadNow = HRESULT (*)();
    auto canUnload = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
    return !canUnload || canUnload() == S_OK;
}

void CloseUnusedDeferred() {
    std::lock_guard<std::mutex> lock(g_deferredLock);
    for (auto it = g_deferred.begin(); it != g_deferred.end();) {
        if (ModuleCanUnload(*it)) {
            dlclose(*it);
            it = g_deferred.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// A plug-in that still has objects or locks (DllCanUnloadNow is not S_OK)
// stays loaded; it is closed by a later FreeLibrary once it can unload.
BOOL FreeLibrary(HMODULE module) {
    if (!module) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!ModuleCanUnload(module)) {
        std::lock_guard<std::mutex> lock(g_deferredLock);
        g_deferred.push_back(module);
        return TRUE;
    }
    BOOL ok = dlclose(module) == 0 ? TRUE : FALSE;
    CloseUnusedDeferred();
    return ok;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) path.assign(exe, size_t(n));
    } else {
        // Find an address inside the module through one of its exports.
        void* sym = dlsym(module, "DllGetClassObject");
        if (sym) path = lumo::ModulePathOf(sym);
    }
    if (path.empty() || !buffer || size == 0) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    std::u16string w = lumo::Utf8ToUtf16(path);
    DWORD n = DWORD(w.size()) < size - 1 ? DWORD(w.size()) : size - 1;
    w.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    std::u16string folder = lumo::Utf8ToUtf16(lumo::ProgramFolder());
    if (!buffer || size <= folder.size()) return UINT(folder.size() + 1);
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = 0;
    return UINT(folder.size());
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }
DWORD GetCurrentProcessId() { return DWORD(getpid()); }

namespace lumo {

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (!path.empty() && path[0] != '/') {
        char* full = realpath(path.c_str(), nullptr);
        if (full) {
            path = full;
            free(full);
        }
    }
    return path;
}

std::string ModuleFolderOf(const void* address) {
    std::string path = ModulePathOf(address);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramFolder() {
    static const std::string folder = ModuleFolderOf(reinterpret_cast<const void*>(&ProgramFolder));
    return folder;
}

std::string LastModuleError() { return t_lastModuleError; }

}  // namespace lumo
