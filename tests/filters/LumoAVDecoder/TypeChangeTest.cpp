// A new media type on a sample in the middle of a stream: a type the decoder
// takes reopens the codec, another ends the stream with an error.
#include <gtest/gtest.h>

#include "DecoderGraph.h"
#include "tests/common/ClipTable.h"

namespace lumo::test {
namespace {

using lumo::avsource::AvDemuxer;
using lumo::avsource::DemuxPacket;

struct Packet {
    std::vector<uint8_t> bytes;
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = false, key = false;
    bool newType = false;  // the first packet of a part after the first
};

// The packets of one stream of a clip, times moved by `offset`.
std::vector<Packet> PacketsOf(const std::filesystem::path& file, StreamKind kind, REFERENCE_TIME offset,
                              CMediaType& type) {
    AvDemuxer d;
    EXPECT_TRUE(d.OpenFile(file.string()).ok());
    const int stream = d.Picked(kind);
    type = d.Find(stream)->mediaType;
    std::vector<Packet> out;
    for (;;) {
        DemuxPacket p;
        EXPECT_TRUE(d.ReadPacket(p).ok());
        if (!p.packet) break;
        if (p.stream != stream) continue;
        Packet q;
        q.bytes.assign(p.Data(), p.Data() + p.Size());
        q.timed = p.start != lumo::avsource::kNoTime;
        q.start = p.start + offset;
        q.stop = p.stop != lumo::avsource::kNoTime ? p.stop + offset : q.start + 1;
        q.key = p.key;
        out.push_back(std::move(q));
    }
    return out;
}

// Sends parts of packets, each part's first sample carrying its type.
ScriptSource* NewPacketSource(std::vector<Packet> packets, std::vector<CMediaType> types) {
    size_t largest = 1;
    for (const Packet& p : packets) largest = std::max(largest, p.bytes.size());
    const CMediaType first = types.front();
    auto fill = [packets = std::move(packets), types = std::move(types), part = size_t(0)](
                    ScriptPin&, int64_t n, IMediaSample* sample) mutable {
        if (n == 0) part = 0;
        if (size_t(n) >= packets.size()) return false;
        const Packet& p = packets[size_t(n)];
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::copy(p.bytes.begin(), p.bytes.end(), data);
        sample->SetActualDataLength(LONG(p.bytes.size()));
        REFERENCE_TIME s = p.start, e = p.stop;
        if (p.timed) sample->SetTime(&s, &e);
        sample->SetSyncPoint(p.key);
        if (p.newType) sample->SetMediaType(&types[++part]);
        return true;
    };
    return new ScriptSource({FillPlan(first, LONG(largest), std::move(fill), -1, 4)});
}

struct Part {
    std::filesystem::path file;
    StreamKind kind;
};

struct ChangeGraph {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> source, decoder, sinkRef;
    TypeSink* sink = new TypeSink(MEDIATYPE_Video, MEDIASUBTYPE_I420);
    HRESULT connected = E_FAIL;

    explicit ChangeGraph(const std::vector<Part>& parts) {
        sinkRef = sink;
        std::vector<Packet> packets;
        std::vector<CMediaType> types;
        REFERENCE_TIME offset = 0;
        for (const Part& part : parts) {
            CMediaType type;
            std::vector<Packet> more = PacketsOf(part.file, part.kind, offset, type);
            if (!packets.empty() && !more.empty()) more.front().newType = true;
            packets.insert(packets.end(), more.begin(), more.end());
            types.push_back(type);
            offset += 3 * UNITS;
        }
        source = NewPacketSource(std::move(packets), std::move(types));
        decoder = CreateFrom<IBaseFilter>(DecoderPlugin(), CLSID_LumoVideoDecoder);
        graph->AddFilter(source.get(), u"source");
        graph->AddFilter(decoder.get(), u"decoder");
        graph->AddFilter(sink, u"sink");
        connected = graph->ConnectDirect(FilterHarness::PinOf(source.get(), PINDIR_OUTPUT).get(),
                                         FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr);
        if (connected == S_OK)
            connected = graph->ConnectDirect(FilterHarness::PinOf(decoder.get(), PINDIR_OUTPUT).get(), sink->InputPin(),
                                             nullptr);
    }
    ~ChangeGraph() { graph.As<IMediaControl>()->Stop(); }
};

const ClipCase& Named(const std::string& name) {
    static const std::vector<ClipCase> clips = Clips();
    for (const ClipCase& c : clips)
        if (name == c.name) return c;
    return clips.front();
}
std::filesystem::path Make(const std::string& name) { return MakeClip(Named(name).name, Named(name).args); }

// MPEG-4 part 2, then H.264 with length-prefixed NAL units: the codec is
// reopened and every picture of both parts comes out as ffmpeg decodes it.
TEST(DecoderTypeChange, AcceptedTypeReopensTheCodec) {
    const auto first = Make("mpeg4-mp3.avi"), second = Make("h264-aac.mp4");
    std::vector<std::string> expected = FfmpegFrameMd5(first, "yuv420p");
    const std::vector<std::string> more = FfmpegFrameMd5(second, "yuv420p");
    expected.insert(expected.end(), more.begin(), more.end());
    ChangeGraph g({{first, StreamKind::Video}, {second, StreamKind::Video}});
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.graph.As<IMediaControl>()->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    const std::vector<SinkSample> got = g.sink->Samples();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Md5(got[i].bytes), expected[i]) << i;
}

// An audio type on a video sample: the pictures before it come out, then the
// stream ends with an error and the graph stops cleanly.
TEST(DecoderTypeChange, OtherTypeIsRefused) {
    const auto clip = Make("h264-aac.mp4");
    const size_t frames = FfmpegFrameMd5(clip, "yuv420p").size();
    ChangeGraph g({{clip, StreamKind::Video}, {clip, StreamKind::Audio}});
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.graph.As<IMediaControl>()->Run(), S_OK);
    LONG_PTR code = 0;
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_ERRORABORT, &code, true));
    EXPECT_EQ(HRESULT(code), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_LE(g.sink->Count(), frames);
    EXPECT_EQ(g.graph.As<IMediaControl>()->Stop(), S_OK);
}

}  // namespace
}  // namespace lumo::test
