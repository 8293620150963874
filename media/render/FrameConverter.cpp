/*
 * Turns decoded frames and raw video samples into top-down BGRA pictures, and crops, scales and
 * letterboxes those into an output size. PictureFormatOf reads a media type into a RawVideo whose
 * sizes come from RowBytes and PictureBytes. Convert then either copies RGB32 and ARGB32 rows
 * directly or lays plane pointers over the sample and hands them to ScalePlanes. ScalePlanes and
 * Compose share one cached swscale context that always outputs BGRA. Both grow the output pixel
 * vector past its final size while the scaler writes, then shrink it back.
 */
#include "FrameConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace lumo::video {

namespace {

// swscale's vector code may write a little past the last pixel of a row.
constexpr size_t kScalerSlack = 64;

// One entry per accepted subtype: its FFmpeg pixel format, the bytes a pixel takes in the first
// plane, whether it is 4:2:0 planar, and YV12's chroma order.
struct SubtypeInfo {
    const GUID* subtype;
    AVPixelFormat format;
    int firstPlaneBytes;  // per pixel
    bool planar420;
    bool swapChroma;  // YV12: V plane before U
};

// RGB32 maps to BGR0, whose fourth byte is ignored, and ARGB32 maps to BGRA, whose fourth byte is
// alpha.
const SubtypeInfo kSubtypes[] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 4, false, false},   {&MEDIASUBTYPE_ARGB32, AV_PIX_FMT_BGRA, 4, false, false},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 3, false, false},  {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 1, true, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 1, true, true},   {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 1, true, false},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 2, false, false},
};

const SubtypeInfo* InfoOf(const GUID& subtype) {
    for (const SubtypeInfo& s : kSubtypes)
        if (*s.subtype == subtype) return &s;
    return nullptr;
}

const SubtypeInfo* InfoOf(const RawVideo& v) { return v.format ? InfoOf(*v.format->subtype) : nullptr; }

LONG Width(const RECT& r) { return r.right - r.left; }

}  // namespace

bool PictureFormatOf(const AM_MEDIA_TYPE& mt, RawVideo* out) {
    // kSubtypes lists the same seven subtypes as AnyRawFormatOf, so a subtype accepted here also
    // gets a RawFormat below.
    if (mt.majortype != MEDIATYPE_Video || !InfoOf(mt.subtype) || !mt.pbFormat) return false;
    const BITMAPINFOHEADER* bih = nullptr;
    const RECT* source = nullptr;
    RawVideo f;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        bih = &vih->bmiHeader;
        source = &vih->rcSource;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        bih = &vih->bmiHeader;
        source = &vih->rcSource;
        f.aspectX = vih->dwPictAspectRatioX;
        f.aspectY = vih->dwPictAspectRatioY;
    } else {
        return false;
    }
    if (bih->biWidth <= 0 || bih->biHeight == 0 || bih->biWidth > 16384 || std::abs(bih->biHeight) > 16384)
        return false;
    const SubtypeInfo* info = InfoOf(mt.subtype);
    f.format = AnyRawFormatOf(mt.subtype);
    if (!f.format) return false;
    // Unlike ReadRawVideo, the visible height is always the full buffer height; the source
    // rectangle narrows only the width.
    f.rows = f.height = std::abs(bih->biHeight);
    // Only RGB rows with a positive height are stored bottom-up.
    f.bottomUp = !info->planar420 && info->format != AV_PIX_FMT_YUYV422 && bih->biHeight > 0;
    f.stride = bih->biWidth;
    // The source width counts when it is positive and not wider than the buffer, whatever its left
    // edge; otherwise the full biWidth is used.
    f.width = source && Width(*source) > 0 && Width(*source) <= bih->biWidth ? Width(*source) : bih->biWidth;
    f.imageSize = DWORD(PictureBytes(f));
    *out = f;
    return true;
}

LONG RowBytes(const RawVideo& format) {
    const SubtypeInfo* info = InfoOf(format);
    if (!info) return 0;
    const LONG bytes = LONG(format.stride) * info->firstPlaneBytes;
    // For example, RGB24 with stride 5 takes 15 bytes, rounded up to 16; no other format is
    // rounded.
    return info->firstPlaneBytes == 3 ? (bytes + 3) & ~3 : bytes;  // DIB rows are 4-byte aligned
}

LONG PictureBytes(const RawVideo& format) {
    const SubtypeInfo* info = InfoOf(format);
    if (!info) return 0;
    const LONG stride = RowBytes(format);
    const LONG plane = stride * format.height;
    // 4:2:0 adds two chroma areas of half width and half height, rounded up; stride 5 and height 3
    // give 15 + 2 × 3 × 2 = 27.
    return info->planar420 ? plane + 2 * ((stride + 1) / 2) * ((format.height + 1) / 2) : plane;
}

SwsContext* FrameConverter::Scaler(int srcW, int srcH, int srcFormat, int dstW, int dstH) {
    // Output is always BGRA with bilinear filtering. The released context is reused when the
    // parameters match, and the result, possibly null, stays owned by scaler_.
    scaler_.reset(sws_getCachedContext(scaler_.release(), srcW, srcH, AVPixelFormat(srcFormat), dstW, dstH,
                                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    return scaler_.get();
}

namespace {

// swscale's unscaled YUV to RGB converts rows in groups of eight pixels and
// leaves a row's last pixels out when its stride holds no whole group: it
// writes rows of whole groups, closed up afterwards.
LONG PaddedRowBytes(LONG width) { return ((width + 7) & ~LONG(7)) * 4; }

void SizeFrame(LONG width, LONG height, VideoFrame* out) {
    out->width = width;
    out->height = height;
    out->stride = width * 4;
    // Room for the padded rows and the scaler's slack from the start: the buffer is never moved.
    out->pixels.reserve(size_t(PaddedRowBytes(width)) * size_t(height) + kScalerSlack);
    // The size is the unpadded picture, with a stride of width × 4.
    out->pixels.resize(size_t(out->stride) * size_t(height));
}

}  // namespace

bool FrameConverter::Takes(const AVFrame& frame, const RawVideo& format) const {
    const SubtypeInfo* info = InfoOf(format);
    // True only when the frame's pixel format is the subtype's and its size equals the visible
    // size; RGB32 and ARGB32 never qualify.
    return info && info->format == frame.format && info->format != AV_PIX_FMT_BGR0 && info->format != AV_PIX_FMT_BGRA &&
           frame.width == format.width && frame.height == format.height;
}

bool FrameConverter::Convert(const AVFrame& frame, VideoFrame* out) {
    // An empty frame is refused before the output is resized.
    if (frame.width <= 0 || frame.height <= 0) return false;
    SizeFrame(frame.width, frame.height, out);
    // Input and output sizes are the same, so only the pixel format changes.
    return ScalePlanes(frame.data, frame.linesize, AVPixelFormat(frame.format), out);
}

bool FrameConverter::Convert(const RawVideo& format, const BYTE* data, LONG size, VideoFrame* out) {
    const SubtypeInfo* info = InfoOf(format);
    const LONG stride = RowBytes(format);
    // The sample must hold at least PictureBytes, which covers every row read below.
    if (!info || !data || format.width <= 0 || format.height <= 0 || size < PictureBytes(format)) return false;
    SizeFrame(format.width, format.height, out);

    if (info->format == AV_PIX_FMT_BGR0 || info->format == AV_PIX_FMT_BGRA) {
        // Row copies; the unused byte of RGB32 becomes opaque alpha.
        for (LONG y = 0; y < format.height; ++y) {
            // A bottom-up picture is read from its last row, so the output is always top-down.
            const LONG row = format.bottomUp ? format.height - 1 - y : y;
            const BYTE* src = data + size_t(row) * size_t(stride);
            BYTE* dst = out->pixels.data() + size_t(y) * size_t(out->stride);
            // Copies only the visible width × 4 bytes, leaving behind the row's spare stride.
            std::memcpy(dst, src, size_t(out->stride));
            if (info->format == AV_PIX_FMT_BGR0)
                for (LONG x = 0; x < format.width; ++x) dst[x * 4 + 3] = 0xFF;
        }
        return true;
    }

    const uint8_t* planes[4] = {};
    int strides[4] = {};
    if (info->planar420) {
        // Chroma planes follow the luma plane with half the stride, rounded up; for YV12 the U and
        // V pointers trade places by one chroma plane's size.
        const LONG chromaStride = (stride + 1) / 2;
        const size_t luma = size_t(stride) * size_t(format.height);
        const size_t chroma = size_t(chromaStride) * size_t((format.height + 1) / 2);
        planes[0] = data;
        strides[0] = stride;
        if (info->format == AV_PIX_FMT_NV12) {
            // NV12's interleaved UV plane uses the full luma stride.
            planes[1] = data + luma;
            strides[1] = stride;
        } else {
            planes[1] = data + luma + (info->swapChroma ? chroma : 0);
            planes[2] = data + luma + (info->swapChroma ? 0 : chroma);
            strides[1] = strides[2] = chromaStride;
        }
    } else if (format.bottomUp) {
        // Start at the last row and walk backwards.
        planes[0] = data + size_t(format.height - 1) * size_t(stride);
        // Only RGB24 reaches this branch bottom-up, since YUY2 never sets bottomUp.
        strides[0] = -stride;
    } else {
        planes[0] = data;
        strides[0] = stride;
    }
    return ScalePlanes(planes, strides, info->format, out);
}

bool FrameConverter::ScalePlanes(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format,
                                 VideoFrame* out) {
    // Input and output sizes are equal, so the scaler converts the format only.
    SwsContext* sws = Scaler(out->width, out->height, format, out->width, out->height);
    if (!sws) return false;
    const LONG padded = PaddedRowBytes(out->width);
    const size_t bytes = out->pixels.size();
    // Grows the vector to padded rows plus slack. SizeFrame reserved exactly that much, so the
    // data pointer does not change.
    out->pixels.resize(size_t(padded) * size_t(out->height) + kScalerSlack);
    uint8_t* dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {padded, 0, 0, 0};
    // Succeeds only when every row was produced.
    const bool ok = sws_scale(sws, planes, strides, 0, out->height, dst, dstStride) == out->height;
    // Closes the padded rows up to the output stride. Row 0 is already in place, and moving rows
    // in rising order never overwrites a source row that has not yet moved; for width 5, row 1
    // moves from offset 32 to 20.
    if (padded != out->stride)
        for (LONG y = 1; y < out->height; ++y)
            std::memmove(dst[0] + size_t(y) * size_t(out->stride), dst[0] + size_t(y) * size_t(padded),
                         size_t(out->stride));
    // Drops the padding and slack; the compaction above runs even when scaling failed.
    out->pixels.resize(bytes);
    return ok;
}

bool FrameConverter::Compose(const VideoFrame& image, const MFVideoNormalizedRect& source, LONG width, LONG height,
                             bool letterbox, VideoFrame* out) {
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return false;
    // Normalized edges are rounded to pixels and clamped so the crop keeps at least one pixel each
    // way; for width 1920, left 0.25 and right 0.75 give columns 480 to 1440.
    const LONG left = std::clamp(LONG(source.left * float(image.width) + 0.5f), LONG(0), image.width - 1);
    const LONG top = std::clamp(LONG(source.top * float(image.height) + 0.5f), LONG(0), image.height - 1);
    const LONG right = std::clamp(LONG(source.right * float(image.width) + 0.5f), left + 1, image.width);
    const LONG bottom = std::clamp(LONG(source.bottom * float(image.height) + 0.5f), top + 1, image.height);
    const LONG cropW = right - left, cropH = bottom - top;

    // The picture's place in the destination.
    LONG fitW = width, fitH = height;
    if (letterbox) {
        // Compares aspect ratios by cross-multiplying in 64 bits. For example, a 1920×1080 crop in
        // a 1000×1000 output gives fitH = 1000 × 1080 / 1920 = 562, centred at y0 = 219.
        if (int64_t(cropW) * height > int64_t(cropH) * width)
            fitH = std::max<LONG>(1, LONG(int64_t(width) * cropH / cropW));
        else fitW = std::max<LONG>(1, LONG(int64_t(height) * cropW / cropH));
    }
    // Without letterbox, the fit is the whole destination and the picture is stretched.
    const LONG x0 = (width - fitW) / 2, y0 = (height - fitH) / 2;

    out->width = width;
    out->height = height;
    out->stride = width * 4;
    out->time = image.time;
    const size_t bytes = size_t(out->stride) * size_t(height);
    // Zeroed, with slack for the scaler's overrun; only letterboxing sets alpha to 0xFF, which
    // makes the bars opaque black.
    out->pixels.assign(bytes + kScalerSlack, 0);
    if (letterbox)
        for (size_t i = 3; i < bytes; i += 4) out->pixels[i] = 0xFF;

    // The source starts at the crop's top-left pixel and keeps the image's stride, so the scaler
    // reads only the crop.
    const uint8_t* src[4] = {image.pixels.data() + size_t(top) * size_t(image.stride) + size_t(left) * 4, nullptr,
                             nullptr, nullptr};
    int srcStride[4] = {image.stride, 0, 0, 0};
    uint8_t* dst[4] = {out->pixels.data() + size_t(y0) * size_t(out->stride) + size_t(x0) * 4, nullptr, nullptr,
                       nullptr};
    int dstStride[4] = {out->stride, 0, 0, 0};
    SwsContext* sws = Scaler(cropW, cropH, AV_PIX_FMT_BGRA, fitW, fitH);
    // Succeeds when all fitH rows were written; the slack is dropped afterwards in either case.
    const bool ok = sws && sws_scale(sws, src, srcStride, 0, cropH, dst, dstStride) == fitH;
    out->pixels.resize(bytes);
    return ok;
}

}  // namespace lumo::video
