#pragma once
// Pictures of the formats the video renderer takes, turned into the 32-bit
// BGRA top-down rows of a play surface, and scaled into a destination.
//
// Not thread-safe: one converter per renderer, used under its frame lock.
#include <cstdint>

#include "media/ffmpeg/AvHolders.h"
#include "platform/DShow.h"
#include "platform/EvrInterfaces.h"
#include "platform/WindowTarget.h"

namespace lumo::video {

// The layout of one uncompressed picture in a sample.
struct PictureFormat {
    GUID subtype = GUID_NULL;
    LONG width = 0;   // visible pixels
    LONG height = 0;  // rows, always positive
    LONG stride = 0;  // bytes per row of the first plane
    bool bottomUp = false;
    DWORD aspectX = 0;  // picture aspect; 0 when the format has none
    DWORD aspectY = 0;
};

// Reads a VideoInfo or VideoInfo2 video type of a subtype we take.
bool PictureFormatOf(const AM_MEDIA_TYPE& mt, PictureFormat* out);
// Bytes a sample of this format holds.
LONG PictureBytes(const PictureFormat& format);

class FrameConverter {
public:
    // Converts one picture; false when the data is short or the format unknown.
    bool Convert(const PictureFormat& format, const BYTE* data, LONG size, VideoFrame* out);
    // Scales the normalized source part of `image` into a width x height
    // picture; with `letterbox` the picture keeps its aspect, centred on black.
    bool Compose(const VideoFrame& image, const MFVideoNormalizedRect& source, LONG width, LONG height, bool letterbox,
                 VideoFrame* out);

private:
    SwsContext* Scaler(int srcW, int srcH, int srcFormat, int dstW, int dstH);

    media::ScalerPtr scaler_;
};

}  // namespace lumo::video
