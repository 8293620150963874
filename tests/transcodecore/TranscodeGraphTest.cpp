// The transcode graph over real plug-ins and clips: describing the source,
// the lossless remux, the stream choice, the pin probe and the messages of
// the strategies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DecodeBack.h"
#include "IDecoderThreads.h"
#include "ProgramCatalogue.h"
#include "media/source/AvDemuxer.h"
#include "mediainfo/JRFReader.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "tests/common/ClipTable.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/FilterHarness.h"
#include "transcodecore/GraphPins.h"
#include "transcodecore/HardwareEncoder.h"
#include "transcodecore/MediaInfoLibrary.h"
#include "transcodecore/TranscodeGraph.h"
#include "transcodecore/TranscodeTask.h"

namespace {

using Capture = lumo::test::DebugCapture;

using lumo::GraphConfig;
using lumo::xTranscodeGraph;

// The filter catalogue every graph in this file is built against; each xTranscodeGraph gets a
// pointer to this one shared object.
const lumo::FilterConfig& Catalogue() { return lumo::test::ProgramCatalogue(); }

// Looks up a clip by name in the shared clip table and makes it from that entry's arguments. An
// unknown name records a non-fatal failure and yields an empty path, so the failure shows up
// later, when the caller opens the file or builds the graph.
std::filesystem::path Clip(const std::string& name) {
    for (const lumo::test::ClipCase& c : lumo::test::Clips())
        if (name == c.name) return lumo::test::MakeClip(c.name, c.args);
    ADD_FAILURE() << "no clip " << name;
    return {};
}

// A request for a source as the task fills it, with its media information.
GraphConfig Request(const std::filesystem::path& source, const std::string& output = "out.jrf") {
    // Static, so the media information library is loaded from the program folder once per process
    // and reused by every request.
    static lumo::transcodecore::MediaInfoLibrary library(lumo::ProgramFolder(), "LumoMediaInfo.so");
    GraphConfig r;
    r.sourcePath = lumo::Utf8ToUtf16(source.string());
    r.outputPath = lumo::Utf8ToUtf16(lumo::test::ScratchPath(output).string());
    // The library must return a value above zero while filling mediaInfo. A failure is recorded
    // without stopping, and the request is still returned.
    EXPECT_GT(library.GetFileDetail(r.sourcePath.c_str(), &r.mediaInfo), 0);
    // Every request from this helper asks for video; tests that need other settings change the
    // returned copy.
    r.videoWanted = true;
    return r;
}

// Runs a built graph and waits for EC_COMPLETE. Returns false if the graph has no IMediaControl,
// if Run fails, or if the wait does not see completion.
bool RunToEnd(IGraphBuilder* graph) {
    lumo::ComPtr<IMediaControl> control = lumo::QueryAs<IMediaControl>(graph);
    if (!control || FAILED(control->Run())) return false;
    const bool complete = lumo::test::WaitForEvent(graph, EC_COMPLETE);
    // Stop is called whether or not EC_COMPLETE was seen, so the graph is not left running when
    // the caller tears it down.
    control->Stop();
    return complete;
}

// Payloads per stream kind in file order.
using Payloads = std::map<int, std::vector<std::vector<uint8_t>>>;

// Reads every packet of a file with the demuxer and groups the payload bytes by stream kind,
// dropping StreamKind::Other. Within each kind the packets keep file order, which is what
// ExpectSamePackets compares index by index.
Payloads SourcePackets(const std::filesystem::path& file) {
    lumo::avsource::AvDemuxer demuxer;
    EXPECT_TRUE(demuxer.OpenFile(file.string()));
    Payloads out;
    for (;;) {
        lumo::avsource::DemuxPacket p;
        // Reading stops at the first failed read or once the demuxer reports its end. A read that
        // yields no packet is skipped rather than ending the loop.
        if (!demuxer.ReadPacket(p) || demuxer.AtEnd()) break;
        if (!p.packet) continue;
        const lumo::avsource::StreamKind kind = demuxer.PinOf(p.stream);
        if (kind == lumo::avsource::StreamKind::Other) continue;
        // The bytes are copied out, keyed by the integer value of the kind.
        out[int(kind)].emplace_back(p.Data(), p.Data() + p.Size());
    }
    return out;
}

// The written side of the comparison: every packet the JRF reader lists, with its payload read
// back. Video streams go under key 0 and every other stream under key 1.
Payloads JrfPackets(const std::filesystem::path& file) {
    lumo::jrf::CJRFReader reader;
    EXPECT_EQ(reader.Open(file.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
    Payloads out;
    for (const lumo::jrf::PacketInfo& p : reader.Packets()) {
        std::vector<uint8_t> payload;
        EXPECT_TRUE(reader.ReadPayload(p, payload));
        // Only video and non-video are told apart here: every stream whose kind is not
        // kStreamKindVideo goes under key 1.
        const int kind = reader.Streams()[p.stream].kind == lumo::jrf::kStreamKindVideo ? 0 : 1;
        out[kind].push_back(std::move(payload));
    }
    return out;
}

// A JRF file with H.264 and AAC, remuxed from the MP4 clip once per process.
std::filesystem::path JrfClip() {
    // The lambda runs once, on the first call, so all tests share one remuxed file. On failure it
    // yields an empty path, and tests using it then fail when they open it.
    static const std::filesystem::path file = [] {
        GraphConfig request = Request(Clip("h264-aac.mp4"), "source.jrf");
        // lossless asks for the remux path, so the MP4's H.264 and AAC packets are written
        // unchanged into source.jrf.
        request.lossless = true;
        xTranscodeGraph graph(&Catalogue());
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
        // The remux strategy must have inserted the JRF mux; without it there is nothing to
        // configure and the file is not made.
        EXPECT_TRUE(built && graph.JRFMux());
        if (!built || !graph.JRFMux()) return std::filesystem::path();
        // The codec names the task gives the mux.
        MuxConfig config{};
        // strcpy writes into the fixed-size fields of MuxConfig, which were zeroed by the
        // value-initialisation above.
        std::strcpy(config.videoCodec, "H264");
        std::strcpy(config.audioCodec, "AAC");
        graph.JRFMux()->SetMuxConfig(&config);
        EXPECT_TRUE(RunToEnd(built.get()));
        // The builder reference is released before DestroyGraph, the same order every test in this
        // file follows.
        built.reset();
        graph.DestroyGraph();
        // The same ScratchPath that Request computed for the output name, so this is where the mux
        // wrote.
        return lumo::test::ScratchPath("source.jrf");
    }();
    return file;
}

// Resolves a clip name for the conversion test. The JRF clip comes from the one-time remux. The
// M2TS clip is made here from the shared video and audio inputs plus an x264, AAC 96k and
// M2TS-mode recipe. Every other name goes through the clip table.
std::filesystem::path AnyClip(const std::string& name) {
    if (name == "h264-aac.jrf") return JrfClip();
    if (name == "h264-aac.m2ts")
        return lumo::test::MakeClip(name, lumo::test::kVideoIn + lumo::test::kAudioIn + lumo::test::kX264 +
                                              "-c:a aac -b:a 96k -mpegts_m2ts_mode 1");
    return Clip(name);
}

// Asserts that the written map holds exactly two kinds. For keys 0 and 1 the packet counts must
// match and each payload must match byte for byte at the same index. at() throws for a missing
// key, which gtest reports as a failure.
void ExpectSamePackets(const Payloads& written, const Payloads& source) {
    ASSERT_EQ(written.size(), 2u);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(written.at(kind).size(), source.at(kind).size());
        for (size_t i = 0; i < source.at(kind).size(); ++i)
            ASSERT_EQ(written.at(kind)[i], source.at(kind)[i]) << "packet " << i;
    }
}

// Builds the lossless remux of `source` into `out`, no best graph tried,
// lets `check` look at the built graph, then runs it to its end.
void RemuxLosslessly(const std::filesystem::path& source, const char* out,
                     const std::function<void(xTranscodeGraph&)>& check) {
    // The same request as any other test, but with lossless set, which makes the remux strategy
    // the one expected to build the graph.
    GraphConfig request = Request(source, out);
    request.lossless = true;
    xTranscodeGraph graph(&Catalogue());
    // Capture collects the debug output from here on, so its text can be printed on failure and
    // searched for strategy lines.
    Capture capture;
    lumo::ComPtr<IGraphBuilder> built;
    built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
    ASSERT_TRUE(built) << capture.text();
    // A remux decodes nothing: neither a video decoder nor any audio decoder may be in the graph.
    EXPECT_FALSE(graph.VideoDecoder());
    EXPECT_TRUE(graph.AudioDecoders().empty());
    // The best-graph strategy must not even be entered, which shows that the remux came first and
    // succeeded.
    EXPECT_FALSE(capture.Has("BuildingWithBestGraph enter"));
    // check runs on the built graph before it is run, so its expectations see the filters the
    // build chose.
    check(graph);
    ASSERT_TRUE(RunToEnd(built.get()));
    built.reset();
    graph.DestroyGraph();
}

TEST(TranscodeGraph, LosslessRemuxOfAnMp4KeepsEveryPacket) {
    const std::filesystem::path clip = Clip("h264-aac.mp4");
    ASSERT_NO_FATAL_FAILURE(RemuxLosslessly(clip, "lossless.jrf", [](xTranscodeGraph& graph) {
        // Source side, mux and writer only.
        EXPECT_TRUE(graph.Splitter() || graph.SourceFilter());
        EXPECT_TRUE(graph.Mux() && graph.FileWriter() && graph.JRFMux() && graph.MuxAttach());
    }));
    // The written JRF must hold the very payloads the demuxer reads from the MP4, in the same
    // order for each kind.
    ExpectSamePackets(JrfPackets(lumo::test::ScratchPath("lossless.jrf")), SourcePackets(clip));
}

// A JRF source remuxed: both streams, each to its own mux input, packets as
// they were.
TEST(TranscodeGraph, LosslessRemuxOfAJrfKeepsEveryPacket) {
    // The source here is itself the remuxed JRF, so this is a JRF-to-JRF remux.
    const std::filesystem::path source = JrfClip();
    ASSERT_NO_FATAL_FAILURE(RemuxLosslessly(source, "lossless-jrf.jrf", [](xTranscodeGraph& graph) {
        // The probe must report the JRF container, and no encoder of either kind may be present.
        EXPECT_EQ(graph.Container(), E_CON_JRF);
        EXPECT_FALSE(graph.VideoEncoder() || graph.AudioEncoder());
    }));
    // The source side is also read with the JRF reader, so both maps use the same key scheme.
    ExpectSamePackets(JrfPackets(lumo::test::ScratchPath("lossless-jrf.jrf")), JrfPackets(source));
}

// Every container of the catalogue converted into JRF and decoded back: the
// frames, the requested picture size and the sound's length.
TEST(TranscodeGraph, EveryContainerConvertsIntoAJrfThatDecodesBack) {
    // Each row gives a clip, the target codec values, the requested size, and whether a converter
    // is expected. The video targets used are 9 and 30, and the audio targets are 0 and 40.
    const struct {
        const char* clip;
        E_V_CODEC video;
        E_A_CODEC audio;
        int width, height;
        bool converter;  // the decoder's pictures go to the encoder through the converter
    } cases[] = {
        {"h264-aac.mp4", E_V_CODEC(9), E_A_CODEC(0), 128, 96, false},
        {"h264-pcm.mov", E_V_CODEC(30), E_A_CODEC(40), 160, 120, false},
        {"h264-vorbis-2a-srt.mkv", E_V_CODEC(9), E_A_CODEC(40), 192, 144, false},
        {"vp8-vorbis.webm", E_V_CODEC(9), E_A_CODEC(0), 128, 96, false},
        {"mpeg4-mp3.avi", E_V_CODEC(30), E_A_CODEC(0), 160, 120, false},
        {"h264-aac.flv", E_V_CODEC(9), E_A_CODEC(40), 128, 96, false},
        {"mpeg2-mp2.ts", E_V_CODEC(9), E_A_CODEC(0), 160, 120, false},
        {"h264-aac.ts", E_V_CODEC(30), E_A_CODEC(40), 128, 96, false},
        {"h264-aac.m2ts", E_V_CODEC(9), E_A_CODEC(0), 160, 120, false},
        {"mpeg1-mp2.mpg", E_V_CODEC(9), E_A_CODEC(40), 128, 96, false},
        {"wmv2-wma2.wmv", E_V_CODEC(9), E_A_CODEC(0), 160, 120, false},
        {"hevc-ac3.mkv", E_V_CODEC(30), E_A_CODEC(40), 128, 96, true},  // RGB pictures
        {"h264-aac.jrf", E_V_CODEC(9), E_A_CODEC(40), 128, 96, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        // Each clip gets its own output name, so the rows do not overwrite one another's files.
        const std::string name = std::string("convert-") + c.clip + ".jrf";
        GraphConfig request = Request(AnyClip(c.clip), name);
        request.targetVideo = c.video;
        request.targetAudio = c.audio;
        request.audioBitRate = 96'000;
        // Speed is 5 for video target 9 and 2 for the other target, 30.
        request.speed = c.video == E_V_CODEC(9) ? 5 : 2;
        request.width = c.width;
        request.height = c.height;
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
        ASSERT_TRUE(built) << capture.text();
        ASSERT_TRUE(graph.VideoEncoder() && graph.AudioEncoder()) << capture.text();
        // The converter must be present exactly in the rows that expect it; only the HEVC row
        // does.
        EXPECT_EQ(bool(graph.EncoderConverter()), c.converter);
        ASSERT_TRUE(RunToEnd(built.get())) << capture.text();
        built.reset();
        graph.DestroyGraph();

        const std::filesystem::path out = lumo::test::ScratchPath(name);
        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(out.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
        // The output has two streams even for the MKV row, whose source holds two audio streams
        // and a subtitle.
        ASSERT_EQ(reader.Streams().size(), 2u);
        const lumo::test::Decoded d = lumo::test::DecodeJrf(out);
        // Every row expects 75 decoded frames at the requested size, whatever the source's own
        // size.
        EXPECT_EQ(d.frames, 75);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // The sources' own sound runs up to a few codec frames past 3 s.
        EXPECT_GE(d.audioEnd, REFERENCE_TIME(3e7 - 1e7 * 2048 / 44100));
        EXPECT_LE(d.audioEnd, REFERENCE_TIME(3e7 + 1e6));
    }
}

// The strategies run in their order, each with its lines, in every mode.
TEST(TranscodeGraph, StrategiesInOrderWithTheirLines) {
    // Each row lists the debug lines that must appear, in the given order, and the lines that must
    // not appear at all.
    const struct {
        const char* name;
        const char* clip;
        int mode;
        bool lossless;
        std::vector<std::string> lines;  // in this order
        std::vector<std::string> absent;
    } cases[] = {
        {"remux", "h264-aac.mp4", lumo::kModeTranscode, true, {}, {"BuildingWithBestGraph enter\n"}},
        {"transcode, best graph",
         "h264-aac.mp4",
         lumo::kModeTranscode,
         false,
         {"BuildingWithBestGraph enter\n", "BuildingWithBestGraph succeed\n", "BuildingWithBestGraph success\n"},
         {"BuildingWithCheckBytes"}},
        {"remux refused for an AVI",
         "mpeg4-mp3.avi",
         lumo::kModeTranscode,
         true,
         {"BuildingWithBestGraph enter\n", "BuildingWithBestGraph success\n"},
         {}},
        {"transcode, two audio streams",
         "h264-vorbis-2a-srt.mkv",
         lumo::kModeTranscode,
         false,
         {"BuildingWithBestGraph enter\n", "音频数大于1，不走加速链路\n", "BuildingWithBestGraph failed\n",
          "BuildingWithBestGraph succeed\n", "BuildingWithCheckBytes success\n"},
         {}},
        {"pictures, best graph",
         "h264-aac.mp4",
         lumo::kModePictures,
         false,
         {"BuildingWithBestGraph enter\n", "BuildingWithBestGraph success\n"},
         {"BuildingWithBestGraph succeed\n"}},
        {"pictures, two audio streams",
         "h264-vorbis-2a-srt.mkv",
         lumo::kModePictures,
         false,
         {"BuildingWithBestGraph failed\n", "BuildingWithCheckBytes success\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphConfig request = Request(Clip(c.clip), "order.jrf");
        request.lossless = c.lossless;
        request.audioBitRate = 96'000;
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, c.mode));
        ASSERT_TRUE(built) << capture.text();
        // at is the offset just past the previous match, so each expected line must be found after
        // the one before it. A line logged earlier than listed fails the search.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = capture.text().find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in\n" << capture.text();
            at = found + line.size();
        }
        for (const std::string& line : c.absent) EXPECT_FALSE(capture.Has(line)) << line;
        // None of these requests sets accelerate, and in every row the accelerated strategy must
        // stay unentered.
        EXPECT_FALSE(capture.Has("BuildingWithAccelSolution enter\n"));
    }
}

// Sources that never reach a strategy, and the lossless option where it
// does not apply.
TEST(TranscodeGraph, RequestsThatAreRefusedOrFallThrough) {
    {
        // A bare request whose path does not exist: the build must fail before any strategy, with
        // media parsing the only line logged.
        GraphConfig request;
        request.sourcePath = u"/no/such/file.mp4";
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        EXPECT_EQ(graph.BuildGraph(request, lumo::kModeTranscode), nullptr);
        // This is an exact comparison, not a search, so no other line may be logged in this case.
        EXPECT_EQ(capture.text(), "ParserMediaInfo Failed\n");
    }
    {
        // An audio-only clip. In pictures mode the build must return null and the graph must
        // report no video.
        const std::filesystem::path audioOnly =
            lumo::test::MakeClip("sine.m4a", lumo::test::kAudioIn + "-c:a aac -b:a 64k");
        xTranscodeGraph graph(&Catalogue());
        EXPECT_EQ(graph.BuildGraph(Request(audioOnly), lumo::kModePictures), nullptr);
        EXPECT_FALSE(graph.HasVideo());
    }
    {
        // Lossless on an AVI: the remux is not taken and the build falls through to the best-graph
        // strategy. Whatever the build returns is not checked here.
        GraphConfig request = Request(Clip("mpeg4-mp3.avi"));
        request.lossless = true;
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
        // Not remuxed: the other strategies were tried.
        EXPECT_TRUE(capture.Has("BuildingWithBestGraph enter\n")) << capture.text();
    }
}

// The two-audio clip in transcode mode must log the line for more than one audio stream and then
// the best-graph failure. Whatever the build returns is not checked.
TEST(TranscodeGraph, TwoAudioStreamsSkipTheBestGraph) {
    GraphConfig request = Request(Clip("h264-vorbis-2a-srt.mkv"));
    xTranscodeGraph graph(&Catalogue());
    Capture capture;
    lumo::ComPtr<IGraphBuilder> built;
    built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
    EXPECT_TRUE(capture.Has("音频数大于1，不走加速链路\n")) << capture.text();
    EXPECT_TRUE(capture.Has("BuildingWithBestGraph failed\n"));
}

// Two audio streams (440 Hz, 660 Hz) and a subtitle stream: the requested
// audio stream is the one converted, -1 the last; inner stream -1 without a
// subtitle file hides the inner subtitles, while -1 for audio still picks the
// last audio stream.
TEST(TranscodeGraph, StreamChoiceDecidesWhatIsConverted) {
    // Each row picks the audio stream, whether subtitle settings are given and with which inner
    // stream, the expected tone, and whether subtitles are drawn.
    const struct {
        const char* name;
        int audioStream;
        bool subtitleSettings;
        int innerStream;
        double pitch;
        bool subtitlesDrawn;
    } cases[] = {
        {"first audio", 0, false, 0, 440, true},
        {"second audio", 1, false, 0, 660, true},
        {"last audio", -1, false, 0, 660, true},
        {"inner subtitle 0", 0, true, 0, 440, true},
        {"inner subtitle -1: hidden", -1, true, -1, 660, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index in the table names its output, from choice-0.jrf to choice-4.jrf.
        const std::string name = std::string("choice-") + std::to_string(&c - cases) + ".jrf";
        GraphConfig request = Request(Clip("h264-vorbis-2a-srt.mkv"), name);
        request.audioStream = c.audioStream;
        request.audioBitRate = 96'000;
        request.targetVideo = E_V_CODEC(9);
        request.targetAudio = E_A_CODEC(40);
        request.speed = 5;
        request.width = 160;
        request.height = 120;
        if (c.subtitleSettings) {
            // Only the last two rows give subtitle settings; the first three rows, without them,
            // still expect the inner subtitles drawn.
            request.subtitle = std::make_shared<SubtitleConfig>();
            request.subtitle->innerStream = c.innerStream;
        }
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
        ASSERT_TRUE(built) << capture.text();
        // VobSubControl must be present exactly when the row expects subtitles drawn.
        EXPECT_EQ(bool(graph.VobSubControl()), c.subtitlesDrawn);
        // Hidden: no filter takes the subtitle pin (the splitter's pin always
        // carries one stream, so nothing is drawn from it).
        EXPECT_EQ(bool(graph.SubtitleFilter()), c.subtitlesDrawn);
        // Streams leave the splitter when one was loaded, and otherwise the source filter itself.
        IBaseFilter* front = graph.Splitter() ? graph.Splitter() : graph.SourceFilter();
        // Every output pin that offers a subtitle media type must be connected exactly when
        // subtitles are drawn.
        for (const lumo::ComPtr<IPin>& out : lumo::PinsOf(front, PINDIR_OUTPUT)) {
            bool subtitle = false;
            for (const lumo::OwnedMediaType& mt : lumo::TypesOf(out.get()))
                subtitle |= mt->majortype == MEDIATYPE_Subtitle;
            if (subtitle) { EXPECT_EQ(lumo::IsPinConnected(out.get()), c.subtitlesDrawn); }
        }
        ASSERT_TRUE(RunToEnd(built.get())) << capture.text();
        built.reset();
        graph.DestroyGraph();
        const lumo::test::Decoded d = lumo::test::DecodeJrf(lumo::test::ScratchPath(name));
        // The decoded tone shows which audio stream was converted: within 10 Hz of 440 for the
        // first stream and of 660 for the second.
        EXPECT_NEAR(d.pitch, c.pitch, 10);
        EXPECT_EQ(d.frames, 75);
    }
}

// The source description takes the codec of the requested audio stream; -1
// is the last one.
TEST(TranscodeGraph, SourceDescriptionOfTheRequestedAudioStream) {
    // Each row gives the codec expected in the source description for a clip and audio stream
    // index; E_A_CODEC(256) marks the rows expected to have no audio.
    const struct {
        const char* clip;
        int audioStream;
        E_A_CODEC codec;
    } cases[] = {
        {"h264-aac.mp4", 0, E_A_CODEC(0)},
        {"h264-aac.mp4", -1, E_A_CODEC(0)},
        {"h264-aac.mp4", 1, E_A_CODEC(256)},
        {"h264-vorbis-2a-srt.mkv", 1, E_A_CODEC(40)},
        {"h264-vorbis-2a-srt.mkv", -1, E_A_CODEC(40)},
        {"h264-vorbis-2a-srt.mkv", -2, E_A_CODEC(256)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + std::to_string(c.audioStream));
        GraphConfig request = Request(Clip(c.clip));
        request.audioStream = c.audioStream;
        xTranscodeGraph graph(&Catalogue());
        // Only Prepare runs here, so the expectations concern the source description, not a built
        // graph.
        ASSERT_TRUE(graph.Prepare(request, lumo::kModeTranscode));
        EXPECT_EQ(graph.SourceAudioCodec(), c.codec);
        // HasAudio must be false exactly in the rows expecting E_A_CODEC(256): stream 1 of the
        // one-audio MP4 and stream -2 of the MKV.
        EXPECT_EQ(graph.HasAudio(), c.codec != E_A_CODEC(256));
    }
}

// The pin probe on the splitter's pins, and the stream choice by kind.
TEST(TranscodeGraph, ProbeAndStreamChoiceOnASplitter) {
    const std::filesystem::path clip = Clip("h264-vorbis-2a-srt.mkv");
    // One graph object is walked through preparation and loading step by step instead of through
    // BuildGraph.
    xTranscodeGraph probe(&Catalogue());
    ASSERT_TRUE(probe.Prepare(Request(clip), lumo::kModePictures));
    EXPECT_TRUE(probe.HasVideo());
    EXPECT_TRUE(probe.HasAudio());
    EXPECT_TRUE(probe.HasSubtitle());
    EXPECT_EQ(probe.Container(), E_CONTAINER(3));
    EXPECT_EQ(probe.SourceVideoCodec(), E_V_CODEC(9));
    // The reader is loaded before the splitter. The splitter is loaded by its class id, and Attach
    // takes over the reference it returns.
    ASSERT_TRUE(probe.Load_ReaderFilter());
    lumo::ComPtr<IBaseFilter> splitter;
    splitter.Attach(probe.Load_SplitterFilter(GuidFromString("{62F1BFB2-2336-4352-8158-F5AFB1464704}").value()));
    ASSERT_TRUE(splitter);
    EXPECT_EQ(probe.GetStageOutput(lumo::kStageReader), probe.Reader());
    EXPECT_EQ(probe.GetStageOutput(lumo::kStageSource), nullptr);  // the strategies keep the splitter
    // The splitter's stream-select interface lists every stream with flags telling whether it is
    // enabled.
    lumo::ComPtr<IAMStreamSelect> select = splitter.As<IAMStreamSelect>();
    ASSERT_TRUE(select);
    // Audio stream 1 enables the splitter's second audio stream.
    EXPECT_EQ(probe.SelectStreams(-2, 1), S_OK);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    std::vector<LONG> enabledAudio;
    for (DWORD i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        DWORD flags = 0;
        // Only the media type and flags are requested, and each type is freed with DeleteMediaType
        // after it is read.
        ASSERT_EQ(select->Info(LONG(i), &mt, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
        if (mt->majortype == MEDIATYPE_Audio && (flags & AMSTREAMSELECTINFO_ENABLED)) enabledAudio.push_back(LONG(i));
        DeleteMediaType(mt);
    }
    // Exactly one audio stream may remain enabled after the choice.
    ASSERT_EQ(enabledAudio.size(), 1u);
    // Streams: video, audio, audio, subtitle.
    EXPECT_EQ(enabledAudio[0], 2);
}

// A pictures-only build probes the splitter's pins: one pin per kind, the
// picture size of the video pin, no sound in this mode.
TEST(TranscodeGraph, PinProbeOfAPicturesBuild) {
    xTranscodeGraph graph(&Catalogue());
    lumo::ComPtr<IGraphBuilder> built;
    // A full pictures-mode build; the pin counts and picture size it found are read afterwards.
    built.Attach(graph.BuildGraph(Request(Clip("h264-vorbis-2a-srt.mkv")), lumo::kModePictures));
    ASSERT_TRUE(built);
    IBaseFilter* front = graph.Splitter() ? graph.Splitter() : graph.SourceFilter();
    ASSERT_TRUE(front);
    EXPECT_TRUE(graph.NullRenderer());
    EXPECT_EQ(graph.VideoPinCount(), 1);
    EXPECT_EQ(graph.AudioPinCount(), 1);
    EXPECT_EQ(graph.SubtitlePinCount(), 1);
    EXPECT_TRUE(graph.HasVideo());
    // One audio pin is counted, yet HasAudio is false in this mode.
    EXPECT_FALSE(graph.HasAudio());
    EXPECT_TRUE(graph.HasSubtitle());
    // No width or height is requested here, so 160×120 is the size taken from the video pin.
    EXPECT_EQ(graph.PictureWidth(), 160);
    EXPECT_EQ(graph.PictureHeight(), 120);
    ASSERT_TRUE(graph.VideoPin());
    // Decoder, then the post-video filter the pictures are grabbed from.
    ASSERT_TRUE(graph.VideoDecoder());
    ASSERT_TRUE(graph.PostVideo());
    EXPECT_TRUE(graph.PostVideoControl());
    // Both the video stage and the render stage resolve to the post-video filter, so a caller
    // asking for either gets the filter the pictures are grabbed from.
    EXPECT_EQ(graph.GetStageOutput(lumo::kStageVideo), graph.PostVideo());
    EXPECT_EQ(graph.GetStageOutput(lumo::kStageRender), graph.PostVideo());
}

// The accelerated solution only with the option, an H.264 target, no
// subtitle and a hardware encoder.
TEST(TranscodeGraph, AcceleratedOnlyWhenEverythingAllows) {
    // Every row starts from this request, with accelerate on and target 9; only the hardware
    // probe, mode, target and subtitle path change.
    GraphConfig base = Request(Clip("h264-aac.mp4"));
    base.accelerate = true;
    base.targetVideo = E_V_CODEC(9);
    struct Case {
        const char* name;
        bool hardware;
        int mode;
        E_V_CODEC target;
        const char16_t* subtitle;
        bool possible;
    } cases[] = {
        {"all allow", true, lumo::kModeTranscode, E_V_CODEC(9), u"", true},
        {"no hardware", false, lumo::kModeTranscode, E_V_CODEC(9), u"", false},
        {"preview", true, lumo::kModePictures, E_V_CODEC(9), u"", false},
        {"VP8 target", true, lumo::kModeTranscode, E_V_CODEC(30), u"", false},
        {"external subtitle", true, lumo::kModeTranscode, E_V_CODEC(9), u"/x.srt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe is replaced for each row; its lambda captures the row by reference, and the
        // row lives for the whole iteration.
        lumo::SetHardwareProbe([&] { return c.hardware; });
        GraphConfig request = base;
        request.targetVideo = c.target;
        // The empty path is used in every row but one; the external subtitle path is the only
        // difference in its row, and it alone rules acceleration out.
        request.subtitlePath = c.subtitle;
        xTranscodeGraph graph(&Catalogue());
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, c.mode));
        EXPECT_EQ(capture.Has("BuildingWithAccelSolution enter\n"), c.possible) << capture.text();
        // The shipped catalogue has no accelerated solution.
        if (c.possible) { EXPECT_TRUE(capture.Has("BuildingWithAccelSolution GetAccelSolution_Default error\n")); }
        // Whether or not the strategy was entered, the graph must not end up accelerated.
        EXPECT_FALSE(graph.Accelerated());
    }
    // The default probe is put back, so later tests do not call this lambda.
    lumo::SetHardwareProbe({});
}

// An error a filter raises while the task converts reaches the client at once
// as the task's failure, only once, and the run is never reported finished.
TEST(TranscodeTask, AnErrorRaisedInTheGraphFailsTheTask) {
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);  // the process-wide catalogue lies there
    const struct {
        const char* name;
        HRESULT raised;
        int32_t message;
    } cases[] = {
        {"decoder error", VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE},
        {"encoder error", E_OUTOFMEMORY, E_OUTOFMEMORY},
        {"full disk", E_DISK_FULL, LUMO_MSG_DISK_FULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder keeps every callback message along with its task id.
        lumo::test::CoreRecorder client;
        lumo::CTranscodeTask task;
        ASSERT_EQ(task.SetCallBack(&client), 0);
        // Init receives the source and the id 42 that every recorded message must carry.
        ASSERT_EQ(task.Init(lumo::Utf8ToUtf16(Clip("h264-aac.mp4").string()).c_str(), 42), 0);
        TRANSCODE_CONFIG config;
        config.outputPath = lumo::Utf8ToUtf16(lumo::test::ScratchPath("failing.jrf").string());
        config.videoBitrate = 300'000;
        config.audioBitrate = 96'000;
        config.videoCodec = 9;
        config.speed = 12;
        TRANSCODE_TRACK track;
        track.isSource = 1;
        // A single track, marked as the source itself.
        config.tracks.push_back(track);
        ASSERT_EQ(task.SetTranscodeConfig(&config), 0);
        ASSERT_EQ(task.Start(), S_OK);
        // Start must have built the graph; the code reaches into it to raise errors the way a
        // filter would.
        ASSERT_TRUE(task.Graph() && task.Graph()->Graph());
        // Raised the way every filter raises it.
        lumo::ComPtr<IMediaEventSink> sink = lumo::QueryAs<IMediaEventSink>(task.Graph()->Graph());
        ASSERT_TRUE(sink);
        // Two aborts in a row: the first carries the row's code and the second E_FAIL, yet only
        // one failure may reach the client.
        sink->Notify(EC_ERRORABORT, c.raised, 0);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
        // Waits up to 5 s for the first message that is not progress, which is the failure.
        ASSERT_TRUE(
            client.WaitFor([](const auto& m) { return m.message != LUMO_MSG_PROGRESS; }, std::chrono::seconds(5)));
        // The graph runs on to its end; nothing more comes.
        ASSERT_TRUE(lumo::test::WaitForEvent(task.Graph()->Graph(), EC_COMPLETE, nullptr, true));
        EXPECT_EQ(task.Stop(), S_OK);
        // Counts the non-progress messages. Each must be the row's expected code and there must be
        // exactly one, while progress must stay below LUMO_PROGRESS_DONE.
        int failures = 0;
        for (const auto& m : client.Messages()) {
            EXPECT_EQ(m.task, 42);
            if (m.message == LUMO_MSG_PROGRESS) {
                EXPECT_LT(m.value, LUMO_PROGRESS_DONE);
            } else {
                EXPECT_EQ(m.message, c.message);
                ++failures;
            }
        }
        EXPECT_EQ(failures, 1);
    }
}

// The settings' bit rates and speed reach the encoders the task's graph
// holds, and the task's thread count is shared between the video decoder
// and the encoder, across the range users pick.
TEST(TranscodeTask, SettingsReachTheEncoders) {
    // Same working directory as the previous test, so the catalogue is found.
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    // Threads 1 give 1 and 1, 4 give 2 and 2, 8 give 2 and 6, and 16 give 4 and 12. So from 4 up
    // the decoder and encoder counts add up to the task's count. vp8Mode is checked only for video
    // 30, where speed 0 gives 2 and speed 2 gives 0.
    const struct {
        int32_t video, audio;
        int32_t videoBitRate, audioBitRate, speed;
        int32_t vp8Mode;                         // the VP8 record's mode after the speed
        int32_t threads;                         // the task's
        int32_t decoderThreads, encoderThreads;  // how the two share them
    } cases[] = {
        {9, 0, 300'000, 64'000, 5, -1, 1, 1, 1},       {9, 40, 1'500'000, 128'000, 7, -1, 4, 2, 2},
        {9, 0, 8'000'000, 320'000, 12, -1, 16, 4, 12}, {30, 40, 500'000, 96'000, 0, 2, 1, 1, 1},
        {30, 0, 2'500'000, 192'000, 2, 0, 8, 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.videoBitRate));
        lumo::CTranscodeTask task;
        ASSERT_EQ(task.Init(lumo::Utf8ToUtf16(Clip("h264-aac.mp4").string()).c_str(), 7), 0);
        TRANSCODE_CONFIG config;
        config.outputPath = lumo::Utf8ToUtf16(lumo::test::ScratchPath("settings.jrf").string());
        config.videoBitrate = c.videoBitRate;
        config.audioBitrate = c.audioBitRate;
        config.videoCodec = c.video;
        config.audioCodec = c.audio;
        config.speed = c.speed;
        TRANSCODE_TRACK track;
        track.isSource = 1;
        config.tracks.push_back(track);
        ASSERT_EQ(task.SetTranscodeConfig(&config), 0);
        // The thread count is set after the settings and before Start, and the counts read below
        // are the ones the built filters report.
        ASSERT_EQ(task.SetThreadCount(c.threads), 0);
        ASSERT_EQ(task.Start(), S_OK);
        // The graph stays owned by the task; only its filters' settings are read here.
        const xTranscodeGraph& g = *task.Graph();
        // The video decoder is asked through IDecoderThreads for the count it received.
        auto decoder = lumo::QueryAs<IDecoderThreads>(g.VideoDecoder());
        ASSERT_TRUE(decoder);
        int32_t decoderThreads = 0;
        EXPECT_EQ(decoder->GetThreadCount(&decoderThreads), S_OK);
        EXPECT_EQ(decoderThreads, c.decoderThreads);
        // Target 9 is checked through the H.264 encoder, which reports threads, bit rate and speed
        // directly. Target 30 is checked through the VP8 configuration record.
        if (c.video == 9) {
            ASSERT_TRUE(g.H264Encoder());
            int32_t threads = 0;
            EXPECT_EQ(g.H264Encoder()->GetThreadCount(&threads), S_OK);
            EXPECT_EQ(threads, c.encoderThreads);
            int32_t bitRate = 0, speed = 0, extra = 0;
            EXPECT_EQ(g.H264Encoder()->GetBitRate(&bitRate), S_OK);
            EXPECT_EQ(bitRate, c.videoBitRate);
            EXPECT_EQ(g.H264Encoder()->GetSpeed(&speed, &extra), S_OK);
            EXPECT_EQ(speed, c.speed);
        } else {
            ASSERT_TRUE(g.Vp8Config());
            // The VP8 record is a fixed-size byte block whose fields are read as little-endian
            // 32-bit values at the offsets named in lumo::vp8.
            uint8_t record[lumo::vp8::kConfigSize] = {};
            ASSERT_EQ(g.Vp8Config()->GetRecord(record), S_OK);
            EXPECT_EQ(lumo::GetLE32(record + lumo::vp8::kBitRateAt), uint32_t(c.videoBitRate));
            EXPECT_EQ(lumo::GetLE32(record + lumo::vp8::kModeAt), uint32_t(c.vp8Mode));
            EXPECT_EQ(lumo::GetLE32(record + lumo::vp8::kThreadsAt), uint32_t(c.encoderThreads));
        }
        // Audio 40 is checked through the Vorbis encoder's bit rate, and audio 0 through the AAC
        // configuration record, which is read the same way.
        if (c.audio == 40) {
            ASSERT_TRUE(g.VorbisEncoder());
            int32_t bitRate = 0;
            EXPECT_EQ(g.VorbisEncoder()->GetBitRate(&bitRate), S_OK);
            EXPECT_EQ(bitRate, c.audioBitRate);
        } else {
            ASSERT_TRUE(g.AacConfig());
            uint8_t record[lumo::aac::kConfigSize] = {};
            ASSERT_EQ(g.AacConfig()->GetConfig(record), S_OK);
            EXPECT_EQ(lumo::GetLE32(record + lumo::aac::kBitRateAt), uint32_t(c.audioBitRate));
        }
        EXPECT_EQ(task.Stop(), S_OK);
    }
}

TEST(KeepAspectRatio, OutputSizeFollowsTheSourceShapeAndIsEven) {
    // Worked rows: a 1920×800 source asked for 640×480 keeps width 640, and its height
    // 640×800/1920 = 266.67 is cut to 266. For 800×1920 the height 480 stays and the width is
    // 480×800/1920 = 200. For 1000×555 the height 640×555/1000 = 355.2 is cut to 355 and made even
    // as 356.
    const struct {
        const char* name;
        uint8_t keep;
        int32_t container;
        int32_t width, height;     // asked
        int32_t sourceW, sourceH;  // both 0: no video stream
        int32_t outW, outH;
    } cases[] = {
        {"wide source", 1, 4, 640, 480, 1920, 800, 640, 266},
        {"tall source", 1, 4, 640, 480, 800, 1920, 200, 480},
        {"odd result made even", 1, 4, 640, 480, 1000, 555, 640, 356},
        {"not asked", 0, 4, 641, 481, 1920, 800, 641, 481},
        {"container 5 keeps the size", 1, 5, 641, 481, 1920, 800, 641, 481},
        {"negative odd value", 1, 4, -3, 0, 1920, 800, -2, 0},
        {"no video stream", 1, 4, 639, 479, 0, 0, 640, 480},
        {"video stream of width 0", 1, 4, 639, 479, 0, 800, 640, 480},
        {"video stream of height 0", 1, 4, 640, 480, 1920, 0, 640, 480},
    };
    // The returned hook is the previous one; output is silenced for the rows and the old hook is
    // restored after them.
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRANSCODE_CONFIG settings;
        settings.keepAspect = c.keep;
        settings.container = c.container;
        settings.width = c.width;
        settings.height = c.height;
        Lumo_DetailMediaInfo info;
        // When both source sizes are 0, info has no video stream at all; if either is non-zero,
        // info gets one stream with those sizes.
        if (c.sourceW || c.sourceH) {
            info.videoCount = 1;
            info.videoStreams[0]->width = c.sourceW;
            info.videoStreams[0]->height = c.sourceH;
        }
        // Odd values are raised by one to make them even: -3 becomes -2, and 639×479 becomes
        // 640×480 when the source gives no usable shape. keep 0 or container 5 leaves 641×481 as
        // asked.
        lumo::KeepAspectRatio(settings, info);
        EXPECT_EQ(settings.width, c.outW);
        EXPECT_EQ(settings.height, c.outH);
    }
    lumo::SetDebugOutputHook(hook);
}

}  // namespace
