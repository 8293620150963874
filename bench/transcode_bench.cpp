// Transcoding throughput: a generated 70-second 1280x720 25 fps clip (H.264
// and Vorbis) through the file reader, the AV splitter, the decoders, the
// scaler (to 960x540), the H.264 (speed 7, "veryfast") or VP8 (realtime)
// encoder at 1.5 Mbit/s and the Vorbis encoder at 128 kbit/s, the JRF mux and
// the File Writer, once in a graph put together here and once through the
// core's task manager with the same settings; next to ffmpeg with the same
// encoder settings on the same clip. One pass per process, the order alternated between rounds; wall time
// and peak resident size of each pass, with the load average.
//   transcode_bench [threads] [rounds]   (the processors up to 16, 3 rounds)
#include <sys/stat.h>
#include <thread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "IH264Encoder.h"
#include "IJRFMuxFilter.h"
#include "IPostVideoControl.h"
#include "IVorbisEncoder.h"
#include "IVp8EncoderConfig.h"
#include "MuxConfig.h"
#include "bench/BenchSupport.h"
#include "bench/CoreBench.h"
#include "bench/GraphBench.h"
#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/VideoDecoder.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "platform/ByteOrder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

constexpr int kWidth = 960, kHeight = 540;
constexpr int32_t kVideoBitRate = 1'500'000, kAudioBitRate = 128'000;
constexpr int32_t kH264Speed = 7;  // "veryfast"
constexpr int32_t kVp8CpuUsed = lumo::vp8::kDefaultCpuUsed;

// Made once in the build folder.
std::string MakeClip() {
    const std::string clip = LUMO_BENCH_CLIP;
    struct stat st {};
    if (::stat(clip.c_str(), &st) == 0) return clip;
    const std::string temp = clip + ".part.mkv";
    std::printf("making %s\n", clip.c_str());
    if (RunProgram({"ffmpeg",
                    "-nostdin",
                    "-v",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=1280x720:rate=25:duration=70",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=44100:duration=70",
                    "-ac",
                    "2",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "veryfast",
                    "-crf",
                    "20",
                    "-g",
                    "50",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    "libvorbis",
                    "-b:a",
                    "160k",
                    temp}) < 0 ||
        std::rename(temp.c_str(), clip.c_str()) != 0)
        return {};
    return clip;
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

HRESULT ConfigureVideo(IBaseFilter* encoder, bool h264, int threads) {
    if (h264) {
        auto h = lumo::QueryAs<IH264Encoder>(encoder);
        HRESULT hr = h ? h->SetSpeed(kH264Speed, 15) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = h->SetBitRate(kVideoBitRate);
        if (SUCCEEDED(hr)) hr = h->SetThreadCount(threads);
        return hr;
    }
    auto v = lumo::QueryAs<IVp8EncoderConfig>(encoder);
    if (!v) return E_NOINTERFACE;
    uint8_t record[lumo::vp8::kConfigSize];
    if (FAILED(v->GetRecord(record))) return E_FAIL;
    lumo::PutLE32(record + lumo::vp8::kBitRateAt, uint32_t(kVideoBitRate));
    lumo::PutLE32(record + lumo::vp8::kThreadsAt, uint32_t(threads));
    lumo::PutLE32(record + lumo::vp8::kCpuUsedAt, uint32_t(kVp8CpuUsed));
    lumo::PutLE32(record + lumo::vp8::kModeAt, uint32_t(lumo::vp8::kModeRealtime));
    return v->SetConfig(record);
}

double GraphPass(const Args& a, bool h264) {
    const int threads = int(a.mib);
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
    if (ConfigureVideo(video.get(), h264, threads) != S_OK ||
        lumo::QueryAs<IVorbisEncoder>(audio.get())->SetBitRate(kAudioBitRate) != S_OK ||
        lumo::QueryAs<IPostVideoControl>(scaler.get())->SetOutputSize(kWidth, kHeight) != S_OK) {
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
    std::remove(out.c_str());
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "the run failed: event %d, 0x%08X\n", int(code), unsigned(p1));
        return -1;
    }
    return Seconds(t0, t1);
}

double FfmpegPass(const Args& a, bool h264) {
    const std::string out = OutFile(a, h264 ? "ffmpeg-h264" : "ffmpeg-vp8") + ".mkv";
    const std::string threads = std::to_string(a.mib), rate = std::to_string(kVideoBitRate / 1000) + "k";
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-i",
        a.folder,
        "-vf",
        "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":flags=bicubic+accurate_rnd"};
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
    std::remove(out.c_str());
    return s;
}

// The same conversion through the core's task manager: the graph it builds
// from the catalogue, with the settings as the program hands them over.
double CorePass(const Args& a, bool h264) {
    TRANSCODE_CONFIG config;
    config.videoBitrate = kVideoBitRate;
    config.audioBitrate = kAudioBitRate;
    config.videoCodec = h264 ? 9 : 30;
    config.audioCodec = 40;
    config.width = kWidth;
    config.height = kHeight;
    config.speed = h264 ? kH264Speed : 0;  // VP8: realtime
    return ConvertThroughCore(a, config, h264 ? "core-h264" : "core-vp8", int32_t(a.mib), std::chrono::minutes(30));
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

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pass") == 0) return RunAskedPass(ParseArgs(argc, argv), kPasses);
    Args a;
    // The thread count of every side; by default the one the encoders take
    // when the core leaves it to them (the processors, at most 16).
    a.mib = argc > 1 ? std::stoull(argv[1]) : std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16);
    a.rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
    a.packetSize = 0;
    a.folder = MakeClip();
    if (a.folder.empty()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    std::printf("transcode: %s -> %dx%d, %llu threads, %d rounds, order alternated, %u cores\n", a.folder.c_str(),
                kWidth, kHeight, static_cast<unsigned long long>(a.mib), a.rounds, std::thread::hardware_concurrency());
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak;
    if (!RunRounds(a, kPasses, times, peak)) return 1;
    for (const char* side : {"graph", "core"}) {
        for (const char* codec : {"h264", "vp8"}) {
            const auto& g = times[std::string(side) + "-" + codec];
            const auto& f = times[std::string("ffmpeg-") + codec];
            const std::string name = std::string(side) + "-" + codec, ff = std::string("ffmpeg-") + codec;
            std::printf("  %s/ffmpeg %-4s: time min %.3f, median %.3f; peak memory %.2f  (load %s)\n", side, codec,
                        *std::min_element(g.begin(), g.end()) / *std::min_element(f.begin(), f.end()),
                        Median(g) / Median(f), double(peak[name]) / double(peak[ff]), LoadAverage().c_str());
        }
    }
    return 0;
}
