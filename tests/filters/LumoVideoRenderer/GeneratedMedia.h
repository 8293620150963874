#pragma once
// Sources of uncompressed media for the renderer tests: numbered RGB32
// frames (the frame number is in the pixels) and PCM in fixed chunks, each
// seekable, each on its own streaming thread; and a window target that
// notes the stream time at which each frame arrived.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DShow.h"
#include "platform/MediaType.h"
#include "platform/SourceFilter.h"
#include "platform/TestWindowTarget.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Pixel of frame n: blue and green carry the number, red marks the band.
// The top kBandRows rows have red 0x60, the rest 0x10; all values stay
// below 0x80, so anything brighter is drawn over the frame.
inline constexpr LONG kBandRows = 8;
inline uint32_t FramePixel(int n, bool band) {
    const uint32_t b = uint32_t(n) & 0x7F, g = (uint32_t(n) >> 7) & 0x7F, r = band ? 0x60 : 0x10;
    return 0xFF000000u | r << 16 | g << 8 | b;
}
// The frame number a BGRA pixel carries (-1 when it is not a frame pixel).
inline int FrameNumberOf(const uint8_t* bgra) {
    if (bgra[2] != 0x10 && bgra[2] != 0x60) return -1;
    return int(bgra[0]) | int(bgra[1]) << 7;
}
// The number of a presented frame, read below the band at the left edge.
inline int FrameNumberOf(const VideoFrame& f) {
    if (f.height <= kBandRows + 1 || f.width < 1) return -1;
    return FrameNumberOf(f.pixels.data() + size_t(f.height - 2) * size_t(f.stride));
}

inline CMediaType Rgb32Type(LONG width, LONG height, REFERENCE_TIME frame, bool bottomUp = true) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = bottomUp ? height : -height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 32;
    vih->bmiHeader.biSizeImage = DWORD(width * height * 4);
    mt.SetSampleSize(ULONG(width * height * 4));
    return mt;
}

inline CMediaType PcmType(uint32_t rate, uint16_t channels, uint16_t bits, WORD tag = WAVE_FORMAT_PCM) {
    CMediaType mt(&MEDIATYPE_Audio);
    const GUID sub = FourccSubtype(tag);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = tag;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = bits;
    wfx.nBlockAlign = WORD(channels * bits / 8);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    return mt;
}

// Fills unit n of a stream into the buffer (size bytes).
using UnitFill = std::function<void(int64_t n, BYTE* data, LONG size)>;

// A seekable source of `units` units of `unit` each, unitBytes bytes filled
// by `fill`; a seek restarts it at the unit that holds the seek position.
inline ScriptSource* NewUnitSource(CMediaType type, REFERENCE_TIME unit, LONG unitBytes, int64_t units, UnitFill fill) {
    auto fillUnit = [=](ScriptPin& pin, int64_t n, IMediaSample* sample) {
        const int64_t u = pin.RunStart() / unit + n;
        if (u >= units || u * unit >= pin.SeekStop()) return false;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        fill(u, p, unitBytes);
        sample->SetActualDataLength(unitBytes);
        pin.StampSample(sample, u * unit, (u + 1) * unit);
        sample->SetSyncPoint(TRUE);
        return true;
    };
    return new ScriptSource({FillPlan(std::move(type), unitBytes, fillUnit, unit * units)});
}

// Numbered frames, bottom-up RGB32 unless told otherwise.
inline ScriptSource* NewFrameSource(LONG width, LONG height, REFERENCE_TIME frame, int frames, bool bottomUp = true) {
    return NewUnitSource(Rgb32Type(width, height, frame, bottomUp), frame, width * height * 4, frames,
                         [=](int64_t n, BYTE* p, LONG) {
                             for (LONG y = 0; y < height; ++y) {
                                 const LONG picRow = bottomUp ? height - 1 - y : y;
                                 const uint32_t px = FramePixel(int(n), picRow < kBandRows);
                                 auto* row = reinterpret_cast<uint32_t*>(p + size_t(y) * size_t(width) * 4);
                                 std::fill(row, row + width, px);
                             }
                         });
}

// 16-bit stereo PCM, a quiet tone, in chunks of `chunk`.
inline ScriptSource* NewPcmSource(uint32_t rate, REFERENCE_TIME chunk, REFERENCE_TIME duration) {
    const LONG frames = LONG(int64_t(rate) * chunk / UNITS);
    return NewUnitSource(PcmType(rate, 2, 16), chunk, frames * 4, duration / chunk, [=](int64_t n, BYTE* p, LONG) {
        for (LONG i = 0; i < frames; ++i) {
            const int16_t v = int16_t(((n * frames + i) % 100) * 20 - 1000);
            std::memcpy(p + i * 4, &v, 2);
            std::memcpy(p + i * 4 + 2, &v, 2);
        }
    });
}

// A test window that notes, for each frame, the clock's stream time when it
// arrived (clock and run start set before the run).
class TimedWindowTarget final : public TestWindowTarget {
public:
    void PresentFrame(std::shared_ptr<const VideoFrame> frame) override {
        REFERENCE_TIME now = 0;
        if (clock) clock->GetTime(&now);
        {
            std::lock_guard<std::mutex> lock(timesMutex_);
            arrivals_.push_back({frame->time, now});
        }
        TestWindowTarget::PresentFrame(std::move(frame));
        // Keeps the renderer inside Present after the frame is seen.
        if (holdAfterPresent.count() > 0) std::this_thread::sleep_for(holdAfterPresent);
    }
    struct Arrival {
        REFERENCE_TIME frameTime;
        REFERENCE_TIME clockTime;
    };
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(timesMutex_);
        return arrivals_;
    }
    IReferenceClock* clock = nullptr;
    std::chrono::milliseconds holdAfterPresent{0};

private:
    std::mutex timesMutex_;
    std::vector<Arrival> arrivals_;
};

}  // namespace lumo::test
