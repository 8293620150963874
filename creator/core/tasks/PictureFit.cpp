/*
 * Computes output dimensions that follow a source picture's aspect ratio. fitAspect is the core
 * rule, and FitCentred centres its box. FitToSource clamps a transcode config's size, bit rate and
 * frame rate to the source before fitting the aspect.
 */
#include "creator/core/tasks/PictureFit.h"

#include <algorithm>
#include <cstdint>

namespace {

// Odd values move up by one: 719 becomes 720, and -3 becomes -2.
int MakeEven(int value) { return value % 2 ? value + 1 : value; }

}  // namespace

std::pair<int, int> fitAspect(double width, double height, double sourceWidth, double sourceHeight) {
    if (!(width > 0 && height > 0 && sourceWidth > 0 && sourceHeight > 0)) return {int(width), int(height)};
    const double source = sourceWidth / sourceHeight;
    const double box = width / height;
    // A box wider than the source keeps its height: a 1920x1080 box with a 4:3 source gives
    // 1440x1080.
    if (box > source) return {int(height * source), int(height)};
    // Otherwise the width is kept: a 1280x1080 box with a 16:9 source gives 1280x720.
    return {int(width), int(width / source)};
}

namespace lumo {

QRect FitCentred(const QRect& box, const QSize& source) {
    const auto [w, h] = fitAspect(box.width(), box.height(), source.width(), source.height());
    // Odd slack splits by integer halving: 101 spare pixels put the box 50 pixels from the left.
    return {box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2, w, h};
}

void FitToSource(const DetailVideoStream& source, TRANSCODE_CONFIG* config) {
    // A zero side means no preference, so the source's side is used.
    if (config->width == 0) config->width = source.width;
    if (config->height == 0) config->height = source.height;
    const int width0 = config->width;
    const int height0 = config->height;
    const int bitrate0 = config->videoBitrate;

    // The areas are compared in 64 bits. A larger area drops both sides to the source's size, not
    // just the larger one.
    if (int64_t(config->width) * config->height > int64_t(source.width) * source.height) {
        config->width = source.width;
        config->height = source.height;
    }
    // A source bit rate of 0 gives 0 here, and the requested rate is restored below.
    config->videoBitrate = std::min(source.bitRate, bitrate0);
    // A source without a size keeps the box: no ratio to fit to.
    if (config->keepAspect && config->container != E_CON_3GP && source.width > 0 && source.height > 0) {
        const auto [width, height] = fitAspect(config->width, config->height, source.width, source.height);
        config->width = MakeEven(width);
        config->height = MakeEven(height);
    }
    // If fitting truncated a side to 0, as a very thin ratio can, the side from before clamping
    // comes back.
    if (config->width == 0) config->width = width0;
    if (config->height == 0) config->height = height0;
    config->width = MakeEven(config->width);
    config->height = MakeEven(config->height);
    if (config->videoBitrate == 0) config->videoBitrate = bitrate0;

    // Fractional source rates truncate, so 29.97 gives 29. A result of 0, such as from an unknown
    // source rate, becomes 25.
    const int rate = int(std::min(source.frameRate, float(config->frameRate)));
    config->frameRate = rate == 0 ? 25 : rate;
}

}  // namespace lumo
