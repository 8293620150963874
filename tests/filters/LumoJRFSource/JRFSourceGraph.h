/*
 * Builds and caches the JRF files the JRF source tests read, and hosts the source on one of them.
 * Made runs a clip of the table through PluginGraph's splitter and MuxInto with a fixed MuxConfig
 * and two tags, caches the result by clip name, and records the media types on the splitter's
 * Video and Audio pins. SourceGraph loads a file into the JRF source in a fresh graph; AttachAll
 * then adds a recording sink to each pin that exists, and Seek sets an absolute start position
 * through the graph.
 */
#pragma once
// JRF files for the JRF source tests: clips of the clip table through the
// splitter plug-in and the mux (once per test program), and the JRF source
// plug-in on a file with a recording sink per pin.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../muxfilter/MuxFilterTestSupport.h"
#include "../LumoAVSource/PluginGraph.h"
#include "filters/LumoJRFSource/JRFSource.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/JRFTestData.h"

namespace lumo::test {

// One second in 100 ns units.
inline constexpr REFERENCE_TIME kSecond = 10'000'000;

inline HMODULE JrfPlugin() {
    // Loaded on the first call; later calls return the same handle.
    static HMODULE module = LoadModule(LUMO_JRFSOURCE_MODULE);
    return module;
}

inline MuxConfig Config(const char* video, const char* audio) {
    MuxConfig c{};
    // Copying at most size - 1 bytes into the zeroed config keeps each name terminated and cuts
    // longer ones.
    std::strncpy(c.videoCodec, video, sizeof c.videoCodec - 1);
    std::strncpy(c.audioCodec, audio, sizeof c.audioCodec - 1);
    std::memcpy(c.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567", sizeof c.filmHash);
    const std::u16string name = u"Film \u00e9t\u00e9";
    // The name is copied into a zeroed field, so it stays terminated.
    std::copy(name.begin(), name.end(), c.filmName);
    return c;
}

inline std::vector<JRF_VideoTag> Tags() {
    std::vector<JRF_VideoTag> tags;
    tags.push_back(MakeTag(u"First", u"One", u"Me", u"http://a", kSecond / 2, 2 * kSecond, JRF_PICTURE_PNG,
                           {0x89, 'P', 'N', 'G', 1, 2, 3}, 2));
    // An empty tag with no picture, beside the first one that has a picture and texts.
    tags.push_back(MakeTag(u"Second", u"", u"", u"", kSecond, kSecond * 5 / 2, JRF_PICTURE_NONE, {}, 0));
    return tags;
}

// The Video and Audio pins of `upstream` -> mux -> File Writer into `out`,
// run to the end.
inline void MuxInto(IGraphBuilder* graph, IBaseFilter* upstream, const std::string& out, const MuxConfig& config,
                    std::vector<JRF_VideoTag>& tags) {
    // Each ASSERT here returns only from this function, so callers go on after a failure.
    ComPtr<IBaseFilter> mux = NewMux();
    ASSERT_TRUE(mux) << lumo::LastModuleError();
    ComPtr<IBaseFilter> writer = NewFileWriter(out);
    ASSERT_TRUE(writer);
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"writer");
    // The config and the attachments are set before any pin connects.
    ASSERT_EQ(lumo::QueryAs<IJRFMuxFilter>(mux.get())->SetMuxConfig(&config), S_OK);
    std::vector<JRF_VideoTag*> pointers;
    for (auto& t : tags) pointers.push_back(&t);
    ASSERT_EQ(lumo::QueryAs<IMuxAttachExConfig>(mux.get())->AddAttachments(&pointers), S_OK);
    // Video goes to mux pin "1" and Audio to pin "2".
    ASSERT_EQ(graph->ConnectDirect(FindPin(upstream, u"Video").get(), FindPin(mux.get(), u"1").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindPin(upstream, u"Audio").get(), FindPin(mux.get(), u"2").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(),
                                   FilterHarness::PinOf(writer.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    auto control = lumo::QueryAs<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    // The graph is stopped only after EC_COMPLETE, so the file has been written through before
    // anyone reads it.
    ASSERT_TRUE(WaitForEvent(graph, EC_COMPLETE));
    ASSERT_EQ(control->Stop(), S_OK);
}

struct JrfCase {
    const char* clip;  // a clip of the table with mux inputs
    const char* video;
    const char* audio;
};
inline const JrfCase kCases[] = {
    {"h264-aac.mp4", "H264", "AAC"},
    {"h264-vorbis-2a-srt.mkv", "H264", "VORBIS"},
    {"vp8-vorbis.webm", "VP8", "VORBIS"},
};

inline ClipCase ClipNamed(const std::string& name) {
    // After recording the failure it falls back to the first clip, so callers still get a value.
    for (const ClipCase& c : Clips())
        if (name == c.name) return c;
    ADD_FAILURE() << name;
    return Clips()[0];
}

// The clip through the splitter plug-in and the mux, once per test program;
// the media types the mux received beside it.
struct MadeJrf {
    std::string path;
    std::map<std::u16string, CMediaType> received;
};
inline const MadeJrf& Made(const JrfCase& c) {
    // Cached by clip name for the whole program; std::map keeps references valid on insert, so
    // returned references stay good.
    static std::map<std::string, MadeJrf> made;
    auto it = made.find(c.clip);
    if (it != made.end()) return it->second;
    MadeJrf m;
    const ClipCase clip = ClipNamed(c.clip);
    const auto file = MakeClip(clip.name, clip.args);
    m.path = ScratchPath(std::string(c.clip) + ".jrf").string();
    PluginGraph g(file);
    EXPECT_EQ(g.connected, S_OK);
    auto tags = Tags();
    MuxInto(g.graph.get(), g.splitter.get(), m.path, Config(c.video, c.audio), tags);
    // The connection types are read after the run, while the pins are still connected.
    for (const char16_t* pin : {u"Video", u"Audio"}) {
        AM_MEDIA_TYPE mt{};
        EXPECT_EQ(FindPin(g.splitter.get(), pin)->ConnectionMediaType(&mt), S_OK);
        m.received[pin] = CMediaType(mt);
        FreeMediaType(mt);
    }
    // Stored on the first build, then served from the cache.
    return made[c.clip] = std::move(m);
}

// The JRF source on a file with a recording sink on each of its pins.
struct SourceGraph {
    // Members are set up in declaration order: the graph, its control, then the source.
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ComPtr<IBaseFilter> source = CreateFrom<IBaseFilter>(JrfPlugin(), CLSID_LumoJRFSource);
    std::map<std::u16string, RecordingSink*> sinks;
    std::vector<ComPtr<IBaseFilter>> held;
    HRESULT loaded = E_FAIL;

    explicit SourceGraph(const std::string& file) {
        // Without a graph or a source, loaded stays E_FAIL.
        if (!graph || !source) return;
        graph->AddFilter(source.get(), u"source");
        loaded = source.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file).c_str(), nullptr);
    }
    void AttachAll() {
        for (const char16_t* name : {u"Video", u"Audio"}) {
            ComPtr<IPin> pin = FindPin(source.get(), name);
            // A pin the source lacks gets no sink, so sinks may hold fewer than two entries.
            if (pin) sinks[name] = AttachRecordingSink(graph.get(), pin.get(), held);
        }
    }
    HRESULT Seek(REFERENCE_TIME position) {
        // Only the start moves; AM_SEEKING_NoPositioning leaves the stop position as it is.
        return graph.As<IMediaSeeking>()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                       AM_SEEKING_NoPositioning);
    }
    ~SourceGraph() {
        // Stops the graph before its members are released.
        if (control) control->Stop();
    }
};

}  // namespace lumo::test
