#pragma once
// The presenter object: it owns a video renderer of the class it was made
// for and draws subtitles over its pictures.
//
// Threads: any client thread; the overlay has its own lock, the renderer
// reference is set at creation and never changes.
#include <memory>

#include "ICustomPresenter.h"
#include "IPresenterControl.h"
#include "SubtitleOverlay.h"

namespace lumo::paneforge {

class CPresenter final : public ICustomPresenter, public IPresenterControl, public CUnknown {
public:
    // A presenter for the class, or null (E_INVALIDARG for a class not known).
    static HRESULT Create(REFCLSID presenterClass, HWND owner, ICustomPresenter** out);
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetRenderFilter(IBaseFilter** filter) override;

    HRESULT LoadSubtitle(LONG flags, LPCWSTR path, LONG* index) override;
    HRESULT GetSubtitleCount(LONG* count) override;
    HRESULT GetSubtitleName(LONG index, LPWSTR* name) override;
    HRESULT SetSubtitleAlignment(LONG alignment, LONG x, LONG y) override;
    HRESULT SetRepaint(BOOL repaint) override;
    HRESULT SetSubtitleFont(const LOGFONTW* font) override;
    HRESULT SetSubtitleColors(COLORREF text, COLORREF secondary, COLORREF outline, COLORREF back) override;

private:
    CPresenter();

    lumo::ComPtr<IBaseFilter> renderer_;
    std::shared_ptr<SubtitleOverlay> overlay_;
};

}  // namespace lumo::paneforge
