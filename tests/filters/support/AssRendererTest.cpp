// The libass wrapper: subtitle texts and files, the style, and blending onto
// the four frame layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TextEncoding.h"
#include "media/subtitle/AssRenderer.h"
#include "media/subtitle/SubtitleText.h"

namespace lumo::subtitle {
namespace {

using lumo::test::EncodeText;

// kCue is one SRT cue from 1000 ms to 2000 ms, which the timing checks rely on.
constexpr int kWidth = 160, kHeight = 120;
const char kCue[] = "1\n00:00:01,000 --> 00:00:02,000\nHello subtitle\n";

// A test frame of the chosen layout with every byte set to 0x40. RGB32 rows are 4 bytes per pixel;
// planar layouts use a one-byte-per-pixel first plane, and FrameBytes sizes all the planes.
struct Frame {
    PixelLayout layout;
    int stride;
    std::vector<uint8_t> bytes;
    explicit Frame(PixelLayout l, bool bottomUp = false)
        : layout(l), stride(l == PixelLayout::RGB32 ? kWidth * 4 : kWidth),
          bytes(FrameBytes(l, kWidth, kHeight, stride), 0x40), bottomUp_(bottomUp) {}
    // The view points into `bytes`, so the vector must not be resized while a view is in use;
    // GlyphPicture truncates only after rendering.
    FrameView View() { return {bytes.data(), kWidth, kHeight, stride, layout, bottomUp_}; }
    // Rows (top-down) of the picture whose luma or colour bytes changed from `before`.
    std::vector<int> ChangedRows(const std::vector<uint8_t>& before) const {
        std::vector<int> rows;
        // Only the first plane (luma, or the packed RGB32 pixels) is scanned, so chroma changes
        // are checked separately by the caller.
        const int rowBytes = layout == PixelLayout::RGB32 ? kWidth * 4 : kWidth;
        for (int y = 0; y < kHeight; ++y) {
            // A bottom-up RGB32 frame stores picture row y at memory row kHeight-1-y (picture row
            // 0 is read from stored row 119), so reported rows stay top-down; planar layouts
            // ignore bottomUp_.
            const int stored = layout == PixelLayout::RGB32 && bottomUp_ ? kHeight - 1 - y : y;
            for (int x = 0; x < rowBytes; ++x)
                if (bytes[size_t(stored) * size_t(stride) + size_t(x)] !=
                    before[size_t(stored) * size_t(stride) + size_t(x)]) {
                    // One changed byte marks the row, and rows are collected in ascending order,
                    // so front() is the topmost changed row and back() the lowest.
                    rows.push_back(y);
                    break;
                }
        }
        return rows;
    }
    bool bottomUp_;
};

// Files go under LUMO_TEST_TMP when it is set and non-empty, else the system temp directory,
// inside a per-process subdirectory so concurrent test processes do not share files; only the
// directory is created.
std::filesystem::path Scratch(const std::string& name) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    dir /= "assrenderer-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
    const auto path = Scratch(name);
    // Binary mode keeps the bytes verbatim, and the temporary stream is flushed and closed at the
    // end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each case gives raw bytes, the code page GuessSubtitleCodePage must report and the UTF-8 text
// DecodeSubtitleText must produce. The "with mark" inputs encode U+FEFF into the target encoding,
// and the expected text has no mark. UTF-16LE input is expected to report -1 with or without a
// mark.
TEST(SubtitleText, DecodesEachEncodingToUtf8) {
    const std::string text =
        "1\n00:00:01,000 --> 00:00:02,000\n\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95 "
        "\xE6\xB8\xAC\xE8\xA9\xA6\n";  // 中文字幕 測試
    const std::string traditional =
        "1\n00:00:01,000 --> 00:00:02,000\n\xE9\x80\x99\xE6\x98\xAF\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"
        "\xE5\xAD\x97\xE5\xB9\x95\xE6\xB8\xAC\xE8\xA9\xA6\xE9\x9B\xBB\xE5\xBD\xB1\n";  // 這是繁體中文字幕測試電影
    struct Case {
        const char* name;
        std::string bytes;
        int codePage;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", text, 65001, text},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text, 65001, text},
        {"UTF-16LE with mark", EncodeText("UTF-16LE", "\xEF\xBB\xBF" + text), -1, text},
        {"UTF-16BE with mark", EncodeText("UTF-16BE", "\xEF\xBB\xBF" + text), 1201, text},
        {"UTF-16LE without mark", EncodeText("UTF-16LE", text), -1, text},
        {"GBK", EncodeText("GBK", text), 936, text},
        {"Big5", EncodeText("BIG5", traditional), 950, traditional},
        {"ASCII", kCue, 65001, kCue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuessSubtitleCodePage(c.bytes), c.codePage);
        EXPECT_EQ(DecodeSubtitleText(c.bytes), c.expected);
    }
}

// A cue ending before its start is dropped on its own: three cues with one backwards load as two,
// and the ASS script's backwards Dialogue leaves one. A text left with no cue fails.
TEST(AssRenderer, LoadsTextsAndRefusesBadOnes) {
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        size_t cues;
    };
    const Case cases[] = {
        {"one cue", kCue, true, 1},
        {"two cues, one ending before its start",
         std::string(kCue) + "\n2\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n3\n00:00:06,000 --> 00:00:07,500\nok\n",
         true, 2},
        {"only a backwards cue", "1\n00:00:05,000 --> 00:00:04,000\nbackwards\n", false, 0},
        {"empty", "", false, 0},
        {"binary garbage", std::string("\x00\xFF\x13\x37\x89\x01garbage\x7F\x80-->\x02", 20), false, 0},
        {"ASS script",
         "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\nFormat: Name, Fontname, "
         "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
         "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
         "Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,"
         "10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
         "Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello\nDialogue: "
         "0,0:00:04.00,0:00:03.00,Default,,0,0,0,,backwards\n",
         true, 1},
        {"SSA script with no event", "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssRenderer r;
        // The renderer must be usable before any text is loaded.
        ASSERT_TRUE(r.ok());
        const Status s = r.LoadText(c.text);
        EXPECT_EQ(s.ok(), c.loads) << s.reason();
        EXPECT_EQ(r.CueCount(), c.cues);
        // Every rejected text, whether empty, binary or only backwards cues, reports the same
        // invalid-format code.
        if (!c.loads) { EXPECT_EQ(s.code(), VFW_E_INVALID_FILE_FORMAT); }
    }
}

TEST(AssRenderer, LoadFileFailsForMissingFilesAndDecodesOthers) {
    AssRenderer r;
    // A missing file reports file-not-found rather than a format error, while an existing empty
    // file fails as an invalid format.
    EXPECT_EQ(r.LoadFile(Scratch("missing.srt").string()).code(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(r.LoadFile(WriteFile("empty.srt", "").string()).code(), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(
        r.LoadFile(WriteFile("utf16.srt", EncodeText("UTF-16LE", std::string("\xEF\xBB\xBF") + kCue)).string()).ok());
    // With the 1000-2000 ms cue, 1500 is inside, 500 is before it and 2000 is excluded, so the
    // cue's end time is exclusive.
    EXPECT_TRUE(r.HasCueAt(1500));
    EXPECT_FALSE(r.HasCueAt(500));
    EXPECT_FALSE(r.HasCueAt(2000));
}

// The cue draws at 1.5 s only, in the half of the frame the alignment names,
// on every layout.
TEST(AssRenderer, DrawsAtTheCueTimeInTheAlignedHalf) {
    // Bottom-up RGB32 is included so the row flip in ChangedRows is exercised against the
    // renderer's own flip.
    const struct {
        PixelLayout layout;
        bool bottomUp;
    } layouts[] = {{PixelLayout::I420, false},
                   {PixelLayout::YV12, false},
                   {PixelLayout::NV12, false},
                   {PixelLayout::RGB32, false},
                   {PixelLayout::RGB32, true}};
    for (const auto& l : layouts) {
        // ASS alignment 2 is bottom centre and 8 is top centre.
        for (int alignment : {2, 8}) {
            SCOPED_TRACE(testing::Message() << "layout " << int(l.layout) << (l.bottomUp ? " bottom-up" : "")
                                            << " alignment " << alignment);
            AssRenderer r;
            ASSERT_TRUE(r.LoadText(kCue).ok());
            AssStyle style;
            style.alignment = alignment;
            r.SetStyle(style, false);
            Frame f(l.layout, l.bottomUp);
            const std::vector<uint8_t> before = f.bytes;
            // Before the cue Render returns false and must leave every byte untouched; inside it
            // returns true.
            EXPECT_FALSE(r.Render(500, f.View()));
            EXPECT_EQ(f.bytes, before);
            EXPECT_TRUE(r.Render(1500, f.View()));
            const std::vector<int> rows = f.ChangedRows(before);
            ASSERT_FALSE(rows.empty());
            // Bottom alignment needs the topmost changed row at or below row 60; top alignment
            // needs the lowest changed row above 60.
            if (alignment == 2) {
                EXPECT_GE(rows.front(), kHeight / 2);
            } else {
                EXPECT_LT(rows.back(), kHeight / 2);
            }
            if (l.layout != PixelLayout::RGB32) {
                // The chroma planes change too (white text on grey: U and V move toward 128).
                const size_t luma = size_t(kWidth) * kHeight;
                EXPECT_NE(std::vector<uint8_t>(f.bytes.begin() + long(luma), f.bytes.end()),
                          std::vector<uint8_t>(before.begin() + long(luma), before.end()));
            }
        }
    }
}

// The glyph pictures of one character drawn alone in the middle of a frame.
std::vector<uint8_t> GlyphPicture(AssRenderer& r, const std::string& character) {
    // The cue spans 0-10 s so rendering at 1000 ms is always inside it. Outline 0 and alignment 5
    // (middle centre) leave only the glyph fill in the centre of the frame.
    EXPECT_TRUE(r.LoadText("1\n00:00:00,000 --> 00:00:10,000\n" + character + "\n").ok());
    AssStyle style;
    style.fontName = "SimHei";
    style.fontSize = 48;
    style.outline = 0;
    style.alignment = 5;
    r.SetStyle(style, false);
    Frame f(PixelLayout::I420);
    r.Render(1000, f.View());
    // Keeps only the 19200 luma bytes, so pictures are compared on luma alone.
    f.bytes.resize(size_t(kWidth) * kHeight);
    return f.bytes;
}

// Chinese text is drawn with real glyphs: two characters give different
// pictures, while a Latin-only font draws both as the same missing-glyph box.
TEST(AssRenderer, ChineseTextUsesTheCjkFont) {
    const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87";  // 中, 文
    // Chinese font names map to a CJK family: Simplified names to SC, PMingLiU to TC. Other names
    // pass through unchanged.
    EXPECT_EQ(MapFontFamily("SimHei"), "Noto Sans CJK SC");
    EXPECT_EQ(MapFontFamily("\xE5\xAE\x8B\xE4\xBD\x93"), "Noto Sans CJK SC");  // 宋体
    EXPECT_EQ(MapFontFamily("PMingLiU"), "Noto Sans CJK TC");
    EXPECT_EQ(MapFontFamily("Arial"), "Arial");

    AssRenderer cjk;
    // The untouched luma plane, to show that a glyph was drawn at all.
    const std::vector<uint8_t> blank(size_t(kWidth) * kHeight, 0x40);
    const std::vector<uint8_t> a = GlyphPicture(cjk, zhong), b = GlyphPicture(cjk, wen);
    EXPECT_NE(a, blank);
    EXPECT_NE(a, b);

    const std::string latinOnly = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The font path is a fixed system location; without that file the rest of the test is skipped.
    if (!std::filesystem::exists(latinOnly)) GTEST_SKIP() << "no DejaVu Sans";
    // A renderer given only a Latin font has no glyphs for these characters, so both draw as the
    // same box, and that box differs from the real CJK glyph.
    AssRenderer boxes(FontSetup{latinOnly});
    const std::vector<uint8_t> boxA = GlyphPicture(boxes, zhong), boxB = GlyphPicture(boxes, wen);
    EXPECT_NE(boxA, blank);
    EXPECT_EQ(boxA, boxB);  // tofu: the same box for both
    EXPECT_NE(a, boxA);
}

TEST(BlendRgba, MixesByAlphaAndClipsAtTheEdges) {
    const uint8_t opaqueRed[] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const uint8_t halfRed[] = {255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128};
    {
        Frame f(PixelLayout::I420);
        // Arguments are the view, x, y, width, height, RGBA pixels and source stride: a 2x2 block
        // with 8 bytes per row.
        BlendRgba(f.View(), 10, 10, 2, 2, opaqueRed, 8);
        // BT.601 limited range maps pure red to Y 82, U 90, V 240. I420 keeps U then V after luma,
        // each plane 80 x 60, so chroma sample (5, 5) covers luma pixels (10..11, 10..11), exactly
        // the block.
        EXPECT_EQ(f.bytes[10 * kWidth + 10], 82);  // BT.601 luma of red
        const size_t u = size_t(kWidth) * kHeight, v = u + size_t(kWidth / 2) * (kHeight / 2);
        EXPECT_EQ(f.bytes[u + 5 * (kWidth / 2) + 5], 90);
        EXPECT_EQ(f.bytes[v + 5 * (kWidth / 2) + 5], 240);
        // Column 12 is just right of the 2-pixel block and must stay 0x40.
        EXPECT_EQ(f.bytes[10 * kWidth + 12], 0x40);
    }
    {
        Frame f(PixelLayout::RGB32);
        BlendRgba(f.View(), 0, 0, 2, 2, halfRed, 8);
        // RGB32 bytes run B, G, R, A, so index 2 is red and index 0 is blue; alpha 128 mixes about
        // half of each source channel over 64.
        EXPECT_EQ(f.bytes[2], 160);  // red: 64 + 191 x 128 / 255
        EXPECT_EQ(f.bytes[0], 33);   // blue: 64 - 64 x 128 / 255
    }
    {
        Frame f(PixelLayout::NV12);
        const std::vector<uint8_t> before = f.bytes;
        BlendRgba(f.View(), -1, -1, 2, 2, opaqueRed, 8);                   // only (0, 0) is inside
        BlendRgba(f.View(), kWidth - 1, kHeight - 1, 2, 2, opaqueRed, 8);  // only the last pixel
        BlendRgba(f.View(), kWidth, 0, 2, 2, opaqueRed, 8);                // outside
        EXPECT_EQ(f.bytes[0], 82);
        EXPECT_EQ(f.bytes[size_t(kHeight) * kWidth - 1], 82);
        // Byte 1 unchanged shows the block at (-1, -1) wrote only pixel (0, 0).
        EXPECT_EQ(f.bytes[1], 0x40);
    }
}

}  // namespace
}  // namespace lumo::subtitle
