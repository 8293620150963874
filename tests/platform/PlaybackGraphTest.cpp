// A playback chain on the three bases: file reader -> test splitter -> test
// decoder (two frames of delay) -> clocked test renderer. It runs, pauses,
// seeks while paused and while running, steps forward and back and stops;
// LUMO_STRESS=<n> repeats the whole script n times (3 by default), e.g.
// LUMO_STRESS=200 under the thread and address sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "BaseTestFilters.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

int Repeats() {
    const char* v = std::getenv("LUMO_STRESS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

struct PlaybackGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IVideoFrameStep> step;
    ComPtr<IBaseFilter> reader, splitterRef, decoderRef, rendererRef;
    TestSplitter* splitter = nullptr;
    DelayDecoder* decoder = nullptr;
    ClockedTestRenderer* renderer = nullptr;

    explicit PlaybackGraph(const std::filesystem::path& file) {
        graph = NewGraph();
        control = graph.As<IMediaControl>();
        seeking = graph.As<IMediaSeeking>();
        step = graph.As<IVideoFrameStep>();
        reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
        EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
        splitter = new TestSplitter;
        decoder = new DelayDecoder(2, 16);
        renderer = new ClockedTestRenderer;
        splitterRef = splitter;
        decoderRef = decoder;
        rendererRef = renderer;
        graph->AddFilter(reader.get(), u"reader");
        graph->AddFilter(splitterRef.get(), u"splitter");
        graph->AddFilter(decoderRef.get(), u"decoder");
        graph->AddFilter(rendererRef.get(), u"renderer");
        EXPECT_EQ(graph->ConnectDirect(FilterHarness::PinOf(reader.get(), PINDIR_OUTPUT).get(), splitter->InputPin(),
                                       nullptr),
                  S_OK);
        EXPECT_EQ(graph->ConnectDirect(splitter->OutputPin(0), decoder->InputPin(), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(decoder->OutputPin(), renderer->InputPin(), nullptr), S_OK);
    }
    HRESULT Seek(REFERENCE_TIME position) {
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    REFERENCE_TIME Position() {
        LONGLONG now = 0;
        EXPECT_EQ(seeking->GetCurrentPosition(&now), S_OK);
        return now;
    }
    // Waits until the renderer shows more than `count` frames; the first new one.
    REFERENCE_TIME NextShown(size_t count) {
        WaitUntil(
            renderer->mutex, [&] { return renderer->shown.size() > count; }, "a presented frame");
        return renderer->Shown()[count];
    }
};

TEST(PlaybackGraph, RunPauseSeekStepAndStop) {
    auto file = ScratchDir("playback") / "clip.ltp";
    WritePacketFile(file, MakePackets(4 * kSecond, 5, 0, false));
    PlaybackGraph g(file);
    const int repeats = Repeats();
    for (int round = 0; round < repeats; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ClockedTestRenderer& r = *g.renderer;
        ASSERT_EQ(g.Seek(0), S_OK);

        // Paused: the first frame is shown and held; the decoder has more
        // ready, but nothing more is drawn.
        size_t shown = r.ShownCount();
        const int drawn = r.FramesDrawn();
        ASSERT_EQ(g.control->Pause(), S_OK);
        EXPECT_EQ(g.NextShown(shown), 0);
        WaitUntil([&] { return g.decoder->processed.load() >= 3; }, "decoder fed while paused");
        EXPECT_EQ(r.FramesDrawn(), drawn + 1);
        ++shown;

        // Seek while paused: the frame holding the position is shown at once.
        const REFERENCE_TIME pausedSeek = 13 * kSecond / 10;
        ASSERT_EQ(g.Seek(pausedSeek), S_OK);
        REFERENCE_TIME first = g.NextShown(shown);
        EXPECT_LE(first, pausedSeek);
        EXPECT_GT(first + kFrame, pausedSeek);
        ++shown;

        // Run: the frames after it follow in order (a late one may be dropped).
        ASSERT_EQ(g.control->Run(), S_OK);
        for (REFERENCE_TIME prev = first, i = 0; i < 3; ++i) {
            REFERENCE_TIME next = g.NextShown(shown++);
            EXPECT_GT(next, prev);
            EXPECT_EQ((next - first) % kFrame, 0);
            prev = next;
        }

        // Seek while running: the first frame after it is that of the
        // position, due at once (its time is within one frame of the new
        // segment's start), not after the seek distance.
        const REFERENCE_TIME runningSeek = 31 * kSecond / 10;
        ASSERT_EQ(g.Seek(runningSeek), S_OK);
        WaitUntil(
            r.mutex,
            [&] {
                return std::any_of(r.shown.begin() + long(shown), r.shown.end(),
                                   [&](REFERENCE_TIME t) { return t + kFrame > runningSeek && t <= runningSeek; });
            },
            "the frame of the running seek");
        auto all = r.Shown();
        auto it = std::find_if(all.begin() + long(shown), all.end(),
                               [&](REFERENCE_TIME t) { return t + kFrame > runningSeek && t <= runningSeek; });
        // Frames shown between the seek call and its frame are old ones.
        for (auto old = all.begin() + long(shown); old != it; ++old) EXPECT_LT(*old, runningSeek);

        // Pause, step one frame forward: the next frame is shown and the
        // paused position follows it.
        ASSERT_EQ(g.control->Pause(), S_OK);
        shown = r.ShownCount();
        REFERENCE_TIME onDisplay = r.Shown().back();
        ASSERT_EQ(g.step->Step(1, nullptr), S_OK);
        LONG_PTR cancelled = 1, at = 0;
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_STEP_COMPLETE, &cancelled, false, &at));
        EXPECT_EQ(cancelled, FALSE);
        // The stepped frame comes after the one on display.
        REFERENCE_TIME stepped = r.Shown().back();
        EXPECT_EQ(r.ShownCount(), shown + 1);
        EXPECT_GT(stepped, onDisplay);
        EXPECT_EQ(stepped, runningSeek + REFERENCE_TIME(at));
        EXPECT_EQ(g.Position(), stepped);

        // Step back: one frame before, by seeking.
        shown = r.ShownCount();
        ASSERT_EQ(g.Seek(stepped - kFrame), S_OK);
        EXPECT_EQ(g.NextShown(shown), stepped - kFrame);

        ASSERT_EQ(g.control->Stop(), S_OK);
    }
}

// A seek that comes while a step's frame is being presented ends the step:
// the seek shows the frame of its position and holds it, not one past it.
TEST(PlaybackGraph, ASeekDuringAStepShowsAndHoldsTheFrameOfItsPosition) {
    auto file = ScratchDir("playback-step-seek") / "clip.ltp";
    WritePacketFile(file, MakePackets(4 * kSecond, 5, 0, false));
    PlaybackGraph g(file);
    ClockedTestRenderer& r = *g.renderer;
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.NextShown(0), 0);

    r.HoldPresents(true);
    ASSERT_EQ(g.step->Step(1, nullptr), S_OK);
    EXPECT_EQ(g.NextShown(1), kFrame);  // its Present is held
    const REFERENCE_TIME target = 2 * kSecond;
    std::thread seeker([&] { EXPECT_EQ(g.Seek(target), S_OK); });
    WaitUntil(
        r.mutex, [&] { return r.flushes > 0; }, "the seek's flush");
    r.HoldPresents(false);
    seeker.join();

    EXPECT_EQ(g.NextShown(2), target);
    // The next step moves one frame on from the target.
    ASSERT_EQ(g.step->Step(1, nullptr), S_OK);
    LONG_PTR cancelled = 1, at = 0;
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_STEP_COMPLETE, &cancelled, false, &at));
    EXPECT_EQ(cancelled, FALSE);
    EXPECT_EQ(at, kFrame);
    EXPECT_EQ(r.Shown(), (std::vector<REFERENCE_TIME>{0, kFrame, target, target + kFrame}));
    EXPECT_EQ(g.Position(), target + kFrame);
    ASSERT_EQ(g.control->Stop(), S_OK);
}

// The renderer's counters through IQualProp; stepping is refused unless
// paused.
TEST(PlaybackGraph, QualityCountersAndStepOnlyWhilePaused) {
    auto file = ScratchDir("playback-qual") / "clip.ltp";
    WritePacketFile(file, MakePackets(kSecond, 5, 0, false));
    PlaybackGraph g(file);
    auto qual = g.rendererRef.As<IQualProp>();
    ASSERT_TRUE(qual);
    auto stepTarget = g.rendererRef.As<IFrameStepTarget>();
    EXPECT_EQ(stepTarget->StepFrames(1), S_FALSE);  // stopped
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    int drawn = 0, dropped = 0;
    EXPECT_EQ(qual->get_FramesDrawn(&drawn), S_OK);
    EXPECT_EQ(qual->get_FramesDroppedInRenderer(&dropped), S_OK);
    EXPECT_EQ(drawn + dropped, 25);
    EXPECT_EQ(drawn, int(g.renderer->ShownCount()));
    EXPECT_EQ(stepTarget->StepFrames(1), S_FALSE);  // running
    EXPECT_EQ(g.control->Stop(), S_OK);
}

}  // namespace
