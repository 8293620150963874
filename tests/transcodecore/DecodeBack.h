/*
 * Decodes a JRF file through a DirectShow-style graph and reports what came out. DecodeJrf loads
 * the JRF source and decoder modules once. For each source output pin it creates a decoder, chosen
 * by the major type of that pin's first media type, and ends each chain in a RecordingSink, with
 * video in slot 0 and audio in slot 1. It runs the graph until EC_COMPLETE, an abort or a
 * ten-minute wait with no event, then stops it and reads the sinks. PictureSize and Sound read the
 * decoders' connected output formats and the recorded samples to fill a Decoded.
 */
#pragma once
// Decodes a JRF file back through the JRF source and the decoders into
// recording sinks: frame count, picture size, the end times of both streams
// and the sound's pitch.
//
// Test programs that include it define LUMO_QUARTZ_MODULE.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/VideoDecoder.h"
#include "filters/LumoJRFSource/JRFSource.h"
#include "platform/ByteOrder.h"
#include "platform/Module.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

// All times are REFERENCE_TIME (100-ns units). Fields stay 0, and onset stays -1, when a stream is
// absent or its format is not understood.
struct Decoded {
    int frames = 0;
    int width = 0, height = 0;
    REFERENCE_TIME videoStart = 0, videoEnd = 0, audioStart = 0, audioEnd = 0;
    int sampleRate = 0, channels = 0;
    double pitch = 0;           // Hz of the first channel, from its rising zero crossings
    REFERENCE_TIME onset = -1;  // first sample of the first channel louder than 1/10 of full scale
    std::vector<uint8_t> luma;  // the kept picture's luminance, width x height (4:2:0 outputs only)
};

namespace detail {

// Width and height come from the decoder's connected output type, taken as absolute values because
// a bitmap header gives bottom-up pictures a negative height.
inline void PictureSize(IPin* decoderOut, Decoded& d, const std::vector<uint8_t>* kept) {
    AM_MEDIA_TYPE mt{};
    if (decoderOut->ConnectionMediaType(&mt) != S_OK) return;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        d.width = std::abs(v->bmiHeader.biWidth);
        d.height = std::abs(v->bmiHeader.biHeight);
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        d.width = std::abs(v->bmiHeader.biWidth);
        d.height = std::abs(v->bmiHeader.biHeight);
    }
    // In I420, YV12 and NV12 the Y plane comes first, so the first width × height bytes of the
    // kept sample are its luminance; other subtypes keep no luma.
    const bool planar420 =
        mt.subtype == MEDIASUBTYPE_I420 || mt.subtype == MEDIASUBTYPE_YV12 || mt.subtype == MEDIASUBTYPE_NV12;
    // This runs after width and height are set; if neither format matched, they are 0 and luma is
    // assigned empty.
    if (kept && planar420 && kept->size() >= size_t(d.width) * size_t(d.height))
        d.luma.assign(kept->begin(), kept->begin() + std::ptrdiff_t(d.width) * d.height);
    FreeMediaType(mt);
}

// 16-bit PCM: rate, channels and pitch of the first channel.
inline void Sound(IPin* decoderOut, const std::vector<SinkSample>& samples, Decoded& d) {
    AM_MEDIA_TYPE mt{};
    if (decoderOut->ConnectionMediaType(&mt) != S_OK) return;
    int bits = 0;
    // WAVEFORMATEX layout: channels at byte 2, sample rate at byte 4, bits per sample at byte 14;
    // 18 bytes is the size of the whole structure.
    if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= 18) {
        d.channels = GetLE16(mt.pbFormat + 2);
        d.sampleRate = int(GetLE32(mt.pbFormat + 4));
        bits = GetLE16(mt.pbFormat + 14);
    }
    FreeMediaType(mt);
    // Only 16-bit PCM with a known rate and channel count is analysed.
    if (bits != 16 || d.channels <= 0 || d.sampleRate <= 0) return;
    long crossings = 0, frames = 0;
    int16_t previous = 0;
    for (const SinkSample& s : samples) {
        // Steps one frame (2 × channels bytes) at a time and reads only its first two bytes, the
        // first channel; trailing bytes short of a whole frame are ignored.
        for (size_t at = 0; at + 2 * size_t(d.channels) <= s.bytes.size(); at += 2 * size_t(d.channels)) {
            const auto value = int16_t(GetLE16(s.bytes.data() + at));
            // 3277 is about 32768 / 10. The time is the sample's start plus the frame index in
            // 100-ns units: at 44,100 Hz, frame 441 adds 441 × 10,000,000 / 44,100 = 100,000 (10
            // ms).
            if (d.onset < 0 && std::abs(int(value)) > 3277)
                d.onset = s.start + REFERENCE_TIME(at / (2 * size_t(d.channels))) * 10'000'000 / d.sampleRate;
            // A rising crossing goes from negative to non-negative. previous carries across
            // samples, so a crossing at a sample boundary still counts, and the very first frame
            // is never counted.
            if (frames > 0 && previous < 0 && value >= 0) ++crossings;
            previous = value;
            ++frames;
        }
    }
    // There is one rising crossing per period: a 440 Hz tone over 88,200 frames at 44,100 Hz gives
    // about 880 crossings, and 880 × 44,100 / 88,200 = 440.
    if (frames > 0) d.pitch = double(crossings) * d.sampleRate / double(frames);
}

}  // namespace detail

// keepPicture: the index of the picture whose luminance is kept, -1 none.
inline Decoded DecodeJrf(const std::filesystem::path& file, int keepPicture = -1) {
    // Static, so each module is loaded once per process and reused by later calls.
    static HMODULE source = LoadModule((ProgramFolder() + "/Codecs/LumoJRFSource.so").c_str());
    static HMODULE decoders = LoadModule((ProgramFolder() + "/Codecs/LumoAVDecoder.so").c_str());
    Decoded d;
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto jrf = CreateFrom<IBaseFilter>(source, CLSID_LumoJRFSource);
    EXPECT_TRUE(graph && jrf);
    // Without a graph or a source filter, the result stays all zeros.
    if (!graph || !jrf) return d;
    graph->AddFilter(jrf.get(), u"jrf");
    EXPECT_EQ(jrf.As<IFileSourceFilter>()->Load(Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
    std::vector<ComPtr<IBaseFilter>> held;
    std::array<RecordingSink*, 2> sinks{};
    std::array<ComPtr<IPin>, 2> decoded;
    ComPtr<IEnumPins> pins;
    jrf->EnumPins(pins.Put());
    std::vector<ComPtr<IPin>> outputs;
    // Next hands out a pin that already holds a reference; Adopt takes that reference without
    // adding another.
    for (IPin* pin = nullptr; pins && pins->Next(1, &pin, nullptr) == S_OK;)
        outputs.push_back(ComPtr<IPin>::Adopt(pin));
    for (const ComPtr<IPin>& out : outputs) {
        ComPtr<IEnumMediaTypes> types;
        out->EnumMediaTypes(types.Put());
        AM_MEDIA_TYPE* first = nullptr;
        // A pin that offers no media type gets no decoder.
        if (!types || types->Next(1, &first, nullptr) != S_OK) continue;
        const bool video = first->majortype == MEDIATYPE_Video;
        DeleteMediaType(first);
        auto decoder = CreateFrom<IBaseFilter>(decoders, video ? CLSID_LumoVideoDecoder : CLSID_LumoAudioDecoder);
        SinkOptions options;
        // The sound analysis needs the audio bytes; video bytes are kept only when a picture's
        // luminance is wanted.
        options.keepBytes = !video || keepPicture >= 0;
        auto* sink = new RecordingSink(options);
        // held owns the sink and the decoder until the function returns; sinks keeps plain
        // pointers that are valid only that long.
        held.emplace_back(sink);
        held.push_back(decoder);
        graph->AddFilter(decoder.get(), nullptr);
        graph->AddFilter(sink, nullptr);
        EXPECT_EQ(graph->ConnectDirect(out.get(), FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
        // Slot 0 is video and slot 1 is audio, for both the decoder output pin and the sink.
        decoded[video ? 0 : 1] = FilterHarness::PinOf(decoder.get(), PINDIR_OUTPUT);
        EXPECT_EQ(graph->ConnectDirect(decoded[video ? 0 : 1].get(), sink->InputPin(), nullptr), S_OK);
        sinks[video ? 0 : 1] = sink;
    }
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    EXPECT_EQ(control->Run(), S_OK);
    // The graph sends one EC_COMPLETE once every renderer has ended.
    ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
    bool complete = false;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Each wait lasts up to 600,000 ms (ten minutes); a failed wait ends the loop with
        // complete still false.
        if (events->GetEvent(&code, &p1, &p2, 600'000) != S_OK) break;
        events->FreeEventParams(code, p1, p2);
        EXPECT_NE(code, EC_ERRORABORT);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) {
            complete = code == EC_COMPLETE;
            break;
        }
    }
    EXPECT_TRUE(complete);
    // The graph is stopped before the sinks' samples are read.
    control->Stop();
    if (RecordingSink* v = sinks[0]) {
        std::vector<SinkSample> samples = v->Samples();
        // Sorted by start so that keepPicture and videoStart follow presentation order rather than
        // delivery order; the stable sort keeps equal starts in delivery order.
        std::stable_sort(samples.begin(), samples.end(),
                         [](const SinkSample& a, const SinkSample& b) { return a.start < b.start; });
        // An index past the last picture keeps no luminance.
        const bool keep = keepPicture >= 0 && size_t(keepPicture) < samples.size();
        detail::PictureSize(decoded[0].get(), d, keep ? &samples[size_t(keepPicture)].bytes : nullptr);
        d.frames = int(samples.size());
        if (!samples.empty()) d.videoStart = samples.front().start;
        for (const auto& s : samples) d.videoEnd = std::max(d.videoEnd, s.stop);
    }
    if (RecordingSink* a = sinks[1]) {
        const std::vector<SinkSample> samples = a->Samples();
        // Audio is not sorted, so audioStart is the start of the first sample delivered.
        if (!samples.empty()) d.audioStart = samples.front().start;
        for (const auto& s : samples) d.audioEnd = std::max(d.audioEnd, s.stop);
        detail::Sound(decoded[1].get(), samples, d);
    }
    return d;
}

}  // namespace lumo::test
