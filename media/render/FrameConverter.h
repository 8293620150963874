#pragma once
// Pictures of the formats the video renderer takes, turned into the 32-bit
// BGRA top-down rows of a play surface, and scaled into a destination.
//
// Not thread-safe: one converter per renderer, used under its frame lock.
#include <cstdint>

#include "media/ffmpeg/AvHolders.h"
#include "media/formats/RawVideo.h"
#include "platform/DShow.h"
#include "platform/EvrInterfaces.h"
#include "platform/WindowTarget.h"

namespace lumo::video {

// Reads a VideoInfo or VideoInfo2 video type of a subtype we take: the
// visible width (the source rectangle's when it fits the frame) and every
// row of the buffer (height and rows alike).
bool PictureFormatOf(const AM_MEDIA_TYPE& mt, RawVideo* out);
// Bytes per row of the first plane (DIB rows of RGB24 are 4-byte aligned).
LONG RowBytes(const RawVideo& format);
// Bytes a sample of this format holds.
LONG PictureBytes(const RawVideo& format);

class FrameConverter {
public:
    // Converts one picture; false when the data is short or the format unknown.
    bool Convert(const RawVideo& format, const BYTE* data, LONG size, VideoFrame* out);
    // A decoder's frame of the connection's format and size (Takes), read in place.
    bool Takes(const AVFrame& frame, const RawVideo& format) const;
    bool Convert(const AVFrame& frame, VideoFrame* out);
    // Scales the normalized source part of `image` into a width x height
    // picture; with `letterbox` the picture keeps its aspect, centred on black.
    bool Compose(const VideoFrame& image, const MFVideoNormalizedRect& source, LONG width, LONG height, bool letterbox,
                 VideoFrame* out);

private:
    // Converts planes of out's size into out's rows.
    bool ScalePlanes(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, VideoFrame* out);
    SwsContext* Scaler(int srcW, int srcH, int srcFormat, int dstW, int dstH);

    media::ScalerPtr scaler_;
};

}  // namespace lumo::video
