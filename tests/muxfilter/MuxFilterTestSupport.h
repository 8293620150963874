/*
 * Builds the pieces the mux tests connect: mux and file-writer filters, video and audio media
 * types with filled format blocks, and a source that can answer the header-flag query. MuxModule
 * loads the mux plug-in once, and NewMux creates every mux from that one handle. FlagSource
 * behaves as a plain ScriptSource unless its HeaderFlag says present. When present, it hands the
 * mux a scripted header record and notes whether the record the mux passed in was zeroed.
 */
#pragma once
// The mux filter loaded from its plug-in, a scripted source that answers the
// mux's header-flag query, and a recording event sink; the graph module,
// scripted sources and sinks and the hang guard come from the filter harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IJRFMuxFilter.h"
#include "IMuxAttachExConfig.h"
#include "JRFFormat.h"
#include "muxfilter/MuxHeaderFlag.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/RendererFilter.h"
#include "platform/SourceFilter.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

using lumo::ComPtr;

inline HMODULE MuxModule() {
    // The function-local static loads the plug-in on the first call, and every later call returns
    // the same handle.
    static HMODULE m = LoadModule(LUMO_JRFMUXFILTER_MODULE);
    return m;
}
inline ComPtr<IBaseFilter> NewMux() { return CreateFrom<IBaseFilter>(MuxModule(), CLSID_JRFMuxFilter); }
inline ComPtr<IBaseFilter> NewFileWriter(const std::string& path) {
    auto writer = CreateFrom<IBaseFilter>(QuartzModule(), CLSID_FileWriter);
    // A writer without IFileSinkFilter is still returned, only without a file name.
    if (auto sink = lumo::QueryAs<IFileSinkFilter>(writer.get()))
        sink->SetFileName(lumo::Utf8ToUtf16(path).c_str(), nullptr);
    return writer;
}

// ---- media types ----

inline CMediaType VideoInfoType(const GUID& subtype, REFERENCE_TIME avgTimePerFrame, DWORD bitRate = 0) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    // Every type built here describes a 320 by 240, 24-bit frame, so biSizeImage is 320 × 240 × 3
    // = 230,400.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->dwBitRate = bitRate;
    vih->AvgTimePerFrame = avgTimePerFrame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 320;
    vih->bmiHeader.biHeight = 240;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = 0x34363248;
    vih->bmiHeader.biSizeImage = 320 * 240 * 3;
    return mt;
}

inline CMediaType H264Type(REFERENCE_TIME avgTimePerFrame = 400'000) {
    // In 100-ns units, 400,000 per frame is 40 ms, which is 25 frames a second.
    return VideoInfoType(MEDIASUBTYPE_H264_Encoder, avgTimePerFrame, 1'600'000);
}

inline CMediaType VorbisType(uint32_t rate = 44'100, int8_t channels = 2, uint32_t bitRate = 128'000) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_VorbisEncoded);
    mt.SetFormatType(&FORMAT_VorbisEncoded);
    BYTE* f = mt.AllocFormatBuffer(32);
    lumo::PutLE32(f + kVorbisRateOffset, rate);
    lumo::PutLE32(f + kVorbisBitRateOffset, bitRate);
    // Channels arrive as int8_t, so a test can store a negative count as its raw byte.
    f[kVorbisChannelsOffset] = uint8_t(channels);
    return mt;
}

inline CMediaType WaveType(uint32_t rate, uint16_t channels, uint16_t bits, std::vector<uint8_t> extra = {}) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    BYTE* f = mt.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra.size()));
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    // For 2 channels of 16 bits this gives 4 bytes, and at 44,100 Hz that is 176,400 bytes a
    // second.
    w.nBlockAlign = uint16_t(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    // cbSize counts the extra bytes that are copied right after the struct.
    w.cbSize = uint16_t(extra.size());
    std::memcpy(f, &w, sizeof w);
    if (!extra.empty()) std::memcpy(f + sizeof w, extra.data(), extra.size());
    return mt;
}

// A scripted source that answers the encoder interface the mux asks for the
// file head's flag.
struct HeaderFlag {
    // The interface is offered only when present is true, so a false value tests a source that
    // lacks it.
    bool present = false;
    HRESULT result = S_OK;
    int32_t value = 0;
    size_t recordSize = 56;  // bytes the encoder writes
};

class FlagSource final : public ScriptSource, public IMuxHeaderFlagSource {
public:
    explicit FlagSource(std::vector<PinPlan> specs, HeaderFlag flag = {})
        : ScriptSource(std::move(specs)), flag_(flag) {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMuxHeaderFlagSource && flag_.present)
            return lumo::GetInterface(static_cast<IMuxHeaderFlagSource*>(this), ppv);
        return ScriptSource::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT ReservedOp(void*) override { return E_NOTIMPL; }
    // Sets recordWasDirty if any byte the mux passed is non-zero, then fills recordSize bytes with
    // a fixed non-zero byte and writes value little-endian at kHeaderFlagOffset. The fill makes
    // any byte the mux reads without the encoder setting it stand out.
    HRESULT GetRecord(void* record) override {
        auto* r = static_cast<uint8_t*>(record);
        // The mux hands over a zeroed record.
        for (size_t i = 0; i < flag_.recordSize; ++i)
            if (r[i] != 0) recordWasDirty = true;
        std::memset(r, 0x5A, flag_.recordSize);
        lumo::PutLE32(r + kHeaderFlagOffset, uint32_t(flag_.value));
        return flag_.result;
    }

    // Tests read this after the run to check that the mux zeroed the record before handing it
    // over.
    bool recordWasDirty = false;

private:
    HeaderFlag flag_;
};

}  // namespace lumo::test
