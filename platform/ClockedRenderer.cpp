#include "platform/ClockedRenderer.h"

#include <algorithm>
#include <chrono>

namespace {

// Longest single wait for a sample's time: the clock may not be ours, so
// the wait is re-checked against it.
constexpr REFERENCE_TIME kMaxWait = 200000;  // 20 ms

bool IsPreroll(IMediaSample* sample, HRESULT timeResult, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (sample->IsPreroll() == S_OK) return true;
    if (timeResult == S_OK) return stop <= 0;
    if (timeResult == VFW_S_NO_STOP_TIME) return start < 0;
    return false;
}

}  // namespace

CClockedRenderer::CClockedRenderer(const char* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* hr,
                                   LPCWSTR pinName)
    : CBaseRenderer(objectName, outer, clsid, hr, pinName) {}

CClockedRenderer::~CClockedRenderer() = default;

HRESULT CClockedRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IQualProp) return lumo::GetInterface(static_cast<IQualProp*>(this), ppv);
    if (riid == IID_IFrameStepTarget) return lumo::GetInterface(static_cast<IFrameStepTarget*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

void CClockedRenderer::Abandon() {
    std::lock_guard<std::mutex> lock(clockMutex_);
    ++generation_;
    clockChanged_.notify_all();
}

HRESULT CClockedRenderer::DoRenderSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = sample->GetTime(&start, &stop);
    if (IsPreroll(sample, t, start, stop)) return S_OK;
    const bool timed = t == S_OK || t == VFW_S_NO_STOP_TIME;

    std::unique_lock<std::mutex> lock(clockMutex_);
    // A sample that passed the pin's check as a flush began belongs to the
    // old segment: it must not become the frame shown after the flush.
    if (flushing_) return S_OK;
    const uint64_t generation = generation_;
    bool presented = false;
    auto present = [&]() -> HRESULT {
        presenting_ = true;
        lock.unlock();
        HRESULT hr = Present(sample);
        lock.lock();
        presenting_ = false;
        clockChanged_.notify_all();
        presented = true;
        // A flush or stop during Present reset the state for the next sample.
        if (generation == generation_) firstPending_ = false;
        if (SUCCEEDED(hr)) {
            ++drawn_;
            havePresented_ = true;
            lastPresented_ = timed ? start : lastPresented_;
            if (t == S_OK && stop > start) frameDuration_ = stop - start;
        }
        return hr;
    };
    for (;;) {
        if (generation != generation_ || mode_ == Mode::Stopped) return S_OK;
        if (mode_ == Mode::Paused) {
            if (!presented && (!steps_.empty() || !shownInPause_)) {
                const bool stepping = !steps_.empty();
                HRESULT hr = present();
                if (FAILED(hr)) return hr;
                // A stop or flush during Present ended the steps.
                if (stepping && generation == generation_ && !steps_.empty()) {
                    if (--steps_.front() == 0) {
                        steps_.pop_front();
                        const REFERENCE_TIME at = lastPresented_;
                        lock.unlock();
                        NotifyEvent(EC_STEP_COMPLETE, FALSE, LONG_PTR(at));
                    }
                    return S_OK;
                }
                if (generation == generation_) shownInPause_ = true;
                clockChanged_.notify_all();
                continue;  // hold it until run, step, flush or stop
            }
            // A step goes on with the next sample.
            if (presented && !steps_.empty()) return S_OK;
            clockChanged_.wait(lock);
            continue;
        }
        // Running.
        if (presented) return S_OK;  // shown while paused
        REFERENCE_TIME now = 0;
        if (!timed || FAILED(StreamTime(now))) return present();
        if (now < start) {
            const REFERENCE_TIME wait = std::min(start - now, kMaxWait);
            clockChanged_.wait_for(lock, std::chrono::microseconds(wait / 10 + 1));
            continue;
        }
        const REFERENCE_TIME end = t == S_OK ? stop : start + frameDuration_;
        if (now > end && !firstPending_) {
            ++dropped_;
            return S_OK;
        }
        return present();
    }
}

HRESULT CClockedRenderer::Pause() {
    {
        std::unique_lock<std::mutex> lock(clockMutex_);
        // A frame being presented as the pause comes is the one on display.
        clockChanged_.wait(lock, [&] { return !presenting_; });
        // From running the frame on display stays; from stopped the first
        // one to come is shown.
        if (mode_ == Mode::Stopped) {
            shownInPause_ = false;
            firstPending_ = true;
            flushing_ = false;
        } else {
            shownInPause_ = true;
        }
        mode_ = Mode::Paused;
        clockChanged_.notify_all();
    }
    HRESULT hr = CBaseRenderer::Pause();
    if (FAILED(hr) && IsStopped()) {
        std::lock_guard<std::mutex> lock(clockMutex_);
        mode_ = Mode::Stopped;
    }
    return hr;
}

HRESULT CClockedRenderer::Run(REFERENCE_TIME start) {
    HRESULT hr = CBaseRenderer::Run(start);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(clockMutex_);
    mode_ = Mode::Running;
    steps_.clear();
    clockChanged_.notify_all();
    return hr;
}

HRESULT CClockedRenderer::Stop() {
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        mode_ = Mode::Stopped;
        steps_.clear();
        ++generation_;
        clockChanged_.notify_all();
    }
    return CBaseRenderer::Stop();
}

void CClockedRenderer::OnBeginFlush() {
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        flushing_ = true;
        shownInPause_ = false;
        firstPending_ = true;
        // A seek ends the steps under way, as a stop does: the frame it shows
        // is the one at its position, not a step past it.
        steps_.clear();
    }
    Abandon();
}

void CClockedRenderer::OnEndFlush() {
    std::lock_guard<std::mutex> lock(clockMutex_);
    flushing_ = false;
}

void CClockedRenderer::Unblock() { Abandon(); }

HRESULT CClockedRenderer::StepFrames(LONG frames) {
    if (frames < 1) return E_INVALIDARG;
    if (EndOfStreamReached()) return S_FALSE;
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (mode_ != Mode::Paused) return S_FALSE;
    steps_.push_back(frames);
    clockChanged_.notify_all();
    return S_OK;
}

HRESULT CClockedRenderer::CancelStepFrames() {
    REFERENCE_TIME at = 0;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        if (steps_.empty()) return S_FALSE;
        steps_.clear();
        at = lastPresented_;
    }
    NotifyEvent(EC_STEP_COMPLETE, TRUE, LONG_PTR(at));
    return S_OK;
}

HRESULT CClockedRenderer::GetState(DWORD msTimeout, FILTER_STATE* state) {
    HRESULT hr = CBaseRenderer::GetState(msTimeout, state);
    if (hr != S_OK || *state != State_Paused || !InputPin()->IsConnected()) return hr;
    // The end of the stream comes without a wake-up: look again now and then.
    constexpr auto kSlice = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    std::unique_lock<std::mutex> lock(clockMutex_);
    for (;;) {
        if (mode_ != Mode::Paused || shownInPause_) return S_OK;
        lock.unlock();
        const bool ended = EndOfStreamReached();
        lock.lock();
        if (ended) return S_OK;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return VFW_S_STATE_INTERMEDIATE;
        clockChanged_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
    }
}

int CClockedRenderer::FramesDrawn() const {
    std::lock_guard<std::mutex> lock(clockMutex_);
    return drawn_;
}

int CClockedRenderer::FramesDropped() const {
    std::lock_guard<std::mutex> lock(clockMutex_);
    return dropped_;
}

bool CClockedRenderer::LastPresented(REFERENCE_TIME* start) const {
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (start) *start = lastPresented_;
    return havePresented_;
}

HRESULT CClockedRenderer::get_FramesDroppedInRenderer(int* frames) {
    if (!frames) return E_POINTER;
    *frames = FramesDropped();
    return S_OK;
}

HRESULT CClockedRenderer::get_FramesDrawn(int* frames) {
    if (!frames) return E_POINTER;
    *frames = FramesDrawn();
    return S_OK;
}

// Rates, jitter and sync offsets are not measured.
HRESULT CClockedRenderer::get_AvgFrameRate(int* rate) {
    if (!rate) return E_POINTER;
    *rate = 0;
    return S_OK;
}

HRESULT CClockedRenderer::get_Jitter(int* jitter) {
    if (!jitter) return E_POINTER;
    *jitter = 0;
    return S_OK;
}

HRESULT CClockedRenderer::get_AvgSyncOffset(int* offset) {
    if (!offset) return E_POINTER;
    *offset = 0;
    return S_OK;
}

HRESULT CClockedRenderer::get_DevSyncOffset(int* deviation) {
    if (!deviation) return E_POINTER;
    *deviation = 0;
    return S_OK;
}
