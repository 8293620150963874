// Each encoder at bit rates across the range, over a 20-second generated
// clip: raw media -> encoder -> JRF mux -> File Writer; the file read back,
// its packets re-muxed into Matroska and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "EncoderGraph.h"

using namespace lumo::test;

namespace {

struct Row {
    Codec codec;
    int32_t bitRate;
    bool configureFirst;  // else after connecting, as the core sets bit rates
    bool yv12 = false;
    bool videoInfo2 = false;
    int32_t vp8Mode = -1;
};

std::string Name(const testing::TestParamInfo<Row>& info) {
    const Row& r = info.param;
    return std::string(CodecName(r.codec)) + "_" + std::to_string(r.bitRate / 1000) + "k" +
           (r.configureFirst ? "" : "_late") + (r.yv12 ? "_yv12" : "") + (r.videoInfo2 ? "_vih2" : "");
}

class EncodeToFile : public testing::TestWithParam<Row> {};

constexpr double kSeconds = 20.0;
constexpr int kFrames = 500;  // 20 s at 25 fps

TEST_P(EncodeToFile, DecodesToTheInputAtTheRequestedBitRate) {
    const Row& r = GetParam();
    const auto dir = ScratchDir("encode-" + Name({r, 0}));
    const std::string path = (dir / "out.jrf").string();
    RawClip clip = IsVideo(r.codec) ? VideoClip(kFrames) : AudioClip(kSeconds);
    if (r.yv12) clip.subtype = MEDIASUBTYPE_YV12;
    clip.videoInfo2 = r.videoInfo2;
    EncoderSettings settings;
    settings.bitRate = r.bitRate;
    settings.vp8Mode = r.vp8Mode;
    {
        EncodeGraph g(r.codec, clip, settings, path, r.configureFirst);
        ASSERT_TRUE(g.RunToEnd());
    }

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(path), lumo::jrf::ReadError::None) << reader.ErrorText();
    // The VP8 encoder hands the mux its head flag; the others have none.
    EXPECT_EQ(reader.Head().chunk.flag, r.codec == Codec::Vp8 ? lumo::vp8::kHeaderFlag : 0u);
    ASSERT_EQ(reader.Streams().size(), 1u);
    const MUX_STREAM_DESC& desc = reader.Streams()[0].desc;
    EXPECT_EQ(IsVideo(r.codec) ? desc.video.bitRate : desc.audio.bitRate, uint32_t(r.bitRate))
        << "the format block's bit rate";
    if (IsVideo(r.codec)) {
        EXPECT_EQ(desc.video.width, 320u);
        EXPECT_EQ(desc.video.height, 240u);
        EXPECT_EQ(desc.video.avgTimePerFrame, 400'000u);
        EXPECT_EQ(desc.formatCode, r.codec == Codec::H264 ? lumo::jrf::kFormatMpeg2Video : lumo::jrf::kFormatVideoInfo);
    } else {
        EXPECT_EQ(desc.audio.sampleRate, 44'100u);
        EXPECT_EQ(desc.audio.channels, 2u);
        EXPECT_EQ(desc.formatCode, r.codec == Codec::Aac ? lumo::jrf::kFormatWaveFormatEx : lumo::jrf::kFormatVorbis);
    }
    if (r.codec == Codec::Aac) {
        // AudioSpecificConfig: AAC LC, 44.1 kHz (index 4), two channels.
        // (libavcodec adds the 3-byte extension that says "no SBR".)
        ASSERT_GE(desc.extra.size(), 2u);
        EXPECT_EQ(desc.extra[0], 0x12);
        EXPECT_EQ(desc.extra[1], 0x10);
    }

    JrfStreamPackets packets;
    std::vector<DecodedFrame> frames;
    ReadBackAtBitRate(reader, r.codec, r.bitRate, kSeconds, dir / "out.mkv", packets, frames);
    if (HasFatalFailure()) return;
    if (IsVideo(r.codec)) {
        ASSERT_EQ(frames.size(), size_t(kFrames));
        double first = 1e9, end = 0;
        for (const auto& f : frames) {
            EXPECT_EQ(f.width, 320);
            EXPECT_EQ(f.height, 240);
            first = std::min(first, f.pts);
            end = std::max(end, f.pts + 0.04);
        }
        EXPECT_NEAR(end - first, kSeconds, 0.04);
        ExpectSyncFlagsAreKeyFrames(packets, frames);
    } else {
        int64_t samples = 0;
        for (const auto& f : frames) samples += f.samples;
        // Within one codec frame of the input; the AAC stream keeps the
        // encoder's 1024-sample priming frame in front.
        const int64_t priming = r.codec == Codec::Aac ? 1024 : 0;
        const int64_t frame = r.codec == Codec::Aac ? 1024 : 2048;
        EXPECT_NEAR(double(samples - priming), kSeconds * 44'100, double(frame));
        for (const auto& p : packets.packets) EXPECT_TRUE(p.flags & 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodeToFile,
                         testing::Values(Row{Codec::H264, 300'000, true, false, true},
                                         Row{Codec::H264, 1'200'000, false},
                                         Row{Codec::Vp8, 300'000, true, false, false, lumo::vp8::kModeRealtime},
                                         Row{Codec::Vp8, 1'200'000, false, true}, Row{Codec::Vorbis, 64'000, true},
                                         Row{Codec::Vorbis, 192'000, false}, Row{Codec::Aac, 64'000, true},
                                         Row{Codec::Aac, 192'000, false}),
                         Name);

}  // namespace
