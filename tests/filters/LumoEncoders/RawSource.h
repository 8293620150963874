/*
 * Synthesizes raw test media and a source that plays it. A RawClip describes either planar 4:2:0
 * video (size, frame time, frame count, VIDEOINFOHEADER or VIDEOINFOHEADER2) or 16-bit PCM (rate,
 * channels, sample count, samples per media sample), and Type builds the matching media type.
 * FillFrame and FillAudio compute their bytes only from the clip, the position and Noise, so every
 * run produces the same data. NewRawSource wraps them in a ScriptSource whose fill callback turns
 * a sample number into a frame or a chunk of samples and stamps its times.
 */
#pragma once
// Generated raw media for the encoder tests: 4:2:0 video (a moving pattern
// with noise, so that the encoders need their bits) or 16-bit PCM (two tones
// with noise), and a scripted source of it with IMediaSeeking for the
// duration.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/DShow.h"
#include "platform/MediaType.h"
#include "platform/SourceFilter.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

struct RawClip {
    bool audio = false;
    // video
    GUID subtype = MEDIASUBTYPE_I420;
    // Defaults: 320×240 frames of 400'000 × 100 ns (40 ms), 50 of them, so 2 s.
    int width = 320, height = 240;
    REFERENCE_TIME frameTime = 400'000;
    int frames = 50;
    bool videoInfo2 = false;
    // audio
    uint32_t rate = 44'100;
    uint32_t channels = 2;
    // Counted per channel: two seconds at the default rate.
    int64_t samples = 44'100 * 2;
    uint32_t chunk = 1'024;  // samples per media sample

    REFERENCE_TIME Duration() const {
        // Audio: 88'200 × 10'000'000 / 44'100 = 20'000'000 (2 s), multiplied before dividing to
        // keep precision; video: 50 × 400'000 gives the same.
        return audio ? REFERENCE_TIME(samples * 10'000'000 / rate) : REFERENCE_TIME(frames) * frameTime;
    }
    CMediaType Type() const;
};

inline RawClip VideoClip(int frames, int width = 320, int height = 240, REFERENCE_TIME frameTime = 400'000) {
    RawClip c;
    c.frames = frames;
    c.width = width;
    c.height = height;
    c.frameTime = frameTime;
    return c;
}

inline RawClip AudioClip(double seconds, uint32_t rate = 44'100, uint32_t channels = 2) {
    RawClip c;
    c.audio = true;
    c.rate = rate;
    c.channels = channels;
    // Truncated toward zero: 0.5 s at 44'100 Hz gives 22'050 samples.
    c.samples = int64_t(seconds * rate);
    return c;
}

inline constexpr double kPi = 3.14159265358979323846;

// Byte n of a small, fast noise sequence.
inline uint32_t Noise(uint32_t n) {
    // Mixes the bits of n so that neighbouring indices give unrelated values; callers keep only
    // its low bits.
    n ^= n >> 16;
    n *= 0x7FEB352Du;
    n ^= n >> 15;
    n *= 0x846CA68Bu;
    n ^= n >> 16;
    return n;
}

// Fills frame `index` of a video clip (planes in the subtype's order).
inline void FillFrame(const RawClip& c, int index, uint8_t* p) {
    const int w = c.width, h = c.height;
    uint8_t* y = p;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            // Luma is an XOR pattern that moves with the frame index, halved and raised by 64 into
            // 64..191, plus noise of -16..15, then clamped to a byte.
            const int pattern = ((x + 3 * index) ^ (r + index)) & 0xFF;
            // The noise index is the pixel's position counted across all frames, so no two frames
            // repeat it.
            const int noise = int(Noise(uint32_t((index * h + r) * w + x)) & 31) - 16;
            y[r * w + x] = uint8_t(std::clamp(pattern / 2 + 64 + noise, 0, 255));
        }
    // The two chroma planes follow luma, each (w/2)×(h/2) with integer division; their values stay
    // within 96..159 and move with the column or row and the index.
    uint8_t* a = p + w * h;
    uint8_t* b = a + (w / 2) * (h / 2);
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            a[r * (w / 2) + x] = uint8_t(128 + ((x + index) & 63) - 32);
            b[r * (w / 2) + x] = uint8_t(128 + ((r + 2 * index) & 63) - 32);
        }
}

// Fills `count` interleaved samples from sample `first` on.
inline void FillAudio(const RawClip& c, int64_t first, uint32_t count, uint8_t* p) {
    for (uint32_t i = 0; i < count; ++i) {
        // t counts seconds from the clip start, so chunks join without a phase jump.
        const double t = double(first + i) / c.rate;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            const double tone =
                0.3 * std::sin(2 * kPi * (440.0 + 220.0 * ch) * t) + 0.2 * std::sin(2 * kPi * 3100.0 * t);
            const double noise =
                (double(Noise(uint32_t((first + i) * c.channels + ch)) & 0xFFFF) / 65536.0 - 0.5) * 0.3;
            const int16_t v = int16_t(std::lround((tone + noise) * 32000.0));
            // Each sample is stored little-endian, low byte first.
            p[(i * c.channels + ch) * 2] = uint8_t(uint16_t(v) & 0xFF);
            p[(i * c.channels + ch) * 2 + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
}

inline CMediaType RawClip::Type() const {
    CMediaType mt;
    if (audio) {
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetSubtype(&MEDIASUBTYPE_PCM);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX wf{};
        wf.wFormatTag = WAVE_FORMAT_PCM;
        wf.nChannels = WORD(channels);
        wf.nSamplesPerSec = rate;
        wf.wBitsPerSample = 16;
        wf.nBlockAlign = WORD(channels * 2);
        // For stereo: a 4-byte block and 44'100 × 4 = 176'400 bytes per second.
        wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
        mt.SetSampleSize(wf.nBlockAlign);
        return mt;
    }
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    // 12 bits per pixel for 4:2:0: 320×240 gives 115'200 bytes in biSizeImage.
    bmi.biBitCount = 12;
    // For FOURCC-based subtypes the first field of the GUID is the FOURCC code.
    bmi.biCompression = subtype.Data1;
    bmi.biSizeImage = DWORD(width * height * 3 / 2);
    if (videoInfo2) {
        VIDEOINFOHEADER2 h{};
        h.AvgTimePerFrame = frameTime;
        // The picture aspect is fixed at 4:3 whatever the frame size.
        h.dwPictAspectRatioX = 4;
        h.dwPictAspectRatioY = 3;
        h.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h);
    } else {
        VIDEOINFOHEADER h{};
        h.AvgTimePerFrame = frameTime;
        h.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&h), sizeof h);
    }
    mt.SetSampleSize(bmi.biSizeImage);
    return mt;
}

// A source of the clip, seekable for its duration; every run starts from
// the first frame or sample again.
inline ScriptSource* NewRawSource(const RawClip& clip) {
    // Sample n becomes frame n of video or the n-th chunk of audio, and the lambda returns false
    // once n is past the end of the clip.
    auto fill = [clip](ScriptPin&, int64_t n, IMediaSample* sample) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        REFERENCE_TIME start = 0, stop = 0;
        if (clip.audio) {
            const int64_t first = n * clip.chunk;
            if (first >= clip.samples) return false;
            // The last chunk may be short: 88'200 = 86 × 1'024 + 136, so chunk 86 holds 136
            // samples.
            const uint32_t count = uint32_t(std::min<int64_t>(clip.chunk, clip.samples - first));
            FillAudio(clip, first, count, p);
            sample->SetActualDataLength(LONG(count * clip.channels * 2));
            // Times come from sample counts, so chunk boundaries line up exactly; chunk 1 at
            // 44'100 Hz starts at 1'024 × 10'000'000 / 44'100 = 232'199.
            start = first * 10'000'000 / clip.rate;
            stop = (first + count) * 10'000'000 / clip.rate;
        } else {
            if (n >= clip.frames) return false;
            FillFrame(clip, int(n), p);
            sample->SetActualDataLength(LONG(clip.width * clip.height * 3 / 2));
            start = n * clip.frameTime;
            stop = start + clip.frameTime;
        }
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        return true;
    };
    // The buffer size is the largest payload the fill writes: a full chunk of audio or one whole
    // frame.
    const LONG size = LONG(clip.audio ? clip.chunk * clip.channels * 2 : clip.width * clip.height * 3 / 2);
    PinPlan plan = FillPlan(clip.Type(), size, fill, clip.Duration(), 4);
    plan.restartOnSeek = false;
    return new ScriptSource({std::move(plan)});
}

}  // namespace lumo::test
