#pragma once
// The picture as a viewer sees it. A stream codes width x height samples; a
// player turns them by the display rotation (a phone's display matrix) and
// widens or narrows them to the picture aspect (non-square samples). The
// shown size is the one size every part of the system fits, places and
// reports: the media information, the output sizes, the preview and the
// grabbed frames.
//
// The splitter announces the rotation in its video types: clockwise
// degrees, 0, 90, 180 or 270, in the dwReserved2 field of VIDEOINFOHEADER2
// (also inside MPEG2VIDEOINFO). The decoder delivers the picture turned.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/DShow.h"

namespace lumo::media {

inline DWORD RotationOf(const AM_MEDIA_TYPE& mt) {
    if ((mt.formattype != FORMAT_VideoInfo2 && mt.formattype != FORMAT_MPEG2Video) || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER2))
        return 0;
    VIDEOINFOHEADER2 h;
    std::memcpy(&h, mt.pbFormat, sizeof h);
    return h.dwReserved2 == 90 || h.dwReserved2 == 180 || h.dwReserved2 == 270 ? h.dwReserved2 : 0;
}

// Clockwise degrees from FFmpeg's counter-clockwise angle, to the nearest
// quarter turn.
inline DWORD QuarterTurnsClockwise(double counterClockwise) {
    long turns = std::lround(-counterClockwise / 90.0) % 4;
    if (turns < 0) turns += 4;
    return DWORD(turns * 90);
}

inline bool IsQuarterTurn(DWORD rotation) { return rotation == 90 || rotation == 270; }

struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The shown size of width x height coded samples whose picture has the
// aspect aspectX:aspectY (either 0: square samples), turned by `rotation`
// clockwise degrees: the height is kept and the width rounded to the
// aspect, then a quarter turn swaps the two. A size without area is only
// turned.
inline PictureSize ShownSize(int32_t width, int32_t height, uint32_t aspectX, uint32_t aspectY, DWORD rotation) {
    PictureSize s{width, height};
    if (width > 0 && height > 0 && aspectX > 0 && aspectY > 0) {
        const int64_t w = (2 * int64_t(height) * aspectX + aspectY) / (2 * int64_t(aspectY));
        if (w > 0 && w <= INT32_MAX) s.width = int32_t(w);
    }
    if (IsQuarterTurn(rotation)) return {s.height, s.width};
    return s;
}

// The shown size of a video type: its bitmap size, the picture aspect of a
// VIDEOINFOHEADER2 (also inside MPEG2VIDEOINFO) and its rotation; {0, 0}
// for a type without a video block.
inline PictureSize ShownSizeOf(const AM_MEDIA_TYPE& mt) {
    if (!mt.pbFormat) return {};
    const bool info2 = mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video;
    const bool info1 = mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo;
    if (info2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        VIDEOINFOHEADER2 h;
        std::memcpy(&h, mt.pbFormat, sizeof h);
        return ShownSize(std::abs(h.bmiHeader.biWidth), std::abs(h.bmiHeader.biHeight), h.dwPictAspectRatioX,
                         h.dwPictAspectRatioY, RotationOf(mt));
    }
    if (info1 && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER h;
        std::memcpy(&h, mt.pbFormat, sizeof h);
        return {std::abs(h.bmiHeader.biWidth), std::abs(h.bmiHeader.biHeight)};
    }
    return {};
}

}  // namespace lumo::media
