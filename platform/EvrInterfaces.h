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
