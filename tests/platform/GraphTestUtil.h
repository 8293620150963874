#pragma once
// Loads the graph module the way the core does and creates its classes.
#include <gtest/gtest.h>

#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"

namespace lumo::test {

inline HMODULE QuartzModule() {
    static HMODULE m = LoadLibraryW(lumo::Utf8ToUtf16(LUMO_QUARTZ_MODULE).c_str());
    return m;
}

template <class I>
lumo::ComPtr<I> CreateFromQuartz(REFCLSID clsid) {
    lumo::ComPtr<I> out;
    HMODULE m = QuartzModule();
    if (!m) return out;
    auto get = lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject");
    lumo::ComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()))) return out;
    factory->CreateInstance(nullptr, lumo::InterfaceId<I>::value, out.PutVoid());
    return out;
}

inline lumo::ComPtr<IGraphBuilder> NewGraph() { return CreateFromQuartz<IGraphBuilder>(CLSID_FilterGraph); }

inline bool IsConnected(IPin* pin) {
    lumo::ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.Put()) == S_OK && peer;
}

// Waits (hang guard only) for an event of the code; other events are skipped.
inline bool WaitForEvent(IMediaEventEx* events, LONG wanted, LONG_PTR* param1 = nullptr) {
    for (int i = 0; i < 100; ++i) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 30000) != S_OK) return false;
        events->FreeEventParams(code, p1, p2);
        if (code == wanted) {
            if (param1) *param1 = p1;
            return true;
        }
    }
    return false;
}

}  // namespace lumo::test
