#pragma once
// Pieces of the benchmarks that run plug-ins in a graph next to a program:
// filters created from a plug-in loaded by path, their pins, a program run
// to its end, and the load average.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LoadAverage.h"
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
inline double RunProgram(const std::vector<std::string>& args) { return TimedProgram(args); }

// Makes `clip` once with ffmpeg: a test pattern of `size` at 25 frames a second
// and a 440 Hz stereo tone, `seconds` long, encoded with `codecArgs`; written
// beside it first and renamed. The clip, or empty when ffmpeg failed.
inline std::string MakeTestClipOnce(const std::string& clip, const std::string& size, int seconds,
                                    const std::vector<std::string>& codecArgs) {
    struct stat st {};
    if (::stat(clip.c_str(), &st) == 0) return clip;
    const size_t dot = clip.rfind('.');
    const std::string temp = clip + ".part" + (dot == std::string::npos ? std::string() : clip.substr(dot));
    std::printf("making %s\n", clip.c_str());
    std::fflush(stdout);
    const std::string length = std::to_string(seconds);
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=" + size + ":rate=25:duration=" + length,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + length,
                                     "-ac",
                                     "2"};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(temp);
    if (RunProgram(args) < 0 || std::rename(temp.c_str(), clip.c_str()) != 0) return {};
    return clip;
}

// Runs every pass once per round in a child process, the order reversed every
// other round, printing each pass's time, peak memory and the load; then a
// table of min, median and peak per pass. False when a pass failed.
inline bool RunRounds(const Args& a, const std::vector<Pass>& passes, std::map<std::string, std::vector<double>>& times,
                      std::map<std::string, long>& peak) {
    for (int r = 0; r < a.rounds; ++r) {
        for (size_t k = 0; k < passes.size(); ++k) {
            const Pass& p = passes[r % 2 ? passes.size() - 1 - k : k];
            long rss = 0;
            const std::string before = LoadAverage();
            const double s = RunChild(a, p.name, &rss);
            if (s < 0) {
                std::fprintf(stderr, "pass %s failed\n", p.name);
                return false;
            }
            times[p.name].push_back(s);
            peak[p.name] = std::max(peak[p.name], rss);
            std::printf("  round %d %-12s %8.2f s %7.1f MiB  load %s -> %s\n", r, p.name, s, rss / 1024.0,
                        before.c_str(), LoadAverage().c_str());
            std::fflush(stdout);
        }
    }
    std::printf("  %-12s %9s %9s %9s\n", "pass", "min s", "median s", "peak MiB");
    for (const Pass& p : passes) {
        const auto& t = times[p.name];
        std::printf("  %-12s %9.2f %9.2f %9.1f\n", p.name, *std::min_element(t.begin(), t.end()), Median(t),
                    peak[p.name] / 1024.0);
    }
    return true;
}

}  // namespace lumo::bench
