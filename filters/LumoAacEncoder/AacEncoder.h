#pragma once
// The AAC encoder: 16-bit PCM in, raw AAC LC frames of 1024 samples out. The
// output type is a WAVEFORMATEX of tag 0xFF whose extra bytes are the
// AudioSpecificConfig. The encoder's priming frame is kept: packet n starts
// n x 1024 samples after the stream's first input sample.
//
// Threads and locks: see EncoderFilter.h. The codec context, the frame
// queue and the counters belong to the streaming thread (codec lock);
// bitRate_ is guarded by settingsLock_ and read once when the codec opens.
#include <cstdint>
#include <vector>

#include "IAacEncoderConfig.h"
#include "media/encoder/EncoderFilter.h"
#include "media/encoder/RawFormats.h"
#include "media/ffmpeg/AvHolders.h"

namespace lumo::enc {

class CAacEncoder final : public CEncoderWithControl<IAacEncoderConfig> {
public:
    CAacEncoder(IUnknown* outer, HRESULT* hr);

    // IAacEncoderConfig
    HRESULT GetConfig(uint8_t* record) override;
    HRESULT SetConfig(const uint8_t* record) override;

protected:
    HRESULT AcceptInput(const CMediaType& mt) override;
    HRESULT BuildOutputType(const CMediaType& in, CMediaType& out) override;
    LONG OutputBufferSize(const CMediaType& in) override;
    HRESULT Process(IMediaSample* input) override;
    HRESULT Drain() override;
    void Flush() override;

private:
    // An opened encoder for a format and bit rate.
    static Status OpenCodec(const PcmFormat& format, int32_t bitRate, lumo::media::CodecContextPtr& out);
    Status Open();
    void Close();
    // Sends `frames` queued samples (null: the end) and delivers the packets.
    HRESULT Send(size_t frames, bool end);

    int32_t bitRate_ = lumo::aac::kDefaultBitRate;  // settingsLock_
    lumo::media::CodecContextPtr codec_;
    lumo::media::FramePtr frame_;
    lumo::media::PacketPtr packet_;
    PcmFormat format_;
    std::vector<std::vector<float>> queued_;  // per channel, not yet sent
    int64_t sent_ = 0;                        // samples sent to the codec
    PcmClock clock_;
    bool first_ = true;
};

}  // namespace lumo::enc
