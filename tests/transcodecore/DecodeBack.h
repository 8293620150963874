#pragma once
// Decodes a JRF file back through the JRF source and the decoders into
// recording sinks: frame count, picture size, the end times of both streams
// and the sound's pitch.
//
// Test programs that include it define LUMO_QUARTZ_MODULE.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "../common/FilterHarness.h"
#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/VideoDecoder.h"
#include "filters/LumoJRFSource/JRFSource.h"
#include "platform/ByteOrder.h"
#include "platform/Module.h"

namespace lumo::test {

struct Decoded {
    int frames = 0;
    int width = 0, height = 0;
    REFERENCE_TIME videoEnd = 0, audioEnd = 0;
    int sampleRate = 0, channels = 0;
    double pitch = 0;  // Hz of the first channel, from its rising zero crossings
};

namespace detail {

inline void PictureSize(IPin* decoderOut, Decoded& d) {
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
    FreeMediaType(mt);
}

// 16-bit PCM: rate, channels and pitch of the first channel.
inline void Sound(IPin* decoderOut, const std::vector<SinkSample>& samples, Decoded& d) {
    AM_MEDIA_TYPE mt{};
    if (decoderOut->ConnectionMediaType(&mt) != S_OK) return;
    int bits = 0;
    if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= 18) {
        d.channels = GetLE16(mt.pbFormat + 2);
        d.sampleRate = int(GetLE32(mt.pbFormat + 4));
        bits = GetLE16(mt.pbFormat + 14);
    }
    FreeMediaType(mt);
    if (bits != 16 || d.channels <= 0 || d.sampleRate <= 0) return;
    long crossings = 0, frames = 0;
    int16_t previous = 0;
    for (const SinkSample& s : samples) {
        for (size_t at = 0; at + 2 * size_t(d.channels) <= s.bytes.size(); at += 2 * size_t(d.channels)) {
            const auto value = int16_t(GetLE16(s.bytes.data() + at));
            if (frames > 0 && previous < 0 && value >= 0) ++crossings;
            previous = value;
            ++frames;
        }
    }
    if (frames > 0) d.pitch = double(crossings) * d.sampleRate / double(frames);
}

}  // namespace detail

inline Decoded DecodeJrf(const std::filesystem::path& file) {
    static HMODULE source = LoadModule((ProgramFolder() + "/Codecs/LumoJRFSource.so").c_str());
    static HMODULE decoders = LoadModule((ProgramFolder() + "/Codecs/LumoAVDecoder.so").c_str());
    Decoded d;
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto jrf = CreateFrom<IBaseFilter>(source, CLSID_LumoJRFSource);
    EXPECT_TRUE(graph && jrf);
    if (!graph || !jrf) return d;
    graph->AddFilter(jrf.get(), u"jrf");
    EXPECT_EQ(jrf.As<IFileSourceFilter>()->Load(Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
    std::vector<ComPtr<IBaseFilter>> held;
    std::array<RecordingSink*, 2> sinks{};
    std::array<ComPtr<IPin>, 2> decoded;
    ComPtr<IEnumPins> pins;
    jrf->EnumPins(pins.Put());
    std::vector<ComPtr<IPin>> outputs;
    for (IPin* pin = nullptr; pins && pins->Next(1, &pin, nullptr) == S_OK;)
        outputs.push_back(ComPtr<IPin>::Adopt(pin));
    for (const ComPtr<IPin>& out : outputs) {
        ComPtr<IEnumMediaTypes> types;
        out->EnumMediaTypes(types.Put());
        AM_MEDIA_TYPE* first = nullptr;
        if (!types || types->Next(1, &first, nullptr) != S_OK) continue;
        const bool video = first->majortype == MEDIATYPE_Video;
        DeleteMediaType(first);
        auto decoder = CreateFrom<IBaseFilter>(decoders, video ? CLSID_LumoVideoDecoder : CLSID_LumoAudioDecoder);
        SinkOptions options;
        options.keepBytes = !video;
        auto* sink = new RecordingSink(options);
        held.emplace_back(sink);
        held.push_back(decoder);
        graph->AddFilter(decoder.get(), nullptr);
        graph->AddFilter(sink, nullptr);
        EXPECT_EQ(graph->ConnectDirect(out.get(), FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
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
        if (events->GetEvent(&code, &p1, &p2, 600'000) != S_OK) break;
        events->FreeEventParams(code, p1, p2);
        EXPECT_NE(code, EC_ERRORABORT);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) {
            complete = code == EC_COMPLETE;
            break;
        }
    }
    EXPECT_TRUE(complete);
    control->Stop();
    if (RecordingSink* v = sinks[0]) {
        detail::PictureSize(decoded[0].get(), d);
        std::lock_guard<std::mutex> lock(v->mutex);
        d.frames = int(v->samples.size());
        for (const auto& s : v->samples) d.videoEnd = std::max(d.videoEnd, s.stop);
    }
    if (RecordingSink* a = sinks[1]) {
        const std::vector<SinkSample> samples = a->Samples();
        for (const auto& s : samples) d.audioEnd = std::max(d.audioEnd, s.stop);
        detail::Sound(decoded[1].get(), samples, d);
    }
    return d;
}

}  // namespace lumo::test
