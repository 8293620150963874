#pragma once
// Base of filters with one input and one output that turn each input sample
// into one output sample. The output pin passes seeking upstream.
//
// Threads and locks: Receive, EndOfStream, NewSegment and EndFlush run with
// the input pin's stream lock held (on the upstream streaming thread; the
// flush end on the control thread); BeginFlush runs on the control thread
// without it. Stop marks the filter stopped and decommits both allocators
// under the state lock, releases it, and then takes the stream lock (so a
// Transform in progress finishes, and may take the state lock itself) before
// StopStreaming. Lock order: stream lock, then state lock. streaming_ is
// written under both. Settings a Transform reads have their own mutex or are
// read under the state lock, never the other way round.
#include <memory>
#include <mutex>

#include "platform/BaseFilter.h"
#include "platform/PosPassThru.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

protected:
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndOfStream() override;
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT OnBeginFlush() override;
    HRESULT OnEndFlush() override;
    void Unblock() override;

private:
    CTransformFilter* transform_;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name);
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CTransformFilter* transform_;
    std::unique_ptr<CPosPassThru> seeking_;
};

// Contract: a subclass implements Transform, CheckInputType, CheckTransform,
// DecideBufferSize and GetMediaType. Transform, EndOfStream and NewSegment
// are called with the input's stream lock held on the streaming thread;
// StartStreaming (Stopped -> Paused) under the state lock; StopStreaming
// under the stream lock and the state lock, after the last sample. Unblock
// (control thread, no lock) wakes a Transform that waits on something of its
// own. A failed Transform is reported as EC_ERRORABORT once and the input
// refuses further samples until a flush or a stop.
class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;

    // The work of the filter.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
    virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
    // Optional hooks.
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pin);
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual void Unblock() {}

    // Takes an output buffer, copies the sample's times and flags, calls
    // Transform and delivers (S_FALSE from Transform drops the sample).
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT Stop() override;
    HRESULT Pause() override;

    CTransformInputPin* InputPin() const { return input_.get(); }
    CTransformOutputPin* OutputPin() const { return output_.get(); }

protected:
    CCritSec filterLock_;
    std::unique_ptr<CTransformInputPin> input_;
    std::unique_ptr<CTransformOutputPin> output_;
    bool streaming_ = false;
};
