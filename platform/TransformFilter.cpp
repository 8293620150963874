/*
 * Implements the two pins of a one-in, one-out transform filter and the shared plumbing between
 * them. Each pin forwards its connection steps and stream calls to the owning CTransformFilter.
 * The filter settles media types through the subclass's CheckInputType, CheckTransform and
 * GetMediaType, and makes output through Transform. The output side works only after the input is
 * connected, because output types are derived from the input type. For each sample, Receive takes
 * an output buffer, copies its timing and flags, runs Transform and delivers the result; Pause and
 * Stop pair StartStreaming with StopStreaming through the streaming_ flag.
 */
#include "platform/TransformFilter.h"

// ---- input pin ----

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, filter->StateLock(), hr, name), transform_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = transform_->CheckInputType(mt);
    // A success code other than S_OK, such as S_FALSE, counts as a refusal and becomes
    // VFW_E_TYPE_NOT_ACCEPTED; real failure codes pass through unchanged.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    // An output already connected must still fit.
    CTransformOutputPin* out = transform_->OutputPin();
    // When the input reconnects while the output stays connected, the new input type is checked
    // against the output's current type here, before it is set.
    if (out && out->IsConnected()) return transform_->CheckTransform(mt, &out->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    // The base pin records the type first, so the subclass hook only sees types the base accepted.
    return FAILED(hr) ? hr : transform_->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pin);
    // The subclass hook runs before the base check and can veto the connection.
    return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, pin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_INPUT);
    // The hook's result is ignored, so the base pin always disconnects.
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::OnReceive(IMediaSample* sample) {
    HRESULT hr = transform_->Receive(sample);
    // VFW_E_WRONG_STATE and VFW_E_NOT_COMMITTED come up while the filter is stopping and its
    // allocators are decommitted, so they are returned without marking a run-time error. Every
    // other failure, including one from Transform through Receive, is marked.
    if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) SetRunTimeError();
    return hr;
}

HRESULT CTransformInputPin::OnEndOfStream() { return transform_->EndOfStream(); }

HRESULT CTransformInputPin::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return transform_->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::OnBeginFlush() { return transform_->BeginFlush(); }
HRESULT CTransformInputPin::OnEndFlush() { return transform_->EndFlush(); }
// Forwarded directly, with no lock, so that a Transform blocked on a wait of its own can be woken.
void CTransformInputPin::Unblock() { transform_->Unblock(); }

// ---- output pin ----

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, filter->StateLock(), hr, name), transform_(filter),
      seeking_(std::make_unique<CPosPassThru>(static_cast<IPin*>(this), filter->InputPin())) {}

// IMediaSeeking is answered by the pass-through the constructor builds around the input pin, so
// seek requests from downstream reach the upstream filter; every other interface comes from the
// base pin.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(seeking_.get(), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* in = transform_->InputPin();
    // With no input connected there is no type to transform from, so every output type is refused.
    if (!in->IsConnected()) return E_INVALIDARG;
    HRESULT hr = transform_->CheckTransform(&in->CurrentMediaType(), mt);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    // Without an input the type list is simply empty instead of an error; otherwise position goes
    // to the subclass unchanged.
    if (!transform_->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return transform_->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(mt);
    return FAILED(hr) ? hr : transform_->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    // The output type depends on the input's.
    if (!transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
    // Runs after the input test, so the hook never sees an output connection without an input
    // type.
    HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // The subclass alone decides the buffer count and size written into request.
    return transform_->DecideBufferSize(allocator, request);
}

// ---- filter ----

CTransformFilter::CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &filterLock_, clsid) {
    HRESULT hr = S_OK;
    // The input is created first because the output pin's constructor passes filter->InputPin() to
    // its seeking pass-through; if the two lines were swapped, that pointer would still be null.
    input_ = std::make_unique<CTransformInputPin>("transform input pin", this, &hr, u"XForm In");
    output_ = std::make_unique<CTransformOutputPin>("transform output pin", this, &hr, u"XForm Out");
}

CTransformFilter::~CTransformFilter() = default;

CBasePin* CTransformFilter::GetPin(int n) {
    // Index 0 is the input and 1 is the output; any other index, including a negative one, yields
    // null.
    if (n == 0) return input_.get();
    if (n == 1) return output_.get();
    return nullptr;
}

// The default hooks accept everything.
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION dir, IPin*) {
    // A new input type may need the output to reconnect: here it must still fit.
    if (dir == PINDIR_INPUT && output_->IsConnected()) {
        // Any answer other than S_OK, whether success or failure, is collapsed into
        // VFW_E_TYPE_NOT_ACCEPTED.
        HRESULT hr = CheckTransform(&input_->CurrentMediaType(), &output_->CurrentMediaType());
        if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    // On success the caller is responsible for the buffer in *out; once Stop has decommitted the
    // allocator, this call fails.
    HRESULT hr = output_->GetDeliveryBuffer(out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT t = in->GetTime(&start, &stop);
    // S_OK copies both times, VFW_S_NO_STOP_TIME copies only the start, and any other result
    // leaves the output sample untimed.
    if (t == S_OK) (*out)->SetTime(&start, &stop);
    else if (t == VFW_S_NO_STOP_TIME) (*out)->SetTime(&start, nullptr);
    LONGLONG ms = 0, me = 0;
    // Media times are copied only when both are present.
    if (in->GetMediaTime(&ms, &me) == S_OK) (*out)->SetMediaTime(&ms, &me);
    (*out)->SetSyncPoint(in->IsSyncPoint() == S_OK);
    (*out)->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    (*out)->SetPreroll(in->IsPreroll() == S_OK);
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    if (!output_->IsConnected()) return S_OK;  // nothing downstream: drop
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    lumo::ComPtr<IMediaSample> holder = lumo::ComPtr<IMediaSample>::Adopt(out);
    hr = Transform(sample, out);
    // S_FALSE means the subclass chose to drop this sample: nothing is delivered, and upstream
    // sees success so streaming continues.
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) {
        // The graph learns of the failure through EC_ERRORABORT, and the error goes back to
        // OnReceive, which marks the run-time error.
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return output_->Deliver(out);
}

HRESULT CTransformFilter::EndOfStream() {
    // With no output connected, end of stream, flushes and new segments are swallowed with S_OK,
    // in line with Receive dropping samples.
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!output_->IsConnected()) return S_OK;
    return output_->DeliverNewSegment(start, stop, rate);
}

HRESULT CTransformFilter::Stop() {
    HRESULT hr = S_OK;
    {
        CAutoLock lock(*lock_);
        // Both allocators fail further buffers at once.
        hr = StopPins();
        // S_FALSE from StopPins ends Stop here with success, skipping the stream lock and
        // StopStreaming.
        if (hr == S_FALSE) return S_OK;
    }
    // Without the state lock: a Transform in work may take it.
    std::lock_guard<std::mutex> stream(input_->StreamLock());
    // Stream lock, then state lock, as the declared order requires; taking the state lock first
    // while a Transform holds the stream lock and waits for the state lock would deadlock.
    CAutoLock lock(*lock_);
    // The flag ensures StopStreaming runs only after a StartStreaming, and only once.
    if (streaming_) {
        HRESULT s = StopStreaming();
        // A failure from StopPins takes precedence over StopStreaming's result.
        if (SUCCEEDED(hr)) hr = s;
        streaming_ = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(*lock_);
    // StartStreaming runs only on the Stopped-to-Paused step with both pins connected; pausing
    // from Running does not start it again.
    if (state_ == State_Stopped && input_->IsConnected() && output_->IsConnected() && !streaming_) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr)) return hr;
        streaming_ = true;
    }
    HRESULT hr = CBaseFilter::Pause();
    // If the base transition fails, streaming is undone so StartStreaming and StopStreaming stay
    // paired; StopStreaming's result is dropped in favour of the Pause error.
    if (FAILED(hr) && streaming_) {
        StopStreaming();
        streaming_ = false;
    }
    return hr;
}
