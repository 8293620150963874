/*
 * Runs the sound filter's streaming. StartStreaming reads the connected input and output types and
 * builds a libswresample context that goes from the input kind, rate and layout to interleaved
 * float at the output rate and layout. Process feeds each input sample through that context and
 * Drain empties it; both pass the float frames to DeliverConverted, which applies the gain, stores
 * the output kind and stamps times. Output times count frames from an anchor (anchor_ plus
 * produced_ frames), so they stay gapless unless an input stamp jumps. Flush and OnNewSegment
 * clear the resampler's buffered samples and the anchor.
 */
#include "SoundFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace lumo::audio {

namespace {

// Rates offered after the input's own rate, from highest to lowest.
constexpr int kUsualRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};

// 24-bit samples reach the resampler widened to 32 bits.
AVSampleFormat AvFormat(SampleKind kind) {
    switch (kind) {
    case SampleKind::UInt8: return AV_SAMPLE_FMT_U8;
    case SampleKind::Int16: return AV_SAMPLE_FMT_S16;
    case SampleKind::Int24:
    case SampleKind::Int32: return AV_SAMPLE_FMT_S32;
    case SampleKind::Float64: return AV_SAMPLE_FMT_DBL;
    // Float32 and any kind not listed above map to float.
    default: return AV_SAMPLE_FMT_FLT;
    }
}

// The output sample kind nearest an input kind: 16 bits for 8 and 16, float
// for the wider ones.
SampleKind OutputKind(SampleKind in) {
    return in == SampleKind::UInt8 || in == SampleKind::Int16 ? SampleKind::Int16 : SampleKind::Float32;
}

AVChannelLayout AvLayout(const PcmFormat& f) {
    AVChannelLayout layout{};
    // A mask libavutil rejects gives way to its default layout for the channel count.
    if (av_channel_layout_from_mask(&layout, f.Mask()) < 0) av_channel_layout_default(&layout, f.channels);
    return layout;
}

}  // namespace

CUnknown* CSoundFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* f = new (std::nothrow) CSoundFilter(outer, hr);
    // On allocation failure this returns null with E_OUTOFMEMORY; on success the constructor has
    // already set S_OK.
    if (!f && hr) *hr = E_OUTOFMEMORY;
    return f;
}

CSoundFilter::CSoundFilter(IUnknown* outer, HRESULT* hr)
    : CCodecTransform("sound filter", outer, CLSID_LumoSoundFilter) {
    if (hr) *hr = S_OK;
}

HRESULT CSoundFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISoundAmplify) return lumo::GetInterface(static_cast<ISoundAmplify*>(this), ppv);
    return CCodecTransform::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSoundFilter::SetAmplification(LONG tenths) {
    // The range is checked before locking. The gain is tenths over kUnityAmplification, so passing
    // kUnityAmplification gives 1.0.
    if (tenths < kMinAmplification || tenths > kMaxAmplification) return E_INVALIDARG;
    std::lock_guard lock(settingsMutex_);
    gain_ = float(tenths) / float(kUnityAmplification);
    return S_OK;
}

HRESULT CSoundFilter::SetTranscodeMode() {
    std::lock_guard lock(settingsMutex_);
    // Once set, the mode is never cleared here; Process reads it under the lock on every sample.
    transcode_ = true;
    return S_OK;
}

HRESULT CSoundFilter::CheckInputType(const CMediaType* mt) {
    return mt && ParseAnyPcmType(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    // The input may be any PCM that ParsePcmType's wider sibling accepts, but the output must be a
    // 16-bit or float type that ParsePcmType parses.
    return ParseAnyPcmType(*in) && ParsePcmType(*out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

std::vector<PcmFormat> CSoundFilter::Candidates(const PcmFormat& in) {
    // The first candidate keeps the input's rate, channels and mask in the nearest output kind.
    std::vector<PcmFormat> list{PcmFormat{in.rate, in.channels, OutputKind(in.kind), in.channelMask}};
    auto add = [&](PcmFormat f) {
        // Adds a format only if it is not already listed, so the input rate repeated in
        // kUsualRates, or an input that is already stereo or mono, adds no duplicate.
        if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    };
    std::vector<int> rates{in.rate};
    rates.insert(rates.end(), std::begin(kUsualRates), std::end(kUsualRates));
    // Order: every Int16 variant across all rates comes before the float ones, and within one rate
    // the input layout, then stereo, then mono; e.g. 44100 Hz 6-channel input gives 44100 6ch,
    // 44100 stereo, 44100 mono, then 48000 6ch, and so on.
    for (SampleKind kind : {SampleKind::Int16, SampleKind::Float32})
        for (int rate : rates) {
            add(PcmFormat{rate, in.channels, kind, in.channelMask});
            add(PcmFormat{rate, 2, kind, 0});
            add(PcmFormat{rate, 1, kind, 0});
        }
    return list;
}

HRESULT CSoundFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    auto in = ParseAnyPcmType(InputPin()->CurrentMediaType());
    // With no parsable input type connected, no output type is offered.
    if (!in) return VFW_S_NO_MORE_ITEMS;
    const std::vector<PcmFormat> list = Candidates(*in);
    // The list is rebuilt on each call, so a position picks the same entry only while the input
    // type stays the same.
    if (position < 0 || size_t(position) >= list.size()) return VFW_S_NO_MORE_ITEMS;
    *mt = MakePcmType(list[size_t(position)]);
    return S_OK;
}

HRESULT CSoundFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    auto out = ParsePcmType(OutputPin()->CurrentMediaType());
    // A fifth of a second per buffer; larger outputs get a buffer of their own.
    return SetPcmBuffers(allocator, request, out ? LONG(out->rate / 5 * out->BytesPerFrame()) : 64 * 1024);
}

HRESULT CSoundFilter::StartStreaming() {
    auto in = ParseAnyPcmType(InputPin()->CurrentMediaType());
    auto out = ParsePcmType(OutputPin()->CurrentMediaType());
    if (!in || !out) return VFW_E_TYPE_NOT_ACCEPTED;
    in_ = *in;
    out_ = *out;
    AVChannelLayout inLayout = AvLayout(in_), outLayout = AvLayout(out_);
    SwrContext* raw = nullptr;
    // The resampler always writes interleaved float; the output kind is applied later in
    // StoreFromFloat.
    int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, out_.rate, &inLayout, AvFormat(in_.kind),
                                 in_.rate, 0, nullptr);
    // The local layouts are released whether or not allocation succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // The context is owned before the checks, so it is freed on either failure path.
    resampler_.reset(raw);
    if (rc < 0 || !resampler_) return E_OUTOFMEMORY;
    rc = swr_init(resampler_.get());
    if (rc < 0) {
        resampler_.reset();
        return E_FAIL;
    }
    // A new run starts with no time anchor and no frames counted.
    anchored_ = false;
    produced_ = 0;
    return S_OK;
}

HRESULT CSoundFilter::StopStreaming() {
    resampler_.reset();
    return S_OK;
}

HRESULT CSoundFilter::Process(IMediaSample* input) {
    if (!resampler_) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    input->GetPointer(&data);
    // A partial trailing frame is dropped by the integer division.
    const int frames = input->GetActualDataLength() / in_.BytesPerFrame();
    bool transcode = false;
    {
        std::lock_guard lock(settingsMutex_);
        // The mode is read once under the lock and not held across the conversion.
        transcode = transcode_;
    }
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = input->GetTime(&start, &stop);
    // A sample with a start but no stop time still counts as timed.
    const bool timed = t == S_OK || t == VFW_S_NO_STOP_TIME;
    // The flag is latched, so a discontinuity on a sample with no frames carries over to the next
    // sample that converts.
    if (input->IsDiscontinuity() == S_OK) discontinuity_ = true;
    // In normal mode every timed sample is checked against the running time. In transcode mode
    // only the first timed sample sets the anchor, and later stamps are ignored.
    if (timed && (!anchored_ || !transcode)) {
        // The frames still in the resampler came before this sample.
        const int64_t delay = swr_get_delay(resampler_.get(), out_.rate);
        // The input time of the next frame out is the start minus the frames still buffered; e.g.
        // 480 frames at 48000 Hz move it back 100000 units, which is 10 ms.
        const REFERENCE_TIME at = start - delay * UNITS / out_.rate;
        const REFERENCE_TIME running = anchor_ + produced_ * UNITS / out_.rate;
        // Differences within one output frame are rounding, not a jump.
        if (!anchored_ || std::llabs(at - running) > UNITS / out_.rate) {
            anchor_ = at;
            produced_ = 0;
            anchored_ = true;
        }
    }
    // An empty sample can still set the anchor and the discontinuity flag.
    if (frames <= 0) return S_OK;
    // An upper bound on the output frames for this input, including frames already buffered.
    const int room = swr_get_out_samples(resampler_.get(), frames);
    if (room < 0) return E_FAIL;
    // The buffer is interleaved float, room frames times the output channels.
    converted_.resize(size_t(room) * size_t(out_.channels));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    if (in_.kind == SampleKind::Int24) {
        // Little-endian 24-bit samples as the high bytes of 32-bit ones.
        const size_t n = size_t(frames) * size_t(in_.channels);
        widened_.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            // The low byte is zero and the three input bytes sit above it, so a 24-bit value v
            // becomes v times 256, with its sign in the top byte.
            widened_[4 * i] = 0;
            std::memcpy(&widened_[4 * i + 1], data + 3 * i, 3);
        }
        data = widened_.data();
    }
    const uint8_t* inPlanes[1] = {data};
    // got may be less than room; only got frames are delivered.
    const int got = swr_convert(resampler_.get(), outPlanes, room, inPlanes, frames);
    if (got < 0) return E_FAIL;
    return DeliverConverted(got, std::exchange(discontinuity_, false));
}

HRESULT CSoundFilter::Drain() {
    if (!resampler_) return S_OK;
    // Asks for the buffered frames plus a margin of 16.
    const int64_t pending = swr_get_delay(resampler_.get(), out_.rate) + 16;
    converted_.resize(size_t(pending) * size_t(out_.channels));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    // A null input makes the resampler emit what it still holds.
    const int got = swr_convert(resampler_.get(), outPlanes, int(pending), nullptr, 0);
    if (got < 0) return E_FAIL;
    HRESULT hr = DeliverConverted(got, false);
    // A later run of the same stream starts afresh.
    Flush();
    return hr;
}

void CSoundFilter::Flush() {
    if (resampler_) {
        // Closing and re-initialising the context drops its buffered samples while the same
        // context is kept.
        swr_close(resampler_.get());
        swr_init(resampler_.get());
    }
    anchored_ = false;
    produced_ = 0;
    discontinuity_ = false;
}

HRESULT CSoundFilter::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    Flush();
    // The reset runs before the base class handles the new segment.
    return CCodecTransform::OnNewSegment(start, stop, rate);
}

HRESULT CSoundFilter::DeliverConverted(int frames, bool discontinuity) {
    if (frames <= 0) return S_OK;
    float gain = 1.0f;
    {
        std::lock_guard lock(settingsMutex_);
        gain = gain_;
    }
    const size_t n = size_t(frames) * size_t(out_.channels);
    // The gain is applied in float before clamping, so a gain above unity clips in StoreFromFloat.
    if (gain != 1.0f)
        for (size_t i = 0; i < n; ++i) converted_[i] *= gain;
    const LONG bytes = LONG(frames) * out_.BytesPerFrame();
    stored_.resize(size_t(bytes));
    StoreFromFloat(out_, converted_.data(), size_t(frames), stored_.data());
    // Times come from the frame count, not the input, so rounding does not build up; e.g. anchor 0
    // at 48000 Hz with 960 frames gives 0 to 200000, and the next 960 give 200000 to 400000.
    const REFERENCE_TIME start = anchor_ + produced_ * UNITS / out_.rate;
    produced_ += frames;
    const REFERENCE_TIME stop = anchor_ + produced_ * UNITS / out_.rate;
    return DeliverOutput(stored_.data(), bytes, &start, &stop, true, discontinuity);
}

}  // namespace lumo::audio
