#pragma once
// Base of sink filters with one input pin: samples go to DoRenderSample,
// a failure is reported to the graph once (EC_ERRORABORT with the error),
// and end of stream becomes EC_COMPLETE once per run (held while paused).
// Seeking passes upstream.
//
// Threads and locks: DoRenderSample and EndOfStream run on the upstream
// streaming thread with the input pin's stream lock held; BeginFlush and
// Unblock on the control thread without it. Stop marks the filter stopped
// and calls Unblock under the state lock, releases it, then takes the stream
// lock (the sample in work finishes) and the state lock for OnStopStreaming.
// Lock order: stream lock, state lock, eosLock_ (eos_, completeSent_,
// errorReported_). streaming_ is written under the state lock.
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
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

protected:
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndOfStream() override;
    HRESULT OnBeginFlush() override;
    HRESULT OnEndFlush() override;
    void Unblock() override;

private:
    CBaseRenderer* renderer_;
};

// Contract: a subclass implements CheckMediaType and DoRenderSample
// (streaming thread, stream lock held; a wait inside it must end when
// Unblock is called). OnStartStreaming runs under the state lock when the
// filter leaves Stopped, OnStopStreaming under the stream lock and the state
// lock after the last sample. OnBeginFlush and Unblock run on the control
// thread without the stream lock and must not block.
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
    // At the end of a flush, with the stream lock held.
    virtual void OnEndFlush() {}
    // Wakes a DoRenderSample that waits (a flush or a stop begins).
    virtual void Unblock() {}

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
