// Switching the audio stream of the splitter plug-in while the graph runs: the
// pin goes over to the other stream at its next packet, with the new type on
// the first sample, or refuses when the downstream pin does not take the type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PluginGraph.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"

using namespace lumo::avsource;
using namespace lumo::test;

namespace {

struct StreamPackets {
    CMediaType type;
    size_t headers = 0;
    std::vector<std::vector<uint8_t>> packets;  // the header packets, then the stream's own
    std::vector<REFERENCE_TIME> starts, stops;  // of the stream's own packets
};

StreamPackets ReadStream(const std::filesystem::path& file, int stream) {
    StreamPackets out;
    AvDemuxer d;
    EXPECT_TRUE(d.OpenFile(file.string()));
    out.type = d.Find(stream)->mediaType;
    out.packets = d.Find(stream)->headers;
    out.headers = out.packets.size();
    for (;;) {
        DemuxPacket p;
        EXPECT_TRUE(d.ReadPacket(p));
        if (!p.packet) break;
        if (p.stream != stream) continue;
        out.packets.emplace_back(p.Data(), p.Data() + p.Size());
        out.starts.push_back(p.start);
        out.stops.push_back(p.stop);
    }
    return out;
}

// Twenty seconds, two Vorbis streams at other rates: more packets than a
// pin's queue holds, so a paused graph holds the demuxer in the file.
std::filesystem::path TwoAudioClip() {
    return MakeClip("switch-2a.mkv",
                    "-f lavfi -i testsrc=size=160x120:rate=25:duration=20 "
                    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 "
                    "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=20 "
                    "-map 0:v -map 1:a -map 2:a " +
                        kX264 + "-c:a libvorbis -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra");
}

TEST(AVSplitterPluginSwitch, SwitchingWhileRunningGoesOverAtTheNextPacketOfTheOtherStream) {
    const auto file = TwoAudioClip();
    ASSERT_FALSE(file.empty());
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(file.string()));
    const auto audio = d.StreamsOf(StreamKind::Audio);
    ASSERT_EQ(audio.size(), 2u);
    const StreamPackets first = ReadStream(file, audio[0]->index);
    const StreamPackets second = ReadStream(file, audio[1]->index);
    ASSERT_FALSE(first.type == second.type);

    struct Case {
        const char* name;
        bool acceptsSecond;  // the downstream pin takes the second stream's type
    };
    for (const Case& c : {Case{"accepted", true}, Case{"refused", false}}) {
        SCOPED_TRACE(c.name);
        PluginGraph g(file);
        ASSERT_EQ(g.connected, S_OK);
        SinkOptions opts;
        if (!c.acceptsSecond) opts.accepted = {first.type};
        RecordingSink* sink = AttachRecordingSink(g.graph.get(), g.Pin(StreamKind::Audio).get(), g.held, opts);
        auto select = g.splitter.As<IAMStreamSelect>();
        ASSERT_TRUE(select);

        // Paused, the sink holds its first sample and the demuxer waits in the file.
        ASSERT_EQ(g.control->Pause(), S_OK);
        ASSERT_TRUE(sink->WaitForCount(1));
        // Streams listed: video, then the two audio streams.
        EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), c.acceptsSecond ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
        DWORD flags = 0;
        ASSERT_EQ(select->Info(2, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ((flags & AMSTREAMSELECTINFO_ENABLED) != 0, c.acceptsSecond);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(sink->WaitForEndOfStream());
        const auto samples = sink->Samples();
        EXPECT_EQ(g.control->Stop(), S_OK);

        // A prefix of the first stream, then (when accepted) the rest of the second.
        size_t k = 0;
        while (k < samples.size() && k < first.packets.size() && !samples[k].mediaType &&
               samples[k].bytes == first.packets[k])
            ++k;
        if (!c.acceptsSecond) {
            EXPECT_EQ(k, first.packets.size());
            EXPECT_EQ(samples.size(), first.packets.size());
            for (const SinkSample& s : samples) EXPECT_FALSE(s.mediaType);
            continue;
        }
        ASSERT_GT(k, first.headers);
        ASSERT_LT(k, samples.size());
        ASSERT_TRUE(samples[k].mediaType) << "sample " << k;
        EXPECT_TRUE(*samples[k].mediaType == second.type);
        ASSERT_LT(k, first.packets.size()) << "the switch came after the end of the first stream";
        // The second stream's headers first, then its packets to the end.
        const size_t rest = samples.size() - k;
        ASSERT_GT(rest, second.headers);
        for (size_t i = 0; i < second.headers; ++i) EXPECT_EQ(samples[k + i].bytes, second.packets[i]);
        const size_t from = second.packets.size() - (rest - second.headers);
        ASSERT_GE(from, second.headers);
        for (size_t i = second.headers; i < rest; ++i) {
            ASSERT_EQ(samples[k + i].bytes, second.packets[from + i - second.headers]) << "sample " << k + i;
            EXPECT_FALSE(samples[k + i].mediaType);
        }
        // Times go on: the second stream starts where the first one ended.
        const size_t lastOld = k - 1 - first.headers;
        const size_t firstNew = from - second.headers;
        const REFERENCE_TIME ended = first.stops[lastOld] != kNoTime ? first.stops[lastOld] : first.starts[lastOld];
        EXPECT_GE(second.starts[firstNew], ended);
        EXPECT_LT(second.starts[firstNew], ended + 2'000'000);
        EXPECT_EQ(samples[k + second.headers].start, second.starts[firstNew]);
        EXPECT_TRUE(samples[k + second.headers].sync);
        AM_MEDIA_TYPE now{};
        ASSERT_EQ(g.Pin(StreamKind::Audio)->ConnectionMediaType(&now), S_OK);
        EXPECT_TRUE(CMediaType(now) == second.type);
        FreeMediaType(now);
    }
}

// A sink that asks the splitter for its streams with every sample, on the
// streaming thread, as a renderer showing the stream list would.
class AskingSink final : public RecordingSink {
public:
    HRESULT DoRenderSample(IMediaSample* sample) override {
        DWORD count = 0;
        if (select && select->Count(&count) == S_OK) asked.fetch_add(1);
        LONG last = LONG(count) - 1;
        DWORD flags = 0;
        if (select) select->Info(last, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr);
        return RecordingSink::DoRenderSample(sample);
    }
    IAMStreamSelect* select = nullptr;  // not owned: the splitter outlives the runs
    std::atomic<int> asked{0};
};

// The stream list asked from streaming threads while the control thread seeks
// and stops: the count takes no lock a stop holds while it waits for them.
TEST(AVSplitterPluginSwitch, TheStreamListAnswersStreamingThreadsDuringSeeksAndStops) {
    const auto file = TwoAudioClip();
    ASSERT_FALSE(file.empty());
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    auto select = g.splitter.As<IAMStreamSelect>();
    ASSERT_TRUE(select);
    std::vector<AskingSink*> sinks;
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        auto* sink = new AskingSink;
        sink->select = select.get();
        g.held.emplace_back(sink);
        g.graph->AddFilter(sink, nullptr);
        ASSERT_EQ(g.graph->ConnectDirect(g.Pin(kind).get(), FilterHarness::PinOf(sink, PINDIR_INPUT).get(), nullptr),
                  S_OK);
        sinks.push_back(sink);
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(g.control->Run(), S_OK);
        for (int seek = 0; seek < 5; ++seek) {
            const int before = sinks[0]->asked.load();
            ASSERT_EQ(g.Seek(REFERENCE_TIME(round * 5 + seek) * 3'000'000), S_OK);
            for (int i = 0; i < 2000 && sinks[0]->asked.load() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(g.control->Stop(), S_OK);
    }
    for (AskingSink* sink : sinks) EXPECT_GT(sink->asked.load(), 0);
}

}  // namespace
