// The presenter library and the enhanced renderer's presenter module, loaded
// by path as the core loads them: presenters per renderer class, subtitle
// files through the presenter control, and the text drawn over the video.
#include <dlfcn.h>

#include <fstream>
#include <thread>

#include "ICustomPresenter.h"
#include "IPresenterControl.h"
#include "LumoEVRPresenter.h"
#include "filters/PaneForge/SubtitleOverlay.h"
#include "tests/common/ModuleMapping.h"
#include "tests/filters/LumoVideoRenderer/PlaybackGraph.h"

namespace lumo::test {
namespace {

using namespace std::chrono_literals;

// The module is loaded once through a static, and the export is looked up on every call.
PFN_CreatePresenter CreatePresenterFn() {
    static HMODULE m = LoadModule(LUMO_PANEFORGE_MODULE);
    return lumo::GetProc<PFN_CreatePresenter>(m, "CreatePresenter");
}

// Binary mode writes the text bytes exactly as given, with no newline translation.
void WriteText(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SrtParser, ReadsCuesAndSkipsBrokenOnes) {
    // The input mixes a byte order mark, CRLF and LF line endings, and a dot before the
    // milliseconds. One cue ends before it starts and one has an unreadable time; both must be
    // dropped.
    const auto cues = paneforge::ParseSrt(
        "\xEF\xBB\xBF"
        "1\r\n00:00:01,000 --> 00:00:02,500\r\nfirst line\r\nsecond\r\n\r\n"
        "2\n00:01:00.250 --> 00:01:01,000\nthird\n\n"
        "3\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
        "4\n00:00:xx,000 --> 00:00:09,000\nbroken\n");
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].startMs, 1000);
    EXPECT_EQ(cues[0].endMs, 2500);
    // The cue's two lines are joined with \N.
    EXPECT_EQ(cues[0].text, "first line\\Nsecond");
    // 00:01:00.250 is 60000 + 250 ms.
    EXPECT_EQ(cues[1].startMs, 60250);
    EXPECT_EQ(cues[1].text, "third");
}

struct ClassCase {
    const char* name;
    GUID presenter;
    GUID renderer;
};

class PresenterClasses : public ::testing::TestWithParam<ClassCase> {};

// For each class, the presenter must hand out a renderer of the matching CLSID and also answer for
// IPresenterControl.
TEST_P(PresenterClasses, GiveARendererOfTheirClassAndTheControl) {
    auto create = CreatePresenterFn();
    ASSERT_TRUE(create);
    auto window = std::make_shared<TestWindowTarget>();
    HWND hwnd = RegisterWindowTarget(window);
    ICustomPresenter* raw = nullptr;
    ASSERT_EQ(create(GetParam().presenter, hwnd, &raw), S_OK);
    auto presenter = ComPtr<ICustomPresenter>::Adopt(raw);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(presenter->GetRenderFilter(filter.Put()), S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, GetParam().renderer);
    EXPECT_TRUE(lumo::QueryAs<IPresenterControl>(presenter.get()));
    UnregisterWindowTarget(hwnd);
}

INSTANTIATE_TEST_SUITE_P(Classes, PresenterClasses,
                         ::testing::Values(ClassCase{"EVR", CLSID_PresenterEVR, CLSID_EnhancedVideoRenderer},
                                           ClassCase{"VMR7", CLSID_PresenterVMR7, CLSID_VideoMixingRenderer},
                                           ClassCase{"VMR9", CLSID_PresenterVMR9, CLSID_VideoMixingRenderer9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Presenter, RefusesUnknownClassesAndWindows) {
    auto create = CreatePresenterFn();
    ICustomPresenter* p = nullptr;
    // A renderer CLSID is not a presenter class, and a handle that was never registered is
    // refused. p stays null after both.
    EXPECT_EQ(create(CLSID_EnhancedVideoRenderer, nullptr, &p), E_INVALIDARG);
    EXPECT_EQ(create(CLSID_PresenterEVR, reinterpret_cast<HWND>(uintptr_t(0x5151)), &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(create(CLSID_PresenterEVR, nullptr, nullptr), E_POINTER);
}

// The renderer a presenter makes is not made by a class factory: the module
// counts it all the same, so a client that keeps it after the presenter went
// keeps the module loaded until it lets the renderer go.
TEST(Presenter, TheRendererItMadeKeepsTheModuleLoaded) {
    // RTLD_NOLOAD returns a handle only if the library is already mapped. The dlclose gives back
    // the reference that such a handle adds.
    const auto loaded = [] {
        void* h = dlopen(LUMO_PANEFORGE_MODULE, RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    };
    // If something else already had the module mapped, the check at the end is skipped.
    const bool loadedBefore = loaded();
    HMODULE module = LoadModule(LUMO_PANEFORGE_MODULE);
    ASSERT_TRUE(module);
    auto create = lumo::GetProc<PFN_CreatePresenter>(module, "CreatePresenter");
    auto canUnload = lumo::GetProc<PFN_DllCanUnloadNow>(module, "DllCanUnloadNow");
    ASSERT_TRUE(create && canUnload);
    // Before anything is created, the module has nothing outstanding.
    ASSERT_EQ(canUnload(), S_OK);
    for (const GUID& presenterClass : {CLSID_PresenterEVR, CLSID_PresenterVMR7, CLSID_PresenterVMR9}) {
        ICustomPresenter* raw = nullptr;
        ASSERT_EQ(create(presenterClass, nullptr, &raw), S_OK);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(raw->GetRenderFilter(filter.Put()), S_OK);
        raw->Release();
        // With the presenter released, the renderer alone keeps the module in use; releasing it
        // makes unloading allowed again.
        EXPECT_EQ(canUnload(), S_FALSE);
        filter.reset();
        EXPECT_EQ(canUnload(), S_OK);
    }
    // Freed while the renderer lives: the module stays until a later free
    // finds it unused.
    ICustomPresenter* raw = nullptr;
    ASSERT_EQ(create(CLSID_PresenterEVR, nullptr, &raw), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(raw->GetRenderFilter(filter.Put()), S_OK);
    raw->Release();
    // FreeLibrary succeeds while the renderer lives, and the module stays mapped, so the
    // renderer's code can still be called.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(loaded());
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_EnhancedVideoRenderer);
    filter.reset();
    // This later load and free happens once the renderer is gone.
    HMODULE again = LoadModule(LUMO_PANEFORGE_MODULE);
    ASSERT_TRUE(again);
    EXPECT_TRUE(FreeLibrary(again));
    if (!loadedBefore) { EXPECT_EQ(loaded(), lumo::test::kModulesStayMapped); }
}

TEST(PresenterControl, LoadsCountsAndNamesSubtitleFiles) {
    const auto dir = ScratchDir("presenter-files");
    WriteText(dir / "cue.srt", "1\n00:00:01,000 --> 00:00:02,000\nHELLO\n");
    WriteText(dir / "styled.ass", "[Script Info]\nScriptType: v4.00+\n\n[Events]\n");
    WriteText(dir / "empty.srt", "nothing here\n");
    ICustomPresenter* raw = nullptr;
    ASSERT_EQ(CreatePresenterFn()(CLSID_PresenterEVR, nullptr, &raw), S_OK);
    auto presenter = ComPtr<ICustomPresenter>::Adopt(raw);
    auto control = lumo::QueryAs<IPresenterControl>(presenter.get());
    struct Case {
        const char* file;
        HRESULT result;
        LONG index;
    };
    const Case cases[] = {
        {"cue.srt", S_OK, 0}, {"missing.srt", E_FAIL, -1}, {"empty.srt", E_FAIL, -1}, {"styled.ass", S_OK, 1}};
    for (const Case& c : cases) {
        LONG index = -1;
        EXPECT_EQ(control->LoadSubtitle(0, lumo::Utf8ToUtf16((dir / c.file).string()).c_str(), &index), c.result)
            << c.file;
        EXPECT_EQ(index, c.index);
    }
    LONG count = 0;
    ASSERT_EQ(control->GetSubtitleCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    // Names are the bare file names, without the directory.
    const char* names[] = {"cue.srt", "styled.ass"};
    for (LONG i = 0; i < count; ++i) {
        LPWSTR name = nullptr;
        ASSERT_EQ(control->GetSubtitleName(i, &name), S_OK);
        EXPECT_EQ(lumo::Utf16ToUtf8(name), names[i]);
        CoTaskMemFree(name);
    }
    LPWSTR none = nullptr;
    // With two subtitles loaded, index 2 is out of range.
    EXPECT_EQ(control->GetSubtitleName(2, &none), E_INVALIDARG);
    EXPECT_EQ(control->SetSubtitleAlignment(0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(control->SetSubtitleFont(nullptr), E_POINTER);
    EXPECT_EQ(control->SetRepaint(TRUE), S_OK);
}

// Bright pixels (the frames themselves stay below 0x80) and where they are.
struct Ink {
    int count = 0;
    int red = 0;  // of them, red text
    // top and bottom start past either end, so the first bright pixel sets both; with no ink they
    // keep these values.
    int top = INT32_MAX, bottom = -1;
    double meanY = 0;
};

Ink InkOf(const VideoFrame& f) {
    Ink ink;
    double sumY = 0;
    for (LONG y = 0; y < f.height; ++y)
        for (LONG x = 0; x < f.width; ++x) {
            const uint8_t* p = f.pixels.data() + size_t(y) * size_t(f.stride) + size_t(x) * 4;
            // Pixels have 4 bytes each. A pixel counts as ink when any of the first three channels
            // reaches 0xC0.
            if (std::max({p[0], p[1], p[2]}) < 0xC0) continue;
            ++ink.count;
            // The red test treats byte 2 as red and bytes 0 and 1 as blue and green.
            if (p[2] > 0xC0 && p[1] < 0x60 && p[0] < 0x60) ++ink.red;
            sumY += double(y);
            ink.top = std::min<int>(ink.top, int(y));
            ink.bottom = std::max<int>(ink.bottom, int(y));
        }
    if (ink.count) ink.meanY = sumY / ink.count;
    return ink;
}

class SubtitleGraph : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ScratchDir("presenter-graph");
        WriteText(dir_ / "cue.srt", "1\n00:00:01,000 --> 00:00:02,000\nHELLO WORLD\n");
        ICustomPresenter* raw = nullptr;
        ASSERT_EQ(CreatePresenterFn()(CLSID_PresenterEVR, nullptr, &raw), S_OK);
        presenter_ = ComPtr<ICustomPresenter>::Adopt(raw);
        control_ = lumo::QueryAs<IPresenterControl>(presenter_.get());
        ComPtr<IBaseFilter> renderer;
        presenter_->GetRenderFilter(renderer.Put());
        PlaybackOptions o;
        o.width = 320;
        o.height = 240;
        // 75 frames at 25 per second last 3 s, which covers the cue at 1 to 2 s.
        o.frames = 75;
        o.audio = false;
        graph_ = std::make_unique<PlaybackGraph>(o, renderer);
        ASSERT_TRUE(graph_->connected);
        // A null index pointer is accepted.
        ASSERT_EQ(control_->LoadSubtitle(0, lumo::Utf8ToUtf16((dir_ / "cue.srt").string()).c_str(), nullptr), S_OK);
        ASSERT_EQ(graph_->control->Pause(), S_OK);
        graph_->WaitForNumber(0);
    }
    // The frame shown after a seek while paused, at `seconds`.
    Ink At(double seconds) {
        // For 1.5 s this gives frame 37, at 37 * 400000 = 14800000 in 100 ns units.
        const int n = int(seconds * 25);
        graph_->SeekAndWait(REFERENCE_TIME(n) * (UNITS / 25), n);
        return InkOf(*graph_->window->LastFrame());
    }
    // Repaints the frame on display and measures it.
    Ink Repainted() {
        const size_t before = graph_->window->FrameCount();
        EXPECT_EQ(graph_->display->RepaintVideo(), S_OK);
        // A repaint must add exactly one frame, so LastFrame is the repainted one.
        EXPECT_EQ(graph_->window->FrameCount(), before + 1);
        return InkOf(*graph_->window->LastFrame());
    }

    std::filesystem::path dir_;
    ComPtr<ICustomPresenter> presenter_;
    ComPtr<IPresenterControl> control_;
    std::unique_ptr<PlaybackGraph> graph_;
};

TEST_F(SubtitleGraph, CueIsVisibleInsideItsTimeOnly) {
    EXPECT_EQ(At(0.5).count, 0);
    const Ink inside = At(1.5);
    EXPECT_GT(inside.count, 50);
    // A mean row above 120 lies in the lower half of the 240-row frame.
    EXPECT_GT(inside.meanY, 120.0) << "bottom by default";
    EXPECT_EQ(At(2.5).count, 0);
}

TEST_F(SubtitleGraph, AlignmentPlacesTheText) {
    ASSERT_GT(At(1.5).count, 0);
    struct Case {
        LONG alignment;
        bool top;
    };
    // Numbered as the subtitle filters: the core turns the settings' top (8) into 2.
    for (const Case& c : {Case{2, true}, Case{8, false}, Case{1, true}, Case{9, false}}) {
        ASSERT_EQ(control_->SetSubtitleAlignment(c.alignment, 0, 0), S_OK);
        const Ink ink = Repainted();
        ASSERT_GT(ink.count, 0);
        // "Top" here means the ink's mean row is in the upper half of the 240 rows.
        EXPECT_EQ(ink.meanY < 120.0, c.top) << c.alignment;
    }
}

TEST_F(SubtitleGraph, FontAndColoursReachTheText) {
    ASSERT_GT(At(1.5).count, 0);
    LOGFONTW font{};
    const std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), font.lfFaceName);
    font.lfWeight = 400;
    int heights[2] = {};
    int i = 0;
    for (LONG h : {-14, -40}) {
        font.lfHeight = h;
        ASSERT_EQ(control_->SetSubtitleFont(&font), S_OK);
        const Ink ink = Repainted();
        ASSERT_GT(ink.count, 0);
        // Height is measured from the top and bottom rows of ink. The -40 font must be more than
        // twice as tall as the -14 one.
        heights[i++] = ink.bottom - ink.top;
    }
    EXPECT_GT(heights[1], heights[0] * 2);

    // As a COLORREF, which is 0x00BBGGRR, 0x0000FF is red; at least 90% of the ink must then be
    // red.
    ASSERT_EQ(control_->SetSubtitleColors(0x0000FF, 0xFFFFFF, 0x000000, 0), S_OK);
    const Ink red = Repainted();
    ASSERT_GT(red.count, 0);
    EXPECT_GT(red.red, red.count * 9 / 10);
}

// The enhanced renderer's presenter module as the core installs it.
TEST(EVRPresenterModule, InstallsIntoTheRenderer) {
    HMODULE m = LoadModule(LUMO_EVRPRESENTER_MODULE);
    ASSERT_TRUE(m);
    auto setWindow = lumo::GetProc<PFN_SetHWnd>(m, "SetHWnd");
    ASSERT_TRUE(setWindow);
    auto window = std::make_shared<TestWindowTarget>();
    HWND hwnd = RegisterWindowTarget(window);
    // A window handle that was never registered is refused.
    EXPECT_EQ(setWindow(reinterpret_cast<HWND>(uintptr_t(0x4242))), E_INVALIDARG);
    EXPECT_EQ(setWindow(hwnd), S_OK);
    auto presenter = CreateFrom<IMFVideoPresenter>(m, CLSID_LumoEVRPresenter);
    ASSERT_TRUE(presenter);
    // An unknown message code is refused.
    EXPECT_EQ(presenter->ProcessMessage(99, 0), E_INVALIDARG);
    auto renderer = CreateFrom<IBaseFilter>(PlaybackGraph::VideoModule(), CLSID_EnhancedVideoRenderer);
    auto init = lumo::QueryAs<IMFVideoRenderer>(renderer.get());
    ASSERT_TRUE(init);
    // The renderer accepts our presenter with no mixer, and reports E_NOTIMPL when given a mixer
    // with no presenter.
    EXPECT_EQ(init->InitializeRenderer(nullptr, presenter.get()), S_OK);
    EXPECT_EQ(init->InitializeRenderer(reinterpret_cast<IMFTransform*>(presenter.get()), nullptr), E_NOTIMPL);
    UnregisterWindowTarget(hwnd);
}

}  // namespace
}  // namespace lumo::test
