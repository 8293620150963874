// Demux-only throughput: a media file through the graph module's file reader,
// the AV splitter plug-in and a null renderer on every pin, next to
// `ffmpeg -i file -c copy -f null -` and `cat file > /dev/null` (the read
// limit); one pass per process, the order alternated between rounds, with
// the load average around the run.
//   avsplitter_bench <file> [rounds]   (5 rounds, at least 3)
#include <sys/stat.h>

#include <string>

#include "bench/BenchSupport.h"
#include "bench/GraphBench.h"
#include "filters/LumoAVSource/AVSplitter.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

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
    LONG_PTR p1 = 0;
    const LONG code = RunGraph(graph.get(), &p1);
    const auto t1 = std::chrono::steady_clock::now();
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "the run failed: event %d, 0x%08X\n", int(code), unsigned(p1));
        return -1;
    }
    return Seconds(t0, t1);
}

double FfmpegPass(const Args& a) {
    return RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", a.folder, "-c", "copy", "-f", "null", "-"});
}

double CatPass(const Args& a) { return TimedProgram({"cat", a.folder}, true); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Pass> passes = {{"ffmpeg", FfmpegPass}, {"splitter", SplitterPass}, {"cat", CatPass}};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pass") == 0) return Main(argc, argv, "avsplitter", passes);
    if (argc < 2) {
        std::fprintf(stderr, "usage: avsplitter_bench <file> [rounds]\n");
        return 2;
    }
    struct stat st {};
    if (::stat(argv[1], &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // The passes read the file from the folder argument; the size in MiB gives the rates.
    const std::string mib = std::to_string(std::max<long long>(1, (long long)(st.st_size >> 20)));
    const std::string rounds = argc > 2 ? argv[2] : "5";
    const char* args[] = {argv[0], argv[1], "0", mib.c_str(), rounds.c_str(), nullptr};
    std::printf("load average before: %s\n", LoadAverage().c_str());
    const int r = Main(5, const_cast<char**>(args), "avsplitter (reader -> splitter -> null renderers)", passes);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return r;
}
