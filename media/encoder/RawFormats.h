#pragma once
// The uncompressed inputs of the encoders: 4:2:0 planar video (I420, YV12)
// and 16-bit PCM, read from their media types into the one description of
// raw video and of PCM.
#include <cstdint>

#include "media/formats/PcmFormat.h"
#include "media/formats/RawVideo.h"
#include "platform/DShow.h"
#include "platform/MediaType.h"
#include "platform/Status.h"

namespace lumo::enc {

// 25 frames per second when a video type gives no frame time.
constexpr REFERENCE_TIME kDefaultFrameTime = 400'000;

// I420 or YV12 with a VideoInfo or VideoInfo2 block of an even size up to
// 8192 x 8192, the picture (the target rectangle) as high as the frame;
// anything else fails with VFW_E_TYPE_NOT_ACCEPTED. The frame time is
// kDefaultFrameTime when the type gives none, the aspect reduced (the
// picture's own when the type gives none), the image size that of one frame.
Status ReadRawVideo(const CMediaType& mt, video::RawVideo& out);

// The picture rectangle and bitmap header of a compressed output of the
// format, for a VIDEOINFOHEADER or VIDEOINFOHEADER2 `h`.
template <class Header>
void DescribeCompressed(const video::RawVideo& f, DWORD fourcc, DWORD bitRate, Header& h) {
    h.rcSource = {0, 0, f.width, f.height};
    h.rcTarget = h.rcSource;
    h.dwBitRate = bitRate;
    h.AvgTimePerFrame = f.frameTime;
    h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    h.bmiHeader.biWidth = f.width;
    h.bmiHeader.biHeight = f.height;
    h.bmiHeader.biPlanes = 1;
    h.bmiHeader.biBitCount = 24;
    h.bmiHeader.biCompression = fourcc;
}

struct Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
};
// The planes of one frame of `format` in `data` (which holds FrameSize bytes).
Planes PlanesOf(const video::RawVideo& format, const uint8_t* data);

using audio::PcmFormat;

// 16-bit PCM (WAVEFORMATEX, or WAVEFORMATEXTENSIBLE with the PCM sub-format),
// 1 or 2 channels, 8,000 to 96,000 Hz, as SampleKind::Int16.
Status ReadPcm(const CMediaType& mt, PcmFormat& out);

// Interleaved 16-bit samples (little-endian) as planar floats in -1..1;
// out[c] receives `frames` values of channel c.
void DeinterleaveS16(const uint8_t* data, size_t frames, uint32_t channels, float* const* out);

// A sample count at a rate as 100-ns units.
inline REFERENCE_TIME SamplesToTime(int64_t samples, uint32_t rate) {
    return REFERENCE_TIME(samples / rate * 10'000'000 + samples % rate * 10'000'000 / rate);
}

// The start time of an input sample, else `next` (the end of the previous
// one); `next` moves to the sample's end (its stop time or start + length).
REFERENCE_TIME InputTime(IMediaSample* sample, REFERENCE_TIME length, REFERENCE_TIME& next);

// The clock of a PCM input stream: the time of its first sample, from which
// the outputs are stamped, and where the next input starts.
struct PcmClock {
    REFERENCE_TIME base = 0;
    REFERENCE_TIME next = 0;
    bool started = false;

    // The bytes and whole frames of an input sample; moves the clock.
    HRESULT Take(IMediaSample* input, const PcmFormat& format, const uint8_t*& data, size_t& frames);
    // The time `samples` after the first sample.
    REFERENCE_TIME At(int64_t samples, uint32_t rate) const { return base + SamplesToTime(samples, rate); }
};

}  // namespace lumo::enc
