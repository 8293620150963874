/*
 * Turns FFmpeg codec parameters, or a JRF stream description, into DirectShow media types with
 * their format blocks. MediaTypeFromCodec dispatches on the codec type to the video, audio or
 * subtitle builder. Each builder picks a subtype and a format block by codec ID; any other codec
 * FFmpeg can decode falls back to a packed codec record under MEDIASUBTYPE_LumoCodecRecord.
 * SetBlock assembles each block as a fixed header followed by codec bytes, such as sequence
 * headers or extra data. FactsOf gathers the per-stream values the builders read, and the Vorbis
 * and parameter-set parsers check each length before they copy.
 */
#include "MediaTypes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "JRFFormat.h"
#include "media/ffmpeg/CodecRecord.h"
#include "media/ffmpeg/StreamShape.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"

namespace lumo::avsource {

namespace {

constexpr int kDefaultBitCount = 24;

// Zero or negative values, FFmpeg's unknown, become 0, and values past 4,294,967,295 saturate
// instead of wrapping.
DWORD Clamp32(int64_t v) {
    if (v <= 0) return 0;
    return DWORD(std::min<int64_t>(v, std::numeric_limits<DWORD>::max()));
}

// The frame duration in 100-ns units, rounded to nearest: 30000/1001 gives 333,667 and 25/1 gives
// 400,000. An unknown rate gives 0.
REFERENCE_TIME FrameTime(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return av_rescale(UNITS, rate.den, rate.num);
}

std::vector<uint8_t> Extra(const AVCodecParameters& par) {
    if (!par.extradata || par.extradata_size <= 0) return {};
    return {par.extradata, par.extradata + par.extradata_size};
}

// Size, rates and aspect shared by every video block.
VIDEOINFOHEADER2 VideoHeader(const AVCodecParameters& par, const StreamFacts& facts, DWORD compression) {
    // Zero-initialised, so fields not set below stay 0.
    VIDEOINFOHEADER2 h{};
    const LONG w = par.width, ht = par.height;
    h.rcSource = {0, 0, w, ht};
    h.rcTarget = h.rcSource;
    h.dwBitRate = Clamp32(par.bit_rate);
    h.AvgTimePerFrame = FrameTime(facts.frameRate);
    h.dwReserved2 = facts.rotation;
    // Only a known interlaced field order sets flags; progressive or unknown order leaves
    // dwInterlaceFlags at 0.
    if (par.field_order == AV_FIELD_TT || par.field_order == AV_FIELD_BB || par.field_order == AV_FIELD_TB ||
        par.field_order == AV_FIELD_BT) {
        constexpr DWORD interlaced = 0x01, field1First = 0x04, bothRegular = 0x20, bobOrWeave = 0x80;
        h.dwInterlaceFlags = interlaced | bothRegular | bobOrWeave;
        if (par.field_order == AV_FIELD_TT || par.field_order == AV_FIELD_TB) h.dwInterlaceFlags |= field1First;
    }
    lumo::media::PictureAspect(w, ht, facts.sampleAspect, h.dwPictAspectRatioX, h.dwPictAspectRatioY);
    BITMAPINFOHEADER& b = h.bmiHeader;
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = w;
    b.biHeight = ht;
    b.biPlanes = 1;
    b.biBitCount = kDefaultBitCount;
    b.biCompression = compression;
    // The size of a 24-bit frame, computed in 64 bits and clamped: 1920 x 1080 gives 6,220,800.
    b.biSizeImage = Clamp32(int64_t(w) * ht * kDefaultBitCount / 8);
    return h;
}

// Every video type built here is variable-size and temporally compressed; the caller sets the
// format type and block.
void SetVideoBasics(CMediaType& mt, const GUID& subtype) {
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetTemporalCompression(TRUE);
    mt.SetVariableSize();
}

Status OutOfMemory() { return Status::Fail(E_OUTOFMEMORY, "no memory for a format block"); }

// A format block of the first `headSize` bytes of `head` followed by `tail`.
Status SetBlock(CMediaType& mt, const void* head, size_t headSize, const std::vector<uint8_t>& tail) {
    // The block is exactly headSize + tail.size(). Callers pick headSize so that the tail starts
    // where the structure's trailing variable field begins.
    BYTE* block = mt.AllocFormatBuffer(ULONG(headSize + tail.size()));
    if (!block) return OutOfMemory();
    std::memcpy(block, head, headSize);
    if (!tail.empty()) std::memcpy(block + headSize, tail.data(), tail.size());
    return {};
}

Status SetMpeg2Video(CMediaType& mt, const GUID& subtype, const VIDEOINFOHEADER2& hdr,
                     const std::vector<uint8_t>& sequence, DWORD profile, DWORD level, DWORD flags) {
    SetVideoBasics(mt, subtype);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    MPEG2VIDEOINFO m{};
    m.hdr = hdr;
    m.cbSequenceHeader = DWORD(sequence.size());
    m.dwProfile = profile;
    m.dwLevel = level;
    // For H.264/H.265 records this is the NAL length size (e.g. 4); for start-code streams it is
    // 0.
    m.dwFlags = flags;
    // Only the bytes before dwSequenceHeader are copied, so the sequence bytes take that field's
    // place, with cbSequenceHeader giving their count.
    return SetBlock(mt, &m, offsetof(MPEG2VIDEOINFO, dwSequenceHeader), sequence);
}

// MPEG1VIDEOINFO holds a VIDEOINFOHEADER, so only the shared fields are copied; interlace, aspect
// and rotation are lost.
Status SetMpeg1Video(CMediaType& mt, const VIDEOINFOHEADER2& h2, const std::vector<uint8_t>& sequence) {
    SetVideoBasics(mt, MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    MPEG1VIDEOINFO m{};
    m.hdr.rcSource = h2.rcSource;
    m.hdr.rcTarget = h2.rcTarget;
    m.hdr.dwBitRate = h2.dwBitRate;
    m.hdr.AvgTimePerFrame = h2.AvgTimePerFrame;
    m.hdr.bmiHeader = h2.bmiHeader;
    m.cbSequenceHeader = DWORD(sequence.size());
    return SetBlock(mt, &m, offsetof(MPEG1VIDEOINFO, bSequenceHeader), sequence);
}

// VIDEOINFOHEADER2 followed by the codec's extra data.
Status SetVideoInfo2(CMediaType& mt, uint32_t fourcc, VIDEOINFOHEADER2 h, const std::vector<uint8_t>& extra) {
    SetVideoBasics(mt, FourccSubtype(fourcc));
    mt.SetFormatType(&FORMAT_VideoInfo2);
    // biSize counts the extra data after the BITMAPINFOHEADER: 40 + 12 bytes of extra data gives
    // 52.
    h.bmiHeader.biSize = DWORD(sizeof(BITMAPINFOHEADER) + extra.size());
    return SetBlock(mt, &h, sizeof h, extra);
}

lumo::media::CodecRecord RecordOf(const AVCodecParameters& par) {
    return {uint32_t(par.codec_id), par.codec_tag, par.bits_per_coded_sample, par.profile};
}

std::vector<uint8_t> PackedRecord(const AVCodecParameters& par) {
    // A null pointer or a non-positive size packs no extra data.
    return lumo::media::PackCodecRecord(RecordOf(par), par.extradata,
                                        par.extradata && par.extradata_size > 0 ? size_t(par.extradata_size) : 0);
}

// Only codecs this FFmpeg build can decode get the generic codec-record type.
bool Decodable(AVCodecID id) { return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr; }

// DirectShow's MPEG-2 profile and level numbers for FFmpeg's.
DWORD Mpeg2Profile(int profile) {
    switch (profile) {
    case FF_PROFILE_MPEG2_SIMPLE: return 1;
    case FF_PROFILE_MPEG2_MAIN: return 2;
    case FF_PROFILE_MPEG2_SNR_SCALABLE: return 3;
    case FF_PROFILE_MPEG2_SS: return 4;
    case FF_PROFILE_MPEG2_HIGH: return 5;
    default: return 0;
    }
}
DWORD Mpeg2Level(int level) {
    switch (level) {
    case 10: return 1;  // low
    case 8: return 2;   // main
    case 6: return 3;   // high 1440
    case 4: return 4;   // high
    default: return 0;
    }
}

// avcC and hvcC both start with configuration version 1, while start-code data starts with a zero
// byte; empty data counts as start codes.
bool IsLengthPrefixedRecord(const std::vector<uint8_t>& extra) { return !extra.empty() && extra[0] == 1; }

using SequenceParser = bool (*)(const uint8_t*, size_t, std::vector<uint8_t>&, DWORD&);

// H.264 and H.265: from a length-prefixed record (avcC, hvcC), else as a
// start-code stream with the extra data as it stands.
Status ParameterSetVideo(CMediaType& mt, const AVCodecParameters& par, const StreamFacts& facts, DWORD profile,
                         SequenceParser parse, uint32_t recordFourcc, const GUID& recordSubtype, uint32_t streamFourcc,
                         const GUID& streamSubtype) {
    const std::vector<uint8_t> extra = Extra(par);
    const DWORD level = DWORD(par.level > 0 ? par.level : 0);
    // Start-code extra data goes in as it stands, with flags 0 and the stream FOURCC.
    if (!IsLengthPrefixedRecord(extra))
        return SetMpeg2Video(mt, streamSubtype, VideoHeader(par, facts, streamFourcc), extra, profile, level, 0);
    std::vector<uint8_t> sequence;
    DWORD nalSize = 0;
    // The record form keeps only the parameter sets, each with its 2-byte length, plus the NAL
    // length size for dwFlags.
    if (!parse(extra.data(), extra.size(), sequence, nalSize))
        return Status::Fail(VFW_E_INVALIDMEDIATYPE, "malformed parameter set record");
    return SetMpeg2Video(mt, recordSubtype, VideoHeader(par, facts, recordFourcc), sequence, profile, level, nalSize);
}

Status VideoType(const AVCodecParameters& par, const StreamFacts& facts, CMediaType& mt) {
    const std::vector<uint8_t> extra = Extra(par);
    auto fourccType = [&](uint32_t fourcc) {
        return SetVideoInfo2(mt, fourcc, VideoHeader(par, facts, fourcc), extra);
    };
    switch (par.codec_id) {
    case AV_CODEC_ID_H264:
        // Only the low byte of FFmpeg's H.264 profile is kept, so flag bits above it drop out:
        // constrained baseline (66 | 512) becomes 66.
        return ParameterSetVideo(mt, par, facts, DWORD(par.profile > 0 ? par.profile & 0xFF : 0), AvcSequenceHeader,
                                 MakeFourcc('A', 'V', 'C', '1'), MEDIASUBTYPE_AVC1, MakeFourcc('H', '2', '6', '4'),
                                 MEDIASUBTYPE_H264);
    case AV_CODEC_ID_HEVC:
        // Without an HEVC decoder, the break reaches the generic path, whose Decodable check also
        // fails, so the stream gets no type.
        if (!avcodec_find_decoder(AV_CODEC_ID_HEVC)) break;
        return ParameterSetVideo(mt, par, facts, DWORD(par.profile > 0 ? par.profile : 0), HevcSequenceHeader,
                                 MakeFourcc('H', 'V', 'C', '1'), FourccSubtype(MakeFourcc('H', 'V', 'C', '1')),
                                 MakeFourcc('H', 'E', 'V', 'C'), FourccSubtype(MakeFourcc('H', 'E', 'V', 'C')));
    // MPEG-1 and MPEG-2 carry the extra data as the sequence header, with compression 0.
    case AV_CODEC_ID_MPEG1VIDEO: return SetMpeg1Video(mt, VideoHeader(par, facts, 0), extra);
    case AV_CODEC_ID_MPEG2VIDEO:
        return SetMpeg2Video(mt, MEDIASUBTYPE_MPEG2_VIDEO, VideoHeader(par, facts, 0), extra, Mpeg2Profile(par.profile),
                             Mpeg2Level(par.level), 0);
    // The listed codecs take VIDEOINFOHEADER2 plus the extra data, under the subtype of their
    // FOURCC.
    case AV_CODEC_ID_MPEG4: return fourccType(MakeFourcc('M', 'P', '4', 'V'));
    case AV_CODEC_ID_VP8: return fourccType(MakeFourcc('V', 'P', '8', '0'));
    case AV_CODEC_ID_VP9: return fourccType(MakeFourcc('V', 'P', '9', '0'));
    case AV_CODEC_ID_WMV1: return fourccType(MakeFourcc('W', 'M', 'V', '1'));
    case AV_CODEC_ID_WMV2: return fourccType(MakeFourcc('W', 'M', 'V', '2'));
    case AV_CODEC_ID_WMV3: return fourccType(MakeFourcc('W', 'M', 'V', '3'));
    case AV_CODEC_ID_VC1: return fourccType(MakeFourcc('W', 'V', 'C', '1'));
    case AV_CODEC_ID_MSMPEG4V3: return fourccType(MakeFourcc('M', 'P', '4', '3'));
    case AV_CODEC_ID_MSMPEG4V2: return fourccType(MakeFourcc('M', 'P', '4', '2'));
    case AV_CODEC_ID_MSMPEG4V1: return fourccType(MakeFourcc('M', 'P', 'G', '4'));
    case AV_CODEC_ID_FLV1: return fourccType(MakeFourcc('F', 'L', 'V', '1'));
    case AV_CODEC_ID_VP6F: return fourccType(MakeFourcc('V', 'P', '6', 'F'));
    case AV_CODEC_ID_H263: return fourccType(MakeFourcc('H', '2', '6', '3'));
    case AV_CODEC_ID_MJPEG: return fourccType(MakeFourcc('M', 'J', 'P', 'G'));
    case AV_CODEC_ID_THEORA: return fourccType(MakeFourcc('T', 'H', 'E', 'O'));
    default: break;
    }
    // Any other decodable codec except raw video appends its packed codec record, with the
    // container's codec tag as biCompression.
    if (Decodable(par.codec_id) && par.codec_id != AV_CODEC_ID_RAWVIDEO) {
        const std::vector<uint8_t> record = PackedRecord(par);
        SetVideoBasics(mt, MEDIASUBTYPE_LumoCodecRecord);
        mt.SetFormatType(&FORMAT_VideoInfo2);
        VIDEOINFOHEADER2 h = VideoHeader(par, facts, par.codec_tag);
        h.bmiHeader.biSize = DWORD(sizeof(BITMAPINFOHEADER) + record.size());
        return SetBlock(mt, &h, sizeof h, record);
    }
    return Status::Fail(VFW_E_UNSUPPORTED_STREAM,
                        std::string("no media type for video codec ") + avcodec_get_name(par.codec_id));
}

void SetAudioBasics(CMediaType& mt, const GUID& subtype) {
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetVariableSize();
}

// 0 when the layout is unknown, which SetWave rejects.
int Channels(const AVCodecParameters& par) { return par.ch_layout.nb_channels; }

// The 2-byte AudioSpecificConfig of an AAC stream that came without one.
std::vector<uint8_t> MakeAudioSpecificConfig(const AVCodecParameters& par) {
    // Sampling frequencies in AAC index order; a rate not listed yields no config, so the extra
    // data stays empty.
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    int index = -1;
    for (int i = 0; i < int(std::size(rates)); ++i)
        if (rates[i] == par.sample_rate) index = i;
    if (index < 0) return {};
    // The object type is FFmpeg's profile + 1, so profile 1 gives 2; a profile outside 0..30 falls
    // back to 2.
    const int objectType = par.profile >= 0 && par.profile < 31 ? par.profile + 1 : 2;  // LC by default
    const int channels = std::clamp(Channels(par), 0, 7);
    // 5 bits of object type, 4 bits of frequency index and 4 bits of channels: 44100 Hz (index 4),
    // stereo, object type 2 gives 0x12 0x10.
    return {uint8_t(objectType << 3 | index >> 1), uint8_t((index & 1) << 7 | channels << 3)};
}

std::vector<uint8_t> Mp3Extra(const AVCodecParameters& par) {
    std::vector<uint8_t> e(12);
    PutLE16(e.data(), 1);  // wID: MPEG
    PutLE32(&e[2], 2);     // fdwFlags: padding off
    // The frame size in bytes: 144 * 128000 / 44100 gives 417 after truncation, and a missing rate
    // gives 0.
    const int64_t block = par.sample_rate > 0 ? 144 * par.bit_rate / par.sample_rate : 0;
    PutLE16(&e[6], uint16_t(std::clamp<int64_t>(block, 0, 0xFFFF)));
    PutLE16(&e[8], 1);   // frames per block
    PutLE16(&e[10], 0);  // codec delay
    return e;
}

std::vector<uint8_t> MpegAudioExtra(const AVCodecParameters& par) {
    // Bytes not written stay 0.
    std::vector<uint8_t> e(22);
    const uint16_t layer = par.codec_id == AV_CODEC_ID_MP1 ? 1 : 2;  // ACM_MPEG_LAYER1 / LAYER2
    PutLE16(e.data(), layer);
    PutLE32(&e[2], Clamp32(par.bit_rate));
    PutLE16(&e[6], Channels(par) == 1 ? 8 : 1);  // single channel / stereo
    PutLE16(&e[12], 1);                          // no emphasis
    PutLE16(&e[14], 0x10);                       // MPEG-1 id
    return e;
}

Status SetWave(CMediaType& mt, const AVCodecParameters& par, WORD tag, const std::vector<uint8_t>& extra) {
    // Every WAVEFORMATEX built here needs a rate and a channel count.
    if (par.sample_rate <= 0 || Channels(par) <= 0)
        return Status::Fail(VFW_E_INVALIDMEDIATYPE, "audio stream without a rate or channels");
    // cbSize is 16 bits, so longer extra data cannot be described.
    if (extra.size() > 0xFFFF) return Status::Fail(VFW_E_INVALIDMEDIATYPE, "audio extra data too long");
    SetAudioBasics(mt, FourccSubtype(tag));
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = WORD(Channels(par));
    w.nSamplesPerSec = DWORD(par.sample_rate);
    const bool pcm = tag == WAVE_FORMAT_PCM || tag == kWaveFormatIeeeFloat;
    w.wBitsPerSample = WORD(par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : pcm ? 16 : 16);
    if (pcm) {
        // Example: stereo 16-bit gives a block align of 4, and at 44100 Hz 176,400 bytes per
        // second.
        w.nBlockAlign = WORD(w.nChannels * w.wBitsPerSample / 8);
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        mt.SetSampleSize(w.nBlockAlign);
    } else {
        // Compressed audio takes the container's block align, else 1, and its bytes per second
        // from the bit rate.
        w.nBlockAlign = WORD(par.block_align > 0 ? par.block_align : 1);
        w.nAvgBytesPerSec = Clamp32(par.bit_rate / 8);
    }
    w.cbSize = WORD(extra.size());
    return SetBlock(mt, &w, sizeof w, extra);
}

Status SetVorbisBlock(CMediaType& mt, uint32_t rate, uint32_t minRate, uint32_t nominal, uint32_t maxRate,
                      uint8_t channels) {
    mt.SetFormatType(&FORMAT_VorbisFormat);
    // Only the fields at the kVorbis offsets are written, little-endian.
    BYTE* block = mt.AllocFormatBuffer(kVorbisFormatSize);
    if (!block) return OutOfMemory();
    PutLE32(block + kVorbisRateAt, rate);
    PutLE32(block + kVorbisMinBitRateAt, minRate);
    PutLE32(block + kVorbisBitRateAt, nominal);
    PutLE32(block + kVorbisMaxBitRateAt, maxRate);
    block[kVorbisChannelsAt] = channels;
    return {};
}

int32_t SignedLE32(const uint8_t* p) { return int32_t(GetLE32(p)); }

Status SetVorbis(CMediaType& mt, const AVCodecParameters& par) {
    std::vector<std::vector<uint8_t>> headers;
    if (Status s = SplitXiphHeaders(par.extradata, size_t(std::max(par.extradata_size, 0)), headers); !s) return s;
    // Once the split succeeds there are three non-empty packets; the first is the identification
    // header.
    const std::vector<uint8_t>& id = headers[0];
    // Identification header: type 1, "vorbis", version, channels, rate, bit rates.
    if (id.size() < 30 || id[0] != 1 || std::memcmp(&id[1], "vorbis", 6) != 0)
        return Status::Fail(VFW_E_INVALIDMEDIATYPE, "no Vorbis identification header");
    // These fields sit at fixed offsets of the identification header; its 30 bytes, checked above,
    // cover all of them.
    const uint8_t channels = id[11];
    const uint32_t rate = GetLE32(&id[12]);
    // Zero or negative bit rates in the header mean unset.
    auto rateOrZero = [](int32_t v) { return v > 0 ? uint32_t(v) : 0u; };
    const uint32_t maxRate = rateOrZero(SignedLE32(&id[16]));
    uint32_t nominal = rateOrZero(SignedLE32(&id[20]));
    const uint32_t minRate = rateOrZero(SignedLE32(&id[24]));
    // The nominal rate falls back to the container's bit rate, clamped to 32 bits.
    if (!nominal) nominal = Clamp32(par.bit_rate);
    if (rate == 0 || channels == 0)
        return Status::Fail(VFW_E_INVALIDMEDIATYPE, "Vorbis header without rate or channels");
    SetAudioBasics(mt, MEDIASUBTYPE_Vorbis);
    return SetVorbisBlock(mt, rate, minRate, nominal, maxRate, channels);
}

Status AudioType(const AVCodecParameters& par, CMediaType& mt) {
    const std::vector<uint8_t> extra = Extra(par);
    switch (par.codec_id) {
    case AV_CODEC_ID_AAC:
        // Without extra data, AAC builds its config from the rate, profile and channels; an
        // unlisted rate leaves it empty as well.
        return SetWave(mt, par, kWaveFormatRawAac, extra.empty() ? MakeAudioSpecificConfig(par) : extra);
    case AV_CODEC_ID_VORBIS: return SetVorbis(mt, par);
    // MP3 and MPEG-1/2 audio ignore the container's extra data and build their own.
    case AV_CODEC_ID_MP3: return SetWave(mt, par, kWaveFormatMp3, Mp3Extra(par));
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2: return SetWave(mt, par, kWaveFormatMpeg, MpegAudioExtra(par));
    case AV_CODEC_ID_AC3: return SetWave(mt, par, kWaveFormatAc3, {});
    case AV_CODEC_ID_DTS: return SetWave(mt, par, kWaveFormatDts, {});
    case AV_CODEC_ID_WMAV1: return SetWave(mt, par, kWaveFormatWma1, extra);
    case AV_CODEC_ID_WMAV2: return SetWave(mt, par, kWaveFormatWma2, extra);
    case AV_CODEC_ID_WMAPRO: return SetWave(mt, par, kWaveFormatWmaPro, extra);
    case AV_CODEC_ID_WMALOSSLESS: return SetWave(mt, par, kWaveFormatWmaLossless, extra);
    case AV_CODEC_ID_FLAC: return SetWave(mt, par, kWaveFormatFlac, extra);
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    // These PCM layouts share one tag and differ only in bits_per_coded_sample.
    case AV_CODEC_ID_PCM_S32LE: return SetWave(mt, par, WAVE_FORMAT_PCM, {});
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE: return SetWave(mt, par, kWaveFormatIeeeFloat, {});
    default: break;
    }
    if (Decodable(par.codec_id)) {
        // A WAVEFORMATEX with tag 0 and the packed codec record as extra data; the placeholder
        // subtype SetWave set is replaced.
        if (Status s = SetWave(mt, par, 0, PackedRecord(par)); !s) return s;
        mt.SetSubtype(&MEDIASUBTYPE_LumoCodecRecord);
        return {};
    }
    return Status::Fail(VFW_E_UNSUPPORTED_STREAM,
                        std::string("no media type for audio codec ") + avcodec_get_name(par.codec_id));
}

Status SubtitleType(const AVCodecParameters& par, const StreamFacts& facts, CMediaType& mt) {
    const GUID* subtype = nullptr;
    switch (par.codec_id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_TEXT: subtype = &MEDIASUBTYPE_UTF8; break;
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA: subtype = &MEDIASUBTYPE_ASS; break;
    case AV_CODEC_ID_DVD_SUBTITLE: subtype = &MEDIASUBTYPE_DVD_SUBPICTURE; break;
    default:
        return Status::Fail(VFW_E_UNSUPPORTED_STREAM,
                            std::string("no media type for subtitle codec ") + avcodec_get_name(par.codec_id));
    }
    const std::vector<uint8_t> extra = Extra(par);
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Subtitle);
    mt.SetSubtype(subtype);
    mt.SetFormatType(&FORMAT_SubtitleInfo);
    mt.SetVariableSize();
    BYTE* block = mt.AllocFormatBuffer(ULONG(kSubtitleInfoSize + extra.size()));
    if (!block) return OutOfMemory();
    // The block starts with its fixed size, which is also where the codec extra data begins.
    PutLE32(block, kSubtitleInfoSize);
    // At most three language bytes are copied, so a longer tag is cut; an empty language writes
    // nothing.
    std::memcpy(block + kSubtitleLanguageAt, facts.language.data(), std::min<size_t>(facts.language.size(), 3));
    const std::u16string name = Utf8ToUtf16(facts.title);
    // At most kSubtitleNameChars - 1 UTF-16 code units of the title are written; the rest is cut.
    for (size_t i = 0; i < name.size() && i + 1 < kSubtitleNameChars; ++i)
        PutLE16(block + kSubtitleNameAt + 2 * i, uint16_t(name[i]));
    if (!extra.empty()) std::memcpy(block + kSubtitleInfoSize, extra.data(), extra.size());
    return {};
}

// Appends `n` parameter sets of 2-byte length and data from p..end to out.
bool CopyParameterSets(const uint8_t*& p, const uint8_t* end, int n, std::vector<uint8_t>& out) {
    // Each set is copied with its 2-byte length. On failure p stops at the bad set, and out keeps
    // the sets before it.
    for (int i = 0; i < n; ++i) {
        if (end - p < 2) return false;
        const size_t len = GetBE16(p);
        // end - p is at least 2 here, so the subtraction cannot underflow.
        if (size_t(end - p - 2) < len) return false;
        out.insert(out.end(), p, p + 2 + len);
        p += 2 + len;
    }
    return true;
}

}  // namespace

StreamFacts FactsOf(const AVStream& stream) {
    StreamFacts f;
    // The average frame rate when valid, else FFmpeg's guessed base rate.
    f.frameRate =
        stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    f.sampleAspect = lumo::media::SampleAspect(stream);
    // "und" counts as no language.
    if (const AVDictionaryEntry* e = av_dict_get(stream.metadata, "language", nullptr, 0))
        if (std::strcmp(e->value, "und") != 0) f.language = e->value;
    if (const AVDictionaryEntry* e = av_dict_get(stream.metadata, "title", nullptr, 0)) f.title = e->value;
    f.rotation = lumo::media::DisplayRotation(stream);
    return f;
}

Status MediaTypeFromCodec(const AVCodecParameters& par, const StreamFacts& facts, CMediaType& mt) {
    switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO: return VideoType(par, facts, mt);
    case AVMEDIA_TYPE_AUDIO: return AudioType(par, mt);
    case AVMEDIA_TYPE_SUBTITLE: return SubtitleType(par, facts, mt);
    default: return Status::Fail(VFW_E_UNSUPPORTED_STREAM, "neither video, audio nor subtitle");
    }
}

Status InBandHeaders(const AVCodecParameters& par, std::vector<std::vector<uint8_t>>& headers) {
    headers.clear();
    // Every codec but Vorbis succeeds with no in-band headers.
    if (par.codec_id != AV_CODEC_ID_VORBIS) return {};
    return SplitXiphHeaders(par.extradata, size_t(std::max(par.extradata_size, 0)), headers);
}

Status SplitXiphHeaders(const uint8_t* data, size_t length, std::vector<std::vector<uint8_t>>& headers) {
    headers.clear();
    const Status bad = Status::Fail(VFW_E_INVALIDMEDIATYPE, "malformed Vorbis header packets");
    if (!data || length < 3) return bad;
    std::vector<std::vector<uint8_t>> out;
    // Bytes 00 1E begin the 2-byte-length form: the first length is 30, the size of a Vorbis
    // identification header.
    if (data[0] == 0 && data[1] == 30) {
        // Three 2-byte big-endian lengths, each before its packet.
        const uint8_t* p = data;
        const uint8_t* end = data + length;
        for (int i = 0; i < 3; ++i) {
            if (end - p < 2) return bad;
            const size_t len = GetBE16(p);
            if (size_t(end - p - 2) < len) return bad;
            out.emplace_back(p + 2, p + 2 + len);
            p += 2 + len;
        }
    } else {
        // Xiph lacing: count - 1, the lengths of all but the last packet in
        // runs of 255, then the packets.
        if (data[0] != 2) return bad;
        size_t pos = 1;
        size_t sizes[2] = {};
        // Sizes of the first two packets; a 255 byte means the run continues, so 30 is coded as 30
        // and 300 as 255, 45.
        for (size_t& size : sizes) {
            for (;;) {
                if (pos >= length) return bad;
                const uint8_t b = data[pos++];
                size += b;
                if (b != 255) break;
            }
        }
        // Checked before subtracting, so last cannot wrap; the third packet is whatever remains.
        if (sizes[0] + sizes[1] > length - pos) return bad;
        const size_t last = length - pos - sizes[0] - sizes[1];
        out.emplace_back(data + pos, data + pos + sizes[0]);
        pos += sizes[0];
        out.emplace_back(data + pos, data + pos + sizes[1]);
        pos += sizes[1];
        out.emplace_back(data + pos, data + pos + last);
    }
    for (const auto& h : out)
        if (h.empty()) return bad;
    // headers is replaced only on success; on failure it stays cleared.
    headers = std::move(out);
    return {};
}

bool AvcSequenceHeader(const uint8_t* avcc, size_t length, std::vector<uint8_t>& header, DWORD& nalLengthSize) {
    header.clear();
    if (!avcc || length < 7 || avcc[0] != 1) return false;
    // The low two bits of byte 4 hold the NAL length size minus one: 0xFF gives 4. Only 1, 2 and 4
    // are accepted.
    nalLengthSize = DWORD(avcc[4] & 3) + 1;
    if (nalLengthSize == 3) return false;
    const uint8_t* p = avcc + 6;
    const uint8_t* end = avcc + length;
    std::vector<uint8_t> out;
    // The low five bits of byte 5 give the SPS count; a one-byte PPS count follows the SPS.
    if (!CopyParameterSets(p, end, avcc[5] & 0x1F, out)) return false;
    if (p >= end) return false;
    const int pps = *p++;
    if (!CopyParameterSets(p, end, pps, out)) return false;
    // SPS then PPS, each with its 2-byte length, without the record's other fields.
    header = std::move(out);
    return true;
}

bool HevcSequenceHeader(const uint8_t* hvcc, size_t length, std::vector<uint8_t>& header, DWORD& nalLengthSize) {
    header.clear();
    // 23 bytes reach the array count; byte 21 holds the length size, like byte 4 of avcC.
    if (!hvcc || length < 23 || hvcc[0] != 1) return false;
    nalLengthSize = DWORD(hvcc[21] & 3) + 1;
    if (nalLengthSize == 3) return false;
    const int arrays = hvcc[22];
    const uint8_t* p = hvcc + 23;
    const uint8_t* end = hvcc + length;
    std::vector<uint8_t> out;
    // Each array is a type byte, a 2-byte count, then its sets; the sets of all arrays are
    // concatenated in order.
    for (int a = 0; a < arrays; ++a) {
        if (end - p < 3) return false;
        const int count = GetBE16(p + 1);
        p += 3;
        if (!CopyParameterSets(p, end, count, out)) return false;
    }
    header = std::move(out);
    return true;
}

Status MediaTypeFromStreamDesc(const MUX_STREAM_DESC& desc, CMediaType& mt) {
    const std::vector<uint8_t>& extra = desc.extra;
    if (desc.kind == lumo::jrf::kStreamKindVideo) {
        const MUX_VIDEO_VALUES& v = desc.video;
        VIDEOINFOHEADER2 h{};
        h.rcSource = {0, 0, LONG(v.width), LONG(v.height)};
        h.rcTarget = h.rcSource;
        h.dwBitRate = v.bitRate;
        h.AvgTimePerFrame = v.avgTimePerFrame;
        h.dwInterlaceFlags = v.interlaceFlags;
        h.dwPictAspectRatioX = v.aspectX;
        h.dwPictAspectRatioY = v.aspectY;
        BITMAPINFOHEADER& b = h.bmiHeader;
        b.biSize = sizeof(BITMAPINFOHEADER);
        b.biWidth = LONG(v.width);
        b.biHeight = LONG(v.height);
        b.biPlanes = 1;
        b.biBitCount = WORD(v.bitCount);
        b.biCompression = v.compression;
        b.biSizeImage = v.imageSize;
        Status s;
        // The format code chooses the block; an unknown code leaves the video type with no format
        // block.
        switch (desc.formatCode) {
        case lumo::jrf::kFormatVideoInfo: {
            SetVideoBasics(mt, desc.subType);
            mt.SetFormatType(&FORMAT_VideoInfo);
            // dwBitErrorRate is 0; the interlace and aspect fields are lost.
            VIDEOINFOHEADER v1{h.rcSource, h.rcTarget, h.dwBitRate, 0, h.AvgTimePerFrame, h.bmiHeader};
            if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&v1), sizeof v1)) return OutOfMemory();
            break;
        }
        case lumo::jrf::kFormatVideoInfo2:
            SetVideoBasics(mt, desc.subType);
            mt.SetFormatType(&FORMAT_VideoInfo2);
            if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h)) return OutOfMemory();
            break;
        case lumo::jrf::kFormatMpeg1Video:
            s = SetMpeg1Video(mt, h, extra);
            // SetMpeg1Video forces MEDIASUBTYPE_MPEG1Payload, so the described subtype is put
            // back.
            mt.SetSubtype(&desc.subType);
            break;
        case lumo::jrf::kFormatMpeg2Video:
            s = SetMpeg2Video(mt, desc.subType, h, extra, v.mpeg2Profile, v.mpeg2Level, v.mpeg2Flags);
            break;
        default: SetVideoBasics(mt, desc.subType); break;
        }
        // The described major type replaces the one SetVideoBasics set, for every format code.
        mt.SetType(&desc.majorType);
        return s;
    }
    if (desc.kind == lumo::jrf::kStreamKindAudio) {
        const MUX_AUDIO_VALUES& a = desc.audio;
        SetAudioBasics(mt, desc.subType);
        mt.SetType(&desc.majorType);
        if (desc.formatCode == lumo::jrf::kFormatVorbis) {
            return SetVorbisBlock(mt, a.sampleRate, 0, a.bitRate, 0, uint8_t(a.channels));
        } else if (desc.formatCode == lumo::jrf::kFormatWaveFormatEx) {
            if (extra.size() > 0xFFFF) return Status::Fail(VFW_E_INVALIDMEDIATYPE, "audio extra data too long");
            mt.SetFormatType(&FORMAT_WaveFormatEx);
            WAVEFORMATEX w{};
            w.wFormatTag = WORD(a.formatTag);
            w.nChannels = WORD(a.channels);
            w.nSamplesPerSec = a.sampleRate;
            // Bits to bytes: 128000 gives 16000.
            w.nAvgBytesPerSec = a.bitRate / 8;
            w.wBitsPerSample = WORD(a.bitsPerSample);
            // Only PCM gets a computed block align; every other tag gets 1.
            w.nBlockAlign = a.formatTag == WAVE_FORMAT_PCM ? WORD(w.nChannels * w.wBitsPerSample / 8) : WORD(1);
            w.cbSize = WORD(extra.size());
            return SetBlock(mt, &w, sizeof w, extra);
        }
        // Other format codes keep the audio basics with no format block.
        return {};
    }
    return Status::Fail(VFW_E_UNSUPPORTED_STREAM, "a stream that is neither video nor audio");
}

}  // namespace lumo::avsource
