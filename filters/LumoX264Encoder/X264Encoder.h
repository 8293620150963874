#pragma once
// The H.264 encoder: I420/YV12 in, H.264 access units (Annex B, sequence
// and picture parameter sets before every IDR picture) out, in decode order,
// each stamped with its presentation time and flagged as a sync point when it
// is an IDR picture. The output type carries the parameter sets as the
// sequence header of an MPEG2Video block.
//
// Threads and locks: see EncoderFilter.h. encoder_ and the run's counters
// belong to the streaming thread (codec lock); speed_, extra_, bitRate_ and
// threads_ are guarded by settingsLock_ and read once when an encoder opens.
#include <cstdint>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "IH264Encoder.h"
#include "media/encoder/EncoderFilter.h"
#include "media/encoder/RawFormats.h"

namespace lumo::enc {

class CX264Encoder final : public CEncoderWithControl<IH264Encoder> {
public:
    CX264Encoder(IUnknown* outer, HRESULT* hr);
    ~CX264Encoder() override;

    // IH264Encoder
    HRESULT SetSpeed(int32_t speed, int32_t extra) override;
    HRESULT GetSpeed(int32_t* speed, int32_t* extra) override;
    HRESULT SetBitRate(int32_t bitRate) override;
    HRESULT GetBitRate(int32_t* bitRate) override;
    HRESULT SetThreadCount(int32_t threads) override;
    HRESULT GetThreadCount(int32_t* threads) override;

protected:
    HRESULT AcceptInput(const CMediaType& mt) override;
    HRESULT BuildOutputType(const CMediaType& in, CMediaType& out) override;
    LONG OutputBufferSize(const CMediaType& in) override;
    HRESULT Process(IMediaSample* input) override;
    HRESULT Drain() override;
    void Flush() override;

private:
    struct Settings {
        int32_t speed;
        int32_t bitRate;
        int32_t threads;
    };
    Settings CurrentSettings();
    // Fills x264 parameters for a format and the settings.
    static Status MakeParams(const video::RawVideo& format, const Settings& s, x264_param_t& p);
    // The SPS and PPS (with start codes) and the profile and level.
    static Status Headers(const video::RawVideo& format, const Settings& s, std::vector<uint8_t>& sps, int& profile,
                          int& level);
    Status Open();
    void Close();
    HRESULT Emit(x264_nal_t* nals, int count, const x264_picture_t& out);

    Settings settings_;   // settingsLock_
    int32_t extra_ = 15;  // settingsLock_
    x264_t* encoder_ = nullptr;
    video::RawVideo format_;
    REFERENCE_TIME nextTime_ = 0;
    int64_t lastPts_ = INT64_MIN;
    bool first_ = true;
};

}  // namespace lumo::enc
