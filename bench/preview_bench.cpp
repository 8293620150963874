// Paused-seek and frame-step latency of the preview player as the program
// uses it (the task manager, a playback preview into a window target with the
// silent sound output) beside libav seeking and decoding to the same frames in
// one process (the anchor: seek to the key frame before the target, decode to
// it, convert it to 32-bit RGB as the renderer does).
//
// Clips: 40 s of H.264 at 720p and at 1080p, 25 fps, a key frame every 250
// frames (made with ffmpeg in a scratch folder inside the folder, removed at
// the end). Each pass runs in its own process;
// the order of the preview and the anchor alternates between rounds. A pass
// times the open to the first frame, then `seeks` paused seeks to the same
// pseudo-random frames, each followed by one frame step.
//
//   preview_bench [folder] [rounds] [seeks] [seconds]   (/var/tmp 3 20 40)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "ITaskManager.h"
#include "bench/PlaybackBench.h"
#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using lumo::bench::BenchWindow;
using lumo::bench::Clock;
using lumo::bench::Ms;

constexpr int kRate = lumo::bench::kClipRate;
constexpr int kKeyInterval = 250;
constexpr REFERENCE_TIME kFrame = UNITS / kRate;

struct ClipSpec {
    const char* name;
    int width, height;
};
constexpr ClipSpec kClips[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};

// The frames both passes seek to in a clip of `seconds`: the same in every
// process.
std::vector<int> Targets(int seeks, int seconds) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pick(0, (seconds - 2) * kRate - 1);
    std::vector<int> out;
    for (int i = 0; i < seeks; ++i) out.push_back(pick(random));
    return out;
}

// What one pass measured, in ms; `missed` seeks or steps showed no frame.
struct Figures {
    double open = 0;
    std::vector<double> seeks, steps;
    int missed = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// ---- the preview ----

Figures PreviewPass(const std::filesystem::path& clip, int seeks, int seconds) {
    Figures f;
    setenv("PULSE_SERVER", "unix:/nonexistent/lumo-bench-pulse", 1);
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return f;
    auto window = std::make_shared<BenchWindow>();
    const HWND hwnd = lumo::RegisterWindowTarget(window);
    ITaskManager* manager = nullptr;
    std::shared_ptr<IPreview> preview;
    int32_t id = -1;
    const auto t0 = Clock::now();
    if (!InitLumoTaskManager(&manager) || manager->SetOwnerWindow(hwnd) != 0 ||
        manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id) != 0 ||
        manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview) != 0 || !preview || preview->Play() != 0 ||
        !window->WaitFor(0, 0, INT64_MAX)) {
        std::fprintf(stderr, "no preview of %s\n", clip.c_str());
        f.missed = -1;
    } else {
        f.open = Ms(Clock::now() - t0);
        preview->Pause();
        for (int frame : Targets(seeks, seconds)) {
            const REFERENCE_TIME target = REFERENCE_TIME(frame) * kFrame;
            size_t count = window->Count();
            auto s = Clock::now();
            if (preview->Seek(target) == S_OK && window->WaitFor(count, target, target)) {
                f.seeks.push_back(Ms(Clock::now() - s));
            } else {
                ++f.missed;
                continue;
            }
            count = window->Count();
            s = Clock::now();
            if (preview->StepFrames(1) == S_OK && window->WaitFor(count, target + kFrame, target + kFrame))
                f.steps.push_back(Ms(Clock::now() - s));
            else ++f.missed;
        }
        preview->Stop();
    }
    preview.reset();
    if (manager) DestroyLumoTaskManager(manager);
    lumo::UnregisterWindowTarget(hwnd);
    return f;
}

// ---- the anchor: libav in one process ----

struct Anchor {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgb;
    int stream = -1;

    ~Anchor() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    bool Open(const std::filesystem::path& clip) {
        if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0) return false;
        // As the decoder plug-in sets them.
        codec->thread_count = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        return avcodec_open2(codec, decoder, nullptr) >= 0;
    }
    // Decodes on to the frame whose time is at or after `target` (100 ns)
    // and converts it; false at the end.
    bool DecodeTo(REFERENCE_TIME target) {
        const AVRational base = format->streams[stream]->time_base;
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                const REFERENCE_TIME at = av_rescale_q(pts, base, AVRational{1, int(UNITS)});
                if (at + kFrame / 2 < target) continue;
                Convert();
                return true;
            }
            if (r != AVERROR(EAGAIN)) return false;
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
    void Convert() {
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        rgb.resize(size_t(frame->width) * size_t(frame->height) * 4);
        uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {frame->width * 4};
        if (sws) sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    }
    bool Seek(REFERENCE_TIME target) {
        const int64_t ts = av_rescale_q(target, AVRational{1, int(UNITS)}, format->streams[stream]->time_base);
        if (av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec);
        return DecodeTo(target);
    }
};

Figures AnchorPass(const std::filesystem::path& clip, int seeks, int seconds) {
    Figures f;
    Anchor a;
    const auto t0 = Clock::now();
    if (!a.Open(clip) || !a.DecodeTo(0)) {
        f.missed = -1;
        return f;
    }
    f.open = Ms(Clock::now() - t0);
    for (int frame : Targets(seeks, seconds)) {
        const REFERENCE_TIME target = REFERENCE_TIME(frame) * kFrame;
        auto s = Clock::now();
        if (!a.Seek(target)) {
            ++f.missed;
            continue;
        }
        f.seeks.push_back(Ms(Clock::now() - s));
        s = Clock::now();
        if (a.DecodeTo(target + kFrame)) f.steps.push_back(Ms(Clock::now() - s));
        else ++f.missed;
    }
    return f;
}

// ---- processes ----

// A child's figures on one line after "figures ": open, missed, seek median, seek worst, step
// median, step worst.
Figures RunChild(const char* pass, const std::filesystem::path& clip, int seeks, int seconds) {
    Figures f;
    f.missed = -1;
    int fds[2];
    if (pipe(fds) != 0) return f;
    const std::string count = std::to_string(seeks), length = std::to_string(seconds);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const char* argv[] = {"preview_bench", "--pass", pass, clip.c_str(), count.c_str(), length.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        std::_Exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The core writes lines of its own on the standard output too.
    const size_t at = out.rfind("figures ");
    double v[6] = {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos ||
        std::sscanf(out.c_str() + at, "figures %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return f;
    f.open = v[0];
    f.missed = int(v[1]);
    f.seeks = {v[2], v[3]};  // median, worst
    f.steps = {v[4], v[5]};
    return f;
}

int ChildMain(const std::string& pass, const std::filesystem::path& clip, int seeks, int seconds) {
    const Figures f = pass == "preview" ? PreviewPass(clip, seeks, seconds) : AnchorPass(clip, seeks, seconds);
    if (f.missed < 0) return 1;
    std::printf("figures %.2f %d %.2f %.2f %.2f %.2f\n", f.open, f.missed, Median(f.seeks), Worst(f.seeks),
                Median(f.steps), Worst(f.steps));
    return 0;
}

struct Series {
    std::vector<double> open, seekMedian, seekWorst, stepMedian, stepWorst;
    int missed = 0;
    void Add(const Figures& f) {
        open.push_back(f.open);
        seekMedian.push_back(f.seeks[0]);
        seekWorst.push_back(f.seeks[1]);
        stepMedian.push_back(f.steps[0]);
        stepWorst.push_back(f.steps[1]);
        missed += f.missed;
    }
};

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void PrintRow(const char* what, const std::vector<double>& preview, const std::vector<double>& anchor) {
    const double ratio = Median(anchor) > 0 ? Median(preview) / Median(anchor) : 0;
    std::printf("  %-22s preview min %7.1f median %7.1f | anchor min %7.1f median %7.1f | ratio %.2fx\n", what,
                Min(preview), Median(preview), Min(anchor), Median(anchor), ratio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--pass") == 0)
        return ChildMain(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int seeks = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const int seconds = argc > 4 ? std::max(3, std::atoi(argv[4])) : 40;
    const lumo::bench::ScratchFolder scratch(folder, "preview_bench");
    if (!scratch.Ok()) return 1;
    int failures = 0;
    for (const ClipSpec& c : kClips) {
        const std::filesystem::path clip = lumo::bench::MakePlaybackClip(
            scratch.Path(), "clip-" + std::string(c.name) + ".mp4", c.width, c.height, seconds, kKeyInterval);
        if (clip.empty()) {
            std::printf("could not make the %s clip with ffmpeg\n", c.name);
            return 1;
        }
        Series preview, anchor;
        for (int round = 0; round < rounds; ++round) {
            const bool previewFirst = round % 2 == 0;
            for (int i = 0; i < 2; ++i) {
                const bool isPreview = (i == 0) == previewFirst;
                const Figures f = RunChild(isPreview ? "preview" : "anchor", clip, seeks, seconds);
                if (f.missed < 0) {
                    std::printf("%s %s pass failed\n", c.name, isPreview ? "preview" : "anchor");
                    ++failures;
                    continue;
                }
                (isPreview ? preview : anchor).Add(f);
            }
        }
        if (preview.open.empty() || anchor.open.empty()) continue;
        std::printf("%s, key frame every %d, %d rounds of %d paused seeks (ms; load %s)\n", c.name, kKeyInterval,
                    rounds, seeks, lumo::bench::LoadAverage().c_str());
        PrintRow("open to first frame", preview.open, anchor.open);
        PrintRow("paused seek median", preview.seekMedian, anchor.seekMedian);
        PrintRow("paused seek worst", preview.seekWorst, anchor.seekWorst);
        PrintRow("step median", preview.stepMedian, anchor.stepMedian);
        PrintRow("step worst", preview.stepWorst, anchor.stepWorst);
        std::printf("  missed: preview %d, anchor %d\n", preview.missed, anchor.missed);
    }
    return failures == 0 ? 0 : 1;
}
