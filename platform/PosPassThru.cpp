/*
 * Forwards each IMediaSeeking call to the IMediaSeeking of the pin connected upstream of input_,
 * looking that peer up again on every call. Reference counting and every other interface belong to
 * owner_, so this object acts as part of its owner rather than as a COM object of its own. A call
 * made while the pin is unconnected, or whose peer has no seeking, returns E_NOTIMPL without
 * touching its arguments.
 */
#include "platform/PosPassThru.h"

HRESULT CPosPassThru::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) {
        *ppv = static_cast<IMediaSeeking*>(this);
        AddRef();
        return S_OK;
    }
    // Every other interface, IUnknown included, is answered by the owner, so identity comparisons
    // see the owner.
    return owner_->QueryInterface(riid, ppv);
}

HRESULT CPosPassThru::GetPeerSeeking(lumo::ComPtr<IMediaSeeking>& peer) {
    lumo::ComPtr<IPin> connected;
    // A failing ConnectedTo and a null peer both map to E_NOTIMPL, so callers cannot tell an
    // unconnected pin from an unsupported one.
    if (FAILED(input_->ConnectedTo(connected.Put())) || !connected) return E_NOTIMPL;
    peer = lumo::QueryAs<IMediaSeeking>(connected.get());
    return peer ? S_OK : E_NOTIMPL;
}

// Each method body fetches the peer and returns its error if there is none; otherwise it returns
// the peer's own result for the same call. The ComPtr releases the peer when the method returns.
#define LUMO_PASS(call)                \
    lumo::ComPtr<IMediaSeeking> peer;  \
    HRESULT hr = GetPeerSeeking(peer); \
    if (FAILED(hr)) return hr;         \
    return peer->call

HRESULT CPosPassThru::GetCapabilities(DWORD* caps) { LUMO_PASS(GetCapabilities(caps)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* caps) { LUMO_PASS(CheckCapabilities(caps)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* format) { LUMO_PASS(IsFormatSupported(format)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* format) { LUMO_PASS(QueryPreferredFormat(format)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* format) { LUMO_PASS(GetTimeFormat(format)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* format) { LUMO_PASS(IsUsingTimeFormat(format)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* format) { LUMO_PASS(SetTimeFormat(format)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* duration) { LUMO_PASS(GetDuration(duration)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* stop) { LUMO_PASS(GetStopPosition(stop)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) { LUMO_PASS(GetCurrentPosition(current)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat) {
    LUMO_PASS(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
// Flags and both pointers reach the peer untouched, so any adjustment of current or stop it writes
// back comes from upstream.
HRESULT CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    LUMO_PASS(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { LUMO_PASS(GetPositions(current, stop)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) { LUMO_PASS(GetAvailable(earliest, latest)); }
HRESULT CPosPassThru::SetRate(double rate) { LUMO_PASS(SetRate(rate)); }
HRESULT CPosPassThru::GetRate(double* rate) { LUMO_PASS(GetRate(rate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* preroll) { LUMO_PASS(GetPreroll(preroll)); }

#undef LUMO_PASS
