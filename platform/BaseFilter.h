#pragma once
// Base classes of filters and pins: state changes, connection negotiation,
// allocator decision, sample reception and delivery.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/Allocator.h"
#include "platform/MediaType.h"

// A recursive lock, as the filters' locks are re-entered on one thread.
class CCritSec {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }
    void Lock() { lock(); }
    void Unlock() { unlock(); }

private:
    std::recursive_mutex m_;
};
using CAutoLock = std::lock_guard<CCritSec>;

class CBasePin;

class CBaseFilter : public IBaseFilter, public CUnknown {
public:
    // lock is the filter's state lock; it must outlive the filter.
    CBaseFilter(const char* objectName, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The pins, counted from 0; GetPin returns no new reference.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) override;
    // IMediaFilter: Pause from Stopped makes every connected pin active,
    // Stop makes them inactive.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    // Sends an event to the graph (param2 of EC_COMPLETE is this filter).
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Clock time minus the run start; VFW_E_NO_CLOCK without a clock.
    HRESULT StreamTime(REFERENCE_TIME& time);
    FILTER_STATE State() const { return state_.load(); }
    bool IsActive() const { return state_.load() != State_Stopped; }
    bool IsStopped() const { return state_.load() == State_Stopped; }
    IFilterGraph* Graph() const { return graph_; }
    CCritSec* StateLock() const { return lock_; }
    REFERENCE_TIME RunStart() const { return start_.load(); }
    std::u16string FilterName() const;

protected:
    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::atomic<REFERENCE_TIME> start_{0};
    CCritSec* lock_;
    CLSID clsid_;

private:
    IFilterGraph* graph_ = nullptr;      // not counted: the graph owns the filter
    IMediaEventSink* sink_ = nullptr;    // not counted, for the same reason
    lumo::ComPtr<IReferenceClock> clock_;
    std::u16string name_;
    mutable std::mutex infoMutex_;
};

class CBasePin : public IPin, public CUnknown {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    // A pin lives as long as its filter: its count is the filter's.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Hooks of the negotiation.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    // The pin's preferred types from position 0; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    // State hooks, called by the filter for connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME start) {
        (void)start;
        return S_OK;
    }

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_.get(); }
    const CMediaType& CurrentMediaType() const { return mt_; }
    PIN_DIRECTION Direction() const { return dir_; }
    const std::u16string& Name() const { return name_; }
    CBaseFilter* Filter() const { return filter_; }
    bool IsStopped() const { return filter_->IsStopped(); }
    REFERENCE_TIME SegmentStart() const { return segmentStart_; }
    REFERENCE_TIME SegmentStop() const { return segmentStop_; }
    double SegmentRate() const { return segmentRate_; }

protected:
    // Tries the given type with the receiving pin.
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);

    CBaseFilter* filter_;
    CCritSec* lock_;
    std::u16string name_;
    PIN_DIRECTION dir_;
    lumo::ComPtr<IPin> connected_;
    CMediaType mt_;
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0x7FFFFFFFFFFFFFFFLL;
    double segmentRate_ = 1.0;
};

// Enumerates a filter's pins as they were when the enumerator was made.
class CEnumPins final : public IEnumPins, public CUnknown {
public:
    explicit CEnumPins(CBaseFilter* filter, size_t position = 0);
    ~CEnumPins() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** clone) override;

private:
    lumo::ComPtr<IBaseFilter> filter_;
    std::vector<lumo::ComPtr<IPin>> pins_;
    size_t position_;
};

// Enumerates a pin's preferred types through CBasePin::GetMediaType.
class CEnumMediaTypes final : public IEnumMediaTypes, public CUnknown {
public:
    explicit CEnumMediaTypes(CBasePin* pin, int position = 0);
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** clone) override;

private:
    CBasePin* pin_;
    lumo::ComPtr<IPin> hold_;
    int position_;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name);
    ~CBaseInputPin() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The checks of every sample: connected, streaming, not flushing, and a
    // type change the pin accepts. Derived pins call it first.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;
    HRESULT BreakConnect() override;
    // Clears the flush and error states of a previous run.
    HRESULT Active() override;
    // Decommits the allocator, which fails any upstream GetBuffer at once.
    HRESULT Inactive() override;

    // S_OK when samples may be received; S_FALSE while flushing; an error
    // when stopped, unconnected or after a run-time error.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return flushing_.load(); }
    bool IsReadOnly() const { return readOnly_; }
    IMemAllocator* Allocator() const { return allocator_.get(); }
    // Marks a run-time error: further samples are refused until a flush or stop.
    void SetRunTimeError() { runTimeError_ = true; }

protected:
    lumo::ComPtr<IMemAllocator> allocator_;
    bool readOnly_ = false;
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runTimeError_{false};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name);
    ~CBaseOutputPin() override;

    // The buffer decision of the connection.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The input pin's allocator first, else one of ours.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Commits the allocator; Inactive decommits it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // A buffer from the allocator (waits for one unless AM_GBF_NOWAIT).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    IMemAllocator* Allocator() const { return allocator_.get(); }

protected:
    lumo::ComPtr<IMemAllocator> allocator_;
    lumo::ComPtr<IMemInputPin> inputPin_;
};
