#pragma once
// The Vorbis encoder: 16-bit PCM in, Vorbis packets out at an average bit
// rate, the one asked for or the nearest libvorbis takes for the input's
// channels and rate. Each stream begins with the three header packets (identification,
// comment, setup) as samples without times; audio packets carry the times of
// their granule positions. The output type is the Vorbis format block of 24
// bytes: sample rate at byte 4, minimum, nominal and maximum bit rate at 8, 12
// and 16 (0: none), channels at byte 20.
//
// Threads and locks: see EncoderFilter.h. The libvorbis state belongs to the
// streaming thread (codec lock); bitRate_ is guarded by settingsLock_ and read
// once when the encoder opens.
#include <cstdint>
#include <optional>

#include <vorbis/codec.h>

#include "IVorbisEncoder.h"
#include "media/encoder/EncoderFilter.h"
#include "media/encoder/RawFormats.h"

namespace lumo::enc {

// The average bit rate libvorbis takes for the channels and sample rate
// nearest `wanted` (itself when taken); none when it takes no rate at all.
std::optional<int32_t> FitVorbisBitRate(uint32_t channels, uint32_t rate, int32_t wanted);

class CVorbisEncoder final : public CEncoderWithControl<IVorbisEncoder> {
public:
    CVorbisEncoder(IUnknown* outer, HRESULT* hr);
    ~CVorbisEncoder() override;

    // IVorbisEncoder
    HRESULT GetBitRate(int32_t* bitRate) override;
    HRESULT SetBitRate(int32_t bitRate) override;

protected:
    HRESULT AcceptInput(const CMediaType& mt) override;
    HRESULT BuildOutputType(const CMediaType& in, CMediaType& out) override;
    LONG OutputBufferSize(const CMediaType& in) override;
    HRESULT Process(IMediaSample* input) override;
    HRESULT Drain() override;
    void Flush() override;

private:
    Status Open();
    void Close();
    // Delivers the packets of the blocks libvorbis has ready.
    HRESULT DeliverPackets();

    int32_t bitRate_ = kVorbisDefaultBitRate;  // settingsLock_
    bool open_ = false;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    PcmFormat format_;
    PcmClock clock_;
    int64_t lastGranule_ = 0;
    bool first_ = true;
};

}  // namespace lumo::enc
