/*
 * Implements ISubtitleControl on top of the overlay base. Every control call takes mutex_, changes
 * style_ or the renderer's position, and pushes the style to the AssRenderer, while DrawSubtitles
 * renders under the same lock into each frame. The constructor sets a default style; the first
 * style change through a control call switches styled_ on for good.
 */
#include "TextSubtitleFilter.h"

#include <new>

#include "platform/DebugOutput.h"
#include "platform/Win32.h"

namespace lumo::textsub {

using subtitle::KeypadFromControlAlignment;

void ApplyFont(const LOGFONTW& font, subtitle::AssStyle* style) {
    size_t n = 0;
    while (n < 32 && font.lfFaceName[n] != 0) ++n;
    // The face name is bounded by the 32-unit LOGFONTW array, and an empty name keeps the current
    // font.
    if (n > 0) style->fontName = lumo::Utf16ToUtf8(std::u16string_view(font.lfFaceName, n));
    const int dpi = GetDeviceCaps(nullptr, LOGPIXELSY);
    // A positive lfHeight is negated so both signs go through FontPointsFromHeight alike; a height
    // of 0 means 18 points.
    const int32_t height = font.lfHeight > 0 ? -font.lfHeight : font.lfHeight;
    const double points = height == 0 ? 18.0 : subtitle::FontPointsFromHeight(height, dpi);
    // Points become pixels at the queried DPI; e.g. 18 points at 96 DPI give 24.
    style->fontSize = points * dpi / 72.0;
    // A weight of 0 falls back to 400.
    style->weight = font.lfWeight > 0 ? int(font.lfWeight) : 400;
    style->italic = font.lfItalic != 0;
    style->underline = font.lfUnderline != 0;
    style->strikeOut = font.lfStrikeOut != 0;
}

void ApplyColor(uint32_t packed, uint32_t* color, uint8_t* alpha) {
    *color = packed & 0xFFFFFF;
    *alpha = uint8_t(255 - (packed >> 24));
}

CTextSubtitleFilter::CTextSubtitleFilter(IUnknown* outer, HRESULT* hr)
    : CSubtitleOverlayFilter("text subtitle filter", outer, CLSID_LumoTextSubtitle) {
    style_.fontSize = 24.0;  // 18 points
    style_.colors[2] = 0;    // a black outline until the control sets one
    style_.alpha[2] = 0;
    // Keypad alignment 2.
    style_.alignment = 2;
    renderer_.SetStyle(style_, false);
    // A renderer that failed to start turns hr into E_FAIL.
    if (hr && !renderer_.ok()) *hr = E_FAIL;
}

CUnknown* CTextSubtitleFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CTextSubtitleFilter(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

HRESULT CTextSubtitleFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ISubtitleControl) return lumo::GetInterface(static_cast<ISubtitleControl*>(this), ppv);
    return CSubtitleOverlayFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTextSubtitleFilter::LoadSubtitle(const WCHAR* path, int32_t flags) {
    if (!path) return E_POINTER;
    // Any nonzero flags are refused.
    if (flags != 0) return E_INVALIDARG;
    const std::string file = lumo::Utf16ToUtf8(path);
    std::lock_guard<std::mutex> lock(mutex_);
    return renderer_.LoadFile(file).Report("text subtitle");
}

HRESULT CTextSubtitleFilter::SetFont(LOGFONTW font) {
    std::lock_guard<std::mutex> lock(mutex_);
    ApplyFont(font, &style_);
    ApplyStyle();
    return S_OK;
}

HRESULT CTextSubtitleFilter::SetTextColor(uint32_t color) {
    std::lock_guard<std::mutex> lock(mutex_);
    ApplyColor(color, &style_.colors[0], &style_.alpha[0]);
    ApplyStyle();
    return S_OK;
}

HRESULT CTextSubtitleFilter::SetOutlineColor(uint32_t color) {
    std::lock_guard<std::mutex> lock(mutex_);
    ApplyColor(color, &style_.colors[2], &style_.alpha[2]);
    ApplyStyle();
    return S_OK;
}

HRESULT CTextSubtitleFilter::SetAlignment(int32_t alignment, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alignment == SUBTITLE_ALIGN_POSITION) {
        // An absolute position leaves style_.alignment and styled_ as they are.
        renderer_.SetPosition(true, x, y);
        return S_OK;
    }
    const int keypad = KeypadFromControlAlignment(alignment);
    // An unknown alignment is rejected before anything changes.
    if (keypad == 0) return E_INVALIDARG;
    style_.alignment = keypad;
    renderer_.SetPosition(false, 0, 0);
    ApplyStyle();
    return S_OK;
}

void CTextSubtitleFilter::ApplyStyle() {
    // From the first control call on, the style is passed with styled true.
    styled_ = true;
    renderer_.SetStyle(style_, styled_);
}

void CTextSubtitleFilter::DrawSubtitles(REFERENCE_TIME mediaTime, const subtitle::FrameView& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Media time in 100 ns units becomes milliseconds.
    renderer_.Render(mediaTime / 10000, frame);
}

}  // namespace lumo::textsub
