// Lossless remux throughput: a generated 10-minute 1280x720 25 fps MP4
// (H.264 and AAC) into JRF through the graph the core builds (task manager,
// lossless option: source side, mux and File Writer), next to
// `ffmpeg -c copy` into Matroska of the same file, and `cp` of the file (the
// copy limit). One pass per process, the order alternated between rounds;
// wall time and peak resident size of each.
//   remux_bench [rounds]   (3 rounds)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/CoreBench.h"
#include "bench/GraphBench.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::bench;

// Made once in the build folder.
std::string MakeClip() {
    return MakeTestClipOnce(LUMO_BENCH_CLIP, "1280x720", 600,
                            {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "2500k", "-g", "50", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-b:a", "128k"});
}

double CorePass(const Args& a) {
    TRANSCODE_CONFIG config;
    config.videoBitrate = 1;
    config.audioBitrate = 1;
    config.videoCodec = 9;
    config.audioCodec = 0;
    config.lossless = 1;
    return ConvertThroughCore(a, config, "core", 0, std::chrono::minutes(10));
}

double FfmpegPass(const Args& a) {
    const std::string out = OutFile(a, "ffmpeg") + ".mkv";
    const double s = RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", a.folder, "-map", "0", "-c", "copy", "-f", "matroska", out});
    std::remove(out.c_str());
    return s;
}

double CopyPass(const Args& a) {
    const std::string out = OutFile(a, "cp") + ".mp4";
    const double s = RunProgram({"cp", a.folder, out});
    std::remove(out.c_str());
    return s;
}

const std::vector<Pass> kPasses = {
    {"core-remux", CorePass},
    {"ffmpeg-copy", FfmpegPass},
    {"cp", CopyPass},
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pass") == 0) return RunAskedPass(ParseArgs(argc, argv), kPasses);
    Args a;
    a.rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : 3;
    a.packetSize = 0;
    a.folder = MakeClip();
    if (a.folder.empty()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    struct stat st {};
    ::stat(a.folder.c_str(), &st);
    std::printf("remux: %s (%.1f MiB) -> JRF / Matroska, %d rounds, order alternated, %u cores\n", a.folder.c_str(),
                double(st.st_size) / (1024 * 1024), a.rounds, std::thread::hardware_concurrency());
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak;
    if (!RunRounds(a, kPasses, times, peak)) return 1;
    const auto& c = times["core-remux"];
    const auto& f = times["ffmpeg-copy"];
    const auto& p = times["cp"];
    std::printf("  core/ffmpeg: min %.3f, median %.3f  (goal: at most 2); core/cp: min %.2f, median %.2f\n",
                Min(c) / Min(f), Median(c) / Median(f), Min(c) / Min(p), Median(c) / Median(p));
    return 0;
}
