#pragma once
// The video renderer: presents uncompressed pictures at their time against
// the graph clock into the owner window's frame sink. One class serves the
// enhanced renderer (display control through IMFGetService, stream
// configuration, presenter slot) and the mixing renderer's windowless mode.
//
// Threads and locks:
// - Present runs on the streaming thread (see CClockedRenderer). It converts
//   the picture and sends it under frameMutex_.
// - The control interfaces run on any client thread. RepaintVideo and
//   GetCurrentImage take frameMutex_; settings are read and written under
//   settingsMutex_.
// - frameMutex_ guards converter_, format_, lastRaw_, lastImage_;
//   settingsMutex_ guards window_, the rectangles, modes, presenter_ and
//   overlay_. Lock order: frameMutex_ -> settingsMutex_. Frames go to the
//   window target with frameMutex_ held (targets never block).
#include <memory>
#include <mutex>
#include <vector>

#include "FrameConverter.h"
#include "platform/ClockedRenderer.h"
#include "platform/EvrInterfaces.h"
#include "platform/VmrInterfaces.h"

namespace lumo::video {

// Draws over each picture before it is shown (subtitles of a presenter).
// Called with the renderer's frame lock held, on the streaming thread or on
// the thread of a repaint.
class IFrameOverlay {
public:
    virtual ~IFrameOverlay() = default;
    // time: media time of the picture; repaint: the picture is shown again.
    virtual void Draw(VideoFrame& frame, REFERENCE_TIME time, bool repaint) = 0;
    // False while Draw would leave every picture as it is: the picture is
    // then shown without a copy to draw on.
    virtual bool Active() const { return true; }
};

class CLumoVideoRenderer final : public CClockedRenderer,
                                 public IMFGetService,
                                 public IMFVideoDisplayControl,
                                 public IEVRFilterConfig,
                                 public IMFVideoRenderer,
                                 public IVMRFilterConfig,
                                 public IVMRWindowlessControl,
                                 public IBasicVideo {
public:
    CLumoVideoRenderer(IUnknown* outer, REFCLSID clsid, HRESULT* hr);
    ~CLumoVideoRenderer() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    static CUnknown* CreateEnhanced(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateMixing(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateMixing9(IUnknown* outer, HRESULT* hr);

    void SetOverlay(std::shared_ptr<IFrameOverlay> overlay);

    // CClockedRenderer
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Present(IMediaSample* sample) override;
    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;

    // IMFGetService
    HRESULT GetService(REFGUID service, REFIID riid, void** ppv) override;

    // IMFVideoDisplayControl
    HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspect) override;
    HRESULT GetIdealVideoSize(SIZE* minimum, SIZE* maximum) override;
    HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) override;
    HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) override;
    HRESULT SetAspectRatioMode(DWORD mode) override;
    HRESULT GetAspectRatioMode(DWORD* mode) override;
    HRESULT SetVideoWindow(HWND window) override;
    HRESULT GetVideoWindow(HWND* window) override;
    HRESULT RepaintVideo() override;
    HRESULT GetCurrentImage(BITMAPINFOHEADER* header, BYTE** dib, DWORD* size, LONGLONG* time) override;
    HRESULT SetBorderColor(COLORREF colour) override;
    HRESULT GetBorderColor(COLORREF* colour) override;
    HRESULT SetRenderingPrefs(DWORD prefs) override;
    HRESULT GetRenderingPrefs(DWORD* prefs) override;
    HRESULT SetFullscreen(BOOL fullscreen) override;
    HRESULT GetFullscreen(BOOL* fullscreen) override;

    // IEVRFilterConfig (one stream; IVMRFilterConfig shares the two calls)
    HRESULT SetNumberOfStreams(DWORD streams) override;
    HRESULT GetNumberOfStreams(DWORD* streams) override;

    // IMFVideoRenderer
    HRESULT InitializeRenderer(IMFTransform* mixer, IMFVideoPresenter* presenter) override;

    // IVMRFilterConfig
    HRESULT SetImageCompositor(IUnknown* compositor) override;
    HRESULT SetRenderingMode(DWORD mode) override;
    HRESULT GetRenderingMode(DWORD* mode) override;

    // IVMRWindowlessControl
    HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) override;
    HRESULT GetMinIdealVideoSize(LONG* width, LONG* height) override;
    HRESULT GetMaxIdealVideoSize(LONG* width, LONG* height) override;
    HRESULT SetVideoPosition(const RECT* source, const RECT* destination) override;
    HRESULT GetVideoPosition(RECT* source, RECT* destination) override;
    HRESULT SetVideoClippingWindow(HWND window) override;
    HRESULT RepaintVideo(HWND window, HDC dc) override;
    HRESULT DisplayModeChanged() override;
    HRESULT GetCurrentImage(BYTE** dib) override;
    HRESULT SetColorKey(COLORREF colour) override;
    HRESULT GetColorKey(COLORREF* colour) override;

    // IBasicVideo (the graph forwards to it)
    HRESULT GetVideoSize(LONG* width, LONG* height) override;
    HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT SetDefaultSourcePosition() override;
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT SetDefaultDestinationPosition() override;
    HRESULT GetCurrentImage(LONG* size, LONG* image) override;

private:
    // Overlays, composes and sends the last picture. Under frameMutex_.
    HRESULT ShowLastLocked(bool repaint);
    // A frame to draw into: a spare no one else holds any more (the window
    // let it go), else a new one. Under frameMutex_.
    std::shared_ptr<VideoFrame> SpareFrameLocked();
    // The header and pixels of the image on display. Under frameMutex_.
    bool ImageLocked(BITMAPINFOHEADER* header, const VideoFrame** pixels) const;
    void NotifyPresenter(DWORD message);
    bool Enhanced() const;

    std::mutex frameMutex_;
    FrameConverter converter_;
    RawVideo format_;
    std::shared_ptr<VideoFrame> lastRaw_;          // as converted
    std::shared_ptr<const VideoFrame> lastImage_;  // with the overlay
    // Frames drawn before, kept so that their pixel memory is reused.
    std::vector<std::shared_ptr<VideoFrame>> spares_;

    mutable std::mutex settingsMutex_;
    HWND window_ = nullptr;
    MFVideoNormalizedRect source_{0.f, 0.f, 1.f, 1.f};
    RECT destination_{0, 0, 0, 0};  // empty: the picture's own size
    DWORD aspectMode_ = MFVideoARMode_PreservePicture;
    COLORREF border_ = 0;
    COLORREF colorKey_ = 0;
    DWORD prefs_ = 0;
    DWORD vmrMode_ = VMRMode_Windowed;
    lumo::ComPtr<IMFVideoPresenter> presenter_;
    std::shared_ptr<IFrameOverlay> overlay_;
};

}  // namespace lumo::video
