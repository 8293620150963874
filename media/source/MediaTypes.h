#pragma once
// Media types of the splitter's output pins, made from FFmpeg's codec
// parameters, and media types made from the mux's stream descriptions (the
// JRF source), both with the format blocks that the decoders and the mux read.
//
// Video:
//  - H.264 from avcC (MP4, MOV, MKV, FLV): MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video;
//    the sequence header holds each SPS and PPS as a 2-byte big-endian length
//    and the NAL unit; dwFlags is the NAL length size of the packets (1, 2 or 4);
//    dwProfile and dwLevel are profile_idc and level_idc.
//  - H.264 as a start-code byte stream (MPEG-TS, raw): MEDIASUBTYPE_H264,
//    FORMAT_MPEG2Video; the sequence header is the codec's extra data as it
//    stands (start codes included, possibly empty), dwFlags 0; packets are
//    start-code delimited.
//  - H.265 likewise: 'HVC1' with hvcC's VPS/SPS/PPS length-prefixed and the NAL
//    length size in dwFlags, 'HEVC' for start-code streams.
//  - MPEG-1: MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo (MPEG1VIDEOINFO) with the
//    sequence header. MPEG-2: MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video with the
//    sequence header and the profile and level in DirectShow's numbering.
//  - Others (MPEG-4 Part 2 'MP4V', VP8 'VP80', VP9 'VP90', WMV 'WMV1'/'WMV2'/
//    'WMV3'/'WVC1', ...): the FOURCC subtype, FORMAT_VideoInfo2 with the codec's
//    extra data after the BITMAPINFOHEADER (biSize counts it).
//  - Any other codec libavcodec decodes: the generic type of
//    media/ffmpeg/CodecRecord.h (codec id, tag and extra data).
//  All video blocks carry the size, the frame time (0 when the container has no
//  rate), the picture aspect (VIDEOINFOHEADER2) and the announced bit rate;
//  VIDEOINFOHEADER2 blocks the display rotation (include/ShownPicture.h).
// Audio: FORMAT_WaveFormatEx with the wave format tag as subtype and the codec's
//  extra data after the WAVEFORMATEX (AAC 0xFF with the AudioSpecificConfig, made
//  from the profile, rate and channels when the container has none; MP3 0x55 with
//  MPEGLAYER3WAVEFORMAT; MPEG-1 layers 1/2 0x50 with MPEG1WAVEFORMAT; AC-3
//  0x2000; PCM 1 (8 to 32 bits) and float 3 (32 or 64 bits); WMA 0x160-0x163), except Vorbis:
//  MEDIASUBTYPE_Vorbis with FORMAT_VorbisFormat (version 0, rate at byte 4, the
//  minimum, nominal and maximum bit rates at 8, 12 and 16, channels at byte 20);
//  its three header packets go in band ahead of the first packet (InBandHeaders).
//  Other codecs libavcodec decodes (Opus, E-AC-3, ALAC, big-endian PCM, ...)
//  get the generic type of media/ffmpeg/CodecRecord.h.
// Subtitles: MEDIATYPE_Subtitle with FORMAT_SubtitleInfo (offset of the codec
//  data at byte 0, the ISO-639 code at byte 4, the track name in UTF-16 at 8,
//  then the codec's extra data): MEDIASUBTYPE_UTF8 for SubRip and plain text,
//  MEDIASUBTYPE_ASS for SSA/ASS (the script header as extra data),
//  MEDIASUBTYPE_DVD_SUBPICTURE for DVD sub-pictures (the .idx header as extra data).
#include <cstdint>
#include <string>
#include <vector>

#include "MuxStreamDesc.h"
#include "media/ffmpeg/AvHolders.h"
#include "platform/MediaType.h"
#include "platform/Status.h"

namespace lumo::avsource {

// Byte positions inside the Vorbis format block.
constexpr uint32_t kVorbisFormatSize = 24;
constexpr uint32_t kVorbisRateAt = 4;
constexpr uint32_t kVorbisMinBitRateAt = 8;
constexpr uint32_t kVorbisBitRateAt = 12;
constexpr uint32_t kVorbisMaxBitRateAt = 16;
constexpr uint32_t kVorbisChannelsAt = 20;

// Byte positions inside the subtitle format block.
constexpr uint32_t kSubtitleLanguageAt = 4;
constexpr uint32_t kSubtitleNameAt = 8;
constexpr uint32_t kSubtitleNameChars = 256;
constexpr uint32_t kSubtitleInfoSize = kSubtitleNameAt + 2 * kSubtitleNameChars;

// Wave format tags.
constexpr WORD kWaveFormatIeeeFloat = 0x0003;
constexpr WORD kWaveFormatMpeg = 0x0050;
constexpr WORD kWaveFormatMp3 = 0x0055;
constexpr WORD kWaveFormatRawAac = 0x00FF;
constexpr WORD kWaveFormatWma1 = 0x0160;
constexpr WORD kWaveFormatWma2 = 0x0161;
constexpr WORD kWaveFormatWmaPro = 0x0162;
constexpr WORD kWaveFormatWmaLossless = 0x0163;
constexpr WORD kWaveFormatAc3 = 0x2000;
constexpr WORD kWaveFormatDts = 0x2001;
constexpr WORD kWaveFormatFlac = 0xF1AC;

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// What a media type needs of a stream beside its codec parameters.
struct StreamFacts {
    AVRational frameRate{0, 1};     // frames per second; 0/1 unknown
    AVRational sampleAspect{0, 1};  // 0/1 square
    std::string language;           // ISO-639 code, empty when unknown
    std::string title;              // UTF-8
    DWORD rotation = 0;             // clockwise degrees a player turns the picture
};
StreamFacts FactsOf(const AVStream& stream);

// The media type of a stream; VFW_E_UNSUPPORTED_STREAM for codecs without one.
Status MediaTypeFromCodec(const AVCodecParameters& par, const StreamFacts& facts, CMediaType& mt);
inline Status MediaTypeFromStream(const AVStream& stream, CMediaType& mt) {
    return MediaTypeFromCodec(*stream.codecpar, FactsOf(stream), mt);
}

// The packets a pin sends ahead of its stream's first packet, and again after a
// change of stream: Vorbis's three header packets; nothing for other codecs.
// A failure when Vorbis extra data is malformed.
Status InBandHeaders(const AVCodecParameters& par, std::vector<std::vector<uint8_t>>& headers);

// The three packets of Xiph-laced extra data (or of 2-byte length-prefixed
// extra data, the other layout FFmpeg uses).
Status SplitXiphHeaders(const uint8_t* data, size_t length, std::vector<std::vector<uint8_t>>& headers);

// The sequence header of MPEG2VIDEOINFO from avcC (or hvcC): every parameter
// set as a 2-byte big-endian length and the NAL unit; nalLengthSize is the size
// of the packets' length fields. False when the record is malformed.
bool AvcSequenceHeader(const uint8_t* avcc, size_t length, std::vector<uint8_t>& header, DWORD& nalLengthSize);
bool HevcSequenceHeader(const uint8_t* hvcc, size_t length, std::vector<uint8_t>& header, DWORD& nalLengthSize);

// A media type that the mux describes back as `desc` (its codec name aside), so
// that a JRF stream goes into a new JRF unchanged. VFW_E_UNSUPPORTED_STREAM for
// a description that is neither video nor audio.
Status MediaTypeFromStreamDesc(const MUX_STREAM_DESC& desc, CMediaType& mt);

}  // namespace lumo::avsource
