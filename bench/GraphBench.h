#pragma once
// Pieces of the benchmarks that run plug-ins in a graph next to a program:
// filters created from a plug-in loaded by path, their pins, a program run
// to its end, and the load average.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"

namespace lumo::bench {

template <class I>
lumo::ComPtr<I> CreateFrom(const char* module, REFCLSID clsid) {
    lumo::ComPtr<I> out;
    HMODULE m = LoadLibraryW(lumo::Utf8ToUtf16(module).c_str());
    auto get = m ? lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject") : nullptr;
    lumo::ComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()))) return out;
    factory->CreateInstance(nullptr, lumo::InterfaceId<I>::value, out.PutVoid());
    return out;
}

// The filter's pins of one direction.
inline std::vector<lumo::ComPtr<IPin>> Pins(IBaseFilter* f, PIN_DIRECTION wanted) {
    std::vector<lumo::ComPtr<IPin>> out;
    lumo::ComPtr<IEnumPins> pins;
    if (FAILED(f->EnumPins(pins.Put()))) return out;
    for (lumo::ComPtr<IPin> p; pins->Next(1, p.Put(), nullptr) == S_OK;) {
        PIN_DIRECTION d;
        if (p->QueryDirection(&d) == S_OK && d == wanted) out.push_back(p);
    }
    return out;
}

// Runs the graph until EC_COMPLETE or EC_ERRORABORT (or ten minutes
// without an event) and stops it; the last event and its first parameter.
inline LONG RunGraph(IGraphBuilder* graph, LONG_PTR* param1) {
    auto control = lumo::QueryAs<IMediaControl>(graph);
    auto events = lumo::QueryAs<IMediaEventEx>(graph);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (!control || !events || control->Run() != S_OK) return 0;
    while (events->GetEvent(&code, &p1, &p2, 600'000) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
    }
    if (control->Stop() != S_OK) code = 0;
    *param1 = p1;
    return code;
}

// Runs a program (looked up in PATH) to its end; its wall time in seconds,
// or -1 when it failed.
inline double RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace lumo::bench
