#pragma once
// The VP8 encoder: I420/YV12 in, one VP8 frame per input frame out (no
// alternate reference frames, no dropped frames), each with its input's
// times and key frames flagged as sync points.
//
// Threads and locks: see EncoderFilter.h. The codec, its open flag and the
// queue of input times belong to the streaming thread (codec lock); config_
// is guarded by settingsLock_ and read once when the codec opens.
#include <deque>
#include <utility>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "Vp8Config.h"
#include "media/encoder/EncoderFilter.h"
#include "media/encoder/RawFormats.h"

namespace lumo::enc {

class CVp8Encoder final : public CEncoderWithControl<IVp8EncoderConfig> {
public:
    CVp8Encoder(IUnknown* outer, HRESULT* hr);
    ~CVp8Encoder() override;

    // IVp8EncoderConfig
    HRESULT ReservedOp(void* argument) override;
    HRESULT GetRecord(void* record) override;
    HRESULT SetConfig(const uint8_t* record) override;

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
    // Encodes one frame (null: drains) and delivers what comes out.
    HRESULT Encode(const vpx_image_t* image, vpx_codec_pts_t pts);

    lumo::vp8::Config config_;  // settingsLock_
    vpx_codec_ctx_t codec_{};
    bool open_ = false;
    unsigned long deadline_ = VPX_DL_GOOD_QUALITY;
    video::RawVideo format_;
    REFERENCE_TIME nextTime_ = 0;
    vpx_codec_pts_t frames_ = 0;
    std::deque<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times_;  // of frames in the codec
    bool first_ = true;
};

}  // namespace lumo::enc
