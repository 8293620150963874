// Seek latency of the preview player as the program uses it: the task
// manager, a task on a 70-second 720p H.264 clip (made with ffmpeg), a
// playback preview into a window target with the silent sound output.
// Reports the time to the first frame after Play, the time PlayAndHold takes
// to hold the first frame and, over 100 random seeks while paused, the median
// and worst time for IPreview::Seek to return with the target frame shown.
//
//   preview_bench [folder]   (/var/tmp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

constexpr REFERENCE_TIME kFrame = UNITS / lumo::bench::kClipRate;

// The task manager with one task, destroyed with it.
struct Session {
    ITaskManager* manager = nullptr;
    ~Session() {
        if (manager) DestroyLumoTaskManager(manager);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    // No sound server: the silent output keeps the clock.
    setenv("PULSE_SERVER", "unix:/nonexistent/lumo-bench-pulse", 1);
    const std::filesystem::path clip = lumo::bench::PlaybackClip(folder);
    if (clip.empty()) {
        std::printf("could not make the clip with ffmpeg\n");
        return 1;
    }
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return 1;

    auto window = std::make_shared<BenchWindow>();
    const HWND hwnd = lumo::RegisterWindowTarget(window);
    Session session;
    int32_t id = -1;
    std::shared_ptr<IPreview> preview;
    if (!InitLumoTaskManager(&session.manager) || session.manager->SetOwnerWindow(hwnd) != 0 ||
        session.manager->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id) != 0 ||
        session.manager->CreatePreview(id, LUMO_PREVIEW_PLAYBACK, preview) != 0 || !preview) {
        std::printf("no preview of the clip\n");
        lumo::UnregisterWindowTarget(hwnd);
        return 1;
    }

    auto t0 = Clock::now();
    if (preview->Play() != 0 || !window->WaitFor(0, 0, INT64_MAX)) {
        std::printf("no frame after Play\n");
        lumo::UnregisterWindowTarget(hwnd);
        return 1;
    }
    std::printf("first frame after Play: %.1f ms (load %s)\n", Ms(Clock::now() - t0),
                lumo::bench::LoadAverage().c_str());
    preview->Stop();

    const size_t before = window->Count();
    t0 = Clock::now();
    const int32_t held = preview->PlayAndHold();
    std::printf("PlayAndHold: %d after %.1f ms, %zu frames shown (load %s)\n", held, Ms(Clock::now() - t0),
                window->Count() - before, lumo::bench::LoadAverage().c_str());
    if (held != 0 || preview->GetState() != 1) {
        std::printf("not paused after PlayAndHold\n");
        preview->Stop();
        lumo::UnregisterWindowTarget(hwnd);
        return 1;
    }

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pick(0, (lumo::bench::kClipSeconds - 1) * lumo::bench::kClipRate - 1);
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < 100; ++i) {
        const REFERENCE_TIME target = REFERENCE_TIME(pick(random)) * kFrame;
        const size_t count = window->Count();
        t0 = Clock::now();
        const int32_t hr = preview->Seek(target);
        const double took = Ms(Clock::now() - t0);
        const REFERENCE_TIME from = target - kFrame / 2, to = target + kFrame / 2;
        if (hr == S_OK && window->WaitFor(count, from, to, std::chrono::milliseconds(0))) {
            latencies.push_back(took);
            continue;
        }
        ++missed;
        const bool later = window->WaitFor(count, from, to);
        std::string shown;
        for (REFERENCE_TIME t : window->TimesSince(count)) shown += " " + std::to_string(double(t) / UNITS);
        std::printf("seek to %.3f s: %d after %.1f ms, shown:%s%s\n", double(target) / UNITS, hr, took, shown.c_str(),
                    later ? " (the target came later)" : "");
    }
    preview->Stop();
    lumo::UnregisterWindowTarget(hwnd);
    lumo::bench::PrintSeekFigures(latencies, missed);
    return latencies.empty() ? 1 : 0;
}
