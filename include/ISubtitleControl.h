#pragma once
// The text subtitle filter's control interface and its class. The filter
// burns SRT, ASS and SSA files into the video passing through it.
#include <cstdint>

#include "LumoClassIds.h"
#include "SubtitleConfig.h"
#include "platform/Com.h"
#include "platform/Win32.h"

// {7E68B1A4-306C-4ED4-B262-31950A831529}
inline constexpr GUID IID_ISubtitleControl = {
    0x7E68B1A4, 0x306C, 0x4ED4, {0xB2, 0x62, 0x31, 0x95, 0x0A, 0x83, 0x15, 0x29}};

// Calls may come from any thread; a change shows from the next frame on.
// The comments give each operation's vtable slot in the Windows build.
struct ISubtitleControl : IUnknown {
    // Slot 3. Loads an SRT, ASS or SSA file (UTF-8, UTF-16 with a byte-order
    // mark, GBK or Big5) in place of the one loaded before; `flags` must be 0.
    // E_POINTER for a null path, E_INVALIDARG for other flags,
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file,
    // VFW_E_INVALID_FILE_FORMAT when it holds no cue. A failure keeps nothing.
    virtual HRESULT LoadSubtitle(const WCHAR* path, int32_t flags) = 0;
    // Slot 8. The font: face name (empty keeps the current one), height
    // (< 0: character height in pixels, drawn at -height x 72 / 96 points on
    // the 96 DPI screen; > 0 is taken as its negative; 0: 18 points),
    // weight (> 550 bold), italic, underline, strike-out.
    virtual HRESULT SetFont(LOGFONTW font) = 0;
    // Slots 10 and 12. Colours packed 0xAABBGGRR, alpha 255 opaque, 0 not
    // drawn (the outline's default 0x00FFFFFF draws no outline).
    virtual HRESULT SetTextColor(uint32_t color) = 0;
    virtual HRESULT SetOutlineColor(uint32_t color) = 0;
    // Slot 14. Alignment 1..9 as a numeric keypad turned upside down: 7, 8, 9
    // are the bottom row and 1, 2, 3 the top row (8 bottom centre, 2 top
    // centre); x and y are ignored. 10 puts the text's top-left corner at x, y
    // (frame pixels). E_INVALIDARG for other values.
    virtual HRESULT SetAlignment(int32_t alignment, int32_t x, int32_t y) = 0;
};
LUMO_DECLARE_IID(ISubtitleControl, IID_ISubtitleControl);

namespace lumo::subtitle {

// Font size in points of a LOGFONTW height on a screen of `dpiY` pixels per
// inch: -height x 72 / dpiY, rounded as MulDiv rounds (callers link the
// platform layer).
inline double FontPointsFromHeight(int32_t height, int dpiY) { return double(MulDiv(-height, 72, dpiY)); }

// The keypad position (1..9, 7 8 9 the top row) of a control alignment
// numbered as a keypad turned upside down (the subtitle controls' numbering,
// into which the core turns the settings' 2 = bottom and 8 = top); 0 outside 1..9.
inline int KeypadFromControlAlignment(int32_t alignment) {
    if (alignment < 1 || alignment > 9) return 0;
    if (alignment <= 3) return alignment + 6;
    if (alignment >= 7) return alignment - 6;
    return alignment;
}

}  // namespace lumo::subtitle
