#pragma once
// Generated raw media -> encoder plug-in -> JRF mux plug-in -> File Writer,
// the plug-ins loaded by path the way the core loads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "IAacEncoderConfig.h"
#include "IH264Encoder.h"
#include "IJRFMuxFilter.h"
#include "IVorbisEncoder.h"
#include "IVp8EncoderConfig.h"
#include "JrfRemux.h"
#include "RawSource.h"
#include "platform/ByteOrder.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

inline const CLSID& ClassOf(Codec c) {
    switch (c) {
    case Codec::H264: return CLSID_LumoX264Encoder;
    case Codec::Vp8: return CLSID_LumoVp8Encoder;
    case Codec::Vorbis: return CLSID_LumoVorbisEncoder;
    case Codec::Aac: return CLSID_LumoAacEncoder;
    }
    return GUID_NULL;
}

// Each plug-in loaded once.
inline HMODULE EncoderModule(Codec c) {
    switch (c) {
    case Codec::H264: {
        static HMODULE m = LoadModule(LUMO_X264ENCODER_MODULE);
        return m;
    }
    case Codec::Vp8: {
        static HMODULE m = LoadModule(LUMO_VP8ENCODER_MODULE);
        return m;
    }
    case Codec::Vorbis: {
        static HMODULE m = LoadModule(LUMO_VORBISENCODER_MODULE);
        return m;
    }
    case Codec::Aac: {
        static HMODULE m = LoadModule(LUMO_AACENCODER_MODULE);
        return m;
    }
    }
    return nullptr;
}

inline ComPtr<IBaseFilter> NewEncoder(Codec c) { return CreateFrom<IBaseFilter>(EncoderModule(c), ClassOf(c)); }

inline ComPtr<IBaseFilter> NewMux() {
    static HMODULE m = LoadModule(LUMO_JRFMUXFILTER_MODULE);
    return CreateFrom<IBaseFilter>(m, CLSID_JRFMuxFilter);
}

// What the core sets on an encoder: H.264 speed and bit rate, the VP8
// record's bit rate and mode, the Vorbis bit rate, the AAC record's bit rate.
struct EncoderSettings {
    int32_t bitRate = 0;  // 0: the encoder's default
    int32_t speed = 0;    // H.264 5..12, 0: default
    int32_t vp8Mode = -1;
    int32_t threads = 2;
};

inline HRESULT Configure(IBaseFilter* encoder, Codec c, const EncoderSettings& s) {
    HRESULT hr = S_OK;
    switch (c) {
    case Codec::H264: {
        auto h = lumo::QueryAs<IH264Encoder>(encoder);
        if (!h) return E_NOINTERFACE;
        if (s.speed && FAILED(hr = h->SetSpeed(s.speed, 15))) return hr;
        if (s.bitRate && FAILED(hr = h->SetBitRate(s.bitRate))) return hr;
        return h->SetThreadCount(s.threads);
    }
    case Codec::Vp8: {
        auto v = lumo::QueryAs<IVp8EncoderConfig>(encoder);
        if (!v) return E_NOINTERFACE;
        uint8_t record[lumo::vp8::kConfigSize];
        if (FAILED(hr = v->GetRecord(record))) return hr;
        if (s.bitRate) lumo::PutLE32(record + lumo::vp8::kBitRateAt, uint32_t(s.bitRate));
        if (s.vp8Mode >= 0) lumo::PutLE32(record + lumo::vp8::kModeAt, uint32_t(s.vp8Mode));
        lumo::PutLE32(record + lumo::vp8::kThreadsAt, uint32_t(s.threads));
        return v->SetConfig(record);
    }
    case Codec::Vorbis: {
        auto v = lumo::QueryAs<IVorbisEncoder>(encoder);
        if (!v) return E_NOINTERFACE;
        return s.bitRate ? v->SetBitRate(s.bitRate) : S_OK;
    }
    case Codec::Aac: {
        auto a = lumo::QueryAs<IAacEncoderConfig>(encoder);
        if (!a) return E_NOINTERFACE;
        uint8_t record[lumo::aac::kConfigSize];
        if (FAILED(hr = a->GetConfig(record))) return hr;
        if (s.bitRate) lumo::PutLE32(record + lumo::aac::kBitRateAt, uint32_t(s.bitRate));
        return a->SetConfig(record);
    }
    }
    return E_INVALIDARG;
}

// The JRF mux behind `encoderOut` and the File Writer into `file` behind it,
// the mux told the codec's name.
inline void AddMuxAndWriter(IGraphBuilder* graph, IPin* encoderOut, Codec codec, const std::string& file,
                            ComPtr<IBaseFilter>& mux, ComPtr<IBaseFilter>& writer) {
    mux = NewMux();
    writer = CreateFromQuartz<IBaseFilter>(CLSID_FileWriter);
    if (!mux || !writer) {
        ADD_FAILURE() << "no mux or writer: " << lumo::LastModuleError();
        return;
    }
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"File Writer");
    lumo::QueryAs<IFileSinkFilter>(writer.get())->SetFileName(lumo::Utf8ToUtf16(file).c_str(), nullptr);
    EXPECT_EQ(graph->ConnectDirect(encoderOut, FindPin(mux.get(), IsVideo(codec) ? u"1" : u"2").get(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(),
                                   FilterHarness::PinOf(writer.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    MuxConfig config{};
    const char* name = CodecName(codec);
    std::memcpy(IsVideo(codec) ? config.videoCodec : config.audioCodec, name, std::strlen(name));
    std::memset(config.filmHash, 'A', sizeof config.filmHash);
    lumo::QueryAs<IJRFMuxFilter>(mux.get())->SetMuxConfig(&config);
}

// Runs the graph until the writer has the whole file, then stops it. A
// 20-second clip takes long on a loaded machine or under a sanitizer: the
// guard here is longer than the harness's.
inline bool RunGraphToEnd(IGraphBuilder* graph) {
    constexpr LONG kLongEncodeGuardMs = 10 * 60 * 1000;
    auto control = lumo::QueryAs<IMediaControl>(graph);
    if (!control || control->Run() != S_OK) return false;
    auto events = lumo::QueryAs<IMediaEventEx>(graph);
    bool done = false;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, kLongEncodeGuardMs) != S_OK) Hang("encoding graph event");
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) {
            done = code == EC_COMPLETE;
            break;
        }
    }
    return control->Stop() == S_OK && done;
}

// The sync flags of a video stream's packets are the key frames ffmpeg
// decodes from it (times in milliseconds), and the first frame is one.
inline void ExpectSyncFlagsAreKeyFrames(const JrfStreamPackets& packets, const std::vector<DecodedFrame>& frames) {
    std::set<long> synced, keys;
    for (const auto& p : packets.packets)
        if (p.flags & 1) synced.insert(std::lround(double(p.time) / 10'000.0));
    for (const auto& f : frames)
        if (f.key) keys.insert(std::lround(f.pts * 1000.0));
    EXPECT_EQ(synced, keys);
    EXPECT_FALSE(keys.empty());
    EXPECT_TRUE(keys.count(0));
}

// The stream's packets of a written file, their bit rate over `seconds`
// within 15 percent of `bitRate`, and the frames ffmpeg decodes from them
// re-muxed into `mkv` (not empty).
inline void ReadBackAtBitRate(const lumo::jrf::CJRFReader& reader, Codec codec, int32_t bitRate, double seconds,
                              const std::filesystem::path& mkv, JrfStreamPackets& packets,
                              std::vector<DecodedFrame>& frames) {
    std::string error;
    ASSERT_TRUE(StreamPackets(reader, codec, packets, error)) << error;
    const double achieved = double(packets.payloadBytes) * 8.0 / seconds;
    EXPECT_NEAR(achieved, double(bitRate), 0.15 * bitRate) << "achieved bit rate";
    testing::Test::RecordProperty("achieved_bit_rate", std::to_string(int64_t(achieved)));
    ASSERT_EQ(RemuxToMatroska(reader, codec, mkv), "");
    frames = DecodeFrames(mkv);
    ASSERT_FALSE(frames.empty());
}

struct EncodeGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ScriptSource* source = nullptr;
    ComPtr<IBaseFilter> sourceRef, encoder, mux, writer;
    std::string path;

    // Builds the graph; `configureFirst`: settings before the connection
    // (else after it, as the core sets bit rates).
    EncodeGraph(Codec codec, const RawClip& clip, const EncoderSettings& settings, const std::string& file,
                bool configureFirst = true)
        : path(file) {
        graph = NewGraph();
        encoder = NewEncoder(codec);
        if (!graph || !encoder) {
            ADD_FAILURE() << "no graph or filter: " << lumo::LastModuleError();
            return;
        }
        control = lumo::QueryAs<IMediaControl>(graph.get());
        source = NewRawSource(clip);
        sourceRef = source;
        graph->AddFilter(sourceRef.get(), u"source");
        graph->AddFilter(encoder.get(), u"encoder");
        if (configureFirst) { EXPECT_EQ(Configure(encoder.get(), codec, settings), S_OK); }
        EXPECT_EQ(graph->ConnectDirect(source->Pin(), FilterHarness::PinOf(encoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
        AddMuxAndWriter(graph.get(), FilterHarness::PinOf(encoder.get(), PINDIR_OUTPUT).get(), codec, file, mux,
                        writer);
        if (!configureFirst) { EXPECT_EQ(Configure(encoder.get(), codec, settings), S_OK); }
    }
    ~EncodeGraph() {
        if (control) control->Stop();
    }
    bool RunToEnd() { return control && RunGraphToEnd(graph.get()); }
};

}  // namespace lumo::test
