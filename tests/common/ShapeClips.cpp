/*
 * Lists twelve shape sources, three aspects at four rotations each, and makes a clip in at most
 * two MakeClip steps. The first encodes the picture already turned back and squeezed. The second,
 * only for a nonzero rotation, copies it into a file with the rotate tag.
 */
#include "ShapeClips.h"

namespace lumo::test {

std::vector<ShapeSource> ShapeSources() {
    struct Aspect {
        const char* name;
        int width, height, sarNum, sarDen, shownWidth;
    };
    const Aspect aspects[] = {
        {"square", 320, 180, 1, 1, 320},
        {"wide-samples", 240, 240, 4, 3, 320},
        {"anamorphic", 720, 480, 32, 27, 853},
    };
    std::vector<ShapeSource> sources;
    for (const Aspect& a : aspects) {
        for (int rotation : {0, 90, 180, 270}) {
            const bool quarter = rotation == 90 || rotation == 270;
            // A quarter turn swaps the shown sides. Anamorphic at 90 is coded 720x480 and shown
            // 480x853, where 853 is 720 * 32 / 27 truncated.
            sources.push_back({std::string(a.name) + "-rot" + std::to_string(rotation), rotation, a.width, a.height,
                               a.sarNum, a.sarDen, quarter ? a.height : a.shownWidth,
                               quarter ? a.shownWidth : a.height});
        }
    }
    return sources;
}

std::filesystem::path ShapeClip(const ShapeSource& s, int seconds, int rate) {
    // The shown picture, turned back and squeezed to the coded samples. This
    // FFmpeg's muxer makes a "rotate" tag of n a display matrix that turns
    // the picture n degrees counter-clockwise.
    const std::string picture =
        "lum='if(lt(hypot(X-W/2,Y-H/2),min(W,H)/4),30,if(lt(X,W/5)*lt(Y,H/5),220,"
        "if(gt(X,W*0.85)*lt(Y,H*0.15),90,150)))':cb=128:cr=128";
    std::string back;
    // Each filter undoes the turn the tag will apply, so only a player that honours the tag shows
    // the picture upright.
    if (s.rotation == 90) back = "transpose=clock,";
    if (s.rotation == 180) back = "hflip,vflip,";
    if (s.rotation == 270) back = "transpose=cclock,";
    const std::string size = std::to_string(s.shownWidth) + "x" + std::to_string(s.shownHeight);
    const std::string name = "shape-" + s.name + "-" + std::to_string(seconds) + "s" + std::to_string(rate) + ".mp4";
    // Draws at the shown size in yuv444p so geq sets every chroma sample, then scales to the coded
    // size and sets the sample aspect. -g rate gives a key frame each second.
    const std::filesystem::path plain = MakeClip(
        "plain-" + name, "-f lavfi -i \"color=c=gray:s=" + size + ":r=" + std::to_string(rate) +
                             ":d=" + std::to_string(seconds) + ",format=yuv444p,geq=" + picture + "," + back +
                             "scale=" + std::to_string(s.codedWidth) + ":" + std::to_string(s.codedHeight) +
                             ":flags=bicubic,setsar=" + std::to_string(s.sarNum) + "/" + std::to_string(s.sarDen) +
                             ",format=yuv420p\" -c:v libx264 -preset ultrafast -crf 10 -g " + std::to_string(rate) +
                             " -movflags +faststart");
    if (plain.empty() || s.rotation == 0) return plain;
    // Copying keeps the coded frames identical to the plain clip's, so the two files differ only
    // in the tag.
    return MakeClip(name, "-i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(s.rotation));
}

}  // namespace lumo::test
