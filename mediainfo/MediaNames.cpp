/*
 * Turns libavformat demuxer names and libavcodec codec ids into the fixed display texts the
 * downstream parsers expect, and reads the document type from the header bytes of an EBML file.
 * ContainerText first handles demuxers that cover several containers, choosing among them by the
 * ContainerHints the caller probed from the file. It then searches kDemuxers for a demuxer that
 * stands for a single container. The codec functions are switches, with a few sub-choices made by
 * codec tag or pixel format. Each function returns a string literal, or kUnknownText when nothing
 * matches.
 */
#include "mediainfo/MediaNames.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Pitfalls of the parsers that shaped these texts: the container test "RM"
// comes first (so no text says "format"), "QT"/"MOV" come before "MP4" and
// "MPEG"/"MPG" before most others; a video "MPEG-2 Video" or "MPEG-1 Video"
// matches nothing, and an audio "MAC3" would be taken for AC-3.

namespace lumo::mediainfo {
namespace {

// One row of the exact-match table: a libavformat demuxer name and the text reported for it.
struct DemuxerText {
    const char* demuxer;
    const char* text;
};

// Demuxers that stand for one container each.
constexpr DemuxerText kDemuxers[] = {
    {"avi", "AVI"},
    {"flv", "FLV"},
    {"live_flv", "FLV"},
    {"mpeg", "MPEG-PS"},
    {"mpegvideo", "MPEG Video"},
    {"m4v", "MPEG-4 Visual"},
    {"rm", "RealMedia"},
    {"wav", "WAV"},
    {"w64", "WAV"},
    {"ogg", "OGG"},
    {"flac", "FLAC"},
    {"aac", "AAC"},
    {"ac3", "AC3"},
    {"eac3", "AC3"},
    {"dts", "DTS"},
    {"dtshd", "DTS"},
    {"amr", "AMR"},
    {"amrnb", "AMR"},
    {"amrwb", "AMR"},
    {"aiff", "AIFF"},
    {"au", "AU"},
    {"ape", "APE"},
    {"tta", "TTA"},
    {"mpc", "MPC"},
    {"mpc8", "MPC"},
    {"wv", "WavPack"},
    {"dv", "DV"},
    {"mxf", "MXF"},
    {"ivf", "IVF"},
    {"mtv", "MTV"},
};

// Prefix test. substr shortens the prefix to fit a short brand, so brand "q" against "qt" compares
// "q" with "qt" and fails.
bool IsBrand(std::string_view brand, const char* prefix) { return brand.substr(0, std::strlen(prefix)) == prefix; }

}  // namespace

const char* ContainerText(std::string_view demuxer, const ContainerHints& hints) {
    // Brand "qt  " or an empty brand gives QuickTime, "3gp4" gives 3GPP, and any other brand such
    // as "isom" gives MPEG-4.
    if (demuxer == "mov,mp4,m4a,3gp,3g2,mj2") {
        // QuickTime files older than "ftyp" carry no brand.
        if (hints.majorBrand.empty() || IsBrand(hints.majorBrand, "qt")) return "QuickTime";
        if (IsBrand(hints.majorBrand, "3g")) return "3GPP";
        return "MPEG-4";
    }
    if (demuxer == "matroska,webm") return hints.docType == "webm" ? "WebM" : "Matroska";
    // A packet size of 192 gives M2TS; any other size, including an unprobed one, gives MPEG-TS.
    if (demuxer == "mpegts") return hints.tsPacketSize == 192 ? "M2TS" : "MPEG-TS";
    if (demuxer == "asf" || demuxer == "asf_o") return hints.hasVideo ? "WMV" : "WMA";
    // The mp3 demuxer also reads other MPEG audio layers, so any first audio codec other than MP3
    // is reported as MP2.
    if (demuxer == "mp3") return hints.firstAudio == AV_CODEC_ID_MP3 ? "MP3" : "MP2";
    // Linear search with exact string equality; the first matching row wins.
    for (const DemuxerText& d : kDemuxers)
        if (demuxer == d.demuxer) return d.text;
    return kUnknownText;
}

const char* VideoCodecText(AVCodecID id, uint32_t codecTag, AVPixelFormat pixelFormat) {
    switch (id) {
    case AV_CODEC_ID_H264: return "AVC";
    case AV_CODEC_ID_MPEG4:
        // The FourCC tag tells XviD and DivX apart from plain MPEG-4 Part 2. Both letter cases are
        // listed because the comparison is exact.
        switch (codecTag) {
        case MKTAG('X', 'V', 'I', 'D'):
        case MKTAG('x', 'v', 'i', 'd'): return "XviD";
        case MKTAG('D', 'I', 'V', 'X'):
        case MKTAG('d', 'i', 'v', 'x'):
        case MKTAG('D', 'X', '5', '0'):
        case MKTAG('d', 'x', '5', '0'): return "DivX";
        default: return "MPEG-4 Visual";
        }
    case AV_CODEC_ID_MSMPEG4V1: return "MS MPEG-4 V1";
    case AV_CODEC_ID_MSMPEG4V2: return "MS MPEG-4 V2";
    case AV_CODEC_ID_MSMPEG4V3: return "MS MPEG-4 V3";
    case AV_CODEC_ID_MPEG1VIDEO: return "MPEG Video Version 1";
    case AV_CODEC_ID_MPEG2VIDEO: return "MPEG Video Version 2";
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263I: return "H.263";
    case AV_CODEC_ID_H263P: return "H.263+";
    case AV_CODEC_ID_H261: return "H261";
    case AV_CODEC_ID_FLV1: return "Sorenson Spark";
    case AV_CODEC_ID_SVQ1:
    case AV_CODEC_ID_SVQ3: return "Sorenson Video";
    case AV_CODEC_ID_RV10: return "RV10";
    case AV_CODEC_ID_RV20: return "RV20";
    case AV_CODEC_ID_RV30: return "RV30";
    case AV_CODEC_ID_RV40: return "RV40";
    case AV_CODEC_ID_WMV1: return "WMV1";
    case AV_CODEC_ID_WMV2: return "WMV2";
    case AV_CODEC_ID_WMV3: return "WMV3";
    case AV_CODEC_ID_VC1: return "VC-1";
    case AV_CODEC_ID_MSVIDEO1: return "MS Video 1";
    case AV_CODEC_ID_VP5: return "VP5";
    case AV_CODEC_ID_VP6: return "VP6";
    case AV_CODEC_ID_VP6F: return "VP6F";
    case AV_CODEC_ID_VP6A: return "VP6A";
    case AV_CODEC_ID_VP7: return "VP7";
    case AV_CODEC_ID_VP8: return "VP8";
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_FFVHUFF: return "HFYU";
    case AV_CODEC_ID_RAWVIDEO:
        // Raw video is named by its pixel layout. For example, yuv420p gives "YV12", and any
        // layout not listed gives "RAW".
        switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P: return "YV12";
        case AV_PIX_FMT_UYVY422: return "UYVY";
        case AV_PIX_FMT_YUYV422: return "YUV 4:2:2";
        default: return "RAW";
        }
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MJPEGB: return "MJPG";
    case AV_CODEC_ID_LJPEG: return "LJPG";
    case AV_CODEC_ID_JPEGLS: return "JPEG-LS";
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_APNG: return "PNG";
    // Only tag IV32 gives "IV32"; every other Indeo 3 tag gives "IV31".
    case AV_CODEC_ID_INDEO3: return codecTag == MKTAG('I', 'V', '3', '2') ? "IV32" : "IV31";
    case AV_CODEC_ID_ZLIB: return "ZLIB";
    case AV_CODEC_ID_TSCC: return "TSCC";
    case AV_CODEC_ID_CINEPAK: return "CVID";
    case AV_CODEC_ID_SMC: return "SMC";
    case AV_CODEC_ID_MSRLE:
    case AV_CODEC_ID_QTRLE: return "RLE";
    case AV_CODEC_ID_THEORA: return "Theora";
    // Named for what they are; no parser test knows them.
    case AV_CODEC_ID_VP3: return "VP3";
    case AV_CODEC_ID_VP9: return "VP9";
    case AV_CODEC_ID_HEVC: return "HEVC";
    case AV_CODEC_ID_AV1: return "AV1";
    default: return kUnknownText;
    }
}

const char* AudioCodecText(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return "AAC";
    case AV_CODEC_ID_AC3: return "AC-3";
    case AV_CODEC_ID_EAC3: return "E-AC-3";
    case AV_CODEC_ID_MP1: return "MPEG Audio Layer 1";
    case AV_CODEC_ID_MP2: return "MP2";
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP3ADU:
    case AV_CODEC_ID_MP3ON4: return "MP3";
    case AV_CODEC_ID_AMR_NB: return "AMR-NB";
    case AV_CODEC_ID_AMR_WB: return "AMR-WB";
    case AV_CODEC_ID_DTS: return "DTS";
    case AV_CODEC_ID_VORBIS: return "Vorbis";
    case AV_CODEC_ID_PCM_ALAW: return "A-Law";
    case AV_CODEC_ID_PCM_MULAW: return "Mu-Law";
    case AV_CODEC_ID_COOK: return "COOK";
    case AV_CODEC_ID_SIPR: return "SIPR";
    case AV_CODEC_ID_QCELP: return "QCELP";
    case AV_CODEC_ID_WMAV1: return "WMA1";
    case AV_CODEC_ID_WMAV2: return "WMA2";
    case AV_CODEC_ID_WMAPRO: return "WMA9 Pro";
    case AV_CODEC_ID_WMALOSSLESS: return "WMA9 Lossless";
    case AV_CODEC_ID_WMAVOICE: return "WMA9 Voice";
    case AV_CODEC_ID_MACE3: return "MACE 3:1";
    case AV_CODEC_ID_MACE6: return "MACE 6:1";
    case AV_CODEC_ID_QDM2:
    case AV_CODEC_ID_QDMC: return "QDM2";
    case AV_CODEC_ID_NELLYMOSER: return "NYM";
    case AV_CODEC_ID_SPEEX: return "SPX";
    case AV_CODEC_ID_MLP: return "MLP";
    case AV_CODEC_ID_TRUEHD: return "TrueHD";
    case AV_CODEC_ID_APE: return "APE";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_ALAC: return "ALAC";
    case AV_CODEC_ID_TTA: return "TTA";
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_MUSEPACK8: return "Musepack";
    case AV_CODEC_ID_WAVPACK: return "WavPack";
    case AV_CODEC_ID_OPUS: return "Opus";
    default: break;
    }
    // The PCM, ADPCM and DPCM families occupy ranges of their own.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) {
        // The byte order comes from the codec's name. For example, "pcm_s16le" gives PCM-LE,
        // "pcm_s24be" gives PCM-BE, and "pcm_u8" gives PCM.
        const std::string_view name = avcodec_get_name(id);
        if (name.ends_with("le")) return "PCM-LE";
        if (name.ends_with("be")) return "PCM-BE";
        return "PCM";
    }
    // Same enumeration-order rule: the ADPCM ids run up to AMR_NB, and the DPCM ids run from
    // ROQ_DPCM up to MP2.
    if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB) return "ADPCM";
    if (id >= AV_CODEC_ID_ROQ_DPCM && id < AV_CODEC_ID_MP2) return "DPCM";
    return kUnknownText;
}

const char* SubtitleCodecText(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT: return "SRT";
    case AV_CODEC_ID_ASS: return "ASS";
    case AV_CODEC_ID_SSA: return "SSA";
    case AV_CODEC_ID_WEBVTT: return "WebVTT";
    case AV_CODEC_ID_MOV_TEXT: return "Timed Text";
    case AV_CODEC_ID_DVD_SUBTITLE: return "VobSub";
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE: return "PGS";
    case AV_CODEC_ID_DVB_SUBTITLE: return "DVB";
    case AV_CODEC_ID_DVB_TELETEXT: return "Teletext";
    case AV_CODEC_ID_MICRODVD: return "MicroDVD";
    case AV_CODEC_ID_TEXT: return "Text";
    default: return kUnknownText;
    }
}

std::string EbmlDocType(const uint8_t* data, size_t size) {
    // A variable-length integer: the count of leading zero bits of the first
    // byte gives its length; ids keep the marker bit, sizes drop it.
    auto readVint = [&](size_t& pos, bool keepMarker, uint64_t& value) {
        // The count of leading zero bits sets the length. First byte 0x42 has a marker at bit 6,
        // so the length is 2; with the marker kept and next byte 0x82 the value is 0x4282. A size
        // byte 0x84 has length 1 and value 0x84 & 0x7F = 4. A zero first byte pushes the length to
        // 9 and fails.
        if (pos >= size) return false;
        const uint8_t first = data[pos];
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
        // The whole integer must lie inside the buffer before any of its bytes are read.
        if (length > 8 || size - pos < size_t(length)) return false;
        value = keepMarker ? first : first & (0xFF >> length);
        for (int i = 1; i < length; ++i) value = value << 8 | data[pos + size_t(i)];
        pos += size_t(length);
        return true;
    };
    size_t pos = 0;
    uint64_t id = 0, length = 0;
    // The buffer must start with an element of id 0x1A45DFA3 followed by its size; otherwise the
    // result is empty.
    if (!readVint(pos, true, id) || id != 0x1A45DFA3 || !readVint(pos, false, length)) return {};
    // A declared size larger than the rest of the buffer is cut to the buffer's end, so a header
    // whose size runs past the bytes supplied can still be searched.
    const size_t end = length < size - pos ? pos + size_t(length) : size;
    while (pos < end) {
        if (!readVint(pos, true, id) || !readVint(pos, false, length)) return {};
        // A child that runs past the end of its parent ends the search with an empty result rather
        // than reading out of bounds.
        if (length > end - pos) return {};
        if (id == 0x4282) {
            std::string type(reinterpret_cast<const char*>(data + pos), size_t(length));
            // The text is cut at its first zero byte. For example, the stored bytes "webm\0\0"
            // give "webm".
            type.resize(std::strlen(type.c_str()));  // stored zero padding
            return type;
        }
        // Children that are not the document type are skipped using their declared size.
        pos += size_t(length);
    }
    return {};
}

}  // namespace lumo::mediainfo
