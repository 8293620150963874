// The mux filter in graphs of the graph module: scripted sources -> mux ->
// File Writer (or a scripted sink), and the file read back.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "MuxFilterTestSupport.h"
#include "mediainfo/JRFReader.h"
#include "tests/common/TagExpect.h"

using namespace lumo::test;

namespace {

// MakeConfig copies this into every config, and the end-to-end test compares it with the hash the
// reader returns.
constexpr char kHash[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// Starts from a zero-initialized struct. Each codec name is cut to leave the array's last byte
// zero, and the film name is cut to 127 code units, so the names stay terminated. The hash is
// copied at the full width of its field.
MuxConfig MakeConfig(const char* video = "H264", const char* audio = "VORBIS",
                     const std::u16string& name = u"Film \u540d\u524d") {
    MuxConfig c{};
    std::memcpy(c.videoCodec, video, std::min(std::strlen(video), sizeof c.videoCodec - 1));
    std::memcpy(c.audioCodec, audio, std::min(std::strlen(audio), sizeof c.audioCodec - 1));
    std::memcpy(c.filmHash, kHash, sizeof c.filmHash);
    name.copy(c.filmName, std::min<size_t>(name.size(), 127));
    return c;
}

// Returns the filter's first pin of the wanted direction, or nullptr if it has none. The pointer
// is borrowed and must not be released, because the enumerator's reference is dropped before the
// pin is returned.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> e;
    filter->EnumPins(e.Put());
    IPin* pin = nullptr;
    ULONG n = 0;
    // The loop ends on S_FALSE, on any error, and when fewer than one pin comes back.
    while (e->Next(1, &pin, &n) == S_OK && n == 1) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        pin->Release();  // the filter keeps its pins
        if (d == wanted) return pin;
    }
    return nullptr;
}

// Owns one test graph: the mux, the scripted sources, an optional sink and the recorder that
// receives the mux's messages. If the graph or mux can't be created, the constructor records a
// failure and leaves the other members empty.
struct MuxGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> mux;
    ComPtr<IJRFMuxFilter> config;
    ComPtr<IMuxAttachExConfig> attach;
    std::vector<ComPtr<IBaseFilter>> sourceRefs;
    // These are raw pointers to the same sources as sourceRefs, kept so the tests can read
    // recordWasDirty; sourceRefs holds the references.
    std::vector<FlagSource*> sources;
    ComPtr<IBaseFilter> sink;
    CoreRecorder events;
    std::vector<ScriptPin*> inputs;  // in the order of the mux's inputs

    // One source filter per entry; their pins go to the mux's inputs in order.
    MuxGraph(std::vector<std::vector<PinPlan>> perSource, ComPtr<IBaseFilter> output,
             std::vector<HeaderFlag> flags = {}) {
        graph = NewGraph();
        mux = NewMux();
        if (!graph || !mux) {
            ADD_FAILURE() << "no graph or mux: " << lumo::LastModuleError();
            return;
        }
        control = lumo::QueryAs<IMediaControl>(graph.get());
        config = lumo::QueryAs<IJRFMuxFilter>(mux.get());
        attach = lumo::QueryAs<IMuxAttachExConfig>(mux.get());
        graph->AddFilter(mux.get(), u"JRF Mux Filter");
        for (size_t i = 0; i < perSource.size(); ++i) {
            // A source with no matching entry in flags gets a default HeaderFlag.
            auto* s = new FlagSource(std::move(perSource[i]), i < flags.size() ? flags[i] : HeaderFlag{});
            sourceRefs.emplace_back(s);
            sources.push_back(s);
            graph->AddFilter(s, u"source");
            // Every pin of every source is appended. Either one source with two plans or two
            // sources with one plan each will fill inputs 0 and 1.
            for (ScriptPin* p : s->pins) inputs.push_back(p);
        }
        const char16_t* names[] = {u"1", u"2"};
        // Only the first two pins are connected, to mux inputs "1" and "2", each with its scripted
        // media type.
        for (size_t i = 0; i < inputs.size() && i < 2; ++i) {
            auto in = FindPin(mux.get(), names[i]);
            EXPECT_EQ(graph->ConnectDirect(inputs[i], in.get(), &inputs[i]->Plan().type), S_OK);
        }
        // A null output leaves the mux's output pin unconnected.
        if (output) {
            sink = output;
            graph->AddFilter(sink.get(), u"sink");
            auto out = FindPin(mux.get(), u"JRF Stream");
            // No media type is passed, so the mux and the sink agree on one themselves.
            EXPECT_EQ(graph->ConnectDirect(out.get(), FirstPin(sink.get(), PINDIR_INPUT), nullptr), S_OK);
        }
        // The recorder is registered after the connections and before any Run or Pause, so every
        // message of the run is recorded.
        config->SetEventSink(&events);
    }
    ~MuxGraph() {
        // Stops a graph that a failed assertion left running, before the members drop their
        // references.
        if (control) control->Stop();
    }
};

// Reads up to n bytes. The result is shorter, down to empty, when the file is shorter or doesn't
// exist yet, so callers can poll a file that is still being written.
std::string ReadHead(const std::string& path, size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), std::streamsize(n));
    s.resize(size_t(f.gcount()));
    return s;
}

// Every message must be a task-0 progress message, and the values must equal the given list
// exactly and in order.
void ExpectProgress(const std::vector<CoreMessage>& messages, const std::vector<int32_t>& values) {
    std::vector<int32_t> got;
    for (const CoreMessage& m : messages) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_EQ(m.task, 0);
        got.push_back(m.value);
    }
    EXPECT_EQ(got, values);
}

// One packet the file should hold. Stream 0 is the video script and stream 1 the audio script.
struct Expected {
    uint16_t stream;
    size_t n;  // sample number in its pin
    SampleSpec s;
};

// The two scripts merged by time, the first input first at equal times.
std::vector<Expected> Merge(const std::vector<SampleSpec>& video, const std::vector<SampleSpec>& audio) {
    std::vector<Expected> all;
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        // Takes video when audio is used up or when the video sample starts no later. At equal
        // starts the video sample therefore comes first. Each script is consumed in its own order
        // and never sorted.
        if (a >= audio.size() || (v < video.size() && video[v].start <= audio[a].start)) {
            all.push_back({0, v, video[v]});
            ++v;
        } else {
            all.push_back({1, a, audio[a]});
            ++a;
        }
    }
    return all;
}

TEST(MuxGraph, VideoAndAudioBecomeOneFileWithIndexInformationAndTags) {
    const auto dir = ScratchDir("end-to-end");
    const std::string path = (dir / "out.jrf").string();

    // Video frames at uneven steps, audio packets at their own pace; both
    // start at 0, so the first packets tie.
    std::vector<SampleSpec> video;
    // The steps alternate 380'000 and 420'000, averaging 400'000. The 60 steps end at 30 × 380'000
    // + 30 × 420'000 = 24'000'000, which becomes the duration passed to SetTimeRange.
    REFERENCE_TIME t = 0;
    for (int i = 0; i < 60; ++i) {
        const REFERENCE_TIME step = i % 2 ? 420'000 : 380'000;
        // Sizes run from 300 to 799 bytes. Frames 0, 12, 24, 36 and 48 are sync frames, giving the
        // five index entries expected at the end, and only frame 0 is a discontinuity.
        video.push_back({t, t + step, 300u + uint32_t(i * 37 % 500), i % 12 == 0, i == 0});
        t += step;
    }
    const REFERENCE_TIME duration = t;
    std::vector<SampleSpec> audio = Samples(104, 0, 232'199, 90);
    // Video frame 5 starts at 380'000 + 420'000 + 380'000 + 420'000 + 380'000 = 1'980'000.
    audio[7].start = video[5].start;  // another tie in the middle
    audio[7].stop = audio[8].start;

    // One source supplies both pins, with seeds 11 and 200 for the payloads that PayloadByte
    // checks. With the flag value 0x1234, the head flag is expected to be 0x34.
    MuxGraph g({{{H264Type(), video, 11}, {VorbisType(44'100, 2, 128'000), audio, 200}}}, NewFileWriter(path),
               {{true, S_OK, 0x1234}});
    ASSERT_TRUE(g.mux);
    const MuxConfig config = MakeConfig();
    ASSERT_EQ(g.config->SetMuxConfig(&config), S_OK);
    const int64_t zero = 0;
    // The range gives progress its denominator. The progress test shows that without it only the
    // final 10,000 is reported.
    ASSERT_EQ(g.config->SetTimeRange(&zero, &duration), S_OK);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    VideoTagPoint points[2] = {{0, 10'000'000, 5, 6}, {10'000'000, 10'000'000, -7, 8}};
    JRF_VideoTag first;
    first.title = u"First tag";
    first.description = u"about";
    first.author = u"me";
    first.url = u"https://example.org/a";
    first.start = 0;
    first.end = 20'000'000;
    first.SetPicture(png.data(), uint32_t(png.size()), JRF_PICTURE_PNG);
    first.SetPoints(points, 2);
    JRF_VideoTag second;
    second.title = u"\u7b2c\u4e8c";
    second.start = 5'000'000;
    second.end = 6'000'000;
    // The first tag is added on its own and the second through the vector call. The reader must
    // return them in that order.
    ASSERT_EQ(g.attach->AddAttachment(&first), S_OK);
    std::vector<JRF_VideoTag*> more = {&second};
    ASSERT_EQ(g.attach->AddAttachments(&more), S_OK);

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    ASSERT_EQ(g.control->Stop(), S_OK);

    // Progress rises to 10,000, which comes once and last.
    const auto messages = g.events.Messages();
    ASSERT_FALSE(messages.empty());
    int32_t last = -1;
    for (const CoreMessage& m : messages) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_EQ(m.task, 0);
        EXPECT_GT(m.value, last);
        last = m.value;
    }
    EXPECT_EQ(messages.back().value, LUMO_PROGRESS_DONE);
    // More than ten steps are required, so progress must be reported during the run and not only
    // at its end.
    EXPECT_GT(messages.size(), 10u);

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
    EXPECT_EQ(reader.Head().chunk.flag, 0x34);
    EXPECT_FALSE(g.sources[0]->recordWasDirty);

    ASSERT_EQ(reader.Streams().size(), 2u);
    const auto& vs = reader.Streams()[0];
    EXPECT_EQ(vs.kind, lumo::jrf::kStreamKindVideo);
    EXPECT_EQ(vs.desc.subType, MEDIASUBTYPE_H264);
    EXPECT_STREQ(reinterpret_cast<const char*>(vs.desc.codecName), "H264");
    EXPECT_EQ(vs.desc.video.width, 320u);
    // This equals the mean of the alternating steps, not the first step of 380'000.
    EXPECT_EQ(vs.desc.video.avgTimePerFrame, 400'000u);
    EXPECT_EQ(vs.desc.video.bitRate, 1'600'000u);
    const auto& as = reader.Streams()[1];
    EXPECT_EQ(as.kind, lumo::jrf::kStreamKindAudio);
    EXPECT_EQ(as.desc.formatCode, lumo::jrf::kFormatVorbis);
    EXPECT_EQ(as.desc.subType, MEDIASUBTYPE_VorbisEncoded);
    EXPECT_STREQ(reinterpret_cast<const char*>(as.desc.codecName), "VORBIS");
    EXPECT_EQ(as.desc.audio.sampleRate, 44'100u);
    EXPECT_EQ(as.desc.audio.channels, 2u);
    EXPECT_EQ(as.desc.audio.frameDuration, 226u);
    EXPECT_EQ(as.desc.audio.bitRate, 128'000u);

    // Every packet, in time order, video first at equal times, with its flags and bytes.
    const auto expected = Merge(video, audio);
    const auto& packets = reader.Packets();
    ASSERT_EQ(packets.size(), expected.size());
    std::vector<uint8_t> payload;
    size_t syncVideo = 0;
    // The file's packets must follow the merged order one for one. Each payload is regenerated
    // from its seed, sample number and byte position, then compared byte by byte.
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = packets[i];
        const auto& e = expected[i];
        ASSERT_EQ(p.stream, e.stream);
        EXPECT_EQ(p.time, e.s.start);
        EXPECT_EQ(p.flags, (e.s.sync ? lumo::jrf::kPacketFlagSync : 0) |
                               (e.s.discontinuity ? lumo::jrf::kPacketFlagDiscontinuity : 0));
        ASSERT_EQ(p.payloadSize, e.s.size);
        ASSERT_TRUE(reader.ReadPayload(p, payload));
        const uint8_t seed = e.stream == 0 ? 11 : 200;
        for (uint32_t b = 0; b < e.s.size; ++b) ASSERT_EQ(payload[b], PayloadByte(seed, e.n, b));
        // Each sync video frame takes the next index entry, which must carry its time and its
        // packet's file position. The bound check stops a short index from being read past its
        // end.
        if (e.stream == 0 && e.s.sync) {
            ASSERT_LT(syncVideo, reader.Index().size());
            const auto& entry = reader.Index()[syncVideo++];
            EXPECT_EQ(entry.time, e.s.start);
            EXPECT_EQ(entry.stream, 0);
            EXPECT_EQ(entry.position, p.position);
        }
    }
    // The index holds the sync video frames and nothing else.
    EXPECT_EQ(reader.Index().size(), syncVideo);
    EXPECT_EQ(syncVideo, 5u);

    EXPECT_EQ(reader.Info().Hash(), kHash);
    EXPECT_EQ(reader.Info().Name(), u"Film \u540d\u524d");

    ASSERT_EQ(reader.Tags().size(), 2u);
    ExpectSameTag(*reader.Tags()[0], first);
    ExpectSameTag(*reader.Tags()[1], second);
}

TEST(MuxGraph, StreamChunksCarryTheDescribedValues) {
    CMediaType vih2(&MEDIATYPE_Video);
    vih2.SetSubtype(&MEDIASUBTYPE_VP80);
    vih2.SetFormatType(&FORMAT_VideoInfo2);
    auto* h2 = reinterpret_cast<VIDEOINFOHEADER2*>(vih2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    // AvgTimePerFrame is 0 in this case. The expected 333'667 is the step given to Samples for the
    // video script, not a value from the format.
    h2->AvgTimePerFrame = 0;
    h2->dwPictAspectRatioX = 16;
    h2->dwPictAspectRatioY = 9;
    h2->dwInterlaceFlags = 5;
    h2->bmiHeader.biWidth = 64;
    // Case 0 is VIDEOINFO H.264 with wave audio. Its expected bit rate, 8 × 176'400 = 1'411'200,
    // is 44'100 samples × 2 channels × 2 bytes × 8 bits per second, and its three extra bytes must
    // come through. Case 1 is VIDEOINFO2 VP8 with aspect 16:9, mono Vorbis, and the audio stream
    // shifted by 5'000.
    const struct {
        CMediaType video, audio;
        const char* videoCodec;
        uint8_t videoFormat, audioFormat;
        uint32_t frameTime, audioFrame, audioBitRate, aspectX;
        std::vector<uint8_t> audioExtra;
        int64_t audioOffset;
    } cases[] = {
        {VideoInfoType(MEDIASUBTYPE_H264, 0),
         WaveType(44'100, 2, 16, {9, 8, 7}),
         "H264",
         lumo::jrf::kFormatVideoInfo,
         lumo::jrf::kFormatWaveFormatEx,
         333'667,
         232'199,
         8 * 176'400,
         0,
         {9, 8, 7},
         0},
        {vih2,
         VorbisType(48'000, 1, 64'000),
         "VP8",
         lumo::jrf::kFormatVideoInfo2,
         lumo::jrf::kFormatVorbis,
         333'667,
         208,
         64'000,
         16,
         {},
         5'000},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        const auto& k = cases[c];
        const auto dir = ScratchDir("strm");
        const std::string path = (dir / "out.jrf").string();
        MuxGraph g({{{k.video, Samples(3, 0, 333'667, 50)}, {k.audio, Samples(3, 0, 200'000, 20)}}},
                   NewFileWriter(path));
        // The audio codec name is "AAC" in both cases, whatever the audio media type, and
        // codecName must return it.
        const MuxConfig config = MakeConfig(k.videoCodec, "AAC");
        g.config->SetMuxConfig(&config);
        // Shifts stream 1; the offset, 0 or 5'000, must come back as the first audio packet's
        // time.
        g.config->SetStreamOffset(1, k.audioOffset);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        g.control->Stop();
        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
        ASSERT_EQ(reader.Streams().size(), 2u);
        const auto& v = reader.Streams()[0].desc;
        const auto& a = reader.Streams()[1].desc;
        EXPECT_EQ(v.formatCode, k.videoFormat);
        EXPECT_EQ(v.video.avgTimePerFrame, k.frameTime);
        EXPECT_EQ(v.video.aspectX, k.aspectX);
        EXPECT_STREQ(reinterpret_cast<const char*>(v.codecName), k.videoCodec);
        EXPECT_EQ(a.formatCode, k.audioFormat);
        EXPECT_EQ(a.audio.frameDuration, k.audioFrame);
        EXPECT_EQ(a.audio.bitRate, k.audioBitRate);
        EXPECT_EQ(a.extra, k.audioExtra);
        EXPECT_STREQ(reinterpret_cast<const char*>(a.codecName), "AAC");
        int64_t firstAudio = -1;
        for (const auto& p : reader.Packets())
            if (p.stream == 1 && firstAudio < 0) firstAudio = p.time;
        EXPECT_EQ(firstAudio, k.audioOffset);
    }
}

TEST(MuxGraph, HeadFlagIsTheLargestValueOfTheEncoders) {
    // Two sources with one pin each. The expected head flag is 9 for values 3 and 9, and 0 when
    // the first source's HeaderFlag carries E_FAIL. It is 0xFF for 0x1FF, whose fourth field is
    // 200, next to 2.
    const struct {
        HeaderFlag first, second;
        uint8_t expected;
    } cases[] = {
        {{true, S_OK, 3}, {true, S_OK, 9}, 9},
        {{true, E_FAIL, 50}, {}, 0},
        {{true, S_OK, 0x1FF, 200}, {true, S_OK, 2}, 0xFF},
    };
    for (const auto& c : cases) {
        const auto dir = ScratchDir("flag");
        const std::string path = (dir / "out.jrf").string();
        MuxGraph g({{{H264Type(), Samples(2, 0, 400'000, 10)}}, {{VorbisType(), Samples(2, 0, 400'000, 10)}}},
                   NewFileWriter(path), {c.first, c.second});
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        g.control->Stop();
        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
        EXPECT_EQ(reader.Head().chunk.flag, c.expected);
        // Even a source whose flag result is E_FAIL must not be left with a dirty record.
        for (FlagSource* s : g.sources) EXPECT_FALSE(s->recordWasDirty);
    }
}

TEST(MuxGraph, ProgressFollowsTheVideoStopTimesBelow10000) {
    const REFERENCE_TIME d = 1'000'000;
    // Builds back-to-back 8-byte sync samples that end at the given stop times, the first starting
    // at 0.
    auto stops = [](std::vector<REFERENCE_TIME> s) {
        std::vector<SampleSpec> v;
        REFERENCE_TIME start = 0;
        for (REFERENCE_TIME stop : s) {
            v.push_back({start, stop, 8, true, false});
            start = stop;
        }
        return v;
    };
    // With a 1'000'000 range, progress is stop × 10,000 / range. 250'000 gives 2500 and 500'000
    // gives 5000. The repeated 500'000 adds nothing, 1'000'000 gives 10,000, and 1'200'000, past
    // the end, adds nothing more. With no range, a zero range or only audio, the single final
    // 10,000 comes. A duration from upstream seeking acts like a set range.
    const struct {
        const char* name;
        bool video;
        int64_t timeRange;        // -1: not set
        REFERENCE_TIME upstream;  // -1: no seeking upstream
        std::vector<REFERENCE_TIME> stops;
        std::vector<int32_t> expected;
    } cases[] = {
        {"half once, same position again, end and beyond",
         true,
         d,
         -1,
         {250'000, 500'000, 500'000, 1'000'000, 1'200'000},
         {2500, 5000, 10'000}},
        {"no duration", true, -1, -1, {500'000, 900'000}, {10'000}},
        {"zero range", true, 0, -1, {500'000, 900'000}, {10'000}},
        {"duration from upstream seeking", true, -1, d, {500'000, 750'000}, {5000, 7500, 10'000}},
        {"audio gives none", false, d, -1, {500'000, 750'000}, {10'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = ScratchDir("progress");
        // Seed 1. The fourth field is the duration the pin reports to upstream seeking, with -1
        // meaning none.
        PinPlan plan{c.video ? H264Type() : VorbisType(), stops(c.stops), 1, c.upstream};
        MuxGraph g({{plan}}, NewFileWriter((dir / "out.jrf").string()));
        if (c.timeRange >= 0) {
            const int64_t zero = 0;
            g.config->SetTimeRange(&zero, &c.timeRange);
        }
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        g.control->Stop();
        ExpectProgress(g.events.Messages(), c.expected);
    }
}

TEST(MuxGraph, OutputWithoutConnectionWritesNothingAndCompletes) {
    MuxGraph g({{{H264Type(), Samples(30, 0, 400'000, 100)}, {VorbisType(), Samples(30, 0, 400'000, 10)}}}, nullptr);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Waits for the recorder's own completion instead of a graph event.
    ASSERT_TRUE(g.events.WaitForDone()) << "no completion";
    g.control->Stop();
    // The run still ends with a single 10,000, although nothing was written.
    ExpectProgress(g.events.Messages(), {10'000});
    // The mux inputs accepted every sample.
    for (ScriptPin* p : g.inputs)
        for (HRESULT hr : p->Results()) EXPECT_EQ(hr, S_OK);
}

TEST(MuxGraph, ResetDropsLaterSamplesAndLeavesAFinishedFile) {
    const auto dir = ScratchDir("reset");
    const std::string path = (dir / "out.jrf").string();
    PinPlan video{H264Type(), Samples(40, 0, 400'000, 100), 3};
    PinPlan audio{VorbisType(), Samples(40, 0, 400'000, 20), 4};
    // Each pin stops after its tenth sample until ReleaseHold, so exactly ten samples per pin are
    // in when the reset comes.
    video.holdAt = audio.holdAt = 10;
    MuxGraph g({{video, audio}}, NewFileWriter(path));
    // 40 × 400'000 = 16'000'000 is the full length of both scripts.
    const int64_t zero = 0, duration = 40 * 400'000;
    g.config->SetTimeRange(&zero, &duration);
    ASSERT_EQ(g.control->Run(), S_OK);
    WaitUntil([&] { return g.inputs[0]->Returned() == 10 && g.inputs[1]->Returned() == 10; }, "first samples");

    // The reset comes while both producers are held.
    ASSERT_EQ(g.config->Reset(), S_OK);
    for (ScriptPin* p : g.inputs) p->ReleaseHold();
    // All 40 samples per pin must come back after the reset.
    WaitUntil([&] { return g.inputs[0]->Returned() == 40 && g.inputs[1]->Returned() == 40; }, "later samples");
    for (ScriptPin* p : g.inputs)
        for (HRESULT hr : p->Results()) EXPECT_EQ(hr, S_OK);  // dropped, not refused
    ASSERT_EQ(g.control->Stop(), S_OK);

    // The engine's stop finalized what it had; nothing after the reset is in it.
    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
    // At most the ten samples per pin from before the reset, all starting before 10 × 400'000 =
    // 4'000'000.
    EXPECT_LE(reader.Packets().size(), 20u);
    for (const auto& p : reader.Packets()) EXPECT_LT(p.time, 10 * 400'000);
    const auto messages = g.events.Messages();
    ASSERT_FALSE(messages.empty());
    // The run ends without the completion value; its last message is a progress value below it.
    EXPECT_EQ(messages.back().message, LUMO_MSG_PROGRESS);
    EXPECT_LT(messages.back().value, LUMO_PROGRESS_DONE);
    for (const CoreMessage& m : messages) EXPECT_NE(m.value, LUMO_PROGRESS_DONE);
    // The configuration was zeroed.
    MuxConfig config{};
    g.config->GetMuxConfig(&config);
    EXPECT_EQ(config.filmHash[0], 0);
}

TEST(MuxGraph, StoppedRunLeavesAFileThatStartsWithItsHead) {
    const auto dir = ScratchDir("interrupted");
    const std::string path = (dir / "out.jrf").string();
    PinPlan video{H264Type(), Samples(40, 0, 400'000, 100), 3};
    PinPlan audio{VorbisType(), Samples(40, 0, 400'000, 20), 4};
    // Holds each pin after its third sample, so the run stalls early.
    video.holdAt = audio.holdAt = 3;
    MuxGraph g({{video, audio}}, NewFileWriter(path));
    ASSERT_EQ(g.control->Run(), S_OK);
    WaitUntil([&] { return g.inputs[0]->Returned() == 3 && g.inputs[1]->Returned() == 3; }, "first samples");
    // The mux thread writes the leading chunks on its own time: wait until the
    // data chunk's header, which follows the stream chunks, is in the file.
    WaitUntil(
        [&] {
            // A head shorter than kHeadSize means the writer hasn't got that far yet. Otherwise,
            // the head's data offset tells how long the file must be.
            const std::string head = ReadHead(path, lumo::jrf::kHeadSize);
            if (head.size() != lumo::jrf::kHeadSize) return false;
            const JRF_HEAD h = ParseHead(reinterpret_cast<const uint8_t*>(head.data()));
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            // The error_code overload reports a missing file instead of throwing.
            return !ec && size >= h.dataOffset + lumo::jrf::kChunkHeaderSize;
        },
        "leading chunks");
    ASSERT_EQ(g.control->Stop(), S_OK);

    const std::string head = ReadHead(path, lumo::jrf::kHeadSize + 20);
    ASSERT_EQ(head.size(), lumo::jrf::kHeadSize + 20);
    // The file starts with its head, and the stream chunk follows right after it.
    EXPECT_EQ(head.substr(0, 4), "JRF ");
    EXPECT_EQ(head.substr(lumo::jrf::kHeadSize, 4), "STRM");
    lumo::jrf::CJRFReader reader;
    // The data was never closed, so the reader reports Unfinished.
    EXPECT_EQ(reader.Open(path), lumo::jrf::ReadError::Unfinished) << reader.ErrorText();
    for (const CoreMessage& m : g.events.Messages()) EXPECT_NE(m.value, LUMO_PROGRESS_DONE);
}

TEST(MuxGraph, WriteFailureEndsTheRunWithoutCompletion) {
    const HRESULT writeFault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    const struct {
        const char* name;
        bool deviceFull;  // the File Writer on /dev/full
        int failFrom;
        HRESULT failure;
        int32_t message;
    } cases[] = {
        {"full disk at the head", true, 0, E_DISK_FULL, LUMO_MSG_DISK_FULL},
        {"full disk later", false, 12, E_DISK_FULL, LUMO_MSG_DISK_FULL},
        {"other write error", false, 12, writeFault, writeFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips the case on systems without /dev/full.
        if (c.deviceFull && !std::filesystem::exists("/dev/full")) continue;
        // Gives the script sink the sample number to fail from and the result to fail with.
        ComPtr<IBaseFilter> sink =
            c.deviceFull ? NewFileWriter("/dev/full") : ComPtr<IBaseFilter>(new ScriptSink(c.failFrom, c.failure));
        // 100,000-byte video packets: the output samples fill up while the film streams.
        MuxGraph g(
            {{{H264Type(), Samples(200, 0, 400'000, 100'000), 1}, {VorbisType(), Samples(100, 0, 800'000, 30), 2}}},
            sink);
        const int64_t zero = 0, duration = 200 * 400'000;
        g.config->SetTimeRange(&zero, &duration);
        ASSERT_EQ(g.control->Run(), S_OK);
        // A full disk must be reported as LUMO_MSG_DISK_FULL. Any other write error is reported
        // with its own HRESULT as the message.
        ASSERT_TRUE(g.events.WaitFor([&](const CoreMessage& m) { return m.message == c.message; }))
            << "no failure message";
        // The producers are refused from then on, so the video never gets through.
        ScriptPin* videoPin = g.inputs[0];
        WaitUntil(
            [&] {
                const auto r = videoPin->Results();
                return std::any_of(r.begin(), r.end(), [](HRESULT hr) { return FAILED(hr); });
            },
            "refused video sample");
        ASSERT_EQ(g.control->Stop(), S_OK);
        // The run ended before all 200 video samples were offered.
        EXPECT_LT(videoPin->Entered(), 200);
        size_t failures = 0;
        for (const CoreMessage& m : g.events.Messages()) {
            EXPECT_NE(m.value, LUMO_PROGRESS_DONE);
            if (m.message != LUMO_MSG_PROGRESS) {
                EXPECT_EQ(m.message, c.message);
                ++failures;
            }
        }
        // Exactly one failure message, however many samples fail after it.
        EXPECT_EQ(failures, 1u);
    }
}

TEST(MuxGraph, StopWhileBothInputsWaitForPacketsReturns) {
    const struct {
        const char* name;
        bool paused;  // the graph paused: the mux writes nothing
    } cases[] = {{"paused graph", true}, {"running graph, stalled writer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = ScratchDir("blocked");
        // In the running case the sink is the stalled writer, so the mux has nowhere to put its
        // output.
        ComPtr<IBaseFilter> sink =
            c.paused ? NewFileWriter((dir / "out.jrf").string()) : ComPtr<IBaseFilter>(new ScriptSink(-1, S_OK, true));
        MuxGraph g({{{H264Type(), Samples(60, 0, 400'000, 1000), 1}, {VorbisType(), Samples(700, 0, 10'000, 10), 2}}},
                   sink);
        ASSERT_EQ(c.paused ? g.control->Pause() : g.control->Run(), S_OK);
        // 20 video and 500 audio packets fill the pools; the next sample of each waits.
        WaitUntil([&] { return g.inputs[0]->Entered() == 21 && g.inputs[1]->Entered() == 501; }, "full pools");
        // Entered counts calls into each pin and Returned counts calls that came back, so one call
        // per pin is still blocked.
        EXPECT_EQ(g.inputs[0]->Returned(), 20);
        EXPECT_EQ(g.inputs[1]->Returned(), 500);

        const auto begin = std::chrono::steady_clock::now();
        // Stop runs on another thread, so a hang is reported by Hang after kHangGuard instead of
        // blocking the test.
        auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
        if (stopped.wait_for(kHangGuard) != std::future_status::ready) Hang("graph stop");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        EXPECT_EQ(stopped.get(), S_OK);
        std::printf("[ stop took %lld ms ]\n", static_cast<long long>(ms.count()));
        // Stop must release every blocked call.
        EXPECT_EQ(g.inputs[0]->Returned(), g.inputs[0]->Entered());
        EXPECT_EQ(g.inputs[1]->Returned(), g.inputs[1]->Entered());
    }
}

TEST(MuxGraph, InputsTheEngineCannotTakeMakeThePauseFail) {
    CMediaType text(&MEDIATYPE_Text);
    CMediaType audioWithoutFormat(&MEDIATYPE_Audio);
    audioWithoutFormat.SetSubtype(&MEDIASUBTYPE_PCM);
    // A text type and an audio type with no format block.
    const CMediaType* cases[] = {&text, &audioWithoutFormat};
    for (const CMediaType* type : cases) {
        const auto dir = ScratchDir("refused");
        // MuxGraph expects both connections to succeed; the refusal comes only when the graph
        // leaves the stopped state.
        MuxGraph g({{{H264Type(), Samples(3, 0, 400'000, 10)}, {*type, Samples(3, 0, 400'000, 10)}}},
                   NewFileWriter((dir / "out.jrf").string()));
        // The failed pause leaves the graph stopped, and no message is reported.
        EXPECT_EQ(g.control->Pause(), E_FAIL);
        OAFilterState state = -1;
        g.control->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(g.control->Stop(), S_OK);
        EXPECT_TRUE(g.events.Messages().empty());
    }
}

// An allocator whose commit takes a while, so that a mux thread started
// before the commit would find no buffer for the head of the file.
class SlowCommitAllocator final : public IMemAllocator, public CUnknown {
public:
    // Every call goes to a standard memory allocator; only Commit adds anything.
    SlowCommitAllocator() : CUnknown("slow commit allocator") { CMemAllocator::Create(inner_.Put()); }
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMemAllocator)
            return lumo::GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override {
        return inner_->SetProperties(r, a);
    }
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override { return inner_->GetProperties(p); }
    // The 100 ms delay comes before the inner commit, so the buffers become available only after
    // it.
    HRESULT Commit() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return inner_->Commit();
    }
    HRESULT Decommit() override { return inner_->Decommit(); }
    HRESULT GetBuffer(IMediaSample** s, REFERENCE_TIME* a, REFERENCE_TIME* b, DWORD f) override {
        return inner_->GetBuffer(s, a, b, f);
    }
    HRESULT ReleaseBuffer(IMediaSample* s) override { return inner_->ReleaseBuffer(s); }

private:
    ComPtr<IMemAllocator> inner_;
};

// Records where each received sample goes and the first bytes of the first.
class RecordingSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(RecordingSink* f, HRESULT* hr) : CBaseInputPin("recording pin", f, f->StateLock(), hr, u"In"), f_(f) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT GetAllocator(IMemAllocator** allocator) override {
            // Created on the first request; each later call hands out the same allocator.
            if (!allocator_) allocator_ = ComPtr<IMemAllocator>(new SlowCommitAllocator);
            return allocator_.CopyTo(allocator);
        }
        HRESULT Receive(IMediaSample* sample) override {
            // The base class checks the pin first, and any result other than S_OK is passed back
            // without recording the sample.
            HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr != S_OK) return hr;
            REFERENCE_TIME start = -1, stop = -1;
            sample->GetTime(&start, &stop);
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            // The mux thread calls Receive while the test polls starts and firstBytes, so both are
            // changed only under the mutex.
            std::lock_guard lock(f_->mutex);
            if (f_->starts.empty())
                f_->firstBytes.assign(reinterpret_cast<char*>(p), std::min<LONG>(4, sample->GetActualDataLength()));
            f_->starts.push_back(start);
            return S_OK;
        }
        HRESULT BeginFlush() override { return CBaseInputPin::BeginFlush(); }
        HRESULT EndFlush() override { return CBaseInputPin::EndFlush(); }

    private:
        RecordingSink* f_;
    };
    RecordingSink() : CBaseFilter("recording sink", nullptr, &lock_, GUID_NULL) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }

    // Guards starts and firstBytes.
    std::mutex mutex;
    std::vector<REFERENCE_TIME> starts;
    std::string firstBytes;

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

TEST(MuxGraph, HeadReachesTheOutputEvenWhenItsAllocatorCommitsSlowly) {
    auto* sink = new RecordingSink;
    PinPlan video{H264Type(), Samples(10, 0, 400'000, 100), 3};
    // A hold at 0 delivers no video sample, so whatever the sink receives comes from the mux's own
    // head writing.
    video.holdAt = 0;
    MuxGraph g({{video}}, ComPtr<IBaseFilter>(sink));
    // Paused, not run: the head must go out without the graph running.
    ASSERT_EQ(g.control->Pause(), S_OK);
    WaitUntil(
        [&] {
            std::lock_guard lock(sink->mutex);
            return sink->starts.size() >= 1;  // file head, stream chunk and data header in one sample
        },
        "head chunks");
    g.control->Stop();
    std::lock_guard lock(sink->mutex);
    // The first sample starts at time 0 and holds the beginning of the file's head.
    EXPECT_EQ(sink->starts.front(), 0);
    EXPECT_EQ(sink->firstBytes, "JRF ");
}

TEST(MuxGraph, BytesRefusedByAStoppingOutputAreNeverReportedAsCompletion) {
    // From its fifth sample on, the sink answers like a filter that has
    // stopped: the rest of the file never arrives.
    ComPtr<IBaseFilter> sink(new ScriptSink(5, VFW_E_WRONG_STATE));
    // 300'000-byte video packets give the output many samples, so the failing fifth one is
    // reached.
    MuxGraph g({{{H264Type(), Samples(30, 0, 400'000, 300'000), 1}, {VorbisType(), Samples(30, 0, 400'000, 10), 2}}},
               sink);
    const int64_t zero = 0, duration = 30 * 400'000;
    g.config->SetTimeRange(&zero, &duration);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE, nullptr, true));
    g.control->Stop();
    const auto messages = g.events.Messages();
    ASSERT_FALSE(messages.empty());
    // Each message must be progress below completion, because the bytes refused from the fifth
    // sample on must not count as written.
    for (const CoreMessage& m : messages) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_LT(m.value, LUMO_PROGRESS_DONE);
    }
}

}  // namespace
