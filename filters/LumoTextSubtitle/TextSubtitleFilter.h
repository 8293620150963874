#pragma once
// The text subtitle filter: SRT, ASS and SSA files burned into YV12/I420
// video with libass, styled through ISubtitleControl.
//
// Threads: the control calls (any thread) and DrawSubtitles (the video
// streaming thread, inside the input's stream lock) share mutex_, which
// guards renderer_ and the settings. Lock order: stream lock, then mutex_;
// nothing is called into the graph while mutex_ is held.
#include <mutex>
#include <string>

#include "ISubtitleControl.h"
#include "media/subtitle/AssRenderer.h"
#include "media/subtitle/SubtitleOverlayFilter.h"

namespace lumo::textsub {

// The style a LOGFONTW gives: face name (kept when empty), size in frame
// pixels at 96 DPI, weight, italic, underline, strike-out.
void ApplyFont(const LOGFONTW& font, subtitle::AssStyle* style);
// Colour and alpha of a packed 0xAABBGGRR colour (alpha 255 opaque).
void ApplyColor(uint32_t packed, uint32_t* color, uint8_t* alpha);

class CTextSubtitleFilter final : public subtitle::CSubtitleOverlayFilter, public ISubtitleControl {
public:
    CTextSubtitleFilter(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISubtitleControl
    HRESULT LoadSubtitle(const WCHAR* path, int32_t flags) override;
    HRESULT SetFont(LOGFONTW font) override;
    HRESULT SetTextColor(uint32_t color) override;
    HRESULT SetOutlineColor(uint32_t color) override;
    HRESULT SetAlignment(int32_t alignment, int32_t x, int32_t y) override;

protected:
    void DrawSubtitles(REFERENCE_TIME mediaTime, const subtitle::FrameView& frame) override;

private:
    void ApplyStyle();  // mutex_ held

    std::mutex mutex_;
    subtitle::AssRenderer renderer_;
    subtitle::AssStyle style_;
    bool styled_ = false;  // a control call set the style: it also covers ASS/SSA scripts
};

}  // namespace lumo::textsub
