// Seek latency of the video renderer in a playback graph: a 70-second 720p
// H.264 clip (made with ffmpeg in a scratch folder inside the folder, removed
// at the end) through the file reader, the splitter, the video decoder and
// the renderer into a window target. Reports the time to the first frame
// after Run and, over 100 random seeks while paused, the median and worst
// time from the seek request to the target frame shown.
//
//   renderer_bench [folder] [seconds] [seeks]   (/var/tmp 70 100)
//
// The decoder plug-in (Codecs/LumoAVDecoder.so) is loaded by path; without
// it the program says "decoder missing" and stops.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "LumoClassIds.h"
#include "bench/PlaybackBench.h"
#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/EvrInterfaces.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/WindowTarget.h"

namespace {

using lumo::ComPtr;
using lumo::bench::BenchWindow;
using lumo::bench::Clock;
using lumo::bench::Ms;

// Converts the UTF-8 path to UTF-16 for LoadLibraryW; a module that cannot be loaded gives a null
// handle, which callers test directly or pass on to Create.
HMODULE Load(const std::string& path) { return LoadLibraryW(lumo::Utf8ToUtf16(path).c_str()); }

// Builds a filter through the module's DllGetClassObject: it gets the class factory for clsid,
// then asks that factory for an IBaseFilter. A null module, a missing export or a failing factory
// leaves the pointer empty, so main only has to check the result.
ComPtr<IBaseFilter> Create(HMODULE module, REFCLSID clsid) {
    ComPtr<IBaseFilter> out;
    // A null module skips the lookup altogether, so callers may pass an unchecked Load result
    // straight in, as the splitter and renderer lines do.
    auto get = module ? lumo::GetProc<PFN_DllGetClassObject>(module, "DllGetClassObject") : nullptr;
    ComPtr<IClassFactory> factory;
    if (get && SUCCEEDED(get(clsid, IID_IClassFactory, factory.PutVoid())))
        factory->CreateInstance(nullptr, IID_IBaseFilter, out.PutVoid());
    return out;
}

// With a name, the pin comes from FindPin and its direction is not checked. Without one, it is the
// first enumerated pin whose direction matches. Either way an empty pointer means no such pin.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, const char16_t* name = nullptr) {
    ComPtr<IPin> found;
    if (name) {
        filter->FindPin(name, found.Put());
        return found;
    }
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Put());
    for (;;) {
        ComPtr<IPin> pin;
        ULONG n = 0;
        // Next gives S_FALSE once the pins run out, so anything other than S_OK ends the search
        // with an empty pointer, as does a failed EnumPins.
        if (!pins || pins->Next(1, pin.Put(), &n) != S_OK) return {};
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) return pin;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    // The floor of 2 keeps the seek range below non-empty: with 2 seconds the highest index is
    // kClipRate - 1.
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 70;
    const int seeks = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    const std::string codecs = lumo::ProgramFolder() + "/Codecs/";
    HMODULE decoderModule = Load(codecs + "LumoAVDecoder.so");
    if (!decoderModule) {
        std::printf("decoder missing (%sLumoAVDecoder.so)\n", codecs.c_str());
        // Exits with 0 rather than 1, unlike the other failures.
        return 0;
    }
    const lumo::bench::ScratchFolder scratch(folder, "renderer_bench");
    if (!scratch.Ok()) return 1;
    const std::filesystem::path clip =
        lumo::bench::MakePlaybackClip(scratch.Path(), "clip-720p.mp4", 1280, 720, seconds, 2 * lumo::bench::kClipRate);
    if (clip.empty()) {
        std::printf("could not make the clip with ffmpeg\n");
        return 1;
    }

    HMODULE quartz = Load(lumo::ProgramFolder() + "/LumoQuartz.so");
    // Gets the graph through the same class-factory route as Create, but asks for IGraphBuilder.
    auto graph = [&] {
        ComPtr<IGraphBuilder> g;
        auto get = lumo::GetProc<PFN_DllGetClassObject>(quartz, "DllGetClassObject");
        ComPtr<IClassFactory> factory;
        if (get && SUCCEEDED(get(CLSID_FilterGraph, IID_IClassFactory, factory.PutVoid())))
            factory->CreateInstance(nullptr, IID_IGraphBuilder, g.PutVoid());
        return g;
    }();
    auto reader = Create(quartz, CLSID_AsyncReader);
    auto splitter = Create(Load(codecs + "LumoAVSource.so"), CLSID_LumoAVSplitter);
    auto decoder = Create(decoderModule, CLSID_LumoVideoDecoder);
    auto renderer = Create(Load(codecs + "LumoVideoRenderer.so"), CLSID_EnhancedVideoRenderer);
    if (!graph || !reader || !splitter || !decoder || !renderer) {
        std::printf("a filter could not be created\n");
        return 1;
    }
    lumo::QueryAs<IFileSourceFilter>(reader.get())->Load(lumo::Utf8ToUtf16(clip.string()).c_str(), nullptr);
    graph->AddFilter(reader.get(), u"reader");
    graph->AddFilter(splitter.get(), u"splitter");
    graph->AddFilter(decoder.get(), u"decoder");
    graph->AddFilter(renderer.get(), u"Enhanced Video Renderer");
    // The links are made in stream order, and the || chain stops at the first failure. A pin that
    // PinOf cannot find reaches ConnectDirect as a null pointer.
    if (FAILED(graph->ConnectDirect(PinOf(reader.get(), PINDIR_OUTPUT).get(),
                                    PinOf(splitter.get(), PINDIR_INPUT, u"Input").get(), nullptr)) ||
        FAILED(graph->ConnectDirect(PinOf(splitter.get(), PINDIR_OUTPUT, u"Video").get(),
                                    PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr)) ||
        FAILED(graph->ConnectDirect(PinOf(decoder.get(), PINDIR_OUTPUT).get(),
                                    PinOf(renderer.get(), PINDIR_INPUT).get(), nullptr))) {
        std::printf("the graph could not be connected\n");
        return 1;
    }
    auto window = std::make_shared<BenchWindow>();
    HWND hwnd = lumo::RegisterWindowTarget(window);
    ComPtr<IMFVideoDisplayControl> display;
    lumo::QueryAs<IMFGetService>(renderer.get())
        ->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, display.PutVoid());
    display->SetVideoWindow(hwnd);
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    auto seeking = lumo::QueryAs<IMediaSeeking>(graph.get());

    const auto runAt = Clock::now();
    control->Run();
    // A count of 0 and the full time range accept any frame, so this returns on the first frame
    // shown whatever its time stamp.
    if (!window->WaitFor(0, 0, INT64_MAX)) {
        std::printf("no frame after Run\n");
        return 1;
    }
    std::printf("first frame after Run: %.1f ms (load %s)\n", Ms(Clock::now() - runAt),
                lumo::bench::LoadAverage().c_str());
    control->Pause();

    // A fixed seed gives every run the same sequence of seek targets, so runs can be compared.
    std::mt19937 random(20261215);
    // The indices are frame numbers up to the start of the clip's last second. For 70 seconds the
    // highest is 69 * kClipRate - 1.
    std::uniform_int_distribution<int> pick(0, (seconds - 1) * lumo::bench::kClipRate - 1);
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < seeks; ++i) {
        // Multiplying by the frame period puts the target on a frame boundary. With a rate of 25
        // the period is UNITS / 25 = 400,000, so index 50 gives 20,000,000, which is 2 s.
        const REFERENCE_TIME target = REFERENCE_TIME(pick(random)) * (UNITS / lumo::bench::kClipRate);
        // The count is read before SetPositions, so only frames shown after this request can
        // satisfy the wait.
        const size_t before = window->Count();
        const auto t0 = Clock::now();
        REFERENCE_TIME position = target;
        seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        // A frame within UNITS / 50 (20 ms) of the target ends the wait. A miss is printed with
        // the number of frames that came and the last one's time, and it adds no latency figure.
        if (!window->WaitFor(before, target - UNITS / 50, target + UNITS / 50)) {
            ++missed;
            std::printf("seek to %.3f s: %zu frames came, the last at %.3f s\n", double(target) / UNITS,
                        window->Count() - before, double(window->Last()) / UNITS);
            continue;
        }
        latencies.push_back(Ms(Clock::now() - t0));
    }
    control->Stop();
    lumo::UnregisterWindowTarget(hwnd);
    lumo::bench::PrintSeekFigures(latencies, missed);
    // Exits with 1 only when every seek missed.
    return latencies.empty() ? 1 : 0;
}
