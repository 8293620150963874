// The splitter plug-in loaded by path, behind the graph module's file reader,
// over the clip table: pins, every packet once, seeking and stream selection.
#include <gtest/gtest.h>

#include <map>

#include "PluginGraph.h"
#include "filters/LumoAVSource/AVSource.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "media/source/AvDemuxer.h"
#include "platform/Win32.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"

using namespace lumo::avsource;
using namespace lumo::test;

namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

// What a pin must deliver: the header packets, then the packets of its stream.
struct Expected {
    // For one pin kind: the stream's header packets, then the bytes of each of its packets in file
    // order.
    std::vector<std::vector<uint8_t>> packets;
};

// Reads the whole file through the demuxer with the audio stream `audio`
// picked (-1: the demuxer's own pick); per pin kind.
std::map<StreamKind, Expected> ReadAll(const std::filesystem::path& file, int audio = -1) {
    // Missing kinds have no entry, so a caller's expected.at(kind) throws for a pin kind the
    // demuxer never produced a packet for.
    std::map<StreamKind, Expected> out;
    AvDemuxer d;
    // EXPECT rather than ASSERT, so an open failure is recorded while the function still returns
    // whatever it gathered.
    EXPECT_TRUE(d.OpenFile(file.string()));
    if (audio >= 0) { EXPECT_TRUE(d.Pick(StreamKind::Audio, audio)); }
    // Indexed by stream: whether that stream's headers are already in its entry, so they go in
    // once, just before its first packet.
    std::vector<bool> headed(d.Streams().size(), false);
    for (;;) {
        DemuxPacket p;
        EXPECT_TRUE(d.ReadPacket(p));
        // A read with no packet ends the file and the loop.
        if (!p.packet) break;
        const StreamKind kind = d.PinOf(p.stream);
        // Streams the demuxer maps to no pin are dropped, as the splitter sends nothing for them.
        if (kind == StreamKind::Other) continue;
        Expected& e = out[kind];
        // For example, a Vorbis stream with three headers and 100 packets gives 103 entries, the
        // headers at 0 to 2.
        if (!headed[size_t(p.stream)]) {
            headed[size_t(p.stream)] = true;
            for (const auto& h : d.Find(p.stream)->headers) e.packets.push_back(h);
        }
        e.packets.emplace_back(p.Data(), p.Data() + p.Size());
    }
    return out;
}

// Returns the type by value; the caller owns its format block and must FreeMediaType it.
AM_MEDIA_TYPE ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    return mt;
}

// Bytes are compared over the shorter length first, so a wrong packet is reported by index before
// a count mismatch; an ASSERT failure here returns only from this helper.
void ExpectDelivered(RecordingSink* sink, const Expected& expected) {
    const auto samples = sink->Samples();
    for (size_t i = 0; i < std::min(samples.size(), expected.packets.size()); ++i)
        ASSERT_EQ(samples[i].bytes, expected.packets[i]) << "packet " << i << " of " << expected.packets.size();
    ASSERT_EQ(samples.size(), expected.packets.size());
}

class AVSplitterPlugin : public ::testing::TestWithParam<ClipCase> {};

// Pins must match the clip's stream counts, the connected types must match the clip table, and
// after EC_COMPLETE each sink must hold exactly what ReadAll gives for its kind.
void RunsToTheEnd(const ClipCase& c, Form form) {
    const auto file = MakeClip(c.name, c.args);
    ASSERT_FALSE(file.empty());
    PluginGraph g(file, form);
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.Pin(StreamKind::Video));
    EXPECT_EQ(bool(g.Pin(StreamKind::Audio)), c.audioStreams > 0);
    EXPECT_EQ(bool(g.Pin(StreamKind::Subtitle)), c.subtitleStreams > 0);
    g.AttachAll();

    AM_MEDIA_TYPE video = ConnectionType(g.Pin(StreamKind::Video).get());
    EXPECT_EQ(video.majortype, MEDIATYPE_Video);
    EXPECT_EQ(video.subtype, c.videoSubtype);
    EXPECT_EQ(video.formattype, c.videoFormat);
    FreeMediaType(video);
    if (c.audioStreams > 0) {
        AM_MEDIA_TYPE audio = ConnectionType(g.Pin(StreamKind::Audio).get());
        EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(audio.subtype, c.audioSubtype);
        EXPECT_EQ(audio.formattype, c.audioFormat);
        FreeMediaType(audio);
    }

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    // Read after the run, so the expected packets come from the same demuxer code the splitter
    // uses.
    const auto expected = ReadAll(file);
    for (auto& [kind, sink] : g.sinks) {
        SCOPED_TRACE(int(kind));
        EXPECT_TRUE(sink->EndOfStreamReached());
        ASSERT_TRUE(expected.count(kind));
        ExpectDelivered(sink, expected.at(kind));
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_P(AVSplitterPlugin, PinsCarryEveryPacketOnceToTheEnd) { RunsToTheEnd(GetParam(), Form::Splitter); }

TEST_P(AVSplitterPlugin, TheSourceFormDeliversTheSame) { RunsToTheEnd(GetParam(), Form::Source); }

// Test names take only letters, digits and underscores: "h264-aac.mp4" becomes "h264_aac_mp4".
INSTANTIATE_TEST_SUITE_P(Clips, AVSplitterPlugin, ::testing::ValuesIn(Clips()),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// While paused: the first sample after a seek starts a segment at the
// position and comes from the key frame at or before it.
TEST(AVSplitterPluginSeek, SeekWhilePausedStartsAtTheKeyFrameBeforeThePosition) {
    const ClipCase c = Clips()[0];
    const auto file = MakeClip(c.name, c.args);
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    g.AttachAll();
    ASSERT_EQ(g.control->Pause(), S_OK);
    RecordingSink* video = g.sinks.at(StreamKind::Video);
    // Waiting for the pause's first sample makes sure the stream thread is running before the
    // first seek.
    video->WaitForCount(1);

    // The positions go forward and then back, so a backward seek is covered too.
    for (REFERENCE_TIME position : {15 * kSecond / 10, 2 * kSecond + kSecond / 5, kSecond / 2}) {
        SCOPED_TRACE(position);
        // The seek flushes the pin once, so the landing is checked against the flush after the
        // current count.
        const int flushes = video->flushes + 1;
        ASSERT_EQ(g.Seek(position), S_OK);
        ExpectSeekLanded(video, flushes, position, KeyFrameAtOrBefore(file, position));
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// The stop position is the duration whatever the seeks, in both forms: after
// seeks to 6 s and 2 s of a 10-s clip playback runs to its end.
TEST(AVSplitterPluginSeek, SeeksKeepTheStopPositionAtTheDuration) {
    // One key frame a second (-g 25 at 25 fps), so key frames fall on whole seconds.
    const auto file = MakeClip("ten-seconds.mp4",
                               "-f lavfi -i testsrc=size=160x120:rate=25:duration=10 -c:v libx264 -preset ultrafast "
                               "-g 25 -pix_fmt yuv420p");
    ASSERT_FALSE(file.empty());
    // Each form gets its own graph over the same file.
    for (Form form : {Form::Splitter, Form::Source}) {
        SCOPED_TRACE(form == Form::Source ? "source form" : "splitter");
        PluginGraph g(file, form);
        ASSERT_EQ(g.connected, S_OK);
        g.AttachAll();
        ExpectSeeksKeepTheStopAtTheEnd(g.graph.get(), g.splitter.get(), g.sinks.at(StreamKind::Video));
    }
}

// A stop in the middle of the file, then two runs from the start: each run
// delivers the whole file again, headers first.
TEST(AVSplitterPluginRestart, EveryRunFromTheStartDeliversTheWholeFile) {
    // sinks.at(StreamKind::Audio) throws unless this clip has an audio pin.
    const ClipCase c = Clips()[3];
    const auto file = MakeClip(c.name, c.args);
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    g.AttachAll();
    RecordingSink* audio = g.sinks.at(StreamKind::Audio);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Five audio samples then stop puts the stop somewhere inside the file.
    audio->WaitForCount(5);
    ASSERT_EQ(g.control->Stop(), S_OK);
    // The short clip may have ended before the stop: its completion must not
    // end the next run's wait.
    DrainEvents(g.graph.get());
    // One expected set serves both runs, since each run must repeat the whole file, headers
    // included.
    const auto expected = ReadAll(file);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        for (auto& [kind, sink] : g.sinks) {
            // The lock matches the sink's own use of the mutex when it records samples.
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->samples.clear();
        }
        // Without the seek to zero, the run would go on from where the stop left off.
        ASSERT_EQ(g.Seek(0), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        ASSERT_EQ(g.control->Stop(), S_OK);
        DrainEvents(g.graph.get());
        for (auto& [kind, sink] : g.sinks) ExpectDelivered(sink, expected.at(kind));
    }
}

// The two-audio MKV: every stream listed with its language; choosing the
// second audio stream while stopped makes the audio pin carry it.
TEST(AVSplitterPluginSelect, ListsStreamsWithLanguagesAndSwitchesTheAudioStream) {
    // Four streams are expected: video, two audio and one subtitle stream.
    const ClipCase c = Clips()[2];
    const auto file = MakeClip(c.name, c.args);
    PluginGraph g(file);
    ASSERT_EQ(g.connected, S_OK);
    g.AttachAll();
    auto select = g.splitter.As<IAMStreamSelect>();
    ASSERT_TRUE(select);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    ASSERT_EQ(count, 4u);

    struct Row {
        DWORD group;
        LCID lcid;
        bool enabled;
        const char16_t* name;
    };
    // Both codes must map to a nonzero LCID, or a row expecting 0 could not be told from a stream
    // with no language.
    const LCID eng = lumo::LcidFromIso639("eng"), fra = lumo::LcidFromIso639("fra");
    ASSERT_NE(eng, 0u);
    ASSERT_NE(fra, 0u);
    // Group 0 is video, 1 audio, 2 subtitle; only the first audio stream starts enabled, and the
    // video name is required but its text is not checked.
    const Row rows[] = {
        {0, 0, true, nullptr}, {1, eng, true, u"English"}, {1, fra, false, u"French"}, {2, eng, true, u"English"}};
    for (DWORD i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* mt = nullptr;
        // 99 is a sentinel, so an Info call that leaves group or lcid unwritten fails the
        // comparison.
        DWORD flags = 0, group = 99;
        LCID lcid = 99;
        LPWSTR name = nullptr;
        ASSERT_EQ(select->Info(LONG(i), &mt, &flags, &lcid, &group, &name, nullptr, nullptr), S_OK);
        ASSERT_TRUE(mt);
        EXPECT_EQ(mt->majortype, i == 0 ? MEDIATYPE_Video : i == 3 ? MEDIATYPE_Subtitle : MEDIATYPE_Audio);
        EXPECT_EQ(group, rows[i].group);
        EXPECT_EQ(lcid, rows[i].lcid);
        EXPECT_EQ((flags & AMSTREAMSELECTINFO_ENABLED) != 0, rows[i].enabled);
        ASSERT_TRUE(name);
        if (rows[i].name) { EXPECT_EQ(std::u16string(name), rows[i].name); }
        DeleteMediaType(mt);
        CoTaskMemFree(name);
    }
    // One past the last index: Info answers S_FALSE, while Enable rejects it with E_INVALIDARG.
    EXPECT_EQ(select->Info(LONG(count), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(select->Enable(LONG(count), AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);

    // The second audio stream has another rate: the pin connects again with its type.
    ASSERT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    // Enabling stream 2 must turn stream 1 off, since one audio stream per group is enabled.
    DWORD flags = 0;
    ASSERT_EQ(select->Info(1, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(flags & AMSTREAMSELECTINFO_ENABLED, 0u);
    ASSERT_EQ(select->Info(2, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_NE(flags & AMSTREAMSELECTINFO_ENABLED, 0u);
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(file.string()));
    // The file index of the second audio stream, used both for the type check and as ReadAll's
    // pick.
    const int second = d.StreamsOf(StreamKind::Audio).at(1)->index;
    AM_MEDIA_TYPE now = ConnectionType(g.Pin(StreamKind::Audio).get());
    // Enabling while stopped reconnects the audio pin with the new stream's media type.
    EXPECT_TRUE(CMediaType(now) == d.Find(second)->mediaType);
    FreeMediaType(now);

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    const auto expected = ReadAll(file, second);
    ExpectDelivered(g.sinks.at(StreamKind::Audio), expected.at(StreamKind::Audio));
    ExpectDelivered(g.sinks.at(StreamKind::Video), expected.at(StreamKind::Video));
    // The two audio streams must differ, or the delivery check above could not tell them apart.
    EXPECT_NE(expected.at(StreamKind::Audio).packets, ReadAll(file).at(StreamKind::Audio).packets);
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// An empty file and a text file, both named .mp4.
std::vector<std::filesystem::path> BadFiles(const std::filesystem::path& dir) {
    const auto empty = dir / "empty.mp4";
    // A zero-byte file.
    std::ofstream(empty, std::ios::binary).flush();
    const auto text = dir / "text.mp4";
    std::ofstream out(text, std::ios::binary);
    // Two hundred lines of text with no media structure.
    for (int i = 0; i < 200; ++i) out << "This is not a movie, only a line of text number " << i << ".\n";
    return {empty, text};
}

// Files libavformat cannot open: the connection fails and leaves no pin.
TEST(AVSplitterPluginBadInput, ConnectingFailsCleanly) {
    // Each bad file gets its own graph, so one failure cannot leave state for the next.
    for (const auto& file : BadFiles(ScratchDir("avsplitter-bad"))) {
        SCOPED_TRACE(file.string());
        PluginGraph g(file);
        ASSERT_TRUE(g.splitter);
        EXPECT_TRUE(FAILED(g.connected));
        EXPECT_FALSE(IsConnected(FindPin(g.splitter.get(), u"Input").get()));
        // A failed connection must create none of the output pins.
        for (const char16_t* name : kPinNames) EXPECT_FALSE(FindPin(g.splitter.get(), name));
    }
}

// The source form: no input pin, the file it loaded, and no second file
// while its pins are connected.
TEST(AVSourcePlugin, LoadsItsFileAndHasNoInputPin) {
    const ClipCase c = Clips()[0];
    const auto file = MakeClip(c.name, c.args);
    PluginGraph g(file, Form::Source);
    ASSERT_EQ(g.connected, S_OK);
    // The source form reads the file itself, so it offers no input pin.
    EXPECT_FALSE(FindPin(g.splitter.get(), u"Input"));
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(g.splitter->EnumPins(pins.Put()), S_OK);
    int count = 0;
    for (ComPtr<IPin> pin; pins->Next(1, pin.Put(), nullptr) == S_OK; ++count) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        pin->QueryDirection(&dir);
        EXPECT_EQ(dir, PINDIR_OUTPUT);
    }
    // Only output pins exist, two of them for this clip.
    EXPECT_EQ(count, 2);
    auto source = g.splitter.As<IFileSourceFilter>();
    LPWSTR name = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(source->GetCurFile(&name, &mt), S_OK);
    // The loaded path comes back in UTF-16, and the type is a byte stream.
    EXPECT_EQ(std::u16string(name), lumo::Utf8ToUtf16(file.string()));
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    CoTaskMemFree(name);
    g.AttachAll();
    // Loading again is refused while the output pins are connected.
    EXPECT_EQ(source->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), VFW_E_ALREADY_CONNECTED);
}

TEST(AVSourcePlugin, BadFilesFailToLoad) {
    const auto dir = ScratchDir("avsource-bad");
    struct Row {
        std::filesystem::path file;
        bool missing;
    };
    // Only the missing file has an exact code; the empty and text files may fail with any error.
    std::vector<Row> rows = {{dir / "missing.mp4", true}};
    for (const auto& file : BadFiles(dir)) rows.push_back({file, false});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.string());
        PluginGraph g(row.file, Form::Source);
        ASSERT_TRUE(g.splitter);
        if (row.missing) {
            EXPECT_EQ(g.connected, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        } else {
            EXPECT_TRUE(FAILED(g.connected));
        }
        for (const char16_t* name : kPinNames) EXPECT_FALSE(FindPin(g.splitter.get(), name));
        LPWSTR name = nullptr;
        // With nothing loaded, GetCurFile answers E_FAIL.
        EXPECT_EQ(g.splitter.As<IFileSourceFilter>()->GetCurFile(&name, nullptr), E_FAIL);
        // Running a filter with no pins succeeds and returns, so Stop follows at once.
        EXPECT_EQ(g.control->Run(), S_OK);  // nothing to play: no stream thread, no hang
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

}  // namespace
