// The streaming contract of the bases and the graph: stops that wake and
// join every thread, flush and end of stream under the stream lock, time
// stamps after a seek, one seek per source, stepping, clock, preroll and the
// event callback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "StreamingFilters.h"
#include "platform/TestWindowTarget.h"
#include "tests/common/FilterHarness.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

// Runs a call that a deadlock would never let return; the program ends when
// it does not return within the hang guard (stuck threads cannot be joined).
void MustReturn(const char* what, std::function<void()> call) {
    // The promise lives in a shared_ptr, so the detached thread still owns it if the wait gives
    // up.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    // The thread is detached because a stuck call could never be joined.
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    // The hang guard is 30 s. _Exit ends the process without running destructors or atexit
    // handlers, so nothing waits on the stuck thread.
    if (returned.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "hang: %s\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

// control, seeking and events are queried from graph, so graph must stay the first member
// declared.
struct Graph {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
    ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
    // Holds a ComPtr to each filter added through Add for as long as the Graph lives, so the raw
    // pointers the tests keep stay usable.
    std::vector<ComPtr<IBaseFilter>> refs;

    template <class F>
    F* Add(F* filter, const char16_t* name) {
        refs.emplace_back(filter);
        graph->AddFilter(filter, name);
        return filter;
    }
    // The connection uses no preset media type. A failure is recorded, but the test carries on.
    void Connect(IPin* out, IPin* in) { EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK); }
    // Sets only the current position, as an absolute value, and leaves the stop position
    // unchanged.
    HRESULT Seek(LONGLONG position) {
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    // The lambda writes hr by reference. MustReturn either waits for it to finish or ends the
    // program, so hr is always set when this returns.
    HRESULT Stop() {
        HRESULT hr = E_FAIL;
        MustReturn("graph stop", [&] { hr = control->Stop(); });
        return hr;
    }
};

CMediaType Rgb() { return VideoType(MEDIASUBTYPE_RGB32); }

// source (`frames` of them, 0: no end) -> transform holding `delay` back ->
// renderer, connected in the graph.
struct Chain {
    TestSource* source;
    DelayTransform* transform;
    TestRenderer* renderer;
};
// A frames value of 0 makes an endless source. The upstream link is made before the downstream
// one.
Chain AddChain(Graph& g, int frames, size_t delay) {
    Chain c{g.Add(new TestSource("source", nullptr, {Rgb()}, frames), u"source"),
            g.Add(new DelayTransform(delay), u"codec"), g.Add(new TestRenderer("renderer", nullptr), u"renderer")};
    g.Connect(c.source->Pin(), c.transform->InputPin());
    g.Connect(c.transform->OutputPin(), c.renderer->InputPin());
    return c;
}

// ---- faults of the bases ----

TEST(Streaming, StopOfAPullModeGraphSucceeds) {
    // The file name includes the process id, so runs that share the directory do not collide. Its
    // ten bytes are what the Length check expects.
    const auto file = std::filesystem::path(std::getenv("LUMO_TEST_TMP") ? std::getenv("LUMO_TEST_TMP") : "/tmp") /
                      ("pull-" + std::to_string(getpid()) + ".bin");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "0123456789";
    Graph g;
    // Added with AddFilter directly rather than Add, because reader already holds the filter
    // through a ComPtr.
    auto reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
    g.graph->AddFilter(reader.get(), u"reader");
    auto* sink = g.Add(new PullSink, u"splitter");
    ComPtr<IPin> out;
    ASSERT_EQ(reader->FindPin(u"Output", out.Put()), S_OK);
    g.Connect(out.get(), sink->InPin());
    // The filter answers IAsyncReader as its pin does.
    auto async = reader.As<IAsyncReader>();
    ASSERT_TRUE(async);
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 10);

    // The stop must succeed from both the running and the paused state, even though the pull pin
    // never gets an allocator.
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Stop(), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.Stop(), S_OK);
    std::filesystem::remove(file);
}

TEST(Streaming, StopWaitsForTheDrainAtEndOfStream) {
    Graph g;
    // Five frames with a delay of 3 leave three frames still held when end of stream arrives.
    auto [source, transform, renderer] = AddChain(g, 5, 3);
    std::atomic<bool> draining{false};
    // The hook holds the streaming thread inside EndOfStream until the stop has begun. If
    // StopStreaming did not wait for the drain, tornWhileDraining would read true.
    transform->onEndOfStream = [&](DelayTransform& t) {
        draining = true;
        // The stop comes while the delayed frames are still to be sent.
        EXPECT_TRUE(WaitUntil([&] { return t.IsStopped(); }));
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return draining.load(); }));
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_FALSE(transform->tornWhileDraining);
}

TEST(Streaming, StopAndSeekWakeASourceWaitingOnItsOwnData) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 50), u"source");
    auto* renderer = g.Add(new TestRenderer("renderer", nullptr), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    // Stop has to wake the waiting FillBuffer and join its thread.
    source->Pin()->hold = true;  // FillBuffer waits for data that never comes
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_FALSE(source->Pin()->ThreadExists());

    // Pause starts a new thread that waits the same way. The seek has to wake it and leave a
    // thread running, and no sample reaches the renderer because the data never arrives.
    ASSERT_EQ(g.control->Pause(), S_OK);
    HRESULT seek = E_FAIL;
    MustReturn("seek", [&] { seek = g.Seek(2 * UNITS); });
    EXPECT_EQ(seek, S_OK);
    EXPECT_TRUE(source->Pin()->ThreadExists());
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_EQ(renderer->Count(), 0u);
}

TEST(Streaming, StreamingThreadsAskPinsWhileStopJoinsThem) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
    auto* renderer = g.Add(new TestRenderer("renderer", nullptr), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    std::atomic<bool> asking{false};
    HRESULT connected = E_FAIL, type = E_FAIL;
    bool pinFound = false;
    // Only the first fill runs this body. It waits until the stop is requested, then asks the pin
    // about itself while Stop is joining the thread, and each query must return instead of
    // deadlocking.
    source->Pin()->onFill = [&](TestSourcePin& pin, IMediaSample*) {
        if (asking.exchange(true)) return;
        EXPECT_TRUE(WaitUntil([&] { return pin.StopRequested(); }));
        pinFound = pin.Filter()->GetPin(0) == &pin;
        ComPtr<IPin> peer;
        connected = pin.ConnectedTo(peer.Put());
        AM_MEDIA_TYPE mt{};
        type = pin.ConnectionMediaType(&mt);
        FreeMediaType(mt);
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return asking.load(); }));
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_TRUE(pinFound);
    EXPECT_EQ(connected, S_OK);
    EXPECT_EQ(type, S_OK);
}

TEST(Streaming, TypeChangesInSamplesAndTypeQueriesDoNotRace) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
    auto* renderer = g.Add(new TestRenderer("renderer", nullptr), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    // Samples alternate between two subtypes while this thread reads the connection type 200
    // times. A read may return either subtype or the original RGB32.
    const CMediaType types[] = {VideoType(Subtype(1)), VideoType(Subtype(2))};
    std::atomic<int> n{0};
    source->Pin()->onFill = [&](TestSourcePin&, IMediaSample* sample) {
        sample->SetMediaType(const_cast<CMediaType*>(&types[n++ % 2]));
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int i = 0; i < 200; ++i) {
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(renderer->InputPin()->ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_TRUE(mt.subtype == Subtype(1) || mt.subtype == Subtype(2) || mt.subtype == MEDIASUBTYPE_RGB32);
        FreeMediaType(mt);
        // Waits for 20 samples midway, so the type changes really overlap with the queries.
        if (i == 100) renderer->WaitForCount(size_t(20));
    }
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_GE(n.load(), 20);
}

TEST(Streaming, ATransformMayTakeTheFilterLockWhileStopWaitsForIt) {
    Graph g;
    auto [source, transform, renderer] = AddChain(g, 0, 0);
    std::atomic<bool> entered{false};
    // Only the first Receive takes this path. Stop must not hold the filter lock while it waits
    // for the streaming thread, or taking the lock here would deadlock and MustReturn would end
    // the program.
    transform->onReceive = [&](DelayTransform& t) {
        if (entered.exchange(true)) return;
        // Reads its settings under the filter lock once the stop has begun.
        EXPECT_TRUE(WaitUntil([&] { return t.IsStopped(); }));
        CAutoLock settings(*t.StateLock());
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    EXPECT_EQ(g.Stop(), S_OK);
}

TEST(Streaming, SamplesAfterASeekAreStampedFromTheSeekPosition) {
    // Media times around a seek to 2 s of frames of 0.4 s.
    const REFERENCE_TIME P = 2 * UNITS, F = 4'000'000;
    // With P = 2 s and F = 0.4 s, the stream start is the media start minus P, so a start of 1.8 s
    // becomes −0.2 s. A sample is preroll when it stops at or before P: the row stopping exactly
    // at 2 s is preroll, and the one stopping at 2.2 s is not.
    struct Row {
        REFERENCE_TIME start, stop, streamStart;
        bool preroll;
    } rows[] = {
        {P - 2 * F, P - F, -2 * F, true},       // decoded only
        {P - F, P, -F, true},                   // ends at the seek point
        {P - F / 2, P + F / 2, -F / 2, false},  // on screen at the seek point
        {P, P + F, 0, false},
        {P + 10 * F, P + 11 * F, 10 * F, false},
    };
    TestSource source("source", nullptr, {Rgb()}, 10);
    source.Pin()->DeliverNewSegment(P, P + 100 * F, 1.0);  // unconnected: only the origin counts
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CMemAllocator::Create(allocator.Put()), S_OK);
    // Allows one buffer of 64 bytes. Each sample is released at the end of its loop pass, so the
    // next GetBuffer can have it again.
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    for (const Row& r : rows) {
        ComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
        source.Pin()->StampSample(sample.get(), r.start, r.stop);
        REFERENCE_TIME s = 0, e = 0;
        ASSERT_EQ(sample->GetTime(&s, &e), S_OK);
        EXPECT_EQ(s, r.streamStart);
        // Stamping moves the start and stop by the same amount, so the duration does not change.
        EXPECT_EQ(e - s, r.stop - r.start);
        EXPECT_EQ(sample->IsPreroll() == S_OK, r.preroll) << r.start;
    }
    allocator->Decommit();
}

TEST(Streaming, AfterASeekWhileRunningStreamTimeAndSampleTimesMeetAtZero) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
    auto* renderer = g.Add(new TestRenderer("renderer", nullptr), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    ASSERT_EQ(g.control->Run(), S_OK);
    // Waits for three samples so streaming is well under way before the seek.
    ASSERT_TRUE(renderer->WaitForCount(3));
    const LONGLONG target = 60 * UNITS;
    ASSERT_EQ(g.Seek(target), S_OK);
    ASSERT_TRUE(renderer->WaitForSampleAfterFlush(1));
    // The first sample after the flush is stamped 0 in stream time.
    EXPECT_EQ(renderer->FirstStartAfterFlush(1), 0);
    // The graph's position is the seek position plus stream time, so a
    // renderer waiting for stream time 0 does not wait out the seek distance.
    LONGLONG now = 0;
    ASSERT_EQ(g.seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_GE(now, target);
    // The 30 s margin allows for a slow machine but still catches a position that ignores the
    // seek.
    EXPECT_LT(now, target + 30 * UNITS);
    EXPECT_EQ(g.Stop(), S_OK);
}

// ---- the graph ----

TEST(Streaming, OneGraphSeekRepositionsASplitterOnce) {
    Graph g;
    // One source filter with two output pins feeds two renderers. A single graph seek must
    // reposition it exactly once.
    auto* splitter = g.Add(new TestSource("splitter", nullptr, {Rgb()}, 50, UNITS / 10, 2), u"splitter");
    auto* video = g.Add(new TestRenderer("video", nullptr), u"video");
    auto* audio = g.Add(new TestRenderer("audio", nullptr), u"audio");
    g.Connect(splitter->PinAt(0), video->InputPin());
    g.Connect(splitter->PinAt(1), audio->InputPin());
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_EQ(g.Seek(2 * UNITS), S_OK);
    EXPECT_EQ(splitter->repositions.load(), 1);
    for (TestRenderer* r : {video, audio}) {
        ASSERT_TRUE(r->WaitForSampleAfterFlush(1));
        EXPECT_EQ(r->FirstStartAfterFlush(1), 0);
    }
    EXPECT_EQ(g.Stop(), S_OK);
}

TEST(Streaming, TwoSourcesAreEachSeeked) {
    Graph g;
    auto* a = g.Add(new TestSource("a", nullptr, {Rgb()}, 50), u"a");
    auto* b = g.Add(new TestSource("b", nullptr, {Rgb()}, 50), u"b");
    auto* ra = g.Add(new TestRenderer("ra", nullptr), u"ra");
    auto* rb = g.Add(new TestRenderer("rb", nullptr), u"rb");
    g.Connect(a->Pin(), ra->InputPin());
    g.Connect(b->Pin(), rb->InputPin());
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_EQ(g.Seek(UNITS), S_OK);
    for (TestSource* s : {a, b}) {
        // seeks is read under the pin's own mutex. Each source must have exactly one recorded
        // seek, to 1 s.
        std::lock_guard<std::mutex> lock(s->Pin()->mutex);
        EXPECT_EQ(s->Pin()->seeks, std::vector<REFERENCE_TIME>{UNITS});
    }
    EXPECT_EQ(g.Stop(), S_OK);
}

TEST(Streaming, ARefusedDeliveryEndsTheStream) {
    const struct {
        HRESULT refusal;
        bool error;
    } rows[] = {{S_FALSE, false}, {E_FAIL, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal);
        Graph g;
        auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
        auto* sink = g.Add(new RefusingSink(row.refusal), u"sink");
        g.Connect(source->Pin(), sink->InPin());
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitUntil([&] { return sink->endOfStream.load(); }));
        EXPECT_EQ(sink->received.load(), 2);
        LONG_PTR p1 = 0;
        if (row.error) {
            ASSERT_TRUE(WaitForEvent(g.events.get(), EC_ERRORABORT, &p1));
            EXPECT_EQ(HRESULT(p1), E_FAIL);
        }
        EXPECT_EQ(g.Stop(), S_OK);
        EXPECT_FALSE(source->Pin()->ThreadExists());
    }
}

// Memory that cannot be had on a streaming thread ends the stream with an
// error; nothing escapes the thread.
TEST(Streaming, AFailedAllocationEndsTheStreamWithAnError) {
    Graph g;
    auto [source, transform, renderer] = AddChain(g, 0, 0);
    std::atomic<int> thrown{0};
    // Throws on every call. A count of 1 shows the source stopped after the first failure, which
    // is reported as E_OUTOFMEMORY.
    transform->onReceive = [&](DelayTransform&) {
        ++thrown;
        throw std::bad_alloc();
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG_PTR p1 = 0;
    ASSERT_TRUE(WaitForEvent(g.events.get(), EC_ERRORABORT, &p1));
    EXPECT_EQ(HRESULT(p1), E_OUTOFMEMORY);
    EXPECT_EQ(thrown.load(), 1);  // the source's stream ended there
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_FALSE(source->Pin()->ThreadExists());
}

TEST(Streaming, StepsMoveThePausedPosition) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 100), u"source");
    // A renderer with no clock and no preroll. Its steps start from the first frame after the
    // seek, so Step(3) puts the position at 2 s + 3 × 0.1 s = 2.3 s and Step(1) then gives 2.4 s.
    auto* renderer = g.Add(new StepRenderer(false, false), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    auto step = g.graph.As<IVideoFrameStep>();
    EXPECT_EQ(step->CanStep(0, nullptr), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_EQ(g.Seek(2 * UNITS), S_OK);
    ASSERT_EQ(step->Step(3, nullptr), S_OK);
    LONG_PTR p1 = -1;
    ASSERT_TRUE(WaitForEvent(g.events.get(), EC_STEP_COMPLETE, &p1));
    EXPECT_EQ(p1, FALSE);
    LONGLONG now = 0;
    ASSERT_EQ(g.seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_EQ(now, 2 * UNITS + 3 * UNITS / 10);
    ASSERT_EQ(step->Step(1, nullptr), S_OK);
    ASSERT_TRUE(WaitForEvent(g.events.get(), EC_STEP_COMPLETE));
    ASSERT_EQ(g.seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_EQ(now, 2 * UNITS + 4 * UNITS / 10);
    // Steps are taken while paused only.
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(step->Step(1, nullptr), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.Stop(), S_OK);
}

TEST(Streaming, TheClockIsTheFirstFilterThatOffersOneElseTheSystemClock) {
    // When the renderer offers a clock, the graph hands that clock to both filters. Otherwise both
    // get some other clock.
    for (bool rendererClock : {true, false}) {
        SCOPED_TRACE(rendererClock);
        Graph g;
        auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
        auto* renderer = g.Add(new StepRenderer(rendererClock, false), u"renderer");
        g.Connect(source->Pin(), renderer->InputPin());
        ASSERT_EQ(g.control->Pause(), S_OK);
        ComPtr<IReferenceClock> sourceClock, rendererClockSeen;
        ASSERT_EQ(source->GetSyncSource(sourceClock.Put()), S_OK);
        ASSERT_EQ(renderer->GetSyncSource(rendererClockSeen.Put()), S_OK);
        ASSERT_TRUE(sourceClock);
        EXPECT_EQ(sourceClock.get(), rendererClockSeen.get());
        // own is null when the renderer offers no clock, so the equality check then reads false,
        // as the row expects.
        auto own = lumo::QueryAs<IReferenceClock>(static_cast<IBaseFilter*>(renderer));
        EXPECT_EQ(sourceClock.get() == own.get(), rendererClock);
        REFERENCE_TIME t1 = 0, t2 = 0;
        sourceClock->GetTime(&t1);
        sourceClock->GetTime(&t2);
        EXPECT_LE(t1, t2);
        EXPECT_EQ(g.Stop(), S_OK);
        // Without the renderer its clock is no longer handed out.
        ASSERT_EQ(g.graph->RemoveFilter(renderer), S_OK);
        ComPtr<IReferenceClock> after;
        ASSERT_EQ(source->GetSyncSource(after.Put()), S_OK);
        EXPECT_TRUE(after);
        EXPECT_NE(after.get(), own.get());
    }
}

TEST(Streaming, RunWaitsUntilTheRenderersHaveTheirFirstSample) {
    Graph g;
    auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 0), u"source");
    // The renderer reports preroll. Paused with a held source, the graph state reads Paused with
    // VFW_S_STATE_INTERMEDIATE, and after OpenGate a 30 s wait returns S_OK.
    auto* renderer = g.Add(new StepRenderer(false, true), u"renderer");
    g.Connect(source->Pin(), renderer->InputPin());
    source->Pin()->hold = true;
    ASSERT_EQ(g.control->Pause(), S_OK);
    OAFilterState state = 0;
    EXPECT_EQ(g.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    source->Pin()->OpenGate();
    EXPECT_EQ(g.control->GetState(30000, &state), S_OK);
    ASSERT_EQ(g.Stop(), S_OK);

    // From Stopped: Run reaches the renderer only after its first sample.
    source->Pin()->hold = true;
    // Opens the gate only once the renderer's Pause has returned. Run from Stopped must pause
    // first and wait for that sample before the renderer runs, so samplesAtRun is at least 1.
    std::thread opener([&] {
        WaitUntil([&] { return renderer->paused.load(); });
        source->Pin()->OpenGate();
    });
    ASSERT_EQ(g.control->Run(), S_OK);
    opener.join();
    EXPECT_GE(renderer->samplesAtRun, 1);
    EXPECT_EQ(g.Stop(), S_OK);
}

TEST(Streaming, TheEventCallbackSeesCompletionAndErrorsAndTheWindowStillHearsOfThem) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Graph g;
        auto* source = g.Add(new TestSource("source", nullptr, {Rgb()}, 5), u"source");
        auto* renderer = g.Add(new TestRenderer("renderer", nullptr), u"renderer");
        g.Connect(source->Pin(), renderer->InputPin());
        source->Pin()->fail = fail;
        CallbackLog log;
        auto hook = g.graph.As<IGraphEventHook>();
        ASSERT_TRUE(hook);
        ASSERT_EQ(hook->SetEventCallback(&CallbackLog::Callback, &log), S_OK);
        auto target = std::make_shared<lumo::TestWindowTarget>();
        HWND window = lumo::RegisterWindowTarget(target);
        ASSERT_EQ(g.events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 1536, 0), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        LONG_PTR p1 = 0;
        // Either the completion or the E_FAIL abort must reach the callback, and the notify window
        // and the event queue must still receive it.
        ASSERT_TRUE(log.WaitForCode(fail ? EC_ERRORABORT : EC_COMPLETE, &p1));
        if (fail) { EXPECT_EQ(HRESULT(p1), E_FAIL); }
        EXPECT_TRUE(target->WaitForMessages(1));
        ASSERT_TRUE(WaitForEvent(g.events.get(), fail ? EC_ERRORABORT : EC_COMPLETE));
        EXPECT_EQ(g.Stop(), S_OK);
        // The callback is cleared before log goes out of scope at the end of this pass.
        EXPECT_EQ(hook->SetEventCallback(nullptr, nullptr), S_OK);
        lumo::UnregisterWindowTarget(window);
    }
}

}  // namespace
