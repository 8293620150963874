#pragma once
// Clips whose picture a viewer sees upright and undistorted only when the
// display rotation and the sample aspect are applied, and a reader of what
// a frame then shows.
//
// The picture as shown: a mid-grey field, a bright block in the top-left
// corner, a dark-grey block in the top-right corner and a black disc in
// the middle. The clip codes it turned back and squeezed: a player that
// ignores the rotation shows the blocks in other corners (or mirrored), one
// that ignores the sample aspect shows an ellipse.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Clips.h"

namespace lumo::test {

struct ShapeSource {
    std::string name;
    int rotation;  // the clip's "rotate" tag
    int codedWidth, codedHeight;
    int sarNum, sarDen;
    int shownWidth, shownHeight;  // as a viewer sees it
};

// Rotations 0, 90, 180 and 270 over square samples (320x180), samples of
// aspect 4:3 (240x240 shown 4:3) and anamorphic 16:9 (720x480, 32:27).
std::vector<ShapeSource> ShapeSources();

// The clip (H.264 in MP4, no sound) of `seconds` at `rate` frames a second.
std::filesystem::path ShapeClip(const ShapeSource& source, int seconds, int rate);

// The levels of the four parts, in luminance (Y of limited range) or in
// 8-bit RGB grey.
struct ShapeLevels {
    double field, topLeft, topRight, disc;
};
inline constexpr ShapeLevels kShapeLuma{150, 220, 90, 30};
inline constexpr ShapeLevels kShapeRgb{156, 237, 86, 16};

// What a frame of the picture shows.
struct ShapeSeen {
    // Mean level of each corner's box of 8 % of the frame: top left, top
    // right, bottom left, bottom right.
    double corners[4] = {};
    // The disc's width over its height, from its second moments.
    double discRatio = 0;
};

// `level(x, y)` gives the level of a pixel of a width x height frame.
template <class Level>
ShapeSeen SeeShape(int width, int height, Level level, const ShapeLevels& levels) {
    ShapeSeen seen;
    const int bw = std::max(1, width * 8 / 100), bh = std::max(1, height * 8 / 100);
    const int lefts[4] = {0, width - bw, 0, width - bw}, tops[4] = {0, 0, height - bh, height - bh};
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int y = tops[c]; y < tops[c] + bh; ++y)
            for (int x = lefts[c]; x < lefts[c] + bw; ++x) sum += level(x, y);
        seen.corners[c] = sum / (double(bw) * bh);
    }
    // Pixels count fully at the disc's level and not at all nearer the
    // other parts' levels.
    const double full = levels.disc + 0.2 * (levels.topRight - levels.disc);
    const double none = levels.disc + 0.8 * (levels.topRight - levels.disc);
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double w = std::clamp((none - level(x, y)) / (none - full), 0.0, 1.0);
            n += w, sx += w * x, sy += w * y, sxx += w * x * x, syy += w * y * y;
        }
    if (n > 0) {
        const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
        if (vy > 0) seen.discRatio = std::sqrt(vx / vy);
    }
    return seen;
}

// Whether the corners show the picture upright and unmirrored.
inline bool Upright(const ShapeSeen& seen, const ShapeLevels& levels) {
    const double expected[4] = {levels.topLeft, levels.topRight, levels.field, levels.field};
    for (int c = 0; c < 4; ++c)
        if (std::abs(seen.corners[c] - expected[c]) > 20) return false;
    return true;
}

}  // namespace lumo::test
