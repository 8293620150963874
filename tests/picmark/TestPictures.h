// Pictures for the watermark tests, made and read with libjpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::test {

struct Picture {
    int width = 0;
    int height = 0;
    int components = 3;  // 3: RGB, 1: grey, 4: CMYK
    std::vector<std::uint8_t> samples;
};

// A colour picture of the size, all samples zero.
Picture BlankPicture(int width, int height);

// Gradients, soft shapes, texture and sensor-like noise; deterministic in `seed`.
Picture NaturalPicture(int width, int height, std::uint32_t seed);

// A cheaper picture for large counts: a seeded gradient, two textures,
// bright and dark patches and noise.
Picture VariedPicture(int width, int height, std::uint32_t seed);

// Kinds of video frame that are hard on a watermark.
enum class FrameKind {
    Dark,         // a night scene: much of the frame near black, a few lights
    Letterboxed,  // a textured film frame with black bars above and below
    TextOnDark,   // light text on a dark flat field
    Saturated,    // a test pattern: saturated colour bars, black and white fields, a ramp, line groups
    Cartoon,      // flat colour areas with a few hard outlined edges
    Noisy,        // a test pattern under strong noise
    Natural,      // NaturalPicture
};
inline constexpr FrameKind kFrameKinds[] = {FrameKind::Dark,      FrameKind::Letterboxed, FrameKind::TextOnDark,
                                            FrameKind::Saturated, FrameKind::Cartoon,     FrameKind::Noisy,
                                            FrameKind::Natural};
const char* FrameKindName(FrameKind kind);

// A frame of the kind; deterministic in `seed`.
Picture FramePicture(FrameKind kind, int width, int height, std::uint32_t seed);

// Every sample the same value.
Picture UniformPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct JpegOptions {
    bool progressive = false;
    bool oneTable = false;                             // chrominance quantized with the luminance table
    std::vector<std::pair<int, std::string>> markers;  // extra segments: (code, bytes)
    bool fullChroma = false;                           // 4:4:4 instead of 4:2:0
    bool halfWidthChroma = false;                      // 4:2:2 instead of 4:2:0
    bool halfHeightChroma = false;                     // 4:4:0 instead of 4:2:0
    bool tablePerComponent = false;                    // Y, Cb and Cr on tables 2, 1 and 3
};

// Writes a JPEG (baseline 4:2:0 for colour unless told otherwise).
bool WriteJpeg(const std::string& path, const Picture& picture, int quality, const JpegOptions& options = {});

// Decodes to RGB (or grey for a grey JPEG); false for anything libjpeg rejects.
bool ReadJpeg(const std::string& path, Picture& picture);

// What DecodeIslow gives: the luminance alone, or YCbCr triples.
enum class Decoded { Luma, YCbCr };

// Decodes a file in memory with libjpeg's accurate integer inverse DCT, as
// the mark is read; false for anything libjpeg rejects.
bool DecodeIslow(const std::vector<std::uint8_t>& file, Decoded kind, Picture& picture);

// Decode and encode again at `quality` with libjpeg, as an image editor
// re-saving would.
bool Resave(const std::string& from, const std::string& to, int quality, const JpegOptions& options = {});

// Re-save through FFmpeg's JPEG encoder at `-q:v qscale`; false when ffmpeg
// fails or is missing.
bool ResaveWithFfmpeg(const std::string& from, const std::string& to, int qscale);

// One frame of an FFmpeg test source (`source`: a lavfi source such as
// "testsrc2") at the size, through `filter` when not empty, saved by FFmpeg's
// JPEG encoder at -q:v 3 as a frame grab is; false when ffmpeg fails.
bool FfmpegFrame(const std::string& path, const std::string& source, const std::string& filter, int width, int height);

// Re-save through libjpeg's own programs: djpeg to PPM, then cjpeg at the
// quality (4:2:0 unless `fullChroma`); false when either fails or is missing.
bool ResaveWithCjpeg(const std::string& from, const std::string& to, int quality, bool fullChroma = false,
                     bool progressive = false);

// PSNR over all samples; both pictures must match in size.
double Psnr(const Picture& a, const Picture& b);

std::vector<std::uint8_t> FileBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace lumo::test
