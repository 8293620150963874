#pragma once
// What libavformat says of a video stream's shape: its display rotation, its
// sample aspect and the size a viewer sees (include/ShownPicture.h).
#include "ShownPicture.h"
#include "media/ffmpeg/AvHolders.h"

namespace lumo::media {

// Clockwise degrees (0, 90, 180, 270) a player turns the stream's pictures:
// the display matrix, else the legacy "rotate" tag.
DWORD DisplayRotation(const AVStream& stream);

// The stream's sample aspect, else its codec's; {0, 1} when neither is set.
AVRational SampleAspect(const AVStream& stream);

// The picture aspect of width x height samples of aspect `sar` (square when
// unset), reduced; 0:0 for a size without area.
void PictureAspect(int width, int height, AVRational sar, DWORD& x, DWORD& y);

// The stream's shown size.
PictureSize ShownSizeOf(const AVStream& stream);

}  // namespace lumo::media
