/*
 * Describes the uncompressed video subtypes the filters exchange, maps them to FFmpeg pixel
 * formats, and reads, builds and addresses pictures of those media types. ReadRawVideo turns a
 * VIDEOINFOHEADER or VIDEOINFOHEADER2 type into a RawVideo whose imageSize comes from ImageBytes
 * over its stride and rows. PlanesOf then lays FFmpeg plane pointers over a sample buffer of that
 * layout, which CopyFrame fills. MakeRawVideoType builds the reverse. Converter keeps one cached
 * swscale context and two padded frames between calls, and copies through them so the scaler never
 * works on the caller's buffers.
 */
#include "RawVideo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace lumo::video {

namespace {

// Puts the first character in the lowest byte, the order a bitmap header's FOURCC uses.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}

// The largest picture side taken, so every size computation stays in range.
constexpr int kMaxSide = 16384;

// YUY2 rows hold whole pixel pairs.
int LayoutWidth(AVPixelFormat pixel, int width) { return pixel == AV_PIX_FMT_YUYV422 ? (width + 1) & ~1 : width; }

}  // namespace

const std::vector<RawFormat>& RawFormats() {
    // Built on the first call; RawFormatOf returns pointers into it, which remain valid from then
    // on. I420 and YV12 share one pixel format and differ only in chroma order, which PlanesOf
    // handles.
    static const std::vector<RawFormat> formats = {
        {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, Fourcc('I', '4', '2', '0')},
        {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, Fourcc('Y', 'V', '1', '2')},
        {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12, Fourcc('N', 'V', '1', '2')},
        {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, Fourcc('Y', 'U', 'Y', '2')},
        {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, 0},
    };
    return formats;
}

const RawFormat* RawFormatOf(const GUID& subtype) {
    for (const RawFormat& f : RawFormats())
        if (*f.subtype == subtype) return &f;
    return nullptr;
}

const RawFormat* AnyRawFormatOf(const GUID& subtype) {
    static const RawFormat others[] = {
        {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, 0},
        {&MEDIASUBTYPE_ARGB32, AV_PIX_FMT_BGRA, 32, 0},
    };
    // The extra entries are searched only after RawFormats; ReadRawVideo uses RawFormatOf and so
    // never accepts them.
    if (const RawFormat* f = RawFormatOf(subtype)) return f;
    for (const RawFormat& f : others)
        if (*f.subtype == subtype) return &f;
    return nullptr;
}

const RawFormat* NativeRawFormat(AVPixelFormat pixel) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel);
    if (!d) return nullptr;
    // NV21 also maps to NV12. This test comes first because NV12's descriptor would also pass the
    // 4:2:0 test below.
    if (pixel == AV_PIX_FMT_NV12 || pixel == AV_PIX_FMT_NV21) return RawFormatOf(MEDIASUBTYPE_NV12);
    if (d->flags & AV_PIX_FMT_FLAG_RGB) return RawFormatOf(MEDIASUBTYPE_RGB32);
    // Chroma halved only horizontally maps to YUY2 and chroma halved both ways to I420;
    // single-component and 4:4:4 formats fall through to null.
    if (d->nb_components >= 3 && d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return RawFormatOf(MEDIASUBTYPE_YUY2);
    if (d->nb_components >= 3 && d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return RawFormatOf(MEDIASUBTYPE_I420);
    return nullptr;
}

DWORD ImageBytes(const RawFormat& format, int stride, int height) {
    if (stride <= 0 || height <= 0 || stride > kMaxSide || height > kMaxSide) return 0;
    // Alignment 1 over the layout width matches PlanesOf; for example, I420 with stride 5 and
    // height 3 takes Y 15 + U 6 + V 6 = 27 bytes.
    const int n = av_image_get_buffer_size(format.pixel, LayoutWidth(format.pixel, stride), height, 1);
    return n > 0 ? DWORD(n) : 0;
}

Status ReadRawVideo(const AM_MEDIA_TYPE& mt, RawVideo& out) {
    const Status refused = Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, "not a raw video type");
    if (mt.majortype != MEDIATYPE_Video) return refused;
    const RawFormat* format = RawFormatOf(mt.subtype);
    if (!format || !mt.pbFormat) return refused;
    const BITMAPINFOHEADER* bmi = nullptr;
    RECT source{};
    RawVideo v;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* h = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        bmi = &h->bmiHeader;
        source = h->rcSource;
        // VIDEOINFOHEADER carries no picture aspect, so aspectX and aspectY stay 0.
        v.frameTime = h->AvgTimePerFrame;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* h = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        bmi = &h->bmiHeader;
        source = h->rcSource;
        v.frameTime = h->AvgTimePerFrame;
        v.aspectX = h->dwPictAspectRatioX;
        v.aspectY = h->dwPictAspectRatioY;
    } else {
        return refused;
    }
    // Bounds both sides before ImageBytes; a non-positive width or a zero height is refused.
    if (bmi->biWidth <= 0 || bmi->biHeight == 0 || bmi->biWidth > kMaxSide || std::abs(bmi->biHeight) > kMaxSide)
        return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, "raw video size out of range");
    v.format = format;
    v.stride = bmi->biWidth;
    const int fullHeight = std::abs(bmi->biHeight);
    // Only RGB has an order of rows; YUV is always top-down.
    v.bottomUp = *format->subtype == MEDIASUBTYPE_RGB32 && bmi->biHeight > 0;
    const LONG sw = source.right - source.left, sh = source.bottom - source.top;
    // The source rectangle counts only when it starts at the origin and fits in the buffer; an
    // empty or offset rectangle falls back to the whole buffer. For example, a 1920×1088 buffer
    // with rcSource 0,0,1920,1080 gives a visible 1920×1080 over 1088 rows.
    if (source.left == 0 && source.top == 0 && sw > 0 && sh > 0 && sw <= v.stride && sh <= fullHeight) {
        v.width = int(sw);
        v.height = int(sh);
    } else {
        v.width = v.stride;
        v.height = fullHeight;
    }
    // The rows below the visible picture are part of the buffer.
    v.rows = fullHeight;
    // Sized over the full stride and rows, not the visible picture.
    v.imageSize = ImageBytes(*format, v.stride, fullHeight);
    if (v.imageSize == 0) return refused;
    // out is written only on success; every refusal leaves it unchanged.
    out = v;
    return {};
}

void MakeRawVideoType(const RawFormat& format, int width, int height, REFERENCE_TIME frameTime, DWORD aspectX,
                      DWORD aspectY, bool info2, CMediaType& mt) {
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(format.subtype);
    mt.SetTemporalCompression(FALSE);
    // Stride equals width here; an out-of-range size gives 0 for both the sample size and
    // biSizeImage.
    const DWORD size = ImageBytes(format, width, height);
    mt.SetSampleSize(size);
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = width;
    // The height is stored positive, which ReadRawVideo reads as bottom-up for RGB32 and top-down
    // for the YUV formats.
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = format.bitCount;
    bmi.biCompression = format.compression;
    bmi.biSizeImage = size;
    const RECT rect{0, 0, width, height};
    if (info2) {
        mt.SetFormatType(&FORMAT_VideoInfo2);
        VIDEOINFOHEADER2 h{};
        h.rcSource = h.rcTarget = rect;
        h.AvgTimePerFrame = frameTime;
        h.dwPictAspectRatioX = aspectX;
        h.dwPictAspectRatioY = aspectY;
        h.bmiHeader = bmi;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h);
    } else {
        mt.SetFormatType(&FORMAT_VideoInfo);
        VIDEOINFOHEADER h{};
        h.rcSource = h.rcTarget = rect;
        h.AvgTimePerFrame = frameTime;
        h.bmiHeader = bmi;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h);
    }
}

void PlanesOf(const RawVideo& v, uint8_t* base, uint8_t* data[4], int lines[4]) {
    // Planes cover the whole buffer (stride × rows), not only the visible part, matching
    // ImageBytes.
    av_image_fill_arrays(data, lines, base, v.format->pixel, LayoutWidth(v.format->pixel, v.stride), v.rows, 1);
    // Chroma order of YV12: V before U.
    if (*v.format->subtype == MEDIASUBTYPE_YV12) std::swap(data[1], data[2]);
    if (v.bottomUp) {
        data[0] += ptrdiff_t(lines[0]) * (v.rows - 1);
        lines[0] = -lines[0];
    }
}

HRESULT DecidePictureBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, const RawVideo& v, LONG count) {
    // A RawVideo that was never read has no format and is refused before the allocator is touched.
    if (!v.format) return E_UNEXPECTED;
    request->cBuffers = std::max<LONG>(request->cBuffers, count);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(v.imageSize));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than asked; a buffer smaller than one picture fails.
    return actual.cbBuffer >= LONG(v.imageSize) ? S_OK : E_FAIL;
}

// dst must be h × w for 90 and 270 and w × h otherwise; any value other than 90 or 270 takes the
// half-turn path.
void TurnPlane(const uint8_t* src, int srcLine, int w, int h, uint8_t* dst, int dstLine, int degrees) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + ptrdiff_t(y) * srcLine;
        if (degrees == 90) {
            // Source row y becomes destination column h-1-y, with pixel x going to row x; for w 3
            // and h 2, the top row fills the right column.
            uint8_t* column = dst + (h - 1 - y);
            for (int x = 0; x < w; ++x) column[ptrdiff_t(x) * dstLine] = row[x];
        } else if (degrees == 270) {
            // Row y becomes column y read upwards, with pixel x going to row w-1-x.
            uint8_t* column = dst + y;
            for (int x = 0; x < w; ++x) column[ptrdiff_t(w - 1 - x) * dstLine] = row[x];
        } else {
            // Row y lands in row h-1-y with its pixels reversed.
            uint8_t* out = dst + ptrdiff_t(h - 1 - y) * dstLine;
            for (int x = 0; x < w; ++x) out[w - 1 - x] = row[x];
        }
    }
}

bool Converter::Fit(media::FramePtr& frame, AVPixelFormat format, int width, int height) {
    // A frame already of the wanted format and size is reused with its buffers.
    if (frame && frame->format == format && frame->width == width && frame->height == height) return true;
    frame = media::MakeFrame();
    if (!frame) return false;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // 64-byte alignment pads each line beyond its width, which leaves room for the scaler's vector
    // code.
    if (av_frame_get_buffer(frame.get(), 64) < 0) return false;
    // The scaler reads a little past odd rows: always the same bytes there.
    for (AVBufferRef* b : frame->buf)
        if (b) std::memset(b->data, 0, b->size);
    return true;
}

namespace {

void CopyImage(uint8_t* const dst[4], const int dstLines[4], const uint8_t* const src[4], const int srcLines[4],
               AVPixelFormat format, int width, int height) {
    // av_image_copy takes non-const pointer arrays, so the casts only fit its signature. The width
    // goes through LayoutWidth so YUY2 copies whole pixel pairs.
    av_image_copy(const_cast<uint8_t**>(dst), const_cast<int*>(dstLines), const_cast<const uint8_t**>(src), srcLines,
                  format, LayoutWidth(format, width), height);
}

}  // namespace

void CopyFrame(const AVFrame& frame, const RawVideo& v, uint8_t* base) {
    uint8_t* planes[4] = {};
    int lines[4] = {};
    PlanesOf(v, base, planes, lines);
    // Copies only the visible width × height; the rows below and the stride's spare columns are
    // left untouched.
    CopyImage(planes, lines, frame.data, frame.linesize, AVPixelFormat(frame.format), v.width, v.height);
}

bool Converter::Convert(const uint8_t* const src[4], const int srcLines[4], AVPixelFormat srcFormat, int srcWidth,
                        int srcHeight, uint8_t* const dst[4], const int dstLines[4], AVPixelFormat dstFormat,
                        int dstWidth, int dstHeight) {
    // For the same format and size, a straight copy is made without building or touching the
    // scaler.
    if (srcFormat == dstFormat && srcWidth == dstWidth && srcHeight == dstHeight) {
        CopyImage(dst, dstLines, src, srcLines, srcFormat, srcWidth, srcHeight);
        return true;
    }
    // The released scaler goes to sws_getCachedContext, which reuses it for identical parameters
    // or replaces it. Its result, possibly null, is stored back so scaler_ always owns the current
    // context.
    SwsContext* c = sws_getCachedContext(scaler_.release(), srcWidth, srcHeight, srcFormat, dstWidth, dstHeight,
                                         dstFormat, kFlags, nullptr, nullptr, nullptr);
    scaler_.reset(c);
    if (!c || !Fit(in_, srcFormat, srcWidth, srcHeight) || !Fit(out_, dstFormat, dstWidth, dstHeight)) return false;
    // The source is first copied into in_'s padded lines, so the scaler's overreads stay inside
    // memory it owns.
    av_image_copy(in_->data, in_->linesize, const_cast<const uint8_t**>(src), srcLines, srcFormat,
                  LayoutWidth(srcFormat, srcWidth), srcHeight);
    // sws_scale returns the number of output rows written; 0 or less is a failure.
    if (sws_scale(c, in_->data, in_->linesize, 0, srcHeight, out_->data, out_->linesize) <= 0) return false;
    av_image_copy(const_cast<uint8_t**>(dst), const_cast<int*>(dstLines), const_cast<const uint8_t**>(out_->data),
                  out_->linesize, dstFormat, LayoutWidth(dstFormat, dstWidth), dstHeight);
    return true;
}

}  // namespace lumo::video
