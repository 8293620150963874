#pragma once
// Base classes of filters and pins: state changes, connection negotiation,
// allocator decision, sample reception and delivery.
//
// Threading model of every filter built on these bases:
// - Control thread(s): the graph's state changes, connections, seeking and
//   flushes. They take the filter's state lock (CBaseFilter::StateLock()).
// - Streaming threads: a source pin's thread, or the upstream thread that
//   calls an input pin's Receive/EndOfStream/NewSegment. Streaming threads
//   never take the state lock: Stop holds it while it wakes and joins them.
//   ConnectedTo, ConnectionMediaType, QueryPinInfo and a CSource's GetPin do
//   not take it either, so a streaming thread may call them.
// - Each input pin owns a stream lock (CBaseInputPin::StreamLock()), held
//   while a sample, an end of stream, a new segment or the end of a flush is
//   handled. Lock order: stream lock, then state lock (a Transform may read
//   settings under the filter lock). Stop takes the state lock only to change
//   the state and wake the streaming threads, then waits for the stream lock
//   without it.
// - Control-interface settings that streaming threads read have their own
//   mutex (never the state lock).
// - Guards: state_ and start_ are atomic; a pin's peer and type change only
//   while stopped, under the state lock and the pin's connection lock;
//   ConnectionMediaType reads them under the connection lock. A type change
//   carried by a sample is written on the streaming thread under the
//   connection lock.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/Allocator.h"
#include "platform/MediaType.h"

// A recursive lock, as the filters' locks are re-entered on one thread.
class CCritSec {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void Lock() { lock(); }
    void Unlock() { unlock(); }

private:
    std::recursive_mutex mutex_;
};
using CAutoLock = std::lock_guard<CCritSec>;

class CBasePin;

// Contract for subclasses: implement GetPinCount/GetPin (GetPin must not take
// the state lock: streaming threads call it). Stop, Pause and Run are called
// on the control thread; an override takes the state lock, and a Stop that
// waits for streaming work does so after releasing it (see StopPins).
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
    // Stop makes them inactive (StopPins) and then waits out the work in
    // flight on each input pin's stream lock, without the state lock.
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
    // Under the state lock: marks the filter stopped (new samples are refused)
    // and makes every connected pin inactive (allocators decommitted, blocked
    // streaming threads woken, source threads joined). Returns the first
    // failure; S_FALSE when the filter was stopped already.
    HRESULT StopPins();
    // Without the state lock: returns once no input pin is inside a sample,
    // an end of stream or a flush end.
    void WaitForStreamingIdle();

    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::atomic<REFERENCE_TIME> start_{0};
    CCritSec* lock_;
    CLSID clsid_;

private:
    IFilterGraph* graph_ = nullptr;    // not counted: the graph owns the filter
    IMediaEventSink* sink_ = nullptr;  // not counted, for the same reason
    lumo::ComPtr<IReferenceClock> clock_;
    std::u16string name_;
    mutable std::mutex infoMutex_;
};

class CBasePin : public IPin, public CUnknown {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, PIN_DIRECTION dir);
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

    // The peer and type, read without a lock: for the pin's own streaming
    // thread and for the control thread while stopped. Other threads use
    // ConnectedTo and ConnectionMediaType.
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
    // Sets or clears the peer (and the type) under the connection lock.
    void SetConnected(IPin* pin);
    void ClearConnection();

    CBaseFilter* filter_;
    CCritSec* lock_;
    std::u16string name_;
    PIN_DIRECTION dir_;
    mutable std::mutex connectionLock_;  // connected_ and mt_ (writes, and reads by other threads)
    lumo::ComPtr<IPin> connected_;
    CMediaType mt_;
    // The last new segment: written and read by the streaming thread.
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

// The streaming contract of every input pin.
// - Receive, EndOfStream and NewSegment take the pin's stream lock, check the
//   state (connected, not stopped, not flushing, no run-time error) and call
//   OnReceive / OnEndOfStream / OnNewSegment with the stream lock held, on
//   the upstream streaming thread.
// - BeginFlush (control thread) sets the flushing state, calls Unblock and
//   then OnBeginFlush, without taking the stream lock: it must wake a
//   Receive that blocks (a full queue, a clock wait, the mux engine).
//   OnBeginFlush passes the flush downstream.
// - EndFlush takes the stream lock (so it waits out a receive in flight),
//   calls OnEndFlush, then clears the flushing and error states.
// - Inactive (Stop, under the state lock) decommits the allocator and calls
//   Unblock; it never takes the stream lock.
// A subclass implements the On* hooks and Unblock; it does not override
// Receive, EndOfStream, BeginFlush or EndFlush. OnReceive returns S_OK to go
// on, S_FALSE to ask upstream to stop sending, or an error; after an error
// the pin refuses samples until a flush or a stop (SetRunTimeError).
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
    // Under the stream lock: the checks of every sample (connected,
    // streaming, not flushing, a type change the pin accepts), then OnReceive.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT BreakConnect() override;
    // Clears the flush and error states of a previous run.
    HRESULT Active() override;
    // Decommits the allocator (when there is one: a pull-mode pin has none),
    // which fails any upstream GetBuffer at once, and calls Unblock.
    HRESULT Inactive() override;

    // S_OK when samples may be received; S_FALSE while flushing; an error
    // when stopped, unconnected or after a run-time error.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return flushing_.load(); }
    bool IsReadOnly() const { return readOnly_; }
    IMemAllocator* Allocator() const { return allocator_.get(); }
    // Marks a run-time error: further samples are refused until a flush or stop.
    void SetRunTimeError() { runTimeError_ = true; }
    // Held while a sample, an end of stream, a new segment or a flush end is
    // handled. Taken before the state lock, never while holding it.
    std::mutex& StreamLock() { return streamLock_; }

protected:
    // The subclass hooks; see the contract above.
    virtual HRESULT OnReceive(IMediaSample* sample) {
        (void)sample;
        return S_OK;
    }
    virtual HRESULT OnEndOfStream() { return S_OK; }
    virtual HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
        (void)start, (void)stop, (void)rate;
        return S_OK;
    }
    virtual HRESULT OnBeginFlush() { return S_OK; }
    virtual HRESULT OnEndFlush() { return S_OK; }
    // Wakes a hook that blocks inside the stream lock; called by BeginFlush
    // and Inactive on a control thread, without the stream lock. May be
    // called when nothing waits.
    virtual void Unblock() {}

    std::mutex streamLock_;
    lumo::ComPtr<IMemAllocator> allocator_;  // under the state lock; read by the streaming thread
    bool readOnly_ = false;
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runTimeError_{false};
};

// Contract: a subclass implements DecideBufferSize (control thread, at
// connection). GetDeliveryBuffer, Deliver and the Deliver* calls run on the
// pin's streaming thread (the flushes on the control thread); allocator_ and
// inputPin_ change only while stopped. Active commits the allocator, Inactive
// decommits it, which fails a GetDeliveryBuffer that waits.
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
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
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
