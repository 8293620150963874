/*
 * Tests the filter graph served from its module: loading and unloading, adding and naming filters,
 * media type negotiation in ConnectDirect, state changes across a source, transform and renderer
 * chain, completion events, seeking through the chain, and the graph's answers when no renderer
 * exists. MakeChain builds and connects the three-filter chain on a new or shared graph. Chain
 * keeps raw pointers for reaching test members beside ComPtrs that hold the filters' references.
 * The harness filters' logs, counters, gates and seek records let each test watch order and timing
 * from outside the graph.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/TestWindowTarget.h"
#include "tests/common/FilterHarness.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

TEST(Graph, ModuleServesTheGraphAndUnloadsAfterTheLastRelease) {
    // DllCanUnloadNow answers S_OK before and after a graph exists and S_FALSE while one lives.
    HMODULE m = QuartzModule();
    ASSERT_NE(m, nullptr) << lumo::LastModuleError();
    auto canUnload = lumo::GetProc<PFN_DllCanUnloadNow>(m, "DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    {
        auto graph = NewGraph();
        ASSERT_TRUE(graph);
        EXPECT_TRUE(graph.As<IMediaControl>());
        EXPECT_TRUE(graph.As<IMediaEventEx>());
        EXPECT_TRUE(graph.As<IMediaSeeking>());
        EXPECT_TRUE(graph.As<IVideoWindow>());
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    // The built-in class table finds the same module.
    ComPtr<IFilterGraph> viaCom;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, viaCom.PutVoid()),
              S_OK);
}

// A second filter may reuse a name: AddFilter returns VFW_S_DUPLICATE_NAME and renames it, while
// adding the same filter twice fails with E_INVALIDARG.
TEST(Graph, FiltersWithTheSameNameAreAllKept) {
    auto graph = NewGraph();
    ASSERT_TRUE(graph);
    ComPtr<IBaseFilter> a(new TestRenderer("a", nullptr)), b(new TestRenderer("b", nullptr));
    EXPECT_EQ(graph->AddFilter(a.get(), u"Renderer"), S_OK);
    EXPECT_EQ(graph->AddFilter(b.get(), u"Renderer"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(a.get(), u"Again"), E_INVALIDARG);
    ComPtr<IEnumFilters> e;
    ASSERT_EQ(graph->EnumFilters(e.Put()), S_OK);
    IBaseFilter* got[4] = {};
    ULONG n = 0;
    // Asking for 4 with only 2 present returns S_FALSE with n = 2; each returned filter carries a
    // reference that must be released.
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    FILTER_INFO info{};
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_NE(std::u16string(info.achName), u"Renderer");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
    // QueryFilterInfo hands back pGraph with a reference, which is released here.
    info.pGraph->Release();
    ComPtr<IBaseFilter> found;
    // The name still matches a, because b was renamed when it was added.
    EXPECT_EQ(graph->FindFilterByName(u"Renderer", found.Put()), S_OK);
    EXPECT_EQ(found.get(), a.get());
    EXPECT_EQ(graph->RemoveFilter(a.get()), S_OK);
    EXPECT_EQ(graph->RemoveFilter(a.get()), VFW_E_NOT_FOUND);
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    // After removal the filter's graph pointer is null, so no Release is needed this time.
    EXPECT_EQ(info.pGraph, nullptr);
}

// With a null type, ConnectDirect tries the output pin's offered types in order, then the input
// pin's, taking the first that both ends accept.
TEST(Graph, NullTypeTriesTheOutputsTypesThenTheInputs) {
    const GUID A = Subtype(1), B = Subtype(2), C = Subtype(3);
    struct Case {
        std::vector<GUID> sourceOffers, sourceAccepts, sinkOffers, sinkAccepts;
        GUID expected;
    };
    // In the first case the sink refuses A and accepts B, so the sink's C is never tried; in the
    // second the sink refuses A, then its own C is accepted by the source.
    const Case cases[] = {
        // The output's second type wins over the input's offer.
        {{A, B}, {}, {C}, {B, C}, B},
        // None of the output's types fits: the input's type is used.
        {{A}, {A, C}, {C}, {C}, C},
    };
    for (const Case& c : cases) {
        auto graph = NewGraph();
        ASSERT_TRUE(graph);
        auto types = [](const std::vector<GUID>& g) {
            std::vector<CMediaType> v;
            for (const GUID& s : g) v.push_back(VideoType(s));
            return v;
        };
        auto* source = new TestSource("source", nullptr, types(c.sourceOffers), 10);
        // Only a non-empty list replaces the source pin's accepted types.
        if (!c.sourceAccepts.empty()) source->Pin()->accepted = types(c.sourceAccepts);
        ComPtr<IBaseFilter> s(source);
        auto* sink = new OfferingSink;
        sink->offered = types(c.sinkOffers);
        sink->accepted = types(c.sinkAccepts);
        ComPtr<IBaseFilter> k(sink);
        graph->AddFilter(s.get(), u"source");
        graph->AddFilter(k.get(), u"sink");
        ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), S_OK);
        AM_MEDIA_TYPE out{}, in{};
        ASSERT_EQ(source->Pin()->ConnectionMediaType(&out), S_OK);
        ASSERT_EQ(sink->InPin()->ConnectionMediaType(&in), S_OK);
        EXPECT_EQ(out.subtype, c.expected);
        // Both ends must report the same connection type.
        EXPECT_TRUE(MediaTypesEqual(out, in));
        FreeMediaType(out);
        FreeMediaType(in);
        // A connected pair is not renegotiated; the call fails with VFW_E_ALREADY_CONNECTED.
        EXPECT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), VFW_E_ALREADY_CONNECTED);
    }
}

// A failed ConnectDirect leaves neither pin connected, whether the input refuses the type or the
// output never offered it, and a later attempt with an accepted type still succeeds.
TEST(Graph, RefusedTypeLeavesBothPinsUnconnected) {
    auto graph = NewGraph();
    ASSERT_TRUE(graph);
    const GUID A = Subtype(1), B = Subtype(2);
    auto* source = new TestSource("source", nullptr, {VideoType(A), VideoType(B)}, 10);
    auto* sink = new OfferingSink;
    sink->accepted = {VideoType(A)};
    ComPtr<IBaseFilter> s(source), k(sink);
    graph->AddFilter(s.get(), u"source");
    graph->AddFilter(k.get(), u"sink");
    CMediaType refused = VideoType(B);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(source->Pin(), sink->InPin(), &refused)));
    EXPECT_FALSE(IsConnected(source->Pin()));
    EXPECT_FALSE(IsConnected(sink->InPin()));
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(sink->InPin()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // A type the output does not offer at all.
    CMediaType foreign = VideoType(Subtype(9));
    EXPECT_TRUE(FAILED(graph->ConnectDirect(source->Pin(), sink->InPin(), &foreign)));
    EXPECT_FALSE(IsConnected(source->Pin()));
    EXPECT_FALSE(IsConnected(sink->InPin()));
    // Wrong direction.
    EXPECT_EQ(graph->ConnectDirect(sink->InPin(), source->Pin(), nullptr), VFW_E_INVALID_DIRECTION);
    // The accepted type still connects afterwards.
    CMediaType good = VideoType(A);
    EXPECT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), &good), S_OK);
}

// The raw pointers reach test-only members; s, t and r hold the references that keep the filters
// alive.
struct Chain {
    ComPtr<IGraphBuilder> graph;
    TestSource* source = nullptr;
    TestTransform* transform = nullptr;
    TestRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> s, t, r;
};

// count goes to the source, where 0 means an endless stream; suffix keeps filter names apart when
// two chains share one graph.
Chain MakeChain(EventLog* log, int count, const std::string& suffix = "", ComPtr<IGraphBuilder> graph = nullptr) {
    Chain c;
    c.graph = graph ? graph : NewGraph();
    c.source = new TestSource("source" + suffix, log, {VideoType(MEDIASUBTYPE_RGB32)}, count);
    c.transform = new TestTransform("transform" + suffix, log);
    c.renderer = new TestRenderer("renderer" + suffix, log);
    c.s = c.source;
    c.t = c.transform;
    c.r = c.renderer;
    // Added upstream first, so the order of the calls is the graph's doing.
    c.graph->AddFilter(c.s.get(), u"source");
    c.graph->AddFilter(c.t.get(), u"transform");
    c.graph->AddFilter(c.r.get(), u"renderer");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(c.graph->ConnectDirect(c.source->Pin(), c.transform->InputPin(), nullptr), S_OK);
    EXPECT_EQ(c.graph->ConnectDirect(c.transform->OutputPin(), c.renderer->InputPin(), nullptr), S_OK);
    return c;
}

// Pause, Run and Stop each reach the renderer first and the source last; every Take must return
// only the entries logged since the previous one.
TEST(Graph, StateChangesGoDownstreamFirst) {
    EventLog log;
    // A million samples keeps the stream from ending during the test.
    Chain c = MakeChain(&log, 1000000);
    auto control = c.graph.As<IMediaControl>();
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"pause renderer", "pause transform", "pause source"}));
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"run renderer", "run transform", "run source"}));
    OAFilterState state = 0;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop renderer", "stop transform", "stop source"}));
}

// Stop must join the source's streaming thread; after it no sample arrives, and a second Stop
// returns S_OK with the count unchanged.
TEST(Graph, StopJoinsEveryStreamingThreadAndASecondStopIsHarmless) {
    Chain c = MakeChain(nullptr, 0);  // endless stream
    auto control = c.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(c.renderer->WaitForCount(20));
    EXPECT_TRUE(c.source->Pin()->ThreadExists());
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(c.source->Pin()->ThreadExists());
    size_t after = c.renderer->Count();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(c.renderer->Count(), after);
    // The graph can run again after a stop.
    ASSERT_EQ(control->Run(), S_OK);
    // Waiting for after + 5 shows that new samples flow after the restart.
    ASSERT_TRUE(c.renderer->WaitForCount(after + 5));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(c.source->Pin()->ThreadExists());
}

TEST(Graph, UnconnectedFiltersSurviveRun) {
    Chain c = MakeChain(nullptr, 5);
    ComPtr<IBaseFilter> lonely(new TestRenderer("lonely", nullptr));
    c.graph->AddFilter(lonely.get(), u"lonely");
    auto control = c.graph.As<IMediaControl>();
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
}

// Two chains share one graph and the second source is held at its gate, so EC_COMPLETE must wait
// until both renderers reach end of stream.
TEST(Graph, CompleteArrivesOnceAfterEveryRenderer) {
    auto graph = NewGraph();
    ASSERT_TRUE(graph);
    Chain first = MakeChain(nullptr, 5, "1", graph);
    Chain second = MakeChain(nullptr, 8, "2", graph);
    second.source->Pin()->hold = true;
    auto control = graph.As<IMediaControl>();
    auto events = graph.As<IMediaEventEx>();
    auto target = std::make_shared<lumo::TestWindowTarget>();
    HWND window = lumo::RegisterWindowTarget(target);
    // The message number and lParam given here come back on the posted notification checked after
    // completion.
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 1536, 77), S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(first.renderer->WaitForCount(5));
    // Polls at most 30000 times at 1 ms, about 30 seconds, for the first renderer's end of stream.
    for (int i = 0; i < 30000 && !first.renderer->EndOfStreamReached(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(first.renderer->EndOfStreamReached());
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // GetEvent with a zero timeout returns E_ABORT when no event is queued.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // the second renderer still plays
    EXPECT_EQ(target->Messages().size(), 0u);

    second.source->Pin()->OpenGate();
    ASSERT_TRUE(WaitForEvent(events.get(), EC_COMPLETE));
    EXPECT_TRUE(first.renderer->EndOfStreamReached());
    EXPECT_TRUE(second.renderer->EndOfStreamReached());
    EXPECT_EQ(second.renderer->Count(), 8u);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // exactly once
    ASSERT_TRUE(target->WaitForMessages(1));
    auto posted = target->Messages();
    EXPECT_EQ(posted[0].message, 1536u);
    EXPECT_EQ(posted[0].lParam, 77);
    LONG done = 0;
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(0, &done), E_ABORT);  // taken already
    lumo::UnregisterWindowTarget(window);
}

// A seek on the graph reaches the source as one recorded seek of the same value; the renderer then
// restarts stream time at 0 while its segment start holds the target.
TEST(Graph, SeekingPassesThroughTheTransformToTheSource) {
    Chain c = MakeChain(nullptr, 50);  // 5 s of 0.1 s samples
    auto seeking = c.graph.As<IMediaSeeking>();
    auto control = c.graph.As<IMediaControl>();
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 5 * UNITS);
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_TRUE(c.renderer->WaitForStart(0));
    LONGLONG target = 2 * UNITS;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    {
        // seeks is read under the pin's own mutex, the lock that guards it.
        std::lock_guard<std::mutex> lock(c.source->Pin()->mutex);
        ASSERT_EQ(c.source->Pin()->seeks.size(), 1u);
        EXPECT_EQ(c.source->Pin()->seeks[0], target);
    }
    // Stream time restarts at the seek position: the first sample starts at 0.
    ASSERT_TRUE(c.renderer->WaitForSampleAfterFlush(1));
    EXPECT_EQ(c.renderer->FirstStartAfterFlush(1), 0);
    EXPECT_EQ(c.renderer->InputPin()->SegmentStart(), target);
    LONGLONG now = 0;
    EXPECT_EQ(seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_EQ(now, target);  // paused: stream time stands still
    ASSERT_EQ(control->Stop(), S_OK);
}

// After a seek while running the graph stays running, the current position is at least the target
// because time keeps moving, and Stop still joins the streaming thread.
TEST(Graph, SeekingWhileRunningRestartsTheStreamAtTheNewPosition) {
    Chain c = MakeChain(nullptr, 0);  // endless stream
    auto seeking = c.graph.As<IMediaSeeking>();
    auto control = c.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(c.renderer->WaitForCount(5));
    LONGLONG target = 30 * UNITS;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(c.renderer->WaitForSampleAfterFlush(1));
    EXPECT_EQ(c.renderer->FirstStartAfterFlush(1), 0);
    OAFilterState state = 0;
    control->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    LONGLONG now = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_GE(now, target);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(c.source->Pin()->ThreadExists());
}

// With no renderer to pass calls to, the audio, window and frame-step interfaces answer
// E_NOINTERFACE and GetDuration answers E_NOTIMPL.
TEST(Graph, PassThroughsWithoutARendererFailCleanly) {
    auto graph = NewGraph();
    LONG v = 0;
    EXPECT_EQ(graph.As<IBasicAudio>()->get_Volume(&v), E_NOINTERFACE);
    EXPECT_EQ(graph.As<IVideoWindow>()->put_Owner(0), E_NOINTERFACE);
    EXPECT_EQ(graph.As<IVideoFrameStep>()->Step(1, nullptr), E_NOINTERFACE);
    LONGLONG d = 0;
    EXPECT_EQ(graph.As<IMediaSeeking>()->GetDuration(&d), E_NOTIMPL);
}

}  // namespace
