#pragma once
// The sound filter: gain through ISoundAmplify, and resampling and channel
// layout to the type the downstream pin takes, on libswresample. Input is
// interleaved integer PCM of 8 to 32 bits or float of 32 or 64 bits; output
// is 16-bit or float.
//
// Output type: the filter offers the input type first (pass-through; 8-bit
// input as 16-bit, 24- and 32-bit integer and 64-bit float input as float), then
// the input's rate and other usual rates with the input's layout, stereo and
// mono, in 16 bits and float; the first that downstream accepts is used, and
// after them any PCM type downstream proposes.
//
// Threads and locks: Process, Drain, Flush and OnNewSegment run on the
// upstream streaming thread under the codec lock of CCodecTransform (Flush
// also on the control thread at Stop) and own the resampler and the time
// anchor. StartStreaming / StopStreaming build and free the resampler on the
// control thread under the state lock while no sample is in work.
// settingsMutex_ guards the gain and the mode; it is taken alone, briefly,
// by ISoundAmplify callers and once per sample by the streaming thread, never
// with another lock held inside it.
#include <mutex>
#include <vector>

#include "ISoundAmplify.h"
#include "media/ffmpeg/AvHolders.h"
#include "media/formats/PcmFormat.h"
#include "platform/CodecTransform.h"

namespace lumo::audio {

class CSoundFilter final : public CCodecTransform, public ISoundAmplify {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    CSoundFilter(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISoundAmplify
    HRESULT SetAmplification(LONG tenths) override;
    HRESULT SetTranscodeMode() override;

    // CCodecTransform
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Process(IMediaSample* input) override;
    HRESULT Drain() override;
    void Flush() override;
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    // The output types offered for an input format, in order.
    static std::vector<PcmFormat> Candidates(const PcmFormat& in);
    // Gains and stores `frames` converted frames and delivers them.
    HRESULT DeliverConverted(int frames, bool discontinuity);

    std::mutex settingsMutex_;
    float gain_ = 1.0f;       // settingsMutex_
    bool transcode_ = false;  // settingsMutex_

    // Streaming state (codec lock; built and freed while stopped).
    PcmFormat in_{}, out_{};
    media::ResamplerPtr resampler_;
    std::vector<float> converted_;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> widened_;  // 24-bit input as 32-bit samples
    bool anchored_ = false;
    REFERENCE_TIME anchor_ = 0;  // time of the first frame counted in produced_
    int64_t produced_ = 0;       // frames delivered since the anchor
    bool discontinuity_ = false;
};

}  // namespace lumo::audio
