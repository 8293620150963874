/*
 * Maps a compressed DirectShow media type and its format block to a CodecSetup that says which
 * FFmpeg decoder to open and with what extra data. CodecSetupOf chooses by major type: VideoSetup
 * first reads the video block and then picks the codec by subtype or FOURCC. Audio goes to
 * WaveSetup, VorbisSetup or the named DVD GUIDs, and the generic record subtype goes to
 * RecordSetup. Failures are either VFW_E_INVALIDMEDIATYPE for a bad block or
 * VFW_E_TYPE_NOT_ACCEPTED for an unknown type, and a result is copied out only when FFmpeg has a
 * decoder for it. FillParameters then fills AVCodecParameters from the setup.
 * LengthPrefixedToAnnexB and XiphLace reshape codec data.
 */
#include "CodecSetup.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "LumoClassIds.h"
#include "ShownPicture.h"
#include "media/ffmpeg/CodecRecord.h"
#include "platform/ByteOrder.h"

namespace lumo::decoder {

namespace {

// The first character goes in the lowest byte, so the result equals the DWORD whose little-endian
// bytes spell the four characters.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}

// {E06D802C-DB46-11CF-B4D1-00805F6CBBEA}: AC-3 as DVD filters name it.
constexpr GUID kDolbyAc3 = {0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
// {A7FB87AF-2D02-42FB-A4D4-05CD93843BDD}: E-AC-3.
constexpr GUID kDolbyEac3 = {0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};
// {E06D8033-DB46-11CF-B4D1-00805F6CBBEA}: DTS as DVD filters name it.
constexpr GUID kDvdDts = {0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// Self-describing audio that DVD and broadcast filters name by their own GUIDs.
AVCodecID NamedAudio(const GUID& subtype) {
    if (subtype == kDolbyAc3) return AV_CODEC_ID_AC3;
    if (subtype == kDolbyEac3) return AV_CODEC_ID_EAC3;
    if (subtype == kDvdDts) return AV_CODEC_ID_DTS;
    return AV_CODEC_ID_NONE;
}

constexpr WORD kTagExtensible = 0xFFFE;
constexpr WORD kTagHeAac = 0x1610;
constexpr size_t kWaveSize = sizeof(WAVEFORMATEX);
constexpr size_t kExtensibleSize = kWaveSize + 22;  // samples, channel mask, sub-format
constexpr size_t kHeAacInfoSize = 12;               // HEAACWAVEINFO's fields after WAVEFORMATEX
constexpr size_t kVorbisMinSize = 21;               // the channel count is byte 20

// A FOURCC subtype: the FOURCC followed by the base media subtype GUID.
bool FourccOf(const GUID& subtype, uint32_t& fourcc) {
    // Every byte after Data1 must match the base GUID, which makes Data1 the FOURCC itself.
    const GUID base = FourccSubtype(0);
    if (std::memcmp(&subtype.Data2, &base.Data2, sizeof(GUID) - sizeof(subtype.Data1)) != 0) return false;
    fourcc = subtype.Data1;
    return true;
}

// The two codes are kept apart so CodecSetupOf can tell a bad block from a type this code does not
// handle.
Status Malformed(const char* what) { return Status::Fail(VFW_E_INVALIDMEDIATYPE, what); }
Status NotOurs() { return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, "no decoder for this type"); }

// The bitmap header, picture values and trailing extra data of a video block.
struct VideoBlock {
    // Points into the media type's format block, so it is valid only as long as that block is.
    const BITMAPINFOHEADER* bmi = nullptr;
    std::vector<uint8_t> extra;  // after the bitmap header, or the sequence header
    DWORD mpegFlags = 0;
    bool mpeg2 = false;
};

Status ReadVideoBlock(const AM_MEDIA_TYPE& mt, CodecSetup& s, VideoBlock& b) {
    const BYTE* p = mt.pbFormat;
    // With no block, n is 0 and every size check below rejects.
    const size_t n = p ? mt.cbFormat : 0;
    size_t headEnd = 0;
    const RECT* source = nullptr;
    if (mt.formattype == FORMAT_VideoInfo) {
        if (n < sizeof(VIDEOINFOHEADER)) return Malformed("video block shorter than VIDEOINFOHEADER");
        const auto* h = reinterpret_cast<const VIDEOINFOHEADER*>(p);
        b.bmi = &h->bmiHeader;
        source = &h->rcSource;
        s.frameTime = h->AvgTimePerFrame;
        headEnd = sizeof(VIDEOINFOHEADER);
    } else if (mt.formattype == FORMAT_VideoInfo2) {
        if (n < sizeof(VIDEOINFOHEADER2)) return Malformed("video block shorter than VIDEOINFOHEADER2");
        const auto* h = reinterpret_cast<const VIDEOINFOHEADER2*>(p);
        b.bmi = &h->bmiHeader;
        source = &h->rcSource;
        s.frameTime = h->AvgTimePerFrame;
        s.aspectX = h->dwPictAspectRatioX;
        s.aspectY = h->dwPictAspectRatioY;
        headEnd = sizeof(VIDEOINFOHEADER2);
    } else if (mt.formattype == FORMAT_MPEGVideo) {
        constexpr size_t head = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        if (n < head) return Malformed("video block shorter than MPEG1VIDEOINFO");
        const auto* h = reinterpret_cast<const MPEG1VIDEOINFO*>(p);
        // Comparing against n - head after n >= head has been checked avoids unsigned wrap-around.
        if (h->cbSequenceHeader > n - head) return Malformed("MPEG-1 sequence header runs past the block");
        b.bmi = &h->hdr.bmiHeader;
        source = &h->hdr.rcSource;
        s.frameTime = h->hdr.AvgTimePerFrame;
        b.extra.assign(p + head, p + head + h->cbSequenceHeader);
    } else if (mt.formattype == FORMAT_MPEG2Video) {
        constexpr size_t head = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        if (n < head) return Malformed("video block shorter than MPEG2VIDEOINFO");
        const auto* h = reinterpret_cast<const MPEG2VIDEOINFO*>(p);
        if (h->cbSequenceHeader > n - head) return Malformed("MPEG-2 sequence header runs past the block");
        b.bmi = &h->hdr.bmiHeader;
        source = &h->hdr.rcSource;
        s.frameTime = h->hdr.AvgTimePerFrame;
        s.aspectX = h->hdr.dwPictAspectRatioX;
        s.aspectY = h->hdr.dwPictAspectRatioY;
        b.extra.assign(p + head, p + head + h->cbSequenceHeader);
        b.mpegFlags = h->dwFlags;
        b.mpeg2 = true;
    } else {
        return NotOurs();
    }
    // headEnd is set only for VIDEOINFOHEADER(2). For MPEG blocks the extra data is the sequence
    // header, and extra bytes in biSize are ignored.
    if (headEnd > 0 && b.bmi->biSize > sizeof(BITMAPINFOHEADER)) {
        const size_t extra = b.bmi->biSize - sizeof(BITMAPINFOHEADER);
        if (extra > n - headEnd) return Malformed("codec data runs past the video block");
        b.extra.assign(p + headEnd, p + headEnd + extra);
    }
    // A non-empty source rectangle wins. Otherwise the bitmap size is used, with the height's sign
    // dropped because top-down bitmaps store a negative biHeight. Either way each side must be in
    // 1..16384.
    const LONG w = source->right - source->left, h = source->bottom - source->top;
    s.width = w > 0 && h > 0 ? int(w) : int(b.bmi->biWidth);
    s.height = w > 0 && h > 0 ? int(h) : std::abs(int(b.bmi->biHeight));
    if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384)
        return Malformed("video size out of range");
    return {};
}

// Parameter sets behind 2-byte big-endian lengths as a start-code stream.
bool ParameterSetsToAnnexB(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    // Parameter sets in the format block always use 2-byte lengths, whatever NAL length size the
    // packets use.
    return LengthPrefixedToAnnexB(in.data(), in.size(), 2, out);
}

// The generic type: the codec record before the extra data.
Status RecordSetup(AVMediaType kind, std::vector<uint8_t>&& block, CodecSetup& s) {
    // UnpackCodecRecord splits the block into the record and s.extra. A codec id that is unknown,
    // or that belongs to the other media kind, is treated as not ours.
    lumo::media::CodecRecord r;
    if (!lumo::media::UnpackCodecRecord(block.data(), block.size(), r, s.extra))
        return Malformed("generic codec type without its codec record");
    const AVCodecDescriptor* d = avcodec_descriptor_get(AVCodecID(r.codecId));
    if (!d || d->type != kind) return NotOurs();
    s.kind = kind;
    s.codec = d->id;
    s.codecTag = r.codecTag;
    s.profile = r.profile;
    if (r.bitsPerCodedSample > 0) s.bitsPerSample = r.bitsPerCodedSample;
    return {};
}

Status VideoSetup(const AM_MEDIA_TYPE& mt, CodecSetup& s) {
    VideoBlock b;
    Status st = ReadVideoBlock(mt, s, b);
    if (!st) return st;
    s.kind = AVMEDIA_TYPE_VIDEO;
    s.rotation = lumo::media::RotationOf(mt);
    // The video block is read first, so size, frame time and aspect come from it even for the
    // generic type.
    if (mt.subtype == MEDIASUBTYPE_LumoCodecRecord) return RecordSetup(AVMEDIA_TYPE_VIDEO, std::move(b.extra), s);
    uint32_t fourcc = 0;
    const bool isFourcc = FourccOf(mt.subtype, fourcc);
    const bool avc1 = isFourcc && (fourcc == Fourcc('A', 'V', 'C', '1') || fourcc == Fourcc('a', 'v', 'c', '1'));
    const bool hvc1 = isFourcc && (fourcc == Fourcc('H', 'V', 'C', '1') || fourcc == Fourcc('h', 'v', 'c', '1'));
    if (avc1 || hvc1) {
        s.codec = avc1 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        // The NAL length size is taken from dwFlags only when the block is MPEG2VIDEOINFO and the
        // value is 1, 2 or 4. The parameter sets are then turned into start-code extra data.
        if (b.mpeg2 && (b.mpegFlags == 1 || b.mpegFlags == 2 || b.mpegFlags == 4)) {
            s.nalLengthSize = int(b.mpegFlags);
            if (!ParameterSetsToAnnexB(b.extra, s.extra)) return Malformed("malformed parameter sets");
        } else {
            // A configuration record after a bitmap header is FFmpeg's own extra data.
            s.extra = std::move(b.extra);
        }
        return {};
    }
    if (mt.subtype == MEDIASUBTYPE_H264 || mt.subtype == MEDIASUBTYPE_H264_Encoder ||
        (isFourcc && fourcc == Fourcc('h', '2', '6', '4'))) {
        s.codec = AV_CODEC_ID_H264;
        s.extra = std::move(b.extra);
        return {};
    }
    if (isFourcc && (fourcc == Fourcc('H', 'E', 'V', 'C') || fourcc == Fourcc('h', 'e', 'v', '1'))) {
        s.codec = AV_CODEC_ID_HEVC;
        s.extra = std::move(b.extra);
        return {};
    }
    if (mt.subtype == MEDIASUBTYPE_MPEG1Payload || mt.subtype == MEDIASUBTYPE_MPEG1Video) {
        s.codec = AV_CODEC_ID_MPEG1VIDEO;
        s.extra = std::move(b.extra);
        return {};
    }
    if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
        s.codec = AV_CODEC_ID_MPEG2VIDEO;
        s.extra = std::move(b.extra);
        return {};
    }
    // Every subtype left must be a FOURCC subtype.
    if (!isFourcc) return NotOurs();
    struct Named {
        uint32_t fourcc;
        AVCodecID codec;
    };
    static const Named kNamed[] = {
        {Fourcc('M', 'P', '4', 'V'), AV_CODEC_ID_MPEG4}, {Fourcc('V', 'P', '8', '0'), AV_CODEC_ID_VP8},
        {Fourcc('V', 'P', '9', '0'), AV_CODEC_ID_VP9},   {Fourcc('W', 'V', 'C', '1'), AV_CODEC_ID_VC1},
        {Fourcc('V', 'P', '6', 'F'), AV_CODEC_ID_VP6F},  {Fourcc('T', 'H', 'E', 'O'), AV_CODEC_ID_THEORA},
    };
    s.codec = AV_CODEC_ID_NONE;
    // The local table is searched first and FFmpeg's RIFF video tags only when it has no match.
    for (const Named& n : kNamed)
        if (n.fourcc == fourcc) s.codec = n.codec;
    if (s.codec == AV_CODEC_ID_NONE) {
        const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
        s.codec = av_codec_get_id(tags, fourcc);
    }
    // Raw pictures are the colour converter's, not a decoder's.
    if (s.codec == AV_CODEC_ID_NONE || s.codec == AV_CODEC_ID_RAWVIDEO) return NotOurs();
    // The FOURCC is kept as the codec tag for the decoder.
    s.codecTag = fourcc;
    s.extra = std::move(b.extra);
    return {};
}

// Integer PCM from 8, 16, 24 or 32 bits. For the other tag it is called with, 32 or 64 bits map to
// float. Any other depth, for example 12-bit integer, yields none and so makes the type not ours.
AVCodecID PcmCodec(WORD tag, int bits) {
    if (tag == WAVE_FORMAT_PCM) {
        switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
        }
    }
    if (bits == 32) return AV_CODEC_ID_PCM_F32LE;
    if (bits == 64) return AV_CODEC_ID_PCM_F64LE;
    return AV_CODEC_ID_NONE;
}

Status WaveSetup(const AM_MEDIA_TYPE& mt, CodecSetup& s) {
    const BYTE* p = mt.pbFormat;
    const size_t n = p ? mt.cbFormat : 0;
    if (n < kWaveSize) return Malformed("audio block shorter than WAVEFORMATEX");
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(p);
    // cbSize must fit within the block, so all extra data read later lies inside it.
    if (w->cbSize > n - kWaveSize) return Malformed("audio codec data runs past the block");
    WORD tag = w->wFormatTag;
    size_t extraAt = kWaveSize;
    size_t extraEnd = kWaveSize + w->cbSize;
    // The extensible extension must be at least 22 bytes long. The codec tag then comes from Data1
    // of its sub-format, and codec data starts after the 40-byte extensible block.
    if (tag == kTagExtensible) {
        if (extraEnd < kExtensibleSize) return Malformed("WAVEFORMATEXTENSIBLE too short");
        tag = WORD(GetLE32(p + kWaveSize + 6));  // the sub-format's first field
        extraAt = kExtensibleSize;
    }
    s.kind = AVMEDIA_TYPE_AUDIO;
    s.sampleRate = int(w->nSamplesPerSec);
    s.channels = w->nChannels;
    s.bitsPerSample = w->wBitsPerSample;
    s.blockAlign = w->nBlockAlign;
    // The block gives bytes per second; the setup holds bits.
    s.bitRate = int64_t(w->nAvgBytesPerSec) * 8;
    s.codecTag = tag;
    if (mt.subtype == MEDIASUBTYPE_LumoCodecRecord)
        return RecordSetup(AVMEDIA_TYPE_AUDIO, std::vector<uint8_t>(p + extraAt, p + extraEnd), s);
    switch (tag) {
    case 0x00FF: s.codec = AV_CODEC_ID_AAC; break;
    // The HEAACWAVEINFO fields must be present and are skipped, so only what follows them becomes
    // extra data.
    case kTagHeAac:
        if (extraEnd - extraAt < kHeAacInfoSize) return Malformed("HEAACWAVEINFO too short");
        extraAt += kHeAacInfoSize;
        s.codec = AV_CODEC_ID_AAC;
        break;
    case 0x0055: s.codec = AV_CODEC_ID_MP3; break;
    case 0x0050: {
        // MPEG1WAVEFORMAT names the layer: 1, 2, or 4 for layer 3.
        const WORD layer = extraEnd - extraAt >= 2 ? GetLE16(p + extraAt) : 2;
        s.codec = layer == 1 ? AV_CODEC_ID_MP1 : layer == 4 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
        extraAt = extraEnd;
        break;
    }
    case 0x2000: s.codec = AV_CODEC_ID_AC3; break;
    case 0x2001: s.codec = AV_CODEC_ID_DTS; break;
    case 0x0160: s.codec = AV_CODEC_ID_WMAV1; break;
    case 0x0161: s.codec = AV_CODEC_ID_WMAV2; break;
    case 0x0162: s.codec = AV_CODEC_ID_WMAPRO; break;
    case 0x0163: s.codec = AV_CODEC_ID_WMALOSSLESS; break;
    case 0xF1AC: s.codec = AV_CODEC_ID_FLAC; break;
    case 0x0002: s.codec = AV_CODEC_ID_ADPCM_MS; break;
    case 0x0011: s.codec = AV_CODEC_ID_ADPCM_IMA_WAV; break;
    case 0x0006: s.codec = AV_CODEC_ID_PCM_ALAW; break;
    case 0x0007: s.codec = AV_CODEC_ID_PCM_MULAW; break;
    case WAVE_FORMAT_PCM:
    case 0x0003: s.codec = PcmCodec(tag, s.bitsPerSample); break;
    default: {
        // Tags not listed here are looked up in FFmpeg's RIFF audio table.
        const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
        s.codec = av_codec_get_id(tags, tag);
    }
    }
    if (s.codec == AV_CODEC_ID_NONE) return NotOurs();
    // Extra data is copied only when bytes remain after extraAt.
    if (extraEnd > extraAt) s.extra.assign(p + extraAt, p + extraEnd);
    return {};
}

Status VorbisSetup(const AM_MEDIA_TYPE& mt, CodecSetup& s) {
    const BYTE* p = mt.pbFormat;
    if (!p || mt.cbFormat < kVorbisMinSize) return Malformed("Vorbis block too short");
    s.kind = AVMEDIA_TYPE_AUDIO;
    s.codec = AV_CODEC_ID_VORBIS;
    // Fields are read at fixed offsets. The channel byte is read as signed, so a value above 127
    // comes out negative and is rejected.
    s.sampleRate = int(GetLE32(p + 4));
    s.bitRate = GetLE32(p + 12);
    s.channels = int8_t(p[20]);
    if (s.sampleRate <= 0 || s.channels <= 0) return Malformed("Vorbis block without rate or channels");
    // No extra data is set, because the header packets arrive in band.
    s.vorbisInBand = true;
    return {};
}

}  // namespace

Status CodecSetupOf(const AM_MEDIA_TYPE& mt, CodecSetup& out) {
    // Work happens on a local setup, so out is unchanged on any failure.
    CodecSetup s;
    Status st;
    if (mt.majortype == MEDIATYPE_Video) {
        st = VideoSetup(mt, s);
    } else if (mt.majortype == MEDIATYPE_Audio) {
        if (mt.subtype == MEDIASUBTYPE_Vorbis && mt.formattype == FORMAT_VorbisFormat) {
            st = VorbisSetup(mt, s);
        } else if (mt.formattype == FORMAT_WaveFormatEx) {
            st = WaveSetup(mt, s);
            const AVCodecID named = NamedAudio(mt.subtype);
            // The DVD GUID overrides the tag whether WaveSetup succeeded or did not recognise the
            // tag. A malformed block still fails.
            if (named != AV_CODEC_ID_NONE && (st.ok() || st.code() == VFW_E_TYPE_NOT_ACCEPTED)) {
                s.kind = AVMEDIA_TYPE_AUDIO;
                s.codec = named;
                st = {};
            }
        } else if (NamedAudio(mt.subtype) != AV_CODEC_ID_NONE) {
            s.kind = AVMEDIA_TYPE_AUDIO;
            s.codec = NamedAudio(mt.subtype);
        } else {
            st = NotOurs();
        }
    } else {
        st = NotOurs();
    }
    if (!st) return st;
    // Only a codec this FFmpeg build can decode is accepted.
    if (!avcodec_find_decoder(s.codec))
        return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, std::string("no decoder for ") + avcodec_get_name(s.codec));
    out = std::move(s);
    return {};
}

void FillParameters(const CodecSetup& s, AVCodecParameters& par) {
    par.codec_type = s.kind;
    par.codec_id = s.codec;
    par.codec_tag = s.codecTag;
    // Existing extradata is freed first, so refilling parameters does not leak.
    av_freep(&par.extradata);
    par.extradata_size = 0;
    if (!s.extra.empty()) {
        // The zeroed padding after the data is what FFmpeg expects for extradata. If allocation
        // fails, extradata stays null with size 0.
        par.extradata = static_cast<uint8_t*>(av_mallocz(s.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par.extradata) {
            std::memcpy(par.extradata, s.extra.data(), s.extra.size());
            par.extradata_size = int(s.extra.size());
        }
    }
    par.bit_rate = s.bitRate;
    if (s.profile != FF_PROFILE_UNKNOWN) par.profile = s.profile;
    if (s.kind == AVMEDIA_TYPE_VIDEO) {
        par.width = s.width;
        par.height = s.height;
    } else {
        par.sample_rate = s.sampleRate;
        av_channel_layout_uninit(&par.ch_layout);
        // With no channel count, the layout is left uninitialised.
        if (s.channels > 0) av_channel_layout_default(&par.ch_layout, s.channels);
        par.bits_per_coded_sample = s.bitsPerSample;
        par.block_align = s.blockAlign;
    }
}

// With lengthSize 2, the bytes 00 03 a b c become 00 00 00 01 a b c. Empty input gives empty
// output and true. Lengths are read big-endian.
bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize, std::vector<uint8_t>& out) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out.clear();
    if (lengthSize < 1 || lengthSize > 4) return false;
    out.reserve(size + size / 8 + 16);
    size_t pos = 0;
    while (pos < size) {
        // A truncated length field fails. out then holds the units converted so far.
        if (size - pos < size_t(lengthSize)) return false;
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i) len = len << 8 | data[pos + size_t(i)];
        pos += size_t(lengthSize);
        if (len > size - pos) return false;
        out.insert(out.end(), kStart, kStart + sizeof kStart);
        out.insert(out.end(), data + pos, data + pos + len);
        pos += len;
    }
    return true;
}

// The first byte is the packet count minus one, then each packet's size except the last's in
// 255-byte steps, then all packets. Sizes 30, 300 and 4000 give 2, 30, 255, 45 followed by the
// data.
std::vector<uint8_t> XiphLace(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> out;
    if (packets.empty()) return out;
    out.push_back(uint8_t(packets.size() - 1));
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        size_t n = packets[i].size();
        for (; n >= 255; n -= 255) out.push_back(255);
        out.push_back(uint8_t(n));
    }
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace lumo::decoder
