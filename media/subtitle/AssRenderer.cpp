/*
 * Converts subtitle text into a libass track and blends the libass output onto raw video frames.
 * SRT text is split into cues by ParseSrt, turned into ASS event text by SrtToAss and added under
 * one generated style, while ASS/SSA scripts are read by libass as they are. State holds the
 * libass handles plus each event's original text and each script style's original font name, so
 * later SetPosition and SetStyle calls rebuild events and styles from those originals. Render
 * sizes the renderer to the frame and asks libass for images only when a cue covers the time;
 * BlendPixels draws them and also serves BlendRgba.
 */
#include "AssRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <ass/ass.h>
}

#include "SubtitleText.h"

namespace lumo::subtitle {

namespace {

// Chinese system font names and the Noto family drawn for each.
struct FontAlias {
    // Name as a script or SRT font tag may give it, compared by SameAscii.
    const char* name;
    const char* family;
};
// Fallback family passed to ass_set_fonts by the constructor when no font file is given.
constexpr const char* kSimplified = "Noto Sans CJK SC";
constexpr const char* kTraditional = "Noto Sans CJK TC";
const FontAlias kFontAliases[] = {
    {"SimSun", kSimplified},
    {"NSimSun", kSimplified},
    {"SimHei", kSimplified},
    {"Microsoft YaHei", kSimplified},
    {"KaiTi", kSimplified},
    {"FangSong", kSimplified},
    {"YouYuan", kSimplified},
    {"\xE5\xAE\x8B\xE4\xBD\x93", kSimplified},                          // 宋体
    {"\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93", kSimplified},              // 新宋体
    {"\xE9\xBB\x91\xE4\xBD\x93", kSimplified},                          // 黑体
    {"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91", kSimplified},  // 微软雅黑
    {"\xE6\xA5\xB7\xE4\xBD\x93", kSimplified},                          // 楷体
    {"\xE4\xBB\xBF\xE5\xAE\x8B", kSimplified},                          // 仿宋
    {"\xE5\xB9\xBC\xE5\x9C\x86", kSimplified},                          // 幼圆
    {"PMingLiU", kTraditional},
    {"MingLiU", kTraditional},
    {"DFKai-SB", kTraditional},
    {"Microsoft JhengHei", kTraditional},
    {"\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", kTraditional},              // 新細明體
    {"\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", kTraditional},                          // 細明體
    {"\xE6\xA8\x99\xE6\xA5\xB7\xE9\xAB\x94", kTraditional},                          // 標楷體
    {"\xE5\xBE\xAE\xE8\xBB\x9F\xE6\xAD\xA3\xE9\xBB\x91\xE9\xAB\x94", kTraditional},  // 微軟正黑體
};

// Equality that ignores case for ASCII letters only; other bytes, including UTF-8 sequences, must
// match exactly, so the Chinese names in the table match only byte for byte.
bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Message callback that discards every libass log line.
void QuietMessages(int level, const char* format, va_list args, void* data) {
    (void)level;
    (void)format;
    (void)args;
    (void)data;
}

// libass colour: 0xRRGGBBAA with AA the transparency.
uint32_t AssColour(uint32_t bgr, uint8_t alpha) {
    // Example: bgr 0x00112233 with alpha 0x40 gives r 0x33, g 0x22, b 0x11 and so 0x33221140.
    const uint32_t r = bgr & 0xFF, g = bgr >> 8 & 0xFF, b = bgr >> 16 & 0xFF;
    return r << 24 | g << 16 | b << 8 | alpha;
}

// Maps a keypad position to libass alignment bits: the row picks the vertical flag and (keypad -
// 1) % 3 picks left, centre or right, so 7 gives VALIGN_TOP | HALIGN_LEFT; out-of-range values
// fall back to 2, bottom centre.
int AssAlignment(int keypad) {
    if (keypad < 1 || keypad > 9) keypad = 2;
    static const int horizontal[] = {HALIGN_LEFT, HALIGN_CENTER, HALIGN_RIGHT};
    const int v = keypad <= 3 ? VALIGN_SUB : keypad <= 6 ? VALIGN_CENTER : VALIGN_TOP;
    return v | horizontal[(keypad - 1) % 3];
}

// malloc'd copy with a terminating zero, so it pairs with the free in Replace; returns null when
// allocation fails.
char* Duplicate(std::string_view text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return nullptr;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return p;
}

// Swaps in a copy of text and frees the old string; on allocation failure the field keeps its old
// value. The field must be null or malloc'd.
void Replace(char*& field, std::string_view text) {
    char* p = Duplicate(text);
    if (!p) return;
    std::free(field);
    field = p;
}

// "H:MM:SS,mmm" (also with '.') in milliseconds; -1 when it is not one.
int64_t ParseSrtTime(std::string_view t) {
    // Hours, minutes, seconds and the fraction, filled in order as each separator is passed.
    int64_t parts[4] = {0, 0, 0, 0};
    int part = 0, digits = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            // More than nine digits in one part is rejected, which keeps every part far below
            // int64 overflow.
            if (++digits > 9) return -1;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if ((c == ':' && part < 2) || ((c == ',' || c == '.') && part == 2)) {
            if (digits == 0) return -1;
            ++part;
            digits = 0;
        } else {
            return -1;
        }
    }
    // Exactly three separators are required, so "00:01,000" or a bare number fails. Example
    // "01:02:03,5": parts 1, 2, 3, 5 with one fraction digit, padded to 500, giving
    // ((1*60+2)*60+3)*1000+500 = 3723500 ms. Extra fraction digits are cut, ",12345" becoming 123
    // ms.
    if (part != 3 || digits == 0 || parts[1] > 59 || parts[2] > 59) return -1;
    while (digits < 3) parts[3] *= 10, ++digits;  // ",5" is 500 ms
    while (digits > 3) parts[3] /= 10, --digits;
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

// Strips spaces, tabs and carriage returns from both ends, so CRLF files give the same lines as LF
// files.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "start --> end" of an SRT timing line.
bool ParseTimingLine(std::string_view line, int64_t* start, int64_t* end) {
    // Text before the first "-->" is the start and text after it the end; either failing to parse
    // makes the line not a timing line.
    const size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return false;
    std::string_view right = Trim(line.substr(arrow + 3));
    const size_t space = right.find(' ');  // position hints after the end time
    if (space != std::string_view::npos) right = right.substr(0, space);
    *start = ParseSrtTime(Trim(line.substr(0, arrow)));
    *end = ParseSrtTime(right);
    return *start >= 0 && *end >= 0;
}

// SRT text (lines joined with '\n') as ASS event text.
std::string SrtToAss(std::string_view text) {
    // Walks the text once, copying plain characters and rewriting newlines, braces and the few
    // known HTML-like tags.
    std::string out;
    size_t i = 0;
    auto tagIs = [](std::string_view tag, std::string_view name) { return SameAscii(tag, name); };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            // ASS hard line break.
            out += "\\N";
            ++i;
        } else if (c == '\r') {
            ++i;
        } else if (c == '{') {
            out += "\\{";  // no override blocks from plain text
            ++i;
        } else if (c == '<') {
            // A '<' with no later '>' is copied as a plain character.
            const size_t close = text.find('>', i);
            if (close == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            std::string_view tag = text.substr(i + 1, close - i - 1);
            const bool ending = !tag.empty() && tag.front() == '/';
            if (ending) tag.remove_prefix(1);
            // The tag name ends at the first space, tab or '='; "font color=..." gives "font".
            const std::string_view name = tag.substr(0, tag.find_first_of(" \t="));
            if (tagIs(name, "i") || tagIs(name, "b") || tagIs(name, "u") || tagIs(name, "s")) {
                out += "{\\";
                // Lowercases the letter, so "<B>" and "<b>" both give "{\b1}" and "</I>" gives
                // "{\i0}".
                out += char(name[0] | 0x20);
                out += ending ? "0}" : "1}";
            } else if (tagIs(name, "font")) {
                if (ending) {
                    out += "{\\c}";
                } else {
                    const size_t hash = tag.find('#');
                    // Needs six characters after '#'. Example color="#FF8000": rgb is "FF8000" and
                    // the output is "{\c&H0080FF&}", the byte order reversed to ASS
                    // blue-green-red; no hex check is made.
                    if (hash != std::string_view::npos && hash + 7 <= tag.size()) {
                        const std::string_view rgb = tag.substr(hash + 1, 6);
                        out += "{\\c&H";
                        out += rgb.substr(4, 2);
                        out += rgb.substr(2, 2);
                        out += rgb.substr(0, 2);
                        out += "&}";
                    }
                }
            }
            // other tags are dropped
            i = close + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// One SRT cue in milliseconds, with its text already in ASS form.
struct Cue {
    int64_t start;
    int64_t duration;
    std::string text;  // ASS event text
};

// SRT cues of a text; cues with end <= start are skipped.
std::vector<Cue> ParseSrt(std::string_view text) {
    std::vector<Cue> cues;
    std::vector<std::string_view> lines;
    // Using <= also yields the segment after a final newline, so the last line is never lost; each
    // line is trimmed.
    for (size_t pos = 0; pos <= text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(Trim(text.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    // Lines before a timing line, such as the cue number, are ignored because they are not timing
    // lines.
    for (size_t i = 0; i < lines.size(); ++i) {
        int64_t start = 0, end = 0;
        if (!ParseTimingLine(lines[i], &start, &end)) continue;
        std::string body;
        size_t j = i + 1;
        // The body runs to the first blank line; multiple lines are joined with '\n' for SrtToAss
        // to turn into \N.
        for (; j < lines.size() && !lines[j].empty(); ++j) {
            int64_t s2, e2;
            if (ParseTimingLine(lines[j], &s2, &e2)) break;  // a cue without a blank line after the last
            if (!body.empty()) body += '\n';
            body += lines[j];
        }
        // The loop's ++i then resumes at the blank or timing line that ended the body. Example:
        // lines "1", "00:00:01,000 --> 00:00:02,000", "Hi", "" give one cue with start 1000,
        // duration 1000, text "Hi".
        i = j - 1;
        if (end <= start || body.empty()) continue;
        cues.push_back({start, end - start, SrtToAss(body)});
    }
    return cues;
}

// Any of these section headers anywhere in the text routes LoadText to libass instead of the SRT
// parser.
bool LooksLikeScript(std::string_view text) {
    return text.find("[Script Info]") != std::string_view::npos ||
           text.find("[V4+ Styles]") != std::string_view::npos || text.find("[V4 Styles]") != std::string_view::npos;
}

}  // namespace

// Linear search over the alias table; the first match wins and unmatched names are returned
// unchanged.
std::string MapFontFamily(std::string_view name) {
    for (const FontAlias& a : kFontAliases)
        if (SameAscii(name, a.name)) return a.family;
    return std::string(name);
}

size_t FrameBytes(PixelLayout layout, int width, int height, int stride) {
    // Non-positive sizes, or a stride too small for one row of the layout, give 0.
    if (width <= 0 || height <= 0 || stride <= 0) return 0;
    // Chroma rows round up, so height 481 has 241 chroma rows.
    const size_t rows = size_t(height), chromaRows = size_t(height + 1) / 2;
    switch (layout) {
    case PixelLayout::RGB32: return stride >= 4 * width ? size_t(stride) * rows : 0;
    case PixelLayout::NV12: return stride >= width ? size_t(stride) * (rows + chromaRows) : 0;
    case PixelLayout::I420:
    // Example I420 640x480 stride 640: 640*480 + 2*320*240 = 460800 bytes.
    case PixelLayout::YV12: return stride >= width ? size_t(stride) * rows + 2 * size_t(stride / 2) * chromaRows : 0;
    }
    return 0;
}

// ---- blending ----

namespace {

// Integer YUV components of one colour.
struct Yuv {
    int y, u, v;
};
// 8-bit fixed-point conversion with coefficients scaled by 256; the +128 rounds before the shift,
// and Y gets a 16 offset while U and V are centred on 128.
Yuv ToYuv(int r, int g, int b) {
    return {16 + ((66 * r + 129 * g + 25 * b + 128) >> 8), 128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8),
            128 + ((112 * r - 94 * g - 18 * b + 128) >> 8)};
}
// Moves dst toward src by alpha/255, rounded: alpha 255 gives src, 0 leaves dst, and dst 0, src
// 255, alpha 128 gives 128.
uint8_t Mix(uint8_t dst, int src, int alpha) { return uint8_t(dst + ((src - dst) * alpha + 127) / 255); }

// A source of pixels: colour and alpha (0..255 opaque) at x, y inside w x h.
template <class Pixel>
void BlendPixels(const FrameView& f, int x0, int y0, int w, int h, Pixel pixel) {
    // Draws a w x h source at x0, y0, clipped to the frame; the pixel callback gets coordinates
    // relative to the source's top-left corner.
    if (!f.data || f.width <= 0 || f.height <= 0) return;
    const int left = std::max(0, x0), top = std::max(0, y0);
    const int right = std::min(f.width, x0 + w), bottom = std::min(f.height, y0 + h);
    if (left >= right || top >= bottom) return;
    if (f.layout == PixelLayout::RGB32) {
        for (int y = top; y < bottom; ++y) {
            // Bottom-up RGB32 frames store the top visible row last, so the row index is flipped.
            const int row = f.bottomUp ? f.height - 1 - y : y;
            uint8_t* p = f.data + size_t(row) * size_t(f.stride) + size_t(left) * 4;
            for (int x = left; x < right; ++x, p += 4) {
                int r, g, b, a;
                pixel(x - x0, y - y0, &r, &g, &b, &a);
                // Fully clear source pixels skip the call to Mix entirely.
                if (a == 0) continue;
                // Byte order blue, green, red; the fourth byte is left as it was.
                p[0] = Mix(p[0], b, a);
                p[1] = Mix(p[1], g, a);
                p[2] = Mix(p[2], r, a);
            }
        }
        return;
    }
    // Luma per pixel.
    for (int y = top; y < bottom; ++y) {
        // Planar and NV12 frames are always top-down here; the Y plane's rows are stride bytes
        // apart.
        uint8_t* p = f.data + size_t(y) * size_t(f.stride);
        for (int x = left; x < right; ++x) {
            int r, g, b, a;
            pixel(x - x0, y - y0, &r, &g, &b, &a);
            if (a != 0) p[x] = Mix(p[x], ToYuv(r, g, b).y, a);
        }
    }
    // Chroma per 2 x 2 block: the alpha-weighted colour at the block's mean alpha.
    const size_t lumaBytes = size_t(f.stride) * size_t(f.height);
    // NV12 has one interleaved plane with full-stride rows; I420 and YV12 have two planes of
    // stride / 2 bytes per row.
    const int chromaStride = f.layout == PixelLayout::NV12 ? f.stride : f.stride / 2;
    const size_t planeBytes = size_t(chromaStride) * size_t((f.height + 1) / 2);
    uint8_t* first = f.data + lumaBytes;
    // For I420 the first chroma plane is U and the second V; YV12 stores them the other way round,
    // so the two pointers are swapped.
    uint8_t* second = f.layout == PixelLayout::NV12 ? first : first + planeBytes;
    uint8_t* uPlane = f.layout == PixelLayout::YV12 ? second : first;
    uint8_t* vPlane = f.layout == PixelLayout::YV12 ? first : second;
    // Every chroma sample whose 2 x 2 block touches the clipped rectangle is visited; pixels of
    // the block outside it are skipped below.
    for (int cy = top / 2; cy <= (bottom - 1) / 2; ++cy) {
        for (int cx = left / 2; cx <= (right - 1) / 2; ++cx) {
            int sumA = 0, sumU = 0, sumV = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = 2 * cx + dx, y = 2 * cy + dy;
                    if (x < left || x >= right || y < top || y >= bottom) continue;
                    int r, g, b, a;
                    pixel(x - x0, y - y0, &r, &g, &b, &a);
                    if (a == 0) continue;
                    const Yuv c = ToYuv(r, g, b);
                    sumA += a;
                    sumU += a * c.u;
                    sumV += a * c.v;
                }
            if (sumA == 0) continue;
            // Dividing by four, even for blocks partly outside, means two fully opaque pixels of
            // four give alpha 127, so edges blend half way. The colour itself is the
            // alpha-weighted mean sumU / sumA.
            const int alpha = sumA / 4;
            const size_t row = size_t(cy) * size_t(chromaStride);
            if (f.layout == PixelLayout::NV12) {
                // Interleaved U, V pair of this block.
                uint8_t* p = first + row + size_t(cx) * 2;
                p[0] = Mix(p[0], sumU / sumA, alpha);
                p[1] = Mix(p[1], sumV / sumA, alpha);
            } else {
                uPlane[row + size_t(cx)] = Mix(uPlane[row + size_t(cx)], sumU / sumA, alpha);
                vPlane[row + size_t(cx)] = Mix(vPlane[row + size_t(cx)], sumV / sumA, alpha);
            }
        }
    }
}

// Walks the linked list libass returns and blends each monochrome coverage bitmap in its single
// colour.
void BlendAssImages(const FrameView& frame, const ASS_Image* image) {
    for (; image; image = image->next) {
        const int r = int(image->color >> 24), g = int(image->color >> 16 & 0xFF), b = int(image->color >> 8 & 0xFF);
        // libass keeps transparency in the low byte, so 0x00 becomes opacity 255; fully
        // transparent and empty images are skipped.
        const int opacity = 255 - int(image->color & 0xFF);
        if (opacity == 0 || image->w <= 0 || image->h <= 0) continue;
        const unsigned char* bitmap = image->bitmap;
        const int stride = image->stride;
        BlendPixels(frame, image->dst_x, image->dst_y, image->w, image->h,
                    [&](int x, int y, int* pr, int* pg, int* pb, int* pa) {
                        *pr = r;
                        *pg = g;
                        *pb = b;
                        *pa = bitmap[size_t(y) * size_t(stride) + size_t(x)] * opacity / 255;
                    });
    }
}

}  // namespace

// Source bytes are red, green, blue, alpha with 255 opaque, read at strideBytes per row; a null
// picture or empty size draws nothing.
void BlendRgba(const FrameView& frame, int x, int y, int w, int h, const uint8_t* rgba, int strideBytes) {
    if (!rgba || w <= 0 || h <= 0) return;
    BlendPixels(frame, x, y, w, h, [&](int px, int py, int* r, int* g, int* b, int* a) {
        const uint8_t* p = rgba + size_t(py) * size_t(strideBytes) + size_t(px) * 4;
        *r = p[0];
        *g = p[1];
        *b = p[2];
        *a = p[3];
    });
}

// ---- the renderer ----

struct AssRenderer::State {
    // Released in reverse order of creation by the destructor: track, then renderer, then library.
    ASS_Library* library = nullptr;
    ASS_Renderer* renderer = nullptr;
    ASS_Track* track = nullptr;
    bool script = false;                  // track is a loaded ASS/SSA script (or an ASS stream)
    // Index into track->styles, or -1 while the track has none of ours.
    int defaultStyle = -1;                // our style in the track (text cues)
    // Indexed like track->events, so ApplyPosition can rebuild each text from its original rather
    // than stack prefixes.
    std::vector<std::string> texts;       // every event's own text, before the position prefix
    // Indexed like track->styles.
    std::vector<std::string> styleFonts;  // the script's font names, before mapping
    AssStyle style;
    bool overrideScripts = false;
    bool positioned = false;
    int posX = 0, posY = 0;
    int width = 0, height = 0;

    // Each handle is freed only when it was created, so a failed constructor leaves nothing to
    // double-free.
    ~State() {
        if (track) ass_free_track(track);
        if (renderer) ass_renderer_done(renderer);
        if (library) ass_library_done(library);
    }

    // Starts an empty track and clears everything tied to the old one; script mode and our style
    // index reset too.
    void NewTrack() {
        if (track) ass_free_track(track);
        track = ass_new_track(library);
        script = false;
        defaultStyle = -1;
        texts.clear();
        styleFonts.clear();
    }

    // Our style for text cues, laid out in frame pixels.
    void AddDefaultStyle() {
        if (!track) return;
        // Sets the script resolution to the frame size, so style sizes and margins mean frame
        // pixels; 384 x 288 is used until a frame size is known.
        track->PlayResX = width > 0 ? width : 384;
        track->PlayResY = height > 0 ? height : 288;
        track->ScaledBorderAndShadow = 1;
        track->WrapStyle = 0;
        defaultStyle = ass_alloc_style(track);
        ASS_Style* s = &track->styles[defaultStyle];
        s->Name = Duplicate("Default");
        // FontName starts as an allocated empty string because FillStyle's Replace frees the
        // previous field.
        s->FontName = Duplicate("");
        FillStyle(s, 1.0);
        track->default_style = defaultStyle;
    }

    // Copies the AssStyle into a libass style, multiplying pixel sizes by scale so they keep their
    // frame-pixel size under a script's own resolution.
    void FillStyle(ASS_Style* s, double scale) const {
        Replace(s->FontName, MapFontFamily(style.fontName));
        s->FontSize = style.fontSize * scale;
        s->PrimaryColour = AssColour(style.colors[0], style.alpha[0]);
        s->SecondaryColour = AssColour(style.colors[1], style.alpha[1]);
        s->OutlineColour = AssColour(style.colors[2], style.alpha[2]);
        s->BackColour = AssColour(style.colors[3], style.alpha[3]);
        s->Bold = style.weight;
        s->Italic = style.italic ? 1 : 0;
        s->Underline = style.underline ? 1 : 0;
        s->StrikeOut = style.strikeOut ? 1 : 0;
        s->ScaleX = style.scaleX / 100.0;
        s->ScaleY = style.scaleY / 100.0;
        s->Spacing = style.spacing * scale;
        s->Angle = style.angle;
        s->BorderStyle = style.borderStyle;
        s->Outline = style.outline * scale;
        s->Shadow = style.shadow * scale;
        s->Blur = style.blur;
        s->Alignment = AssAlignment(style.alignment);
        s->MarginL = int(style.marginLeft * scale);
        s->MarginR = int(style.marginRight * scale);
        s->MarginV = int(style.marginVertical * scale);
        s->Encoding = 1;
    }

    // Text tracks follow the frame size and refresh only our style; scripts keep their resolution
    // and are restyled only when overriding, otherwise just their font names are mapped again.
    void ApplyStyle() {
        if (!track) return;
        if (!script) {
            track->PlayResX = width > 0 ? width : track->PlayResX;
            track->PlayResY = height > 0 ? height : track->PlayResY;
            if (defaultStyle >= 0) FillStyle(&track->styles[defaultStyle], 1.0);
            return;
        }
        // Frame pixels to script units: a script with PlayResY 288 on a 576-row frame gives 0.5,
        // so a 24-pixel font becomes 12 script units and renders at 24 pixels.
        const double scale = height > 0 && track->PlayResY > 0 ? double(track->PlayResY) / height : 1.0;
        for (int i = 0; i < track->n_styles; ++i) {
            ASS_Style* s = &track->styles[i];
            if (overrideScripts) {
                FillStyle(s, scale);
            } else if (size_t(i) < styleFonts.size()) {
                Replace(s->FontName, MapFontFamily(styleFonts[size_t(i)]));
            }
        }
    }

    // Script styles keep their own font names to map them again later.
    void KeepScriptFonts() {
        // Must run before ApplyStyle rewrites FontName, or the mapped name would be kept as the
        // original.
        styleFonts.clear();
        for (int i = 0; i < track->n_styles; ++i)
            styleFonts.emplace_back(track->styles[i].FontName ? track->styles[i].FontName : "");
    }

    void KeepEventTexts() {
        texts.clear();
        for (int i = 0; i < track->n_events; ++i)
            texts.emplace_back(track->events[i].Text ? track->events[i].Text : "");
    }

    // Rewrites every event as prefix plus its original text; when positioning is off the prefix is
    // empty, restoring the originals. Example prefix "{\an7\pos(100,50)}" pins the top-left corner
    // at 100, 50.
    void ApplyPosition() {
        if (!track) return;
        const std::string prefix =
            positioned ? "{\\an7\\pos(" + std::to_string(posX) + "," + std::to_string(posY) + ")}" : std::string();
        for (int i = 0; i < track->n_events && size_t(i) < texts.size(); ++i)
            Replace(track->events[i].Text, prefix + texts[size_t(i)]);
    }

    void AddEvent(int64_t start, int64_t duration, const std::string& text) {
        // ReadOrder takes the new index, which keeps it distinct for each added event.
        const int n = ass_alloc_event(track);
        ASS_Event* e = &track->events[n];
        e->Start = start;
        e->Duration = duration;
        e->ReadOrder = n;
        // Falls back to style 0 when the track has none of ours.
        e->Style = defaultStyle >= 0 ? defaultStyle : 0;
        e->Name = Duplicate("");
        e->Effect = Duplicate("");
        e->Text = Duplicate(text);
        // Keeps texts in step with the events for ApplyPosition.
        texts.push_back(text);
        if (positioned) ApplyPosition();
    }

    void DropEmptyEvents() {
        // Events that never show are left with no duration: libass skips them.
        for (int i = 0; i < track->n_events; ++i)
            if (track->events[i].Duration < 0) track->events[i].Duration = 0;
    }

    // Counts only events with a positive duration, so clamped ones do not count as cues.
    size_t ShowingEvents() const {
        size_t n = 0;
        for (int i = 0; track && i < track->n_events; ++i)
            if (track->events[i].Duration > 0) ++n;
        return n;
    }
};

// When library or renderer setup fails, the constructor stops early and ok() stays false because
// no track is made.
AssRenderer::AssRenderer(FontSetup fonts) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.library = ass_library_init();
    if (!s.library) return;
    ass_set_message_cb(s.library, QuietMessages, nullptr);
    ass_set_extract_fonts(s.library, 0);
    s.renderer = ass_renderer_init(s.library);
    if (!s.renderer) return;
    // An empty path uses the system font provider with the CJK family as fallback; a path
    // restricts drawing to that single font.
    if (fonts.onlyFontFile.empty())
        ass_set_fonts(s.renderer, nullptr, kSimplified, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    else ass_set_fonts(s.renderer, fonts.onlyFontFile.c_str(), nullptr, ASS_FONTPROVIDER_NONE, nullptr, 0);
    // A fresh track with our style lets text cues be added before anything is loaded.
    s.NewTrack();
    s.AddDefaultStyle();
}

AssRenderer::~AssRenderer() = default;

bool AssRenderer::ok() const { return state_->renderer != nullptr && state_->track != nullptr; }

void AssRenderer::SetFrameSize(int width, int height) {
    State& s = *state_;
    // Render calls this for every frame, so an unchanged size returns before restyling.
    if (width == s.width && height == s.height) return;
    s.width = width;
    s.height = height;
    if (!s.renderer) return;
    ass_set_frame_size(s.renderer, width, height);
    ass_set_storage_size(s.renderer, width, height);
    // Styles depend on the frame height, so they are rebuilt at the new size.
    s.ApplyStyle();
}

void AssRenderer::SetStyle(const AssStyle& style, bool overrideScripts) {
    state_->style = style;
    state_->overrideScripts = overrideScripts;
    state_->ApplyStyle();
}

void AssRenderer::SetPosition(bool enabled, int x, int y) {
    State& s = *state_;
    s.positioned = enabled;
    s.posX = x;
    s.posY = y;
    s.ApplyPosition();
}

Status AssRenderer::LoadText(std::string_view utf8) {
    State& s = *state_;
    if (!ok()) return Status::Fail(E_FAIL, "libass is not available");
    // libass reads from a mutable buffer, so the view is copied first.
    if (LooksLikeScript(utf8)) {
        std::string copy(utf8);
        ASS_Track* track = ass_read_memory(s.library, copy.data(), copy.size(), nullptr);
        // A script that fails to read returns before NewTrack, leaving the previous track and its
        // cues in place.
        if (!track) return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "the script does not read");
        // NewTrack clears the bookkeeping; its fresh empty track is then freed and replaced by the
        // one just read.
        s.NewTrack();
        ass_free_track(s.track);
        s.track = track;
        s.script = true;
        // Ordering matters: durations are clamped before the counts, fonts are recorded before
        // ApplyStyle maps them, and texts before ApplyPosition prefixes them.
        s.DropEmptyEvents();
        s.KeepScriptFonts();
        s.KeepEventTexts();
        s.ApplyStyle();
        s.ApplyPosition();
    } else {
        std::vector<Cue> cues = ParseSrt(utf8);
        s.NewTrack();
        s.AddDefaultStyle();
        for (const Cue& c : cues) s.AddEvent(c.start, c.duration, c.text);
    }
    // A load yielding no visible cue leaves an empty text track, so the earlier content is gone
    // either way.
    if (s.ShowingEvents() == 0) {
        s.NewTrack();
        s.AddDefaultStyle();
        return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "no subtitle cue in the text");
    }
    return {};
}

Status AssRenderer::LoadFile(const std::string& path) {
    std::error_code ec;
    // Missing paths and directories fail here before any read.
    if (!std::filesystem::is_regular_file(path, ec))
        return Status::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no such file: " + path);
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "cannot read " + path);
    return LoadText(DecodeSubtitleText(*bytes));
}

Status AssRenderer::StartStream(std::string_view assHeaderUtf8) {
    State& s = *state_;
    if (!ok()) return Status::Fail(E_FAIL, "libass is not available");
    s.NewTrack();
    // The header is parsed into the new track's styles; ASS cues then refer to them by name.
    if (!assHeaderUtf8.empty()) {
        std::string copy(assHeaderUtf8);
        ass_process_codec_private(s.track, copy.data(), int(copy.size()));
        s.script = true;
        s.KeepScriptFonts();
        s.ApplyStyle();
    } else {
        s.AddDefaultStyle();
    }
    return {};
}

void AssRenderer::AddCue(int64_t startMs, int64_t durationMs, std::string_view text, bool assEvent) {
    State& s = *state_;
    // A missing track, non-positive duration or empty text adds nothing.
    if (!s.track || durationMs <= 0 || text.empty()) return;
    if (assEvent && s.script) {
        std::string copy(text);
        // Events appended by libass start at this index; only those get their texts recorded.
        const int before = s.track->n_events;
        ass_process_chunk(s.track, copy.data(), int(copy.size()), startMs, durationMs);
        for (int i = before; i < s.track->n_events; ++i)
            s.texts.emplace_back(s.track->events[i].Text ? s.track->events[i].Text : "");
        if (s.positioned) s.ApplyPosition();
        return;
    }
    // ASS cues reaching a non-script track are converted like SRT text under our style.
    if (s.defaultStyle < 0) s.AddDefaultStyle();
    s.AddEvent(startMs, durationMs, SrtToAss(text));
}

void AssRenderer::ClearCues() {
    State& s = *state_;
    if (!s.track) return;
    // Removes events only; styles and resolution stay, so a stream can continue.
    ass_flush_events(s.track);
    s.texts.clear();
}

size_t AssRenderer::CueCount() const { return state_->ShowingEvents(); }

bool AssRenderer::HasCueAt(int64_t timeMs) const {
    const ASS_Track* t = state_->track;
    // Half-open interval: a cue with start 1000 and duration 1000 shows at 1999 but not at 2000.
    for (int i = 0; t && i < t->n_events; ++i)
        if (t->events[i].Start <= timeMs && timeMs < t->events[i].Start + t->events[i].Duration) return true;
    return false;
}

bool AssRenderer::Render(int64_t timeMs, const FrameView& frame) {
    State& s = *state_;
    // Frames with no data or size are refused before any libass call.
    if (!ok() || !frame.data || frame.width <= 0 || frame.height <= 0) return false;
    SetFrameSize(frame.width, frame.height);
    // Skips ass_render_frame entirely when no cue covers the time.
    if (!HasCueAt(timeMs)) return false;
    int changed = 0;
    ASS_Image* images = ass_render_frame(s.renderer, s.track, timeMs, &changed);
    if (!images) return false;
    BlendAssImages(frame, images);
    return true;
}

}  // namespace lumo::subtitle
