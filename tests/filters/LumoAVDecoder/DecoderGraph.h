#pragma once
// File reader -> splitter plug-in -> decoder plug-in -> a sink that takes one
// output type, and what ffmpeg itself decodes from the same clip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../LumoAVSource/PluginGraph.h"
#include "filters/LumoAVDecoder/AudioDecoder.h"
#include "filters/LumoAVDecoder/VideoDecoder.h"
#include "media/formats/RawVideo.h"
#include "tests/common/Clips.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace lumo::test {

inline HMODULE DecoderPlugin() {
    static HMODULE module = LoadModule(LUMO_AVDECODER_MODULE);
    return module;
}

inline std::string Md5(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    std::string hex;
    char b[3];
    for (uint8_t d : digest) {
        std::snprintf(b, sizeof b, "%02x", d);
        hex += b;
    }
    return hex;
}
inline std::string Md5(const std::vector<uint8_t>& bytes) { return Md5(bytes.data(), bytes.size()); }

// The MD5 of each picture ffmpeg decodes from the first video stream, in
// the given pixel format and scaler flags.
inline std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file, const std::string& pixFmt) {
    const std::string out = Capture("ffmpeg -nostdin -v error -i '" + file.string() +
                                    "' -map 0:v:0 -fps_mode passthrough -sws_flags bicubic+accurate_rnd -pix_fmt " +
                                    pixFmt + " -f framemd5 - 2>/dev/null");
    std::vector<std::string> md5s;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

// Samples per channel ffmpeg decodes from the first audio stream.
inline long FfmpegAudioSamples(const std::filesystem::path& file, int channels) {
    const std::string out = Capture("ffmpeg -nostdin -v error -i '" + file.string() +
                                    "' -map 0:a:0 -f s16le -acodec pcm_s16le - 2>/dev/null | wc -c");
    return std::stol(out) / (2 * channels);
}

// A sink that takes one subtype of its major type (any when GUID_NULL), and
// remembers the type it was connected with.
class TypeSink : public RecordingSink {
public:
    TypeSink(const GUID& major, const GUID& subtype) : RecordingSink(Keep()), major_(major), subtype_(subtype) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (mt->majortype != major_) return S_FALSE;
        if (subtype_ != GUID_NULL && mt->subtype != subtype_) return S_FALSE;
        if (format != GUID_NULL && mt->formattype != format) return S_FALSE;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        std::lock_guard<std::mutex> lock(mutex);
        connected = *mt;
        return S_OK;
    }
    CMediaType Connected() {
        std::lock_guard<std::mutex> lock(mutex);
        return connected;
    }
    GUID format = GUID_NULL;  // any when GUID_NULL

private:
    static SinkOptions Keep() {
        SinkOptions o;
        o.keepBytes = true;
        return o;
    }
    GUID major_, subtype_;
    CMediaType connected;
};

// The splitter graph with a decoder on one of its pins and a sink behind it.
struct DecoderGraph {
    PluginGraph g;
    ComPtr<IBaseFilter> decoder;
    TypeSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkRef;
    HRESULT connected = E_FAIL;

    DecoderGraph(const std::filesystem::path& file, StreamKind kind, const GUID& subtype = GUID_NULL,
                 const GUID& format = GUID_NULL)
        : g(file) {
        if (g.connected != S_OK) return;
        const bool video = kind == StreamKind::Video;
        decoder = CreateFrom<IBaseFilter>(DecoderPlugin(), video ? CLSID_LumoVideoDecoder : CLSID_LumoAudioDecoder);
        if (!decoder) return;
        sink = new TypeSink(video ? MEDIATYPE_Video : MEDIATYPE_Audio, subtype);
        sink->format = format;
        sinkRef = sink;
        g.graph->AddFilter(decoder.get(), u"decoder");
        g.graph->AddFilter(sink, u"sink");
        connected =
            g.graph->ConnectDirect(g.Pin(kind).get(), FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr);
        if (connected != S_OK) return;
        connected =
            g.graph->ConnectDirect(FilterHarness::PinOf(decoder.get(), PINDIR_OUTPUT).get(), sink->InputPin(), nullptr);
    }
    HRESULT RunToEnd() {
        HRESULT hr = g.control->Run();
        if (FAILED(hr)) return hr;
        return WaitForEvent(g.graph.get(), EC_COMPLETE) ? S_OK : E_FAIL;
    }
    ~DecoderGraph() {
        if (g.control) g.control->Stop();
    }
};

// The picture of a sample as ffmpeg's packed layout of the same format: YV12
// with its chroma planes in I420 order, RGB32 top-down.
inline std::vector<uint8_t> AsFfmpegLayout(const std::vector<uint8_t>& bytes, const lumo::video::RawVideo& v) {
    if (*v.format->subtype == MEDIASUBTYPE_YV12) {
        const size_t y = size_t(v.stride) * v.rows, c = size_t((v.stride + 1) / 2) * ((v.rows + 1) / 2);
        std::vector<uint8_t> out(bytes.begin(), bytes.begin() + y);
        out.insert(out.end(), bytes.begin() + y + c, bytes.begin() + y + 2 * c);
        out.insert(out.end(), bytes.begin() + y, bytes.begin() + y + c);
        return out;
    }
    if (*v.format->subtype == MEDIASUBTYPE_RGB32 && v.bottomUp) {
        const size_t row = size_t(v.stride) * 4;
        std::vector<uint8_t> out;
        for (int r = v.rows - 1; r >= 0; --r)
            out.insert(out.end(), bytes.begin() + r * row, bytes.begin() + (r + 1) * row);
        return out;
    }
    return bytes;
}

}  // namespace lumo::test
