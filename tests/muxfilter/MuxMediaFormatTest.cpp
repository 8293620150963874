// Stream descriptions built from the inputs' media types: values, extra
// data, and format blocks that do not hold what they state.
#include <gtest/gtest.h>

#include <cstring>

#include "JRFFormat.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"
#include "platform/MediaType.h"

namespace {

MuxConfig Config() {
    // Value-initialised, so the bytes after the copied codec names stay zero.
    MuxConfig c{};
    std::memcpy(c.videoCodec, "H264", 4);
    std::memcpy(c.audioCodec, "VORBIS", 6);
    return c;
}

// Takes the format bytes as given, with no size check, so the tests can claim lengths that do not
// match the struct.
CMediaType Block(const GUID& major, const GUID& sub, const GUID& format, const void* data, ULONG length) {
    CMediaType mt(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&format);
    mt.SetFormat(static_cast<const BYTE*>(data), length);
    return mt;
}

TEST(MuxMediaFormat, VideoBlocksGiveTheirValues) {
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = 900'000;
    vih.AvgTimePerFrame = 0;
    vih.bmiHeader.biWidth = 640;
    // A negative height is expected back as its own bit pattern, uint32_t(-360).
    vih.bmiHeader.biHeight = -360;
    vih.bmiHeader.biBitCount = 12;
    vih.bmiHeader.biCompression = 0x34363248;
    vih.bmiHeader.biSizeImage = 1234;
    MUX_STREAM_DESC d;
    ASSERT_EQ(DescribeMediaType(Block(MEDIATYPE_Video, MEDIASUBTYPE_H264_Encoder, FORMAT_VideoInfo, &vih, sizeof vih),
                                Config(), d),
              S_OK);
    EXPECT_EQ(d.kind, lumo::jrf::kStreamKindVideo);
    EXPECT_EQ(d.subType, MEDIASUBTYPE_H264);  // stored under the common subtype
    EXPECT_EQ(d.formatCode, lumo::jrf::kFormatVideoInfo);
    EXPECT_EQ(d.video.width, 640u);
    EXPECT_EQ(d.video.height, uint32_t(-360));
    EXPECT_EQ(d.video.bitCount, 12u);
    EXPECT_EQ(d.video.imageSize, 1234u);
    EXPECT_EQ(d.video.bitRate, 900'000u);
    // The block states a frame time of 0, and the description is expected to carry 333,667
    // instead.
    EXPECT_EQ(d.video.avgTimePerFrame, 333'667u);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.codecName), "H264");

    // MPEG-2: the VIDEOINFOHEADER2 values, the MPEG-2 fields and the sequence header.
    const uint8_t seq[5] = {0, 0, 1, 0xB3, 7};
    // The sequence header runs on past the struct from dwSequenceHeader, so the block is sized for
    // it, and only the fields before that offset are copied from m.
    std::vector<uint8_t> block(SizeOfMpeg2VideoInfo(sizeof seq));
    MPEG2VIDEOINFO m{};
    m.hdr.AvgTimePerFrame = 0x1'0000'0000LL + 400'000;  // the low 32 bits count
    m.hdr.dwPictAspectRatioX = 16;
    m.hdr.dwPictAspectRatioY = 9;
    m.hdr.dwInterlaceFlags = 3;
    m.cbSequenceHeader = sizeof seq;
    m.dwProfile = 4;
    m.dwLevel = 8;
    m.dwFlags = 2;
    std::memcpy(block.data(), &m, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq, sizeof seq);
    ASSERT_EQ(DescribeMediaType(Block(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, block.data(),
                                      ULONG(block.size())),
                                Config(), d),
              S_OK);
    EXPECT_EQ(d.formatCode, lumo::jrf::kFormatMpeg2Video);
    EXPECT_EQ(d.video.avgTimePerFrame, 400'000u);
    EXPECT_EQ(d.video.aspectX, 16u);
    EXPECT_EQ(d.video.interlaceFlags, 3u);
    EXPECT_EQ(d.video.mpeg2Profile, 4u);
    EXPECT_EQ(d.video.mpeg2Level, 8u);
    EXPECT_EQ(d.video.mpeg2Flags, 2u);
    EXPECT_EQ(d.extra, std::vector<uint8_t>(seq, seq + sizeof seq));

    // A format the mux does not read: kind, types and codec name only.
    ASSERT_EQ(DescribeMediaType(Block(MEDIATYPE_Video, MEDIASUBTYPE_VP80, FORMAT_None, nullptr, 0), Config(), d), S_OK);
    EXPECT_EQ(d.kind, lumo::jrf::kStreamKindVideo);
    // d still holds the MPEG-2 results here, so a zero format code and frame time show that these
    // fields are cleared rather than left over.
    EXPECT_EQ(d.formatCode, 0);
    EXPECT_EQ(d.video.avgTimePerFrame, 0u);
}

TEST(MuxMediaFormat, AudioBlocksGiveTheirValues) {
    const uint8_t extra[3] = {1, 2, 3};
    std::vector<uint8_t> block(sizeof(WAVEFORMATEX) + sizeof extra);
    WAVEFORMATEX w{};
    w.wFormatTag = 0xFF;
    w.nChannels = 2;
    w.nSamplesPerSec = 44'100;
    w.nAvgBytesPerSec = 16'000;
    w.wBitsPerSample = 16;
    w.cbSize = sizeof extra;
    std::memcpy(block.data(), &w, sizeof w);
    std::memcpy(block.data() + sizeof w, extra, sizeof extra);
    MUX_STREAM_DESC d;
    ASSERT_EQ(DescribeMediaType(
                  Block(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block.data(), ULONG(block.size())),
                  Config(), d),
              S_OK);
    EXPECT_EQ(d.kind, lumo::jrf::kStreamKindAudio);
    EXPECT_EQ(d.formatCode, lumo::jrf::kFormatWaveFormatEx);
    EXPECT_EQ(d.audio.formatTag, 0xFFu);
    // 10,000,000 / 44,100 is 226.757…, and × 1024 that is 232,199.5, kept as 232,199.
    EXPECT_EQ(d.audio.frameDuration, 232'199u);  // 10,000,000 / 44,100 x 1024, truncated
    // Taken from nAvgBytesPerSec: 16,000 bytes × 8 = 128,000 bits a second.
    EXPECT_EQ(d.audio.bitRate, 128'000u);
    EXPECT_EQ(d.extra, std::vector<uint8_t>(extra, extra + sizeof extra));
    EXPECT_STREQ(reinterpret_cast<const char*>(d.codecName), "VORBIS");

    uint8_t vorbis[24] = {};
    lumo::PutLE32(vorbis + kVorbisRateOffset, 48'000);
    lumo::PutLE32(vorbis + kVorbisBitRateOffset, 96'000);
    vorbis[kVorbisChannelsOffset] = 6;
    ASSERT_EQ(DescribeMediaType(
                  Block(MEDIATYPE_Audio, MEDIASUBTYPE_VorbisEncoded, FORMAT_VorbisEncoded, vorbis, sizeof vorbis),
                  Config(), d),
              S_OK);
    EXPECT_EQ(d.formatCode, lumo::jrf::kFormatVorbis);
    EXPECT_EQ(d.audio.sampleRate, 48'000u);
    EXPECT_EQ(d.audio.channels, 6u);
    // The Vorbis block carries no sample size, yet 16 is expected.
    EXPECT_EQ(d.audio.bitsPerSample, 16u);
    // 10,000,000 / 48,000 is 208.33, kept as 208: one sample's duration, not a 1024-sample frame
    // as for PCM.
    EXPECT_EQ(d.audio.frameDuration, 208u);
    EXPECT_EQ(d.audio.bitRate, 96'000u);
}

TEST(MuxMediaFormat, BlocksShorterThanTheyClaimAreRefused) {
    VIDEOINFOHEADER vih{};
    VIDEOINFOHEADER2 vih2{};
    WAVEFORMATEX w{};
    w.nSamplesPerSec = 44'100;
    w.cbSize = 4;  // but no bytes follow
    WAVEFORMATEX noRate{};
    MPEG1VIDEOINFO m1{};
    // States 100 header bytes while the block below is sized for 4.
    m1.cbSequenceHeader = 100;
    uint8_t vorbis[24] = {};
    uint8_t vorbisNegative[24] = {};
    lumo::PutLE32(vorbisNegative + kVorbisRateOffset, 44'100);
    // Read as a signed byte, 0xFF is −1.
    vorbisNegative[kVorbisChannelsOffset] = 0xFF;
    const struct {
        const char* name;
        GUID major, sub, format;
        const void* data;
        ULONG length;
    } cases[] = {
        {"VIDEOINFOHEADER one byte short", MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, &vih, sizeof vih - 1},
        {"VIDEOINFOHEADER without a block", MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, nullptr, 0},
        {"VIDEOINFOHEADER2 given a VIDEOINFOHEADER", MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo2, &vih2,
         sizeof(VIDEOINFOHEADER)},
        {"sequence header beyond the block", MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video, FORMAT_MPEGVideo, &m1,
         SizeOfMpeg1VideoInfo(4)},
        {"WAVEFORMATEX extra bytes beyond the block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &w,
         sizeof w},
        {"WAVEFORMATEX short", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &w, 14},
        {"WAVEFORMATEX without a sample rate", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &noRate,
         sizeof noRate},
        {"Vorbis block short", MEDIATYPE_Audio, MEDIASUBTYPE_VorbisEncoded, FORMAT_VorbisEncoded, vorbis, 20},
        {"Vorbis without a sample rate", MEDIATYPE_Audio, MEDIASUBTYPE_VorbisEncoded, FORMAT_VorbisEncoded, vorbis,
         sizeof vorbis},
        {"Vorbis with negative channels", MEDIATYPE_Audio, MEDIASUBTYPE_VorbisEncoded, FORMAT_VorbisEncoded,
         vorbisNegative, sizeof vorbisNegative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MUX_STREAM_DESC d;
        // A marker value: every refusal must leave the description as it was.
        d.kind = 99;
        EXPECT_EQ(DescribeMediaType(Block(c.major, c.sub, c.format, c.data, c.length), Config(), d),
                  VFW_E_INVALIDMEDIATYPE);
        EXPECT_EQ(d.kind, 99);  // untouched
    }
}

}  // namespace
