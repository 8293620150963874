// Transcoding throughput: generated 20-second 1280x720 and 1920x1080 25 fps
// clips (H.264 and Vorbis) through the file reader, the AV splitter, the
// decoders, the scaler (at the source size), the H.264 (speed 7, "veryfast")
// or VP8 (realtime) encoder at 1.5 and 3 Mbit/s and the Vorbis encoder at
// 128 kbit/s, the JRF mux and the File Writer, once in a graph put together
// here and once through the core's task manager with the same settings; next
// to ffmpeg with the same encoder settings and threads on the same clip. One
// pass per process, the order alternated between rounds; wall time and peak
// resident size of each pass, the bit rate each pass wrote, with the load
// average. The threads are shared as the core shares them: a quarter for
// the video decoder, the rest for the encoder, whose count ffmpeg's encoder
// gets too. Run it under `taskset -c 0-3` to pin both sides to 4 CPUs.
//   transcode_bench [threads] [rounds] [heights...] [--busy] [--core] [--at-once N...]
//   (the usable processors, 3 rounds, 720 and 1080)
// --busy keeps every CPU outside the bench's mask busy; --core leaves out
// the graph put together here. --at-once runs N
// conversions through the core (each in a process of its own, as the
// program converts) next to N ffmpeg processes, all at once, for each N.
#include <sys/stat.h>
#include <thread>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "IDecoderThreads.h"
#include "IH264Encoder.h"
#include "IJRFMuxFilter.h"
#include "IPostVideoControl.h"
#include "IVorbisEncoder.h"
#include "IVp8EncoderConfig.h"
#include "MuxConfig.h"
#include "bench/BenchSupport.h"
#include "bench/BusyCores.h"
#include "bench/CoreBench.h"
#include "bench/GraphBench.h"
#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/VideoDecoder.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "mediainfo/JRFReader.h"
#include "platform/ByteOrder.h"
#include "platform/Processors.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

constexpr int kSeconds = 20;
constexpr int32_t kAudioBitRate = 128'000;
constexpr int32_t kH264Speed = 7;  // "veryfast"
constexpr int32_t kVp8CpuUsed = lumo::vp8::kDefaultCpuUsed;

struct Size {
    int width, height;
};

// The picture size of a clip, from its name ("...-WxH.mkv").
Size SizeOf(const std::string& clip) {
    Size s{0, 0};
    const size_t dash = clip.rfind('-');
    if (dash != std::string::npos) std::sscanf(clip.c_str() + dash + 1, "%dx%d", &s.width, &s.height);
    return s;
}

// 1.5 Mbit/s at 720p, 3 at 1080p.
int32_t VideoBitRate(const Size& s) { return s.height > 720 ? 3'000'000 : 1'500'000; }

// The video packets of a JRF file as a stream ffmpeg reads: H.264 as an
// Annex B stream behind its extra data, VP8 in an IVF file. The path
// written, or empty.
std::string ExtractVideo(const std::string& jrf) {
    lumo::jrf::CJRFReader reader;
    if (reader.Open(jrf) != lumo::jrf::ReadError::None) return {};
    const lumo::jrf::StreamInfo* video = nullptr;
    for (const lumo::jrf::StreamInfo& st : reader.Streams())
        if (st.kind == lumo::jrf::kStreamKindVideo) video = &st;
    if (!video) return {};
    const bool vp8 = std::strncmp(reinterpret_cast<const char*>(video->desc.codecName), "VP8", 3) == 0;
    const std::string path = jrf + (vp8 ? ".ivf" : ".h264");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    std::vector<const lumo::jrf::PacketInfo*> packets;
    for (const lumo::jrf::PacketInfo& p : reader.Packets())
        if (p.stream == video->number) packets.push_back(&p);
    bool ok = true;
    auto put = [&](const void* bytes, size_t n) { ok = ok && std::fwrite(bytes, 1, n, f) == n; };
    if (vp8) {
        uint8_t head[32] = {'D', 'K', 'I', 'F'};
        lumo::PutLE16(head + 6, 32);
        std::memcpy(head + 8, "VP80", 4);
        lumo::PutLE16(head + 12, uint16_t(video->desc.video.width));
        lumo::PutLE16(head + 14, uint16_t(video->desc.video.height));
        lumo::PutLE32(head + 16, 25);
        lumo::PutLE32(head + 20, 1);
        lumo::PutLE32(head + 24, uint32_t(packets.size()));
        put(head, sizeof head);
    } else {
        put(video->desc.extra.data(), video->desc.extra.size());
    }
    std::vector<uint8_t> payload;
    uint64_t frame = 0;
    for (const lumo::jrf::PacketInfo* p : packets) {
        if (!reader.ReadPayload(*p, payload)) ok = false;
        if (vp8) {
            uint8_t head[12];
            lumo::PutLE32(head, uint32_t(payload.size()));
            lumo::PutLE64(head + 4, frame++);
            put(head, sizeof head);
        }
        put(payload.data(), payload.size());
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(path.c_str());
    return ok ? path : std::string();
}

// The PSNR over every frame of `file`'s picture against `source`'s, from
// ffmpeg's per-frame mean square errors, both started at 0 so that a
// source starting a few milliseconds late is not paired one frame off;
// -1 when it cannot be measured.
double VideoPsnr(const std::string& file, const std::string& source) {
    const bool jrf = file.size() > 4 && file.compare(file.size() - 4, 4, ".jrf") == 0;
    const std::string video = jrf ? ExtractVideo(file) : file;
    if (video.empty()) return -1;
    const std::string stats = file + ".psnr";
    const bool ran =
        RunProgram(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-i", source, "-lavfi",
             "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr=shortest=1:stats_file='" + stats + "'",
             "-f", "null", "-"}) >= 0;
    if (jrf) std::remove(video.c_str());
    double sum = 0;
    long frames = 0;
    if (std::FILE* f = ran ? std::fopen(stats.c_str(), "r") : nullptr) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            const char* mse = std::strstr(line, "mse_avg:");
            if (!mse) continue;
            sum += std::atof(mse + 8);
            ++frames;
        }
        std::fclose(f);
    }
    std::remove(stats.c_str());
    if (frames == 0) return -1;
    const double mean = sum / double(frames);
    return mean <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Writes the bit rate a pass wrote over the clip's length and the PSNR of its
// picture against the clip.
void ReportOutput(const char* pass, const std::string& file, const std::string& source) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    std::fprintf(stderr, "    %-12s wrote %.0f kbit/s, PSNR %.2f dB\n", pass, double(st.st_size) * 8 / kSeconds / 1000,
                 VideoPsnr(file, source));
}

// Made once in the build folder.
std::string MakeClip(int height) {
    const int width = height * 16 / 9;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string clip =
        std::string(LUMO_BENCH_DIR) + "/transcode-" + std::to_string(kSeconds) + "s-" + size + ".mkv";
    return MakeTestClipOnce(clip, size, kSeconds,
                            {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "50", "-pix_fmt", "yuv420p",
                             "-c:a", "libvorbis", "-b:a", "160k"});
}

// A file of the pass next to the clip.
ComPtr<IPin> PinNamed(IBaseFilter* f, const char16_t* name) {
    ComPtr<IPin> pin;
    f->FindPin(name, pin.Put());
    return pin;
}

bool Connect(IGraphBuilder* graph, IPin* out, IBaseFilter* to) {
    const auto in = Pins(to, PINDIR_INPUT);
    return out && !in.empty() && graph->ConnectDirect(out, in[0].get(), nullptr) == S_OK;
}

HRESULT ConfigureVideo(IBaseFilter* encoder, bool h264, int threads, int32_t bitRate) {
    if (h264) {
        auto h = lumo::QueryAs<IH264Encoder>(encoder);
        HRESULT hr = h ? h->SetSpeed(kH264Speed, 15) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = h->SetBitRate(bitRate);
        if (SUCCEEDED(hr)) hr = h->SetThreadCount(threads);
        return hr;
    }
    auto v = lumo::QueryAs<IVp8EncoderConfig>(encoder);
    if (!v) return E_NOINTERFACE;
    uint8_t record[lumo::vp8::kConfigSize];
    if (FAILED(v->GetRecord(record))) return E_FAIL;
    lumo::PutLE32(record + lumo::vp8::kBitRateAt, uint32_t(bitRate));
    lumo::PutLE32(record + lumo::vp8::kThreadsAt, uint32_t(threads));
    lumo::PutLE32(record + lumo::vp8::kCpuUsedAt, uint32_t(kVp8CpuUsed));
    lumo::PutLE32(record + lumo::vp8::kModeAt, uint32_t(lumo::vp8::kModeRealtime));
    return v->SetConfig(record);
}

double GraphPass(const Args& a, bool h264) {
    const lumo::ConversionThreads split = lumo::SplitConversionThreads(int(a.mib));
    const Size size = SizeOf(a.folder);
    const std::string out = OutFile(a, h264 ? "graph-h264" : "graph-vp8") + ".jrf";
    const auto t0 = std::chrono::steady_clock::now();
    auto graph = CreateFrom<IGraphBuilder>(LUMO_QUARTZ_MODULE, CLSID_FilterGraph);
    auto reader = CreateFrom<IBaseFilter>(LUMO_QUARTZ_MODULE, CLSID_AsyncReader);
    auto splitter = CreateFrom<IBaseFilter>(LUMO_AVSOURCE_MODULE, CLSID_LumoAVSplitter);
    auto videoDecoder = CreateFrom<IBaseFilter>(LUMO_AVDECODER_MODULE, CLSID_LumoVideoDecoder);
    auto audioDecoder = CreateFrom<IBaseFilter>(LUMO_AVDECODER_MODULE, CLSID_LumoAudioDecoder);
    auto scaler = CreateFrom<IBaseFilter>(LUMO_POSTVIDEO_MODULE, CLSID_LumoPostVideo);
    auto video = h264 ? CreateFrom<IBaseFilter>(LUMO_X264ENCODER_MODULE, CLSID_LumoX264Encoder)
                      : CreateFrom<IBaseFilter>(LUMO_VP8ENCODER_MODULE, CLSID_LumoVp8Encoder);
    auto audio = CreateFrom<IBaseFilter>(LUMO_VORBISENCODER_MODULE, CLSID_LumoVorbisEncoder);
    auto mux = CreateFrom<IBaseFilter>(LUMO_JRFMUXFILTER_MODULE, CLSID_JRFMuxFilter);
    auto writer = CreateFrom<IBaseFilter>(LUMO_QUARTZ_MODULE, CLSID_FileWriter);
    if (!graph || !reader || !splitter || !videoDecoder || !audioDecoder || !scaler || !video || !audio || !mux ||
        !writer) {
        std::fprintf(stderr, "cannot create the filters: %s\n", lumo::LastModuleError().c_str());
        return -1;
    }
    const IBaseFilter* const all[] = {reader.get(),       splitter.get(), videoDecoder.get(), scaler.get(), video.get(),
                                      audioDecoder.get(), audio.get(),    mux.get(),          writer.get()};
    for (const IBaseFilter* f : all) graph->AddFilter(const_cast<IBaseFilter*>(f), nullptr);
    if (lumo::QueryAs<IFileSourceFilter>(reader.get())->Load(lumo::Utf8ToUtf16(a.folder).c_str(), nullptr) != S_OK ||
        lumo::QueryAs<IFileSinkFilter>(writer.get())->SetFileName(lumo::Utf8ToUtf16(out).c_str(), nullptr) != S_OK) {
        std::fprintf(stderr, "cannot open %s or %s\n", a.folder.c_str(), out.c_str());
        return -1;
    }
    if (ConfigureVideo(video.get(), h264, split.encoder, VideoBitRate(size)) != S_OK ||
        lumo::QueryAs<IDecoderThreads>(videoDecoder.get())->SetThreadCount(split.decoder) != S_OK ||
        lumo::QueryAs<IVorbisEncoder>(audio.get())->SetBitRate(kAudioBitRate) != S_OK ||
        lumo::QueryAs<IPostVideoControl>(scaler.get())->SetOutputSize(size.width, size.height) != S_OK) {
        std::fprintf(stderr, "the encoders or the scaler refused the settings\n");
        return -1;
    }
    const bool connected = Connect(graph.get(), Pins(reader.get(), PINDIR_OUTPUT).at(0).get(), splitter.get()) &&
                           Connect(graph.get(), PinNamed(splitter.get(), u"Video").get(), videoDecoder.get()) &&
                           Connect(graph.get(), Pins(videoDecoder.get(), PINDIR_OUTPUT).at(0).get(), scaler.get()) &&
                           Connect(graph.get(), Pins(scaler.get(), PINDIR_OUTPUT).at(0).get(), video.get()) &&
                           Connect(graph.get(), PinNamed(splitter.get(), u"Audio").get(), audioDecoder.get()) &&
                           Connect(graph.get(), Pins(audioDecoder.get(), PINDIR_OUTPUT).at(0).get(), audio.get()) &&
                           graph->ConnectDirect(Pins(video.get(), PINDIR_OUTPUT).at(0).get(),
                                                PinNamed(mux.get(), u"1").get(), nullptr) == S_OK &&
                           graph->ConnectDirect(Pins(audio.get(), PINDIR_OUTPUT).at(0).get(),
                                                PinNamed(mux.get(), u"2").get(), nullptr) == S_OK &&
                           Connect(graph.get(), PinNamed(mux.get(), u"JRF Stream").get(), writer.get());
    if (!connected) {
        std::fprintf(stderr, "cannot connect the graph\n");
        return -1;
    }
    MuxConfig config{};
    std::strcpy(config.videoCodec, h264 ? "H264" : "VP8");
    std::strcpy(config.audioCodec, "VORBIS");
    std::memset(config.filmHash, 'A', sizeof config.filmHash);
    lumo::QueryAs<IJRFMuxFilter>(mux.get())->SetMuxConfig(&config);

    LONG_PTR p1 = 0;
    const LONG code = RunGraph(graph.get(), &p1);
    const auto t1 = std::chrono::steady_clock::now();
    if (code == EC_COMPLETE) ReportOutput(h264 ? "graph-h264" : "graph-vp8", out, a.folder);
    std::remove(out.c_str());
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "the run failed: event %d, 0x%08X\n", int(code), unsigned(p1));
        return -1;
    }
    return Seconds(t0, t1);
}

double FfmpegPass(const Args& a, bool h264) {
    const std::string out = OutFile(a, h264 ? "ffmpeg-h264" : "ffmpeg-vp8") + ".mkv";
    const Size size = SizeOf(a.folder);
    const std::string threads = std::to_string(lumo::SplitConversionThreads(int(a.mib)).encoder),
                      rate = std::to_string(VideoBitRate(size) / 1000) + "k";
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-i",
        a.folder,
        "-vf",
        "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) + ":flags=bicubic+accurate_rnd"};
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high"};
    const std::vector<std::string> vp8 = {
        "-c:v",           "libvpx", "-deadline",     "realtime", "-cpu-used", std::to_string(kVp8CpuUsed),
        "-lag-in-frames", "0",      "-auto-alt-ref", "0",        "-g",        "250",
        "-keyint_min",    "0"};
    args.insert(args.end(), h264 ? x264.begin() : vp8.begin(), h264 ? x264.end() : vp8.end());
    const std::vector<std::string> rest = {"-b:v", rate,        "-threads", threads,
                                           "-c:a", "libvorbis", "-b:a",     std::to_string(kAudioBitRate / 1000) + "k",
                                           "-f",   "matroska",  out};
    args.insert(args.end(), rest.begin(), rest.end());
    const double s = RunProgram(args);
    if (s >= 0) ReportOutput(h264 ? "ffmpeg-h264" : "ffmpeg-vp8", out, a.folder);
    std::remove(out.c_str());
    return s;
}

// The same conversion through the core's task manager: the graph it builds
// from the catalogue, with the settings as the program hands them over.
double CorePass(const Args& a, bool h264) {
    const Size size = SizeOf(a.folder);
    TRANSCODE_CONFIG config;
    config.videoBitrate = VideoBitRate(size);
    config.audioBitrate = kAudioBitRate;
    config.videoCodec = h264 ? 9 : 30;
    config.audioCodec = 40;
    config.width = size.width;
    config.height = size.height;
    config.speed = h264 ? kH264Speed : 0;  // VP8: realtime
    Args withReport = a;
    withReport.reportOutput = [&a](const char* pass, const std::string& file) { ReportOutput(pass, file, a.folder); };
    return ConvertThroughCore(withReport, config, h264 ? "core-h264" : "core-vp8", int32_t(a.mib),
                              std::chrono::minutes(30));
}

const std::vector<Pass> kPasses = {
    {"graph-h264", [](const Args& a) { return GraphPass(a, true); }},
    {"ffmpeg-h264", [](const Args& a) { return FfmpegPass(a, true); }},
    {"graph-vp8", [](const Args& a) { return GraphPass(a, false); }},
    {"ffmpeg-vp8", [](const Args& a) { return FfmpegPass(a, false); }},
    {"core-h264", [](const Args& a) { return CorePass(a, true); }},
    {"core-vp8", [](const Args& a) { return CorePass(a, false); }},
};

}  // namespace

// Runs `count` copies of the pass at once; the seconds from the first start
// to the last end, -1 when one failed. `peak`: the largest peak of a copy.
double RunAtOnce(const Args& a, const char* pass, int count, long& peak) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Child> children;
    for (int i = 0; i < count; ++i) children.push_back(StartChild(a, pass));
    bool ok = true;
    for (const Child& c : children) {
        long rss = 0;
        ok = FinishChild(c, &rss) >= 0 && ok;
        peak = std::max(peak, rss);
    }
    return ok ? Seconds(t0, std::chrono::steady_clock::now()) : -1;
}

// For each count: the core's and ffmpeg's conversions that many at once,
// the order alternated between rounds.
bool RunAtOnceRounds(const Args& a, const std::vector<int>& counts) {
    for (const char* codec : {"h264", "vp8"}) {
        for (const int count : counts) {
            const std::string core = std::string("core-") + codec, ff = std::string("ffmpeg-") + codec;
            std::map<std::string, std::vector<double>> times;
            std::map<std::string, long> peak;
            for (int r = 0; r < a.rounds; ++r) {
                for (int k = 0; k < 2; ++k) {
                    const std::string& pass = (k == 0) == (r % 2 == 0) ? core : ff;
                    const std::string before = LoadAverage();
                    const double s = RunAtOnce(a, pass.c_str(), count, peak[pass]);
                    if (s < 0) {
                        std::fprintf(stderr, "%d x %s failed\n", count, pass.c_str());
                        return false;
                    }
                    times[pass].push_back(s);
                    std::printf("  round %d %d x %-12s %8.2f s  load %s -> %s\n", r, count, pass.c_str(), s,
                                before.c_str(), LoadAverage().c_str());
                    std::fflush(stdout);
                }
            }
            const auto& c = times[core];
            const auto& f = times[ff];
            std::printf("  %d at once core/ffmpeg %-4s: time min %.3f, median %.3f; peak memory %.1f / %.1f MiB\n",
                        count, codec, Min(c) / Min(f), Median(c) / Median(f), double(peak[core]) / 1024,
                        double(peak[ff]) / 1024);
            std::fflush(stdout);
        }
    }
    return true;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pass") == 0) return RunAskedPass(ParseArgs(argc, argv), kPasses);
    Args a;
    bool busy = false, coreOnly = false;
    std::vector<int> atOnce;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        else if (std::strcmp(argv[i], "--core") == 0) coreOnly = true;
        else if (std::strcmp(argv[i], "--at-once") == 0)
            while (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0])))
                atOnce.push_back(std::max(1, std::stoi(argv[++i])));
        else positional.emplace_back(argv[i]);
    }
    // The thread count of a conversion; by default the processors this
    // process may use (at most 16).
    a.mib = positional.size() > 0 ? std::stoull(positional[0]) : std::clamp(lumo::UsableProcessors(), 1, 16);
    a.rounds = positional.size() > 1 ? std::max(1, std::stoi(positional[1])) : 3;
    a.packetSize = 0;
    std::vector<int> heights;
    for (size_t i = 2; i < positional.size(); ++i) heights.push_back(std::stoi(positional[i]));
    if (heights.empty()) heights = {720, 1080};
    const BusyOtherCores others(busy);
    for (const int height : heights) {
        a.folder = MakeClip(height);
        if (a.folder.empty()) {
            std::fprintf(stderr, "cannot make the clip\n");
            return 1;
        }
        const Size size = SizeOf(a.folder);
        const lumo::ConversionThreads split = lumo::SplitConversionThreads(int(a.mib));
        std::printf(
            "transcode: %s at %dx%d, %d kbit/s, %llu threads (decoder %d, encoder %d), %d rounds, order alternated, "
            "%d usable of %u cores, %d other cores kept busy\n",
            a.folder.c_str(), size.width, size.height, VideoBitRate(size) / 1000,
            static_cast<unsigned long long>(a.mib), split.decoder, split.encoder, a.rounds, lumo::UsableProcessors(),
            std::thread::hardware_concurrency(), others.count());
        std::fflush(stdout);
        if (!atOnce.empty()) {
            if (!RunAtOnceRounds(a, atOnce)) return 1;
            continue;
        }
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, long> peak;
        std::vector<Pass> passes;
        for (const Pass& p : kPasses)
            if (!coreOnly || std::strncmp(p.name, "graph", 5) != 0) passes.push_back(p);
        if (!RunRounds(a, passes, times, peak)) return 1;
        for (const char* side : {"graph", "core"}) {
            if (coreOnly && std::strcmp(side, "graph") == 0) continue;
            for (const char* codec : {"h264", "vp8"}) {
                const auto& g = times[std::string(side) + "-" + codec];
                const auto& f = times[std::string("ffmpeg-") + codec];
                const std::string name = std::string(side) + "-" + codec, ff = std::string("ffmpeg-") + codec;
                std::printf("  %s/ffmpeg %-4s: time min %.3f, median %.3f; peak memory %.2f  (load %s)\n", side, codec,
                            *std::min_element(g.begin(), g.end()) / *std::min_element(f.begin(), f.end()),
                            Median(g) / Median(f), double(peak[name]) / double(peak[ff]), LoadAverage().c_str());
            }
        }
    }
    return 0;
}
