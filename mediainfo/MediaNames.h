#pragma once
// The container and codec texts this library reports. Each text is chosen
// so that the core's name parsers (substring tests in a fixed order) give
// the intended enumeration value; anything not in the tables is "Unknown",
// which no parser test recognises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace lumo::mediainfo {

inline constexpr const char* kUnknownText = "Unknown";
inline constexpr const char* kJrfContainerText = "JRF";

// What the demuxer found, beyond its name, that splits one demuxer into
// several containers.
struct ContainerHints {
    std::string_view majorBrand;  // ISO/QuickTime "ftyp" brand ("qt  ", "isom", "3gp5", ...)
    std::string_view docType;     // EBML document type ("matroska", "webm")
    int64_t tsPacketSize = 0;     // MPEG-TS packet size (188, 192, 204)
    bool hasVideo = false;
    AVCodecID firstAudio = AV_CODEC_ID_NONE;
};

// demuxer: FFmpeg's short name of the input format ("mov,mp4,m4a,3gp,3g2,mj2").
const char* ContainerText(std::string_view demuxer, const ContainerHints& hints);

// codecTag: the stream's FourCC as FFmpeg read it (0 when none).
const char* VideoCodecText(AVCodecID id, uint32_t codecTag, AVPixelFormat pixelFormat);
const char* AudioCodecText(AVCodecID id);
const char* SubtitleCodecText(AVCodecID id);

// The document type in an EBML head ("matroska", "webm"); empty when the
// bytes do not start with a well-formed head that names one.
std::string EbmlDocType(const uint8_t* data, size_t size);

}  // namespace lumo::mediainfo
