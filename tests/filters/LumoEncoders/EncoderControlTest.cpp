// The encoders in a running graph: the H.264 speed as the x264 preset, the
// sequence header of the output type, the duration through the output pin,
// and a stop in the middle followed by a second run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "EncoderGraph.h"
#include "tests/common/Threads.h"

using namespace lumo::test;

namespace {

// This wraps OwnThreadCount as size_t so it can be compared with a snapshot taken before a run.
size_t ThreadCount() { return static_cast<size_t>(OwnThreadCount()); }

// Raw clip -> encoder -> recording sink.
struct SinkGraph {
    // Default member initialisers run before the constructor body, so the graph exists when the
    // body adds filters to it.
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> encoder;
    // The raw pointers are kept beside the ComPtr references for calls only their own types offer,
    // such as Pin, InputPin and Samples.
    ScriptSource* source = nullptr;
    ComPtr<IBaseFilter> sourceRef;
    RecordingSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkRef;

    SinkGraph(Codec codec, const RawClip& clip, const EncoderSettings& settings) {
        encoder = NewEncoder(codec);
        source = NewRawSource(clip);
        sourceRef = source;
        SinkOptions o;
        // keepBytes makes the sink keep each sample's payload. The SEI text search and the
        // sequence-header comparison read those bytes.
        o.keepBytes = true;
        sink = new RecordingSink(o);
        sinkRef = sink;
        graph->AddFilter(sourceRef.get(), u"source");
        graph->AddFilter(encoder.get(), u"encoder");
        graph->AddFilter(sinkRef.get(), u"sink");
        // The settings are applied before the pins are connected.
        EXPECT_EQ(Configure(encoder.get(), codec, settings), S_OK);
        EXPECT_EQ(graph->ConnectDirect(source->Pin(), FilterHarness::PinOf(encoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
        EXPECT_EQ(
            graph->ConnectDirect(FilterHarness::PinOf(encoder.get(), PINDIR_OUTPUT).get(), sink->InputPin(), nullptr),
            S_OK);
    }
    // Stopping in the destructor ends the graph even when a failed ASSERT left it running.
    ~SinkGraph() { lumo::QueryAs<IMediaControl>(graph.get())->Stop(); }
    bool RunToEnd() {
        auto control = lumo::QueryAs<IMediaControl>(graph.get());
        if (control->Run() != S_OK) return false;
        const bool done = WaitForEvent(graph.get(), EC_COMPLETE);
        // Stop is called even if EC_COMPLETE never arrived; the result is true only when both
        // succeed.
        return control->Stop() == S_OK && done;
    }
    CMediaType OutputType() {
        AM_MEDIA_TYPE mt{};
        // This reads the type the output pin actually connected with. The CMediaType keeps its own
        // copy, so the AM_MEDIA_TYPE's format block can be freed.
        FilterHarness::PinOf(encoder.get(), PINDIR_OUTPUT)->ConnectionMediaType(&mt);
        CMediaType out(mt);
        FreeMediaType(mt);
        return out;
    }
};

// Turning the bytes into a string lets find() search the first access unit for the SEI options
// text.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each speed gives its x264 preset, as the options in the stream's SEI show
// (subpixel refinement and reference frames of each preset).
TEST(H264Encoder, SpeedChoosesThePreset) {
    struct Case {
        int32_t speed;
        const char* subme;
        const char* ref;
    } cases[] = {{5, "subme=0", "ref=1"}, {6, "subme=1", "ref=1"},  {7, "subme=2", "ref=1"},  {8, "subme=4", "ref=2"},
                 {9, "subme=6", "ref=2"}, {10, "subme=7", "ref=3"}, {11, "subme=8", "ref=5"}, {12, "subme=9", "ref=8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        EncoderSettings s;
        s.speed = c.speed;
        // 400,000 bit/s appears in the options as "bitrate=400", in kbit/s.
        s.bitRate = 400'000;
        SinkGraph g(Codec::H264, VideoClip(12, 160, 120), s);
        ASSERT_TRUE(g.RunToEnd());
        const auto out = g.sink->Samples();
        // Twelve frames in give twelve samples out, one per access unit.
        ASSERT_EQ(out.size(), 12u);
        const std::string first = Text(out[0].bytes);
        EXPECT_NE(first.find("x264 - core"), std::string::npos);
        // Requiring a space on each side makes a match a whole option, so "ref=1" cannot match
        // inside a longer value.
        EXPECT_NE(first.find(std::string(" ") + c.subme + " "), std::string::npos);
        EXPECT_NE(first.find(std::string(" ") + c.ref + " "), std::string::npos);
        EXPECT_NE(first.find("bitrate=400 "), std::string::npos);
        // threads=2 comes from EncoderSettings' default, which Configure always passes to
        // SetThreadCount.
        EXPECT_NE(first.find("threads=2 "), std::string::npos);
    }
}

// The output type's sequence header is the parameter sets in front of the
// first access unit; access units come in decode order with their
// presentation times, none before 0, each time once.
TEST(H264Encoder, SequenceHeaderAndTimesOfTheAccessUnits) {
    for (int32_t speed : {5, 10, 12}) {
        SCOPED_TRACE(speed);
        EncoderSettings s;
        s.speed = speed;
        SinkGraph g(Codec::H264, VideoClip(40, 160, 120), s);
        const CMediaType type = g.OutputType();
        ASSERT_EQ(type.formattype, FORMAT_MPEG2Video);
        MPEG2VIDEOINFO info{};
        // Only the fixed part up to dwSequenceHeader is copied; the header bytes follow it in the
        // format block.
        std::memcpy(&info, type.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
        const uint8_t* header = type.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        ASSERT_GT(info.cbSequenceHeader, 8u);
        // The format block holds the header and nothing more.
        ASSERT_EQ(type.cbFormat, SizeOfMpeg2VideoInfo(info.cbSequenceHeader));
        // Byte 4 is the NAL header after the four-byte prefix, and type 7 is an SPS. In that SPS,
        // byte 5 is profile_idc and byte 7 is level_idc.
        EXPECT_EQ(header[4] & 0x1F, 7);  // SPS first
        EXPECT_EQ(info.dwProfile, header[5]);
        EXPECT_EQ(info.dwLevel, header[7]);
        ASSERT_TRUE(g.RunToEnd());
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), 40u);
        ASSERT_GE(out[0].bytes.size(), info.cbSequenceHeader);
        // The first sample begins with exactly the sequence-header bytes.
        EXPECT_TRUE(std::equal(header, header + info.cbSequenceHeader, out[0].bytes.begin()));
        EXPECT_TRUE(out[0].sync);
        EXPECT_TRUE(out[0].discontinuity);
        std::vector<REFERENCE_TIME> starts;
        for (const auto& o : out) {
            // 400,000 × 100 ns is 40 ms per frame.
            EXPECT_EQ(o.stop - o.start, 400'000);
            starts.push_back(o.start);
        }
        // The starts are sorted because samples arrive in decode order. After sorting, the i-th
        // start must be i × 400,000, for example 0 to 15,600,000 for 40 frames, which rules out
        // negative, repeated or missing times.
        std::sort(starts.begin(), starts.end());
        for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], REFERENCE_TIME(i) * 400'000);
    }
}

// Every output pin passes the duration on from upstream.
TEST(Encoders, OutputPinAnswersTheDurationFromUpstream) {
    for (Codec c : {Codec::H264, Codec::Vp8, Codec::Vorbis, Codec::Aac}) {
        SCOPED_TRACE(CodecName(c));
        // Video gets 75 frames and audio gets 3.5 seconds; both come from the source's own
        // Duration().
        const RawClip clip = IsVideo(c) ? VideoClip(75, 160, 120) : AudioClip(3.5);
        SinkGraph g(c, clip, {});
        auto seeking = lumo::QueryAs<IMediaSeeking>(FilterHarness::PinOf(g.encoder.get(), PINDIR_OUTPUT).get());
        ASSERT_TRUE(seeking);
        LONGLONG duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, clip.Duration());
    }
}

// A stop in the middle returns, leaves no thread behind, and the next run
// encodes the whole clip again from its start into a complete file.
TEST(Encoders, StopInTheMiddleThenRunAgain) {
    for (Codec c : {Codec::H264, Codec::Vp8, Codec::Vorbis, Codec::Aac}) {
        SCOPED_TRACE(CodecName(c));
        const auto dir = ScratchDir(std::string("restart-") + CodecName(c));
        const std::string path = (dir / "out.jrf").string();
        const RawClip clip = IsVideo(c) ? VideoClip(150, 160, 120) : AudioClip(6.0);
        EncodeGraph g(c, clip, {}, path);
        ASSERT_TRUE(g.control);
        // This takes a thread snapshot before the first run, so both later checks compare against
        // the idle count.
        const size_t threads = ThreadCount();
        ASSERT_EQ(g.control->Run(), S_OK);
        // The test waits until 20 samples have entered the source pin, so the stop falls in the
        // middle of the encode.
        WaitUntil([&] { return g.source->Pin()->Entered() >= 20; }, "samples before the stop");
        ASSERT_EQ(g.control->Stop(), S_OK);
        EXPECT_EQ(ThreadCount(), threads);
        const int first = g.source->Pin()->Entered();
        // The upper bound is the number of samples the source delivers: frames for video, or
        // sample count divided by chunk size for audio.
        EXPECT_LT(first, IsVideo(c) ? clip.frames : int(clip.samples / clip.chunk)) << "stopped before the end";

        // The same graph runs again and must write a complete file.
        ASSERT_TRUE(g.RunToEnd());
        EXPECT_EQ(ThreadCount(), threads);
        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
        JrfStreamPackets packets;
        std::string error;
        ASSERT_TRUE(StreamPackets(reader, c, packets, error)) << error;
        ASSERT_FALSE(packets.packets.empty());
        // A first packet time of 0 shows the second run started from the beginning of the clip
        // rather than resuming.
        EXPECT_EQ(packets.packets.front().time, 0);
        if (IsVideo(c)) {
            EXPECT_EQ(packets.packets.size(), size_t(clip.frames));
        } else {
            const auto& last = packets.packets.back();
            // The tolerance is one 2048-sample frame in 100 ns units. At 44,100 Hz, 2048 ×
            // 10,000,000 / 44,100 is about 464,399, roughly 46 ms.
            EXPECT_NEAR(double(last.time), double(clip.Duration()), 2048.0 * 10'000'000 / clip.rate);
        }
    }
}

}  // namespace
