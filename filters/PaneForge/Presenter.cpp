/*
 * Creates a presenter around a video renderer of the requested presenter class, and routes
 * subtitle calls to a SubtitleOverlay that the renderer is also given. Create picks the renderer's
 * factory and counts the renderer with the module. It then builds the presenter, hands the overlay
 * and window to the renderer and returns the presenter's ICustomPresenter. The subtitle setters
 * read the overlay's style, change some fields and write it back.
 */
#include "Presenter.h"

#include "ISubtitleControl.h"

#include <algorithm>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/PluginModule.h"

namespace lumo::paneforge {

// The presenter is counted with the module too, so the library stays loaded while it lives.
CPresenter::CPresenter() : CUnknown("presenter"), overlay_(std::make_shared<SubtitleOverlay>()) {
    AttachModuleCounter(&ModuleObjectCount());
}

HRESULT CPresenter::Create(REFCLSID presenterClass, HWND owner, ICustomPresenter** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CUnknown* (*create)(IUnknown*, HRESULT*) = nullptr;
    if (presenterClass == CLSID_PresenterEVR) create = &video::CLumoVideoRenderer::CreateEnhanced;
    else if (presenterClass == CLSID_PresenterVMR7) create = &video::CLumoVideoRenderer::CreateMixing;
    else if (presenterClass == CLSID_PresenterVMR9) create = &video::CLumoVideoRenderer::CreateMixing9;
    else return E_INVALIDARG;
    // A null owner is accepted; a non-null one must be an existing window.
    if (owner && !IsWindow(owner)) return E_INVALIDARG;

    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    // A null object with a success code is taken as an allocation failure.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // Made here, not through a class factory: the module counts it itself,
    // so that it stays loaded while a client holds the renderer.
    object->AttachModuleCounter(&ModuleObjectCount());
    auto* renderer = static_cast<video::CLumoVideoRenderer*>(object);
    lumo::ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(renderer));
    if (FAILED(hr)) return hr;

    lumo::ComPtr<CPresenter> presenter(new (std::nothrow) CPresenter());
    if (!presenter) return E_OUTOFMEMORY;
    renderer->SetOverlay(presenter->overlay_);
    renderer->SetVideoWindow(owner);
    renderer->SetAspectRatioMode(0);
    presenter->renderer_ = filter;
    *out = static_cast<ICustomPresenter*>(presenter.get());
    (*out)->AddRef();
    return S_OK;
}

HRESULT CPresenter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_ICustomPresenter)
        return lumo::GetInterface(static_cast<ICustomPresenter*>(this), ppv);
    if (riid == IID_IPresenterControl) return lumo::GetInterface(static_cast<IPresenterControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPresenter::GetRenderFilter(IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = renderer_.get();
    (*filter)->AddRef();
    return S_OK;
}

HRESULT CPresenter::LoadSubtitle(LONG, LPCWSTR path, LONG* index) {
    if (!path) return E_POINTER;
    // Backslashes become slashes because Load takes the file name after the last '/'. The flags
    // argument is not read.
    std::string p = lumo::Utf16ToUtf8(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    const int n = overlay_->Load(p);
    if (n < 0) return E_FAIL;
    if (index) *index = n;
    return S_OK;
}

HRESULT CPresenter::GetSubtitleCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = overlay_->Count();
    return S_OK;
}

HRESULT CPresenter::GetSubtitleName(LONG index, LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (index < 0 || index >= overlay_->Count()) return E_INVALIDARG;
    const std::u16string n = lumo::Utf8ToUtf16(overlay_->Name(index));
    // The name is returned in task memory with its terminator; the caller frees it with
    // CoTaskMemFree.
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((n.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
    *name = p;
    return S_OK;
}

HRESULT CPresenter::SetSubtitleAlignment(LONG alignment, LONG, LONG) {
    // A keypad value of 0 means the alignment is not known. The x and y arguments are not read.
    const int keypad = lumo::subtitle::KeypadFromControlAlignment(alignment);
    if (keypad == 0) return E_INVALIDARG;
    SubtitleStyle s = overlay_->Style();
    s.alignment = keypad;
    overlay_->SetStyle(s);
    return S_OK;
}

HRESULT CPresenter::SetRepaint(BOOL repaint) {
    if (repaint) overlay_->RequestRepaint();
    return S_OK;
}

HRESULT CPresenter::SetSubtitleFont(const LOGFONTW* font) {
    if (!font) return E_POINTER;
    SubtitleStyle s = overlay_->Style();
    // lfFaceName holds at most 32 characters, so the length is capped there when no terminator
    // comes first.
    std::u16string face(font->lfFaceName, std::char_traits<char16_t>::length(font->lfFaceName) < 32
                                              ? std::char_traits<char16_t>::length(font->lfFaceName)
                                              : 32);
    // A font name ends at a comma or a line in the style text.
    std::string name = lumo::Utf16ToUtf8(face);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }),
               name.end());
    s.font = name.empty() ? "sans-serif" : name;
    // A negative height is taken as its magnitude: -24 gives 24. Weights of 600 and up count as
    // bold.
    s.size = font->lfHeight < 0 ? -font->lfHeight : font->lfHeight;
    s.bold = font->lfWeight >= 600;
    s.italic = font->lfItalic != 0;
    overlay_->SetStyle(s);
    return S_OK;
}

HRESULT CPresenter::SetSubtitleColors(COLORREF text, COLORREF secondary, COLORREF outline, COLORREF back) {
    SubtitleStyle s = overlay_->Style();
    // Only the low 24 bits, blue-green-red in a COLORREF, are kept; AssColour writes them in the
    // same order.
    s.text = text & 0xFFFFFF;
    s.secondary = secondary & 0xFFFFFF;
    s.outline = outline & 0xFFFFFF;
    s.back = back & 0xFFFFFF;
    overlay_->SetStyle(s);
    return S_OK;
}

}  // namespace lumo::paneforge
