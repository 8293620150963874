#pragma once
// The splitter plug-in loaded by path in a graph behind the graph module's
// file reader (or its source form alone), with a recording sink per pin.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "filters/LumoAVSource/AVSource.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "media/source/AvDemuxer.h"
#include "platform/Win32.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

using lumo::avsource::AvDemuxer;
using lumo::avsource::DemuxPacket;
using lumo::avsource::StreamKind;

inline const char16_t* const kPinNames[] = {u"Video", u"Audio", u"Subtitle"};

inline HMODULE Plugin() {
    static HMODULE module = LoadModule(LUMO_AVSOURCE_MODULE);
    return module;
}

enum class Form { Splitter, Source };

// A recording sink (keeping the bytes) in the graph on `pin`; `held` keeps it.
inline RecordingSink* AttachRecordingSink(IGraphBuilder* graph, IPin* pin, std::vector<ComPtr<IBaseFilter>>& held,
                                          SinkOptions opts = {}) {
    opts.keepBytes = true;
    auto* sink = new RecordingSink(opts);
    held.emplace_back(sink);
    graph->AddFilter(sink, nullptr);
    EXPECT_EQ(graph->ConnectDirect(pin, FilterHarness::PinOf(sink, PINDIR_INPUT).get(), nullptr), S_OK);
    return sink;
}

// File reader -> plug-in splitter (or the source form alone) -> one
// recording sink per pin.
struct PluginGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> reader;
    ComPtr<IBaseFilter> splitter;
    std::map<StreamKind, RecordingSink*> sinks;
    std::vector<ComPtr<IBaseFilter>> held;
    HRESULT connected = E_FAIL;

    explicit PluginGraph(const std::filesystem::path& file, Form form = Form::Splitter) {
        graph = NewGraph();
        control = graph.As<IMediaControl>();
        if (form == Form::Source) {
            splitter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoAVSource);
            if (!graph || !splitter) return;
            graph->AddFilter(splitter.get(), u"source");
            connected = splitter.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr);
            return;
        }
        reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
        splitter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoAVSplitter);
        if (!graph || !reader || !splitter) return;
        EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
        graph->AddFilter(reader.get(), u"reader");
        graph->AddFilter(splitter.get(), u"splitter");
        connected = graph->ConnectDirect(FilterHarness::PinOf(reader.get(), PINDIR_OUTPUT).get(),
                                         FindPin(splitter.get(), u"Input").get(), nullptr);
    }
    ComPtr<IPin> Pin(StreamKind kind) const { return FindPin(splitter.get(), kPinNames[int(kind)]); }
    // A sink on every pin there is.
    void AttachAll() {
        for (StreamKind kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle}) {
            ComPtr<IPin> pin = Pin(kind);
            if (pin) sinks[kind] = AttachRecordingSink(graph.get(), pin.get(), held);
        }
    }
    HRESULT Seek(REFERENCE_TIME position) {
        return graph.As<IMediaSeeking>()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                       AM_SEEKING_NoPositioning);
    }
    ~PluginGraph() {
        if (control) control->Stop();
    }
};

// The number the sink's next flush will have.
inline int NextFlush(RecordingSink* sink) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    return sink->flushes + 1;
}

// The media time of the first video packet the demuxer gives after a seek
// to `position`: the key frame at or before it.
inline REFERENCE_TIME KeyFrameAtOrBefore(const std::filesystem::path& file, REFERENCE_TIME position) {
    AvDemuxer d;
    EXPECT_TRUE(d.OpenFile(file.string()));
    EXPECT_TRUE(d.Seek(position));
    DemuxPacket key;
    do {
        EXPECT_TRUE(d.ReadPacket(key));
        if (!key.packet) return -1;
    } while (d.PinOf(key.stream) != StreamKind::Video);
    EXPECT_TRUE(key.key);
    EXPECT_LE(key.start, position);
    return key.start;
}

// Waits for the first video sample after the seek that made flush number
// `flushes`, and checks it and the samples after it against the contract.
inline void ExpectSeekLanded(RecordingSink* video, int flushes, REFERENCE_TIME position, REFERENCE_TIME key) {
    video->WaitForSampleAfterFlush(flushes);
    std::vector<SinkSample> after;
    for (const SinkSample& s : video->Samples())
        if (s.flushes == flushes) after.push_back(s);
    ASSERT_FALSE(after.empty());
    const SinkSample& first = after.front();
    EXPECT_TRUE(first.discontinuity);
    EXPECT_TRUE(first.sync);
    EXPECT_EQ(first.segmentStart, position);
    EXPECT_EQ(first.start, key - position);
    for (const SinkSample& s : after) {
        if (s.start >= 0) { EXPECT_FALSE(s.preroll) << s.start; }
        if (s.stop <= 0) { EXPECT_TRUE(s.preroll) << s.start; }
    }
}

// A source form or splitter whose pins feed recording sinks in `graph`:
// its stop position is the duration after loading and after seeks (while
// paused) to 60 % and then 20 % of it, and running from there the video comes
// to the end of the file.
inline void ExpectSeeksKeepTheStopAtTheEnd(IGraphBuilder* graph, IBaseFilter* source, RecordingSink* video) {
    auto own = lumo::QueryAs<IMediaSeeking>(source);
    auto seeking = lumo::QueryAs<IMediaSeeking>(graph);
    auto control = lumo::QueryAs<IMediaControl>(graph);
    ASSERT_TRUE(own && seeking && control);
    LONGLONG duration = 0, stop = -1;
    ASSERT_EQ(own->GetDuration(&duration), S_OK);
    ASSERT_GT(duration, 0);
    ASSERT_EQ(own->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, duration);
    ASSERT_EQ(control->Pause(), S_OK);
    for (double fraction : {0.6, 0.2}) {
        SCOPED_TRACE(fraction);
        LONGLONG position = LONGLONG(double(duration) * fraction);
        ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_EQ(own->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(stop, duration);
        ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(stop, duration);
    }
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        video->samples.clear();
    }
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(graph, EC_COMPLETE));
    const auto samples = video->Samples();
    ASSERT_FALSE(samples.empty());
    REFERENCE_TIME last = 0;
    for (const SinkSample& s : samples)
        if (s.timed) last = std::max(last, s.segmentStart + s.start);
    // The last frame starts within the last 10th of a second.
    EXPECT_GE(last, duration - 1'000'000) << "of " << duration;
    EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace lumo::test
