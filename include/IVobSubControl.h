#pragma once
// The VobSub filter's control interface, its class and its style record.
// The filter draws .idx/.sub pictures and the subtitle streams of the source
// (text and DVD sub-pictures) over the video passing through it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ISubtitleControl.h"
#include "LumoClassIds.h"
#include "SubtitleConfig.h"
#include "platform/ByteOrder.h"
#include "platform/Com.h"

// {AB52FC9C-2415-4DCA-BC1C-8DCC2EAE8150}
inline constexpr GUID IID_IVobSubControl = {
    0xAB52FC9C, 0x2415, 0x4DCA, {0xBC, 0x1C, 0x8D, 0xCC, 0x2E, 0xAE, 0x81, 0x50}};

// The style record, kVobSubStyleSize bytes, passed by address, all values
// little-endian:
//   0 margins left, top, right, bottom (4 x int32)   16 alignment (int32, 1..9 keypad)
//  20 border style (int32)                          24 outline width x, y (2 x double)
//  40 shadow depth x, y (2 x double)                56 colours 0-3 (4 x uint32, 0x00BBGGRR)
//  72 alpha 0-3 (4 bytes, 0 opaque .. 255 clear)    76 character set (int32)
//  80 font name: 8 bytes, a pointer to a NUL-terminated UTF-16 text
//  88 font size (double, points)                    96 font scale x, y (2 x double, percent)
// 112 font spacing (double)                        120 font weight (int32)
// 124 italic, underline, strike-out (3 bytes)      128 blur (int32)
// 136 angles and reserved values (6 x 8 bytes)     184 relative-to (int32)
// Colour 0 is the text, 1 the secondary, 2 the outline, 3 the shadow.
//
// The font name pointer: GetStyle writes a pointer to a buffer of the filter
// that lives as long as the filter (its text changes with the next SetStyle);
// for SetStyle the caller's pointer needs to stay valid only during the call:
// the filter copies the text (at most kVobSubFontNameUnits - 1 units). A null
// pointer in SetStyle keeps the font name the filter has.
inline constexpr size_t kVobSubStyleSize = 188;
inline constexpr size_t kVobSubFontNameUnits = 256;

struct VOBSUB_STYLE {
    int32_t margins[4] = {20, 20, 20, 20};  // left, top, right, bottom
    int32_t alignment = 2;
    int32_t borderStyle = 0;
    double outline[2] = {2.0, 2.0};
    double shadow[2] = {3.0, 3.0};
    uint32_t colors[4] = {0xFFFFFF, 0xFFFF, 0, 0};
    uint8_t alpha[4] = {0, 0, 0, 128};
    int32_t charSet = 1;
    std::u16string fontName = u"Arial";
    double fontSize = 18.0;
    double fontScale[2] = {100.0, 100.0};
    double fontSpacing = 0.0;
    int32_t fontWeight = 700;
    uint8_t italic = 0, underline = 0, strikeOut = 0;
    int32_t blur = 0;
    uint64_t angles[6] = {};  // raw 8-byte values, kept as they are
    int32_t relativeTo = 2;

    bool operator==(const VOBSUB_STYLE&) const = default;
};

namespace lumo::vobsub {

inline void PutDouble(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    PutLE64(p, bits);
}
inline double GetDouble(const uint8_t* p) {
    const uint64_t bits = GetLE64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Writes `style` into record[0..kVobSubStyleSize); the font-name field
// points to `fontName` (NUL-terminated), which the caller keeps alive as long
// as the record is used. The bytes not in the table are zero.
inline void WriteStyleRecord(const VOBSUB_STYLE& style, const char16_t* fontName, uint8_t* record) {
    std::memset(record, 0, kVobSubStyleSize);
    for (int i = 0; i < 4; ++i) PutLE32(record + 4 * i, uint32_t(style.margins[i]));
    PutLE32(record + 16, uint32_t(style.alignment));
    PutLE32(record + 20, uint32_t(style.borderStyle));
    PutDouble(record + 24, style.outline[0]);
    PutDouble(record + 32, style.outline[1]);
    PutDouble(record + 40, style.shadow[0]);
    PutDouble(record + 48, style.shadow[1]);
    for (int i = 0; i < 4; ++i) PutLE32(record + 56 + 4 * i, style.colors[i]);
    for (int i = 0; i < 4; ++i) record[72 + i] = style.alpha[i];
    PutLE32(record + 76, uint32_t(style.charSet));
    PutLE64(record + 80, uint64_t(reinterpret_cast<uintptr_t>(fontName)));
    PutDouble(record + 88, style.fontSize);
    PutDouble(record + 96, style.fontScale[0]);
    PutDouble(record + 104, style.fontScale[1]);
    PutDouble(record + 112, style.fontSpacing);
    PutLE32(record + 120, uint32_t(style.fontWeight));
    record[124] = style.italic;
    record[125] = style.underline;
    record[126] = style.strikeOut;
    PutLE32(record + 128, uint32_t(style.blur));
    for (int i = 0; i < 6; ++i) PutLE64(record + 136 + 8 * i, style.angles[i]);
    PutLE32(record + 184, uint32_t(style.relativeTo));
}

// The font-name pointer of a record (null when none).
inline const char16_t* StyleRecordFontName(const uint8_t* record) {
    return reinterpret_cast<const char16_t*>(uintptr_t(GetLE64(record + 80)));
}

// Reads record[0..kVobSubStyleSize) into `style`; the font name is copied
// from the pointer (at most kVobSubFontNameUnits - 1 units) and left as it
// was when the pointer is null.
inline void ReadStyleRecord(const uint8_t* record, VOBSUB_STYLE* style) {
    for (int i = 0; i < 4; ++i) style->margins[i] = int32_t(GetLE32(record + 4 * i));
    style->alignment = int32_t(GetLE32(record + 16));
    style->borderStyle = int32_t(GetLE32(record + 20));
    style->outline[0] = GetDouble(record + 24);
    style->outline[1] = GetDouble(record + 32);
    style->shadow[0] = GetDouble(record + 40);
    style->shadow[1] = GetDouble(record + 48);
    for (int i = 0; i < 4; ++i) style->colors[i] = GetLE32(record + 56 + 4 * i);
    for (int i = 0; i < 4; ++i) style->alpha[i] = record[72 + i];
    style->charSet = int32_t(GetLE32(record + 76));
    if (const char16_t* name = StyleRecordFontName(record)) {
        size_t n = 0;
        while (n + 1 < kVobSubFontNameUnits && name[n] != 0) ++n;
        style->fontName.assign(name, n);
    }
    style->fontSize = GetDouble(record + 88);
    style->fontScale[0] = GetDouble(record + 96);
    style->fontScale[1] = GetDouble(record + 104);
    style->fontSpacing = GetDouble(record + 112);
    style->fontWeight = int32_t(GetLE32(record + 120));
    style->italic = record[124];
    style->underline = record[125];
    style->strikeOut = record[126];
    style->blur = int32_t(GetLE32(record + 128));
    for (int i = 0; i < 6; ++i) style->angles[i] = GetLE64(record + 136 + 8 * i);
    style->relativeTo = int32_t(GetLE32(record + 184));
}

// What the subtitle settings change in a style record: font name, size,
// weight, italic, underline, strike-out, colours 0 and 2, alphas 0, 2 and 3,
// and the alignment unless it is 10. True when the settings ask for the
// position at x, y (alignment 10) instead.
inline bool ApplySubtitleConfig(const SubtitleConfig& config, int dpiY, VOBSUB_STYLE* style) {
    const LOGFONTW& font = config.font;
    size_t n = 0;
    while (n < 32 && font.lfFaceName[n] != 0) ++n;
    style->fontName.assign(font.lfFaceName, n);
    style->fontSize = lumo::subtitle::FontPointsFromHeight(font.lfHeight, dpiY);
    style->fontWeight = font.lfWeight;
    style->italic = font.lfItalic;
    style->underline = font.lfUnderline;
    style->strikeOut = font.lfStrikeOut;
    style->colors[0] = uint32_t(config.textColor) & 0xFFFFFF;
    style->colors[2] = uint32_t(config.outlineColor);
    style->alpha[0] = uint8_t((uint32_t(255) - uint32_t(config.textColor)) >> 24);
    style->alpha[2] = uint8_t((uint32_t(255) - uint32_t(config.outlineColor)) >> 24);
    style->alpha[3] = 255;
    if (config.alignment == SUBTITLE_ALIGN_POSITION) return true;
    style->alignment = config.alignment;
    return false;
}

}  // namespace lumo::vobsub

// Calls may come from any thread; a change shows from the next frame on.
// The comments give each operation's vtable slot in the Windows build.
struct IVobSubControl : IUnknown {
    // Slot 4. Loads an .idx file and its .sub (a .sub path finds the .idx
    // beside it); an empty path unloads and leaves only the subtitle pins.
    // E_POINTER for null, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a
    // missing file, VFW_E_INVALID_FILE_FORMAT for one that does not read.
    virtual HRESULT LoadSubtitle(const WCHAR* path) = 0;
    // Slot 14. Mode 1: subtitles placed with their top-left corner at x, y
    // (frame pixels); mode 0: placed by the style. E_INVALIDARG otherwise.
    virtual HRESULT SetPosition(int32_t mode, int32_t x, int32_t y) = 0;
    // Slot 47. Writes the filter's style into record[0..kVobSubStyleSize).
    virtual HRESULT GetStyle(uint8_t* record) = 0;
    // Slot 48. Takes the style from record[0..kVobSubStyleSize); E_INVALIDARG
    // for an alignment outside 1..9 or a font size that is not above 0.
    virtual HRESULT SetStyle(const uint8_t* record) = 0;
};
LUMO_DECLARE_IID(IVobSubControl, IID_IVobSubControl);
