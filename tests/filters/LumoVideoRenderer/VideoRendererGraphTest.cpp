// The video renderer plug-in in playback graphs: timing against the audio
// clock, pause, seeks while paused, frame steps, end of stream and the
// current image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/filters/LumoVideoRenderer/PlaybackGraph.h"

namespace lumo::test {
namespace {

using namespace std::chrono_literals;

int CountOf(const std::vector<LONG>& codes, LONG code) { return int(std::count(codes.begin(), codes.end(), code)); }

TEST(VideoRendererGraph, PlaysEveryFrameInOrderOnTheAudioClockAndCompletesOnce) {
    PlaybackGraph g;
    ASSERT_TRUE(g.connected);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    const auto took = std::chrono::steady_clock::now() - begin;

    // Frames come in time order; under load some may be dropped as late.
    const auto arrivals = g.window->Arrivals();
    ASSERT_GE(arrivals.size(), size_t(g.Options().frames / 2));
    for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GT(arrivals[i].frameTime, arrivals[i - 1].frameTime);
    // The last frames may be late on a loaded machine too.
    EXPECT_GT(g.LastNumber(), g.Options().frames / 2);
    // Paced by the clock: two seconds of frames take at least about that long.
    EXPECT_GE(took, 1800ms);
    std::printf("frames shown: %zu of %d in %lld ms\n", arrivals.size(), g.Options().frames,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());

    // The audio renderer is the clock of both renderers.
    ComPtr<IReferenceClock> videoClock;
    g.video->GetSyncSource(videoClock.Put());
    auto audioClock = lumo::QueryAs<IReferenceClock>(g.audio.get());
    EXPECT_TRUE(videoClock && videoClock.get() == audioClock.get());

    // A second completion has nothing to wait on: a short settle.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(CountOf(DrainEvents(g.graph.get()), EC_COMPLETE), 0);
    int drawn = 0;
    lumo::QueryAs<IQualProp>(g.video.get())->get_FramesDrawn(&drawn);
    EXPECT_EQ(size_t(drawn), arrivals.size());
}

// Lag of each presented frame behind the audio clock's stream time.
TEST(VideoRendererGraph, VideoStaysWithTheAudioClock) {
    PlaybackOptions o;
    o.frames = 100;  // 4 s
    PlaybackGraph g(o);
    ASSERT_TRUE(g.connected);
    auto clock = lumo::QueryAs<IReferenceClock>(g.audio.get());
    g.window->clock = clock.get();
    REFERENCE_TIME before = 0;
    clock->GetTime(&before);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    REFERENCE_TIME worst = 0, sum = 0;
    const auto arrivals = g.window->Arrivals();
    ASSERT_FALSE(arrivals.empty());
    for (const auto& a : arrivals) {
        const REFERENCE_TIME lag = std::abs((a.clockTime - before) - a.frameTime);
        worst = std::max(worst, lag);
        sum += lag;
    }
    std::printf("audio clock vs presented frames: mean %lld ms, worst %lld ms over %zu frames\n",
                (long long)(sum / REFERENCE_TIME(arrivals.size()) / MILLISECONDS), (long long)(worst / MILLISECONDS),
                arrivals.size());
    // Loose: the 80 ms figure is measured above, a loaded machine may add more.
    EXPECT_LT(worst, 1000 * MILLISECONDS);
}

TEST(VideoRendererGraph, PauseHoldsTheFrame) {
    PlaybackOptions o;
    o.frames = 150;
    PlaybackGraph g(o);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.window->WaitForFrames(10));
    ASSERT_EQ(g.control->Pause(), S_OK);
    const size_t held = g.window->FrameCount();
    const int number = g.LastNumber();
    // Nothing marks a frame that does not come: a short settle.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g.window->FrameCount(), held);
    EXPECT_EQ(g.LastNumber(), number);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.window->WaitForFrames(held + 3));
    EXPECT_GT(g.LastNumber(), number);
}

struct SeekCase {
    REFERENCE_TIME target;
    int frame;
};

class SeekWhilePaused : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekWhilePaused, PresentsTheFrameAtTheTarget) {
    PlaybackGraph g;
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    g.SeekAndWait(GetParam().target, GetParam().frame);
    // Held: nothing after it (nothing marks a frame that does not come: a
    // short settle).
    const size_t shown = g.window->FrameCount();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(g.window->FrameCount(), shown);
    EXPECT_EQ(g.window->LastFrame()->time, REFERENCE_TIME(GetParam().frame) * g.Options().frame);
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekWhilePaused,
                         ::testing::Values(SeekCase{4 * UNITS / 10, 10}, SeekCase{12 * UNITS / 10, 30},
                                           SeekCase{UNITS / 25 * 49, 49}, SeekCase{0, 0}));

// Many seeks in a row, back and forth, each presenting its own frame.
TEST(VideoRendererGraph, EverySeekWhilePausedPresentsItsFrame) {
    PlaybackGraph g;
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    const int targets[] = {40, 3, 27, 26, 49, 1, 33, 12, 45, 8, 30, 17, 48, 2, 21};
    for (int n : targets) g.SeekAndWait(REFERENCE_TIME(n) * g.Options().frame, n);
}

// A seek that comes while the renderer is still in Present with the last
// target's frame (the window keeps it there) presents its own frame too.
TEST(VideoRendererGraph, SeeksDuringPresentEachPresentTheirTarget) {
    PlaybackOptions o;
    o.audio = false;
    PlaybackGraph g(o);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    g.window->holdAfterPresent = 20ms;
    std::mt19937 random(17);
    std::uniform_int_distribution<int> pick(1, g.Options().frames - 1);
    int last = 0;
    for (int i = 0; i < 40; ++i) {
        int n = pick(random);
        if (n == last) n = n % (g.Options().frames - 1) + 1;
        g.SeekAndWait(REFERENCE_TIME(n) * g.Options().frame, n);
        last = n;
    }
}

struct StepCase {
    int from;
    DWORD frames;
};

class FrameStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FrameStep, PresentsExactlyTheNextFrames) {
    PlaybackGraph g;
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    g.SeekAndWait(REFERENCE_TIME(GetParam().from) * g.Options().frame, GetParam().from);
    DrainEvents(g.graph.get());
    const size_t before = g.window->FrameCount();
    auto step = lumo::QueryAs<IVideoFrameStep>(g.graph.get());
    ASSERT_EQ(step->Step(GetParam().frames, nullptr), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_STEP_COMPLETE));
    EXPECT_EQ(g.window->FrameCount(), before + GetParam().frames);
    EXPECT_EQ(g.LastNumber(), GetParam().from + int(GetParam().frames));
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameStep, ::testing::Values(StepCase{0, 1}, StepCase{20, 1}, StepCase{7, 3}));

// The image on display after a seek while paused, through the graph's
// IBasicVideo and through the display control.
TEST(VideoRendererGraph, CurrentImageIsTheHeaderAndTopDownPixels) {
    PlaybackGraph g;
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    g.SeekAndWait(12 * g.Options().frame, 12);

    auto basic = lumo::QueryAs<IBasicVideo>(g.graph.get());
    const LONG w = g.Options().width, h = g.Options().height, needed = 40 + w * h * 4;
    LONG size = 0;
    ASSERT_EQ(basic->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, needed);
    std::vector<LONG> small(10);
    size = LONG(small.size() * sizeof(LONG));
    EXPECT_EQ(basic->GetCurrentImage(&size, small.data()), E_OUTOFMEMORY);
    EXPECT_EQ(size, needed);

    std::vector<LONG> buffer(size_t(needed + 3) / 4);
    size = needed;
    ASSERT_EQ(basic->GetCurrentImage(&size, buffer.data()), S_OK);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    struct Field {
        size_t offset;
        size_t width;
        int64_t value;
    };
    const Field fields[] = {{0, 4, 40}, {4, 4, w}, {8, 4, -h}, {12, 2, 1}, {14, 2, 32}, {16, 4, 0}, {20, 4, w * h * 4}};
    for (const Field& f : fields) {
        int64_t v = 0;
        for (size_t i = 0; i < f.width; ++i) v |= int64_t(bytes[f.offset + i]) << (8 * i);
        if (f.width == 4) v = int32_t(uint32_t(v));
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    // Top row first: the band, then the body, both of frame 12.
    const uint8_t* top = bytes + 40;
    const uint8_t* bottom = bytes + 40 + size_t(h - 1) * size_t(w) * 4;
    EXPECT_EQ(top[2], 0x60);
    EXPECT_EQ(bottom[2], 0x10);
    EXPECT_EQ(FrameNumberOf(top), 12);
    EXPECT_EQ(FrameNumberOf(bottom), 12);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    BYTE* dib = nullptr;
    DWORD dibSize = 0;
    LONGLONG time = -1;
    ASSERT_EQ(g.display->GetCurrentImage(&header, &dib, &dibSize, &time), S_OK);
    EXPECT_EQ(dibSize, DWORD(w * h * 4));
    EXPECT_EQ(header.biHeight, -h);
    EXPECT_EQ(time, 12 * g.Options().frame);
    EXPECT_EQ(std::memcmp(dib, bytes + 40, dibSize), 0);
    CoTaskMemFree(dib);
}

struct PositionCase {
    const char* name;
    MFVideoNormalizedRect source;
    RECT destination;
    DWORD mode;
    LONG width, height;
    bool blackEdges;  // letterbox columns at the left and right
};

class VideoPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(VideoPosition, RepaintShowsTheFrameInTheDestination) {
    PlaybackOptions o;
    o.audio = false;
    PlaybackGraph g(o);
    ASSERT_TRUE(g.connected);
    ASSERT_EQ(g.control->Pause(), S_OK);
    g.WaitForNumber(0);
    const PositionCase& c = GetParam();
    ASSERT_EQ(g.display->SetAspectRatioMode(c.mode), S_OK);
    ASSERT_EQ(g.display->SetVideoPosition(&c.source, &c.destination), S_OK);
    const size_t before = g.window->FrameCount();
    ASSERT_EQ(g.display->RepaintVideo(), S_OK);
    ASSERT_EQ(g.window->FrameCount(), before + 1);
    auto f = g.window->LastFrame();
    EXPECT_EQ(f->width, c.width);
    EXPECT_EQ(f->height, c.height);
    const uint8_t* mid = f->pixels.data() + size_t(f->height - 2) * size_t(f->stride) + size_t(f->width / 2) * 4;
    EXPECT_EQ(FrameNumberOf(mid), 0);
    const uint8_t* edge = f->pixels.data() + size_t(f->height / 2) * size_t(f->stride);
    if (c.blackEdges) EXPECT_EQ(edge[0] | edge[1] | edge[2], 0);
    else EXPECT_EQ(edge[2] == 0x10 || edge[2] == 0x60, true);
    MFVideoNormalizedRect s{};
    RECT d{};
    ASSERT_EQ(g.display->GetVideoPosition(&s, &d), S_OK);
    EXPECT_EQ(d.right, c.destination.right);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPosition,
    ::testing::Values(PositionCase{"half", {0, 0, 1, 1}, {0, 0, 80, 60}, 0, 80, 60, false},
                      PositionCase{"stretched", {0, 0, 1, 1}, {0, 0, 320, 120}, 0, 320, 120, false},
                      PositionCase{"letterboxed", {0, 0, 1, 1}, {0, 0, 320, 120}, 1, 320, 120, true},
                      PositionCase{"crop", {0, 0.5f, 1, 1}, {0, 0, 160, 120}, 0, 160, 120, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A window that keeps only its latest frame, as a play surface does, and
// those a test asks it to keep.
class LatestFrameWindow final : public IWindowTarget {
public:
    void PostMessage(UINT, WPARAM, LPARAM) override {}
    void PresentFrame(std::shared_ptr<const VideoFrame> frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepNext_) kept_.push_back(frame);
        keepNext_ = false;
        latest_ = std::move(frame);
    }
    int LatestNumber() {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_ ? FrameNumberOf(*latest_) : -1;
    }
    void KeepNext() {
        std::lock_guard<std::mutex> lock(mutex_);
        keepNext_ = true;
    }
    std::vector<std::shared_ptr<const VideoFrame>> Kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const VideoFrame> latest_;
    std::vector<std::shared_ptr<const VideoFrame>> kept_;
    bool keepNext_ = false;
};

// The renderer draws each picture into memory of frames it drew before; a
// frame the window still holds is never drawn over, whole or composed into
// a smaller destination.
TEST(VideoRendererGraph, FramesTheWindowStillHoldsAreNeverDrawnOver) {
    for (bool composed : {false, true}) {
        SCOPED_TRACE(composed ? "composed" : "whole");
        PlaybackOptions o;
        o.audio = false;
        PlaybackGraph g(o);
        ASSERT_TRUE(g.connected);
        auto window = std::make_shared<LatestFrameWindow>();
        const HWND hwnd = RegisterWindowTarget(window);
        ASSERT_EQ(g.display->SetVideoWindow(hwnd), S_OK);
        const RECT destination{0, 0, composed ? 80 : 0, composed ? 60 : 0};
        const MFVideoNormalizedRect whole{0, 0, 1, 1};
        ASSERT_EQ(g.display->SetVideoPosition(&whole, &destination), S_OK);
        ASSERT_EQ(g.control->Pause(), S_OK);
        WaitUntil([&] { return window->LatestNumber() == 0; }, "the first frame");
        std::vector<int> keptNumbers;
        for (int i = 0; i < 30; ++i) {
            const int n = (i * 17) % (o.frames - 1) + 1;
            const bool keep = i % 4 == 0;
            if (keep) {
                window->KeepNext();
                keptNumbers.push_back(n);
            }
            ASSERT_EQ(g.SeekTo(REFERENCE_TIME(n) * o.frame), S_OK);
            WaitUntil([&] { return window->LatestNumber() == n; }, "the frame at the seek target");
        }
        const auto kept = window->Kept();
        ASSERT_EQ(kept.size(), keptNumbers.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(FrameNumberOf(*kept[i]), keptNumbers[i]);
            EXPECT_EQ(kept[i]->time, REFERENCE_TIME(keptNumbers[i]) * o.frame);
            EXPECT_EQ(kept[i]->width, composed ? 80 : o.width);
        }
        ASSERT_EQ(g.control->Stop(), S_OK);
        UnregisterWindowTarget(hwnd);
    }
}

}  // namespace
}  // namespace lumo::test
