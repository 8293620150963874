#pragma once
// The rotation a player applies to a compressed picture (a phone's display
// matrix), as the splitter announces it in its video types: clockwise
// degrees, 0, 90, 180 or 270, in the dwReserved2 field of VIDEOINFOHEADER2
// (also inside MPEG2VIDEOINFO). The decoder delivers the picture turned.
#include <cmath>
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

}  // namespace lumo::media
