#pragma once
// Uncompressed video as the decoder delivers it and the colour converter
// takes it: the formats, their media types and the layout of a picture in a
// sample buffer.
//
// Layout: the bitmap header's width is the stride in pixels and the source
// rectangle (when not empty) the visible picture. Planes follow each other
// without padding, as av_image_fill_arrays lays them out with alignment 1
// over the stride width: I420 is Y, U, V; YV12 is Y, V, U; NV12 is Y and
// interleaved UV; 4:2:0 chroma planes are (w + 1) / 2 by (h + 1) / 2. YUY2
// rows are ((w + 1) / 2) * 4 bytes. RGB32 rows are w * 4 bytes, bottom-up
// for a positive height and top-down for a negative one.
#include <cstdint>
#include <vector>

#include "media/ffmpeg/AvHolders.h"
#include "platform/MediaType.h"
#include "platform/Status.h"

namespace lumo::video {

struct RawFormat {
    const GUID* subtype;
    AVPixelFormat pixel;  // FFmpeg's format of the same layout
    WORD bitCount;
    DWORD compression;  // the bitmap header's FOURCC, 0 (BI_RGB) for RGB
};

// I420, YV12, NV12, YUY2, RGB32.
const std::vector<RawFormat>& RawFormats();
const RawFormat* RawFormatOf(const GUID& subtype);
// Any raw format we know: those above, and RGB24 and ARGB32 as the renderer
// and the post-video filter take them; null for others.
const RawFormat* AnyRawFormatOf(const GUID& subtype);
// The raw format FFmpeg's pixel format is delivered in best; null when none.
const RawFormat* NativeRawFormat(AVPixelFormat pixel);

// A raw video media type read back.
struct RawVideo {
    const RawFormat* format = nullptr;
    int stride = 0;  // in pixels (the bitmap header's width)
    int rows = 0;    // of the buffer (the bitmap header's height, positive)
    int width = 0;   // visible
    int height = 0;  // visible, positive
    bool bottomUp = false;
    DWORD imageSize = 0;  // bytes a picture takes
    REFERENCE_TIME frameTime = 0;
    DWORD aspectX = 0, aspectY = 0;  // 0: none given
};

// Reads a raw video type (FORMAT_VideoInfo or FORMAT_VideoInfo2, every length
// checked); VFW_E_TYPE_NOT_ACCEPTED for anything else.
Status ReadRawVideo(const AM_MEDIA_TYPE& mt, RawVideo& out);

// Bytes of a picture of that format over a stride width and height; 0 when
// the size is out of range.
DWORD ImageBytes(const RawFormat& format, int stride, int height);

// A raw video type of the given size (stride = width); VIDEOINFOHEADER2 when
// `info2`, else VIDEOINFOHEADER. RGB32 is bottom-up.
void MakeRawVideoType(const RawFormat& format, int width, int height, REFERENCE_TIME frameTime, DWORD aspectX,
                      DWORD aspectY, bool info2, CMediaType& mt);

// The plane pointers and line sizes of a picture held at `base`; a bottom-up
// picture starts at its last row with negative line sizes.
void PlanesOf(const RawVideo& v, uint8_t* base, uint8_t* data[4], int lines[4]);
// Copies a frame of v's pixel format and visible size into the picture at `base`.
void CopyFrame(const AVFrame& frame, const RawVideo& v, uint8_t* base);

// The buffer decision of an output of raw pictures: at least `count`
// buffers, each large enough for one picture.
HRESULT DecidePictureBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, const RawVideo& v, LONG count);

// Turns a plane of one-byte samples (w x h) clockwise by 90, 180 or 270
// degrees into dst (h x w for the quarter turns).
void TurnPlane(const uint8_t* src, int srcLine, int w, int h, uint8_t* dst, int dstLine, int degrees);

// Converts and scales pictures; keeps one scaler for the sizes and formats
// last used. The scaler works between padded pictures of its own (its vector
// code reads and writes past the end of odd-sized rows), copied from and to
// the buffers given. Not thread-safe: one per streaming thread.
class Converter {
public:
    // The scaler's flags, for anyone who must get the same pixels.
    static constexpr int kFlags = SWS_BICUBIC | SWS_ACCURATE_RND;

    // Scales src (FFmpeg planes, its format and size) into dst. False when no
    // scaler exists for the pair.
    bool Convert(const uint8_t* const src[4], const int srcLines[4], AVPixelFormat srcFormat, int srcWidth,
                 int srcHeight, uint8_t* const dst[4], const int dstLines[4], AVPixelFormat dstFormat, int dstWidth,
                 int dstHeight);

private:
    static bool Fit(media::FramePtr& frame, AVPixelFormat format, int width, int height);

    media::ScalerPtr scaler_;
    media::FramePtr in_, out_;
};

}  // namespace lumo::video
