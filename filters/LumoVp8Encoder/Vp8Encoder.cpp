/*
 * Encodes raw I420 frames to VP8 with libvpx. Settings are kept under settingsLock_ and copied
 * once, when Process opens the codec on the first sample. Process wraps the sample's planes in a
 * vpx_image_t, queues its start and stop times and calls Encode. Encode pairs each frame packet
 * with the oldest queued times and delivers it. Drain pushes null frames until the queue empties
 * and then closes the codec, so the next stream opens a fresh one. Flush closes it at once,
 * dropping the queued times.
 */
#include "Vp8Encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "platform/Processors.h"

namespace lumo::enc {

namespace {

constexpr DWORD kFourccVp80 = 0x30385056;  // 'VP80'
constexpr unsigned kKeyFrameDistance = 250;

// A positive setting is used as is. Zero takes the usable processor count, clamped to 1..16, so 24
// processors give 16 threads.
unsigned ThreadsFor(int32_t setting) {
    if (setting > 0) return unsigned(setting);
    return unsigned(std::clamp(lumo::UsableProcessors(), 1, 16));
}

unsigned long DeadlineOf(int32_t mode) {
    switch (mode) {
    case lumo::vp8::kModeBest: return VPX_DL_BEST_QUALITY;
    case lumo::vp8::kModeRealtime: return VPX_DL_REALTIME;
    default: return VPX_DL_GOOD_QUALITY;
    }
}

}  // namespace

CVp8Encoder::CVp8Encoder(IUnknown* outer, HRESULT* hr)
    : CEncoderWithControl("Lumo VP8 Encoder", outer, CLSID_LumoVp8Encoder) {
    if (hr) *hr = S_OK;
}

CVp8Encoder::~CVp8Encoder() { Close(); }

// ---- settings ----

HRESULT CVp8Encoder::ReservedOp(void*) { return E_NOTIMPL; }

HRESULT CVp8Encoder::GetRecord(void* record) {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsLock_);
    lumo::vp8::WriteConfig(config_, static_cast<uint8_t*>(record));
    return S_OK;
}

// The record is checked in full before config_ changes, so a bad value leaves every setting as it
// was. Only a bit-rate change renews the output type, because the bit rate is the only setting
// BuildOutputType puts into it.
HRESULT CVp8Encoder::SetConfig(const uint8_t* record) {
    if (!record) return E_POINTER;
    lumo::vp8::Config c;
    if (!lumo::vp8::ReadConfig(record, c)) return E_INVALIDARG;
    bool rateChanged = false;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        rateChanged = c.bitRate != config_.bitRate;
        config_ = c;
    }
    if (rateChanged) RenewOutputType();
    return S_OK;
}

// ---- types ----

HRESULT CVp8Encoder::AcceptInput(const CMediaType& mt) {
    video::RawVideo f;
    return ReadRawVideo(mt, f).code();
}

HRESULT CVp8Encoder::BuildOutputType(const CMediaType& in, CMediaType& out) {
    video::RawVideo f;
    if (Status s = ReadRawVideo(in, f); !s) return s.code();
    const int32_t bitRate = Setting(config_.bitRate);
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Video);
    out.SetSubtype(&MEDIASUBTYPE_VP80);
    out.SetFormatType(&FORMAT_VideoInfo);
    out.SetTemporalCompression(TRUE);
    out.SetVariableSize();
    BYTE* block = out.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (!block) return E_OUTOFMEMORY;
    VIDEOINFOHEADER h{};
    DescribeCompressed(f, kFourccVp80, DWORD(bitRate), h);
    std::memcpy(block, &h, sizeof h);
    return S_OK;
}

LONG CVp8Encoder::OutputBufferSize(const CMediaType& in) {
    video::RawVideo f;
    // The buffer is at least 64 KiB, or the raw image size when that is larger: a raw image of
    // 38016 bytes gets 65536. An unreadable type gets 1 MiB.
    if (!ReadRawVideo(in, f)) return 1 << 20;
    return LONG(std::max<uint32_t>(f.imageSize, 64 * 1024));
}

// ---- encoding ----

Status CVp8Encoder::Open() {
    if (Status s = ReadRawVideo(input_->CurrentMediaType(), format_); !s) return s;
    lumo::vp8::Config c;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        c = config_;
    }
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return Status::Fail(E_FAIL, "no VP8 defaults");
    cfg.g_w = unsigned(format_.width);
    cfg.g_h = unsigned(format_.height);
    // One tick per frame.
    const int64_t g = std::gcd(int64_t(format_.frameTime), int64_t(10'000'000));
    // The time base is frameTime/10^7 s reduced by their gcd. At 25 fps, frameTime is 400000 and
    // the gcd is 400000, so the time base is 1/25 and pts counts frames.
    cfg.g_timebase = {int(format_.frameTime / g), int(10'000'000 / g)};
    cfg.g_threads = ThreadsFor(c.threads);
    cfg.g_pass = VPX_RC_ONE_PASS;
    // Realtime mode has no lag, so each frame's packet comes out of the same encode call. Other
    // modes let libvpx hold up to 16 frames, which Drain later pulls out.
    cfg.g_lag_in_frames = c.mode == lumo::vp8::kModeRealtime ? 0 : 16;
    cfg.rc_end_usage = VPX_VBR;
    // libvpx takes kbit/s: 2500000 bit/s gives 2500, and anything under 1000 is raised to 1.
    cfg.rc_target_bitrate = unsigned(std::max(1, c.bitRate / 1000));
    // Frame dropping and automatic alternate reference frames stay off so that each input frame
    // yields one frame packet, keeping times_ in step with the output.
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_resize_allowed = 0;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = kKeyFrameDistance;
    if (vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return Status::Fail(E_FAIL, "libvpx refused the VP8 settings");
    // Set before the controls, so that Close destroys the initialised codec when a control fails.
    open_ = true;
    if (vpx_codec_control(&codec_, VP8E_SET_CPUUSED, c.cpuUsed) != VPX_CODEC_OK ||
        vpx_codec_control(&codec_, VP8E_SET_ENABLEAUTOALTREF, 0) != VPX_CODEC_OK) {
        Close();
        return Status::Fail(E_FAIL, "libvpx refused the VP8 controls");
    }
    deadline_ = DeadlineOf(c.mode);
    nextTime_ = 0;
    frames_ = 0;
    times_.clear();
    first_ = true;
    return {};
}

void CVp8Encoder::Close() {
    if (open_) vpx_codec_destroy(&codec_);
    open_ = false;
    times_.clear();
}

HRESULT CVp8Encoder::Encode(const vpx_image_t* image, vpx_codec_pts_t pts) {
    // Each frame lasts one time-base tick. A null image asks libvpx to put out frames it still
    // holds.
    if (vpx_codec_encode(&codec_, image, pts, 1, 0, deadline_) != VPX_CODEC_OK) return E_FAIL;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec_, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        if (times_.empty()) return E_UNEXPECTED;  // more frames than went in
        const auto [start, stop] = times_.front();
        times_.pop_front();
        const bool key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        // Only the first sample delivered after Open is marked as a discontinuity.
        const bool discontinuity = first_;
        first_ = false;
        HRESULT hr = DeliverOutput(pkt->data.frame.buf, LONG(pkt->data.frame.sz), &start, &stop, key, discontinuity);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CVp8Encoder::Process(IMediaSample* input) {
    if (!open_)
        if (Status s = Open(); !s) return s.Report("Lumo VP8 Encoder");
    BYTE* data = nullptr;
    if (FAILED(input->GetPointer(&data)) || !data) return E_POINTER;
    if (uint32_t(input->GetActualDataLength()) < format_.imageSize) return E_INVALIDARG;
    const REFERENCE_TIME start = InputTime(input, format_.frameTime, nextTime_);
    // The pair queued is the start returned by InputTime and nextTime_ as it stands after that
    // call.
    times_.emplace_back(start, nextTime_);

    const Planes planes = PlanesOf(format_, data);
    vpx_image_t image;
    if (!vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(format_.width), unsigned(format_.height), 1, data))
        return E_FAIL;
    image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(planes.y);
    image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(planes.u);
    image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(planes.v);
    image.stride[VPX_PLANE_Y] = format_.stride;
    // I420 chroma planes are half the width, so their stride is half the luma stride: 640 gives
    // 320.
    image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = format_.stride / 2;
    return Encode(&image, frames_++);
}

HRESULT CVp8Encoder::Drain() {
    if (!open_) return S_OK;
    // Null frames until the codec holds no more.
    while (!times_.empty()) {
        const size_t before = times_.size();
        if (HRESULT hr = Encode(nullptr, frames_); FAILED(hr)) return hr;
        // No progress means the codec has nothing left for the queued times; breaking here keeps
        // the loop from running forever.
        if (times_.size() == before) break;
    }
    Close();
    return S_OK;
}

// Closing drops the codec's held frames and the queued times; the next sample reopens it.
void CVp8Encoder::Flush() { Close(); }

}  // namespace lumo::enc
