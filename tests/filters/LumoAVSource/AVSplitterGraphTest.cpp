// The splitter plug-in in whole graphs: seeks while running and many seeks
// in a row, times and flags against ffprobe, a file whose audio starts late
// through the mux to a file, and cut or damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "../../muxfilter/MuxFilterTestSupport.h"
#include "PluginGraph.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "media/source/AvDemuxer.h"
#include "mediainfo/JRFReader.h"
#include "platform/Win32.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"

using namespace lumo::avsource;
using namespace lumo::test;

namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

const ClipCase& ClipNamed(const std::string& name) {
    static const std::vector<ClipCase> clips = Clips();
    for (const ClipCase& c : clips)
        if (name == c.name) return c;
    throw std::runtime_error("no clip " + name);
}

std::filesystem::path MakeNamed(const std::string& name) {
    const ClipCase& c = ClipNamed(name);
    return MakeClip(c.name, c.args);
}

// While running: the first sample after each seek comes from the key frame
// at or before the position, timed from the position, preroll before it.
TEST(AVSplitterGraphSeek, SeekWhileRunningStartsAtTheKeyFrameBeforeThePosition) {
    for (const char* name : {"h264-vorbis-2a-srt.mkv", "h264-aac.mp4"}) {
        SCOPED_TRACE(name);
        const auto file = MakeNamed(name);
        PluginGraph g(file);
        ASSERT_EQ(g.connected, S_OK);
        g.AttachAll();
        RecordingSink* video = g.sinks.at(StreamKind::Video);
        ASSERT_EQ(g.control->Run(), S_OK);
        video->WaitForCount(1);
        for (REFERENCE_TIME position : {22 * kSecond / 10, kSecond / 2, 13 * kSecond / 10, 2 * kSecond}) {
            SCOPED_TRACE(position);
            const int flushes = NextFlush(video);
            ASSERT_EQ(g.Seek(position), S_OK);
            ExpectSeekLanded(video, flushes, position, KeyFrameAtOrBefore(file, position));
        }
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        // Still running after the end: a seek delivers again and ends again.
        const int flushes = NextFlush(video);
        ASSERT_EQ(g.Seek(kSecond), S_OK);
        ExpectSeekLanded(video, flushes, kSecond, KeyFrameAtOrBefore(file, kSecond));
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

int StressCount() {
    const char* text = std::getenv("LUMO_STRESS");
    const int n = text && *text ? std::atoi(text) : 0;
    return n > 0 ? n : 20;
}

// Pseudo-random seeks, paused and running mixed, each answered by a sample
// from the right key frame; the hang guard ends the program on a stall.
TEST(AVSplitterGraphSeek, ManyRandomSeeksPausedAndRunning) {
    const auto file = MakeNamed("h264-vorbis-2a-srt.mkv");
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    g.AttachAll();
    RecordingSink* video = g.sinks.at(StreamKind::Video);
    LONGLONG duration = 0;
    ASSERT_EQ(g.graph.As<IMediaSeeking>()->GetDuration(&duration), S_OK);
    ASSERT_GT(duration, kSecond);

    // Where each key frame lands: the demuxer alone, once per position.
    std::map<REFERENCE_TIME, REFERENCE_TIME> keys;
    std::mt19937 random(11);
    std::uniform_int_distribution<REFERENCE_TIME> at(0, duration - 1);
    const int count = StressCount();
    ASSERT_EQ(g.control->Pause(), S_OK);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Mostly seeks in the same state, now and then a state change first.
        if (i % 3 == 2) { ASSERT_TRUE(SUCCEEDED((i / 3) % 2 ? g.control->Pause() : g.control->Run())); }
        // Positions on a 10 ms grid, so the demuxer answers are reused.
        const REFERENCE_TIME position = at(random) / 100'000 * 100'000;
        if (!keys.count(position)) keys[position] = KeyFrameAtOrBefore(file, position);
        const int flushes = NextFlush(video);
        ASSERT_EQ(g.Seek(position), S_OK);
        ExpectSeekLanded(video, flushes, position, keys.at(position));
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// ---- times and flags against ffprobe ----

class AVSplitterGraphTimes : public ::testing::TestWithParam<const char*> {};

// Every sample of each pin carries the time ffprobe gives its packet,
// relative to the file's start time, and the key flag as sync point.
TEST_P(AVSplitterGraphTimes, MatchFfprobe) {
    const auto file = MakeNamed(GetParam());
    const Probe probe = ProbeFile(file);
    ASSERT_FALSE(probe.packets.empty());

    // The picked stream of each pin and the header packets it sends first.
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(file.string()));
    std::map<StreamKind, int> streamOf;
    std::map<StreamKind, size_t> headersOf;
    for (size_t i = 0; i < d.Streams().size(); ++i) {
        const StreamKind kind = d.PinOf(int(i));
        if (kind == StreamKind::Other) continue;
        streamOf[kind] = int(i);
        headersOf[kind] = d.Find(int(i))->headers.size();
    }
    ASSERT_TRUE(streamOf.count(StreamKind::Video));
    ASSERT_TRUE(streamOf.count(StreamKind::Audio));
    const REFERENCE_TIME startTime = std::llround(probe.startTime * 1e6) * 10;

    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    g.AttachAll();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    ASSERT_EQ(g.control->Stop(), S_OK);

    for (auto [kind, stream] : streamOf) {
        SCOPED_TRACE(int(kind));
        std::vector<ProbedPacket> expected;
        for (const ProbedPacket& p : probe.packets)
            if (p.stream == stream) expected.push_back(p);
        const AVRational base = probe.timeBases.at(size_t(stream));
        const auto samples = g.sinks.at(kind)->Samples();
        ASSERT_EQ(samples.size(), expected.size() + headersOf[kind]);
        size_t keys = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const SinkSample& s = samples[i + headersOf[kind]];
            const ProbedPacket& p = expected[i];
            EXPECT_EQ(s.sync, p.key);
            keys += p.key;
            ASSERT_EQ(s.timed, p.pts != INT64_MIN);
            if (s.timed) { EXPECT_EQ(s.start, av_rescale_q(p.pts, base, AVRational{1, int(UNITS)}) - startTime); }
        }
        EXPECT_GT(keys, 0u);
        if (kind == StreamKind::Video) { EXPECT_GT(expected.size(), keys); }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, AVSplitterGraphTimes, ::testing::Values("h264-aac.mp4", "h264-vorbis-2a-srt.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- interleaving skew through the mux ----

// The resident set's peak of this process, in KiB, from /proc.
long PeakResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Ten seconds of video whose audio starts five seconds in: file reader ->
// splitter -> mux -> File Writer runs to the end, the JRF holds every packet.
// At 60 frames a second, 300 video packets come before the first audio one:
// more than the soft bound of a pin's queue.
TEST(AVSplitterGraphSkew, LateAudioRunsThroughTheMuxToTheEnd) {
    const auto file = MakeClip("late-audio.mkv",
                               "-f lavfi -i testsrc=size=320x240:rate=60:duration=10 -itsoffset 5 "
                               "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 " +
                                   kX264 + "-c:a libvorbis");
    ASSERT_FALSE(file.empty());
    const Probe probe = ProbeFile(file);
    std::map<int, size_t> probed;
    for (const ProbedPacket& p : probe.packets) ++probed[p.stream];
    ASSERT_EQ(probed.size(), 2u);

    const std::string out = ScratchPath("late-audio.jrf").string();
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    ComPtr<IBaseFilter> mux = NewMux();
    ASSERT_TRUE(mux) << lumo::LastModuleError();
    ComPtr<IBaseFilter> writer = NewFileWriter(out);
    ASSERT_TRUE(writer);
    g.graph->AddFilter(mux.get(), u"JRF Mux Filter");
    g.graph->AddFilter(writer.get(), u"writer");
    ASSERT_EQ(g.graph->ConnectDirect(g.Pin(StreamKind::Video).get(), FindPin(mux.get(), u"1").get(), nullptr), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(g.Pin(StreamKind::Audio).get(), FindPin(mux.get(), u"2").get(), nullptr), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(),
                                     FilterHarness::PinOf(writer.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);

    ResetPeakResident();
    const long before = PeakResidentKiB();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    ASSERT_EQ(g.control->Stop(), S_OK);
    const long peak = PeakResidentKiB();
    std::printf("late audio: resident peak %ld KiB, %ld KiB above the start of the run\n", peak, peak - before);
    EXPECT_LT(peak - before, 64 * 1024);

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(out), lumo::jrf::ReadError::None) << reader.ErrorText();
    ASSERT_EQ(reader.Streams().size(), 2u);
    std::map<int, size_t> written;
    for (const auto& p : reader.Packets()) ++written[int(p.stream)];
    EXPECT_EQ(written[0], probed[0]);
    // The audio pin sends the Vorbis headers first; the mux keeps them as packets.
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(file.string()));
    EXPECT_EQ(written[1], probed[1] + d.Find(1)->headers.size());
    EXPECT_GT(d.Find(1)->headers.size(), 0u);
}

// ---- cut and damaged files ----

// A file the splitter cannot take fails to connect; one it takes runs to an
// end of stream or an error event, never a hang.
TEST(AVSplitterGraphBadInput, CutAndDamagedFilesEndCleanly) {
    const auto mp4 = MakeClip("moov-at-end.mp4", kVideoIn + kAudioIn + kX264 + "-c:a aac");
    const auto mkv = MakeNamed("h264-vorbis-2a-srt.mkv");
    ASSERT_FALSE(mp4.empty());
    enum class Connect { Fails, Works, Either };
    struct Case {
        std::filesystem::path file;
        Connect connect;
    };
    const Case cases[] = {
        {CutCopy(mp4, "cut.mp4", 0.6), Connect::Fails},  // the index at the end is gone
        {CutCopy(mkv, "cut.mkv", 0.6), Connect::Works},
        {CutCopy(mkv, "cut-early.mkv", 0.1), Connect::Either},
        {DamagedCopy(mkv, "damaged.mkv", 0.5, 64), Connect::Works},
        {DamagedCopy(mp4, "damaged.mp4", 0.3, 64), Connect::Works},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        PluginGraph g(c.file);
        ASSERT_TRUE(g.splitter);
        if (c.connect != Connect::Either) { EXPECT_EQ(SUCCEEDED(g.connected), c.connect == Connect::Works); }
        if (FAILED(g.connected)) {
            EXPECT_FALSE(IsConnected(FindPin(g.splitter.get(), u"Input").get()));
            continue;
        }
        g.AttachAll();
        ASSERT_EQ(g.control->Run(), S_OK);
        LONG_PTR code = 0;
        if (!WaitForEvent(g.graph.get(), EC_COMPLETE, &code)) {
            // An error event came first: the streams still end.
            for (auto& [kind, sink] : g.sinks) sink->WaitForEndOfStream();
        }
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

}  // namespace
