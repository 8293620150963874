#pragma once
// The base of every graph the core builds: the graph object from the graph
// manager module, its running-object-table entry, and the loading of
// catalogue filters through their plug-ins' class factories, with the
// modules kept until the graph and its filters are gone.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DShow.h"
#include "platform/Module.h"
#include "platform/WindowTarget.h"
#include "transcodecore/FilterConfig.h"

namespace lumo {

// An owned module handle, freed when the holder goes.
class ModuleRef {
public:
    ModuleRef() = default;
    explicit ModuleRef(HMODULE module) : module_(module) {}
    ModuleRef(ModuleRef&& o) noexcept : module_(std::exchange(o.module_, nullptr)) {}
    ModuleRef& operator=(ModuleRef&& o) noexcept {
        if (this != &o) {
            reset();
            module_ = std::exchange(o.module_, nullptr);
        }
        return *this;
    }
    ModuleRef(const ModuleRef&) = delete;
    ModuleRef& operator=(const ModuleRef&) = delete;
    ~ModuleRef() { reset(); }
    HMODULE get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    void reset() {
        if (module_) FreeLibrary(std::exchange(module_, nullptr));
    }

private:
    HMODULE module_ = nullptr;
};

// The catalogue path of a plug-in as a file path: "%WINDOWS%" names the
// system plug-in folder, anything else lies in the program folder's Codecs/;
// '\' becomes '/', case is kept. Empty stays empty.
std::u16string ExpandFilterPath(const std::u16string& path);

// One graph. Used by one thread at a time (the task's or the preview's);
// no lock of its own. The catalogue is read-only.
class xMainGraph {
public:
    // The catalogue the filters are looked up in (the process-wide one unless
    // a test gives its own; it must outlive the graph).
    explicit xMainGraph(const FilterConfig* catalogue = nullptr);
    virtual ~xMainGraph();
    xMainGraph(const xMainGraph&) = delete;
    xMainGraph& operator=(const xMainGraph&) = delete;

    // Releases every filter, the graph and then the plug-in modules; a new
    // graph can be created afterwards.
    virtual void DestroyGraph();
    // Creates the graph object and registers it in the running object table.
    virtual bool CreateGraph();
    virtual bool Reserved4() { return false; }

    // Loads, creates and adds one catalogue filter; a new reference for the
    // caller, or null.
    IBaseFilter* LoadFilter(const CLSID& clsid);
    // Removes the filter from the graph and releases the caller's reference.
    void RemoveGraphFilter(IBaseFilter* filter);

    // Every output pin of upstream to every free input pin of downstream that
    // accepts a type the output offers; true when one connection was made.
    bool ConnectFilterDirect(IBaseFilter* upstream, IBaseFilter* downstream);
    // S_OK when one free output pin of upstream was connected to downstream.
    HRESULT ConnectOutputToFilter(IBaseFilter* upstream, IBaseFilter* downstream);
    // The pin to the first free input pin of downstream that takes it.
    HRESULT ConnectPinToFilter(IPin* pin, IBaseFilter* downstream);

    IGraphBuilder* Graph() const { return graph_.get(); }
    DWORD RotCookie() const { return rotCookie_; }
    const FilterConfig& Catalogue() const { return *catalogue_; }
    // The number of filters that hold plug-in modules (for diagnostics).
    size_t LoadedFilterCount() const { return filterModules_.size(); }

protected:
    // Plug-in modules per filter: components first, then the filter's own.
    // Freed only after the graph and every filter are released.
    std::map<IBaseFilter*, std::vector<ModuleRef>> filterModules_;
    ComPtr<IGraphBuilder> graph_;
    DWORD rotCookie_ = 0;
    HWND ownerWindow_ = nullptr;
    std::u16string audioRendererName_;
    ComPtr<IBaseFilter> videoRenderer_;
    ComPtr<IBaseFilter> audioRenderer_;

private:
    void LoadFilterComponents(const FilterInfo& record, std::vector<ModuleRef>& modules);

    const FilterConfig* catalogue_;
    ModuleRef graphModule_;  // the graph manager module, freed after the graph
};

}  // namespace lumo
