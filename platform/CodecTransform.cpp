/*
 * Runs the streaming side of a one-in, one-out codec filter. Each upstream call takes codecLock_,
 * returns early when the output is unconnected or a failure is latched, and then runs the subclass
 * hook: Process, Drain, Flush or OnNewSegment. The hooks send results through DeliverOutput, which
 * copies bytes into a sample from NewOutputSample and hands it to DeliverSample; DeliverSample
 * counts preroll outputs and drops them instead of sending them. failed_ latches the first real
 * error so it is reported once, and EndFlush and Stop clear it. refused_ carries a downstream
 * S_FALSE from DeliverSample back into Receive's return value.
 */
#include "platform/CodecTransform.h"

#include <cstring>

CCodecTransform::CCodecTransform(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CTransformFilter(objectName, outer, clsid) {}

HRESULT CCodecTransform::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Default hook: it passes the segment straight downstream and runs with codecLock_ held,
    // because NewSegment calls it.
    return output_->DeliverNewSegment(start, stop, rate);
}

// Returns hr unchanged on every path. Only the first real error since the last flush or stop marks
// the input pin and raises EC_ERRORABORT, so a codec that fails on many samples reports once.
HRESULT CCodecTransform::Fail(HRESULT hr) {
    // A stop (decommitted allocators) or a flush under way is no error.
    if (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE || input_->IsFlushing() || IsStopped()) return hr;
    if (!failed_) {
        failed_ = true;
        input_->SetRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

HRESULT CCodecTransform::Receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> lock(codecLock_);
    // With nothing downstream the sample is accepted and dropped, so upstream keeps streaming.
    if (!output_->IsConnected()) return S_OK;
    if (failed_) return VFW_E_RUNTIME_ERROR;
    // Reset for each sample, so the S_FALSE below reflects only Deliver calls made while this
    // sample was processed.
    refused_ = false;
    HRESULT hr = Process(sample);
    if (FAILED(hr)) return Fail(hr);
    // Downstream wants no more: tell upstream.
    return refused_ ? S_FALSE : S_OK;
}

HRESULT CCodecTransform::EndOfStream() {
    std::lock_guard<std::mutex> lock(codecLock_);
    if (!output_->IsConnected()) return S_OK;
    if (failed_) return VFW_E_RUNTIME_ERROR;
    // Drain runs before DeliverEndOfStream, so the outputs it still delivers arrive ahead of the
    // end of stream.
    HRESULT hr = Drain();
    if (FAILED(hr)) return Fail(hr);
    return output_->DeliverEndOfStream();
}

HRESULT CCodecTransform::BeginFlush() {
    // When unconnected there is nothing to pass on; the codec's held data is still forgotten later
    // by EndFlush.
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverBeginFlush();
}

HRESULT CCodecTransform::EndFlush() {
    std::lock_guard<std::mutex> lock(codecLock_);
    Flush();
    // Cleared after Flush and before the connection check, so even an unconnected filter accepts
    // samples again after the flush.
    failed_ = false;
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverEndFlush();
}

HRESULT CCodecTransform::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard<std::mutex> lock(codecLock_);
    if (!output_->IsConnected()) return S_OK;
    return OnNewSegment(start, stop, rate);
}

HRESULT CCodecTransform::Stop() {
    // Read before the base Stop changes the state, so Flush runs only when a paused or running
    // stream actually ended.
    const bool wasStopped = IsStopped();
    HRESULT hr = CTransformFilter::Stop();
    // Taken only after the base Stop, so a Receive blocked on a buffer has already failed out and
    // released the lock.
    std::lock_guard<std::mutex> lock(codecLock_);
    // What the codec held belongs to the run that ended.
    if (!wasStopped) Flush();
    failed_ = false;
    return hr;
}

HRESULT CCodecTransform::NewOutputSample(LONG size, IMediaSample** sample) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    IMemAllocator* allocator = output_->Allocator();
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES props{};
    allocator->GetProperties(&props);
    // Fits the agreed buffers, e.g. with cbBuffer 65536 a size of 4000 takes this path and a size
    // of 70000 goes on to the private allocator.
    if (size <= props.cbBuffer) return output_->GetDeliveryBuffer(sample, nullptr, nullptr, 0);
    // Larger than the agreed buffers: a one-buffer allocator of its own,
    // decommitted at once so that it goes with the sample.
    lumo::ComPtr<IMemAllocator> own;
    HRESULT hr = CMemAllocator::Create(own.Put());
    if (FAILED(hr)) return hr;
    // One buffer of exactly size bytes, alignment 1, no prefix.
    ALLOCATOR_PROPERTIES request{1, size, 1, 0}, actual{};
    hr = own->SetProperties(&request, &actual);
    if (SUCCEEDED(hr)) hr = own->Commit();
    if (SUCCEEDED(hr)) hr = own->GetBuffer(sample, nullptr, nullptr, 0);
    // Runs whether or not the steps above succeeded; hr keeps the first failure.
    own->Decommit();
    return hr;
}

HRESULT CCodecTransform::DeliverSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT t = sample->GetTime(&start, &stop);
    // Preroll when flagged, when both times are set and stop is at or before 0 (start -400000,
    // stop 0 is dropped; stop 1 is delivered), or when only a start is set and it is negative.
    const bool preroll =
        sample->IsPreroll() == S_OK || (t == S_OK && stop <= 0) || (t == VFW_S_NO_STOP_TIME && start < 0);
    if (preroll) {
        ++prerollDropped_;
        return S_OK;
    }
    HRESULT hr = output_->Deliver(sample);
    // Remembered for Receive, which then answers S_FALSE upstream; the hook also gets the S_FALSE
    // here.
    if (hr == S_FALSE) refused_ = true;
    return hr;
}

HRESULT CCodecTransform::DeliverOutput(const void* data, LONG size, const REFERENCE_TIME* start,
                                       const REFERENCE_TIME* stop, bool sync, bool discontinuity) {
    // Size 0 with null data is allowed and delivers an empty sample.
    if (size < 0 || (size > 0 && !data)) return E_INVALIDARG;
    IMediaSample* raw = nullptr;
    HRESULT hr = NewOutputSample(size, &raw);
    if (FAILED(hr)) return hr;
    auto sample = lumo::ComPtr<IMediaSample>::Adopt(raw);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Skipped for size 0, so a null data pointer is never read.
    if (size > 0) std::memcpy(p, data, size_t(size));
    sample->SetActualDataLength(size);
    // A null start leaves the sample untimed even if stop is given; a null stop sets the start
    // alone.
    REFERENCE_TIME s = start ? *start : 0, e = stop ? *stop : 0;
    if (start) sample->SetTime(&s, stop ? &e : nullptr);
    sample->SetSyncPoint(sync);
    sample->SetDiscontinuity(discontinuity);
    return DeliverSample(sample.get());
}
