// The VobSub style record: its bytes offset by offset, the round trip
// through the plug-in's GetStyle and SetStyle, and what the subtitle
// settings change in it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "IVobSubControl.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {
namespace {

using lumo::vobsub::GetDouble;
using lumo::vobsub::PutDouble;

// The module is loaded once per process through a function-local static, and every test shares the
// handle.
HMODULE Plugin() {
    static HMODULE module = LoadModule(LUMO_VOBSUB_MODULE);
    return module;
}

ComPtr<IVobSubControl> NewControl() { return CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoVobSub).As<IVobSubControl>(); }

// Writes a default-constructed style to bytes and checks each field at its offset. It then checks
// that the plug-in's initial record decodes to the same style.
TEST(VobSubStyleRecord, DefaultsStandAtTheirOffsets) {
    VOBSUB_STYLE style;
    uint8_t r[kVobSubStyleSize];
    // WriteStyleRecord takes the name pointer separately from the style; here it is the style's
    // own string.
    lumo::vobsub::WriteStyleRecord(style, style.fontName.c_str(), r);
    const struct {
        size_t offset;
        uint32_t value;
    } ints[] = {{0, 20},      {4, 20}, {8, 20}, {12, 20}, {16, 2},    {20, 0},  {56, 0xFFFFFF},
                {60, 0xFFFF}, {64, 0}, {68, 0}, {76, 1},  {120, 700}, {128, 0}, {184, 2}};
    // The streamed offset names the failing entry, because all the entries are checked in one
    // loop.
    for (const auto& i : ints) EXPECT_EQ(GetLE32(r + i.offset), i.value) << "at " << i.offset;
    const struct {
        size_t offset;
        double value;
    } doubles[] = {{24, 2.0}, {32, 2.0}, {40, 3.0}, {48, 3.0}, {88, 18.0}, {96, 100.0}, {104, 100.0}, {112, 0.0}};
    for (const auto& d : doubles) EXPECT_EQ(GetDouble(r + d.offset), d.value) << "at " << d.offset;
    // The four alpha values are single bytes stored side by side from offset 72.
    const uint8_t alpha[] = {0, 0, 0, 128};
    EXPECT_EQ(std::memcmp(r + 72, alpha, 4), 0);
    // The gaps between fields must be zero. Whole records are compared later with memcmp, so
    // untouched bytes must come out the same every time.
    for (size_t i = 124; i < 127; ++i) EXPECT_EQ(r[i], 0);
    for (size_t i = 136; i < 184; ++i) EXPECT_EQ(r[i], 0);
    // The name is read back through the pointer stored in the record, not from a copy.
    EXPECT_EQ(lumo::vobsub::StyleRecordFontName(r), style.fontName.c_str());

    // The plug-in starts from the same record.
    auto control = NewControl();
    ASSERT_TRUE(control);
    uint8_t fromFilter[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(fromFilter), S_OK);
    VOBSUB_STYLE read;
    // Clearing the name first proves that ReadStyleRecord fills it in from the filter's record.
    read.fontName.clear();
    lumo::vobsub::ReadStyleRecord(fromFilter, &read);
    EXPECT_EQ(read, style);
}

// Every field set to a value of its own survives SetStyle then GetStyle, the
// caller's name buffer may go right after SetStyle, and the filter's name
// pointer stays valid across later calls.
TEST(VobSubStyleRecord, RoundTripKeepsEveryField) {
    auto control = NewControl();
    ASSERT_TRUE(control);
    VOBSUB_STYLE style;
    // Each field gets a value that differs from its default, so any field dropped by SetStyle or
    // GetStyle shows up in the comparison.
    style.margins[0] = 1, style.margins[1] = 2, style.margins[2] = 3, style.margins[3] = 4;
    style.alignment = 7;
    style.borderStyle = 3;
    style.outline[0] = 1.5, style.outline[1] = 2.5;
    style.shadow[0] = 0.25, style.shadow[1] = 4.75;
    style.colors[0] = 0x112233, style.colors[1] = 0x445566, style.colors[2] = 0x778899, style.colors[3] = 0xAABBCC;
    style.alpha[0] = 1, style.alpha[1] = 2, style.alpha[2] = 255, style.alpha[3] = 4;
    style.charSet = 134;
    // A name that is not ASCII checks that UTF-16 passes through unchanged.
    style.fontName = u"\u9ED1\u4F53 Sans";  // 黑体 Sans
    style.fontSize = 27.5;
    style.fontScale[0] = 90.0, style.fontScale[1] = 110.0;
    style.fontSpacing = 1.25;
    style.fontWeight = 600;
    style.italic = 1, style.underline = 1, style.strikeOut = 1;
    style.blur = 3;
    // Each angle gets a distinct 64-bit pattern: angle 0 is 0x0102030405060708, angle 1 twice
    // that, and so on.
    for (int i = 0; i < 6; ++i) style.angles[i] = 0x0102030405060708ull * uint64_t(i + 1);
    style.relativeTo = 1;

    uint8_t record[kVobSubStyleSize];
    {
        // The name lives in a heap buffer that is freed when this block ends, so GetStyle can only
        // return the name if SetStyle copied it.
        auto name = std::make_unique<char16_t[]>(style.fontName.size() + 1);
        std::copy(style.fontName.begin(), style.fontName.end(), name.get());
        name[style.fontName.size()] = 0;
        lumo::vobsub::WriteStyleRecord(style, name.get(), record);
        ASSERT_EQ(control->SetStyle(record), S_OK);
    }  // the caller's name is gone

    uint8_t got[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(got), S_OK);
    VOBSUB_STYLE read;
    lumo::vobsub::ReadStyleRecord(got, &read);
    EXPECT_EQ(read, style);
    // Byte for byte the same, but for the name pointer.
    std::memcpy(record + 80, got + 80, 8);
    EXPECT_EQ(std::memcmp(record, got, kVobSubStyleSize), 0);

    // GetStyle then SetStyle with the filter's own pointer keeps the name.
    const char16_t* filterName = lumo::vobsub::StyleRecordFontName(got);
    ASSERT_EQ(control->SetStyle(got), S_OK);
    uint8_t again[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(again), S_OK);
    // The whole record comes back equal, pointer included, so passing the filter's own pointer
    // back does not replace its copy.
    EXPECT_EQ(std::memcmp(got, again, kVobSubStyleSize), 0);
    EXPECT_EQ(std::u16string(filterName), style.fontName);

    // A null name pointer keeps the name; bad values are refused and change nothing.
    PutLE64(again + 80, 0);
    PutDouble(again + 88, 30.0);
    ASSERT_EQ(control->SetStyle(again), S_OK);
    uint8_t after[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(after), S_OK);
    lumo::vobsub::ReadStyleRecord(after, &read);
    EXPECT_EQ(read.fontName, style.fontName);
    EXPECT_EQ(read.fontSize, 30.0);
    const struct {
        size_t offset;
        uint32_t value;
    } bad[] = {{16, 0}, {16, 10}};
    for (const auto& b : bad) {
        uint8_t wrong[kVobSubStyleSize];
        std::memcpy(wrong, after, sizeof wrong);
        PutLE32(wrong + b.offset, b.value);
        EXPECT_EQ(control->SetStyle(wrong), E_INVALIDARG);
    }
    uint8_t zeroSize[kVobSubStyleSize];
    std::memcpy(zeroSize, after, sizeof zeroSize);
    // A font size of zero is refused as well.
    PutDouble(zeroSize + 88, 0.0);
    EXPECT_EQ(control->SetStyle(zeroSize), E_INVALIDARG);
    uint8_t unchanged[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(unchanged), S_OK);
    // None of the refused calls changed the stored record.
    EXPECT_EQ(std::memcmp(after, unchanged, kVobSubStyleSize), 0);
    EXPECT_EQ(control->GetStyle(nullptr), E_POINTER);
    EXPECT_EQ(control->SetStyle(nullptr), E_POINTER);
}

TEST(VobSubStyleRecord, SubtitleSettingsFillTheStyle) {
    const struct {
        int32_t height;
        double points;
    } sizes[] = {{-24, 18.0}, {-12, 9.0}, {-32, 24.0}, {-13, 10.0}, {-48, 36.0}};
    for (const auto& s : sizes) {
        SubtitleConfig config;
        config.font.lfHeight = s.height;
        config.alignment = SUBTITLE_ALIGN_BOTTOM;
        VOBSUB_STYLE style;
        // The return value is false for every alignment except SUBTITLE_ALIGN_POSITION, which
        // returns true below.
        EXPECT_FALSE(lumo::vobsub::ApplySubtitleConfig(config, 96, &style));
        EXPECT_EQ(style.fontSize, s.points) << s.height;
    }
    SubtitleConfig config;  // text -1, outline 0xFFFFFF
    const std::u16string face = u"SimHei";
    std::copy(face.begin(), face.end(), config.font.lfFaceName);
    config.font.lfHeight = -24;
    config.font.lfItalic = 1;
    config.alignment = SUBTITLE_ALIGN_TOP;
    VOBSUB_STYLE style;
    EXPECT_FALSE(lumo::vobsub::ApplySubtitleConfig(config, 96, &style));
    EXPECT_EQ(style.fontName, face);
    EXPECT_EQ(style.fontWeight, 700);
    EXPECT_EQ(style.italic, 1);
    EXPECT_EQ(style.colors[0], 0xFFFFFFu);
    EXPECT_EQ(style.colors[2], 0xFFFFFFu);
    EXPECT_EQ(style.alpha[0], 0);    // (255 - 0xFFFFFFFF) >> 24
    EXPECT_EQ(style.alpha[2], 255);  // (255 - 0x00FFFFFF) >> 24
    EXPECT_EQ(style.alpha[3], 255);
    // The top setting becomes alignment 8.
    EXPECT_EQ(style.alignment, 8);
    // With the top byte set, the same expression wraps to 256 and shifts down to 0.
    config.outlineColor = int32_t(0xFFFFFFFF);
    lumo::vobsub::ApplySubtitleConfig(config, 96, &style);
    EXPECT_EQ(style.alpha[2], 0);
    // Alignment 10 asks for the position and leaves the record's alignment.
    config.alignment = SUBTITLE_ALIGN_POSITION;
    style.alignment = 2;
    EXPECT_TRUE(lumo::vobsub::ApplySubtitleConfig(config, 96, &style));
    EXPECT_EQ(style.alignment, 2);
    // The record the settings make is one the filter takes.
    auto control = NewControl();
    uint8_t record[kVobSubStyleSize];
    ASSERT_EQ(control->GetStyle(record), S_OK);
    VOBSUB_STYLE fromFilter;
    lumo::vobsub::ReadStyleRecord(record, &fromFilter);
    config.alignment = SUBTITLE_ALIGN_BOTTOM;
    // Settings applied over the filter's own record must still produce one that SetStyle accepts.
    lumo::vobsub::ApplySubtitleConfig(config, 96, &fromFilter);
    lumo::vobsub::WriteStyleRecord(fromFilter, fromFilter.fontName.c_str(), record);
    EXPECT_EQ(control->SetStyle(record), S_OK);
    EXPECT_EQ(control->SetPosition(1, 16, 12), S_OK);
    // Mode 1 with a position is accepted, and mode 2 is refused.
    EXPECT_EQ(control->SetPosition(2, 0, 0), E_INVALIDARG);
}

}  // namespace
}  // namespace lumo::test
