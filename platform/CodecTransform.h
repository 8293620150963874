#pragma once
// Base of the decoders, the encoders and the sound filter: one input, one
// output, and 0..N output samples per input sample of any size. (The mixer,
// with its many inputs, is a CBaseFilter of its own.)
//
// Threads and locks:
// - The upstream streaming thread calls Receive, EndOfStream and NewSegment
//   (inside the input pin's stream lock); each takes codecLock_ (the receive
//   lock of the codec) and runs the subclass hook under it, so end of stream,
//   a new segment and a flush's end never overlap a sample in work.
// - BeginFlush (control thread) passes the flush downstream without
//   codecLock_, which ends a Deliver or a buffer wait blocked there;
//   EndFlush takes codecLock_, so it waits out the sample in work, then
//   calls Flush and passes the flush's end on.
// - Stop (control thread) decommits the allocators, which ends a wait for a
//   buffer, and then takes codecLock_ to call Flush and clear the failure
//   state.
// Lock order: input stream lock -> codecLock_; the state lock is never
// taken inside codecLock_. Streaming threads never take the state lock;
// control-interface settings of a subclass have their own mutex.
#include "platform/TransformFilter.h"

class CCodecTransform : public CTransformFilter {
public:
    // Contract for subclasses:
    // - Must: CheckInputType, CheckTransform, GetMediaType, DecideBufferSize
    //   (as for CTransformFilter) and Process.
    // - Process, Drain, Flush and OnNewSegment run with codecLock_ held on
    //   a streaming thread (Flush: the thread that ends the flush, or the
    //   control thread at Stop). They send
    //   output only through DeliverOutput / NewOutputSample + DeliverSample,
    //   never take the state lock and never call GetPin, ConnectedTo or
    //   ConnectionMediaType.
    // - May: StartStreaming / StopStreaming (control thread, state lock
    //   held; no hook runs during StopStreaming).
    // Time stamps follow the contract in SourceFilter.h: outputs that end
    // at or before time 0, or carry the preroll flag, are decoded but not
    // delivered.
    CCodecTransform(const char* objectName, IUnknown* outer, REFCLSID clsid);

    // One input sample; S_FALSE or S_OK. An error stops the stream: it is
    // reported once (EC_ERRORABORT) and further samples are refused until a
    // flush or stop.
    virtual HRESULT Process(IMediaSample* input) = 0;
    // End of stream: deliver what the codec still holds.
    virtual HRESULT Drain() { return S_OK; }
    // End of a flush, and Stop: forget what the codec holds.
    virtual void Flush() {}
    virtual HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT Receive(IMediaSample* sample) final;
    HRESULT EndOfStream() final;
    HRESULT BeginFlush() final;
    HRESULT EndFlush() final;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) final;
    HRESULT Transform(IMediaSample*, IMediaSample*) final { return E_UNEXPECTED; }
    // Once no sample is in work: Flush, and clears a reported failure.
    HRESULT Stop() override;

    // Outputs not delivered because they were preroll (for tests).
    long PrerollDropped() const { return prerollDropped_.load(); }

protected:
    // An empty output sample of at least size bytes: from the allocator when
    // it fits its buffers, else one of its own on the heap.
    HRESULT NewOutputSample(LONG size, IMediaSample** sample);
    // Delivers a filled output sample (applies the time-stamp contract).
    HRESULT DeliverSample(IMediaSample* sample);
    // Copies data into a new sample with the given times (null: none) and
    // delivers it.
    HRESULT DeliverOutput(const void* data, LONG size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                          bool sync = true, bool discontinuity = false);

private:
    HRESULT Fail(HRESULT hr);
    std::atomic<long> prerollDropped_{0};
    std::mutex codecLock_;
    bool failed_ = false;   // codecLock_
    bool refused_ = false;  // codecLock_: a Deliver of this sample got S_FALSE
};
