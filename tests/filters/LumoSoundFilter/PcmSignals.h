#pragma once
// Test signals for the audio plug-ins: sine sources of any PCM format, the
// samples a sink recorded as floats, and a Goertzel power meter.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "PluginChain.h"
#include "media/formats/PcmFormat.h"

namespace lumo::test {

using lumo::audio::PcmFormat;
using lumo::audio::SampleKind;

inline PcmFormat Pcm(int rate, int channels, SampleKind kind = SampleKind::Int16) {
    return PcmFormat{rate, channels, kind, 0};
}

// Value of frame f, channel c of a sine source (every channel the same sine).
inline float SineAt(double freq, double amplitude, int rate, int64_t f) {
    return float(amplitude * std::sin(2.0 * M_PI * freq * double(f) / double(rate)));
}

struct SineParams {
    PcmFormat format;
    double freq = 1000;
    double amplitude = 0.5;
    int64_t frames = 0;                       // total
    int64_t chunk = 0;                        // per sample; 0: a fiftieth of a second
    REFERENCE_TIME offset = 0;                // time of the first frame
    std::shared_ptr<std::atomic<bool>> gate;  // when set, samples wait while it is false
    int holdAt = 0;                           // the first sample that waits for the gate
    std::shared_ptr<std::atomic<bool>> done;  // set when the last sample was filled
    // Gaps: sample n starts `gapAfter` samples later by `gap` (0: none).
    int gapAfter = -1;
    REFERENCE_TIME gap = 0;
};

inline SineParams Sine(PcmFormat format, double freq, double amplitude, int64_t frames, int64_t chunk = 0) {
    SineParams s;
    s.format = format;
    s.freq = freq;
    s.amplitude = amplitude;
    s.frames = frames;
    s.chunk = chunk;
    return s;
}

inline PinPlan SinePlan(SineParams sine) {
    const int64_t chunk = sine.chunk > 0 ? sine.chunk : std::max(1, sine.format.rate / 50);
    PinPlan plan;
    plan.type = lumo::audio::MakePcmType(sine.format);
    plan.bufferSize = LONG(chunk) * sine.format.BytesPerFrame();
    plan.fill = [sine, chunk](ScriptPin&, int64_t n, IMediaSample* sample) {
        while (sine.gate && n >= sine.holdAt && !sine.gate->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t first = int64_t(n) * chunk;
        if (first >= sine.frames) {
            if (sine.done) sine.done->store(true);
            return false;
        }
        const int64_t count = std::min(chunk, sine.frames - first);
        std::vector<float> values(size_t(count * sine.format.channels));
        for (int64_t f = 0; f < count; ++f)
            for (int c = 0; c < sine.format.channels; ++c)
                values[size_t(f * sine.format.channels + c)] =
                    SineAt(sine.freq, sine.amplitude, sine.format.rate, first + f);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        lumo::audio::StoreFromFloat(sine.format, values.data(), size_t(count), p);
        sample->SetActualDataLength(LONG(count) * sine.format.BytesPerFrame());
        REFERENCE_TIME start = sine.offset + first * UNITS / sine.format.rate;
        REFERENCE_TIME stop = sine.offset + (first + count) * UNITS / sine.format.rate;
        if (sine.gapAfter >= 0 && n >= sine.gapAfter) start += sine.gap, stop += sine.gap;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        return true;
    };
    return plan;
}

// Everything the sink recorded, as interleaved floats of the format.
inline std::vector<float> RecordedFloats(RecordingSink* sink, const PcmFormat& format) {
    std::vector<float> out;
    for (const SinkSample& s : sink->Samples())
        lumo::audio::AppendAsFloat(format, s.bytes.data(), s.bytes.size() / size_t(format.BytesPerFrame()), out);
    return out;
}

// One channel of interleaved samples.
inline std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int c) {
    std::vector<float> out;
    for (size_t i = size_t(c); i < interleaved.size(); i += size_t(channels)) out.push_back(interleaved[i]);
    return out;
}

// Mean power of the frequency in x[from, to) (Goertzel), normalised so that
// a sine of amplitude a gives about a*a/4.
inline double ToneEnergy(const std::vector<float>& x, double freq, int rate, size_t from = 0, size_t to = 0) {
    if (to == 0 || to > x.size()) to = x.size();
    const double w = 2.0 * M_PI * freq / rate, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(to - from);
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return power / (n * n);
}

inline float Peak(const std::vector<float>& x, size_t from = 0, size_t to = 0) {
    if (to == 0 || to > x.size()) to = x.size();
    float m = 0;
    for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

}  // namespace lumo::test
