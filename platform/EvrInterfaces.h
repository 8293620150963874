#pragma once
// The enhanced video renderer's control interfaces, with their published
// identifiers: the service query, the render service's display control and
// the filter's stream configuration.
#include "platform/DShow.h"

using COLORREF = DWORD;

struct SIZE {
    LONG cx;
    LONG cy;
};

// A rectangle in [0, 1] units of the video.
struct MFVideoNormalizedRect {
    float left;
    float top;
    float right;
    float bottom;
};

constexpr DWORD MFVideoARMode_None = 0;
constexpr DWORD MFVideoARMode_PreservePicture = 1;

struct IMFGetService : IUnknown {
    virtual HRESULT GetService(REFGUID service, REFIID riid, void** ppv) = 0;
};

struct IMFVideoDisplayControl : IUnknown {
    virtual HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspect) = 0;
    virtual HRESULT GetIdealVideoSize(SIZE* minimum, SIZE* maximum) = 0;
    // source may be null (the whole video); destination in window pixels.
    virtual HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) = 0;
    virtual HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) = 0;
    virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
    virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT SetVideoWindow(HWND window) = 0;
    virtual HRESULT GetVideoWindow(HWND* window) = 0;
    virtual HRESULT RepaintVideo() = 0;
    // The image on display: a header and CoTaskMemAlloc'ed pixels.
    virtual HRESULT GetCurrentImage(BITMAPINFOHEADER* header, BYTE** dib, DWORD* size, LONGLONG* time) = 0;
    virtual HRESULT SetBorderColor(COLORREF colour) = 0;
    virtual HRESULT GetBorderColor(COLORREF* colour) = 0;
    virtual HRESULT SetRenderingPrefs(DWORD prefs) = 0;
    virtual HRESULT GetRenderingPrefs(DWORD* prefs) = 0;
    virtual HRESULT SetFullscreen(BOOL fullscreen) = 0;
    virtual HRESULT GetFullscreen(BOOL* fullscreen) = 0;
};

struct IEVRFilterConfig : IUnknown {
    virtual HRESULT SetNumberOfStreams(DWORD streams) = 0;
    virtual HRESULT GetNumberOfStreams(DWORD* streams) = 0;
};

LUMO_GUID(IID_IMFGetService, 0xFA993888, 0x4383, 0x415A, 0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7);
LUMO_GUID(MR_VIDEO_RENDER_SERVICE, 0x1092A86C, 0xAB1A, 0x459A, 0xA3, 0x36, 0x83, 0x1F, 0xBC, 0x4D, 0x11, 0xFF);
LUMO_GUID(IID_IMFVideoDisplayControl, 0xA490B1E4, 0xAB84, 0x4D31, 0xA1, 0xB2, 0x18, 0x1E, 0x03, 0xB1, 0x07, 0x7A);
LUMO_GUID(IID_IEVRFilterConfig, 0x83E91E85, 0x82C1, 0x4EA7, 0x80, 0x1D, 0x85, 0xDC, 0x50, 0xB7, 0x50, 0x86);
LUMO_DECLARE_IID(IMFGetService, IID_IMFGetService);
LUMO_DECLARE_IID(IMFVideoDisplayControl, IID_IMFVideoDisplayControl);
LUMO_DECLARE_IID(IEVRFilterConfig, IID_IEVRFilterConfig);

// The renderer's presenter slot: the presenter shows what the renderer
// mixed; a renderer without one presents by itself.
struct IMFTransform;

constexpr DWORD MFVP_MESSAGE_FLUSH = 0;
constexpr DWORD MFVP_MESSAGE_INVALIDATEMEDIATYPE = 1;
constexpr DWORD MFVP_MESSAGE_PROCESSINPUTNOTIFY = 2;
constexpr DWORD MFVP_MESSAGE_BEGINSTREAMING = 3;
constexpr DWORD MFVP_MESSAGE_ENDSTREAMING = 4;
constexpr DWORD MFVP_MESSAGE_ENDOFSTREAM = 5;
constexpr DWORD MFVP_MESSAGE_STEP = 6;
constexpr DWORD MFVP_MESSAGE_CANCELSTEP = 7;

struct IMFVideoPresenter : IUnknown {
    virtual HRESULT ProcessMessage(DWORD message, ULONG_PTR param) = 0;
    // The media type the presenter shows; E_NOTIMPL when it keeps none.
    virtual HRESULT GetCurrentMediaType(IUnknown** mediaType) = 0;
};

struct IMFVideoRenderer : IUnknown {
    // Null mixer or presenter: the renderer's own.
    virtual HRESULT InitializeRenderer(IMFTransform* mixer, IMFVideoPresenter* presenter) = 0;
};

constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MAKE_HRESULT_CODE(0xC00D36BAu);

LUMO_GUID(IID_IMFVideoPresenter, 0x29AFF080, 0x182A, 0x4A5D, 0xAF, 0x3B, 0x44, 0x8F, 0x3A, 0x63, 0x46, 0xCB);
LUMO_GUID(IID_IMFVideoRenderer, 0xDFDFD197, 0xA9CA, 0x43D8, 0xB3, 0x41, 0x6A, 0xF3, 0x50, 0x37, 0x92, 0xCD);
LUMO_DECLARE_IID(IMFVideoPresenter, IID_IMFVideoPresenter);
LUMO_DECLARE_IID(IMFVideoRenderer, IID_IMFVideoRenderer);
