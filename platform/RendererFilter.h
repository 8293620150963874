#pragma once
// Base of sink filters with one input pin: samples go to DoRenderSample,
// a failure is reported to the graph once (EC_ERRORABORT with the error),
// and end of stream becomes EC_COMPLETE once per run (held while paused).
// Seeking passes upstream.
#include <memory>
#include <mutex>

#include "platform/BaseFilter.h"
#include "platform/PosPassThru.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, LPCWSTR name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

private:
    CBaseRenderer* renderer_;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
public:
    CBaseRenderer(const char* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* hr, LPCWSTR pinName = u"In");
    ~CBaseRenderer() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT CompleteConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    // Stopped -> Paused (a failure keeps the filter stopped).
    virtual HRESULT OnStartStreaming() { return S_OK; }
    // At Stop, after the last sample was handled.
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual void OnBeginFlush() {}

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    HRESULT BeginFlush();
    HRESULT EndFlush();

    CRendererInputPin* InputPin() const { return input_.get(); }
    bool EndOfStreamReached() const;

protected:
    CCritSec filterLock_;
    std::mutex receiveLock_;

private:
    void SendCompleteIfDue();

    std::unique_ptr<CRendererInputPin> input_;
    std::unique_ptr<CPosPassThru> seeking_;
    mutable std::mutex eosLock_;
    bool eos_ = false;
    bool completeSent_ = false;
    bool errorReported_ = false;
    bool streaming_ = false;
};
