#pragma once
// The IMediaSeeking bodies that every seeker answering only media time
// writes the same way: time formats, capability checks, conversion, and the
// arithmetic of SetPositions' flags.
#include "platform/DShow.h"

namespace lumo::seeking {

inline bool IsMediaTime(const GUID* format) { return !format || *format == TIME_FORMAT_MEDIA_TIME; }

inline HRESULT IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

inline HRESULT QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

inline HRESULT SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// caps keeps the asked bits that `have` offers: S_OK all, S_FALSE some,
// E_FAIL none.
inline HRESULT CheckCapabilities(DWORD have, DWORD* caps) {
    if (!caps) return E_POINTER;
    DWORD asked = *caps;
    *caps &= have;
    return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
}

inline HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// New start and stop from SetPositions' arguments, kept within 0..duration
// (duration 0: unknown) and stop not before start.
struct Positions {
    LONGLONG start = 0;
    LONGLONG stop = 0;
    bool startChanged = false;
    bool stopChanged = false;
};

inline HRESULT ApplyPositions(Positions& p, LONGLONG duration, LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) {
    DWORD cur = currentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stp = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((cur && !current) || (stp && !stop)) return E_POINTER;
    LONGLONG newStart = p.start, newStop = p.stop;
    if (cur == AM_SEEKING_AbsolutePositioning) newStart = *current;
    else if (cur == AM_SEEKING_RelativePositioning || cur == AM_SEEKING_IncrementalPositioning) newStart += *current;
    if (stp == AM_SEEKING_AbsolutePositioning) newStop = *stop;
    else if (stp == AM_SEEKING_IncrementalPositioning) newStop = newStart + *stop;
    else if (stp == AM_SEEKING_RelativePositioning) newStop += *stop;
    if (newStart < 0) newStart = 0;
    if (duration > 0 && newStart > duration) newStart = duration;
    if (newStop < newStart) newStop = newStart;
    p.startChanged = cur != AM_SEEKING_NoPositioning;
    p.stopChanged = stp != AM_SEEKING_NoPositioning;
    p.start = newStart;
    p.stop = newStop;
    if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = newStart;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = newStop;
    return S_OK;
}

}  // namespace lumo::seeking
