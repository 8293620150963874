/*
 * Creates a DirectShow filter graph from a module loaded by name and registers it in the running
 * object table. Filters are added from catalogue records, and each record's module and helper
 * components are loaded by path. Those modules stay loaded, keyed by the filter they served, until
 * DestroyGraph releases the graph and then frees them. The connect methods join pins with
 * ConnectDirect, so no intermediate filters are inserted.
 */
#include "transcodecore/MainGraph.h"

#include <sys/stat.h>

#include <cwctype>

#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "platform/Rot.h"
#include "transcodecore/DebugLog.h"
#include "transcodecore/GraphPins.h"

namespace lumo {

namespace {

// The graph manager module and the classes that are always registered.
constexpr char16_t kGraphModule[] = u"LumoQuartz.so";
// Matched in any ASCII case anywhere in a path; it and everything before it are replaced by the
// Windows folder.
constexpr char16_t kWindowsToken[] = u"%WINDOWS%";
// Components of these classes are loaded and registered even when the registry already names an
// existing server for them.
constexpr GUID kAlwaysRegistered[] = {
    {0x564FD788, 0x86C9, 0x4444, {0x97, 0x1E, 0xCC, 0x4A, 0x24, 0x3D, 0xA1, 0x50}},
    {0x55DA30FC, 0xF16B, 0x49FC, {0xBA, 0xA5, 0xAE, 0x59, 0xFC, 0x65, 0xF8, 0x2D}},
};
// Filters removed one by one when a graph is destroyed; the rest go with it.
constexpr ULONG kFilterBatch = 20;

// The first call gives the size with the terminator and the second the length without it: needed
// 11 and length 10 keeps 10 characters. A failed or short call yields empty.
std::u16string WindowsFolder() {
    const UINT needed = GetWindowsDirectoryW(nullptr, 0);
    std::u16string folder(needed, u'\0');
    const UINT length = GetWindowsDirectoryW(folder.data(), needed);
    folder.resize(length < needed ? length : 0);
    return folder;
}

// True only for an existing regular file; the path goes to stat as UTF-8.
bool FileExists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The InprocServer32 path of a class in the registry, or empty.
std::u16string RegisteredServer(const CLSID& clsid) {
    const std::u16string key = u"CLSID\\" + Utf8ToUtf16(GuidToString(clsid)) + u"\\InprocServer32";
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    char16_t value[256] = {};
    DWORD size = sizeof value - sizeof(char16_t);  // at most 512 bytes, always terminated
    DWORD type = 0;
    const LONG r = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(handle);
    // Only a REG_SZ value counts; any other type gives empty.
    return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : std::u16string();
}

bool AlwaysRegistered(const CLSID& clsid) {
    for (const GUID& g : kAlwaysRegistered)
        if (g == clsid) return true;
    return false;
}

}  // namespace

// Backslashes become slashes, so "%windows%\sys\a.dll" becomes WindowsFolder() + "/sys/a.dll". Any
// path without the token is appended to the program folder's Codecs directory. The upper-cased
// copy keeps p's indices, so the token position applies to p.
std::u16string ExpandFilterPath(const std::u16string& path) {
    if (path.empty()) return path;
    std::u16string p = path;
    for (char16_t& c : p)
        if (c == u'\\') c = u'/';
    std::u16string upper = p;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    const size_t token = upper.find(kWindowsToken);
    if (token != std::u16string::npos) {
        size_t rest = token + std::char_traits<char16_t>::length(kWindowsToken);
        // Skips one slash after the token so the join does not double it.
        if (rest < p.size() && p[rest] == u'/') ++rest;
        return WindowsFolder() + u"/" + p.substr(rest);
    }
    return Utf8ToUtf16(ProgramFolder()) + u"/Codecs/" + p;
}

// A null catalogue falls back to the shared instance. If graph creation fails, graph_ stays empty.
xMainGraph::xMainGraph(const FilterConfig* catalogue)
    : catalogue_(catalogue ? catalogue : &FilterConfig::GetInstance()) {
    CreateGraph();
}

xMainGraph::~xMainGraph() {
    if (graph_) DestroyGraph();
}

// Returns true at once when a graph exists. The graph module is kept only once a graph is made; on
// earlier failure the local ModuleRef frees it. Failure to register in the running object table is
// not reported and leaves rotCookie_ at 0.
bool xMainGraph::CreateGraph() {
    if (graph_) return true;
    ModuleRef module(LoadLibraryW(kGraphModule));
    if (!module) return false;
    auto getClass = GetProc<HRESULT (*)(REFCLSID, REFIID, void**)>(module.get(), "DllGetClassObject");
    if (!getClass) return false;
    ComPtr<IClassFactory> factory;
    if (FAILED(getClass(CLSID_FilterGraph, IID_IClassFactory, factory.PutVoid())) || !factory) return false;
    ComPtr<IGraphBuilder> graph;
    if (FAILED(factory->CreateInstance(nullptr, IID_IGraphBuilder, graph.PutVoid())) || !graph) return false;
    factory.reset();
    graph_ = std::move(graph);
    graphModule_ = std::move(module);

    ComPtr<IRunningObjectTable> rot;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.Put())) && rot) {
        // The name holds the low 32 bits of the graph's IUnknown address and the process id,
        // giving each graph its own entry.
        const std::u16string item = FormatWide(
            u"FilterGraph %08x pid %08x", {uint32_t(reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(graph_.get()))),
                                           uint32_t(GetCurrentProcessId())});
        ComPtr<IMoniker> moniker;
        if (SUCCEEDED(CreateItemMoniker(u"!", item.c_str(), moniker.Put())) && moniker) {
            DWORD cookie = 0;
            if (SUCCEEDED(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph_.get(), moniker.get(), &cookie)))
                rotCookie_ = cookie;
        }
    }
    return true;
}

// The running object table entry is revoked first, then the renderers and other filters are
// removed and the graph is released. The plug-in modules and graph module are freed only after
// that, since the filters' code lives in them.
void xMainGraph::DestroyGraph() {
    if (rotCookie_) {
        ComPtr<IRunningObjectTable> rot;
        if (SUCCEEDED(GetRunningObjectTable(0, rot.Put())) && rot) rot->Revoke(rotCookie_);
        rotCookie_ = 0;
    }
    if (graph_) {
        for (ComPtr<IBaseFilter>* renderer : {&videoRenderer_, &audioRenderer_}) {
            if (*renderer) graph_->RemoveFilter(renderer->get());
            renderer->reset();
        }
    }
    DebugLog(kDebugLevelTrace, u"before Release IGraphBuilder\n");
    if (graph_) {
        ComPtr<IEnumFilters> filters;
        if (SUCCEEDED(graph_->EnumFilters(filters.Put())) && filters) {
            IBaseFilter* batch[kFilterBatch] = {};
            ULONG fetched = 0;
            // Only one batch is fetched, so at most kFilterBatch filters are removed explicitly.
            // Next hands out referenced pointers, which the loop releases, and the enumerator is
            // dropped before the graph changes.
            filters->Next(kFilterBatch, batch, &fetched);
            filters.reset();
            for (ULONG i = 0; i < fetched && i < kFilterBatch; ++i) {
                graph_->RemoveFilter(batch[i]);
                batch[i]->Release();
            }
        }
        graph_.reset();
    }
    DebugLog(kDebugLevelTrace, u"after Release IGraphBuilder\n");
    filterModules_.clear();  // frees every plug-in module
    graphModule_.reset();
    DebugLog(kDebugLevelTrace, u"after Release dll\n");
}

// Appends each helper component that loads to modules. A reg component is skipped when the
// registry names an existing server file for its class, unless that class is always registered. A
// loaded reg component gets DllRegisterServer. Load failures are skipped silently.
void xMainGraph::LoadFilterComponents(const FilterInfo& record, std::vector<ModuleRef>& modules) {
    for (const FilterComponent& c : record.components) {
        const std::u16string path = ExpandFilterPath(c.path);
        if (c.reg) {
            const std::u16string server = RegisteredServer(c.clsid);
            if (!server.empty() && FileExists(server) && !AlwaysRegistered(c.clsid)) continue;
        }
        ModuleRef module(LoadLibraryW(path.c_str()));
        if (!module) continue;
        if (c.reg) {
            if (auto reg = GetProc<HRESULT (*)()>(module.get(), "DllRegisterServer")) reg();
        }
        modules.push_back(std::move(module));
    }
}

// Returns a referenced filter added under the record's name, to be given back through
// RemoveGraphFilter. On any failure it returns null and every module loaded here is freed. For a
// DMO record, the wrapper class is created and then initialised with the record's class and
// category.
IBaseFilter* xMainGraph::LoadFilter(const CLSID& clsid) {
    FilterInfo record;
    if (!catalogue_->FindFilter(clsid, record)) return nullptr;
    const std::u16string path = ExpandFilterPath(record.path);
    std::vector<ModuleRef> modules;
    LoadFilterComponents(record, modules);

    ModuleRef module(LoadLibraryW(path.c_str()));
    if (!module) {
        // Falls back to the bare file name, e.g. "x/Codecs/a.dll" to "a.dll", leaving the search
        // to the loader.
        const size_t slash = path.find_last_of(u'/');
        const std::u16string bare = slash == std::u16string::npos ? path : path.substr(slash + 1);
        module = ModuleRef(LoadLibraryW(bare.c_str()));
    }
    if (!module) {
        DebugLog(kDebugLevelFailure, u"dll 加载失败：%s, error code:%d\n", path, int(GetLastError()));
        return nullptr;
    }
    DebugLog(kDebugLevelInfo, u"加载dll%s成功\n", path);
    auto getClass = GetProc<HRESULT (*)(REFCLSID, REFIID, void**)>(module.get(), "DllGetClassObject");
    if (!getClass) return nullptr;  // the module is freed on the way out

    ComPtr<IClassFactory> factory;
    const CLSID& created = record.dmo ? record.wrapperid : record.clsid;
    if (FAILED(getClass(created, IID_IClassFactory, factory.PutVoid())) || !factory) return nullptr;
    ComPtr<IBaseFilter> filter;
    if (FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid())) || !filter) return nullptr;
    factory.reset();
    if (record.dmo) {
        ComPtr<IDMOWrapperFilter> wrapper = filter.As<IDMOWrapperFilter>();
        if (!wrapper || FAILED(wrapper->Init(record.clsid, record.catid))) return nullptr;
    }
    if (!graph_ || FAILED(graph_->AddFilter(filter.get(), record.name.c_str()))) return nullptr;
    modules.push_back(std::move(module));
    // These modules are freed only when DestroyGraph clears filterModules_, not when the filter is
    // removed.
    auto& kept = filterModules_[filter.get()];
    for (ModuleRef& m : modules) kept.push_back(std::move(m));
    return filter.Detach();
}

// Removes the filter from the graph, if there is one, and drops the reference LoadFilter returned.
void xMainGraph::RemoveGraphFilter(IBaseFilter* filter) {
    if (!filter) return;
    if (graph_) graph_->RemoveFilter(filter);
    filter->Release();
}

// Tries each output pin with each type it offers against every free input pin that accepts that
// type. It keeps going after a success, so several pairs may join. Returns true if any
// ConnectDirect succeeded.
bool xMainGraph::ConnectFilterDirect(IBaseFilter* upstream, IBaseFilter* downstream) {
    if (!graph_ || !upstream || !downstream) return false;
    bool connected = false;
    for (const ComPtr<IPin>& out : PinsOf(upstream, PINDIR_OUTPUT)) {
        for (const OwnedMediaType& mt : TypesOf(out.get())) {
            for (const ComPtr<IPin>& in : PinsOf(downstream, PINDIR_INPUT)) {
                if (IsPinConnected(in.get()) || in->QueryAccept(mt.get()) != S_OK) continue;
                if (SUCCEEDED(graph_->ConnectDirect(out.get(), in.get(), mt.get()))) connected = true;
            }
        }
    }
    return connected;
}

// Stops at the first unconnected output pin that joins a free input of downstream; E_FAIL when
// none does or an argument is null.
HRESULT xMainGraph::ConnectOutputToFilter(IBaseFilter* upstream, IBaseFilter* downstream) {
    if (!upstream || !downstream) return E_FAIL;
    for (const ComPtr<IPin>& out : PinsOf(upstream, PINDIR_OUTPUT)) {
        if (IsPinConnected(out.get())) continue;
        if (SUCCEEDED(ConnectPinToFilter(out.get(), downstream))) return S_OK;
    }
    return E_FAIL;
}

// With no media type given, the pins negotiate one. Returns E_POINTER for a null argument, or
// E_FAIL without a graph or when no free input pin connects.
HRESULT xMainGraph::ConnectPinToFilter(IPin* pin, IBaseFilter* downstream) {
    if (!pin || !downstream) return E_POINTER;
    if (!graph_) return E_FAIL;
    for (const ComPtr<IPin>& in : PinsOf(downstream, PINDIR_INPUT)) {
        if (IsPinConnected(in.get())) continue;
        if (SUCCEEDED(graph_->ConnectDirect(pin, in.get(), nullptr))) return S_OK;
    }
    return E_FAIL;
}

}  // namespace lumo
