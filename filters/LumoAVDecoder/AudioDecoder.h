#pragma once
// The audio decoder: every compressed audio type of the sources in, PCM out
// at the stream's rate and channels.
//
// Output types, offered in this order: 16-bit PCM, then 32-bit float; a
// WAVEFORMATEX for one or two channels, a WAVEFORMATEXTENSIBLE with the
// channel mask for more. Either is accepted when downstream proposes it with
// the stream's rate and channels. Samples are converted (and, should the
// codec deliver another rate or layout than the type announced, resampled)
// with libswresample.
//
// Threads: as in AVDecoder.h; output values are set at connection (control
// thread, stopped) and read on the streaming thread.
#include "AVDecoder.h"
#include "LumoClassIds.h"

namespace lumo::decoder {

// The PCM media type of the decoder's output.
void MakePcmType(int rate, int channels, uint64_t channelMask, bool isFloat, CMediaType& mt);

class CAVAudioDecoder final : public CAVDecoder {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CAVAudioDecoder(IUnknown* outer);
    ~CAVAudioDecoder() override;

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;

private:
    HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool preroll, bool discontinuity) override;
    void OnInputSetup(const CodecSetup& setup, const AVCodecContext* probe) override;
    void ResetOutput() override;
    void ConfigureThreads(AVCodecContext* context) override;
    bool ReadOutput(const CMediaType& mt, bool& isFloat) const;
    Status Resampler(AVFrame* frame);

    int rate_ = 0, channels_ = 0;
    AVChannelLayout layout_{};  // of the output
    bool float_ = false;
    media::ResamplerPtr resampler_;
    int inRate_ = 0, inFormat_ = -1;
    AVChannelLayout inLayout_{};
};

}  // namespace lumo::decoder
