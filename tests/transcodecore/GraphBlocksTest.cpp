// The graph's building blocks on generated clips, in a catalogue where the
// sound filter and the text subtitle filter are stand-ins that report their
// calls, and an accelerated solution with a stand-in hardware encoder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IHardwareEncoderConfig.h"
#include "IVobSubControl.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/TestWindowTarget.h"
#include "tests/common/ClipTable.h"
#include "tests/common/DebugCapture.h"
#include "transcodecore/GraphPins.h"
#include "transcodecore/HardwareEncoder.h"
#include "transcodecore/MediaInfoLibrary.h"
#include "transcodecore/TranscodeGraph.h"

namespace {

using Capture = lumo::test::DebugCapture;
using lumo::GraphConfig;
using lumo::xTranscodeGraph;

// Only the first occurrence of from is replaced. If from is missing, that is a fatal gtest
// failure, but ASSERT_NE returns from Replace alone, so the caller carries on with the text
// unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The stand-ins (FakeFilterPlugin.cpp): the accelerated encoder, the fake
// source and its decoders; priorities compared unsigned put -1 and -2 first.
constexpr char kFakeEntries[] = R"(
  <filter name="Accelerated H264" path="testing/fake_filter.so" clsid="{3CE2DF04-B62E-4B14-8F11-0510DFEB04FF}" capacity="0" enable="1"/>
  <filter name="Fake Source" path="testing/fake_filter.so" clsid="{5A1E0004-0000-4000-8000-000000000004}" capacity="1" enable="1"/>
  <filter name="Fake Video Decoder" path="testing/fake_filter.so" clsid="{5A1E0008-0000-4000-8000-000000000008}" capacity="4" enable="1">
    <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{5A1E00A0-0000-4000-8000-0000000000A0}" pri="1"/>
  </filter>
  <filter name="Fake Video Refuser" path="testing/fake_filter.so" clsid="{5A1E0009-0000-4000-8000-000000000009}" capacity="4" enable="1">
    <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{5A1E00A0-0000-4000-8000-0000000000A0}" pri="-2"/>
  </filter>
  <filter name="Fake Audio Spare" path="testing/fake_filter.so" clsid="{5A1E0005-0000-4000-8000-000000000005}" capacity="8" enable="1">
    <intype major="{73647561-0000-0010-8000-00AA00389B71}" sub="{5A1E00A1-0000-4000-8000-0000000000A1}" pri="5"/>
  </filter>
  <filter name="Fake Audio Refuser" path="testing/fake_filter.so" clsid="{5A1E0007-0000-4000-8000-000000000007}" capacity="8" enable="1">
    <intype major="{73647561-0000-0010-8000-00AA00389B71}" sub="{5A1E00A1-0000-4000-8000-0000000000A1}" pri="-1"/>
  </filter>
  <filter name="Fake Audio Decoder" path="testing/fake_filter.so" clsid="{5A1E0006-0000-4000-8000-000000000006}" capacity="8" enable="1">
    <intype major="{73647561-0000-0010-8000-00AA00389B71}" sub="{5A1E00A1-0000-4000-8000-0000000000A1}" pri="100"/>
  </filter>
)";

// The shipped catalogue with the stand-ins, and optionally classes moved to
// the refusing plug-in.
std::string CatalogueText(std::initializer_list<const char*> refused = {}) {
    {
        // Reads the whole catalogue file named by LUMO_CATALOGUE_SOURCE into one string. Every
        // edit below works on that copy and never on the file itself.
        std::ifstream in(LUMO_CATALOGUE_SOURCE);
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        // Both plug-ins are pointed at the test library, whose calls appear as "fake ..." lines
        // that the tests search for in the debug capture. Replace fails the test if the shipped
        // path text is not found.
        Replace(xml, "path=\"LumoSoundFilter.so\"", "path=\"testing/fake_filter.so\"");
        Replace(xml, "path=\"LumoTextSubtitle.so\"", "path=\"testing/fake_filter.so\"");
        // The extra entries go in just before the closing tag, so they join the existing filter
        // list rather than forming a new section.
        Replace(xml, "</LumoFilter>", kFakeEntries + std::string("</LumoFilter>"));
        // Adds a check-byte map for the MP4 container that names the source class from
        // kFakeEntries. FakeSourceProbeDecodersAndMixer relies on it to find its source by
        // content.
        Replace(xml, "<FilterMaps>",
                "<FilterMaps><map value=\"MP4\"><CB str=\"0,4,,46414B45\"/>"
                "<FILTER clsid=\"{5A1E0004-0000-4000-8000-000000000004}\"/></map>");
        // Appends, before the closing tag, a solution record naming a decoder class for H264 video
        // in an MP4 container.
        Replace(xml, "</Filters>",
                "<solution><Container><MP4/></Container><Video><H264>"
                "<Decoder clsid=\"{CFFC118A-BBB7-4317-9516-586F6733B28A}\"/></H264></Video></solution></Filters>");
        // For each refused class, the path attribute nearest before its clsid is taken as that
        // filter's own path and swapped for the refusing library. Only the first place the clsid
        // appears is edited. An unknown clsid fails the test and is skipped.
        for (const char* clsid : refused) {
            const size_t at = xml.find(std::string("clsid=\"") + clsid);
            const size_t path = xml.rfind("path=\"", at);
            EXPECT_TRUE(at != std::string::npos && path != std::string::npos) << clsid;
            if (at == std::string::npos || path == std::string::npos) continue;
            // path + 6 skips the six characters of path=" so that end lands on the closing quote.
            // The replacement then covers the whole attribute, including that quote.
            const size_t end = xml.find('"', path + 6);
            xml.replace(path, end + 1 - path, "path=\"testing/fake_refusing.so\"");
        }
        return xml;
    }
}

// The catalogue is parsed once, on first use, and shared by every test that takes it unmodified. A
// parse failure is reported as a test failure, but the object is still returned. Tests that need
// refused classes parse their own copy instead.
const lumo::FilterConfig& BlocksCatalogue() {
    static const lumo::FilterConfig catalogue = [] {
        lumo::FilterConfig c;
        EXPECT_TRUE(c.Parse(CatalogueText().c_str()));
        return c;
    }();
    return catalogue;
}

// Looks the name up in the shared clip table and generates that clip. An unknown name records a
// failure and yields an empty path, so Request then fails its detail check.
std::filesystem::path Clip(const std::string& name) {
    for (const lumo::test::ClipCase& c : lumo::test::Clips())
        if (name == c.name) return lumo::test::MakeClip(c.name, c.args);
    ADD_FAILURE() << "no clip " << name;
    return {};
}

// The media info library is a static, loaded once from the program folder and kept for the
// process. Every request writes to the same scratch output, asks for video, uses a 96000 audio bit
// rate and sets a default target video code that tests may override.
GraphConfig Request(const std::filesystem::path& source) {
    static lumo::transcodecore::MediaInfoLibrary library(lumo::ProgramFolder(), "LumoMediaInfo.so");
    GraphConfig r;
    r.sourcePath = lumo::Utf8ToUtf16(source.string());
    r.outputPath = lumo::Utf8ToUtf16(lumo::test::ScratchPath("blocks.jrf").string());
    // GetFileDetail must return more than zero and fill mediaInfo, which the graph uses to plan
    // its streams.
    EXPECT_GT(library.GetFileDetail(r.sourcePath.c_str(), &r.mediaInfo), 0);
    r.videoWanted = true;
    r.audioBitRate = 96000;
    r.targetVideo = E_V_CODEC(9);
    return r;
}

// A built graph with its builder held.
struct Built {
    // Members are destroyed in reverse order, so builder is released before graph is torn down.
    // Attach takes the reference BuildGraph hands back without adding one, and a failed build
    // leaves builder empty, which each test checks first.
    explicit Built(const GraphConfig& request, int mode = lumo::kModeTranscode) : graph(&BlocksCatalogue()) {
        builder.Attach(graph.BuildGraph(request, mode));
    }
    xTranscodeGraph graph;
    lumo::ComPtr<IGraphBuilder> builder;
};

// Returns GUID_NULL for a null filter, so a comparison with an expected class fails instead of
// crashing when a step left no filter.
CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    if (filter) filter->GetClassID(&clsid);
    return clsid;
}

TEST(GraphBlocks, AcceleratedEncoderTakesItsRecord) {
    // The probe decides whether hardware counts as present. It is reset to an empty function at
    // the end so later tests see the default.
    lumo::SetHardwareProbe([] { return true; });
    GraphConfig request = Request(Clip("h264-aac.mp4"));
    request.accelerate = true;
    Capture capture;
    Built built(request);
    ASSERT_TRUE(built.builder) << capture.text();
    EXPECT_TRUE(capture.Has("BuildingWithAccelSolution enter\n")) << capture.text();
    EXPECT_TRUE(capture.Has("!!!load_AccelEncoder begin\n"));
    EXPECT_FALSE(capture.Has("load_AccelEncoder error\n"));
    // Accelerated must hold, and the video encoder must be the hardware class, with mux and writer
    // still present behind it.
    ASSERT_TRUE(built.graph.Accelerated()) << capture.text();
    EXPECT_EQ(ClassOf(built.graph.VideoEncoder()), CLSID_HardwareH264Encoder);
    EXPECT_TRUE(built.graph.Mux() && built.graph.FileWriter());

    // The configuration interface is queried from the encoder the graph chose, so the raw record
    // that SetEncoderConfigure writes can be read back.
    lumo::ComPtr<IHardwareEncoderConfig> config = lumo::QueryAs<IHardwareEncoderConfig>(built.graph.VideoEncoder());
    ASSERT_TRUE(config);
    const struct {
        int width, height, bitRate;
    } sizes[] = {{320, 240, 300'000}, {1280, 720, 2'500'999}, {1920, 1080, 12'000'000}};
    // Each size is applied to the same encoder in turn and the record is read after each call, so
    // every call must overwrite the fields of the one before.
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.width);
        ASSERT_EQ(built.graph.SetEncoderConfigure(s.width, s.height, s.bitRate), S_OK);
        uint8_t record[kHardwareEncoderRecordSize] = {};
        ASSERT_EQ(config->GetEncoderRecord(&record), S_OK);
        const struct {
            size_t offset;
            uint32_t value;
        } fields[] = {{0, 77},
                      {4, 0},
                      {8, 30},
                      {12, 3},
                      {16, 0},
                      {24, 1},
                      {28, uint32_t(s.width)},
                      {32, uint32_t(s.height)},
                      {40, 100},
                      {44, 100},
                      {48, 2},
                      {52, 2},
                      {56, 1},
                      {60, uint32_t(s.bitRate / 1000)},
                      {64, 0}};
        // Fields are read as little-endian 32-bit words. The bit rate is stored in thousands with
        // integer division: 2'500'999 becomes 2500 and 12'000'000 becomes 12000. Width and height
        // go in as given.
        for (const auto& f : fields) EXPECT_EQ(lumo::GetLE32(record + f.offset), f.value) << "offset " << f.offset;
        // The fields not written keep what the encoder had.
        for (size_t offset : {20u, 36u, 68u})
            for (size_t i = offset; i < offset + 4; ++i) EXPECT_EQ(record[i], uint8_t(0x80 + i)) << "byte " << i;
    }
    lumo::SetHardwareProbe({});
}

TEST(GraphBlocks, WithoutAcceleratedEncoderTheRecordIsNotTouched) {
    // With the probe off, acceleration is requested but the accelerated solution is never entered.
    // The software encoder is chosen instead.
    lumo::SetHardwareProbe([] { return false; });
    GraphConfig request = Request(Clip("h264-aac.mp4"));
    request.accelerate = true;
    Capture capture;
    Built built(request);
    ASSERT_TRUE(built.builder) << capture.text();
    EXPECT_FALSE(capture.Has("BuildingWithAccelSolution enter\n"));
    EXPECT_FALSE(built.graph.Accelerated());
    EXPECT_EQ(ClassOf(built.graph.VideoEncoder()), CLSID_LumoX264Encoder);
    // Without an accelerated encoder, SetEncoderConfigure returns 0 and writes no record.
    EXPECT_EQ(built.graph.SetEncoderConfigure(640, 480, 1'000'000), 0);
    lumo::SetHardwareProbe({});
}

// Speed and bit rates reach the encoders; read back through their interfaces.
TEST(GraphBlocks, EncoderSettingsReadBack) {
    // Each case builds its own graph. The video code selects the VP8 or the x264 encoder and the
    // audio code selects AAC or Vorbis, as the class checks below expect.
    const struct {
        const char* name;
        E_V_CODEC video;
        E_A_CODEC audio;
        int32_t speed, audioBitRate;
    } cases[] = {
        {"H.264 fastest, AAC low", E_V_CODEC(9), E_A_CODEC(0), 5, 32'000},
        {"H.264 slowest, AAC high", E_V_CODEC(9), E_A_CODEC(0), 12, 320'000},
        {"VP8, Vorbis low", E_V_CODEC(30), E_A_CODEC(2), 10, 64'000},
        {"H.264 medium, Vorbis high", E_V_CODEC(9), E_A_CODEC(2), 10, 256'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.targetVideo = c.video;
        request.targetAudio = c.audio;
        request.speed = c.speed;
        request.audioBitRate = c.audioBitRate;
        Capture capture;
        Built built(request);
        ASSERT_TRUE(built.builder) << capture.text();
        xTranscodeGraph& g = built.graph;
        // For VP8 only the VP8 config interface is expected, with no H264 interface. Otherwise the
        // speed reads back unchanged, and the second value is 15 in every case.
        if (c.video == E_V_CODEC(30)) {
            EXPECT_EQ(ClassOf(g.VideoEncoder()), CLSID_LumoVp8Encoder);
            EXPECT_TRUE(g.Vp8Config());
            EXPECT_FALSE(g.H264Encoder());
        } else {
            EXPECT_EQ(ClassOf(g.VideoEncoder()), CLSID_LumoX264Encoder);
            ASSERT_TRUE(g.H264Encoder());
            int32_t speed = 0, extra = 0;
            ASSERT_EQ(g.H264Encoder()->GetSpeed(&speed, &extra), S_OK);
            EXPECT_EQ(speed, c.speed);
            EXPECT_EQ(extra, 15);
        }
        // AAC stores the bit rate as a little-endian word at offset 12 of its config record, while
        // Vorbis reports it through GetBitRate. Both must equal the requested value exactly, e.g.
        // 320'000.
        if (c.audio == E_A_CODEC(0)) {
            EXPECT_EQ(ClassOf(g.AudioEncoder()), CLSID_LumoAacEncoder);
            ASSERT_TRUE(g.AacConfig());
            uint8_t record[lumo::aac::kConfigSize] = {};
            ASSERT_EQ(g.AacConfig()->GetConfig(record), S_OK);
            EXPECT_EQ(lumo::GetLE32(record + 12), uint32_t(c.audioBitRate));
        } else {
            EXPECT_EQ(ClassOf(g.AudioEncoder()), CLSID_LumoVorbisEncoder);
            ASSERT_TRUE(g.VorbisEncoder());
            int32_t bitRate = 0;
            ASSERT_EQ(g.VorbisEncoder()->GetBitRate(&bitRate), S_OK);
            EXPECT_EQ(bitRate, c.audioBitRate);
        }
        // The mux, its JRF and attach interfaces and the writer must all exist. The video and
        // audio stages each end at their encoder.
        EXPECT_TRUE(g.Mux() && g.JRFMux() && g.MuxAttach() && g.FileWriter());
        EXPECT_EQ(g.GetStageOutput(lumo::kStageVideo), g.VideoEncoder());
        EXPECT_EQ(g.GetStageOutput(lumo::kStageAudio), g.AudioEncoder());
    }
}

// The sound filter sits behind the single audio decoder (no mixer); a volume
// of 101..1000 percent is passed in tenths.
TEST(GraphBlocks, SoundFilterAndAmplification) {
    // The volume is passed in tenths with truncation: 150 gives 15, 101 gives 10 and 1000 gives
    // 100. The values 100, 1001 and 0 make no amplification call at all.
    const struct {
        int32_t volume;
        const char* call;  // null: no amplification
    } cases[] = {{150, "fake SetAmplification 15\n"},
                 {101, "fake SetAmplification 10\n"},
                 {1000, "fake SetAmplification 100\n"},
                 {100, nullptr},
                 {1001, nullptr},
                 {0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.volume = c.volume;
        Capture capture;
        Built built(request);
        ASSERT_TRUE(built.builder) << capture.text();
        xTranscodeGraph& g = built.graph;
        // The clip has one audio stream, so there is one decoder and no mixer. The sound filter
        // and its amplify interface are present whatever the volume, and transcode mode is set on
        // it in every case.
        ASSERT_EQ(g.AudioDecoders().size(), 1u);
        EXPECT_FALSE(g.AudioMixer());
        EXPECT_EQ(ClassOf(g.SoundFilter()), CLSID_LumoSoundFilter);
        EXPECT_TRUE(g.Amplify());
        EXPECT_TRUE(capture.Has("fake SetTranscodeMode\n"));
        if (c.call) {
            EXPECT_TRUE(capture.Has(c.call)) << capture.text();
        } else {
            EXPECT_FALSE(capture.Has("fake SetAmplification")) << capture.text();
        }
    }
}

// An external text subtitle: the alignment's top and bottom exchanged, the
// font by value, then the colours.
TEST(GraphBlocks, TextSubtitleSettings) {
    // Each pair is the alignment given and the one expected at the filter: 2 and 8 swap, while 5
    // and 10 pass unchanged.
    const struct { int32_t alignment, passed; } cases[] = {{2, 8}, {8, 2}, {5, 5}, {10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.externalSubtitle = true;
        request.subtitlePath = lumo::Utf8ToUtf16(lumo::test::SubtitleFile().string());
        // The settings object is shared through the request. The face name is written one
        // character at a time and stays terminated because the font was zeroed first.
        auto settings = std::make_shared<SubtitleConfig>();
        settings->font = {};
        settings->font.lfHeight = -24;
        settings->font.lfFaceName[0] = u'S';
        settings->font.lfFaceName[1] = u'a';
        settings->font.lfFaceName[2] = u'n';
        settings->font.lfFaceName[3] = u's';
        settings->alignment = c.alignment;
        settings->textColor = 0x00FFFF;
        settings->outlineColor = 0x102030;
        request.subtitle = settings;
        Capture capture;
        Built built(request);
        ASSERT_TRUE(built.builder) << capture.text();
        xTranscodeGraph& g = built.graph;
        EXPECT_EQ(ClassOf(g.SubtitleFilter()), CLSID_LumoTextSubtitle);
        EXPECT_TRUE(g.SubtitleControl());
        // The calls must appear in this order as one contiguous block: load with the file path and
        // 0, alignment with two zeros, font height and name, then the colours in decimal, with
        // 0x00FFFF as 65535 and 0x102030 as 1056816.
        const std::string expected = "fake LoadSubtitle " + lumo::test::SubtitleFile().string() +
                                     " 0\nfake SetAlignment " + std::to_string(c.passed) +
                                     " 0 0\nfake SetFont -24 Sans\nfake SetTextColor 65535\n"
                                     "fake SetOutlineColor 1056816\n";
        EXPECT_TRUE(capture.Has(expected)) << capture.text();
        // Behind the subtitle filter: the post-video filter, then the encoder.
        ASSERT_TRUE(g.PostVideo());
        // The render stage ends at the post-video filter, not at the subtitle filter.
        EXPECT_EQ(g.GetStageOutput(lumo::kStageRender), g.PostVideo());
    }
}

// The VobSub filter's style record from the subtitle settings, read back from
// the real filter.
TEST(GraphBlocks, VobSubStyleFromTheSettings) {
    // Prepare is used instead of BuildGraph, so only the VobSub filter is loaded, by class from
    // the catalogue, and it is styled directly.
    xTranscodeGraph graph(&BlocksCatalogue());
    ASSERT_TRUE(graph.Prepare(Request(Clip("h264-aac.mp4")), lumo::kModeTranscode));
    lumo::ComPtr<IBaseFilter> filter;
    filter.Attach(graph.LoadFilter(CLSID_LumoVobSub));
    ASSERT_TRUE(filter);
    lumo::ComPtr<IVobSubControl> control = filter.As<IVobSubControl>();
    ASSERT_TRUE(control);
    // storedAlignment equals alignment, so VobSub receives the alignment unswapped, unlike the
    // text filter. The size is three quarters of the font height's magnitude: -24 gives 18.0, -16
    // gives 12.0 and -48 gives 36.0.
    const struct {
        int32_t alignment, height;
        int32_t textColor, outlineColor;
        int32_t storedAlignment;
        double size;
        uint8_t textAlpha, outlineAlpha;
    } cases[] = {
        {2, -24, -1, 0xFFFFFF, 2, 18.0, 0, 255},
        {8, -16, 0x00FF00, 0, 8, 12.0, 0xFF, 0},
        {5, -48, int32_t(0x80FFFFFF), 0x40000000, 5, 36.0, 0x7F, 0xC0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        SubtitleConfig settings;
        settings.path = u"x.idx";
        settings.font = {};
        settings.font.lfHeight = c.height;
        settings.font.lfWeight = 400;
        settings.font.lfItalic = 1;
        settings.font.lfFaceName[0] = u'D';
        settings.font.lfFaceName[1] = u'V';
        settings.alignment = c.alignment;
        settings.textColor = c.textColor;
        settings.outlineColor = c.outlineColor;
        // The style is applied through the control, and GetStyle then returns the raw record. The
        // checks compare raw offsets with the fields ReadStyleRecord decodes, so both readings
        // must agree.
        ASSERT_EQ(lumo::ApplySubtitleStyle(control.get(), &settings), S_OK);
        uint8_t record[kVobSubStyleSize] = {};
        ASSERT_EQ(control->GetStyle(record), S_OK);
        VOBSUB_STYLE style;
        lumo::vobsub::ReadStyleRecord(record, &style);
        EXPECT_EQ(lumo::GetLE32(record + 16), uint32_t(c.storedAlignment));
        EXPECT_EQ(style.alignment, c.storedAlignment);
        EXPECT_EQ(lumo::vobsub::GetDouble(record + 88), c.size);
        EXPECT_EQ(style.fontName, u"DV");
        EXPECT_EQ(style.fontWeight, 400);
        EXPECT_EQ(style.italic, 1);
        // The text colour keeps only its low 24 bits, so -1 reads back as 0xFFFFFF, while the
        // outline colour is stored whole. The expected text alpha is 0xFF minus the colour's top
        // byte: -1 gives 0, 0x00FF00 gives 0xFF and 0x80FFFFFF gives 0x7F. Byte 75 is 255 in every
        // case.
        EXPECT_EQ(style.colors[0], uint32_t(c.textColor) & 0xFFFFFF);
        EXPECT_EQ(style.colors[2], uint32_t(c.outlineColor));
        EXPECT_EQ(record[72], c.textAlpha);
        EXPECT_EQ(record[74], c.outlineAlpha);
        EXPECT_EQ(record[75], 255);
    }
    // A null control or null settings gives E_POINTER. Default settings suffice here, since only
    // the null arguments are tested.
    SubtitleConfig settings;
    EXPECT_EQ(lumo::ApplySubtitleStyle(nullptr, &settings), E_POINTER);
    EXPECT_EQ(lumo::ApplySubtitleStyle(control.get(), nullptr), E_POINTER);
}

// Playback: the enhanced renderer from the presenter library with our EVR
// presenter, and the sound renderer made by CoCreateInstance.
TEST(GraphBlocks, PlaybackRenderers) {
    // Points PulseAudio at a socket path that does not exist, so no sound server is reached. The
    // sound renderer is still expected to be created and named.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    auto target = std::make_shared<lumo::TestWindowTarget>();
    // The registered target's handle becomes the owner window. The inner block ends, destroying
    // the graph, before the handle is unregistered.
    const HWND window = lumo::RegisterWindowTarget(target);
    GraphConfig request = Request(Clip("h264-aac.mp4"));
    request.audioWanted = true;
    request.ownerWindow = window;
    {
        Capture capture;
        Built built(request, lumo::kModePlayback);
        ASSERT_TRUE(built.builder) << capture.text();
        xTranscodeGraph& g = built.graph;
        ASSERT_TRUE(g.VideoRenderer());
        FILTER_INFO info{};
        ASSERT_EQ(g.VideoRenderer()->QueryFilterInfo(&info), S_OK);
        // QueryFilterInfo hands back a counted reference to the graph, which is released at once
        // so the graph's count is left unchanged.
        if (info.pGraph) info.pGraph->Release();
        EXPECT_EQ(std::u16string(info.achName), u"Enhanced Video Renderer (Customized presenter)");
        EXPECT_TRUE(g.PresenterControl());
        EXPECT_TRUE(g.DisplayControl());
        EXPECT_TRUE(capture.Has("Install EVR Presenter OK!\n")) << capture.text();
        EXPECT_FALSE(capture.Has("Connect video render failed\n")) << capture.text();
        ASSERT_TRUE(g.AudioRenderer());
        // The sound renderer's class and its name must match, whether the name comes from the
        // graph's accessor or from the filter itself.
        EXPECT_EQ(ClassOf(g.AudioRenderer()), CLSID_DSoundRender);
        EXPECT_EQ(g.AudioRendererName(), u"Default DirectSound Device");
        ASSERT_EQ(g.AudioRenderer()->QueryFilterInfo(&info), S_OK);
        if (info.pGraph) info.pGraph->Release();
        EXPECT_EQ(std::u16string(info.achName), u"Default DirectSound Device");
        // No encoders, mux or writer in playback.
        EXPECT_FALSE(g.VideoEncoder() || g.AudioEncoder() || g.Mux() || g.FileWriter());
    }
    lumo::UnregisterWindowTarget(window);
}

// PIN_INFO carries a counted reference to the owning filter, which is released here. A null pin or
// a failed query gives an empty name.
std::string PinName(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
    if (info.pFilter) info.pFilter->Release();
    return lumo::Utf16ToUtf8(info.achName);
}

// Returns where line first appears at or after from. On a miss it records a failure and returns
// npos, and passing npos on as from makes every later search miss too.
size_t Position(const std::string& text, const std::string& line, size_t from = 0) {
    const size_t at = text.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
    return at;
}

// A source of three video pins and two audio pins (found by its check
// bytes): the pin probe keeps the video pin of the highest bit rate, the
// automatic searches take the catalogue's candidates in unsigned priority
// order, and the two audio decoders are joined by the mixer before the
// sound filter.
TEST(GraphBlocks, FakeSourceProbeDecodersAndMixer) {
    // Writes a 256-byte file of four header bytes and 252 zeros, so the source has to be found by
    // content through the catalogue's check-byte map.
    const std::filesystem::path file = lumo::test::ScratchPath("fake-source.bin");
    {
        std::ofstream out(file, std::ios::binary);
        out << "FAKE" << std::string(252, '\0');
    }
    // The request is built from the real clip for its media details, then the source path is
    // swapped for the scratch file.
    GraphConfig request = Request(Clip("h264-aac.mp4"));
    request.sourcePath = lumo::Utf8ToUtf16(file.string());
    Capture capture;
    Built built(request);
    ASSERT_TRUE(built.builder) << capture.text();
    xTranscodeGraph& g = built.graph;
    EXPECT_TRUE(capture.Has("BuildingWithCheckBytes success\n")) << capture.text();
    EXPECT_EQ(ClassOf(g.SourceFilter()), GuidFromString("{5A1E0004-0000-4000-8000-000000000004}").value());

    // Of the three video pins, the probe is expected to keep the one named Video 2, at 320x240
    // with a 16:9 aspect.
    EXPECT_EQ(g.VideoPinCount(), 3);
    EXPECT_EQ(g.AudioPinCount(), 2);
    EXPECT_EQ(g.SubtitlePinCount(), 0);
    EXPECT_EQ(PinName(g.VideoPin()), "Video 2");
    EXPECT_EQ(g.PictureWidth(), 320);
    EXPECT_EQ(g.PictureHeight(), 240);
    EXPECT_EQ(g.AspectX(), 16);
    EXPECT_EQ(g.AspectY(), 9);

    // Video: the refuser (priority -2) is tried before the decoder (1).
    const std::string& text = capture.text();
    // Priorities compare as unsigned 32-bit values, so -2 counts as 4294967294 and goes before 1.
    // The refuser must therefore be created first and the decoder after it.
    const size_t refuser = Position(text, "fake created video refuser\n");
    Position(text, "fake created video decoder\n", refuser);
    EXPECT_EQ(ClassOf(g.VideoDecoder()), GuidFromString("{5A1E0008-0000-4000-8000-000000000008}").value());
    // Audio: per pin the refuser (-1), then the decoder (100); the spare (5) never.
    size_t at = 0;
    // For each of the two audio pins, -1 (4294967295) comes before 100, and 100 accepts, so the
    // spare at 5 is never reached. Each search starts after the previous match, so all four lines
    // must appear in this order.
    for (int pin = 0; pin < 2; ++pin) {
        at = Position(text, "fake created audio refuser\n", at);
        at = Position(text, "fake created audio decoder\n", at);
    }
    EXPECT_FALSE(capture.Has("fake created audio spare")) << text;
    ASSERT_EQ(g.AudioDecoders().size(), 2u);
    ASSERT_TRUE(g.AudioMixer());
    EXPECT_EQ(ClassOf(g.AudioMixer()), CLSID_LumoAudioMixer);
    // Every output pin of both decoders must be connected, feeding the mixer that sits ahead of
    // the sound filter.
    for (const auto& decoder : g.AudioDecoders())
        for (const auto& out : lumo::PinsOf(decoder.get(), PINDIR_OUTPUT)) EXPECT_TRUE(lumo::IsPinConnected(out.get()));
    ASSERT_TRUE(g.SoundFilter());
    EXPECT_EQ(g.GetStageOutput(lumo::kStageAudio), g.AudioEncoder());
}

// In a conversion the post-video filter scales to the output size when both
// sides are given; the encoder takes the scaled picture.
TEST(GraphBlocks, PostVideoOutputSize) {
    // Each case gives the requested size and the expected output. When either side is zero no
    // scaling is requested and the output stays at 160x120; 320x0 gives the same result.
    const struct {
        int32_t width, height;
        LONG outW, outH;
    } cases[] = {{240, 180, 240, 180}, {64, 48, 64, 48}, {1280, 720, 1280, 720}, {0, 0, 160, 120}, {320, 0, 160, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.width = c.width;
        request.height = c.height;
        Capture capture;
        Built built(request);
        ASSERT_TRUE(built.builder) << capture.text();
        xTranscodeGraph& g = built.graph;
        ASSERT_TRUE(g.PostVideo() && g.PostVideoControl());
        const auto outputs = lumo::PinsOf(g.PostVideo(), PINDIR_OUTPUT);
        ASSERT_EQ(outputs.size(), 1u);
        // ConnectionMediaType fills mt with an allocated format block. CreateMediaType copies it
        // into an owned type, and FreeMediaType then releases the local one.
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(outputs[0]->ConnectionMediaType(&mt), S_OK);
        const lumo::OwnedMediaType held(CreateMediaType(&mt));
        FreeMediaType(mt);
        ASSERT_TRUE(held->pbFormat);
        // The header is read from whichever video format the connection uses. The height may be
        // negative for a top-down picture, hence the abs.
        const BITMAPINFOHEADER* bmi = held->formattype == FORMAT_VideoInfo2
                                          ? &reinterpret_cast<const VIDEOINFOHEADER2*>(held->pbFormat)->bmiHeader
                                          : &reinterpret_cast<const VIDEOINFOHEADER*>(held->pbFormat)->bmiHeader;
        EXPECT_EQ(bmi->biWidth, c.outW);
        EXPECT_EQ(std::abs(bmi->biHeight), c.outH);
    }
}

// Catalogue classes that the refusal tests make refuse.
constexpr const char* kConverter = "{272D77A0-A852-4851-ADA4-9091FEAD4C86}";
// These classes are at file scope because the next test refuses them as well.
constexpr const char* kColour = "{1643E180-90F5-11CE-97D5-00AA0055595A}";
constexpr const char* kPostVideo = "{98BD835B-3B46-4952-BB5F-F6F7EA7586A0}";

// Steps whose filter refuses every connection: their messages, what is left
// in the graph, and whether the conversion is still built.
TEST(GraphBlocks, RefusedConnectionsGiveTheStepsMessages) {
    // Class ids of the steps refused in this test, passed to CatalogueText to repoint their
    // filters.
    constexpr const char* kSound = "{6E756F73-15A3-4ECE-98C0-D9CD2744F5A8}";
    constexpr const char* kText = "{EC517BDD-7EFA-4B7A-A82A-64EF252D25B4}";
    constexpr const char* kVobSub = "{9852A670-F845-491B-9BE6-EBD841B8A613}";
    constexpr const char* kAccel = "{3CE2DF04-B62E-4B14-8F11-0510DFEB04FF}";
    constexpr const char* kMux = "{36B426DE-B820-49C8-94F8-4754C0C6E604}";
    constexpr const char* kWriter = "{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}";
    const std::string srt = lumo::test::SubtitleFile().string();
    // The lines must all appear in the log and none of absent may appear. built says whether
    // BuildGraph should still return a graph despite the refusals.
    const struct {
        const char* name;
        std::initializer_list<const char*> refused;
        std::string subtitle;  // external subtitle file
        bool accelerate;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        bool built;
    } cases[] = {
        {"sound filter", {kSound}, "", false, {"Connect Lumo sound filter failed!"}, {}, true},
        {"text subtitle and both converters",
         {kText, kConverter, kColour},
         srt,
         false,
         {"Connect Lumo SubTitle FAILED!Try to load color space converter!",
          "Connect to color space converter 1 failed!\n", "Load Load_ColorSpaceTrans1 Failed!"},
         {"Connect Lumo SubTitle to color space converter failed!"},
         true},
        {"text subtitle behind a converter",
         {kText},
         srt,
         false,
         {"Connect Lumo SubTitle FAILED!Try to load color space converter!",
          "Connect Lumo SubTitle to color space converter failed!"},
         {"Load Load_ColorSpaceTrans1 Failed!"},
         true},
        {"post-video filter",
         {kPostVideo},
         "",
         false,
         {"Connect Lumo postvideo FAILED!Try to load color space converter!",
          "Connect Lumo postvideo to color space converter failed!"},
         {},
         true},
        {"post-video filter and both converters",
         {kPostVideo, kConverter, kColour},
         "",
         false,
         {"Connect Lumo postvideo FAILED!Try to load color space converter!", "Load Load_ColorSpaceTrans1 Failed!"},
         {"Connect Lumo postvideo to color space converter failed!"},
         true},
        {"VobSub filter", {kVobSub}, "/clips/film.idx", false, {"Connect Vob subtitle  failed!"}, {}, true},
        {"accelerated encoder",
         {kAccel},
         "",
         true,
         {"!!!load_AccelEncoder begin\n", "load_AccelEncoder error\n", "BuildingWithBestGraph success\n"},
         {},
         true},
        {"mux",
         {kMux},
         "",
         false,
         {"ffmpeg ConnectFilterDirect v failed\n", "Load LoadJRFMux failed\n", "LoadJRFMux faild\n",
          "Building Graph failed\n"},
         {},
         false},
        {"file writer",
         {kWriter},
         "",
         false,
         {"Load Load_FileWriter failed\n", "Load_FileWriter faild\n", "Building Graph failed\n"},
         {"BuildingWithBestGraph succeed\n"},
         false},
    };
    // Hardware is reported present for every case, so the accelerated case reaches the encoder
    // load and then falls back to the best graph.
    lumo::SetHardwareProbe([] { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumo::FilterConfig catalogue;
        // Each case parses its own catalogue copy with its classes repointed to the refusing
        // library, leaving the shared catalogue untouched.
        ASSERT_TRUE(catalogue.Parse(CatalogueText(c.refused).c_str()));
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.accelerate = c.accelerate;
        // The subtitle is marked external only for the text subtitle file. The .idx path is passed
        // as a non-external subtitle, and the VobSub case expects it to reach the VobSub filter.
        if (!c.subtitle.empty()) {
            request.subtitlePath = lumo::Utf8ToUtf16(c.subtitle);
            request.externalSubtitle = c.subtitle == srt;
        }
        xTranscodeGraph graph(&catalogue);
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModeTranscode));
        EXPECT_EQ(bool(built), c.built) << capture.text();
        for (const std::string& line : c.lines) EXPECT_TRUE(capture.Has(line)) << line << " in\n" << capture.text();
        for (const std::string& line : c.absent) EXPECT_FALSE(capture.Has(line)) << line << " in\n" << capture.text();
        if (!built) continue;
        // No refused filter stays in the graph.
        lumo::ComPtr<IEnumFilters> filters;
        ASSERT_EQ(built->EnumFilters(filters.Put()), S_OK);
        IBaseFilter* f = nullptr;
        // Next returns a counted reference for each filter, which is released once its class is
        // read. No refused class may remain in the built graph.
        while (filters->Next(1, &f, nullptr) == S_OK) {
            const CLSID clsid = ClassOf(f);
            f->Release();
            for (const char* refused : c.refused) EXPECT_NE(clsid, GuidFromString(refused).value()) << refused;
        }
        // Every case that builds still has its mux and writer and is not accelerated, the
        // accelerated case included.
        EXPECT_TRUE(graph.Mux() && graph.FileWriter());
        EXPECT_FALSE(graph.Accelerated());
    }
    lumo::SetHardwareProbe({});
}

// Counts the entries under /proc/self/task, one per thread of this process on Linux.
int ThreadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A stream without its encoder and a pictures graph without its grabber are
// no success: the build fails and leaves no filter, module or thread.
TEST(GraphBlocks, MissingStepsFailTheBuildAndLeaveNothingBehind) {
    constexpr const char* kX264 = "{BEFF6FA5-87E3-44B5-86C8-95F931BDF590}";
    constexpr const char* kVp8 = "{18DA3D07-385A-49AE-988B-AEC49F3A47A7}";
    constexpr const char* kAac = "{88F36DB6-D898-40B5-B409-466A0EECC26A}";
    constexpr const char* kVorbis = "{5C94FE86-B93B-467F-BFC3-BD6C91416F9B}";
    const struct {
        const char* name;
        std::initializer_list<const char*> refused;
        int mode;
        E_V_CODEC video;
        E_A_CODEC audio;
        std::vector<std::string> lines;
    } cases[] = {
        {"H.264 encoder",
         {kX264},
         lumo::kModeTranscode,
         E_V_CODEC(9),
         E_A_CODEC(0),
         {"Load video encoder failed\n", "Wanted stream without encoder\n", "BuildingWithBestGraph failed\n"}},
        {"VP8 encoder",
         {kVp8},
         lumo::kModeTranscode,
         E_V_CODEC(30),
         E_A_CODEC(40),
         {"Load video encoder failed\n", "Wanted stream without encoder\n"}},
        {"AAC encoder",
         {kAac},
         lumo::kModeTranscode,
         E_V_CODEC(9),
         E_A_CODEC(0),
         {"Load audio encoder failed\n", "Load_AudioEncoderAuto faild\n", "Wanted stream without encoder\n"}},
        {"Vorbis encoder",
         {kVorbis},
         lumo::kModeTranscode,
         E_V_CODEC(30),
         E_A_CODEC(40),
         {"Load audio encoder failed\n", "Wanted stream without encoder\n"}},
        {"frame grabber",
         {kPostVideo, kConverter, kColour},
         lumo::kModePictures,
         E_V_CODEC(9),
         E_A_CODEC(0),
         {"Pictures graph without frame grabber\n"}},
    };
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first thread
    // The baseline is taken after the warm-up thread, so the builds across all cases must end with
    // exactly this many threads.
    const int threadsBefore = ThreadsOfThisProcess();
    // Each case repoints its classes, expects BuildGraph to return null, and then checks that no
    // graph, filter, mux, writer, splitter or source is left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumo::FilterConfig catalogue;
        ASSERT_TRUE(catalogue.Parse(CatalogueText(c.refused).c_str()));
        GraphConfig request = Request(Clip("h264-aac.mp4"));
        request.targetVideo = c.video;
        request.targetAudio = c.audio;
        xTranscodeGraph graph(&catalogue);
        Capture capture;
        // The general failure line must be logged in every case, on top of each case's own lines,
        // and no success line may appear.
        EXPECT_EQ(graph.BuildGraph(request, c.mode), nullptr);
        for (const std::string& line : c.lines) EXPECT_TRUE(capture.Has(line)) << line << " in\n" << capture.text();
        EXPECT_TRUE(capture.Has("Building Graph failed\n")) << capture.text();
        EXPECT_FALSE(capture.Has("BuildingWithBestGraph succeed\n")) << capture.text();
        EXPECT_EQ(graph.Graph(), nullptr);
        EXPECT_EQ(graph.LoadedFilterCount(), 0u);
        EXPECT_FALSE(graph.Mux() || graph.FileWriter() || graph.Splitter() || graph.SourceFilter());
    }
    // All five failed builds together must leave no extra thread running.
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

// Without the presenter library the enhanced renderer comes from the
// catalogue, still with our EVR presenter, and without a presenter control.
TEST(GraphBlocks, PlaybackWithoutThePresenterLibrary) {
    // Same PulseAudio setting as in PlaybackRenderers, so no sound server is reached here either.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    auto target = std::make_shared<lumo::TestWindowTarget>();
    const HWND window = lumo::RegisterWindowTarget(target);
    GraphConfig request = Request(Clip("h264-aac.mp4"));
    request.ownerWindow = window;
    {
        xTranscodeGraph graph(&BlocksCatalogue());
        // The library is set before BuildGraph so its lookup fails. The renderer then comes from
        // the catalogue by class under its plain name, without a presenter control, while the
        // display control and the presenter message are still expected.
        graph.SetPresenterLibrary(u"NoSuchPaneForge.so");
        Capture capture;
        lumo::ComPtr<IGraphBuilder> built;
        built.Attach(graph.BuildGraph(request, lumo::kModePlayback));
        ASSERT_TRUE(built) << capture.text();
        ASSERT_TRUE(graph.VideoRenderer());
        EXPECT_EQ(ClassOf(graph.VideoRenderer()), CLSID_EnhancedVideoRenderer);
        FILTER_INFO info{};
        ASSERT_EQ(graph.VideoRenderer()->QueryFilterInfo(&info), S_OK);
        if (info.pGraph) info.pGraph->Release();
        EXPECT_EQ(std::u16string(info.achName), u"Enhanced Video Renderer");
        EXPECT_FALSE(graph.PresenterControl());
        EXPECT_TRUE(graph.DisplayControl());
        EXPECT_TRUE(capture.Has("Install EVR Presenter OK!\n")) << capture.text();
        EXPECT_FALSE(capture.Has("Connect video render failed\n")) << capture.text();
    }
    // Unregistered only after the block has destroyed the graph that used the window.
    lumo::UnregisterWindowTarget(window);
}

}  // namespace
