#pragma once
// Subtitles drawn with libass onto video frames: subtitle files (SRT, ASS,
// SSA), text cues that arrive one by one (embedded streams), a style that
// the controls of the subtitle filters set, and blending of the rendered
// images (or of any RGBA picture) onto YV12, I420, NV12 and RGB32 frames.
//
// An AssRenderer is used by one thread at a time; callers that share one
// between threads hold their own lock around every call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace lumo::subtitle {

enum class PixelLayout { I420, YV12, NV12, RGB32 };

// A frame to draw on. Planar layouts: the Y plane, then (I420) U and V or
// (YV12) V and U, each of (height + 1) / 2 rows of stride / 2 bytes; NV12:
// the Y plane, then interleaved U and V rows of `stride` bytes. RGB32: rows
// of blue, green, red, unused bytes, bottom row first when bottomUp.
struct FrameView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per Y (or RGB32) row
    PixelLayout layout = PixelLayout::I420;
    bool bottomUp = false;
};

// Bytes a frame of the layout takes; 0 for sizes that make no frame.
size_t FrameBytes(PixelLayout layout, int width, int height, int stride);

// Colours are 0x00BBGGRR; alpha 0 is opaque and 255 clear (as in ASS).
struct AssStyle {
    std::string fontName = "Arial";                   // UTF-8 family; Chinese names map to Noto Sans CJK
    double fontSize = 24.0;                           // character height in frame pixels
    uint32_t colors[4] = {0xFFFFFF, 0x00FFFF, 0, 0};  // text, secondary, outline, shadow
    uint8_t alpha[4] = {0, 0, 0, 128};
    int weight = 400;  // 700 bold
    bool italic = false, underline = false, strikeOut = false;
    int borderStyle = 1;  // 1 outline and shadow, 3 opaque box
    double outline = 2.0;
    double shadow = 0.0;
    double blur = 0.0;
    int alignment = 2;                                           // 1..9 as on a numeric keypad (2 bottom centre)
    int marginLeft = 20, marginRight = 20, marginVertical = 20;  // frame pixels
    double scaleX = 100.0, scaleY = 100.0;                       // percent
    double spacing = 0.0;
    double angle = 0.0;
};

// Where the fonts come from: the system's fonts through fontconfig with
// Noto Sans CJK SC as the fallback family (the default), or only the given
// font file (no fallback: glyphs it lacks are drawn as its missing-glyph box).
struct FontSetup {
    std::string onlyFontFile;
};

// The family drawn for a font name: the Chinese system font names (SimSun,
// SimHei, Microsoft YaHei, PMingLiU, ... in English or Chinese) become
// Noto Sans CJK SC or TC; other names stay.
std::string MapFontFamily(std::string_view name);

class AssRenderer {
public:
    // Check ok() before use: false when libass could not be set up.
    explicit AssRenderer(FontSetup fonts = {});
    ~AssRenderer();
    AssRenderer(const AssRenderer&) = delete;
    AssRenderer& operator=(const AssRenderer&) = delete;
    bool ok() const;

    // The size of the frames drawn on; text cues are laid out in its pixels.
    void SetFrameSize(int width, int height);
    // The style of text cues; with overrideScripts also put over every style
    // of a loaded ASS/SSA script (sizes scaled to the script's resolution).
    void SetStyle(const AssStyle& style, bool overrideScripts);
    // Puts every cue's top-left corner at x, y (frame pixels), or back to the
    // style's alignment.
    void SetPosition(bool enabled, int x, int y);

    // Replaces what is loaded with a subtitle text (UTF-8): an ASS/SSA script
    // when it has a [Script Info] or styles section, else SRT cues. Cues that
    // end at or before their start are skipped. Fails when no cue remains.
    Status LoadText(std::string_view utf8);
    // Reads a file, decodes it to UTF-8 (DecodeSubtitleText) and LoadText.
    Status LoadFile(const std::string& path);

    // Streams: drops everything, and (for ASS streams) reads the script
    // header (styles) that the cues refer to.
    Status StartStream(std::string_view assHeaderUtf8);
    // One cue of a stream: SRT-style text (tags <i>, <b>, <u>, <font color>)
    // or, when assEvent, the fields of an ASS event after the Dialogue times
    // as Matroska stores them (ReadOrder, Layer, Style, Name, MarginL,
    // MarginR, MarginV, Effect, Text). Non-positive durations are skipped.
    void AddCue(int64_t startMs, int64_t durationMs, std::string_view text, bool assEvent);
    // Drops every cue, keeps the style and the script header.
    void ClearCues();
    size_t CueCount() const;
    bool HasCueAt(int64_t timeMs) const;

    // Draws what shows at timeMs onto the frame; true when anything was drawn.
    bool Render(int64_t timeMs, const FrameView& frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Blends a picture of RGBA bytes (straight alpha, 255 opaque) of w x h at
// x, y onto the frame; parts outside the frame are cut off.
void BlendRgba(const FrameView& frame, int x, int y, int w, int h, const uint8_t* rgba, int strideBytes);

}  // namespace lumo::subtitle
