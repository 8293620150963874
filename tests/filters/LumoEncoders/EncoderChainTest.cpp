// Each encoder behind the whole decoding chain, over 20-second clips made
// with ffmpeg: file reader -> splitter -> decoder (-> scaler) -> encoder ->
// JRF mux -> File Writer; the file read back, re-muxed and decoded by ffmpeg
// and held against what ffmpeg decodes from the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../LumoAVDecoder/DecoderGraph.h"
#include "EncoderGraph.h"
#include "IPostVideoControl.h"
#include "tests/common/ClipTable.h"

using namespace lumo::test;

namespace {

constexpr double kSeconds = 20.0;

// A moving pattern with noise, and two tones with noise, so that the
// encoders need their bits; kept at a high quality so the noise stays.
std::filesystem::path SourceClip(bool video) {
    return video ? MakeClip("chain-video.mkv",
                            "-f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -vf noise=alls=24:allf=t "
                            "-c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p -g 25 -keyint_min 25 "
                            "-sc_threshold 0")
                 : MakeClip("chain-audio.mkv",
                            "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*3100*t)+0.2*(random(0)-0.5)|"
                            "0.3*sin(2*PI*660*t)+0.2*sin(2*PI*3100*t)+0.2*(random(1)-0.5):s=44100:d=20' "
                            "-c:a libvorbis -q:a 8");
}

// The bit rate of the audio that ffmpeg's libvorbis encoder writes for the
// same average-rate request on `clip` (its packets alone, as ours are
// counted); 0 when it cannot be measured.
double FfmpegVorbisBitRate(const std::filesystem::path& clip, int32_t bitRate, const std::filesystem::path& dir) {
    const auto ogg = dir / "ffmpeg.ogg";
    if (lumo::test::Run("ffmpeg -nostdin -v error -y -i '" + clip.string() + "' -c:a libvorbis -b:a " +
                        std::to_string(bitRate / 1000) + "k '" + ogg.string() + "'") != 0)
        return 0;
    std::istringstream sizes(
        Capture("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + ogg.string() + "'"));
    double bytes = 0;
    for (std::string line; std::getline(sizes, line);) bytes += std::atof(line.c_str());
    return bytes * 8 / kSeconds;
}

HMODULE PostVideoPlugin() {
    static HMODULE module = LoadModule(LUMO_POSTVIDEO_MODULE);
    return module;
}

// The splitter graph with the decoder, the scaler when asked, the encoder,
// the mux and the writer.
struct ChainGraph {
    PluginGraph g;
    ComPtr<IBaseFilter> decoder, scaler, encoder, mux, writer;

    explicit ChainGraph(const std::filesystem::path& clip) : g(clip) {}

    void Build(Codec codec, const EncoderSettings& settings, int width, int height, const std::string& file) {
        ASSERT_EQ(g.connected, S_OK);
        const bool video = IsVideo(codec);
        decoder = CreateFrom<IBaseFilter>(DecoderPlugin(), video ? CLSID_LumoVideoDecoder : CLSID_LumoAudioDecoder);
        encoder = NewEncoder(codec);
        ASSERT_TRUE(decoder && encoder) << lumo::LastModuleError();
        g.graph->AddFilter(decoder.get(), u"decoder");
        g.graph->AddFilter(encoder.get(), u"encoder");
        ASSERT_EQ(Configure(encoder.get(), codec, settings), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(g.Pin(video ? StreamKind::Video : StreamKind::Audio).get(),
                                         FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
        ComPtr<IPin> decoded = FilterHarness::PinOf(decoder.get(), PINDIR_OUTPUT);
        if (width) {
            scaler = CreateFrom<IBaseFilter>(PostVideoPlugin(), CLSID_LumoPostVideo);
            ASSERT_TRUE(scaler) << lumo::LastModuleError();
            ASSERT_EQ(lumo::QueryAs<IPostVideoControl>(scaler.get())->SetOutputSize(width, height), S_OK);
            g.graph->AddFilter(scaler.get(), u"scaler");
            ASSERT_EQ(
                g.graph->ConnectDirect(decoded.get(), FilterHarness::PinOf(scaler.get(), PINDIR_INPUT).get(), nullptr),
                S_OK);
            decoded = FilterHarness::PinOf(scaler.get(), PINDIR_OUTPUT);
        }
        ASSERT_EQ(
            g.graph->ConnectDirect(decoded.get(), FilterHarness::PinOf(encoder.get(), PINDIR_INPUT).get(), nullptr),
            S_OK);
        AddMuxAndWriter(g.graph.get(), FilterHarness::PinOf(encoder.get(), PINDIR_OUTPUT).get(), codec, file, mux,
                        writer);
    }
};

struct Row {
    Codec codec;
    int32_t bitRate;
    int width = 0, height = 0;  // the scaler's output; 0: no scaler
};

std::string Name(const testing::TestParamInfo<Row>& info) {
    const Row& r = info.param;
    return std::string(CodecName(r.codec)) + "_" + std::to_string(r.bitRate / 1000) + "k" +
           (r.width ? "_" + std::to_string(r.width) + "x" + std::to_string(r.height) : "");
}

// First start and last end of the frames, in seconds; `frame` stands for a
// duration ffprobe does not give.
std::pair<double, double> Span(const std::vector<DecodedFrame>& frames, double frame) {
    double first = 1e9, end = 0;
    for (const auto& f : frames) {
        first = std::min(first, f.pts);
        end = std::max(end, f.pts + (f.duration > 0 ? f.duration : frame));
    }
    return {first, end};
}

int64_t Samples(const std::vector<DecodedFrame>& frames) {
    int64_t n = 0;
    for (const auto& f : frames) n += f.samples;
    return n;
}

class EncodeChain : public testing::TestWithParam<Row> {};

TEST_P(EncodeChain, DecodesToTheSourceAtTheRequestedBitRate) {
    const Row& r = GetParam();
    const bool video = IsVideo(r.codec);
    const auto clip = SourceClip(video);
    ASSERT_FALSE(clip.empty());
    const auto source = DecodeFrames(clip);
    ASSERT_FALSE(source.empty());

    const auto dir = ScratchDir("chain-" + Name({r, 0}));
    const std::string path = (dir / "out.jrf").string();
    EncoderSettings settings;
    settings.bitRate = r.bitRate;
    {
        ChainGraph chain(clip);
        chain.Build(r.codec, settings, r.width, r.height, path);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(RunGraphToEnd(chain.g.graph.get()));
    }

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
    ASSERT_EQ(reader.Streams().size(), 1u);
    JrfStreamPackets packets;
    std::vector<DecodedFrame> frames;
    // libvorbis's average rate without the bit-rate manager lands where its
    // estimate puts it, below the request on this noise: held against what
    // ffmpeg's encoder writes for the same request.
    int32_t expected = r.bitRate;
    if (r.codec == Codec::Vorbis) {
        expected = int32_t(FfmpegVorbisBitRate(clip, r.bitRate, dir));
        ASSERT_GT(expected, 0);
    }
    ReadBackAtBitRate(reader, r.codec, expected, kSeconds, dir / "out.mkv", packets, frames);
    if (HasFatalFailure()) return;
    if (video) {
        const double frame = 1.0 / 25;
        ASSERT_EQ(frames.size(), source.size());
        for (const auto& f : frames) {
            EXPECT_EQ(f.width, r.width ? r.width : source[0].width);
            EXPECT_EQ(f.height, r.height ? r.height : source[0].height);
        }
        const auto [first, end] = Span(frames, frame);
        const auto [sourceFirst, sourceEnd] = Span(source, frame);
        EXPECT_NEAR(end - first, sourceEnd - sourceFirst, frame);
        ExpectSyncFlagsAreKeyFrames(packets, frames);
    } else {
        // Within one codec frame of the source's samples; the AAC stream
        // keeps the encoder's 1024-sample priming frame in front.
        const int64_t priming = r.codec == Codec::Aac ? 1024 : 0;
        const double frame = r.codec == Codec::Aac ? 1024 : 2048;
        EXPECT_NEAR(double(Samples(frames) - priming), double(Samples(source)), frame);
        for (const auto& p : packets.packets) EXPECT_TRUE(p.flags & 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodeChain,
                         testing::Values(Row{Codec::H264, 250'000}, Row{Codec::H264, 1'000'000, 256, 192},
                                         Row{Codec::Vp8, 250'000, 256, 192}, Row{Codec::Vp8, 1'000'000},
                                         Row{Codec::Vorbis, 64'000}, Row{Codec::Vorbis, 160'000},
                                         Row{Codec::Aac, 64'000}, Row{Codec::Aac, 160'000}),
                         Name);

}  // namespace

// An average-rate request costs what ffmpeg's libvorbis encoder spends on it:
// libvorbis's own estimate of the rate, without the bit-rate manager that
// pads a plain tone up towards the request.
TEST(VorbisEncoder, PlainToneAtFfmpegsBitRate) {
    const auto clip = MakeClip("chain-tone.mkv",
                               "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2 "
                               "-c:a libvorbis -q:a 8");
    ASSERT_FALSE(clip.empty());
    for (const int32_t bitRate : {64'000, 128'000, 192'000}) {
        SCOPED_TRACE(bitRate);
        const auto dir = ScratchDir("tone-" + std::to_string(bitRate / 1000));
        const std::string path = (dir / "out.jrf").string();
        EncoderSettings settings;
        settings.bitRate = bitRate;
        {
            ChainGraph chain(clip);
            chain.Build(Codec::Vorbis, settings, 0, 0, path);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(RunGraphToEnd(chain.g.graph.get()));
        }
        lumo::jrf::CJRFReader reader;
        ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
        JrfStreamPackets packets;
        std::string error;
        ASSERT_TRUE(StreamPackets(reader, Codec::Vorbis, packets, error)) << error;

        const double ffmpegRate = FfmpegVorbisBitRate(clip, bitRate, dir);
        ASSERT_GT(ffmpegRate, 0);
        const double ours = double(packets.payloadBytes) * 8 / kSeconds;
        // Our decoder hands the encoder 16-bit samples, ffmpeg's hands it
        // floats: a little more to code in ours.
        EXPECT_NEAR(ours / ffmpegRate, 1.0, 0.15) << ours << " against " << ffmpegRate << " bit/s";
        // A plain tone needs far less than the request.
        EXPECT_LT(ours, 0.8 * bitRate);
    }
}
