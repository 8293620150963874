#include <gtest/gtest.h>

#include <functional>

#include "BaseTestFilters.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

// A sink whose samples wait until a condition holds (a mux that interleaves
// waits for the other stream like this), or until a stop or flush.
class GatedSink final : public CBaseRenderer {
public:
    explicit GatedSink(GUID major) : CBaseRenderer("gated sink", nullptr, GUID_NULL, &hr_), major_(major) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == major_ ? S_OK : S_FALSE; }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        std::unique_lock<std::mutex> lock(mutex_);
        while (gate && !gate(start) && !unblocked_) changed_.wait_for(lock, std::chrono::milliseconds(1));
        starts.push_back(start);
        if (sample->IsDiscontinuity() == S_OK) discontinuities.push_back(start);
        return S_OK;
    }
    void Unblock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        unblocked_ = true;
        changed_.notify_all();
    }
    HRESULT Pause() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unblocked_ = false;
        }
        return CBaseRenderer::Pause();
    }
    std::vector<REFERENCE_TIME> Starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts;
    }
    std::vector<REFERENCE_TIME> Discontinuities() {
        std::lock_guard<std::mutex> lock(mutex_);
        return discontinuities;
    }

    std::function<bool(REFERENCE_TIME)> gate;  // set before the run

private:
    HRESULT hr_ = S_OK;
    GUID major_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool unblocked_ = false;
    std::vector<REFERENCE_TIME> starts, discontinuities;
};

// File reader -> test splitter; the caller connects the splitter's pins.
struct SplitGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> reader;
    TestSplitter* splitter = nullptr;
    ComPtr<IBaseFilter> splitterRef;
    std::vector<ComPtr<IBaseFilter>> held;

    explicit SplitGraph(const std::vector<FilePacket>& packets, const std::string& name) {
        auto file = ScratchDir("splitter-" + name) / "clip.ltp";
        WritePacketFile(file, packets);
        graph = NewGraph();
        control = graph.As<IMediaControl>();
        reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
        EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
        splitter = new TestSplitter;
        splitterRef = splitter;
        graph->AddFilter(reader.get(), u"reader");
        graph->AddFilter(splitterRef.get(), u"splitter");
        EXPECT_EQ(graph->ConnectDirect(FilterHarness::PinOf(reader.get(), PINDIR_OUTPUT).get(), splitter->InputPin(),
                                       nullptr),
                  S_OK);
    }
    // Adds the filter and connects splitter pin n to its first input.
    void Attach(size_t n, IBaseFilter* filter) {
        held.emplace_back(filter);
        graph->AddFilter(filter, nullptr);
        EXPECT_EQ(
            graph->ConnectDirect(splitter->OutputPin(n), FilterHarness::PinOf(filter, PINDIR_INPUT).get(), nullptr),
            S_OK);
    }
    HRESULT Seek(REFERENCE_TIME position) {
        auto seeking = graph.As<IMediaSeeking>();
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
};

constexpr REFERENCE_TIME kSecond = 10'000'000;

TEST(Splitter, ReaderSplitterGraphRunsToTheEndAndStops) {
    SplitGraph g(MakePackets(2 * kSecond), "run");
    SinkOptions opts;
    opts.keepBytes = true;
    auto* video = new RecordingSink(opts);
    auto* audio = new RecordingSink(opts);
    g.Attach(0, video);
    g.Attach(1, audio);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    EXPECT_EQ(g.control->Stop(), S_OK);

    auto v = video->Samples(), a = audio->Samples();
    ASSERT_EQ(v.size(), 50u);
    ASSERT_EQ(a.size(), 100u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].start, REFERENCE_TIME(i) * kFrame);
        EXPECT_EQ(v[i].stop, REFERENCE_TIME(i + 1) * kFrame);
        EXPECT_EQ(v[i].sync, i % 5 == 0);
        EXPECT_EQ(v[i].discontinuity, i == 0);
        EXPECT_FALSE(v[i].preroll);
        ASSERT_EQ(v[i].bytes.size(), 200u + (i % 7) * 90);
        for (size_t b = 0; b < v[i].bytes.size(); b += 37) ASSERT_EQ(v[i].bytes[b], PacketByte(v[i].start, b));
    }
    EXPECT_EQ(a.back().start, 99 * kAudioPacket);
}

// After a seek: a new segment at the position, times relative to it, and
// the frames from the key frame before it marked preroll.
TEST(Splitter, SeekRestartsTimesAtThePositionWithPrerollBeforeIt) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "paused");
        SplitGraph g(MakePackets(3 * kSecond), running ? "seek-run" : "seek-pause");
        auto* video = new RecordingSink;
        g.Attach(0, video);
        ASSERT_EQ(running ? g.control->Run() : g.control->Pause(), S_OK);
        video->WaitForCount(1);
        const REFERENCE_TIME position = 23 * kSecond / 10;
        ASSERT_EQ(g.Seek(position), S_OK);
        WaitUntil(video->mutex, [&] {
            return std::any_of(video->samples.begin(), video->samples.end(),
                               [](const SinkSample& s) { return s.flushes > 0 && !s.preroll; });
        });
        std::vector<SinkSample> after;
        for (const SinkSample& s : video->Samples())
            if (s.flushes > 0) after.push_back(s);
        ASSERT_FALSE(after.empty());
        EXPECT_TRUE(after.front().discontinuity);
        EXPECT_TRUE(after.front().sync);
        EXPECT_EQ(after.front().segmentStart, position);
        // From the key frame at 2.2 s: 2.2 and 2.24 end before the position
        // (preroll); 2.28 holds it.
        size_t i = 0;
        for (; i < after.size() && after[i].preroll; ++i) {
            EXPECT_LE(after[i].stop, 0);
            EXPECT_EQ(after[i].start + position, 22 * kSecond / 10 + REFERENCE_TIME(i) * kFrame);
        }
        EXPECT_EQ(i, 2u);
        ASSERT_LT(i, after.size());
        EXPECT_GT(after[i].stop, 0);
        EXPECT_LE(after[i].start, 0);
        EXPECT_GT(after[i].start, -kFrame);
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

// One graph seek asks each renderer's upstream; the splitter moves once.
TEST(Splitter, OneGraphSeekThroughTwoRenderersRepositionsOnce) {
    SplitGraph g(MakePackets(3 * kSecond), "coalesce");
    auto* video = new RecordingSink;
    auto* audio = new RecordingSink;
    g.Attach(0, video);
    g.Attach(1, audio);
    ASSERT_EQ(g.control->Run(), S_OK);
    video->WaitForCount(1);
    const int before = g.splitter->RepositionCount();
    const size_t seeksBefore = g.splitter->seeks.size();
    for (REFERENCE_TIME p : {kSecond, kSecond / 2, kSecond / 2, 2 * kSecond}) ASSERT_EQ(g.Seek(p), S_OK);
    EXPECT_EQ(g.splitter->RepositionCount() - before, 4);
    EXPECT_EQ(g.splitter->seeks.size() - seeksBefore, 4u);
    EXPECT_EQ(g.splitter->seeks.back(), 2 * kSecond);

    // Asked through each pin for one position: one reposition; the same pin
    // asking again is a new seek.
    ComPtr<IMediaSeeking> pin0, pin1;
    ASSERT_EQ(g.splitter->OutputPin(0)->QueryInterface(IID_IMediaSeeking, pin0.PutVoid()), S_OK);
    ASSERT_EQ(g.splitter->OutputPin(1)->QueryInterface(IID_IMediaSeeking, pin1.PutVoid()), S_OK);
    auto seekPin = [](IMediaSeeking* s, REFERENCE_TIME p) {
        return s->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    };
    const int direct = g.splitter->RepositionCount();
    ASSERT_EQ(seekPin(pin0.get(), kSecond), S_OK);
    ASSERT_EQ(seekPin(pin1.get(), kSecond), S_OK);
    EXPECT_EQ(g.splitter->RepositionCount() - direct, 1);
    ASSERT_EQ(seekPin(pin1.get(), kSecond), S_OK);
    EXPECT_EQ(g.splitter->RepositionCount() - direct, 2);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// A 3 s clip whose audio is stored 1.5 s after its video, with small
// queues. The video sink waits until the audio sink has seen audio of
// `waitFor` (or, when negative, of the video sample's own time).
struct LagRun {
    std::vector<REFERENCE_TIME> videoStarts, discontinuities;
    size_t audioCount = 0;
};

LagRun RunLaggingClip(const std::string& name, size_t hardFactor, int stallMs, REFERENCE_TIME waitFor) {
    SplitGraph g(MakePackets(3 * kSecond, 5, 15 * kSecond / 10), name);
    g.splitter->SetQueueBounds(2000, 4, hardFactor, stallMs);
    auto* video = new GatedSink(MEDIATYPE_Video);
    auto* audio = new RecordingSink;
    video->gate = [audio, waitFor](REFERENCE_TIME start) {
        std::lock_guard<std::mutex> lock(audio->mutex);
        return !audio->starts.empty() && audio->starts.back() >= (waitFor < 0 ? start : waitFor);
    };
    g.Attach(0, video);
    g.Attach(1, audio);
    LagRun r;
    EXPECT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    EXPECT_EQ(g.control->Stop(), S_OK);
    r.videoStarts = video->Starts();
    r.discontinuities = video->Discontinuities();
    r.audioCount = audio->Count();
    return r;
}

// Video waits for audio of its time (a mux interleaving them): the video
// queue grows past its soft bound instead of stalling the demux.
TEST(Splitter, LaggingStreamGrowsTheFullQueueInsteadOfStalling) {
    LagRun r = RunLaggingClip("lag", 1000, 2000, -1);
    EXPECT_EQ(r.videoStarts.size(), 75u);
    EXPECT_EQ(r.discontinuities.size(), 1u);
    EXPECT_EQ(r.audioCount, 150u);
}

// At the hard bound the waiting stream's packets are dropped (the sample
// after the gap says so) while the other stream goes on. Video waits for
// audio at 1 s, which lies in the file after the video of 2.5 s.
TEST(Splitter, HardBoundDropsPacketsOfTheFullQueue) {
    LagRun r = RunLaggingClip("drop", 2, 500, kSecond);
    EXPECT_EQ(r.audioCount, 150u);
    const auto& starts = r.videoStarts;
    EXPECT_LT(starts.size(), 75u);
    // The first sample, and each one after a gap, says so.
    const auto& gaps = r.discontinuities;
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps.front(), 0);
    for (size_t i = 1; i < starts.size(); ++i) {
        const bool gap = starts[i] != starts[i - 1] + kFrame;
        EXPECT_EQ(gap, std::find(gaps.begin(), gaps.end(), starts[i]) != gaps.end()) << starts[i];
    }
}

// Stop wakes a demux thread that waits for room and delivery threads that
// wait downstream.
TEST(Splitter, StopEndsWaitsOnFullQueues) {
    SplitGraph g(MakePackets(3 * kSecond), "stop");
    g.splitter->SetQueueBounds(1000, 2, 1, 20);
    SinkOptions blocking;
    blocking.block = true;
    auto* video = new RecordingSink(blocking);
    auto* audio = new RecordingSink(blocking);
    g.Attach(0, video);
    g.Attach(1, audio);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(g.control->Run(), S_OK);
        video->WaitForCount(size_t(round + 1));
        auto stop = std::async(std::launch::async, [&] { return g.control->Stop(); });
        EXPECT_EQ(GetOrDie(stop, "stop of a splitter with full queues"), S_OK);
    }
}

}  // namespace
