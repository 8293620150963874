/*
 * Runs the renderer's streaming path and answers its control interfaces. Present, on the streaming
 * thread, first applies any format change carried by the sample. It then converts the decoder
 * frame or the sample bytes into a reused frame, stores it as lastRaw_ and calls ShowLastLocked.
 * ShowLastLocked draws the overlay, composes the picture to the destination size and sends it to
 * the window. The setters mostly store values under settingsMutex_, which the next ShowLastLocked
 * copies out; the pixel-based IVMRWindowlessControl and IBasicVideo setters convert their
 * arguments and forward to the normalized IMFVideoDisplayControl ones, which do most of the
 * checks. Image queries copy lastImage_ under frameMutex_.
 */
#include "VideoRenderer.h"

#include <algorithm>
#include <cstring>

#include "platform/MediaType.h"

namespace lumo::video {

namespace {

// True only for a non-empty rectangle inside the unit square; edges equal to 0 or 1 are allowed,
// but a zero-width or zero-height rectangle is not.
bool ValidSource(const MFVideoNormalizedRect& r) {
    return r.left >= 0.f && r.top >= 0.f && r.right <= 1.f && r.bottom <= 1.f && r.left < r.right && r.top < r.bottom;
}

// Zero or negative extent on either axis counts as empty; an empty destination means "use the
// picture's own size" in ShowLastLocked.
bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The last picture, its overlaid copy, its composed copy and the window's
// frames: enough to find one free at each picture.
constexpr size_t kSpareFrames = 6;

}  // namespace

CLumoVideoRenderer::CLumoVideoRenderer(IUnknown* outer, REFCLSID clsid, HRESULT* hr)
    : CClockedRenderer("video renderer", outer, clsid, hr, u"VMR Input0") {}

CLumoVideoRenderer::~CLumoVideoRenderer() = default;

// The factories differ only in the CLSID stored, which decides the interfaces
// NonDelegatingQueryInterface exposes.
CUnknown* CLumoVideoRenderer::CreateEnhanced(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CLumoVideoRenderer(outer, CLSID_EnhancedVideoRenderer, hr);
}

CUnknown* CLumoVideoRenderer::CreateMixing(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CLumoVideoRenderer(outer, CLSID_VideoMixingRenderer, hr);
}

CUnknown* CLumoVideoRenderer::CreateMixing9(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CLumoVideoRenderer(outer, CLSID_VideoMixingRenderer9, hr);
}

bool CLumoVideoRenderer::Enhanced() const { return clsid_ == CLSID_EnhancedVideoRenderer; }

// Every flavour exposes IBasicVideo. Only the enhanced one adds the three MF interfaces, and only
// CLSID_VideoMixingRenderer adds the two VMR ones. The VMR9 CLSID gets IBasicVideo plus whatever
// the base class answers.
HRESULT CLumoVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IBasicVideo) return lumo::GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (Enhanced()) {
        if (riid == IID_IMFGetService) return lumo::GetInterface(static_cast<IMFGetService*>(this), ppv);
        if (riid == IID_IEVRFilterConfig) return lumo::GetInterface(static_cast<IEVRFilterConfig*>(this), ppv);
        if (riid == IID_IMFVideoRenderer) return lumo::GetInterface(static_cast<IMFVideoRenderer*>(this), ppv);
    } else if (clsid_ == CLSID_VideoMixingRenderer) {
        if (riid == IID_IVMRFilterConfig) return lumo::GetInterface(static_cast<IVMRFilterConfig*>(this), ppv);
        if (riid == IID_IVMRWindowlessControl)
            return lumo::GetInterface(static_cast<IVMRWindowlessControl*>(this), ppv);
    }
    return CClockedRenderer::NonDelegatingQueryInterface(riid, ppv);
}

void CLumoVideoRenderer::SetOverlay(std::shared_ptr<IFrameOverlay> overlay) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    overlay_ = std::move(overlay);
}

// ---- media and presenting ----

HRESULT CLumoVideoRenderer::CheckMediaType(const CMediaType* mt) {
    RawVideo f;
    // An unreadable type is declined with S_FALSE, not an error code, so the pin can go on
    // offering other types.
    return mt && PictureFormatOf(*mt, &f) ? S_OK : S_FALSE;
}

HRESULT CLumoVideoRenderer::SetMediaType(const CMediaType* mt) {
    RawVideo f;
    if (!mt || !PictureFormatOf(*mt, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    // format_ is guarded by frameMutex_ because Present reads it while converting.
    std::lock_guard<std::mutex> lock(frameMutex_);
    format_ = f;
    return S_OK;
}

// The presenter pointer is copied under the lock and called after it is released, so
// ProcessMessage runs without settingsMutex_ held; a call back into a setter from the same thread
// would otherwise block on the non-recursive mutex.
void CLumoVideoRenderer::NotifyPresenter(DWORD message) {
    lumo::ComPtr<IMFVideoPresenter> presenter;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        presenter = presenter_;
    }
    if (presenter) presenter->ProcessMessage(message, 0);
}

HRESULT CLumoVideoRenderer::OnStartStreaming() {
    NotifyPresenter(MFVP_MESSAGE_BEGINSTREAMING);
    return S_OK;
}

HRESULT CLumoVideoRenderer::OnStopStreaming() {
    NotifyPresenter(MFVP_MESSAGE_ENDSTREAMING);
    return S_OK;
}

// Order matters here. The sample's own media type is applied first, so the size check and the
// conversion both see the new format.
HRESULT CLumoVideoRenderer::Present(IMediaSample* sample) {
    // A decoder's frame carried by the sample is read where it lies.
    auto picture = lumo::QueryAs<IPictureSample>(sample);
    std::shared_ptr<const AVFrame> frame = picture ? picture->AttachedPicture() : nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);

    std::lock_guard<std::mutex> lock(frameMutex_);
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        RawVideo f;
        if (PictureFormatOf(*changed, &f)) format_ = f;
        DeleteMediaType(changed);
    }
    // Only a whole picture in the connection's layout is read from the frame.
    if (frame && (!converter_.Takes(*frame, format_) || sample->GetActualDataLength() < PictureBytes(format_)))
        frame.reset();
    BYTE* data = nullptr;
    // The buffer pointer is fetched only on the byte path; a readable decoder frame never touches
    // the sample memory.
    if (!frame && FAILED(sample->GetPointer(&data))) return E_POINTER;
    auto raw = SpareFrameLocked();
    // A short or foreign sample is skipped; the picture on display stays.
    const bool converted = frame ? converter_.Convert(*frame, raw.get())
                                 : converter_.Convert(format_, data, sample->GetActualDataLength(), raw.get());
    if (!converted) return S_FALSE;
    // Stamps the frame with the sample start plus the pin's segment start. For example, start 40
    // ms in a segment that began at 10 s gives a frame time of 10.04 s in media time, which the
    // overlay receives.
    raw->time = start + InputPin()->SegmentStart();
    lastRaw_ = std::move(raw);
    return ShowLastLocked(false);
}

// Reuses a spare that only spares_ still owns. During the check, taken is one reference and the
// vector slot is another, so a use_count of exactly 2 means no window, lastRaw_ or lastImage_
// still holds it.
std::shared_ptr<VideoFrame> CLumoVideoRenderer::SpareFrameLocked() {
    for (const std::shared_ptr<VideoFrame>& spare : spares_) {
        // The copy's count increment is an acquire-release step on the count
        // the window's last release wrote: its reads of the pixels come
        // before our writes.
        std::shared_ptr<VideoFrame> taken = spare;
        if (taken.use_count() == 2) return taken;
    }
    // When every spare is busy, a new frame is made. Only the first kSpareFrames are kept for
    // reuse; later ones are freed once their last holder lets go.
    auto frame = NewVideoFrame();
    if (spares_.size() < kSpareFrames) spares_.push_back(frame);
    return frame;
}

HRESULT CLumoVideoRenderer::ShowLastLocked(bool repaint) {
    // Before the first converted picture there is nothing to draw, and a repaint then succeeds
    // silently.
    if (!lastRaw_) return S_OK;
    HWND window = nullptr;
    MFVideoNormalizedRect source{};
    RECT destination{};
    bool letterbox = false;
    std::shared_ptr<IFrameOverlay> overlay;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        window = window_;
        source = source_;
        destination = destination_;
        letterbox = aspectMode_ != MFVideoARMode_None;
        overlay = overlay_;
    }
    std::shared_ptr<const VideoFrame> image = lastRaw_;
    // The overlay draws on a copy, so lastRaw_ stays clean. A later repaint can then redraw
    // subtitles on the unmarked picture without stacking them.
    if (overlay && overlay->Active()) {
        auto drawn = SpareFrameLocked();
        *drawn = *lastRaw_;
        overlay->Draw(*drawn, drawn->time, repaint);
        image = std::move(drawn);
    }
    // lastImage_ is updated even without a window, so GetCurrentImage works for windowless
    // callers.
    lastImage_ = image;
    if (!window) return S_OK;

    // An empty destination keeps the picture's size. For example, a 1920x1080 image with
    // destination {0,0,0,0} and a whole source is sent as is, while destination {0,0,1280,720}
    // forces a compose into 1280x720.
    const LONG w = EmptyRect(destination) ? image->width : destination.right - destination.left;
    const LONG h = EmptyRect(destination) ? image->height : destination.bottom - destination.top;
    // Exact float comparison is enough here, because SetDefaultSourcePosition and the member's
    // initial value both store these literal values.
    const bool whole = source.left == 0.f && source.top == 0.f && source.right == 1.f && source.bottom == 1.f;
    std::shared_ptr<const VideoFrame> shown = image;
    if (!whole || w != image->width || h != image->height) {
        auto composed = SpareFrameLocked();
        // If composing fails, nothing is sent and the window keeps its previous picture, but
        // lastImage_ has already moved on.
        if (!converter_.Compose(*image, source, w, h, letterbox, composed.get())) return S_FALSE;
        shown = std::move(composed);
    }
    lumo::PresentVideoFrame(window, shown);
    return S_OK;
}

// ---- IMFGetService ----

HRESULT CLumoVideoRenderer::GetService(REFGUID service, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only the render service is known; any other service GUID is refused before the interface is
    // checked.
    if (service != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
    if (riid == IID_IMFVideoDisplayControl) return lumo::GetInterface(static_cast<IMFVideoDisplayControl*>(this), ppv);
    return E_NOINTERFACE;
}

// ---- IMFVideoDisplayControl ----

HRESULT CLumoVideoRenderer::GetNativeVideoSize(SIZE* video, SIZE* aspect) {
    if (!video && !aspect) return E_POINTER;
    std::lock_guard<std::mutex> lock(frameMutex_);
    // A width of 0 or less means no format has been set yet, so the pin is treated as unconnected.
    if (format_.width <= 0) return VFW_E_NOT_CONNECTED;
    if (video) *video = SIZE{format_.width, format_.height};
    if (aspect) {
        // Uses the picture aspect when both parts are non-zero, otherwise the pixel size. For
        // example, 720x576 with 16:9 reports {16,9}, but with no aspect it reports {720,576}.
        if (format_.aspectX && format_.aspectY) *aspect = SIZE{LONG(format_.aspectX), LONG(format_.aspectY)};
        else *aspect = SIZE{format_.width, format_.height};
    }
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetIdealVideoSize(SIZE* minimum, SIZE* maximum) {
    if (!minimum && !maximum) return E_POINTER;
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (format_.width <= 0) return VFW_E_NOT_CONNECTED;
    if (minimum) *minimum = SIZE{1, 1};
    if (maximum) *maximum = SIZE{format_.width, format_.height};
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) {
    if (!source && !destination) return E_POINTER;
    // Both arguments are checked before anything is stored, so a bad destination never leaves a
    // half-applied source.
    if (source && !ValidSource(*source)) return E_INVALIDARG;
    if (destination && (destination->right < destination->left || destination->bottom < destination->top))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (source) source_ = *source;
    if (destination) destination_ = *destination;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) {
    if (!source || !destination) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *source = source_;
    *destination = destination_;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetAspectRatioMode(DWORD mode) {
    // Values 0 to 7 are accepted. ShowLastLocked only tests for MFVideoARMode_None; every other
    // mode turns letterboxing on.
    if (mode > 7) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    aspectMode_ = mode;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetAspectRatioMode(DWORD* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *mode = aspectMode_;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetVideoWindow(HWND window) {
    // A null window is accepted and detaches output. Pictures are still converted and kept for
    // image queries.
    if (window && !IsWindow(window)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    window_ = window;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetVideoWindow(HWND* window) {
    if (!window) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *window = window_;
    return S_OK;
}

// Redraws the last picture with repaint set, so the overlay knows it is drawing the same frame
// again.
HRESULT CLumoVideoRenderer::RepaintVideo() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return ShowLastLocked(true);
}

// A negative biHeight marks top-down rows, which matches the converter's output. biSizeImage is
// the stride times the height, so it includes any row padding.
bool CLumoVideoRenderer::ImageLocked(BITMAPINFOHEADER* header, const VideoFrame** pixels) const {
    if (!lastImage_) return false;
    const VideoFrame& f = *lastImage_;
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = f.width;
    header->biHeight = -f.height;  // top-down rows
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = 0;  // BI_RGB
    header->biSizeImage = DWORD(f.stride) * DWORD(f.height);
    *pixels = &f;
    return true;
}

HRESULT CLumoVideoRenderer::GetCurrentImage(BITMAPINFOHEADER* header, BYTE** dib, DWORD* size, LONGLONG* time) {
    if (!header || !dib || !size) return E_POINTER;
    *dib = nullptr;
    *size = 0;
    std::lock_guard<std::mutex> lock(frameMutex_);
    const VideoFrame* f = nullptr;
    if (!ImageLocked(header, &f)) return VFW_E_WRONG_STATE;
    // The buffer holds pixels only, because the header goes back through the caller's struct; the
    // caller frees it with CoTaskMemFree.
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(f->pixels.size()));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, f->pixels.data(), f->pixels.size());
    *dib = p;
    *size = DWORD(f->pixels.size());
    if (time) *time = f->time;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetBorderColor(COLORREF colour) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    border_ = colour;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetBorderColor(COLORREF* colour) {
    if (!colour) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *colour = border_;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetRenderingPrefs(DWORD prefs) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    prefs_ = prefs;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetRenderingPrefs(DWORD* prefs) {
    if (!prefs) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *prefs = prefs_;
    return S_OK;
}

// The play surface is a widget of the GUI; full screen is the GUI's business.
HRESULT CLumoVideoRenderer::SetFullscreen(BOOL fullscreen) { return fullscreen ? E_NOTIMPL : S_OK; }

HRESULT CLumoVideoRenderer::GetFullscreen(BOOL* fullscreen) {
    if (!fullscreen) return E_POINTER;
    *fullscreen = FALSE;
    return S_OK;
}

// ---- stream configuration and presenter ----

HRESULT CLumoVideoRenderer::SetNumberOfStreams(DWORD streams) {
    // One input pin: the renderer does not mix.
    return streams == 1 ? S_OK : E_INVALIDARG;
}

HRESULT CLumoVideoRenderer::GetNumberOfStreams(DWORD* streams) {
    if (!streams) return E_POINTER;
    *streams = 1;
    return S_OK;
}

// The presenter can only change while stopped. A null presenter clears the slot, and a mixer is
// always refused because there is no mixing stage.
HRESULT CLumoVideoRenderer::InitializeRenderer(IMFTransform* mixer, IMFVideoPresenter* presenter) {
    if (mixer) return E_NOTIMPL;
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    lumo::ComPtr<IMFVideoPresenter> p;
    if (presenter) {
        p = lumo::QueryAs<IMFVideoPresenter>(static_cast<IUnknown*>(presenter));
        if (!p) return E_NOINTERFACE;
    }
    std::lock_guard<std::mutex> lock(settingsMutex_);
    presenter_ = p;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetImageCompositor(IUnknown*) { return E_NOTIMPL; }

HRESULT CLumoVideoRenderer::SetRenderingMode(DWORD mode) {
    // Only these three VMR modes are accepted; anything else leaves the stored mode as it was.
    if (mode != VMRMode_Windowed && mode != VMRMode_Windowless && mode != VMRMode_Renderless) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    vmrMode_ = mode;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetRenderingMode(DWORD* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *mode = vmrMode_;
    return S_OK;
}

// ---- IVMRWindowlessControl ----

HRESULT CLumoVideoRenderer::GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) {
    // Always passes two local out-pointers to the MF overload, so each caller pointer here may be
    // null independently.
    SIZE video{}, aspect{};
    HRESULT hr = GetNativeVideoSize(&video, &aspect);
    if (FAILED(hr)) return hr;
    if (width) *width = video.cx;
    if (height) *height = video.cy;
    if (arWidth) *arWidth = aspect.cx;
    if (arHeight) *arHeight = aspect.cy;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetMinIdealVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    *width = *height = 1;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetMaxIdealVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    SIZE video{};
    HRESULT hr = GetNativeVideoSize(&video, nullptr);
    if (FAILED(hr)) return hr;
    *width = video.cx;
    *height = video.cy;
    return S_OK;
}

// Pixel rectangles are scaled by the native size. For example, {0,0,360,288} on 720x576 becomes
// {0,0,0.5,0.5}, while a rectangle past the frame edge gives values above 1, which ValidSource
// rejects.
HRESULT CLumoVideoRenderer::SetVideoPosition(const RECT* source, const RECT* destination) {
    if (!source && !destination) return E_POINTER;
    MFVideoNormalizedRect normalized{0.f, 0.f, 1.f, 1.f};
    if (source) {
        SIZE video{};
        // Only a source needs the native size; a destination alone can be set before connection.
        if (FAILED(GetNativeVideoSize(&video, nullptr))) return VFW_E_NOT_CONNECTED;
        normalized = {float(source->left) / float(video.cx), float(source->top) / float(video.cy),
                      float(source->right) / float(video.cx), float(source->bottom) / float(video.cy)};
    }
    return SetVideoPosition(source ? &normalized : nullptr, destination);
}

HRESULT CLumoVideoRenderer::GetVideoPosition(RECT* source, RECT* destination) {
    if (!source || !destination) return E_POINTER;
    MFVideoNormalizedRect normalized{};
    GetVideoPosition(&normalized, destination);
    SIZE video{0, 0};
    // When not connected, the failure is ignored and video stays 0x0, so every source edge comes
    // out 0.
    GetNativeVideoSize(&video, nullptr);
    *source = RECT{LONG(normalized.left * float(video.cx) + 0.5f), LONG(normalized.top * float(video.cy) + 0.5f),
                   LONG(normalized.right * float(video.cx) + 0.5f), LONG(normalized.bottom * float(video.cy) + 0.5f)};
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetVideoClippingWindow(HWND window) {
    // Unlike SetVideoWindow, a null clipping window is refused, not treated as detaching.
    if (!window) return E_INVALIDARG;
    return SetVideoWindow(window);
}

// The window and DC arguments are ignored; the picture goes to the stored window.
HRESULT CLumoVideoRenderer::RepaintVideo(HWND, HDC) { return RepaintVideo(); }

HRESULT CLumoVideoRenderer::DisplayModeChanged() { return S_OK; }

HRESULT CLumoVideoRenderer::GetCurrentImage(BYTE** dib) {
    if (!dib) return E_POINTER;
    *dib = nullptr;
    std::lock_guard<std::mutex> lock(frameMutex_);
    BITMAPINFOHEADER header{};
    const VideoFrame* f = nullptr;
    if (!ImageLocked(&header, &f)) return VFW_E_WRONG_STATE;
    // The VMR form returns the header and pixels together in one CoTaskMemAlloc block, header
    // first.
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(header) + f->pixels.size()));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, &header, sizeof(header));
    std::memcpy(p + sizeof(header), f->pixels.data(), f->pixels.size());
    *dib = p;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetColorKey(COLORREF colour) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    colorKey_ = colour;
    return S_OK;
}

HRESULT CLumoVideoRenderer::GetColorKey(COLORREF* colour) {
    if (!colour) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *colour = colorKey_;
    return S_OK;
}

// ---- IBasicVideo ----

HRESULT CLumoVideoRenderer::GetVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    SIZE video{};
    HRESULT hr = GetNativeVideoSize(&video, nullptr);
    if (FAILED(hr)) return hr;
    *width = video.cx;
    *height = video.cy;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
    // A negative width or height gives right < left or bottom < top, which the normalized check
    // then rejects with E_INVALIDARG.
    RECT r{left, top, left + width, top + height};
    return SetVideoPosition(&r, static_cast<const RECT*>(nullptr));
}

HRESULT CLumoVideoRenderer::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    RECT s{}, d{};
    GetVideoPosition(&s, &d);
    *left = s.left;
    *top = s.top;
    *width = s.right - s.left;
    *height = s.bottom - s.top;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetDefaultSourcePosition() {
    const MFVideoNormalizedRect whole{0.f, 0.f, 1.f, 1.f};
    return SetVideoPosition(&whole, nullptr);
}

HRESULT CLumoVideoRenderer::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
    // Zero width or height is allowed; it makes an empty destination, which means the picture's
    // own size.
    if (width < 0 || height < 0) return E_INVALIDARG;
    RECT r{left, top, left + width, top + height};
    return SetVideoPosition(static_cast<const MFVideoNormalizedRect*>(nullptr), &r);
}

HRESULT CLumoVideoRenderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    *left = destination_.left;
    *top = destination_.top;
    *width = destination_.right - destination_.left;
    *height = destination_.bottom - destination_.top;
    return S_OK;
}

HRESULT CLumoVideoRenderer::SetDefaultDestinationPosition() {
    // An all-zero rectangle is empty, so pictures return to their native size.
    const RECT none{0, 0, 0, 0};
    return SetVideoPosition(static_cast<const MFVideoNormalizedRect*>(nullptr), &none);
}

// *size is the buffer size on entry; without a buffer, or with one too
// small, it becomes the size needed (E_OUTOFMEMORY for the small buffer).
HRESULT CLumoVideoRenderer::GetCurrentImage(LONG* size, LONG* image) {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> lock(frameMutex_);
    BITMAPINFOHEADER header{};
    const VideoFrame* f = nullptr;
    if (!ImageLocked(&header, &f)) return VFW_E_WRONG_STATE;
    // Needed size is the 40-byte BITMAPINFOHEADER plus the pixel bytes. For example, 100 pixel
    // bytes need 140.
    const LONG needed = LONG(sizeof(header) + f->pixels.size());
    if (!image) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) {
        *size = needed;
        return E_OUTOFMEMORY;
    }
    // The LONG buffer is filled byte-wise: the header first, then the pixels straight after it.
    auto* p = reinterpret_cast<BYTE*>(image);
    std::memcpy(p, &header, sizeof(header));
    std::memcpy(p + sizeof(header), f->pixels.data(), f->pixels.size());
    *size = needed;
    return S_OK;
}

}  // namespace lumo::video
