/*
 * Bridges the input pin's callbacks to a renderer filter that owns it, and manages that renderer's
 * start and stop of streaming and its end-of-stream events. The pin forwards media type checks,
 * samples, end of stream and flushes to CBaseRenderer. The renderer keeps eos_, completeSent_ and
 * errorReported_ under eosLock_, so that EC_COMPLETE and EC_ERRORABORT each go out at most once
 * between resets. Pause from Stopped starts streaming, Run sends a completion that arrived while
 * paused, and Stop waits on the stream lock before it stops streaming.
 */
#include "platform/RendererFilter.h"

// ---- input pin ----

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin("renderer input pin", renderer, renderer->StateLock(), hr, name), renderer_(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return renderer_->CheckMediaType(mt); }

// The base pin takes the type first, and the renderer is told only once the base has accepted it.
HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    return FAILED(hr) ? hr : renderer_->SetMediaType(mt);
}

HRESULT CRendererInputPin::OnReceive(IMediaSample* sample) {
    HRESULT hr = renderer_->Receive(sample);
    // A sample that arrives while the filter stops is refused, not an error.
    if (FAILED(hr) && hr != VFW_E_WRONG_STATE) SetRunTimeError();
    return hr;
}

HRESULT CRendererInputPin::OnEndOfStream() { return renderer_->EndOfStream(); }
HRESULT CRendererInputPin::OnBeginFlush() { return renderer_->BeginFlush(); }
HRESULT CRendererInputPin::OnEndFlush() { return renderer_->EndFlush(); }
void CRendererInputPin::Unblock() { renderer_->Unblock(); }

// The renderer can refuse the connection before the base pin completes it.
HRESULT CRendererInputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = renderer_->CompleteConnect(pin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pin);
}

HRESULT CRendererInputPin::BreakConnect() {
    renderer_->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

// ---- filter ----

CBaseRenderer::CBaseRenderer(const char* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* hr, LPCWSTR pinName)
    : CBaseFilter(objectName, outer, &filterLock_, clsid) {
    // The pin must exist first, because the seeking object is given it to forward IMediaSeeking
    // calls upstream.
    input_ = std::make_unique<CRendererInputPin>(this, hr, pinName);
    seeking_ = std::make_unique<CPosPassThru>(static_cast<IBaseFilter*>(this), input_.get());
}

CBaseRenderer::~CBaseRenderer() = default;

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMFilterMiscFlags) return lumo::GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // IMediaSeeking is answered by the pass-through object, not by the filter itself.
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(seeking_.get(), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? input_.get() : nullptr; }

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) { return S_OK; }
HRESULT CBaseRenderer::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBaseRenderer::BreakConnect() { return S_OK; }

bool CBaseRenderer::EndOfStreamReached() const {
    std::lock_guard<std::mutex> lock(eosLock_);
    return eos_;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(*lock_);
    // Leaving Stopped clears all three flags, which lets a new run report one error and one
    // completion. Streaming starts only when the pin is connected.
    if (state_ == State_Stopped) {
        {
            std::lock_guard<std::mutex> eos(eosLock_);
            eos_ = completeSent_ = errorReported_ = false;
        }
        if (input_->IsConnected() && !streaming_) {
            HRESULT hr = OnStartStreaming();
            if (FAILED(hr)) return hr;
            streaming_ = true;
        }
    }
    HRESULT hr = CBaseFilter::Pause();
    // If the base Pause fails, streaming is undone, so the filter is left stopped as it was
    // before.
    if (FAILED(hr) && streaming_) {
        OnStopStreaming();
        streaming_ = false;
    }
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock lock(*lock_);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    // An end of stream that arrived while paused is sent as EC_COMPLETE now.
    SendCompleteIfDue();
    return S_OK;
}

HRESULT CBaseRenderer::Stop() {
    HRESULT hr = S_OK;
    {
        CAutoLock lock(*lock_);
        hr = StopPins();
        // S_FALSE from StopPins ends Stop with S_OK, without waiting on the stream lock or calling
        // OnStopStreaming.
        if (hr == S_FALSE) return S_OK;
    }
    // Wait for a sample in work without the state lock, then let the filter
    // close what it opened.
    std::lock_guard<std::mutex> stream(input_->StreamLock());
    CAutoLock lock(*lock_);
    if (streaming_) {
        HRESULT s = OnStopStreaming();
        // An error from StopPins takes priority over one from OnStopStreaming.
        if (SUCCEEDED(hr)) hr = s;
        streaming_ = false;
    }
    std::lock_guard<std::mutex> eos(eosLock_);
    // errorReported_ is left set here; it is cleared at the next Pause from Stopped.
    eos_ = completeSent_ = false;
    return hr;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    // Checks are made in order: stopped, then past end of stream, then render. Only the first
    // failure of a run sends EC_ERRORABORT, while every failure is still returned upstream.
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    {
        std::lock_guard<std::mutex> eos(eosLock_);
        if (eos_) return VFW_E_SAMPLE_REJECTED_EOS;
    }
    HRESULT hr = DoRenderSample(sample);
    if (FAILED(hr)) {
        bool report = false;
        {
            std::lock_guard<std::mutex> eos(eosLock_);
            report = !errorReported_;
            errorReported_ = true;
        }
        if (report) NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

void CBaseRenderer::SendCompleteIfDue() {
    std::lock_guard<std::mutex> eos(eosLock_);
    // The check and completeSent_ are under one lock, so Run and EndOfStream racing send
    // EC_COMPLETE only once. While paused nothing is sent, and Run retries.
    if (!eos_ || completeSent_ || state_ != State_Running) return;
    completeSent_ = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT CBaseRenderer::EndOfStream() {
    {
        std::lock_guard<std::mutex> eos(eosLock_);
        eos_ = true;
    }
    SendCompleteIfDue();
    return S_OK;
}

// Clearing eos_ and completeSent_ lets samples flow again after the flush and allows a fresh
// EC_COMPLETE.
HRESULT CBaseRenderer::BeginFlush() {
    OnBeginFlush();
    std::lock_guard<std::mutex> eos(eosLock_);
    eos_ = completeSent_ = false;
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    OnEndFlush();
    return S_OK;
}
