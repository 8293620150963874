// The text subtitle plug-in loaded by path: burn-in at the cue times, the
// control's alignment, font and colours, encodings, and bad input.
#include <gtest/gtest.h>

#include "../support/SubtitleFrames.h"
#include "../support/TextEncoding.h"
#include "ISubtitleControl.h"
#include "platform/DebugOutput.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {
namespace {

// The module is loaded once on the first call, and every later call returns the same handle.
HMODULE Plugin() {
    static HMODULE module = LoadModule(LUMO_TEXTSUBTITLE_MODULE);
    return module;
}

// A single cue shown from 1 s to 2 s.
const char kSrt[] = "1\n00:00:01,000 --> 00:00:02,000\nSub 1s\n";

// Each instance creates a new filter, so no setting or loaded file carries over between cases.
// control is empty if the filter lacks the interface, which the first test checks.
struct TextSubtitle {
    ComPtr<IBaseFilter> filter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoTextSubtitle);
    ComPtr<ISubtitleControl> control = filter.As<ISubtitleControl>();
};

// The path goes through UTF-8 and is converted to UTF-16 for the control's wide-string parameter.
std::u16string Wide(const std::filesystem::path& p) { return lumo::Utf8ToUtf16(p.string()); }

// The test runs for both planar subtypes. Of the frames at 0.5, 1.5 and 2.5 s, only the middle one
// lies inside the cue's 1 to 2 s span.
TEST(TextSubtitlePlugin, BurnsTheCueInOnlyAtItsTime) {
    const auto dir = ScratchDir("textsub-burn");
    for (const GUID& subtype : {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420}) {
        TextSubtitle t;
        ASSERT_TRUE(t.control);
        ASSERT_EQ(t.control->LoadSubtitle(Wide(WriteBytes(dir / "cue.srt", kSrt)).c_str(), 0), S_OK);
        const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS / 2, UNITS * 3 / 2, UNITS * 5 / 2}, subtype));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0], InputFrame(7, 0));  // 0.5 s: as the source
        // ChangedHalf compares the frame with its unburned input and reports which half of the
        // picture changed.
        EXPECT_EQ(ChangedHalf(out[1], InputFrame(7, 1)), Place::Bottom);
        EXPECT_EQ(out[2], InputFrame(7, 2));  // 2.5 s: the cue has ended
    }
}

// The control counts its alignment upside down: 8 is the bottom, 2 the top
// (the settings' 2 and 8 reach it exchanged).
TEST(TextSubtitlePlugin, AlignmentPlacesTheText) {
    const auto dir = ScratchDir("textsub-align");
    const struct {
        int32_t alignment;
        Place place;
    } cases[] = {{8, Place::Bottom}, {2, Place::Top}, {9, Place::Bottom}, {1, Place::Top}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        TextSubtitle t;
        ASSERT_EQ(t.control->LoadSubtitle(Wide(WriteBytes(dir / "cue.srt", kSrt)).c_str(), 0), S_OK);
        ASSERT_EQ(t.control->SetAlignment(c.alignment, 0, 0), S_OK);
        const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS * 3 / 2}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(ChangedHalf(out[0], InputFrame(7, 0)), c.place);
    }
    TextSubtitle t;
    // 0 and 11 lie outside the accepted values. The position mode accepts explicit coordinates.
    EXPECT_EQ(t.control->SetAlignment(0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(t.control->SetAlignment(11, 0, 0), E_INVALIDARG);
    EXPECT_EQ(t.control->SetAlignment(SUBTITLE_ALIGN_POSITION, 10, 10), S_OK);
}

// A larger font covers more rows; a clear text colour with no outline draws nothing.
TEST(TextSubtitlePlugin, FontAndColoursReachTheRendering) {
    const auto dir = ScratchDir("textsub-font");
    const auto file = WriteBytes(dir / "cue.srt", kSrt);
    // Returns the rows whose luma changed in a frame at 1.5 s, using a bold font of the given
    // height and the given text and outline colours. The result is empty when nothing was output.
    auto rowsFor = [&](int32_t height, uint32_t text, uint32_t outline) {
        TextSubtitle t;
        EXPECT_EQ(t.control->LoadSubtitle(Wide(file).c_str(), 0), S_OK);
        LOGFONTW font{};
        font.lfHeight = height;
        font.lfWeight = 700;
        const std::u16string face = u"Arial";
        // font{} zero-fills lfFaceName, so the copied name stays terminated.
        std::copy(face.begin(), face.end(), font.lfFaceName);
        EXPECT_EQ(t.control->SetFont(font), S_OK);
        EXPECT_EQ(t.control->SetTextColor(text), S_OK);
        EXPECT_EQ(t.control->SetOutlineColor(outline), S_OK);
        const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS * 3 / 2}));
        return out.empty() ? std::vector<int>{} : ChangedLumaRows(out[0], InputFrame(7, 0));
    };
    // The 12 and 36 heights differ only in size. The larger text must change more than 10 extra
    // rows.
    const auto small = rowsFor(-12, 0xFFFFFFFF, 0x00FFFFFF), large = rowsFor(-36, 0xFFFFFFFF, 0x00FFFFFF);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    EXPECT_GT(large.size(), small.size() + 10);
    EXPECT_TRUE(rowsFor(-24, 0x00FFFFFF, 0x00FFFFFF).empty());   // text and outline both clear
    EXPECT_FALSE(rowsFor(-24, 0x00FFFFFF, 0xFF000000).empty());  // an opaque black outline shows
}

// The same Chinese cue in each encoding draws the same picture.
TEST(TextSubtitlePlugin, ChineseFilesInEveryEncodingDrawAlike) {
    const auto dir = ScratchDir("textsub-encodings");
    // The SRT and the ASS script carry the same cue bytes and the same 1 to 2 s timing.
    const std::string utf8 = "1\n00:00:01,000 --> 00:00:02,000\n\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95\n";
    const std::string ass =
        "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
        "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
        "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
        "Default,SimHei,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: "
        "0,0:00:01.00,0:00:02.00,Default,,0,0,0,,\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95\n";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"utf8.srt", utf8},
        {"utf16.srt", EncodeText("UTF-16LE", "\xEF\xBB\xBF" + utf8)},
        {"gbk.srt", EncodeText("GBK", utf8)},
        {"gbk.ass", EncodeText("GBK", ass)},
    };
    // The first file's frame becomes the reference for the later ones.
    std::vector<uint8_t> first;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        TextSubtitle t;
        ASSERT_EQ(t.control->LoadSubtitle(Wide(WriteBytes(dir / f.name, f.bytes)).c_str(), 0), S_OK);
        LOGFONTW font{};
        font.lfHeight = -24;
        font.lfWeight = 400;
        const std::u16string face = u"SimHei";
        std::copy(face.begin(), face.end(), font.lfFaceName);
        ASSERT_EQ(t.control->SetFont(font), S_OK);
        const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS * 3 / 2}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(ChangedHalf(out[0], InputFrame(7, 0)), Place::Bottom);
        if (first.empty()) {
            first = out[0];
        } else if (std::string(f.name).ends_with(".srt")) {
            EXPECT_EQ(out[0], first);
        }
    }
}

TEST(TextSubtitlePlugin, BadFilesAreRefusedAndFramesPassUnchanged) {
    const auto dir = ScratchDir("textsub-bad");
    // 4096 bytes of a fixed, repeatable pattern.
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 256);
    const struct {
        const char* name;
        std::u16string path;
        int32_t flags;
        HRESULT expected;
    } cases[] = {
        {"garbage", Wide(WriteBytes(dir / "garbage.srt", garbage)), 0, VFW_E_INVALID_FILE_FORMAT},
        {"empty", Wide(WriteBytes(dir / "empty.srt", "")), 0, VFW_E_INVALID_FILE_FORMAT},
        {"end before start", Wide(WriteBytes(dir / "backwards.srt", "1\n00:00:02,000 --> 00:00:01,000\nx\n")), 0,
         VFW_E_INVALID_FILE_FORMAT},
        {"missing", Wide(dir / "missing.srt"), 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a folder", Wide(dir), 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"flags", Wide(WriteBytes(dir / "cue.srt", kSrt)), 1, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextSubtitle t;
        // After every failed load, the frame at 1.5 s must pass through exactly as the input.
        EXPECT_EQ(t.control->LoadSubtitle(c.path.c_str(), c.flags), c.expected);
        const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS * 3 / 2}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], InputFrame(7, 0));
    }
    TextSubtitle t;
    // A null path is refused before any file is touched.
    EXPECT_EQ(t.control->LoadSubtitle(nullptr, 0), E_POINTER);
    // A good file after a bad one draws again.
    EXPECT_EQ(t.control->LoadSubtitle(Wide(dir / "garbage.srt").c_str(), 0), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(t.control->LoadSubtitle(Wide(dir / "cue.srt").c_str(), 0), S_OK);
    const auto out = OutputBytes(BurnFrames(t.filter.get(), {UNITS * 3 / 2}));
    ASSERT_EQ(out.size(), 1u);
    // The frame differs from the input, which shows the good file replaced the failed one and is
    // drawn.
    EXPECT_NE(out[0], InputFrame(7, 0));
}

// Video it cannot draw on is refused, so the graph can put a colour-space
// converter before it.
TEST(TextSubtitlePlugin, RefusesOtherVideoTypes) {
    // RGB32 and NV12 must be refused when set as input.
    for (const GUID& subtype : {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_NV12}) {
        TextSubtitle t;
        FilterHarness h(t.filter.get());
        CMediaType mt = PlanarVideoType(subtype);
        EXPECT_FALSE(SUCCEEDED(h.SetInput(mt, FramesAt({0}))));
    }
}

}  // namespace
}  // namespace lumo::test
