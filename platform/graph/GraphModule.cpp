// The graph module: the filter graph manager and the system filters, served
// through DllGetClassObject.
#include "platform/PluginModule.h"
#include "platform/graph/FilterGraph.h"
#include "platform/graph/SystemFilters.h"

namespace {
const lumo::FactoryTemplate kClasses[] = {
    {&CLSID_FilterGraph, &lumo::CreateObject<CFilterGraph>},
    {&CLSID_AsyncReader, &lumo::CreateObject<CAsyncReaderFilter>},
    {&CLSID_FileWriter, &lumo::CreateObject<CFileWriterFilter>},
    {&CLSID_NullRenderer, &lumo::CreateObject<CNullRendererFilter>},
};
}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
