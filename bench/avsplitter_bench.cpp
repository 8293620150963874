// Demux-only throughput: a media file through the graph module's file reader,
// the AV splitter plug-in and a null renderer on every pin, next to
// `ffmpeg -i file -c copy -f null -`; one pass per process, the order
// alternated between rounds, with the load average around the run.
//   avsplitter_bench <file> [rounds]   (5 rounds)
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "bench/BenchSupport.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

template <class I>
ComPtr<I> CreateFrom(const char* module, REFCLSID clsid) {
    ComPtr<I> out;
    HMODULE m = LoadLibraryW(lumo::Utf8ToUtf16(module).c_str());
    auto get = m ? lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject") : nullptr;
    ComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()))) return out;
    factory->CreateInstance(nullptr, lumo::InterfaceId<I>::value, out.PutVoid());
    return out;
}

// The filter's pins of one direction.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* f, PIN_DIRECTION wanted) {
    std::vector<ComPtr<IPin>> out;
    ComPtr<IEnumPins> pins;
    if (FAILED(f->EnumPins(pins.Put()))) return out;
    for (ComPtr<IPin> p; pins->Next(1, p.Put(), nullptr) == S_OK;) {
        PIN_DIRECTION d;
        if (p->QueryDirection(&d) == S_OK && d == wanted) out.push_back(p);
    }
    return out;
}

double SplitterPass(const Args& a) {
    auto graph = CreateFrom<IGraphBuilder>(LUMO_QUARTZ_MODULE, CLSID_FilterGraph);
    auto reader = CreateFrom<IBaseFilter>(LUMO_QUARTZ_MODULE, CLSID_AsyncReader);
    auto splitter = CreateFrom<IBaseFilter>(LUMO_AVSOURCE_MODULE, CLSID_LumoAVSplitter);
    if (!graph || !reader || !splitter) {
        std::fprintf(stderr, "cannot create the graph, reader or splitter: %s\n", lumo::LastModuleError().c_str());
        return -1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (lumo::QueryAs<IFileSourceFilter>(reader.get())->Load(lumo::Utf8ToUtf16(a.folder).c_str(), nullptr) != S_OK) {
        std::fprintf(stderr, "cannot open %s\n", a.folder.c_str());
        return -1;
    }
    graph->AddFilter(reader.get(), u"reader");
    graph->AddFilter(splitter.get(), u"splitter");
    if (graph->ConnectDirect(Pins(reader.get(), PINDIR_OUTPUT).at(0).get(),
                             Pins(splitter.get(), PINDIR_INPUT).at(0).get(), nullptr) != S_OK) {
        std::fprintf(stderr, "the splitter does not take %s\n", a.folder.c_str());
        return -1;
    }
    std::vector<ComPtr<IBaseFilter>> renderers;
    for (const ComPtr<IPin>& out : Pins(splitter.get(), PINDIR_OUTPUT)) {
        auto null = CreateFrom<IBaseFilter>(LUMO_QUARTZ_MODULE, CLSID_NullRenderer);
        if (!null) return -1;
        graph->AddFilter(null.get(), nullptr);
        if (graph->ConnectDirect(out.get(), Pins(null.get(), PINDIR_INPUT).at(0).get(), nullptr) != S_OK) return -1;
        renderers.push_back(null);
    }
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    auto events = lumo::QueryAs<IMediaEventEx>(graph.get());
    if (control->Run() != S_OK) return -1;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 600'000) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    control->Stop();
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "the run failed: event %d, 0x%08X\n", int(code), unsigned(p1));
        return -1;
    }
    return Seconds(t0, t1);
}

double FfmpegPass(const Args& a) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-i", a.folder.c_str(),
                              "-c",     "copy",     "-f", "null",  "-",  nullptr};
        ::execvp("ffmpeg", const_cast<char* const*>(argv));
        std::_Exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, t1);
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Pass> passes = {{"splitter", SplitterPass}, {"ffmpeg", FfmpegPass}};
    Args a = ParseArgs(argc, argv);
    if (!a.pass.empty() || argc < 2) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: avsplitter_bench <file> [rounds]\n");
            return 2;
        }
        return Main(argc, argv, "avsplitter", passes);
    }
    // [rounds] is the second argument here.
    a.rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    struct stat st {};
    if (::stat(a.folder.c_str(), &st) != 0) {
        std::perror(a.folder.c_str());
        return 1;
    }
    const std::string before = LoadAverage();
    std::vector<std::vector<double>> times(passes.size());
    for (int r = 0; r < a.rounds; ++r) {
        for (size_t k = 0; k < passes.size(); ++k) {
            const size_t i = r % 2 ? passes.size() - 1 - k : k;
            const double s = RunChild(a, passes[i].name);
            if (s < 0) {
                std::fprintf(stderr, "pass %s failed\n", passes[i].name);
                return 1;
            }
            times[i].push_back(s);
        }
    }
    const double mb = double(st.st_size) / 1e6;
    std::printf("avsplitter: %s, %.1f MB, %d rounds, order alternated\n", a.folder.c_str(), mb, a.rounds);
    std::printf("  load average before %s, after %s\n", before.c_str(), LoadAverage().c_str());
    std::printf("  %-10s %10s %10s %10s\n", "pass", "min s", "median s", "MB/s");
    for (size_t i = 0; i < passes.size(); ++i) {
        const double m = Median(times[i]);
        std::printf("  %-10s %10.3f %10.3f %10.1f\n", passes[i].name,
                    *std::min_element(times[i].begin(), times[i].end()), m, mb / m);
    }
    const double minRatio =
        *std::min_element(times[0].begin(), times[0].end()) / *std::min_element(times[1].begin(), times[1].end());
    std::printf("  splitter / ffmpeg time: min %.3f, median %.3f\n", minRatio, Median(times[0]) / Median(times[1]));
    return 0;
}
