#pragma once
// A playback graph for the renderer tests: numbered frames into the video
// renderer plug-in (its window: a test window target) and, when asked, PCM
// into the audio renderer created through the class registry. The sound
// server is a dead address, so the silent output keeps the clock, unless
// LUMO_TEST_PULSE_SERVER names a real one.
#include <cstdlib>
#include <memory>

#include "platform/EvrInterfaces.h"
#include "tests/common/FilterHarness.h"
#include "tests/filters/LumoVideoRenderer/GeneratedMedia.h"

namespace lumo::test {

// A dead sound server address: the silent output plays.
inline void UseNoSoundServer() { setenv("PULSE_SERVER", "unix:/nonexistent/lumo-test-pulse", 1); }
// The sound server that LUMO_TEST_PULSE_SERVER names, else none.
inline void UseTestSoundServer() {
    const char* server = std::getenv("LUMO_TEST_PULSE_SERVER");
    if (server && *server) setenv("PULSE_SERVER", server, 1);
    else UseNoSoundServer();
}

inline ComPtr<IPin> InputPinOf(IBaseFilter* filter) { return FilterHarness::PinOf(filter, PINDIR_INPUT); }

struct PlaybackOptions {
    LONG width = 160;
    LONG height = 120;
    REFERENCE_TIME frame = UNITS / 25;
    int frames = 50;
    bool audio = true;
    bool bottomUp = true;
};

class PlaybackGraph {
public:
    // renderer: a video renderer not yet in a graph (null: the plug-in's EVR).
    explicit PlaybackGraph(PlaybackOptions o = {}, ComPtr<IBaseFilter> renderer = {}) : options_(o) {
        UseTestSoundServer();
        graph = NewGraph();
        video = renderer ? renderer : CreateFrom<IBaseFilter>(VideoModule(), CLSID_EnhancedVideoRenderer);
        window = std::make_shared<TimedWindowTarget>();
        hwnd = RegisterWindowTarget(window);
        videoSource = NewFrameSource(o.width, o.height, o.frame, o.frames, o.bottomUp);
        videoSourceRef = videoSource;
        graph->AddFilter(videoSourceRef.get(), u"frames");
        graph->AddFilter(video.get(), u"Enhanced Video Renderer");
        connected = SUCCEEDED(graph->ConnectDirect(videoSource->Pin(), InputPinOf(video.get()).get(), nullptr));
        if (auto service = lumo::QueryAs<IMFGetService>(video.get()))
            service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, display.PutVoid());
        if (display) display->SetVideoWindow(hwnd);
        if (o.audio) {
            CoCreateInstance(CLSID_DSoundRender, nullptr, 1, IID_IBaseFilter, audio.PutVoid());
            audioSource = NewPcmSource(48000, UNITS / 50, o.frame * o.frames);
            audioSourceRef = audioSource;
            graph->AddFilter(audioSourceRef.get(), u"pcm");
            graph->AddFilter(audio.get(), u"Default DirectSound Device");
            connected = connected && audio &&
                        SUCCEEDED(graph->ConnectDirect(audioSource->Pin(), InputPinOf(audio.get()).get(), nullptr));
        }
        control = lumo::QueryAs<IMediaControl>(graph.get());
        seeking = lumo::QueryAs<IMediaSeeking>(graph.get());
    }
    ~PlaybackGraph() {
        if (control) control->Stop();
        UnregisterWindowTarget(hwnd);
    }

    static HMODULE VideoModule() {
        static HMODULE m = LoadModule(LUMO_VIDEORENDERER_MODULE);
        return m;
    }

    HRESULT SeekTo(REFERENCE_TIME t) {
        return seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    int LastNumber() const {
        auto f = window->LastFrame();
        return f ? FrameNumberOf(*f) : -1;
    }
    // Waits until the frame on display carries the number.
    void WaitForNumber(int n) {
        WaitUntil([&] { return LastNumber() == n; }, "the awaited frame never came");
    }
    // Seeks while paused and waits for the frame the seek presents.
    void SeekAndWait(REFERENCE_TIME t, int n) {
        const size_t before = window->FrameCount();
        EXPECT_EQ(SeekTo(t), S_OK);
        WaitUntil([&] { return window->FrameCount() > before && LastNumber() == n; }, "the frame at the seek target");
    }
    const PlaybackOptions& Options() const { return options_; }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IBaseFilter> video;
    ComPtr<IBaseFilter> audio;
    ComPtr<IMFVideoDisplayControl> display;
    ScriptSource* videoSource = nullptr;
    ComPtr<IBaseFilter> videoSourceRef;
    ScriptSource* audioSource = nullptr;
    ComPtr<IBaseFilter> audioSourceRef;
    std::shared_ptr<TimedWindowTarget> window;
    HWND hwnd = nullptr;
    bool connected = false;

private:
    PlaybackOptions options_;
};

}  // namespace lumo::test
