#pragma once
// IMediaSeeking that passes every call upstream, to the pin connected to an
// input pin. Transform outputs and renderers expose it; its count is its
// owner's. Holds no lock of its own: each call runs on the caller's (control)
// thread and asks the peer through ConnectedTo, which takes no state lock.
#include "platform/BaseFilter.h"

class CPosPassThru : public IMediaSeeking {
public:
    // owner: the object that exposes this interface; input: the pin whose
    // upstream peer is asked.
    CPosPassThru(IUnknown* owner, CBasePin* input) : owner_(owner), input_(input) {}
    virtual ~CPosPassThru() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }

    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    // The upstream peer's IMediaSeeking; E_NOTIMPL when unconnected or missing.
    HRESULT GetPeerSeeking(lumo::ComPtr<IMediaSeeking>& peer);

private:
    IUnknown* owner_;
    CBasePin* input_;
};
