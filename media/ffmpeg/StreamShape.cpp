/*
 * Works out how a video stream appears when shown: its rotation, taken from the display-matrix
 * side data or else the "rotate" metadata tag, and its sample aspect, taken from the stream or
 * else the codec parameters. ShownSizeOf combines both with the coded size through ShownSize.
 */
#include "media/ffmpeg/StreamShape.h"

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/display.h>
}

namespace lumo::media {

DWORD DisplayRotation(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
        // FFmpeg gives the matrix's angle counterclockwise; a matrix without a defined angle falls
        // through to the metadata tag.
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (!std::isnan(angle)) return QuarterTurnsClockwise(angle);
    }
    if (const AVDictionaryEntry* e = av_dict_get(stream.metadata, "rotate", nullptr, 0)) {
        char* end = nullptr;
        const double degrees = std::strtod(e->value, &end);
        // The whole tag must parse as a finite number; its degrees are negated so they reach
        // QuarterTurnsClockwise in the same sense as the matrix's angle.
        if (end != e->value && *end == '\0' && std::isfinite(degrees)) return QuarterTurnsClockwise(-degrees);
    }
    return 0;
}

AVRational SampleAspect(const AVStream& stream) {
    if (stream.sample_aspect_ratio.num > 0 && stream.sample_aspect_ratio.den > 0) return stream.sample_aspect_ratio;
    const AVRational codec = stream.codecpar ? stream.codecpar->sample_aspect_ratio : AVRational{0, 1};
    return codec.num > 0 && codec.den > 0 ? codec : AVRational{0, 1};
}

void PictureAspect(int width, int height, AVRational sar, DWORD& x, DWORD& y) {
    x = y = 0;
    if (width <= 0 || height <= 0) return;
    // A missing or invalid aspect counts as square samples.
    if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
    int ax = 0, ay = 0;
    // For 720 x 576 with samples of 16:15, this reduces 11,520:8,640 to 4:3; each term is limited
    // to 2^30.
    av_reduce(&ax, &ay, int64_t(width) * sar.num, int64_t(height) * sar.den, 1 << 30);
    x = DWORD(ax);
    y = DWORD(ay);
}

PictureSize ShownSizeOf(const AVStream& stream) {
    const AVCodecParameters* par = stream.codecpar;
    if (!par) return {};
    DWORD x = 0, y = 0;
    PictureAspect(par->width, par->height, SampleAspect(stream), x, y);
    return ShownSize(par->width, par->height, x, y, DisplayRotation(stream));
}

}  // namespace lumo::media
