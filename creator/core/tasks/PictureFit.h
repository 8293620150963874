#pragma once
// Fitting output sizes, rates and boxes to a source picture.
#include <QRect>
#include <QSize>

#include <utility>

#include "Lumo_DetailMediaInfo.h"
#include "TranscodeConfig.h"

// The largest box of the source's aspect ratio inside (width, height), both
// values truncated. A box or source without area is returned as given.
std::pair<int, int> fitAspect(double width, double height, double sourceWidth, double sourceHeight);

namespace lumo {

// The largest box of the source's aspect inside `box`, centred in it
// (integer halves).
QRect FitCentred(const QRect& box, const QSize& source);

// Fits the record's size, video bit rate and frame rate to the source's first
// video stream: never a larger area, never a higher bit rate or frame rate.
void FitToSource(const DetailVideoStream& source, TRANSCODE_CONFIG* config);

}  // namespace lumo
