/*
 * Reads the uncompressed media types an encoder takes into video::RawVideo and PcmFormat, refusing
 * anything else with VFW_E_TYPE_NOT_ACCEPTED and a reason. The per-sample helpers find the planes
 * of a 4:2:0 frame, turn 16-bit samples into planar floats and time-stamp inputs. PcmClock::Take
 * combines the byte count with that time-stamping, so an audio encoder stamps its outputs from the
 * first input's start.
 */
#include "RawFormats.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace lumo::enc {

namespace {
constexpr int kMaxSide = 8192;
constexpr WORD kWaveFormatExtensible = 0xFFFE;
// The extension's length, checked against both cbSize and cbFormat before any of it is read.
constexpr WORD kExtensibleExtra = 22;

template <class T>
bool ReadBlock(const CMediaType& mt, T& out) {
    if (!mt.pbFormat || mt.cbFormat < sizeof(T)) return false;
    std::memcpy(&out, mt.pbFormat, sizeof(T));
    return true;
}

int RectWidth(const RECT& r) { return int(r.right - r.left); }
int RectHeight(const RECT& r) { return int(r.bottom - r.top); }
}  // namespace

Status ReadRawVideo(const CMediaType& mt, video::RawVideo& out) {
    const auto refuse = [](const char* why) { return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, why); };
    if (mt.majortype != MEDIATYPE_Video) return refuse("not video");
    if (mt.subtype != MEDIASUBTYPE_I420 && mt.subtype != MEDIASUBTYPE_YV12) return refuse("not I420 or YV12");
    BITMAPINFOHEADER bmi{};
    RECT target{};
    REFERENCE_TIME frameTime = 0;
    video::RawVideo f;
    if (mt.formattype == FORMAT_VideoInfo) {
        VIDEOINFOHEADER h{};
        if (!ReadBlock(mt, h)) return refuse("short VideoInfo block");
        bmi = h.bmiHeader;
        target = h.rcTarget;
        frameTime = h.AvgTimePerFrame;
    } else if (mt.formattype == FORMAT_VideoInfo2) {
        VIDEOINFOHEADER2 h{};
        if (!ReadBlock(mt, h)) return refuse("short VideoInfo2 block");
        bmi = h.bmiHeader;
        target = h.rcTarget;
        frameTime = h.AvgTimePerFrame;
        f.aspectX = h.dwPictAspectRatioX;
        f.aspectY = h.dwPictAspectRatioY;
    } else {
        return refuse("no VideoInfo block");
    }
    // The stride comes from biWidth, and width and height from the target rectangle when it is
    // non-empty; for example biWidth 1920, biHeight -1080 and an empty rcTarget give width 1920,
    // height 1080 and rows 1080.
    f.stride = int(bmi.biWidth);
    f.width = RectWidth(target) > 0 ? RectWidth(target) : f.stride;
    // A negative biHeight marks a top-down bitmap, so only its magnitude counts as rows.
    const int rows = std::abs(int(bmi.biHeight));
    f.height = RectHeight(target) > 0 ? RectHeight(target) : rows;
    if (f.stride <= 0 || f.stride > kMaxSide || rows <= 0 || rows > kMaxSide) return refuse("bad frame size");
    // The picture must start at the frame's origin and fit inside it.
    if (f.width > f.stride || f.height > rows || target.left != 0 || target.top != 0)
        return refuse("picture outside the frame");
    // Even sizes are required because each chroma plane has half the width and half the height.
    if (f.width % 2 || f.height % 2 || f.stride % 2 || rows % 2) return refuse("odd frame size");
    // The planes follow each other at the picture height.
    if (rows != f.height) return refuse("picture height differs from the frame's");
    f.format = video::RawFormatOf(mt.subtype);
    f.rows = rows;
    f.imageSize = video::ImageBytes(*f.format, f.stride, rows);
    f.frameTime = frameTime > 0 ? frameTime : kDefaultFrameTime;
    // A given aspect is reduced, for example 32:18 to 16:9; without one the picture's own is used,
    // so 1920 x 1080 gives gcd 120 and 16:9.
    if (f.aspectX && f.aspectY) {
        const DWORD g = std::gcd(f.aspectX, f.aspectY);
        f.aspectX /= g;
        f.aspectY /= g;
    } else {
        const DWORD g = std::gcd(DWORD(f.width), DWORD(f.height));
        f.aspectX = DWORD(f.width) / g;
        f.aspectY = DWORD(f.height) / g;
    }
    out = f;
    return {};
}

// Y takes stride x height bytes and each chroma plane a quarter of that; I420 stores U first, YV12
// V first. For stride 1920 and height 1080: luma 2,073,600 bytes, chroma 518,400, second chroma
// plane at offset 2,592,000.
Planes PlanesOf(const video::RawVideo& format, const uint8_t* data) {
    const size_t luma = size_t(format.stride) * size_t(format.height);
    const size_t chroma = luma / 4;
    Planes p;
    p.y = data;
    const uint8_t* first = data + luma;
    const uint8_t* second = first + chroma;
    const bool yv12 = *format.format->subtype == MEDIASUBTYPE_YV12;
    p.u = yv12 ? second : first;
    p.v = yv12 ? first : second;
    return p;
}

Status ReadPcm(const CMediaType& mt, PcmFormat& out) {
    const auto refuse = [](const char* why) { return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, why); };
    if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM) return refuse("not PCM audio");
    if (mt.formattype != FORMAT_WaveFormatEx) return refuse("no WAVEFORMATEX");
    WAVEFORMATEX w{};
    if (!ReadBlock(mt, w)) return refuse("short WAVEFORMATEX");
    bool pcm = w.wFormatTag == WAVE_FORMAT_PCM;
    // Extensible formats count as PCM only when the sub-format GUID, 6 bytes into the extension,
    // is PCM and the valid-bits field at its start is 16; when the extension is too short, pcm
    // stays false and the type is refused.
    if (w.wFormatTag == kWaveFormatExtensible && w.cbSize >= kExtensibleExtra &&
        mt.cbFormat >= sizeof(WAVEFORMATEX) + kExtensibleExtra) {
        // Valid bits (2 bytes), channel mask (4), sub-format GUID (16).
        const uint8_t* extra = mt.pbFormat + sizeof(WAVEFORMATEX);
        GUID sub{};
        std::memcpy(&sub, extra + 6, sizeof sub);
        pcm = sub == MEDIASUBTYPE_PCM && lumo::GetLE16(extra) == 16;
    }
    if (!pcm || w.wBitsPerSample != 16) return refuse("not 16-bit PCM");
    if (w.nChannels < 1 || w.nChannels > 2) return refuse("not mono or stereo");
    if (w.nSamplesPerSec < 8'000 || w.nSamplesPerSec > 96'000) return refuse("sample rate out of range");
    // Two bytes per sample per channel, so stereo needs a block alignment of 4 and mono 2.
    if (w.nBlockAlign != w.nChannels * 2) return refuse("block alignment does not fit");
    out = PcmFormat{int(w.nSamplesPerSec), int(w.nChannels), audio::SampleKind::Int16, 0};
    return {};
}

void DeinterleaveS16(const uint8_t* data, size_t frames, uint32_t channels, float* const* out) {
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            // Sample i of channel c sits at byte (i x channels + c) x 2, low byte first; dividing
            // by 32768 maps -32768 to -1.0 and 32767 to just below 1.0.
            const uint8_t* p = data + (i * channels + c) * 2;
            out[c][i] = float(int16_t(uint16_t(p[0] | p[1] << 8))) / 32768.0f;
        }
}

REFERENCE_TIME InputTime(IMediaSample* sample, REFERENCE_TIME length, REFERENCE_TIME& next) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = sample->GetTime(&start, &stop);
    // With a start time, next becomes the stop time when it is later than the start, otherwise
    // start + length.
    if (t == S_OK || t == VFW_S_NO_STOP_TIME) {
        next = t == S_OK && stop > start ? stop : start + length;
        return start;
    }
    // Without times the sample follows the previous one: with next 0 and length 200,000 it returns
    // 0 and next becomes 200,000.
    start = next;
    next += length;
    return start;
}

HRESULT PcmClock::Take(IMediaSample* input, const PcmFormat& format, const uint8_t*& data, size_t& frames) {
    BYTE* p = nullptr;
    if (FAILED(input->GetPointer(&p)) || !p) return E_POINTER;
    data = p;
    // A negative data length counts as 0 and a partial trailing frame is dropped; at 44,100 Hz
    // stereo, 17,640 bytes give 4,410 frames and a length of 1,000,000 (0.1 s).
    frames = size_t(std::max<LONG>(input->GetActualDataLength(), 0)) / size_t(format.BytesPerFrame());
    const REFERENCE_TIME start = InputTime(input, SamplesToTime(int64_t(frames), format.rate), next);
    // Only the first sample sets base; later outputs are stamped relative to it through At.
    if (!started) {
        base = start;
        started = true;
    }
    return S_OK;
}

}  // namespace lumo::enc
