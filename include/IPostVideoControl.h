#pragma once
// The post-video filter's class and its control interface: the output size
// and the grab of the picture last delivered.
#include "LumoClassIds.h"
#include "platform/DShow.h"

// {C8300751-2E65-45A9-BB12-D899D3E86C32}
inline constexpr GUID IID_IPostVideoControl = {
    0xC8300751, 0x2E65, 0x45A9, {0xBB, 0x12, 0xD8, 0x99, 0xD3, 0xE8, 0x6C, 0x32}};

inline constexpr DWORD POSTVIDEO_GRAB_FIRST = 1;

struct IPostVideoControl : IUnknown {
    // The size of the output pictures; (0, 0) keeps the input size. Both
    // must be above 0 (or both 0), at most 8192: else E_INVALIDARG. It
    // shapes the output types offered from the next connection of the
    // output pin; the scaler follows the type the output was connected with.
    virtual HRESULT SetOutputSize(LONG width, LONG height) = 0;
    // Describes the picture last delivered as 32-bit RGB, top-down
    // (negative height, biSizeImage = width x height x 4), and keeps that
    // picture for GetCurrentImagePixels. Waits at most timeoutMs for a
    // picture when none was delivered since the start or the last flush;
    // VFW_E_TIMEOUT when none came. flags: 0, or POSTVIDEO_GRAB_FIRST for
    // the first picture delivered since the start or the last flush (after
    // a seek: the one at the new position) instead of the last one.
    virtual HRESULT GetCurrentImageHeader(DWORD timeoutMs, BITMAPINFOHEADER* header, DWORD flags) = 0;
    // The pixels of the picture that GetCurrentImageHeader described (the
    // one last delivered when none was described): *size is the buffer
    // size on entry and the bytes written, or needed, on return. A smaller
    // buffer: HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER); no picture:
    // VFW_E_WRONG_STATE.
    virtual HRESULT GetCurrentImagePixels(BYTE* buffer, LONG* size) = 0;
};
LUMO_DECLARE_IID(IPostVideoControl, IID_IPostVideoControl);
