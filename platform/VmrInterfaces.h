/*
 * Declares the video mixing renderer's filter configuration and windowless control as pure
 * interfaces, with the rendering-mode and aspect-ratio constants they take, so the rest of the
 * system can drive a renderer through these vtables and query for them by the identifiers bound at
 * the end.
 */
#pragma once
// The video mixing renderer's configuration and windowless control, with
// their published identifiers.
#include "platform/DShow.h"
#include "platform/EvrInterfaces.h"
#include "platform/Win32.h"

// The rendering modes are distinct bits: 1, 2 and 4.
constexpr DWORD VMRMode_Windowed = 1;
constexpr DWORD VMRMode_Windowless = 2;
constexpr DWORD VMRMode_Renderless = 4;

// Values taken by SetAspectRatioMode and returned by GetAspectRatioMode.
constexpr DWORD VMR_ARMODE_NONE = 0;
constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;

// The method order is the order of the vtable slots callers index, so methods must not be
// reordered, and new ones must not be inserted in the middle.
struct IVMRFilterConfig : IUnknown {
    virtual HRESULT SetImageCompositor(IUnknown* compositor) = 0;
    virtual HRESULT SetNumberOfStreams(DWORD streams) = 0;
    virtual HRESULT GetNumberOfStreams(DWORD* streams) = 0;
    virtual HRESULT SetRenderingPrefs(DWORD prefs) = 0;
    virtual HRESULT GetRenderingPrefs(DWORD* prefs) = 0;
    virtual HRESULT SetRenderingMode(DWORD mode) = 0;
    virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
};

struct IVMRWindowlessControl : IUnknown {
    // width and height give the native size; arWidth and arHeight give its aspect ratio.
    virtual HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) = 0;
    virtual HRESULT GetMinIdealVideoSize(LONG* width, LONG* height) = 0;
    virtual HRESULT GetMaxIdealVideoSize(LONG* width, LONG* height) = 0;
    // Rectangles in video and window pixels; either may be null (unchanged).
    virtual HRESULT SetVideoPosition(const RECT* source, const RECT* destination) = 0;
    virtual HRESULT GetVideoPosition(RECT* source, RECT* destination) = 0;
    virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
    virtual HRESULT SetVideoClippingWindow(HWND window) = 0;
    virtual HRESULT RepaintVideo(HWND window, HDC dc) = 0;
    virtual HRESULT DisplayModeChanged() = 0;
    // One CoTaskMemAlloc'ed block: a BITMAPINFOHEADER and the pixels.
    virtual HRESULT GetCurrentImage(BYTE** dib) = 0;
    virtual HRESULT SetBorderColor(COLORREF colour) = 0;
    virtual HRESULT GetBorderColor(COLORREF* colour) = 0;
    virtual HRESULT SetColorKey(COLORREF colour) = 0;
    virtual HRESULT GetColorKey(COLORREF* colour) = 0;
};

LUMO_GUID(IID_IVMRFilterConfig, 0x9E5530C5, 0x7034, 0x48B4, 0xBB, 0x46, 0x0B, 0x8A, 0x6E, 0xFC, 0x8E, 0x36);
LUMO_GUID(IID_IVMRWindowlessControl, 0x0EB1088C, 0x4DCD, 0x46F0, 0x87, 0x8F, 0x39, 0xDA, 0xE8, 0x6A, 0x51, 0xB7);
LUMO_DECLARE_IID(IVMRFilterConfig, IID_IVMRFilterConfig);
LUMO_DECLARE_IID(IVMRWindowlessControl, IID_IVMRWindowlessControl);
