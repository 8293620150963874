/*
 * Implements the mixer's pins and its mixing engine. Input pins forward every streaming call to
 * CAudioMixer with their index. The output pin offers and accepts only the format fixed by another
 * connected pin, and passes seeking to input 0's upstream. Receive places each sample's frames in
 * that input's pending buffer at the frame position its time stamp gives. MixAvailable then sums
 * the span that all live inputs cover, in chunks of a tenth of a second, and delivers it. Flushes
 * are counted across inputs so that downstream sees one BeginFlush/EndFlush pair. Per-input state
 * is reset on Stop, on the last EndFlush and on Pause from stopped.
 */
#include "AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace lumo::audio {

namespace {

// Pin names count from 1: index 0 gives "In1" and index 2 gives "In3". The digits are widened one
// character at a time.
std::u16string InputName(int index) {
    std::u16string name = u"In";
    for (char c : std::to_string(index + 1)) name.push_back(char16_t(c));
    return name;
}

}  // namespace

// ---- input pin ----

CMixerInputPin::CMixerInputPin(CAudioMixer* mixer, int index, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin("mixer input pin", mixer, mixer->StateLock(), hr, name), mixer_(mixer), index_(index) {}

HRESULT CMixerInputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    auto f = ParsePcmType(*mt);
    if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
    PcmFormat fixed;
    // `this` is excluded so that a pin is not compared with its own current type. Any other
    // connected pin fixes the format, and a different format is refused.
    if (mixer_->ConnectedFormat(&fixed, this) && !(fixed == *f)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMixerInputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pin);
    // When the highest-numbered input connects, InputConnected adds a further pin.
    if (SUCCEEDED(hr)) mixer_->InputConnected(index_);
    return hr;
}

HRESULT CMixerInputPin::OnReceive(IMediaSample* sample) { return mixer_->Receive(index_, sample); }
HRESULT CMixerInputPin::OnEndOfStream() { return mixer_->EndOfStream(index_); }
HRESULT CMixerInputPin::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return mixer_->NewSegment(start, stop, rate);
}
HRESULT CMixerInputPin::OnBeginFlush() { return mixer_->BeginFlush(); }
HRESULT CMixerInputPin::OnEndFlush() { return mixer_->EndFlush(index_); }
// Wakes every thread waiting in Receive so that it rechecks its flush and stop conditions.
void CMixerInputPin::Unblock() { mixer_->Unblock(); }

// ---- output pin ----

CMixerOutputPin::CMixerOutputPin(CAudioMixer* mixer, HRESULT* hr)
    : CBaseOutputPin("mixer output pin", mixer, mixer->StateLock(), hr, u"Out"), mixer_(mixer),
      seeking_(std::make_unique<CPosPassThru>(static_cast<IPin*>(this), mixer->GetPin(0))) {}

HRESULT CMixerOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Seeking goes through the pass-through built in the constructor on input 0, which reaches
    // that input's upstream.
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(seeking_.get(), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMixerOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    auto f = ParsePcmType(*mt);
    PcmFormat fixed;
    // With no connected pin to fix the format, every type is refused.
    if (!f || !mixer_->ConnectedFormat(&fixed, this) || !(fixed == *f)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMixerOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    PcmFormat fixed;
    // Exactly one type is offered: the fixed format.
    if (position != 0 || !mixer_->ConnectedFormat(&fixed, this)) return VFW_S_NO_MORE_ITEMS;
    *mt = MakePcmType(fixed);
    return S_OK;
}

HRESULT CMixerOutputPin::CheckConnect(IPin* pin) {
    PcmFormat fixed;
    if (!mixer_->ConnectedFormat(&fixed, this)) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

// Example: at 44100 Hz, (44100 + 9) / 10 = 4410 frames; with 16-bit stereo (4 bytes) that is 17640
// bytes. Rounding up keeps each buffer at least as large as MixAvailable's chunk, which rounds
// down.
HRESULT CMixerOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    PcmFormat fixed;
    if (!mixer_->ConnectedFormat(&fixed, this)) return VFW_E_NOT_CONNECTED;
    // One chunk (a tenth of a second) per buffer.
    return SetPcmBuffers(allocator, request, LONG((fixed.rate + 9) / 10) * fixed.BytesPerFrame());
}

// ---- filter ----

CUnknown* CAudioMixer::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* f = new (std::nothrow) CAudioMixer(outer, hr);
    // The nothrow new yields null on failure, and the caller gets E_OUTOFMEMORY.
    if (!f && hr) *hr = E_OUTOFMEMORY;
    return f;
}

CAudioMixer::CAudioMixer(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("audio mixer", outer, &stateLock_, CLSID_LumoAudioMixer) {
    HRESULT result = S_OK;
    // The mixer starts with two inputs; InputConnected adds more.
    for (int i = 0; i < 2; ++i) {
        const std::u16string name = InputName(i);
        inputs_[size_t(i)] = std::make_unique<CMixerInputPin>(this, i, &result, name.c_str());
    }
    inputCount_ = 2;
    // Built after the inputs and after inputCount_ is set, because its seeking pass-through takes
    // GetPin(0).
    output_ = std::make_unique<CMixerOutputPin>(this, &result);
    if (hr) *hr = result;
}

CAudioMixer::~CAudioMixer() = default;

// Inputs come first and the output is last, so the output's index moves each time an input is
// added.
int CAudioMixer::GetPinCount() { return inputCount_.load() + 1; }

CBasePin* CAudioMixer::GetPin(int n) {
    const int inputs = inputCount_.load();
    if (n >= 0 && n < inputs) return inputs_[size_t(n)].get();
    if (n == inputs) return output_.get();
    return nullptr;
}

bool CAudioMixer::ConnectedFormat(PcmFormat* format, const CBasePin* except) const {
    // Inputs are checked in index order, then the output; the first pin whose type parses as PCM
    // decides.
    for (int i = 0; i < inputCount_.load(); ++i) {
        const CMixerInputPin* pin = InputAt(i);
        if (pin == except || !pin->IsConnected()) continue;
        if (auto f = ParsePcmType(pin->CurrentMediaType())) {
            *format = *f;
            return true;
        }
    }
    if (output_ && output_.get() != except && output_->IsConnected())
        if (auto f = ParsePcmType(output_->CurrentMediaType())) {
            *format = *f;
            return true;
        }
    return false;
}

void CAudioMixer::InputConnected(int index) {
    const int count = inputCount_.load();
    // Only connecting the last pin adds another, up to kMaxInputs. With two pins, connecting In2
    // (index 1) adds In3.
    if (index != count - 1 || count >= kMaxInputs) return;
    HRESULT hr = S_OK;
    const std::u16string name = InputName(count);
    inputs_[size_t(count)] = std::make_unique<CMixerInputPin>(this, count, &hr, name.c_str());
    // The count rises only after the pin is stored, so GetPin never returns an index that has no
    // pin.
    inputCount_ = count + 1;
}

HRESULT CAudioMixer::Pause() {
    {
        CAutoLock lock(stateLock_);
        // format_ is read by streaming threads without a lock, so it changes only here, while
        // stopped and before streaming starts.
        if (IsStopped()) {
            PcmFormat f;
            if (ConnectedFormat(&f, nullptr)) format_ = f;
            ResetStreams();
        }
    }
    return CBaseFilter::Pause();
}

HRESULT CAudioMixer::Stop() {
    HRESULT hr = CBaseFilter::Stop();
    // Runs after the base Stop, so that threads woken in Receive see IsStopped and leave their
    // wait.
    ResetStreams();
    return hr;
}

void CAudioMixer::ResetStreams() {
    std::lock_guard lock(mixMutex_);
    for (Input& s : streams_) s = Input{};
    mixed_ = 0;
    endSent_ = false;
    segmentSent_ = false;
    flushing_ = 0;
    mixChanged_.notify_all();
}

HRESULT CAudioMixer::Receive(int index, IMediaSample* sample) {
    // With no downstream connection or no known format, samples are dropped with success.
    if (!output_->IsConnected() || format_.channels == 0) return S_OK;
    const int channels = format_.channels;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Whole frames only; trailing bytes of a partial frame are ignored.
    const int64_t frames = sample->GetActualDataLength() / format_.BytesPerFrame();
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = sample->GetTime(&start, &stop);
    {
        std::lock_guard lock(mixMutex_);
        Input& s = streams_[size_t(index)];
        if (s.ended) return S_OK;
        // written is the frame number just after the last one this input holds.
        const int64_t written = s.End(channels);
        int64_t at = written;
        if (t == S_OK || t == VFW_S_NO_STOP_TIME) {
            // Example: at 48000 Hz, a start of 10,000,000 gives frame 48000. With written at 47999
            // the frames go at 47999; with written at 47000, 1000 silent frames come first.
            const int64_t stamped = std::llround(double(start) * format_.rate / double(UNITS));
            // Small differences are rounding; a gap becomes silence, an overlap is cut.
            if (std::llabs(stamped - written) > 1) at = stamped;
        }
        // Overlap example: at = 47500, written = 48000 and 1024 frames give skip = 500, so 524
        // frames are appended from 48000.
        const int64_t skip = at < written ? std::min(frames, written - at) : 0;
        if (at > written) s.pending.resize(s.pending.size() + size_t(at - written) * size_t(channels), 0.0f);
        if (frames > skip)
            AppendAsFloat(format_, data + skip * format_.BytesPerFrame(), size_t(frames - skip), s.pending);
    }
    HRESULT hr = S_OK;
    {
        // Taken after mixMutex_ is released, to keep the order deliverMutex_ before mixMutex_.
        std::lock_guard deliver(deliverMutex_);
        hr = MixAvailable();
    }
    // Ahead of the others: wait until the output catches up.
    std::unique_lock lock(mixMutex_);
    CMixerInputPin* pin = InputAt(index);
    // Waits while this input is more than MaxLead frames (one second) past the output. Mixing
    // progress, a flush, Stop, Unblock and EndOfStream wake it.
    while (streams_[size_t(index)].End(channels) - mixed_ > MaxLead() && !pin->IsFlushing() && !IsStopped() &&
           flushing_ == 0)
        mixChanged_.wait(lock);
    return hr;
}

HRESULT CAudioMixer::EndOfStream(int index) {
    {
        std::lock_guard lock(mixMutex_);
        // An ended input no longer holds the mix target back, and waiting inputs are woken to
        // recheck.
        streams_[size_t(index)].ended = true;
        mixChanged_.notify_all();
    }
    std::lock_guard deliver(deliverMutex_);
    return MixAvailable();
}

HRESULT CAudioMixer::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard deliver(deliverMutex_);
    {
        std::lock_guard lock(mixMutex_);
        // Only the first NewSegment after a reset goes downstream; the last EndFlush and
        // ResetStreams clear the flag.
        if (segmentSent_) return S_OK;
        segmentSent_ = true;
    }
    return output_->DeliverNewSegment(start, stop, rate);
}

HRESULT CAudioMixer::BeginFlush() {
    bool first = false;
    {
        std::lock_guard lock(mixMutex_);
        // Only the first input to begin flushing passes BeginFlush downstream. The notify releases
        // threads waiting in Receive.
        first = flushing_++ == 0;
        mixChanged_.notify_all();
    }
    return first ? output_->DeliverBeginFlush() : S_OK;
}

HRESULT CAudioMixer::EndFlush(int index) {
    bool last = false;
    {
        // Both locks are taken in the documented order, so no mix runs while the streams are
        // reset.
        std::lock_guard deliver(deliverMutex_);
        std::lock_guard lock(mixMutex_);
        streams_[size_t(index)] = Input{};
        // The last input to leave its flush resets every stream and alone passes EndFlush
        // downstream.
        if (flushing_ > 0) last = --flushing_ == 0;
        if (last) {
            // The next segment starts afresh for every input.
            for (Input& s : streams_) s = Input{};
            mixed_ = 0;
            endSent_ = false;
            segmentSent_ = false;
        }
    }
    return last ? output_->DeliverEndFlush() : S_OK;
}

void CAudioMixer::Unblock() {
    std::lock_guard lock(mixMutex_);
    mixChanged_.notify_all();
}

HRESULT CAudioMixer::MixAvailable() {
    const int channels = format_.channels;
    // A tenth of a second, at least one frame: 44100 Hz gives 4410.
    const int64_t chunkFrames = std::max(1, format_.rate / 10);
    for (;;) {
        int64_t first = 0, count = 0;
        bool sendEnd = false;
        {
            std::lock_guard lock(mixMutex_);
            if (flushing_ > 0 || IsStopped()) return S_OK;
            bool any = false, allEnded = true;
            int64_t lowest = INT64_MAX, highest = 0;
            for (int i = 0; i < inputCount_.load(); ++i) {
                if (!IsConnectedInput(i)) continue;
                const Input& s = streams_[size_t(i)];
                any = true;
                highest = std::max(highest, s.End(channels));
                if (!s.ended) {
                    allEnded = false;
                    lowest = std::min(lowest, s.End(channels));
                }
            }
            if (!any) return S_OK;
            // While any input is live, output stops at the lowest live end; once all have ended,
            // it runs to the highest end so that the longest tail is sent. Example: ends at 9000
            // (live) and 12000 (ended) give 9000.
            const int64_t target = allEnded ? highest : lowest;
            if (target <= mixed_) {
                // With nothing left to mix, end of stream is sent once, and only after every
                // connected input has ended.
                if (!allEnded || endSent_) return S_OK;
                endSent_ = true;
                sendEnd = true;
            } else {
                first = mixed_;
                // Example: mixed_ 9000, target 13000 and chunk 4410 give 4000 frames.
                count = std::min(target - mixed_, chunkFrames);
                chunk_.assign(size_t(count) * size_t(channels), 0.0f);
                for (int i = 0; i < inputCount_.load(); ++i) {
                    if (!IsConnectedInput(i)) continue;
                    Input& s = streams_[size_t(i)];
                    // Each input adds only the frames it holds inside the chunk; an input that is
                    // short or starts late leaves zeros there.
                    const int64_t from = std::max(first, s.base), to = std::min(first + count, s.End(channels));
                    for (int64_t f = from; f < to; ++f)
                        for (int c = 0; c < channels; ++c)
                            chunk_[size_t((f - first) * channels + c)] +=
                                s.pending[size_t((f - s.base) * channels + c)];
                    // Forget what is mixed.
                    const int64_t done = std::min(first + count, s.End(channels)) - s.base;
                    if (done > 0) {
                        s.pending.erase(s.pending.begin(), s.pending.begin() + ptrdiff_t(done * channels));
                        s.base += done;
                    }
                    // Keeps an emptied input's end from lagging behind mixed_, so the next untimed
                    // sample it receives lands at the current output position.
                    if (s.base < first + count && s.pending.empty()) s.base = first + count;
                }
                mixed_ = first + count;
                // Wakes inputs waiting because they led the output.
                mixChanged_.notify_all();
            }
        }
        // Delivery happens outside mixMutex_, holding deliverMutex_ only.
        if (sendEnd) return output_->DeliverEndOfStream();
        IMediaSample* raw = nullptr;
        HRESULT hr = output_->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        auto sample = lumo::ComPtr<IMediaSample>::Adopt(raw);
        const LONG bytes = LONG(count) * format_.BytesPerFrame();
        // A buffer smaller than the chunk makes MixAvailable fail.
        if (sample->GetSize() < bytes) return E_UNEXPECTED;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        StoreFromFloat(format_, chunk_.data(), size_t(count), p);
        sample->SetActualDataLength(bytes);
        // Times follow from frame counts: 4410 frames at 44100 Hz run from 0 to 1,000,000.
        REFERENCE_TIME start = first * UNITS / format_.rate, stop = (first + count) * UNITS / format_.rate;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        // Only a stream's first chunk is marked as a discontinuity.
        sample->SetDiscontinuity(first == 0);
        hr = output_->Deliver(sample.get());
        // Any result other than S_OK, S_FALSE included, ends the loop and is returned.
        if (hr != S_OK) return hr;
    }
}

}  // namespace lumo::audio
