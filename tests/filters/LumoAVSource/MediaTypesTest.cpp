// Media types from codec parameters and from the mux's stream descriptions,
// read back by the mux.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

#include "JRFFormat.h"
#include "ShownPicture.h"
#include "media/ffmpeg/CodecRecord.h"
#include "media/ffmpeg/StreamShape.h"
#include "media/source/AvDemuxer.h"
#include "media/source/MediaTypes.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"
#include "tests/common/ClipTable.h"

using namespace lumo::avsource;
using lumo::Status;

namespace {

// Codec parameters owned for a test.
struct Params {
    // Owns one AVCodecParameters for a test and frees it on destruction. Extra replaces the extra
    // data with a copy zero-padded by AV_INPUT_BUFFER_PADDING_SIZE, the padding libavcodec expects
    // after extra data, and sets its size to the unpadded length.
    AVCodecParameters* p = avcodec_parameters_alloc();
    ~Params() { avcodec_parameters_free(&p); }
    void Extra(const std::vector<uint8_t>& bytes) {
        av_freep(&p->extradata);
        p->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(p->extradata, bytes.data(), bytes.size());
        p->extradata_size = int(bytes.size());
    }
};

// A short pair of parameter sets, used both inside the record built by Avcc and in the start-code
// form of the next test.
const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9};
const std::vector<uint8_t> kPps = {0x68, 0xEB, 0xE3, 0xCB};

// Builds a decoder configuration record as the code lays it out. Byte 4 carries the NAL length
// size minus one in its low two bits, with the other bits set. 0xE1 announces one SPS, which
// follows with a two-byte length. A count of one then introduces the PPS, also with a two-byte
// length.
std::vector<uint8_t> Avcc(int lengthSizeMinusOne) {
    std::vector<uint8_t> a = {1, 0x64, 0x00, 0x1E, uint8_t(0xFC | lengthSizeMinusOne), 0xE1, 0, uint8_t(kSps.size())};
    a.insert(a.end(), kSps.begin(), kSps.end());
    a.insert(a.end(), {1, 0, uint8_t(kPps.size())});
    a.insert(a.end(), kPps.begin(), kPps.end());
    return a;
}

// Copies only the fixed fields before the sequence header. The header lies past them with a length
// that varies, so copying the whole structure could read past the block.
MPEG2VIDEOINFO Mpeg2Header(const CMediaType& mt) {
    MPEG2VIDEOINFO m{};
    std::memcpy(&m, mt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    return m;
}
// Points at the sequence header bytes inside the format block itself.
const uint8_t* SequenceHeader(const CMediaType& mt) { return mt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader); }

TEST(MediaTypes, AvcRecordBecomesALengthPrefixedSequenceHeader) {
    struct Case {
        int lengthSizeMinusOne;
        DWORD flags;
    };
    // The flags field must hold the NAL length size: lengthSizeMinusOne 3 gives 4, 1 gives 2 and 0
    // gives 1.
    for (Case c : {Case{3, 4}, Case{1, 2}, Case{0, 1}}) {
        Params par;
        par.p->codec_type = AVMEDIA_TYPE_VIDEO;
        par.p->codec_id = AV_CODEC_ID_H264;
        par.p->width = 720;
        par.p->height = 576;
        par.p->profile = 100;
        par.p->level = 30;
        par.p->bit_rate = 2'000'000;
        par.Extra(Avcc(c.lengthSizeMinusOne));
        StreamFacts facts;
        facts.frameRate = {30000, 1001};
        facts.sampleAspect = {64, 45};  // 16:9 on 720x576
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromCodec(*par.p, facts, mt));
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_AVC1);
        EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
        const MPEG2VIDEOINFO m = Mpeg2Header(mt);
        EXPECT_EQ(m.dwFlags, c.flags);
        EXPECT_EQ(m.dwProfile, 100u);
        EXPECT_EQ(m.dwLevel, 30u);
        // 30000/1001 frames per second is 10,000,000 × 1001 / 30000 = 333,666.7 units per frame,
        // rounded to 333,667.
        EXPECT_EQ(m.hdr.AvgTimePerFrame, 333'667);
        EXPECT_EQ(m.hdr.dwBitRate, 2'000'000u);
        // Sample aspect 64:45 on 720x576 gives 720 × 64 : 576 × 45 = 46,080 : 25,920, which is
        // 16:9.
        EXPECT_EQ(m.hdr.dwPictAspectRatioX, 16u);
        EXPECT_EQ(m.hdr.dwPictAspectRatioY, 9u);
        EXPECT_EQ(m.hdr.bmiHeader.biCompression, MakeFourcc('A', 'V', 'C', '1'));
        // The expected header drops the record's fixed bytes and counts, keeping each parameter
        // set behind a two-byte big-endian length.
        std::vector<uint8_t> expected = {0, uint8_t(kSps.size())};
        expected.insert(expected.end(), kSps.begin(), kSps.end());
        expected.insert(expected.end(), {0, uint8_t(kPps.size())});
        expected.insert(expected.end(), kPps.begin(), kPps.end());
        ASSERT_EQ(m.cbSequenceHeader, expected.size());
        EXPECT_EQ(mt.cbFormat, SizeOfMpeg2VideoInfo(ULONG(expected.size())));
        // The bytes must equal the expected layout, and the block size must cover exactly that
        // header.
        EXPECT_EQ(std::vector<uint8_t>(SequenceHeader(mt), SequenceHeader(mt) + expected.size()), expected);
    }
}

TEST(MediaTypes, StartCodeH264KeepsItsExtraDataAsItStands) {
    Params par;
    par.p->codec_type = AVMEDIA_TYPE_VIDEO;
    par.p->codec_id = AV_CODEC_ID_H264;
    par.p->width = 160;
    par.p->height = 120;
    std::vector<uint8_t> annexB = {0, 0, 0, 1};
    annexB.insert(annexB.end(), kSps.begin(), kSps.end());
    annexB.insert(annexB.end(), {0, 0, 0, 1});
    annexB.insert(annexB.end(), kPps.begin(), kPps.end());
    par.Extra(annexB);
    CMediaType mt;
    // Empty stream facts: no frame rate, no aspect and no language.
    ASSERT_TRUE(MediaTypeFromCodec(*par.p, {}, mt));
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_H264);
    const MPEG2VIDEOINFO m = Mpeg2Header(mt);
    // Start-code data sets no NAL length size, so the flags stay 0 and the bytes are kept
    // unchanged.
    EXPECT_EQ(m.dwFlags, 0u);
    EXPECT_EQ(m.hdr.AvgTimePerFrame, 0);  // no rate known
    ASSERT_EQ(m.cbSequenceHeader, annexB.size());
    EXPECT_EQ(std::memcmp(SequenceHeader(mt), annexB.data(), annexB.size()), 0);
}

TEST(MediaTypes, MalformedRecordsAreRefused) {
    std::vector<uint8_t> header;
    DWORD size = 0;
    std::vector<uint8_t> cut = Avcc(3);
    // Two bytes short, the last parameter set is shorter than its length field says, so the record
    // is refused.
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(AvcSequenceHeader(cut.data(), cut.size(), header, size));
    std::vector<uint8_t> three = Avcc(2);  // a NAL length of 3 bytes does not exist
    EXPECT_FALSE(AvcSequenceHeader(three.data(), three.size(), header, size));
    // No data at all is refused. The full record is accepted, so the failures above come from the
    // defects.
    EXPECT_FALSE(AvcSequenceHeader(nullptr, 0, header, size));
    EXPECT_TRUE(AvcSequenceHeader(Avcc(3).data(), Avcc(3).size(), header, size));

    // A 23-byte fixed part in which byte 21 holds length size minus one in its low bits (3, so 4
    // bytes) and byte 22 the number of arrays. After it comes one array: a type byte, a two-byte
    // count of 1, a two-byte length of 4 and the four bytes. The result keeps the set behind its
    // two-byte length, with size reporting the 4-byte NAL length.
    std::vector<uint8_t> hvcc(23, 0);
    hvcc[0] = 1;
    hvcc[21] = 3;
    hvcc[22] = 1;                                                // one array ...
    hvcc.insert(hvcc.end(), {0x20, 0, 1, 0, 4, 0x40, 1, 2, 3});  // ... of one VPS
    ASSERT_TRUE(HevcSequenceHeader(hvcc.data(), hvcc.size(), header, size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(header, (std::vector<uint8_t>{0, 4, 0x40, 1, 2, 3}));
    // Without its last byte the set is shorter than its length of 4, so the record is refused.
    hvcc.pop_back();
    EXPECT_FALSE(HevcSequenceHeader(hvcc.data(), hvcc.size(), header, size));

    Params par;
    par.p->codec_type = AVMEDIA_TYPE_VIDEO;
    par.p->codec_id = AV_CODEC_ID_H264;
    par.Extra(cut);
    CMediaType mt;
    Status s = MediaTypeFromCodec(*par.p, {}, mt);
    // A broken record in the codec parameters surfaces as VFW_E_INVALIDMEDIATYPE, not as a type
    // with a bad header.
    EXPECT_EQ(s.code(), VFW_E_INVALIDMEDIATYPE);
}

TEST(MediaTypes, XiphHeadersInBothLayouts) {
    const std::vector<uint8_t> a(30, 1), b(300, 3), c(7, 5);
    // Xiph lacing: 2, 30, 255 + 45, then the packets.
    std::vector<uint8_t> laced = {2, 30, 255, 45};
    // With headers of 30, 300 and 7 bytes, the lacing writes the count minus one (2), then the
    // sizes of all but the last. 300 takes two bytes, 255 and 45, and the last size is whatever
    // remains.
    for (const auto* h : {&a, &b, &c}) laced.insert(laced.end(), h->begin(), h->end());
    // The second layout puts each header behind a two-byte big-endian length. For example, 300
    // becomes 0x01 0x2C.
    std::vector<uint8_t> prefixed;
    for (const auto* h : {&a, &b, &c}) {
        prefixed.push_back(uint8_t(h->size() >> 8));
        prefixed.push_back(uint8_t(h->size()));
        prefixed.insert(prefixed.end(), h->begin(), h->end());
    }
    for (const auto* data : {&laced, &prefixed}) {
        std::vector<std::vector<uint8_t>> headers;
        ASSERT_TRUE(SplitXiphHeaders(data->data(), data->size(), headers));
        EXPECT_EQ(headers, (std::vector<std::vector<uint8_t>>{a, b, c}));
    }
    std::vector<std::vector<uint8_t>> headers;
    // Cut to 100 bytes, the data is shorter than the laced sizes claim.
    std::vector<uint8_t> shortLaced(laced.begin(), laced.begin() + 100);
    EXPECT_FALSE(SplitXiphHeaders(shortLaced.data(), shortLaced.size(), headers));
    std::vector<uint8_t> wrongCount = laced;
    // A count of 3 claims four headers, which the sizes and data no longer fit.
    wrongCount[0] = 3;
    EXPECT_FALSE(SplitXiphHeaders(wrongCount.data(), wrongCount.size(), headers));
    EXPECT_FALSE(SplitXiphHeaders(nullptr, 0, headers));
}

TEST(MediaTypes, AudioFormatsWithoutClips) {
    struct Case {
        AVCodecID codec;
        WORD tag;
        int bitsPerCodedSample;
        std::vector<uint8_t> extra;
        size_t cbSize;
    };
    // The expected cbSize follows the extra bytes each case needs. WMA copies its 10 bytes and PCM
    // adds none. For AAC a 2-byte configuration is built from the parameters, and MP3 carries 12
    // bytes.
    const Case cases[] = {
        {AV_CODEC_ID_AC3, 0x2000, 0, {}, 0},   {AV_CODEC_ID_WMAV2, 0x161, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
        {AV_CODEC_ID_PCM_S24LE, 1, 24, {}, 0}, {AV_CODEC_ID_PCM_F32LE, 3, 32, {}, 0},
        {AV_CODEC_ID_AAC, 0xFF, 0, {}, 2},  // an AudioSpecificConfig is made
        {AV_CODEC_ID_MP3, 0x55, 0, {}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(avcodec_get_name(c.codec));
        Params par;
        par.p->codec_type = AVMEDIA_TYPE_AUDIO;
        par.p->codec_id = c.codec;
        par.p->sample_rate = 48'000;
        av_channel_layout_default(&par.p->ch_layout, 2);
        par.p->bits_per_coded_sample = c.bitsPerCodedSample;
        par.p->bit_rate = 192'000;
        if (!c.extra.empty()) par.Extra(c.extra);
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromCodec(*par.p, {}, mt));
        EXPECT_EQ(mt.subtype, FourccSubtype(c.tag));
        WAVEFORMATEX w{};
        std::memcpy(&w, mt.pbFormat, sizeof w);
        EXPECT_EQ(w.wFormatTag, c.tag);
        EXPECT_EQ(w.nChannels, 2);
        EXPECT_EQ(w.nSamplesPerSec, 48'000u);
        EXPECT_EQ(w.cbSize, c.cbSize);
        EXPECT_EQ(mt.cbFormat, sizeof w + c.cbSize);
        if (c.bitsPerCodedSample) {
            EXPECT_EQ(w.wBitsPerSample, c.bitsPerCodedSample);
            // Block align is channels × bits / 8. For 24-bit that is 2 × 24 / 8 = 6, so the byte
            // rate is 48,000 × 6 = 288,000.
            EXPECT_EQ(w.nBlockAlign, 2 * c.bitsPerCodedSample / 8);
            EXPECT_EQ(w.nAvgBytesPerSec, 48'000u * w.nBlockAlign);
        } else {
            // For the compressed cases the byte rate is the 192,000 bit rate divided by 8, which
            // is 24,000.
            EXPECT_EQ(w.nAvgBytesPerSec, 24'000u);
        }
        if (!c.extra.empty()) { EXPECT_EQ(std::memcmp(mt.pbFormat + sizeof w, c.extra.data(), c.extra.size()), 0); }
        if (c.codec == AV_CODEC_ID_AAC) {
            // LC (2), 48 kHz (index 3), two channels.
            EXPECT_EQ(mt.pbFormat[sizeof w], 0x11);
            // Five bits of object type 2, four bits of rate index 3 and four bits of channel count
            // 2: 2 << 11 | 3 << 7 | 2 << 3 = 0x1190.
            EXPECT_EQ(mt.pbFormat[sizeof w + 1], 0x90);
        }
    }
    Params none;
    none.p->codec_type = AVMEDIA_TYPE_AUDIO;
    none.p->codec_id = AV_CODEC_ID_AAC;
    CMediaType mt;
    EXPECT_FALSE(MediaTypeFromCodec(*none.p, {}, mt));  // no rate, no channels
    // A codec no decoder of libavcodec takes has no type at all.
    none.p->codec_id = AV_CODEC_ID_MPEGH_3D_AUDIO;
    none.p->sample_rate = 48'000;
    av_channel_layout_default(&none.p->ch_layout, 2);
    // The codec must really have no decoder here, or this check would test nothing.
    ASSERT_EQ(avcodec_find_decoder(AV_CODEC_ID_MPEGH_3D_AUDIO), nullptr);
    EXPECT_EQ(MediaTypeFromCodec(*none.p, {}, mt).code(), VFW_E_UNSUPPORTED_STREAM);
}

// Codecs without a type of their own that libavcodec decodes get the generic
// type: the codec record (id, tag, bits, profile) and the extra data after
// the usual block.
TEST(MediaTypes, OtherDecodableCodecsGetTheGenericType) {
    const std::vector<uint8_t> extra = {9, 8, 7, 6, 5};
    // Each of these codecs gets the generic subtype with format tag 0. The record, holding the
    // codec id, the tag and the bits, plus the extra data follows the WAVEFORMATEX, and cbSize
    // counts both.
    for (const AVCodecID codec : {AV_CODEC_ID_OPUS, AV_CODEC_ID_EAC3, AV_CODEC_ID_ALAC, AV_CODEC_ID_PCM_S24BE}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        Params par;
        par.p->codec_type = AVMEDIA_TYPE_AUDIO;
        par.p->codec_id = codec;
        par.p->codec_tag = 0x1234;
        par.p->sample_rate = 48'000;
        par.p->bits_per_coded_sample = 24;
        av_channel_layout_default(&par.p->ch_layout, 6);
        par.Extra(extra);
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromCodec(*par.p, {}, mt));
        EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_LumoCodecRecord);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        WAVEFORMATEX w{};
        std::memcpy(&w, mt.pbFormat, sizeof w);
        EXPECT_EQ(w.wFormatTag, 0);
        EXPECT_EQ(w.nChannels, 6);
        EXPECT_EQ(w.nSamplesPerSec, 48'000u);
        ASSERT_EQ(w.cbSize, lumo::media::kCodecRecordSize + extra.size());
        ASSERT_EQ(mt.cbFormat, sizeof w + w.cbSize);
        const uint8_t* r = mt.pbFormat + sizeof w;
        // The record's fields are little-endian 32-bit values at fixed offsets. The codec id is
        // stored as the AVCodecID number.
        EXPECT_EQ(lumo::GetLE32(r + lumo::media::kCodecRecordIdAt), uint32_t(codec));
        EXPECT_EQ(lumo::GetLE32(r + lumo::media::kCodecRecordTagAt), 0x1234u);
        EXPECT_EQ(lumo::GetLE32(r + lumo::media::kCodecRecordBitsAt), 24u);
        EXPECT_EQ(std::memcmp(r + lumo::media::kCodecRecordSize, extra.data(), extra.size()), 0);
    }
    // Video works the same way after a VIDEOINFOHEADER2. biSize grows to cover the record and
    // extra data, the codec tag becomes biCompression, and the rotation from the facts is kept in
    // the type.
    for (const AVCodecID codec : {AV_CODEC_ID_DNXHD, AV_CODEC_ID_PRORES}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        Params par;
        par.p->codec_type = AVMEDIA_TYPE_VIDEO;
        par.p->codec_id = codec;
        par.p->codec_tag = MakeFourcc('a', 'p', 'c', 'n');
        par.p->width = 256;
        par.p->height = 144;
        par.Extra(extra);
        StreamFacts facts;
        facts.frameRate = {25, 1};
        facts.rotation = 270;
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromCodec(*par.p, facts, mt));
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_LumoCodecRecord);
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo2);
        VIDEOINFOHEADER2 h{};
        std::memcpy(&h, mt.pbFormat, sizeof h);
        EXPECT_EQ(h.bmiHeader.biWidth, 256);
        EXPECT_EQ(h.bmiHeader.biHeight, 144);
        EXPECT_EQ(h.bmiHeader.biCompression, MakeFourcc('a', 'p', 'c', 'n'));
        // 25 frames per second gives 10,000,000 / 25 = 400,000 units per frame.
        EXPECT_EQ(h.AvgTimePerFrame, 400'000);
        EXPECT_EQ(lumo::media::RotationOf(mt), 270u);
        ASSERT_EQ(h.bmiHeader.biSize, sizeof(BITMAPINFOHEADER) + lumo::media::kCodecRecordSize + extra.size());
        ASSERT_EQ(mt.cbFormat, sizeof h + lumo::media::kCodecRecordSize + extra.size());
        EXPECT_EQ(lumo::GetLE32(mt.pbFormat + sizeof h + lumo::media::kCodecRecordIdAt), uint32_t(codec));
        EXPECT_EQ(std::memcmp(mt.pbFormat + sizeof h + lumo::media::kCodecRecordSize, extra.data(), extra.size()), 0);
    }
}

// A display matrix turns into the clockwise quarter turn a player applies.
TEST(MediaTypes, DisplayRotationInQuarterTurns) {
    const struct {
        double counterClockwise;
        DWORD clockwise;
    } cases[] = {{0, 0}, {-90, 90}, {90, 270}, {180, 180}, {-180, 180}, {-270, 270}, {-89.6, 90}, {44, 0}, {46, 270}};
    // The angle is rounded to the nearest quarter turn, and counterclockwise turns become their
    // clockwise equal. -89.6 rounds to -90, a clockwise 90. 46 rounds to 90 counterclockwise,
    // which is 270 clockwise, while 44 rounds to 0.
    for (const auto& c : cases)
        EXPECT_EQ(lumo::media::QuarterTurnsClockwise(c.counterClockwise), c.clockwise) << c.counterClockwise;
}

// The picture a viewer sees: the stream's display matrix (else its legacy
// "rotate" tag) and sample aspect give the same shown size as the
// splitter's media type of that stream.
TEST(MediaTypes, ShownSizeOfAStreamAndOfItsType) {
    const struct {
        const char* name;
        int width, height;
        AVRational streamSar, codecSar;
        double matrixClockwise;  // the display matrix's turn; NAN: none
        const char* rotateTag;   // null: none
        DWORD rotation;
        int shownWidth, shownHeight;
    } cases[] = {
        {"square", 1280, 720, {0, 1}, {0, 1}, NAN, nullptr, 0, 1280, 720},
        {"matrix 90", 1280, 720, {0, 1}, {0, 1}, 90, nullptr, 90, 720, 1280},
        {"matrix 180", 1280, 720, {0, 1}, {0, 1}, 180, nullptr, 180, 1280, 720},
        {"matrix 270", 1280, 720, {0, 1}, {0, 1}, 270, nullptr, 270, 720, 1280},
        {"rotate tag 270", 1280, 720, {0, 1}, {0, 1}, NAN, "270", 270, 720, 1280},
        {"rotate tag -90", 1280, 720, {0, 1}, {0, 1}, NAN, "-90", 270, 720, 1280},
        {"matrix before tag", 1280, 720, {0, 1}, {0, 1}, 90, "180", 90, 720, 1280},
        {"tag that is no number", 1280, 720, {0, 1}, {0, 1}, NAN, "90x", 0, 1280, 720},
        {"anamorphic 16:9", 720, 480, {32, 27}, {0, 1}, NAN, nullptr, 0, 853, 480},
        {"anamorphic 16:9 turned", 720, 480, {32, 27}, {0, 1}, 90, nullptr, 90, 480, 853},
        {"codec's aspect only", 240, 180, {0, 1}, {4, 3}, NAN, nullptr, 0, 320, 180},
        {"codec's aspect turned 270", 240, 180, {0, 1}, {4, 3}, 270, nullptr, 270, 180, 320},
        {"narrow samples", 720, 480, {8, 9}, {0, 1}, NAN, nullptr, 0, 640, 480},
        {"stream's aspect before codec's", 720, 576, {16, 15}, {4, 3}, NAN, nullptr, 0, 768, 576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare format context holds one video stream built by hand. Only the fields the
        // shown-size code reads are set.
        lumo::media::InputFormatPtr context(avformat_alloc_context());
        ASSERT_TRUE(context);
        AVStream* st = avformat_new_stream(context.get(), nullptr);
        ASSERT_TRUE(st);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_MPEG4;
        st->codecpar->width = c.width;
        st->codecpar->height = c.height;
        st->codecpar->sample_aspect_ratio = c.codecSar;
        st->sample_aspect_ratio = c.streamSar;
        if (!std::isnan(c.matrixClockwise)) {
            // The display matrix is stream side data of nine 32-bit values.
            auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
            ASSERT_TRUE(m);
            av_display_rotation_set(m, c.matrixClockwise);
        }
        if (c.rotateTag) av_dict_set(&st->metadata, "rotate", c.rotateTag, 0);

        // The stream's rotation must match the one carried in its media type. The shown size
        // computed from the stream must match the one computed from the type.
        EXPECT_EQ(lumo::media::DisplayRotation(*st), c.rotation);
        const lumo::media::PictureSize shown{c.shownWidth, c.shownHeight};
        EXPECT_EQ(lumo::media::ShownSizeOf(*st), shown);
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromStream(*st, mt));
        EXPECT_EQ(lumo::media::RotationOf(mt), c.rotation);
        EXPECT_EQ(lumo::media::ShownSizeOf(mt), shown);
    }
}

TEST(MediaTypes, DvdSubtitlesCarryTheirPalette) {
    Params par;
    par.p->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par.p->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    // The text given as extra data is copied unchanged after the subtitle info block.
    const std::string idx = "size: 720x576\npalette: 000000, ffffff\n";
    par.Extra(std::vector<uint8_t>(idx.begin(), idx.end()));
    StreamFacts facts;
    facts.language = "deu";
    facts.title = "Kommentar";
    CMediaType mt;
    ASSERT_TRUE(MediaTypeFromCodec(*par.p, facts, mt));
    EXPECT_EQ(mt.majortype, MEDIATYPE_Subtitle);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DVD_SUBPICTURE);
    EXPECT_EQ(mt.formattype, FORMAT_SubtitleInfo);
    ASSERT_EQ(mt.cbFormat, kSubtitleInfoSize + idx.size());
    // The block begins with its own size as a 32-bit little-endian value, then the language at
    // offset 4.
    EXPECT_EQ(lumo::GetLE32(mt.pbFormat), kSubtitleInfoSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mt.pbFormat + 4)), "deu");
    // The title is stored as 16-bit characters: 'K' first, the ninth letter 'r' at byte 16 and the
    // terminator at byte 18.
    EXPECT_EQ(lumo::GetLE16(mt.pbFormat + kSubtitleNameAt), u'K');
    EXPECT_EQ(lumo::GetLE16(mt.pbFormat + kSubtitleNameAt + 16), u'r');
    EXPECT_EQ(lumo::GetLE16(mt.pbFormat + kSubtitleNameAt + 18), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mt.pbFormat + kSubtitleInfoSize), idx.size()), idx);
}

// ---- the reverse: stream descriptions of a JRF ----

MuxConfig Config() {
    // The codec names the mux is set up with, copied without a terminator into the zero-filled
    // config.
    MuxConfig c{};
    std::memcpy(c.videoCodec, "H264", 4);
    std::memcpy(c.audioCodec, "AAC", 3);
    return c;
}

void ExpectSameDesc(const MUX_STREAM_DESC& a, const MUX_STREAM_DESC& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.formatCode, b.formatCode);
    EXPECT_EQ(a.majorType, b.majorType);
    EXPECT_EQ(a.subType, b.subType);
    EXPECT_EQ(a.extra, b.extra);
    // All 13 numeric values are compared one by one, so a mismatch names its index.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(a.values[i], b.values[i]) << "value " << i;
}

MUX_STREAM_DESC VideoDesc(uint8_t formatCode, GUID subtype, std::vector<uint8_t> extra) {
    MUX_STREAM_DESC d;
    d.kind = lumo::jrf::kStreamKindVideo;
    d.formatCode = formatCode;
    d.majorType = MEDIATYPE_Video;
    d.subType = subtype;
    // 417,083 units per frame is 23.976 frames per second (10,000,000 × 1001 / 24000 = 417,083.3).
    // The image size is 1280 × 720 × 3 bytes.
    d.video = {1280, 720, 24, 0, MakeFourcc('A', 'V', 'C', '1'), 1280 * 720 * 3, 2'500'000, 417'083, 0, 0, 0, 0, 0};
    // VIDEOINFOHEADER and MPEG1VIDEOINFO have no aspect or interlace fields. Those values stay
    // zero for these two codes, so the round trip can match them exactly.
    if (formatCode != lumo::jrf::kFormatVideoInfo && formatCode != lumo::jrf::kFormatMpeg1Video) {
        d.video.aspectX = 16;
        d.video.aspectY = 9;
        d.video.interlaceFlags = 0xA5;
    }
    if (formatCode == lumo::jrf::kFormatMpeg2Video) {
        d.video.mpeg2Flags = 4;
        d.video.mpeg2Level = 31;
        d.video.mpeg2Profile = 100;
    }
    d.extra = std::move(extra);
    return d;
}

MUX_STREAM_DESC AudioDesc(uint8_t formatCode, GUID subtype, uint32_t tag, std::vector<uint8_t> extra) {
    MUX_STREAM_DESC d;
    d.kind = lumo::jrf::kStreamKindAudio;
    d.formatCode = formatCode;
    d.majorType = MEDIATYPE_Audio;
    d.subType = subtype;
    d.audio.formatTag = tag;
    d.audio.sampleRate = 48'000;
    d.audio.channels = 2;
    if (formatCode == lumo::jrf::kFormatVorbis) {
        d.audio.bitsPerSample = 16;
        // Vorbis uses 10,000,000 / 48,000 = 208 units. The other codes use 10,240,000,000 / 48,000
        // = 213,333, which is 1024 samples at 48 kHz.
        d.audio.frameDuration = 10'000'000 / 48'000;
        d.audio.bitRate = 128'000;
    } else {
        // Only PCM (tag 1) has a sample size; for compressed audio it is 0.
        d.audio.bitsPerSample = tag == 1 ? 16 : 0;
        d.audio.frameDuration = uint32_t(10'240'000'000ull / 48'000);
        d.audio.bitRate = 96'000;
    }
    d.extra = std::move(extra);
    return d;
}

TEST(StreamDescMediaType, TheMuxReadsBackTheDescription) {
    // Each description goes to a media type and back through the mux, and must come back
    // identical. This covers every video format code and the wave and Vorbis audio codes.
    const std::vector<MUX_STREAM_DESC> descs = {
        VideoDesc(lumo::jrf::kFormatMpeg2Video, MEDIASUBTYPE_H264, {0, 3, 0x67, 1, 2, 0, 2, 0x68, 3}),
        VideoDesc(lumo::jrf::kFormatMpeg2Video, MEDIASUBTYPE_MPEG2_VIDEO, {}),
        VideoDesc(lumo::jrf::kFormatVideoInfo, MEDIASUBTYPE_VP80, {}),
        VideoDesc(lumo::jrf::kFormatVideoInfo2, MEDIASUBTYPE_VP80, {}),
        VideoDesc(lumo::jrf::kFormatMpeg1Video, MEDIASUBTYPE_MPEG1Payload, {0, 0, 1, 0xB3, 9, 9}),
        AudioDesc(lumo::jrf::kFormatWaveFormatEx, FourccSubtype(0xFF), 0xFF, {0x11, 0x90}),
        AudioDesc(lumo::jrf::kFormatWaveFormatEx, MEDIASUBTYPE_PCM, 1, {}),
        AudioDesc(lumo::jrf::kFormatVorbis, MEDIASUBTYPE_Vorbis, 0, {}),
    };
    for (const MUX_STREAM_DESC& d : descs) {
        SCOPED_TRACE("format code " + std::to_string(d.formatCode) + " " + GuidToString(d.subType));
        CMediaType mt;
        ASSERT_TRUE(MediaTypeFromStreamDesc(d, mt));
        MUX_STREAM_DESC back;
        ASSERT_EQ(DescribeMediaType(mt, Config(), back), S_OK);
        ExpectSameDesc(back, d);
    }
    MUX_STREAM_DESC none;
    CMediaType mt;
    // A default description names no kind or format, so no media type is made from it.
    EXPECT_FALSE(MediaTypeFromStreamDesc(none, mt));
}

TEST(StreamDescMediaType, ClipStreamsSurviveARemux) {
    // Splitter type -> the mux's description -> the JRF source's type -> the
    // mux's description again: the same description.
    for (int index : {0, 2, 3}) {
        const lumo::test::ClipCase c = lumo::test::Clips()[size_t(index)];
        SCOPED_TRACE(c.name);
        AvDemuxer d;
        ASSERT_TRUE(d.OpenFile(lumo::test::MakeClip(c.name, c.args).string()));
        for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
            const StreamEntry* e = d.Find(d.Picked(kind));
            ASSERT_TRUE(e);
            MUX_STREAM_DESC first, second;
            // The splitter's type gives the first description. Its JRF type described again must
            // equal it, so nothing is lost or changed in a remux.
            ASSERT_EQ(DescribeMediaType(e->mediaType, Config(), first), S_OK);
            CMediaType jrf;
            ASSERT_TRUE(MediaTypeFromStreamDesc(first, jrf));
            ASSERT_EQ(DescribeMediaType(jrf, Config(), second), S_OK);
            ExpectSameDesc(second, first);
        }
    }
}

}  // namespace
