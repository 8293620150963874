#pragma once
// The mux filter loaded from its plug-in, the graph module, a scripted push
// source with any number of pins (each on its own streaming thread), sinks
// that fail or block, and a recording event sink.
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
#include "platform/ByteOrder.h"
#include "muxfilter/MuxHeaderFlag.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/RendererFilter.h"
#include "platform/SourceFilter.h"

namespace lumo::test {

using lumo::ComPtr;

inline constexpr std::chrono::seconds kHangGuard{30};

// Ends the program when a wait runs into the guard: stuck threads cannot be
// joined, so the test could not finish anyway.
[[noreturn]] inline void Hang(const char* what) {
    std::fprintf(stderr, "hang: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

inline HMODULE LoadModule(const char* path) { return LoadLibraryW(lumo::Utf8ToUtf16(path).c_str()); }
inline HMODULE MuxModule() {
    static HMODULE m = LoadModule(LUMO_MUX_PLUGIN);
    return m;
}
inline HMODULE QuartzModule() {
    static HMODULE m = LoadModule(LUMO_QUARTZ_MODULE);
    return m;
}

template <class I>
ComPtr<I> CreateFrom(HMODULE module, REFCLSID clsid) {
    ComPtr<I> out;
    if (!module) return out;
    auto get = lumo::GetProc<PFN_DllGetClassObject>(module, "DllGetClassObject");
    ComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()))) return out;
    factory->CreateInstance(nullptr, lumo::InterfaceId<I>::value, out.PutVoid());
    return out;
}

inline ComPtr<IBaseFilter> NewMux() { return CreateFrom<IBaseFilter>(MuxModule(), CLSID_JRFMuxFilter); }
inline ComPtr<IGraphBuilder> NewGraph() { return CreateFrom<IGraphBuilder>(QuartzModule(), CLSID_FilterGraph); }
inline ComPtr<IBaseFilter> NewFileWriter(const std::string& path) {
    auto writer = CreateFrom<IBaseFilter>(QuartzModule(), CLSID_FileWriter);
    if (auto sink = lumo::QueryAs<IFileSinkFilter>(writer.get())) sink->SetFileName(lumo::Utf8ToUtf16(path).c_str(), nullptr);
    return writer;
}

inline ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.Put());
    return pin;
}

inline std::filesystem::path ScratchDir(const std::string& name) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    dir /= "muxfilter-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// ---- media types ----

inline CMediaType VideoInfoType(const GUID& subtype, REFERENCE_TIME avgTimePerFrame, DWORD bitRate = 0) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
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
    return VideoInfoType(MEDIASUBTYPE_H264_Encoder, avgTimePerFrame, 1'600'000);
}

inline CMediaType VorbisType(uint32_t rate = 44'100, int8_t channels = 2, uint32_t bitRate = 128'000) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_VorbisEncoded);
    mt.SetFormatType(&FORMAT_VorbisEncoded);
    BYTE* f = mt.AllocFormatBuffer(32);
    lumo::PutLE32(f + kVorbisRateOffset, rate);
    lumo::PutLE32(f + kVorbisBitRateOffset, bitRate);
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
    w.nBlockAlign = uint16_t(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.cbSize = uint16_t(extra.size());
    std::memcpy(f, &w, sizeof w);
    if (!extra.empty()) std::memcpy(f + sizeof w, extra.data(), extra.size());
    return mt;
}

// ---- scripted source ----

struct SampleSpec {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    uint32_t size = 0;
    bool sync = false;
    bool discontinuity = false;
};

// Payload byte i of sample n of a pin with the given seed.
inline uint8_t PayloadByte(uint8_t seed, size_t n, size_t i) { return uint8_t(seed + n * 7 + i * 13); }

struct PinPlan {
    CMediaType type;
    std::vector<SampleSpec> samples;
    uint8_t seed = 0;
    REFERENCE_TIME duration = -1;  // answered through IMediaSeeking; -1: no seeking
    int holdAt = -1;               // FillBuffer waits before this sample until Release
};

class ScriptSource;

class ScriptPin final : public CSourceStream, public CSourceSeeking {
public:
    ScriptPin(ScriptSource* filter, HRESULT* hr, PinPlan plan, const char16_t* name);

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return CSourceStream::AddRef(); }
    ULONG Release() override { return CSourceStream::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking && plan_.duration >= 0)
            return lumo::GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == plan_.type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = plan_.type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        uint32_t largest = 1;
        for (const SampleSpec& s : plan_.samples) largest = std::max(largest, s.size);
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(largest));
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT OnThreadStartPlay() override {
        std::lock_guard lock(mutex_);
        next_ = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        std::unique_lock lock(mutex_);
        while (int(next_) == plan_.holdAt && !released_ && !StopRequested())
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        if (next_ >= plan_.samples.size()) return S_FALSE;
        const size_t n = next_++;
        const SampleSpec& s = plan_.samples[n];
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        for (uint32_t i = 0; i < s.size; ++i) p[i] = PayloadByte(plan_.seed, n, i);
        sample->SetActualDataLength(LONG(s.size));
        REFERENCE_TIME start = s.start, stop = s.stop;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(s.sync);
        sample->SetDiscontinuity(s.discontinuity);
        return S_OK;
    }
    HRESULT Deliver(IMediaSample* sample) override {
        entered_.fetch_add(1);
        HRESULT hr = CSourceStream::Deliver(sample);
        {
            std::lock_guard lock(mutex_);
            results_.push_back(hr);
        }
        returned_.fetch_add(1);
        return hr;
    }

    void ReleaseHold() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int Entered() const { return entered_.load(); }
    int Returned() const { return returned_.load(); }
    std::vector<HRESULT> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }
    const PinPlan& Plan() const { return plan_; }

protected:
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    PinPlan plan_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    bool released_ = false;
    std::atomic<int> entered_{0};
    std::atomic<int> returned_{0};
    std::vector<HRESULT> results_;
};

// A source with one pin per plan. With a header flag it answers the
// encoder interface the mux asks for the file head's flag.
struct HeaderFlag {
    bool present = false;
    HRESULT result = S_OK;
    int32_t value = 0;
    size_t recordSize = 56;  // bytes the encoder writes
};

class ScriptSource final : public CSource, public IMuxHeaderFlagSource {
public:
    explicit ScriptSource(std::vector<PinPlan> specs, HeaderFlag flag = {})
        : CSource("script source", nullptr, GUID_NULL), flag_(flag) {
        static const char16_t* const kNames[] = {u"Out1", u"Out2", u"Out3", u"Out4"};
        size_t i = 0;
        for (PinPlan& s : specs) {
            HRESULT hr = S_OK;
            auto pin = std::make_unique<ScriptPin>(this, &hr, std::move(s), kNames[i++ % 4]);
            pins.push_back(pin.get());
            AddPin(std::move(pin));
        }
    }
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMuxHeaderFlagSource && flag_.present)
            return lumo::GetInterface(static_cast<IMuxHeaderFlagSource*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT ReservedOp(void*) override { return E_NOTIMPL; }
    HRESULT GetRecord(void* record) override {
        auto* r = static_cast<uint8_t*>(record);
        // The mux hands over a zeroed record.
        for (size_t i = 0; i < flag_.recordSize; ++i)
            if (r[i] != 0) recordWasDirty = true;
        std::memset(r, 0x5A, flag_.recordSize);
        lumo::PutLE32(r + kHeaderFlagOffset, uint32_t(flag_.value));
        return flag_.result;
    }

    std::vector<ScriptPin*> pins;
    bool recordWasDirty = false;

private:
    HeaderFlag flag_;
};

inline ScriptPin::ScriptPin(ScriptSource* filter, HRESULT* hr, PinPlan plan, const char16_t* name)
    : CSourceStream("script pin", hr, filter, name),
      CSourceSeeking(plan.duration > 0 ? plan.duration : 0),
      plan_(std::move(plan)) {}

// Evenly spaced samples from `first`, every `every`-th a sync point.
inline std::vector<SampleSpec> Samples(int count, REFERENCE_TIME first, REFERENCE_TIME step, uint32_t size,
                                       int syncEvery = 1) {
    std::vector<SampleSpec> v;
    for (int i = 0; i < count; ++i)
        v.push_back({first + i * step, first + (i + 1) * step, size + uint32_t(i % 5) * 3, i % syncEvery == 0,
                     i == 0});
    return v;
}

// ---- sinks ----

// A stream sink that fails every sample from the n-th on with a given
// result, or holds every sample until it is stopped.
class ScriptSink final : public CBaseRenderer {
public:
    ScriptSink(int failFrom, HRESULT failure, bool block = false)
        : CBaseRenderer("script sink", nullptr, GUID_NULL, &hr_, u"In"),
          failFrom_(failFrom), failure_(failure), block_(block) {}

    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT DoRenderSample(IMediaSample*) override {
        std::unique_lock lock(mutex_);
        const int n = received_++;
        changed_.notify_all();
        while (block_ && !stopping_) changed_.wait(lock);
        if (failFrom_ >= 0 && n >= failFrom_) return failure_;
        return S_OK;
    }
    HRESULT Stop() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        return CBaseRenderer::Stop();
    }
    HRESULT Pause() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        return CBaseRenderer::Pause();
    }
    int Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    HRESULT hr_ = S_OK;
    int failFrom_;
    HRESULT failure_;
    bool block_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int received_ = 0;
    bool stopping_ = false;
};

// ---- event sink ----

struct Message {
    int32_t message, task, value;
};

class EventRecorder final : public ILumoCallBack {
public:
    int32_t OnMessage(int32_t message, int32_t task, int32_t value) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, task, value});
        changed_.notify_all();
        return 0;
    }
    std::vector<Message> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Waits for a message that satisfies pred.
    template <class Pred>
    void WaitFor(Pred pred, const char* what) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kHangGuard, [&] {
                return std::any_of(messages_.begin(), messages_.end(), pred);
            }))
            Hang(what);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

// Waits until pred holds, with the hang guard.
template <class Pred>
void WaitUntil(Pred pred, const char* what) {
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) Hang(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits for a graph event of the code; false when another ending event
// (an error) came first.
inline bool WaitForEvent(IGraphBuilder* graph, LONG wanted, LONG_PTR* param1 = nullptr, bool skipErrors = false) {
    auto events = lumo::QueryAs<IMediaEventEx>(graph);
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, LONG(kHangGuard.count() * 1000)) != S_OK) Hang("graph event");
        events->FreeEventParams(code, p1, p2);
        if (code == wanted) {
            if (param1) *param1 = p1;
            return true;
        }
        if ((code == EC_ERRORABORT && !skipErrors) || code == EC_COMPLETE) return false;
    }
}

}  // namespace lumo::test
