/*
 * Tests the demuxer on clips that the shared clip table generates with ffmpeg, with one
 * parameterised run per container. ClipTest makes and opens each clip in SetUp. Its tests check
 * the picked streams' media types and what the mux describes from them. They compare every
 * packet's stream, times, size and key flag with ffprobe's listing, and check where seeks land.
 * Plain tests on a single clip cover the languages of the streams, switching which audio stream
 * feeds the audio pin, subtitle text with its times, and a long run of pseudo-random seeks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "JRFFormat.h"
#include "media/source/AvDemuxer.h"
#include "media/source/MediaTypes.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"
#include "tests/common/ClipTable.h"

using namespace lumo::avsource;
using lumo::Status;
using namespace lumo::test;

namespace {

// 400,000 units of 100 ns is 40 ms, the frame time every clip must report.
constexpr REFERENCE_TIME kFrame = 400'000;  // 25 frames per second

// Test names may hold only letters, digits and '_', so every other character of the clip name
// becomes '_'. For example, "h264.mp4" becomes "h264_mp4".
std::string CaseName(const testing::TestParamInfo<ClipCase>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// Stops at a failed read, at a packet without data (the end) or at limit packets. The limit keeps
// a demuxer that never ends from looping forever.
std::vector<DemuxPacket> ReadAll(AvDemuxer& d, size_t limit = 100'000) {
    std::vector<DemuxPacket> out;
    while (out.size() < limit) {
        DemuxPacket p;
        if (!d.ReadPacket(p) || !p.packet) break;
        out.push_back(std::move(p));
    }
    return out;
}

// Rescales an ffprobe timestamp from the stream's time base to 100 ns units and subtracts the
// demuxer's start time, since the demuxer's times count from it. For example, 2000 in 1/1000 gives
// 20,000,000 minus the start. INT64_MIN, ffprobe's missing value, becomes kNoTime.
REFERENCE_TIME Expected(int64_t ts, AVRational tb, const AvDemuxer& d) {
    if (ts == INT64_MIN) return kNoTime;
    return av_rescale_q(ts, tb, AVRational{1, 10'000'000}) - d.StartTime();
}

// The video block's size, frame time and aspect, whichever structure it is.
struct VideoFields {
    LONG width = 0, height = 0;
    REFERENCE_TIME frame = 0;
    DWORD aspectX = 0, aspectY = 0;
};
// For MPEG-1 only the fixed part before the sequence header is copied, since the block ends after
// its variable-length header. That structure has no aspect fields, so the picture's own
// width:height stands in for them. Every other format, including FORMAT_MPEG2Video whose block
// begins with a VIDEOINFOHEADER2, is read as a VIDEOINFOHEADER2.
VideoFields ReadVideo(const CMediaType& mt) {
    VideoFields f;
    if (mt.formattype == FORMAT_MPEGVideo) {
        MPEG1VIDEOINFO m{};
        std::memcpy(&m, mt.pbFormat, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
        f = {m.hdr.bmiHeader.biWidth, m.hdr.bmiHeader.biHeight, m.hdr.AvgTimePerFrame, DWORD(m.hdr.bmiHeader.biWidth),
             DWORD(m.hdr.bmiHeader.biHeight)};
    } else {
        VIDEOINFOHEADER2 h{};
        std::memcpy(&h, mt.pbFormat, sizeof h);
        f = {h.bmiHeader.biWidth, h.bmiHeader.biHeight, h.AvgTimePerFrame, h.dwPictAspectRatioX, h.dwPictAspectRatioY};
    }
    return f;
}

class ClipTest : public testing::TestWithParam<ClipCase> {
protected:
    void SetUp() override {
        file_ = MakeClip(GetParam().name, GetParam().args);
        // MakeClip returns an empty path when ffmpeg fails. A fatal assertion in SetUp skips the
        // test body, so no test runs on a missing clip.
        ASSERT_FALSE(file_.empty()) << "ffmpeg could not make " << GetParam().name;
        Status s = demuxer_.OpenFile(file_.string());
        ASSERT_TRUE(s) << s.reason();
    }
    std::filesystem::path file_;
    AvDemuxer demuxer_;
};

TEST_P(ClipTest, StreamsAndMediaTypes) {
    const ClipCase& c = GetParam();
    ASSERT_EQ(demuxer_.StreamsOf(StreamKind::Video).size(), 1u);
    EXPECT_EQ(int(demuxer_.StreamsOf(StreamKind::Audio).size()), c.audioStreams);
    EXPECT_EQ(int(demuxer_.StreamsOf(StreamKind::Subtitle).size()), c.subtitleStreams);
    EXPECT_GT(demuxer_.Duration(), 25 * kFrame);
    // Between 25 and 140 frames, that is from 1 s to 5.6 s.
    EXPECT_LT(demuxer_.Duration(), 35 * kFrame * 4);
    EXPECT_GT(demuxer_.BitRate(), 0);

    const StreamEntry* video = demuxer_.Find(demuxer_.Picked(StreamKind::Video));
    ASSERT_TRUE(video);
    const CMediaType& vt = video->mediaType;
    EXPECT_EQ(vt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(vt.subtype, c.videoSubtype) << GuidToString(vt.subtype);
    EXPECT_EQ(vt.formattype, c.videoFormat) << GuidToString(vt.formattype);
    // The format block must at least hold the basic video header before ReadVideo copies fields
    // out of it.
    ASSERT_GE(vt.cbFormat, ULONG(sizeof(VIDEOINFOHEADER)));
    const VideoFields f = ReadVideo(vt);
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
    EXPECT_EQ(f.frame, kFrame);
    // A 4:3 picture such as 160x120: 4 × 3 = 3 × 4, checked by cross-multiplying so that 160:120
    // and 4:3 both pass.
    EXPECT_EQ(f.aspectX * 3, f.aspectY * 4);
    if (vt.formattype == FORMAT_MPEG2Video) {
        MPEG2VIDEOINFO m{};
        // Only the fields before the sequence header are copied. The header itself is read in
        // place through seq, since its length varies.
        std::memcpy(&m, vt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
        const uint8_t* seq = vt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        // The block's size must be exactly the fixed part plus cbSequenceHeader bytes, with
        // nothing missing or left over.
        ASSERT_EQ(vt.cbFormat, SizeOfMpeg2VideoInfo(m.cbSequenceHeader));
        ASSERT_GE(m.cbSequenceHeader, 4u);
        if (vt.subtype == MEDIASUBTYPE_H264 || vt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
            // Start codes as the stream carries them; no NAL length size.
            EXPECT_EQ(seq[0] | seq[1], 0);
            // The first start code is either three bytes (00 00 01) or four (00 00 00 01).
            EXPECT_TRUE(seq[2] == 1 || (seq[2] == 0 && seq[3] == 1));
            EXPECT_EQ(m.dwFlags, 0u);
        } else {
            // Length-prefixed parameter sets; the packets' length fields are 4 bytes.
            EXPECT_LE(size_t(seq[0] << 8 | seq[1]) + 2, size_t(m.cbSequenceHeader));
            EXPECT_EQ(m.dwFlags, 4u);
        }
    }

    const StreamEntry* audio = demuxer_.Find(demuxer_.Picked(StreamKind::Audio));
    ASSERT_TRUE(audio);
    const CMediaType& at = audio->mediaType;
    EXPECT_EQ(at.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(at.subtype, c.audioSubtype) << GuidToString(at.subtype);
    EXPECT_EQ(at.formattype, c.audioFormat);
    if (at.formattype == FORMAT_WaveFormatEx) {
        ASSERT_GE(at.cbFormat, ULONG(sizeof(WAVEFORMATEX)));
        WAVEFORMATEX w{};
        std::memcpy(&w, at.pbFormat, sizeof w);
        // The wave format tag is the subtype's Data1 cut to 16 bits, the convention the clip
        // table's audio subtypes follow.
        EXPECT_EQ(w.wFormatTag, WORD(c.audioSubtype.Data1));
        EXPECT_EQ(w.nSamplesPerSec, 44'100u);
        EXPECT_GE(w.nChannels, 1);
        // cbSize counts the bytes after the WAVEFORMATEX, so the block is exactly the structure
        // plus that many extra bytes.
        EXPECT_EQ(at.cbFormat, sizeof w + w.cbSize);
        if (w.wFormatTag == 0xFF) {
            EXPECT_GE(w.cbSize, 2);  // AudioSpecificConfig
        }
        if (w.wFormatTag == WAVE_FORMAT_PCM) {
            // For PCM the byte rate is the sample rate times the block align. For example, mono
            // 16-bit gives 44,100 × 2 = 88,200.
            EXPECT_EQ(w.nAvgBytesPerSec, 44'100u * w.nBlockAlign);
        } else {
            EXPECT_GT(w.nAvgBytesPerSec, 0u);
        }
    } else {
        // The Vorbis block has a fixed size with the rate, the channel count and the bit rate at
        // fixed offsets. The three codec headers travel separately in the stream entry.
        ASSERT_EQ(at.cbFormat, kVorbisFormatSize);
        EXPECT_EQ(lumo::GetLE32(at.pbFormat + kVorbisRateAt), 44'100u);
        EXPECT_EQ(at.pbFormat[kVorbisChannelsAt], 1);
        EXPECT_GT(lumo::GetLE32(at.pbFormat + kVorbisBitRateAt), 0u);
        ASSERT_EQ(audio->headers.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(audio->headers[size_t(i)][0], 1 + 2 * i);  // types 1, 3, 5
    }

    if (c.muxInputs) {
        // What the mux makes of the two pins.
        MuxConfig config{};
        MUX_STREAM_DESC vd, ad;
        // The mux gives video kind 1 and audio kind 2, and takes size, frame time and codec
        // details from the splitter's type.
        ASSERT_EQ(DescribeMediaType(vt, config, vd), S_OK);
        EXPECT_EQ(vd.kind, 1);
        EXPECT_EQ(vd.video.width, 160u);
        EXPECT_EQ(vd.video.height, 120u);
        EXPECT_EQ(vd.video.avgTimePerFrame, uint32_t(kFrame));
        if (vt.formattype == FORMAT_MPEG2Video) {
            // With the MPEG-2 format the mux keeps length-prefixed parameter sets. The extra bytes
            // start with a two-byte length, so byte 2 is the first NAL header, whose low five bits
            // give its type.
            EXPECT_EQ(vd.formatCode, lumo::jrf::kFormatMpeg2Video);
            EXPECT_EQ(vd.video.mpeg2Flags, 4u);  // NAL length size
            EXPECT_FALSE(vd.extra.empty());
            EXPECT_EQ(vd.extra[2] & 0x1F, 7);  // the SPS comes first
        } else {
            EXPECT_EQ(vd.formatCode, lumo::jrf::kFormatVideoInfo2);
        }
        ASSERT_EQ(DescribeMediaType(at, config, ad), S_OK);
        EXPECT_EQ(ad.kind, 2);
        EXPECT_EQ(ad.audio.sampleRate, 44'100u);
        EXPECT_EQ(ad.audio.channels, 1u);
        EXPECT_GT(ad.audio.bitRate, 0u);
        EXPECT_EQ(ad.formatCode,
                  at.formattype == FORMAT_VorbisFormat ? lumo::jrf::kFormatVorbis : lumo::jrf::kFormatWaveFormatEx);
    }
}

TEST_P(ClipTest, EveryPacketOnceWithTheTimesFfprobeReports) {
    // ffprobe's list of packets, with their stream, pts, dts, size and key flag, is the reference
    // the demuxer's output is checked against in order.
    const Probe probe = ProbeFile(file_);
    ASSERT_FALSE(probe.packets.empty());
    // The demuxer's start time is in 100 ns units and ffprobe's is in seconds, so it is divided by
    // 1e7. A microsecond of slack is allowed.
    EXPECT_NEAR(double(demuxer_.StartTime()) / 1e7, probe.startTime, 1e-6);
    const std::vector<DemuxPacket> packets = ReadAll(demuxer_);
    EXPECT_TRUE(demuxer_.AtEnd());
    // A clean end leaves LastError in its success state. Its reason is printed if not.
    EXPECT_TRUE(demuxer_.LastError()) << demuxer_.LastError().reason();
    ASSERT_EQ(packets.size(), probe.packets.size());
    int keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const DemuxPacket& p = packets[i];
        const ProbedPacket& e = probe.packets[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        ASSERT_EQ(p.stream, e.stream);
        const AVRational tb = probe.timeBases.at(size_t(e.stream));
        // Both the presentation and the decode time must match ffprobe's after the shift by the
        // start time.
        EXPECT_EQ(p.start, Expected(e.pts, tb, demuxer_));
        EXPECT_EQ(p.decode, Expected(e.dts, tb, demuxer_));
        EXPECT_EQ(int64_t(p.Size()), e.size);
        EXPECT_EQ(p.key, e.key);
        if (p.stream == demuxer_.Picked(StreamKind::Video) && p.key) ++keys;
    }
    EXPECT_GE(keys, 3);  // a key frame each second
}

TEST_P(ClipTest, SeekLandsOnTheKeyFrameAtOrBeforeTheTarget) {
    const int video = demuxer_.Picked(StreamKind::Video);
    std::vector<REFERENCE_TIME> keys;
    for (const DemuxPacket& p : ReadAll(demuxer_))
        if (p.stream == video && p.key) keys.push_back(p.start);
    ASSERT_GE(keys.size(), 3u);
    std::sort(keys.begin(), keys.end());
    // The targets include one before the clip (0), points between key frames and keys[1] itself.
    // The last checks that a target exactly on a key frame lands on that frame and not the one
    // before.
    for (REFERENCE_TIME target : {REFERENCE_TIME(13'000'000), REFERENCE_TIME(5'000'000), REFERENCE_TIME(27'000'000),
                                  REFERENCE_TIME(0), keys[1]}) {
        SCOPED_TRACE("target " + std::to_string(target));
        Status s = demuxer_.Seek(target);
        ASSERT_TRUE(s) << s.reason();
        // The last key frame at or before the target; the first one for a
        // target before it.
        auto last = std::upper_bound(keys.begin(), keys.end(), target);
        // upper_bound finds the first key after the target, so the one before it is the answer.
        // For example, with keys at 0, 10,000,000 and 20,000,000, a target of 13,000,000 gives
        // 10,000,000. A target before the first key gives the first key.
        const REFERENCE_TIME expected = last == keys.begin() ? keys.front() : *(last - 1);
        DemuxPacket p;
        // Audio or subtitle packets may come first after a seek. They are skipped until the first
        // video packet, which must be the expected key frame.
        do {
            ASSERT_TRUE(demuxer_.ReadPacket(p));
            ASSERT_TRUE(p.packet);
        } while (p.stream != video);
        EXPECT_TRUE(p.key);
        EXPECT_EQ(p.start, expected);
    }
}

// One instance for each clip in the table, named by CaseName.
INSTANTIATE_TEST_SUITE_P(Containers, ClipTest, testing::ValuesIn(Clips()), CaseName);

TEST(AvDemuxer, ListsEveryAudioAndSubtitleStreamWithItsLanguage) {
    // The clip at index 2 has two audio streams and one subtitle stream, as the assertions below
    // require.
    const ClipCase c = Clips()[2];
    const auto file = MakeClip(c.name, c.args);
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(file.string()));
    const auto audio = d.StreamsOf(StreamKind::Audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0]->language, "eng");
    EXPECT_EQ(audio[1]->language, "fra");
    const auto subs = d.StreamsOf(StreamKind::Subtitle);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->language, "eng");
    const CMediaType& st = subs[0]->mediaType;
    EXPECT_EQ(st.majortype, MEDIATYPE_Subtitle);
    EXPECT_EQ(st.subtype, MEDIASUBTYPE_UTF8);
    EXPECT_EQ(st.formattype, FORMAT_SubtitleInfo);
    ASSERT_GE(st.cbFormat, kSubtitleInfoSize);
    EXPECT_EQ(lumo::GetLE32(st.pbFormat), kSubtitleInfoSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.pbFormat + kSubtitleLanguageAt)), "eng");
    // The one subtitle stream is picked for the subtitle pin without a call to Pick.
    EXPECT_EQ(d.Picked(StreamKind::Subtitle), subs[0]->index);

    // The second audio stream for the pin; its packets are the other stream's.
    EXPECT_EQ(d.Picked(StreamKind::Audio), audio[0]->index);
    EXPECT_EQ(d.PinOf(audio[0]->index), StreamKind::Audio);
    // A stream not picked for any pin maps to Other, as does an index that names no stream.
    EXPECT_EQ(d.PinOf(audio[1]->index), StreamKind::Other);
    ASSERT_TRUE(d.Pick(StreamKind::Audio, audio[1]->index));
    EXPECT_EQ(d.Picked(StreamKind::Audio), audio[1]->index);
    EXPECT_EQ(d.PinOf(audio[0]->index), StreamKind::Other);
    EXPECT_EQ(d.PinOf(audio[1]->index), StreamKind::Audio);
    EXPECT_EQ(d.PinOf(d.Picked(StreamKind::Video)), StreamKind::Video);
    EXPECT_EQ(d.PinOf(-1), StreamKind::Other);
    // Pick refuses a stream of another kind and an index that names no stream.
    EXPECT_FALSE(d.Pick(StreamKind::Audio, d.Picked(StreamKind::Video)));
    EXPECT_FALSE(d.Pick(StreamKind::Audio, 99));
    // The second audio stream runs at 48 kHz, unlike the 44.1 kHz the clip tests require of the
    // first.
    EXPECT_EQ(lumo::GetLE32(audio[1]->mediaType.pbFormat + kVorbisRateAt), 48'000u);

    // Subtitle packets carry their text and their times.
    std::vector<std::string> texts;
    // Subtitle packets still arrive after the audio pick changed. Their text is not
    // NUL-terminated, so the size bounds each string.
    for (const DemuxPacket& p : ReadAll(d))
        if (p.stream == subs[0]->index) {
            texts.emplace_back(reinterpret_cast<const char*>(p.Data()), p.Size());
            if (texts.size() == 1) {
                EXPECT_NEAR(double(p.start), 5'000'000.0, 500'000.0);  // the muxer may shift a little
                // The first cue lasts exactly 7 s (7,000,000 units), whatever small shift its
                // start had.
                EXPECT_EQ(p.stop - p.start, 7'000'000);
            }
        }
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "World"}));
}

TEST(AvDemuxer, RepeatedSeeksStayConsistent) {
    const ClipCase c = Clips()[2];
    AvDemuxer d;
    ASSERT_TRUE(d.OpenFile(MakeClip(c.name, c.args).string()));
    // A fixed linear congruential sequence gives the same 200 targets between 0 and 3.2 s on every
    // run. Each seek is followed by 0 to 19 reads, so the next seek starts from varied mid-stream
    // states.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        const REFERENCE_TIME target = REFERENCE_TIME(seed % 32'000'000u);
        ASSERT_TRUE(d.Seek(target));
        DemuxPacket p;
        for (int n = 0; n < int(seed % 20); ++n)
            if (!d.ReadPacket(p) || !p.packet) break;
    }
    // After all those seeks, a seek to 0 must still read more than 100 packets, so repeated
    // seeking left the demuxer in working order.
    ASSERT_TRUE(d.Seek(0));
    EXPECT_GT(ReadAll(d).size(), 100u);
}

}  // namespace
