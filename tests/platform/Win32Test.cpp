/*
 * Checks what the Win32 layer answers to calls the rest of the program makes: the reported
 * version, MulDiv rounding and its failure value, and the screen's pixel density. It also checks
 * language codes turned into locale ids and names, the sizing and errors of GetLocaleInfoW, and
 * the string form of the enhanced video renderer's identifiers. Each test stands alone and needs
 * no setup.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/EvrInterfaces.h"
#include "platform/Module.h"
#include "platform/Win32.h"

namespace {

TEST(Win32, VersionIsNt61) {
    OSVERSIONINFOW info{};
    // dwOSVersionInfoSize is still 0 after value-initialisation, and the call refuses a structure
    // whose size it is not told.
    EXPECT_FALSE(GetVersionExW(&info));  // size not set
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
}

TEST(Win32, MulDivRoundsHalfAwayFromZero) {
    // MulDiv(a, b, c) is a × b / c rounded to nearest, with halves away from zero. So 19 × 96 / 72
    // = 25.33 gives 25, -13 × 72 / 96 = -9.75 gives -10, and 5 × 1 / 2 = 2.5 gives 3. A negative
    // operand anywhere flips the sign, and the last two rows expect -1 for a result too large for
    // int and for a zero divisor.
    const struct {
        int a, b, c, expected;
    } rows[] = {
        {19, 96, 72, 25},    // 25.33
        {-19, 96, 72, -25},  // font heights are negative
        {12, 72, 96, 9},
        {-13, 72, 96, -10},  // -9.75
        {1, 3, 2, 2},        // 1.5
        {-1, 3, 2, -2},
        {1, -3, 2, -2},
        {-1, -3, 2, 2},
        {1, 3, -2, -2},
        {5, 1, 2, 3},  // 2.5
        {1, 1, 3, 0},
        {2, 1, 3, 1},                                      // 0.67
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},  // a 64-bit product
        {0x7FFFFFFF, 2, 1, -1},                            // does not fit
        {7, 3, 0, -1},
    };
    // Streams the three operands so a failing row can be identified.
    for (const auto& r : rows) EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.expected) << r.a << " " << r.b << " " << r.c;
}

TEST(Win32, ScreenHas96PixelsPerInch) {
    // A null window asks for the screen's device context; ReleaseDC returns 1 when it released it.
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(Win32, LanguageNamesOfTheCodesDemuxersReport) {
    const struct {
        const char* code;
        LCID lcid;
        const char16_t* name;
    } rows[] = {
        {"eng", 0x0409, u"English (United States)"},
        {"en", 0x0409, u"English (United States)"},
        {"chi", 0x0804, u"Chinese (Simplified, PRC)"},
        {"zho", 0x0804, u"Chinese (Simplified, PRC)"},
        {"JPN", 0x0411, u"Japanese (Japan)"},
        {"fre", 0x040C, u"French (France)"},
        {"fra", 0x040C, u"French (France)"},
        {"ger", 0x0407, u"German (Germany)"},
        {"xyz", 0, nullptr},
        {"", 0, nullptr},
        {"english", 0, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // Two- and three-letter codes of one language map to the same id, the upper-case "JPN"
        // included; an unknown, empty or full-word code gives 0, and its name is not checked.
        LCID lcid = lumo::LcidFromIso639(r.code);
        EXPECT_EQ(lcid, r.lcid);
        if (!r.name) continue;
        WCHAR buffer[128] = {};
        // The returned count includes the terminating null, hence the name's length plus 1.
        int n = GetLocaleInfoW(lcid, LOCALE_SLANGUAGE, buffer, 128);
        EXPECT_EQ(std::u16string(buffer), r.name);
        EXPECT_EQ(n, int(std::u16string(r.name).size()) + 1);
    }
}

TEST(Win32, LocaleInfoEdgeCases) {
    WCHAR buffer[128] = {};
    // No locale: the user's language, so a stream without one is not skipped.
    EXPECT_GT(GetLocaleInfoW(0, LOCALE_SLANGUAGE, buffer, 128), 1);
    EXPECT_NE(buffer[0], 0);
    // A null buffer with size 0 asks for the size: the 23 characters of "English (United States)"
    // plus the null make 24, so one less fails with ERROR_INSUFFICIENT_BUFFER.
    const int needed = GetLocaleInfoW(0x0409, LOCALE_SLANGUAGE, nullptr, 0);
    EXPECT_EQ(needed, 24);
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SLANGUAGE, buffer, needed - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // An id that names no locale fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLocaleInfoW(0x7777, LOCALE_SLANGUAGE, buffer, 128), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 3 is the two letters "de" plus the null.
    ASSERT_EQ(GetLocaleInfoW(0x0407, LOCALE_SISO639LANGNAME, buffer, 128), 3);
    EXPECT_EQ(std::u16string(buffer), u"de");
    ASSERT_GT(GetLocaleInfoW(0x0804, LOCALE_SENGLANGUAGE, buffer, 128), 0);
    EXPECT_EQ(std::u16string(buffer), u"Chinese");
}

TEST(Win32, EnhancedRendererIdentifiersAreThePublishedOnes) {
    // Compares each identifier's string form with fixed text, so a wrong byte in a definition
    // shows up here.
    EXPECT_EQ(GuidToString(IID_IMFGetService), "{FA993888-4383-415A-A930-DD472A8CF6F7}");
    EXPECT_EQ(GuidToString(MR_VIDEO_RENDER_SERVICE), "{1092A86C-AB1A-459A-A336-831FBC4D11FF}");
    EXPECT_EQ(GuidToString(IID_IMFVideoDisplayControl), "{A490B1E4-AB84-4D31-A1B2-181E03B1077A}");
    EXPECT_EQ(GuidToString(IID_IEVRFilterConfig), "{83E91E85-82C1-4EA7-801D-85DC50B75086}");
}

}  // namespace
