/*
 * Renders PCM audio into an AudioOutput and also acts as the graph's reference clock. SetMediaType
 * turns the connection type into a PcmFormat. OnStartStreaming opens a PulseAudio output, or a
 * silent one when that fails. DoRenderSample trims, scales and writes each sample. Run, Pause,
 * Stop, the flush calls and Unblock change mode_ and generation_ under mutex_ and wake the
 * streaming thread through changed_. GetTime derives the time from the bytes the output reports as
 * played, measured from the stream base that the first written sample sets; otherwise it lets the
 * system clock run on.
 */
#include "AudioRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/DebugOutput.h"

namespace lumo::audio {

namespace {

// Target latency asked of the PulseAudio stream, and the buffer length of the silent output, both
// in milliseconds.
constexpr int kPulseLatencyMs = 80;
constexpr int kSilentBufferMs = 60;

// Steady-clock time in 100-nanosecond units, the unit of REFERENCE_TIME, so GetTime can add
// elapsed system time straight onto its last answer.
int64_t SystemNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

// Multiplies each whole sample of type T by the gain and clamps it to [lo, hi]; a trailing partial
// sample is left as it is. memcpy is used because the buffer need not be aligned for T.
template <class T>
void Scale(uint8_t* data, size_t size, double gain, double lo, double hi) {
    for (size_t i = 0; i + sizeof(T) <= size; i += sizeof(T)) {
        T v;
        std::memcpy(&v, data + i, sizeof(T));
        v = T(std::clamp(double(v) * gain, lo, hi));
        std::memcpy(data + i, &v, sizeof(T));
    }
}

}  // namespace

// Each 2000 below 0 divides the gain by 10: -2000 gives 0.1 and -600 about 0.5. Anything at or
// below -10000 is exact silence rather than 10^-5.
double VolumeToGain(LONG volume) {
    if (volume <= -10000) return 0.0;
    if (volume >= 0) return 1.0;
    return std::pow(10.0, double(volume) / 2000.0);
}

bool PcmFormatOf(const AM_MEDIA_TYPE& mt, PcmFormat* out) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < sizeof(WAVEFORMATEX))
        return false;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
    WORD tag = wfx.wFormatTag;
    // An extensible header names its sample type by a sub-format GUID. Only PCM and IEEE float are
    // mapped onto the plain tags, so the checks below treat both header kinds alike.
    if (tag == kWaveFormatExtensible) {
        // The sub-format GUID follows the valid bits (2) and the channel mask (4).
        if (mt.cbFormat < sizeof(WAVEFORMATEX) + 22 || wfx.cbSize < 22) return false;
        GUID sub;
        std::memcpy(&sub, mt.pbFormat + sizeof(WAVEFORMATEX) + 6, sizeof(sub));
        if (sub == MEDIASUBTYPE_PCM) tag = WAVE_FORMAT_PCM;
        else if (sub == MEDIASUBTYPE_IEEE_FLOAT) tag = kWaveFormatFloat;
        else return false;
    }
    PcmFormat f;
    f.rate = int(wfx.nSamplesPerSec);
    f.channels = wfx.nChannels;
    // Float is taken only at 32 bits, and every tag other than PCM is refused here; PCM must be 8,
    // 16, 24 or 32 bits.
    if (tag == kWaveFormatFloat && wfx.wBitsPerSample == 32) f.kind = SampleKind::Float32;
    else if (tag != WAVE_FORMAT_PCM) return false;
    else if (wfx.wBitsPerSample == 8) f.kind = SampleKind::UInt8;
    else if (wfx.wBitsPerSample == 16) f.kind = SampleKind::Int16;
    else if (wfx.wBitsPerSample == 24) f.kind = SampleKind::Int24;
    else if (wfx.wBitsPerSample == 32) f.kind = SampleKind::Int32;
    else return false;
    // Only rates from 1000 to 384000 Hz and 1 to 8 channels are accepted.
    if (wfx.nSamplesPerSec < 1000 || wfx.nSamplesPerSec > 384000 || f.channels < 1 || f.channels > 8) return false;
    // The block alignment must equal the frame size PcmFormat computes, because samples are
    // trimmed and skipped in whole blocks of that size.
    if (wfx.nBlockAlign != f.BytesPerFrame()) return false;
    *out = f;
    return true;
}

void ApplyGain(const PcmFormat& f, uint8_t* data, size_t size, double gain) {
    // put_Volume caps volume at 0, so the gain is at most 1.0, and full volume leaves the data
    // untouched.
    if (gain >= 1.0) return;
    if (f.kind == SampleKind::Float32) {
        for (size_t i = 0; i + 4 <= size; i += 4) {
            float v;
            std::memcpy(&v, data + i, 4);
            v = float(double(v) * gain);
            std::memcpy(data + i, &v, 4);
        }
    } else if (f.kind == SampleKind::UInt8) {
        // 8-bit samples are unsigned with silence at 128, so the distance from 128 is what gets
        // scaled: 228 at gain 0.5 becomes 178.
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(std::lround(128.0 + (double(data[i]) - 128.0) * gain));
    } else if (f.kind == SampleKind::Int16) {
        Scale<int16_t>(data, size, gain, -32768.0, 32767.0);
    } else if (f.kind == SampleKind::Int32) {
        Scale<int32_t>(data, size, gain, -2147483648.0, 2147483647.0);
    } else if (f.kind == SampleKind::Int24) {
        for (size_t i = 0; i + 3 <= size; i += 3) {
            // Packs the three little-endian bytes into the top of a 32-bit word and shifts right
            // by 8 to sign-extend the value. The low three bytes of the scaled result are stored
            // back; with a gain below 1 the value stays within 24 bits.
            int32_t v =
                int32_t(uint32_t(data[i]) << 8 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 24) >> 8;
            v = int32_t(double(v) * gain);
            data[i] = uint8_t(v);
            data[i + 1] = uint8_t(v >> 8);
            data[i + 2] = uint8_t(v >> 16);
        }
    }
}

CLumoAudioRenderer::CLumoAudioRenderer(IUnknown* outer, REFCLSID clsid, HRESULT* hr)
    : CBaseRenderer("audio renderer", outer, clsid, hr, u"Audio Input pin (rendered)"),
      midi_(clsid == CLSID_AVIMIDIRender) {
    lastSystem_ = SystemNow();
    lastTime_ = lastSystem_;
}

CLumoAudioRenderer::~CLumoAudioRenderer() = default;

// Both factories build the same class, and the CLSID passed in sets midi_. nothrow new yields null
// on allocation failure instead of throwing.
CUnknown* CLumoAudioRenderer::CreateSound(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CLumoAudioRenderer(outer, CLSID_DSoundRender, hr);
}

CUnknown* CLumoAudioRenderer::CreateMidi(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CLumoAudioRenderer(outer, CLSID_AVIMIDIRender, hr);
}

HRESULT CLumoAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock) return lumo::GetInterface(static_cast<IReferenceClock*>(this), ppv);
    if (riid == IID_IBasicAudio) return lumo::GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IAMResourceControl) return lumo::GetInterface(static_cast<IAMResourceControl*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CLumoAudioRenderer::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    // The MIDI class refuses every type, so it never connects.
    if (midi_) {
        OutputDebugStringA("MIDI Render: MIDI is not rendered, no connection\n");
        return S_FALSE;
    }
    PcmFormat f;
    return PcmFormatOf(*mt, &f) ? S_OK : S_FALSE;
}

HRESULT CLumoAudioRenderer::SetMediaType(const CMediaType* mt) {
    PcmFormat f;
    if (midi_ || !mt || !PcmFormatOf(*mt, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    format_ = f;
    return S_OK;
}

HRESULT CLumoAudioRenderer::OnStartStreaming() {
    // A dead or missing sound server answers at once; the clock still runs.
    std::unique_ptr<AudioOutput> out = OpenPulseOutput(format_, kPulseLatencyMs);
    if (!out) out = OpenSilentOutput(format_, kSilentBufferMs);
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = std::move(out);
    // haveBase_ is cleared so that the first sample written to the new output sets the stream
    // base.
    haveBase_ = false;
    return S_OK;
}

HRESULT CLumoAudioRenderer::OnStopStreaming() {
    // The output is moved out under mutex_ and destroyed when out leaves scope, after the lock is
    // released, so its teardown does not hold mutex_.
    std::unique_ptr<AudioOutput> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out = std::move(output_);
        haveBase_ = false;
    }
    return S_OK;
}

const char* CLumoAudioRenderer::OutputName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_ ? output_->Name() : "";
}

HRESULT CLumoAudioRenderer::DoRenderSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = sample->GetTime(&start, &stop);
    const bool timed = t == S_OK || t == VFW_S_NO_STOP_TIME;
    // Preroll samples, and samples that end at or before time 0, play nothing and return S_OK, so
    // upstream keeps delivering.
    if (sample->IsPreroll() == S_OK || (t == S_OK && stop <= 0)) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const uint32_t block = std::max<uint32_t>(1, uint32_t(format_.BytesPerFrame()));
    size_t size = size_t(std::max<LONG>(0, sample->GetActualDataLength()));
    // Drops a trailing partial frame: with a 4-byte frame, 1027 bytes become 1024.
    size -= size % block;
    // A sample that starts before the segment loses its head.
    if (timed && start < 0) {
        // Turns the part before 0 into bytes, rounded down to whole frames. Example: start -100000
        // (10 ms) at 176400 bytes per second gives 1764 bytes. A sample that lies wholly before 0
        // is dropped.
        uint64_t skip = uint64_t(-start) * format_.BytesPerSecond() / UNITS;
        skip -= skip % block;
        if (skip >= size) return S_OK;
        data += skip;
        size -= size_t(skip);
        start = 0;
    }

    AudioOutput* out = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A sample that passed the pin's check as a flush began would wait
        // while paused for a wake-up the flush already gave.
        if (flushing_) return S_OK;
        const uint64_t generation = generation_;
        // Blocks while paused. A Run, Stop, flush or Unblock wakes it, and a changed generation_
        // ends the wait even when the mode is still Paused.
        changed_.wait(lock, [&] { return mode_ != Mode::Paused || generation != generation_; });
        // After a stop, a flush or an Unblock, or when there is no output, the sample is dropped
        // instead of written.
        if (mode_ == Mode::Stopped || generation != generation_ || !output_) return S_OK;
        // The first sample written after streaming starts or after a flush fixes the stream time
        // of the output's byte 0; untimed samples count from 0.
        if (!haveBase_) {
            streamBase_ = timed ? start : 0;
            haveBase_ = true;
        }
        out = output_.get();
    }
    // The gain is applied to a copy, leaving the sample's own buffer unchanged; at full volume no
    // copy is made.
    std::vector<uint8_t> scaled;
    const double gain = VolumeToGain(volume_.load());
    if (gain < 1.0) {
        scaled.assign(data, data + size);
        ApplyGain(format_, scaled.data(), scaled.size(), gain);
        data = scaled.data();
    }
    // An aborted write is a stop or a flush, not an error.
    out->Write(data, size);
    return S_OK;
}

HRESULT CLumoAudioRenderer::Pause() {
    HRESULT hr = CBaseRenderer::Pause();
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Paused;
    // The base state changes first; if it fails, mode_ and the output stay as they were. Pausing
    // corks the output, which keeps the bytes it has queued.
    if (output_) output_->SetPaused(true);
    changed_.notify_all();
    return hr;
}

HRESULT CLumoAudioRenderer::Run(REFERENCE_TIME start) {
    HRESULT hr = CBaseRenderer::Run(start);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Running;
    if (output_) output_->SetPaused(false);
    changed_.notify_all();
    return hr;
}

// mode_ and generation_ change before the base Stop, so a streaming thread waiting in
// DoRenderSample wakes up and drops its sample.
HRESULT CLumoAudioRenderer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = Mode::Stopped;
        ++generation_;
        changed_.notify_all();
    }
    return CBaseRenderer::Stop();
}

// Aborts the output to end any Write in progress, and bumps generation_ so that a paused
// DoRenderSample wakes and drops its sample.
void CLumoAudioRenderer::Unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    if (output_) output_->Abort();
    changed_.notify_all();
}

// flushing_ turns away samples that have not yet reached the wait, the new generation_ releases
// those already waiting, and Abort ends a blocked Write. haveBase_ is cleared so the stream after
// the flush sets a fresh base.
void CLumoAudioRenderer::OnBeginFlush() {
    std::lock_guard<std::mutex> lock(mutex_);
    flushing_ = true;
    ++generation_;
    haveBase_ = false;
    if (output_) output_->Abort();
    changed_.notify_all();
}

// Flushing the output drops its queue, zeroes its counters and clears the abort, so the next Write
// is accepted and played bytes count from the new base.
void CLumoAudioRenderer::OnEndFlush() {
    std::lock_guard<std::mutex> lock(mutex_);
    flushing_ = false;
    haveBase_ = false;
    if (output_) output_->Flush();
}

HRESULT CLumoAudioRenderer::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = SystemNow();
    // By default the clock advances by the system time elapsed since its last answer.
    REFERENCE_TIME next = lastTime_ + (now - lastSystem_);
    // The audio position is used only while running with an output and a base, and only while
    // bytes are still queued; once the output has drained, system time carries on from the last
    // answer. Example: 88200 bytes played at 176400 bytes per second gives RunStart() plus the
    // stream base plus 5000000. If that is behind lastTime_, the clock holds at lastTime_.
    if (mode_ == Mode::Running && output_ && haveBase_) {
        const uint64_t written = output_->WrittenBytes();
        const uint64_t played = output_->PlayedBytes();
        const uint32_t rate = std::max<uint32_t>(1, format_.BytesPerSecond());
        // While sound is queued the clock is the position of what was heard.
        if (played < written)
            next = std::max(lastTime_, RunStart() + streamBase_ + REFERENCE_TIME(played * UNITS / rate));
    }
    // Each answer is stored together with the system time it was given at, and the next call adds
    // onto both.
    lastTime_ = next;
    lastSystem_ = now;
    *time = next;
    return S_OK;
}

HRESULT CLumoAudioRenderer::put_Volume(LONG volume) {
    // Only -10000..0 is stored; an out-of-range value leaves the volume unchanged.
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    return S_OK;
}

HRESULT CLumoAudioRenderer::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    *volume = volume_.load();
    return S_OK;
}

// The balance is kept for the caller; both channels play at the volume.
HRESULT CLumoAudioRenderer::put_Balance(LONG balance) {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    balance_ = balance;
    return S_OK;
}

HRESULT CLumoAudioRenderer::get_Balance(LONG* balance) {
    if (!balance) return E_POINTER;
    *balance = balance_.load();
    return S_OK;
}

HRESULT CLumoAudioRenderer::Reserve(DWORD, void*) { return S_OK; }

}  // namespace lumo::audio
