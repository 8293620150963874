#pragma once
// The reverse of the splitter's media types: a compressed media type and its
// format block as an FFmpeg codec and what it needs to open. Every length
// the block states is checked against the block's size.
//
// Video: H.264 ('AVC1'/'avc1' with MPEG2VIDEOINFO length-prefixed parameter
// sets and the NAL length size in dwFlags; 'H264'/'h264' and the encoders'
// H.264 subtype as start-code streams from MPEG2VIDEOINFO, VIDEOINFOHEADER2
// or VIDEOINFOHEADER), H.265 ('HVC1' length-prefixed, 'HEVC' start codes),
// MPEG-1 (MPEG1VIDEOINFO), MPEG-2 (MPEG2VIDEOINFO), and FOURCC subtypes in
// VIDEOINFOHEADER(2) with the codec's extra data after the bitmap header.
// Length-prefixed streams are decoded as start-code streams: the parameter
// sets become start-code extra data and each packet is rewritten.
// Audio: WAVEFORMATEX by format tag (extra data after it), the DVD AC-3
// subtype, and Vorbis with its own block (header packets in band).
// The splitter's generic type (media/ffmpeg/CodecRecord.h), video or
// audio, names the codec by its FFmpeg id.
#include <cstdint>
#include <vector>

#include "media/ffmpeg/AvHolders.h"
#include "platform/MediaType.h"
#include "platform/Status.h"

namespace lumo::decoder {

struct CodecSetup {
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;
    std::vector<uint8_t> extra;
    int profile = FF_PROFILE_UNKNOWN;
    int nalLengthSize = 0;      // > 0: packets carry NAL units behind big-endian lengths of this size
    bool vorbisInBand = false;  // the three Vorbis headers come as the first packets
    // Video.
    int width = 0, height = 0;
    REFERENCE_TIME frameTime = 0;
    DWORD aspectX = 0, aspectY = 0;
    DWORD rotation = 0;  // clockwise degrees a player turns the picture: 0, 90, 180, 270
    // Audio.
    int sampleRate = 0, channels = 0, bitsPerSample = 0, blockAlign = 0;
    int64_t bitRate = 0;
};

// The setup for a media type; VFW_E_TYPE_NOT_ACCEPTED for a type no codec
// here decodes, VFW_E_INVALIDMEDIATYPE for a malformed format block.
Status CodecSetupOf(const AM_MEDIA_TYPE& mt, CodecSetup& out);

// Parameters for avcodec_parameters_to_context.
void FillParameters(const CodecSetup& setup, AVCodecParameters& par);

// Rewrites a packet of NAL units behind big-endian lengths as a start-code
// stream; false when a length runs past the packet.
bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize, std::vector<uint8_t>& out);

// The Xiph-laced extra data of three Vorbis header packets.
std::vector<uint8_t> XiphLace(const std::vector<std::vector<uint8_t>>& packets);

}  // namespace lumo::decoder
