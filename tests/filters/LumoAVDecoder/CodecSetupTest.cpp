// The media types of the splitter read back as codecs, and format blocks
// whose lengths do not hold.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/CodecSetup.h"
#include "media/formats/RawVideo.h"
#include "media/source/AvDemuxer.h"
#include "media/source/MediaTypes.h"
#include "platform/ByteOrder.h"
#include "tests/common/ClipTable.h"

namespace lumo::test {
namespace {

using lumo::avsource::AvDemuxer;
using lumo::avsource::StreamKind;
using lumo::decoder::CodecSetup;
using lumo::decoder::CodecSetupOf;
using lumo::decoder::LengthPrefixedToAnnexB;

// The same type with its format block cut to `length` bytes, in a buffer of
// exactly that size.
CMediaType Cut(const CMediaType& mt, ULONG length) {
    CMediaType cut = mt;
    cut.ResetFormatBuffer();
    if (length > 0) cut.SetFormat(mt.Format(), length);
    return cut;
}

// Every video and audio stream of every clip maps back to its codec, and
// every shorter copy of its format block is refused, never over-read.
TEST(CodecSetup, SplitterTypesMapBackAndCutBlocksAreRefused) {
    int checked = 0;
    for (const ClipCase& c : Clips()) {
        const auto file = MakeClip(c.name, c.args);
        ASSERT_FALSE(file.empty()) << c.name;
        AvDemuxer d;
        ASSERT_TRUE(d.OpenFile(file.string()).ok());
        for (const auto& s : d.Streams()) {
            if (!s.hasMediaType || (s.kind != StreamKind::Video && s.kind != StreamKind::Audio)) continue;
            SCOPED_TRACE(std::string(c.name) + " stream " + std::to_string(s.index));
            CodecSetup setup;
            ASSERT_TRUE(CodecSetupOf(s.mediaType, setup).ok());
            EXPECT_EQ(setup.codec, s.codec);
            EXPECT_EQ(setup.kind, s.kind == StreamKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
            if (s.kind == StreamKind::Video) {
                EXPECT_EQ(setup.width, 160);
                EXPECT_EQ(setup.height, 120);
                EXPECT_EQ(setup.frameTime, 400000);
            } else {
                EXPECT_TRUE(setup.sampleRate == 44100 || setup.sampleRate == 48000) << setup.sampleRate;
                EXPECT_EQ(setup.channels, 1);
            }
            const bool vorbis = s.mediaType.formattype == FORMAT_VorbisFormat;
            for (ULONG n = 0; n < s.mediaType.FormatLength(); ++n) {
                CodecSetup cut;
                const bool ok = CodecSetupOf(Cut(s.mediaType, n), cut).ok();
                EXPECT_EQ(ok, vorbis && n >= 21) << n;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 22);
}

// The splitter's generic type names its codec by id: decoders of every kind
// open from it, with the tag, bits and extra data; a record cut short, or an
// id of the other kind, is refused.
TEST(CodecSetup, GenericTypesNameTheirCodec) {
    const std::vector<uint8_t> extra = {1, 2, 3};
    const struct {
        AVMediaType kind;
        AVCodecID codec;
    } cases[] = {{AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS},      {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3},
                 {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16BE}, {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_ALAC},
                 {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_DNXHD},     {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_PRORES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(avcodec_get_name(c.codec));
        AVCodecParameters* par = avcodec_parameters_alloc();
        ASSERT_TRUE(par);
        par->codec_type = c.kind;
        par->codec_id = c.codec;
        par->codec_tag = 0x31;
        par->bits_per_coded_sample = 16;
        par->width = 256;
        par->height = 144;
        par->sample_rate = 48000;
        av_channel_layout_default(&par->ch_layout, 2);
        par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = int(extra.size());
        lumo::avsource::StreamFacts facts;
        facts.rotation = 90;
        CMediaType mt;
        const bool typed = lumo::avsource::MediaTypeFromCodec(*par, facts, mt).ok();
        avcodec_parameters_free(&par);
        ASSERT_TRUE(typed);
        CodecSetup s;
        ASSERT_TRUE(CodecSetupOf(mt, s).ok());
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.codecTag, 0x31u);
        EXPECT_EQ(s.extra, extra);
        if (c.kind == AVMEDIA_TYPE_AUDIO) {
            EXPECT_EQ(s.bitsPerSample, 16);
            EXPECT_EQ(s.sampleRate, 48000);
            EXPECT_EQ(s.channels, 2);
        } else {
            EXPECT_EQ(s.width, 256);
            EXPECT_EQ(s.height, 144);
            EXPECT_EQ(s.rotation, 90u);
        }
        // Cut into the record: refused, never over-read.
        const ULONG whole = mt.FormatLength();
        for (ULONG n = whole - ULONG(extra.size()) - 1; n + 16 + extra.size() > whole; --n) {
            CodecSetup cut;
            EXPECT_FALSE(CodecSetupOf(Cut(mt, n), cut).ok()) << n;
        }
        // The id of a codec of the other kind.
        BYTE* record = mt.Format() + whole - extra.size() - 16;
        PutLE32(record, uint32_t(c.kind == AVMEDIA_TYPE_AUDIO ? AV_CODEC_ID_H264 : AV_CODEC_ID_AAC));
        CodecSetup wrong;
        EXPECT_FALSE(CodecSetupOf(mt, wrong).ok());
    }
}

// Lengths inside a block that run past it.
TEST(CodecSetup, LengthsPastTheBlockAreRefused) {
    // MPEG2VIDEOINFO whose sequence header is longer than what follows.
    CMediaType m2(&MEDIATYPE_Video);
    m2.SetSubtype(&MEDIASUBTYPE_AVC1);
    m2.SetFormatType(&FORMAT_MPEG2Video);
    auto* m = reinterpret_cast<MPEG2VIDEOINFO*>(m2.AllocFormatBuffer(SizeOfMpeg2VideoInfo(8)));
    m->hdr.bmiHeader.biWidth = 16;
    m->hdr.bmiHeader.biHeight = 16;
    m->dwFlags = 4;
    m->cbSequenceHeader = 9;
    CodecSetup s;
    EXPECT_FALSE(CodecSetupOf(m2, s).ok());
    m->cbSequenceHeader = 0xFFFFFFFF;
    EXPECT_FALSE(CodecSetupOf(m2, s).ok());
    // A parameter set whose length runs past the sequence header.
    m->cbSequenceHeader = 8;
    uint8_t* seq = reinterpret_cast<uint8_t*>(m->dwSequenceHeader);
    PutBE16(seq, 7);
    EXPECT_FALSE(CodecSetupOf(m2, s).ok());
    PutBE16(seq, 6);
    EXPECT_TRUE(CodecSetupOf(m2, s).ok());
    EXPECT_EQ(s.nalLengthSize, 4);
    EXPECT_EQ(s.extra.size(), 10u);

    // A bitmap header that counts more codec data than the block holds.
    CMediaType v2(&MEDIATYPE_Video);
    const GUID mp4v = FourccSubtype(0x5634504D);
    v2.SetSubtype(&mp4v);
    v2.SetFormatType(&FORMAT_VideoInfo2);
    auto* h = reinterpret_cast<VIDEOINFOHEADER2*>(v2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2) + 4));
    h->bmiHeader.biWidth = 16;
    h->bmiHeader.biHeight = 16;
    h->bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + 5;
    EXPECT_FALSE(CodecSetupOf(v2, s).ok());
    h->bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + 4;
    EXPECT_TRUE(CodecSetupOf(v2, s).ok());
    EXPECT_EQ(s.codec, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(s.extra.size(), 4u);

    // WAVEFORMATEX whose extra bytes run past the block.
    CMediaType a(&MEDIATYPE_Audio);
    const GUID aac = FourccSubtype(0xFF);
    a.SetSubtype(&aac);
    a.SetFormatType(&FORMAT_WaveFormatEx);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(a.AllocFormatBuffer(sizeof(WAVEFORMATEX) + 2));
    w->wFormatTag = 0xFF;
    w->nChannels = 2;
    w->nSamplesPerSec = 48000;
    w->cbSize = 3;
    EXPECT_FALSE(CodecSetupOf(a, s).ok());
    w->cbSize = 2;
    EXPECT_TRUE(CodecSetupOf(a, s).ok());
    EXPECT_EQ(s.codec, AV_CODEC_ID_AAC);
    // An extensible header shorter than its fields.
    w->wFormatTag = 0xFFFE;
    EXPECT_FALSE(CodecSetupOf(a, s).ok());
}

// The types each decoder is not for.
TEST(CodecSetup, OtherTypesAreNotOurs) {
    CodecSetup s;
    CMediaType raw;
    lumo::video::MakeRawVideoType(*lumo::video::RawFormatOf(MEDIASUBTYPE_I420), 16, 16, 0, 0, 0, true, raw);
    EXPECT_EQ(CodecSetupOf(raw, s).code(), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType subtitle(&MEDIATYPE_Subtitle);
    EXPECT_EQ(CodecSetupOf(subtitle, s).code(), VFW_E_TYPE_NOT_ACCEPTED);
}

struct AnnexBCase {
    std::vector<uint8_t> in;
    int lengthSize;
    bool ok;
    std::vector<uint8_t> out;
};

TEST(CodecSetup, LengthPrefixedPacketsBecomeStartCodeStreams) {
    const AnnexBCase cases[] = {
        {{0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, 4, true, {0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41}},
        {{0, 2, 0x65, 1, 0, 1, 0x41}, 2, true, {0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41}},
        {{2, 0x65, 1}, 1, true, {0, 0, 0, 1, 0x65, 1}},
        {{0, 0, 0, 0}, 4, true, {0, 0, 0, 1}},
        {{0, 0, 0, 3, 0x65, 1}, 4, false, {}},  // the unit runs past the packet
        {{0, 0, 0}, 4, false, {}},              // a length cut short
        {{0, 0, 0, 1, 0x65, 0}, 4, false, {}},  // a trailing length cut short
        {{}, 4, true, {}},
        {{1, 2}, 3, false, {}},
    };
    for (const AnnexBCase& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(LengthPrefixedToAnnexB(c.in.data(), c.in.size(), c.lengthSize, out), c.ok);
        if (c.ok) { EXPECT_EQ(out, c.out); }
    }
}

// Laced headers split back into the same packets.
TEST(CodecSetup, XiphLacingRoundTrips) {
    for (size_t size : {1u, 254u, 255u, 256u, 3000u}) {
        const std::vector<std::vector<uint8_t>> packets = {
            std::vector<uint8_t>(size, 1), std::vector<uint8_t>(size + 7, 3), std::vector<uint8_t>(40, 5)};
        const std::vector<uint8_t> laced = lumo::decoder::XiphLace(packets);
        std::vector<std::vector<uint8_t>> back;
        ASSERT_TRUE(lumo::avsource::SplitXiphHeaders(laced.data(), laced.size(), back).ok());
        EXPECT_EQ(back, packets);
    }
}

}  // namespace
}  // namespace lumo::test

namespace lumo::test {
namespace {

// The decoder's PCM types, byte by byte: WAVEFORMATEX for two channels,
// WAVEFORMATEXTENSIBLE with the channel mask and sub-format for six; both
// read back as the PCM they describe.
TEST(PcmType, FieldsAtTheirOffsets) {
    CMediaType stereo;
    lumo::decoder::MakePcmType(44100, 2, 0x3, false, stereo);
    ASSERT_EQ(stereo.FormatLength(), 18u);
    EXPECT_EQ(stereo.subtype, MEDIASUBTYPE_PCM);
    const uint8_t* p = stereo.Format();
    EXPECT_EQ(GetLE16(p), 1);
    EXPECT_EQ(GetLE16(p + 2), 2);
    EXPECT_EQ(GetLE32(p + 4), 44100u);
    EXPECT_EQ(GetLE32(p + 8), 176400u);
    EXPECT_EQ(GetLE16(p + 12), 4);
    EXPECT_EQ(GetLE16(p + 14), 16);
    EXPECT_EQ(GetLE16(p + 16), 0);

    CMediaType six;
    lumo::decoder::MakePcmType(48000, 6, 0x3F, true, six);
    ASSERT_EQ(six.FormatLength(), 40u);
    EXPECT_EQ(six.subtype, FourccSubtype(3));
    p = six.Format();
    EXPECT_EQ(GetLE16(p), 0xFFFE);
    EXPECT_EQ(GetLE16(p + 2), 6);
    EXPECT_EQ(GetLE32(p + 4), 48000u);
    EXPECT_EQ(GetLE32(p + 8), 48000u * 24);
    EXPECT_EQ(GetLE16(p + 12), 24);
    EXPECT_EQ(GetLE16(p + 14), 32);
    EXPECT_EQ(GetLE16(p + 16), 22);
    EXPECT_EQ(GetLE16(p + 18), 32);
    EXPECT_EQ(GetLE32(p + 20), 0x3Fu);
    const uint8_t floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::memcmp(p + 24, floatGuid, 16), 0);

    CodecSetup s;
    ASSERT_TRUE(CodecSetupOf(six, s).ok());
    EXPECT_EQ(s.codec, AV_CODEC_ID_PCM_F32LE);
    EXPECT_EQ(s.channels, 6);
    ASSERT_TRUE(CodecSetupOf(stereo, s).ok());
    EXPECT_EQ(s.codec, AV_CODEC_ID_PCM_S16LE);
}

}  // namespace
}  // namespace lumo::test
