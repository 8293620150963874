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
// pseudo-random frames, each followed by one frame step. The preview's open
// runs from its creation for a task added as the program adds one (media
// information, then the core task) to the first frame shown; the anchor's
// from avformat_open_input to its first frame converted.
//
//   preview_bench [folder] [rounds] [seeks] [seconds]   (/var/tmp 3 20 40)
//
// With --click: the video window as the user drives it, on 70 s of 720p
// H.264 with a key frame every 250 frames: the time from a click on the
// position bar to the target frame painted in the play surface, over
// `clicks` random clicks, beside the core's own paused IPreview::Seek into a
// window target to the same frames, each pass in its own process. Both
// passes take one frame step after each seek.
//
//   preview_bench --click [folder] [rounds] [clicks]   (/var/tmp 3 100)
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

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include "ITaskManager.h"
#include "bench/PlaybackBench.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using lumo::bench::BenchWindow;
using lumo::bench::Clock;
using lumo::bench::Ms;

constexpr int kRate = lumo::bench::kClipRate;
constexpr int kSeconds = 40;
constexpr int kClickSeconds = 70;
constexpr int kKeyInterval = 250;
constexpr REFERENCE_TIME kFrame = UNITS / kRate;

struct ClipSpec {
    const char* name;
    int width, height;
    int seconds = kSeconds;
};
constexpr ClipSpec kClips[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
constexpr ClipSpec kClickClip{"720p70", 1280, 720, kClickSeconds};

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
    // As the program adds a file: its media information, then its task.
    const std::u16string path = lumo::Utf8ToUtf16(clip.string());
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    const bool added = InitLumoTaskManager(&manager) && manager->SetOwnerWindow(hwnd) == 0 &&
                       GetMediaInfo(path.c_str(), info) != 0 && manager->CreateTask(path.c_str(), &id) == 0;
    // The open: from the row's selection to the first frame shown.
    const auto t0 = Clock::now();
    if (!added || manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview) != 0 || !preview || preview->Play() != 0 ||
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

// ---- a click on the video window's position bar ----

// Counts the paints of the play surface.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the GUI's events until `done` holds; false after `ms`. The thread
// sleeps between events as in the program's event loop (a 5 ms tick wakes it
// to check the time), so it takes no processor from the decoder.
template <class Done>
bool PumpUntil(Done done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Press(QWidget* widget, QEvent::Type type, int x, int y) {
    const QPointF at(x, y);
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

Figures ClickPass(const std::filesystem::path& clip, int clicks) {
    Figures f;
    setenv("PULSE_SERVER", "unix:/nonexistent/lumo-bench-pulse", 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The task manager's autosave goes to a folder of this run.
    const std::filesystem::path home = clip.parent_path() / ("preview_bench_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return f;
    int argc = 1;
    char name[] = "preview_bench";
    char* argv[] = {name, nullptr};
    LumoApplication app(argc, argv, 2);
    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return f.missed = -1, f;
    auto manager = std::make_shared<xTaskManager>(core);
    app.setTaskManager(manager);
    {
        xVideoWnd_ui window;
        window.setTaskManager(manager);
        // The frame is larger than the picture: it is shown at its own size.
        window.resize(1800, 1000);
        window.show();
        auto* surface = window.findChild<xPlayWnd_ui*>();
        auto* bar = window.findChild<xProgressBar_ui*>();
        PaintCounter counter;
        surface->installEventFilter(&counter);
        int id = -1;
        const auto t0 = Clock::now();
        if (manager->addTask(QString::fromStdString(clip.string()), &id, false) != xTaskManager::kAdded) {
            f.missed = -1;
        } else {
            window.setTask(id);
            if (!PumpUntil([&] { return surface->shownFrame() != nullptr; }, 20'000)) f.missed = -1;
        }
        if (f.missed == 0) {
            f.open = Ms(Clock::now() - t0);
            window.slot_playStatus_toChange(false);
            const int m = QImage(QStringLiteral("images/xPosBar.png")).width() / 2;
            for (int frame : Targets(clicks, kClickSeconds)) {
                const REFERENCE_TIME target = REFERENCE_TIME(frame) * kFrame;
                int x = 0;
                for (int i = 1; i < bar->width(); ++i)
                    if (std::llabs(bar->pixelToTime(i - m) - target) < std::llabs(bar->pixelToTime(x - m) - target))
                        x = i;
                const int paints = counter.paints;
                const auto s = Clock::now();
                Press(bar, QEvent::MouseButtonPress, x, 10);
                Press(bar, QEvent::MouseButtonRelease, x, 10);
                const REFERENCE_TIME wanted = bar->position();
                const bool shown = PumpUntil(
                    [&] {
                        const auto last = surface->shownFrame();
                        return counter.paints > paints && last && last->time <= wanted && wanted < last->time + kFrame;
                    },
                    5'000);
                if (!shown) {
                    ++f.missed;
                    continue;
                }
                f.seeks.push_back(Ms(Clock::now() - s));
                // One frame step, as the core's pass takes after each seek.
                const REFERENCE_TIME next = surface->shownFrame()->time + kFrame;
                const int painted = counter.paints;
                const auto t = Clock::now();
                bar->slot_btnFrameStep_clicked(1);
                if (PumpUntil(
                        [&] {
                            const auto last = surface->shownFrame();
                            return counter.paints > painted && last && last->time == next;
                        },
                        5'000))
                    f.steps.push_back(Ms(Clock::now() - t));
                else ++f.missed;
            }
        }
        window.setTask(-1);
    }
    app.setTaskManager(nullptr);
    manager.reset();
    DestroyLumoTaskManager(core);
    std::filesystem::remove_all(home);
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
    const Figures f = pass == "preview" || pass == "seek70" ? PreviewPass(clip, seeks, seconds)
                      : pass == "click"                     ? ClickPass(clip, seeks)
                                                            : AnchorPass(clip, seeks, seconds);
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

// Bar clicks in the video window beside the core's seeks in the same run.
int ClickMain(int argc, char** argv) {
    const std::string folder = argc > 2 ? argv[2] : "/var/tmp";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int clicks = argc > 4 ? std::max(1, std::atoi(argv[4])) : 100;
    const lumo::bench::ScratchFolder scratch(folder, "preview_bench");
    if (!scratch.Ok()) return 1;
    const std::filesystem::path clip =
        lumo::bench::MakePlaybackClip(scratch.Path(), "clip-" + std::string(kClickClip.name) + ".mp4", kClickClip.width,
                                      kClickClip.height, kClickClip.seconds, kKeyInterval);
    if (clip.empty()) {
        std::printf("could not make the 70 s clip with ffmpeg\n");
        return 1;
    }
    std::vector<double> clickMedian, clickWorst, seekMedian, seekWorst;
    int missedClicks = 0, missedSeeks = 0, failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const bool isClick = (i == 0) == (round % 2 == 0);
            const Figures f = RunChild(isClick ? "click" : "seek70", clip, clicks, kClickSeconds);
            if (f.missed < 0) {
                std::printf("%s pass failed\n", isClick ? "click" : "seek");
                ++failures;
                continue;
            }
            (isClick ? clickMedian : seekMedian).push_back(f.seeks[0]);
            (isClick ? clickWorst : seekWorst).push_back(f.seeks[1]);
            (isClick ? missedClicks : missedSeeks) += f.missed;
        }
    }
    if (clickMedian.empty() || seekMedian.empty()) return 1;
    std::printf("720p, 70 s, key frame every %d, %d rounds of %d clicks (ms; load %s)\n", kKeyInterval, rounds, clicks,
                lumo::bench::LoadAverage().c_str());
    auto row = [](const char* what, const std::vector<double>& click, const std::vector<double>& seek) {
        const double ratio = Median(seek) > 0 ? Median(click) / Median(seek) : 0;
        std::printf("  %-18s bar click to painted %7.1f | IPreview::Seek to presented %7.1f | ratio %.3f\n", what,
                    Median(click), Median(seek), ratio);
    };
    row("median", clickMedian, seekMedian);
    row("worst", clickWorst, seekWorst);
    std::printf("  missed: clicks %d, seeks %d\n", missedClicks, missedSeeks);
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--pass") == 0)
        return ChildMain(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc >= 2 && std::strcmp(argv[1], "--click") == 0) return ClickMain(argc, argv);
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
