/*
 * Encodes raw I420 frames to H.264 with x264. MakeParams turns a format and a copy of the settings
 * into x264 parameters, and two callers use it. BuildOutputType opens a single-threaded encoder
 * just to take the SPS and PPS for the output type. Open starts the streaming encoder on the first
 * sample. Process feeds one picture and Emit delivers whatever access unit x264 returns; Drain
 * pulls out the delayed pictures and closes the encoder, while Flush closes it at once.
 */
#include "X264Encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Processors.h"

namespace lumo::enc {

namespace {

constexpr DWORD kFourccH264 = 0x34363248;  // 'H264'

int32_t ThreadsFor(int32_t setting) {
    if (setting > 0) return setting;
    return std::clamp(lumo::UsableProcessors(), 1, 16);
}

}  // namespace

CX264Encoder::CX264Encoder(IUnknown* outer, HRESULT* hr)
    : CEncoderWithControl("Lumo H264 Encoder", outer, CLSID_LumoX264Encoder), settings_{lumo::h264::kDefaultSpeed,
                                                                                        lumo::h264::kDefaultBitRate,
                                                                                        0} {
    if (hr) *hr = S_OK;
}

CX264Encoder::~CX264Encoder() { Close(); }

// ---- settings ----

HRESULT CX264Encoder::SetSpeed(int32_t speed, int32_t extra) {
    // PresetOfSpeed gives null for a speed with no preset, and such a speed is refused before
    // anything is stored.
    if (!lumo::h264::PresetOfSpeed(speed)) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        settings_.speed = speed;
        extra_ = extra;
    }
    // The preset decides the profile and the parameter sets.
    RenewOutputType();
    return S_OK;
}

HRESULT CX264Encoder::GetSpeed(int32_t* speed, int32_t* extra) {
    if (!speed || !extra) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsLock_);
    *speed = settings_.speed;
    *extra = extra_;
    return S_OK;
}

HRESULT CX264Encoder::SetBitRate(int32_t bitRate) {
    return StoreSetting(settings_.bitRate, bitRate, lumo::h264::kMinBitRate, lumo::h264::kMaxBitRate, true);
}

HRESULT CX264Encoder::GetBitRate(int32_t* bitRate) { return LoadSetting(settings_.bitRate, bitRate); }

HRESULT CX264Encoder::SetThreadCount(int32_t threads) {
    // Zero threads is allowed; ThreadsFor then uses the processor count.
    return StoreSetting(settings_.threads, threads, 0, lumo::h264::kMaxThreads, false);
}

HRESULT CX264Encoder::GetThreadCount(int32_t* threads) { return LoadSetting(settings_.threads, threads); }

CX264Encoder::Settings CX264Encoder::CurrentSettings() {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return settings_;
}

// ---- types ----

HRESULT CX264Encoder::AcceptInput(const CMediaType& mt) {
    video::RawVideo f;
    return ReadRawVideo(mt, f).code();
}

Status CX264Encoder::MakeParams(const video::RawVideo& format, const Settings& s, x264_param_t& p) {
    // The preset is applied first and the fields below override it. The high profile is applied
    // last, after all other fields.
    if (x264_param_default_preset(&p, lumo::h264::PresetOfSpeed(s.speed), nullptr) < 0)
        return Status::Fail(E_INVALIDARG, "unknown x264 preset");
    p.i_log_level = X264_LOG_ERROR;
    p.i_threads = ThreadsFor(s.threads);
    p.i_width = format.width;
    p.i_height = format.height;
    p.i_csp = X264_CSP_I420;
    // The frame rate is 10^7/frameTime, so frameTime 400000 gives 25 fps. The time base is 100 ns,
    // so pts are REFERENCE_TIME values used as they are.
    p.i_fps_num = 10'000'000;
    p.i_fps_den = uint32_t(format.frameTime);
    p.i_timebase_num = 1;
    p.i_timebase_den = 10'000'000;
    p.b_vfr_input = 0;
    // The sample aspect ratio is the picture aspect divided by the pixel ratio. At 4:3 and 720x576
    // it is 4*576 : 3*720 = 2304:2160, which is 16:15.
    p.vui.i_sar_width = int(format.aspectX) * format.height;
    p.vui.i_sar_height = int(format.aspectY) * format.width;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = std::max(1, s.bitRate / 1000);
    // Parameter sets are repeated before each IDR picture, and units carry Annex B start codes, as
    // dwFlags 0 in the output type states.
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.b_aud = 0;
    if (x264_param_apply_profile(&p, "high") < 0) return Status::Fail(E_FAIL, "x264 profile refused");
    return {};
}

Status CX264Encoder::Headers(const video::RawVideo& format, const Settings& s, std::vector<uint8_t>& sps, int& profile,
                             int& level) {
    x264_param_t p;
    Settings one = s;
    one.threads = 1;  // the parameter sets do not depend on the threads
    if (Status st = MakeParams(format, one, p); !st) return st;
    // This encoder is only there for its headers; it is closed before returning, whatever was
    // found.
    x264_t* e = x264_encoder_open(&p);
    if (!e) return Status::Fail(E_FAIL, "x264 refused the parameters");
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_headers(e, &nals, &count);
    sps.clear();
    profile = level = 0;
    // Only SPS and PPS units are kept, each with its start code, in the order x264 gives them. A
    // failed header call (size 0 or less) keeps none, which ends in failure below.
    for (int i = 0; size > 0 && i < count; ++i) {
        if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
        sps.insert(sps.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        // Start code (4 bytes), NAL header, profile_idc, constraints, level_idc.
        if (nals[i].i_type == NAL_SPS && nals[i].i_payload >= 8) {
            profile = nals[i].p_payload[5];
            level = nals[i].p_payload[7];
        }
    }
    x264_encoder_close(e);
    if (sps.empty()) return Status::Fail(E_FAIL, "x264 gave no parameter sets");
    return {};
}

HRESULT CX264Encoder::BuildOutputType(const CMediaType& in, CMediaType& out) {
    video::RawVideo f;
    if (Status s = ReadRawVideo(in, f); !s) return s.code();
    const Settings s = CurrentSettings();
    std::vector<uint8_t> sps;
    int profile = 0, level = 0;
    if (Status st = Headers(f, s, sps, profile, level); !st) return st.Report("Lumo H264 Encoder");
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Video);
    out.SetSubtype(&MEDIASUBTYPE_H264_Encoder);
    out.SetFormatType(&FORMAT_MPEG2Video);
    out.SetTemporalCompression(TRUE);
    out.SetVariableSize();
    // The block holds the fixed part of MPEG2VIDEOINFO followed by the parameter sets. Only the
    // part up to dwSequenceHeader is copied from info, and the sets are copied after it.
    BYTE* block = out.AllocFormatBuffer(SizeOfMpeg2VideoInfo(ULONG(sps.size())));
    if (!block) return E_OUTOFMEMORY;
    MPEG2VIDEOINFO info{};
    DescribeCompressed(f, kFourccH264, DWORD(s.bitRate), info.hdr);
    info.hdr.dwPictAspectRatioX = f.aspectX;
    info.hdr.dwPictAspectRatioY = f.aspectY;
    info.cbSequenceHeader = DWORD(sps.size());
    info.dwProfile = DWORD(profile);
    info.dwLevel = DWORD(level);
    info.dwFlags = 0;  // start codes, not length fields
    constexpr size_t fixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    std::memcpy(block, &info, fixed);
    std::memcpy(block + fixed, sps.data(), sps.size());
    return S_OK;
}

LONG CX264Encoder::OutputBufferSize(const CMediaType& in) {
    video::RawVideo f;
    if (!ReadRawVideo(in, f)) return 1 << 20;
    return LONG(std::max<uint32_t>(f.imageSize, 64 * 1024));
}

// ---- encoding ----

Status CX264Encoder::Open() {
    // The encoder is built from the input pin's current type and the settings as they are now;
    // later changes wait for the next open.
    if (Status s = ReadRawVideo(input_->CurrentMediaType(), format_); !s) return s;
    x264_param_t p;
    if (Status s = MakeParams(format_, CurrentSettings(), p); !s) return s;
    encoder_ = x264_encoder_open(&p);
    if (!encoder_) return Status::Fail(E_FAIL, "x264 refused the parameters");
    nextTime_ = 0;
    // INT64_MIN marks that no picture has gone in yet, so the first time is taken as it comes.
    lastPts_ = INT64_MIN;
    first_ = true;
    return {};
}

void CX264Encoder::Close() {
    if (encoder_) x264_encoder_close(encoder_);
    encoder_ = nullptr;
}

HRESULT CX264Encoder::Emit(x264_nal_t* nals, int count, const x264_picture_t& out) {
    // x264 may hold pictures back and return no units; nothing is delivered then.
    if (count <= 0) return S_OK;
    // The NAL units of one picture lie one after the other.
    const uint8_t* data = nals[0].p_payload;
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += size_t(nals[i].i_payload);
    // The times come from the picture coming out, which may be an earlier input than the one just
    // passed in. Stop is one frame length later.
    const REFERENCE_TIME start = out.i_pts, stop = out.i_pts + format_.frameTime;
    const bool discontinuity = first_;
    first_ = false;
    return DeliverOutput(data, LONG(size), &start, &stop, out.b_keyframe != 0, discontinuity);
}

HRESULT CX264Encoder::Process(IMediaSample* input) {
    if (!encoder_)
        if (Status s = Open(); !s) return s.Report("Lumo H264 Encoder");
    BYTE* data = nullptr;
    if (FAILED(input->GetPointer(&data)) || !data) return E_POINTER;
    if (uint32_t(input->GetActualDataLength()) < format_.imageSize) return E_INVALIDARG;
    REFERENCE_TIME t = InputTime(input, format_.frameTime, nextTime_);
    // x264 wants rising times.
    if (lastPts_ != INT64_MIN && t <= lastPts_) t = lastPts_ + 1;
    lastPts_ = t;

    const Planes planes = PlanesOf(format_, data);
    x264_picture_t pic, out;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    pic.img.plane[0] = const_cast<uint8_t*>(planes.y);
    pic.img.plane[1] = const_cast<uint8_t*>(planes.u);
    pic.img.plane[2] = const_cast<uint8_t*>(planes.v);
    pic.img.i_stride[0] = format_.stride;
    // Chroma strides are half the luma stride, as I420 chroma planes are half the width.
    pic.img.i_stride[1] = pic.img.i_stride[2] = format_.stride / 2;
    pic.i_pts = t;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(encoder_, &nals, &count, &pic, &out) < 0) return E_FAIL;
    return Emit(nals, count, out);
}

HRESULT CX264Encoder::Drain() {
    if (!encoder_) return S_OK;
    // A null picture asks x264 for a delayed picture; the loop ends when x264 reports none held.
    while (x264_encoder_delayed_frames(encoder_) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        if (x264_encoder_encode(encoder_, &nals, &count, nullptr, &out) < 0) return E_FAIL;
        if (HRESULT hr = Emit(nals, count, out); FAILED(hr)) return hr;
    }
    // A new stream after the end starts with a new encoder.
    Close();
    return S_OK;
}

// Closing drops pictures x264 still holds; the next sample opens a new encoder.
void CX264Encoder::Flush() { Close(); }

}  // namespace lumo::enc
