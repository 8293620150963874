#pragma once
// The filter test harness: the graph module and plug-ins loaded the way the
// core loads them, a scripted source (any number of pins, each on its own
// streaming thread, filled from a plan or by a function of the test), a
// recording sink, and FilterHarness, which puts a filter under test between the two in a
// graph so that a plug-in's tests become rows of a table.
//
// Test programs that load the graph module define LUMO_QUARTZ_MODULE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DShow.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/RendererFilter.h"
#include "platform/SourceFilter.h"
#include "platform/TransformFilter.h"
#include "tests/common/Wait.h"

namespace lumo::test {

using lumo::ComPtr;

// ---- modules and graphs ----

inline HMODULE LoadModule(const char* path) { return LoadLibraryW(lumo::Utf8ToUtf16(path).c_str()); }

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

#ifdef LUMO_QUARTZ_MODULE
inline HMODULE QuartzModule() {
    static HMODULE m = LoadModule(LUMO_QUARTZ_MODULE);
    return m;
}
template <class I>
ComPtr<I> CreateFromQuartz(REFCLSID clsid) {
    return CreateFrom<I>(QuartzModule(), clsid);
}
inline ComPtr<IGraphBuilder> NewGraph() { return CreateFromQuartz<IGraphBuilder>(CLSID_FilterGraph); }
#endif

inline ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.Put());
    return pin;
}

inline bool IsConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.Put()) == S_OK && peer;
}

// A fresh folder under LUMO_TEST_TMP (or the system's temp folder).
inline std::filesystem::path ScratchDir(const std::string& name) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    dir /= name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Waits for a graph event of the code; other events are skipped. False when
// an ending event came first: EC_ERRORABORT (unless skipErrors), or
// EC_COMPLETE unless an error is awaited (a failed run may complete its
// other streams first).
inline bool WaitForEvent(IUnknown* graph, LONG wanted, LONG_PTR* param1 = nullptr, bool skipErrors = false,
                         LONG_PTR* param2 = nullptr) {
    auto events = lumo::QueryAs<IMediaEventEx>(graph);
    if (!events) return false;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, LONG(kHangGuard.count() * 1000)) != S_OK) Hang("graph event");
        events->FreeEventParams(code, p1, p2);
        if (code == wanted) {
            if (param1) *param1 = p1;
            if (param2) *param2 = p2;
            return true;
        }
        if ((code == EC_ERRORABORT && !skipErrors) || (code == EC_COMPLETE && wanted != EC_ERRORABORT)) return false;
    }
}

// The events queued so far, without waiting.
inline std::vector<LONG> DrainEvents(IUnknown* graph) {
    std::vector<LONG> codes;
    auto events = lumo::QueryAs<IMediaEventEx>(graph);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
    return codes;
}

// ---- media types ----

inline GUID Subtype(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// A small video type that differs by subtype only.
inline CMediaType VideoType(const GUID& subtype, REFERENCE_TIME avgTimePerFrame = 400000) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 16;
    vih->bmiHeader.biHeight = 8;
    vih->AvgTimePerFrame = avgTimePerFrame;
    return mt;
}

// ---- the order of state changes across filters ----

struct EventLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(entries, {});
    }
};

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

// Evenly spaced samples from `first`, every `every`-th a sync point.
inline std::vector<SampleSpec> Samples(int count, REFERENCE_TIME first, REFERENCE_TIME step, uint32_t size,
                                       int syncEvery = 1) {
    std::vector<SampleSpec> v;
    for (int i = 0; i < count; ++i)
        v.push_back({first + i * step, first + (i + 1) * step, size + uint32_t(i % 5) * 3, i % syncEvery == 0, i == 0});
    return v;
}

class ScriptPin;

// Fills sample n of a run (n counts from 0 at each start of streaming, on
// the streaming thread): its bytes, length, times and flags; false ends the
// stream.
using PinFill = std::function<bool(ScriptPin& pin, int64_t n, IMediaSample* sample)>;

// What one pin sends. Exactly one of: samples (as listed), frames (`count`
// frames of `frame` from the seek start, 16 bytes each, stamped relative to
// the segment; count 0: without end), writes (byte writes whose times are
// byte positions), fill (what a function of the test makes).
struct PinPlan {
    struct Write {
        LONGLONG offset;
        std::string bytes;
    };
    CMediaType type{};  // offered first
    std::vector<SampleSpec> samples{};
    uint8_t seed = 0;
    REFERENCE_TIME duration = -1;         // answered through IMediaSeeking; -1: no seeking
    int holdAt = -1;                      // FillBuffer waits before this sample until ReleaseHold
    std::vector<CMediaType> moreTypes{};  // offered after `type`
    int count = 0;
    REFERENCE_TIME frame = UNITS / 10;
    std::vector<Write> writes{};
    bool restartOnSeek = false;  // a new start flushes and restarts the thread
    bool frames = false;         // generate frames (count 0: without end)
    PinFill fill{};
    LONG buffers = 3;             // the allocator's buffers unless samples are listed
    LONG bufferSize = 64 * 1024;  // and their size
};

// A plan of one type whose samples `fill` makes in buffers of `bufferSize`;
// seekable with a duration (-1: not seekable), a seek restarting the pin.
inline PinPlan FillPlan(CMediaType type, LONG bufferSize, PinFill fill, REFERENCE_TIME duration = -1,
                        LONG buffers = 3) {
    PinPlan plan;
    plan.type = std::move(type);
    plan.bufferSize = bufferSize;
    plan.buffers = buffers;
    plan.fill = std::move(fill);
    plan.duration = duration;
    plan.restartOnSeek = duration >= 0;
    return plan;
}

class ScriptPin final : public CSourceStream, public CSourceSeeking {
public:
    using Write = PinPlan::Write;

    ScriptPin(CSource* filter, HRESULT* hr, PinPlan plan, const char16_t* name)
        : CSourceStream("script pin", hr, filter, name), CSourceSeeking(plan.duration > 0 ? plan.duration : 0),
          plan_(std::move(plan)) {
        offered_.push_back(plan_.type);
        offered_.insert(offered_.end(), plan_.moreTypes.begin(), plan_.moreTypes.end());
        seekable = plan_.duration >= 0;
        script = plan_.writes;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return CSourceStream::AddRef(); }
    ULONG Release() override { return CSourceStream::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking && seekable) return lumo::GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        for (const auto& t : accepted.empty() ? offered_ : accepted)
            if (*mt == t) return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0 || size_t(position) >= offered_.size()) return VFW_S_NO_MORE_ITEMS;
        *mt = offered_[size_t(position)];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        if (Listed()) {
            uint32_t largest = 1;
            for (const SampleSpec& s : plan_.samples) largest = std::max(largest, s.size);
            request->cBuffers = std::max<LONG>(request->cBuffers, 4);
            request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(largest));
        } else {
            request->cBuffers = std::max<LONG>(request->cBuffers, plan_.buffers);
            request->cbBuffer = std::max<LONG>(request->cbBuffer, plan_.bufferSize);
        }
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT OnThreadStartPlay() override {
        std::lock_guard<std::mutex> lock(mutex);
        next_ = 0;
        generated_ = SeekStart();
        runStart_ = generated_;
        if (Listed()) return S_OK;
        if (plan_.fill && plan_.duration <= 0) return DeliverNewSegment(generated_, kNoEnd, 1.0);
        return DeliverNewSegment(generated_, SeekStop(), 1.0);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        std::unique_lock<std::mutex> lock(mutex);
        while (((int(next_) == plan_.holdAt && !released_) || hold) && !StopRequested())
            gateChanged.wait_for(lock, std::chrono::milliseconds(2));
        if (StopRequested()) return S_FALSE;
        if (onFill) {
            lock.unlock();
            onFill(*this, sample);
            lock.lock();
        }
        if (fail) return E_FAIL;
        if (plan_.fill) {
            const int64_t n = int64_t(next_++);
            lock.unlock();
            if (!plan_.fill(*this, n, sample)) return S_FALSE;
            lock.lock();
            ++filled;
            return S_OK;
        }
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        if (!script.empty()) {
            if (next_ >= script.size()) return S_FALSE;
            const Write& w = script[next_++];
            std::copy(w.bytes.begin(), w.bytes.end(), p);
            sample->SetActualDataLength(LONG(w.bytes.size()));
            REFERENCE_TIME s = w.offset, e = w.offset + LONGLONG(w.bytes.size());
            sample->SetTime(&s, &e);
            return S_OK;
        }
        if (plan_.frames) {
            if (plan_.count > 0 && generated_ >= SeekStop()) return S_FALSE;
            REFERENCE_TIME s = generated_, e = generated_ + plan_.frame;
            generated_ = e;
            StampSample(sample, s, e);
            sample->SetActualDataLength(16);
            sample->SetSyncPoint(TRUE);
            ++filled;
            return S_OK;
        }
        if (next_ >= plan_.samples.size()) return S_FALSE;
        const size_t n = next_++;
        const SampleSpec& s = plan_.samples[n];
        for (uint32_t i = 0; i < s.size; ++i) p[i] = PayloadByte(plan_.seed, n, i);
        sample->SetActualDataLength(LONG(s.size));
        REFERENCE_TIME start = s.start, stop = s.stop;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(s.sync);
        sample->SetDiscontinuity(s.discontinuity);
        ++filled;
        return S_OK;
    }
    HRESULT Deliver(IMediaSample* sample) override {
        entered_.fetch_add(1);
        HRESULT hr = CSourceStream::Deliver(sample);
        {
            std::lock_guard<std::mutex> lock(mutex);
            results_.push_back(hr);
        }
        returned_.fetch_add(1);
        return hr;
    }
    // Wakes a FillBuffer held at the gate when the thread is asked to stop.
    void Unblock() override {
        std::lock_guard<std::mutex> lock(mutex);
        gateChanged.notify_all();
    }
    // Moves the start without a seek of its own (for a sibling's seek).
    HRESULT Reposition(REFERENCE_TIME start) {
        {
            std::lock_guard<std::mutex> lock(seekLock_);
            start_ = start;
        }
        return RestartStreaming(nullptr);
    }
    using CSourceSeeking::SeekStart;
    using CSourceSeeking::SeekStop;
    using CSourceStream::StopRequested;
    // The seek start at the start of this run.
    REFERENCE_TIME RunStart() const { return runStart_.load(); }

    void ReleaseHold() {
        std::lock_guard<std::mutex> lock(mutex);
        released_ = true;
        gateChanged.notify_all();
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        gateChanged.notify_all();
    }
    int Entered() const { return entered_.load(); }
    int Returned() const { return returned_.load(); }
    std::vector<HRESULT> Results() {
        std::lock_guard<std::mutex> lock(mutex);
        return results_;
    }
    const PinPlan& Plan() const { return plan_; }

    // Settings and records; set before the run or under mutex.
    std::mutex mutex;
    std::condition_variable gateChanged;
    std::vector<CMediaType> accepted;  // empty: the offered types
    bool seekable = false;
    std::vector<Write> script;
    std::vector<REFERENCE_TIME> seeks;
    bool hold = false;  // FillBuffer waits while set
    bool fail = false;
    int filled = 0;
    // Called on the streaming thread before each sample is filled.
    std::function<void(ScriptPin&, IMediaSample*)> onFill;
    // Replaces the restart of this pin on a seek (a filter-wide seek).
    std::function<HRESULT(REFERENCE_TIME)> onSeek;

protected:
    HRESULT ChangeStart() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seeks.push_back(SeekStart());
        }
        if (onSeek) return onSeek(SeekStart());
        return plan_.restartOnSeek ? RestartStreaming(nullptr) : S_OK;
    }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    static constexpr REFERENCE_TIME kNoEnd = 0x7FFFFFFFFFFFFFFFLL;

    bool Listed() const { return !plan_.frames && script.empty() && !plan_.fill; }

    PinPlan plan_;
    std::vector<CMediaType> offered_;
    size_t next_ = 0;
    REFERENCE_TIME generated_ = 0;
    std::atomic<REFERENCE_TIME> runStart_{0};
    bool released_ = false;
    std::atomic<int> entered_{0};
    std::atomic<int> returned_{0};
    std::vector<HRESULT> results_;
};

// A push source with one pin per plan; with a log it records its state
// changes as "<change> <name>". With sharedSeek, a seek of any pin
// repositions every pin (like a splitter).
class ScriptSource : public CSource {
public:
    explicit ScriptSource(std::vector<PinPlan> plans, std::string name = "source", EventLog* log = nullptr,
                          bool sharedSeek = false)
        : CSource("script source", nullptr, GUID_NULL), name_(std::move(name)), log_(log) {
        static const char16_t* const kNames[] = {u"Out1", u"Out2", u"Out3", u"Out4"};
        const bool single = plans.size() == 1;
        size_t i = 0;
        for (PinPlan& plan : plans) {
            HRESULT hr = S_OK;
            auto pin = std::make_unique<ScriptPin>(this, &hr, std::move(plan), single ? u"Out" : kNames[i++ % 4]);
            pins.push_back(pin.get());
            AddPin(std::move(pin));
        }
        if (sharedSeek)
            for (ScriptPin* p : pins)
                p->onSeek = [this](REFERENCE_TIME start) {
                    ++repositions;
                    HRESULT result = S_OK;
                    for (ScriptPin* q : pins) {
                        HRESULT hr = q->Reposition(start);
                        if (FAILED(hr)) result = hr;
                    }
                    return result;
                };
    }
    HRESULT Stop() override {
        if (log_) log_->Add("stop " + name_);
        return CSource::Stop();
    }
    HRESULT Pause() override {
        if (log_) log_->Add("pause " + name_);
        return CSource::Pause();
    }
    HRESULT Run(REFERENCE_TIME t) override {
        if (log_) log_->Add("run " + name_);
        return CSource::Run(t);
    }
    ScriptPin* Pin() const { return pins.front(); }
    ScriptPin* PinAt(size_t i) const { return pins[i]; }

    std::vector<ScriptPin*> pins;
    std::atomic<int> repositions{0};

private:
    std::string name_;
    EventLog* log_;
};

// `count` frames of `frame` from the seek start, seekable (a seek restarts
// the pin), offering the given types.
inline PinPlan FramePlan(std::vector<CMediaType> offered, int count, REFERENCE_TIME frame = UNITS / 10) {
    PinPlan plan;
    if (!offered.empty()) {
        plan.type = offered.front();
        plan.moreTypes.assign(offered.begin() + 1, offered.end());
    }
    plan.frames = true;
    plan.count = count;
    plan.frame = frame;
    plan.duration = count > 0 ? REFERENCE_TIME(count) * frame : 0;
    plan.restartOnSeek = true;
    return plan;
}

// The generated-frames source of the layer tests: `pins` pins of FramePlan.
class TestSource final : public ScriptSource {
public:
    TestSource(std::string name, EventLog* log, std::vector<CMediaType> offered, int count,
               REFERENCE_TIME frame = UNITS / 10, int pins = 1)
        : ScriptSource(std::vector<PinPlan>(size_t(pins), FramePlan(offered, count, frame)), std::move(name), log,
                       pins > 1) {}
};
using TestSourcePin = ScriptPin;

// ---- transforms ----

// A transform whose output type is its input type.
class SameTypeTransform : public CTransformFilter {
public:
    explicit SameTypeTransform(const char* objectName) : CTransformFilter(objectName, nullptr, GUID_NULL) {}
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
};

// Passes video samples through; with a log it records its state changes.
class TestTransform final : public SameTypeTransform {
public:
    TestTransform(std::string name, EventLog* log)
        : SameTypeTransform("test transform"), name_(std::move(name)), log_(log) {}
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    }
    HRESULT CheckInputType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE; }
    HRESULT Stop() override {
        if (log_) log_->Add("stop " + name_);
        return CTransformFilter::Stop();
    }
    HRESULT Pause() override {
        if (log_) log_->Add("pause " + name_);
        return CTransformFilter::Pause();
    }
    HRESULT Run(REFERENCE_TIME t) override {
        if (log_) log_->Add("run " + name_);
        return CTransformFilter::Run(t);
    }

private:
    std::string name_;
    EventLog* log_;
};

// ---- recording sink ----

// One sample as the sink saw it.
struct SinkSample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool timed = false;
    bool sync = false;
    bool discontinuity = false;
    bool preroll = false;
    int flushes = 0;                  // flushes the sink had ended before it
    REFERENCE_TIME segmentStart = 0;  // of the last new segment
    std::vector<uint8_t> bytes;
    std::shared_ptr<CMediaType> mediaType;  // the new type the sample carried, if any
};

struct SinkOptions {
    std::vector<CMediaType> accepted;  // empty: any type (unless majorType is set)
    GUID majorType = GUID_NULL;        // accept only this major type
    int failFrom = -1;                 // samples from this one on fail with `failure`
    HRESULT failure = E_FAIL;
    bool block = false;  // every sample waits until the sink stops or Unblock
    bool keepBytes = false;
};

// A renderer that records what it receives; it can fail or block.
class RecordingSink : public CBaseRenderer {
public:
    explicit RecordingSink(SinkOptions options = {}, std::string name = "sink", EventLog* log = nullptr)
        : CBaseRenderer("recording sink", nullptr, GUID_NULL, &hr_, u"In"), options_(std::move(options)),
          name_(std::move(name)), log_(log) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (options_.majorType != GUID_NULL && mt->majortype != options_.majorType) return S_FALSE;
        if (options_.accepted.empty()) return S_OK;
        for (const auto& t : options_.accepted)
            if (*mt == t) return S_OK;
        return S_FALSE;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        SinkSample r;
        HRESULT t = sample->GetTime(&r.start, &r.stop);
        r.timed = t == S_OK || t == VFW_S_NO_STOP_TIME;
        r.sync = sample->IsSyncPoint() == S_OK;
        r.discontinuity = sample->IsDiscontinuity() == S_OK;
        r.preroll = sample->IsPreroll() == S_OK;
        if (options_.keepBytes) {
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            r.bytes.assign(p, p + sample->GetActualDataLength());
        }
        r.segmentStart = InputPin()->SegmentStart();
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type) {
            r.mediaType = std::make_shared<CMediaType>(*type);
            DeleteMediaType(type);
        }
        std::unique_lock<std::mutex> lock(mutex);
        r.flushes = flushes;
        const int n = int(samples.size());
        starts.push_back(r.start);
        sinceFlush.push_back(r.start);
        samples.push_back(std::move(r));
        changed.notify_all();
        while (options_.block && !stopping_) changed.wait(lock);
        if (options_.failFrom >= 0 && n >= options_.failFrom) return options_.failure;
        return S_OK;
    }
    HRESULT Stop() override {
        if (log_) log_->Add("stop " + name_);
        Unblock();
        return CBaseRenderer::Stop();
    }
    HRESULT Pause() override {
        if (log_) log_->Add("pause " + name_);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping_ = false;
        }
        return CBaseRenderer::Pause();
    }
    HRESULT Run(REFERENCE_TIME t) override {
        if (log_) log_->Add("run " + name_);
        return CBaseRenderer::Run(t);
    }
    void OnEndFlush() override {
        std::lock_guard<std::mutex> lock(mutex);
        sinceFlush.clear();
        ++flushes;
        changed.notify_all();
    }
    void Unblock() override {
        std::lock_guard<std::mutex> lock(mutex);
        stopping_ = true;
        changed.notify_all();
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
    int Received() { return int(Count()); }
    std::vector<SinkSample> Samples() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    bool WaitForCount(size_t n) {
        return WaitUntil(
            mutex, [&] { return samples.size() >= n; }, "sink samples");
    }
    bool WaitForStart(REFERENCE_TIME t) {
        return WaitUntil(
            mutex, [&] { return std::find(starts.begin(), starts.end(), t) != starts.end(); }, "sink sample time");
    }
    bool WaitForEndOfStream() {
        return WaitUntil([&] { return EndOfStreamReached(); }, "sink end of stream");
    }
    // The first start after the n-th flush; -1 when none came.
    REFERENCE_TIME FirstStartAfterFlush(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        return flushes >= n && !sinceFlush.empty() ? sinceFlush.front() : -1;
    }
    bool WaitForSampleAfterFlush(int n) {
        return WaitUntil(
            mutex, [&] { return flushes >= n && !sinceFlush.empty(); }, "sample after a flush");
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<REFERENCE_TIME> starts;
    std::vector<REFERENCE_TIME> sinceFlush;
    std::vector<SinkSample> samples;
    int flushes = 0;

private:
    HRESULT hr_ = S_OK;
    SinkOptions options_;
    std::string name_;
    EventLog* log_;
    bool stopping_ = false;
};

// The recording renderer of the layer tests, by name, accepting the given
// types (all when empty).
class TestRenderer final : public RecordingSink {
public:
    TestRenderer(std::string name, EventLog* log, std::vector<CMediaType> accepted = {})
        : RecordingSink(Accepting(std::move(accepted)), std::move(name), log) {}

private:
    static SinkOptions Accepting(std::vector<CMediaType> accepted) {
        SinkOptions o;
        o.accepted = std::move(accepted);
        return o;
    }
};

// A stream sink that fails every sample from the n-th on with a given
// result, or holds every sample until it is stopped.
class ScriptSink final : public RecordingSink {
public:
    ScriptSink(int failFrom, HRESULT failure, bool block = false) : RecordingSink(Options(failFrom, failure, block)) {}

private:
    static SinkOptions Options(int failFrom, HRESULT failure, bool block) {
        SinkOptions o;
        o.majorType = MEDIATYPE_Stream;
        o.failFrom = failFrom;
        o.failure = failure;
        o.block = block;
        return o;
    }
};

// A sink whose input pin offers its own types (for the negotiation order).
class OfferingSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(OfferingSink* f, HRESULT* hr) : CBaseInputPin("offering pin", f, f->StateLock(), hr, u"In"), sink_(f) {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            for (const auto& t : sink_->accepted)
                if (*mt == t) return S_OK;
            return S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* mt) override {
            if (position < 0 || size_t(position) >= sink_->offered.size()) return VFW_S_NO_MORE_ITEMS;
            *mt = sink_->offered[size_t(position)];
            return S_OK;
        }

    private:
        OfferingSink* sink_;
    };

    OfferingSink() : CBaseFilter("offering sink", nullptr, &lock_, GUID_NULL) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    Pin* InPin() const { return pin_.get(); }

    std::vector<CMediaType> accepted;
    std::vector<CMediaType> offered;

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

#ifdef LUMO_QUARTZ_MODULE
// A graph of a scripted source, the filter under test and a recording sink:
// set the input type and samples, connect, run, then read what came out
// and which events the graph raised.
class FilterHarness {
public:
    // The filter's first input and first output pins are used.
    explicit FilterHarness(IBaseFilter* filter, SinkOptions sink = {}) : filter_(filter) {
        graph_ = NewGraph();
        sink_ = new RecordingSink(std::move(sink));
        sinkRef_ = sink_;
        graph_->AddFilter(filter_.get(), u"under test");
        graph_->AddFilter(sinkRef_.get(), u"sink");
    }
    ~FilterHarness() {
        if (graph_) lumo::QueryAs<IMediaControl>(graph_.get())->Stop();
    }

    // The input: one pin plan (its type and its samples).
    HRESULT SetInput(PinPlan plan) {
        source_ = new ScriptSource({std::move(plan)});
        sourceRef_ = source_;
        graph_->AddFilter(sourceRef_.get(), u"source");
        HRESULT hr = graph_->ConnectDirect(source_->Pin(), PinOf(filter_.get(), PINDIR_INPUT).get(), nullptr);
        if (FAILED(hr)) return hr;
        return graph_->ConnectDirect(PinOf(filter_.get(), PINDIR_OUTPUT).get(), sink_->InputPin(), nullptr);
    }
    // A type and samples from `samples`.
    HRESULT SetInput(const CMediaType& type, std::vector<SampleSpec> samples) {
        PinPlan plan;
        plan.type = type;
        plan.samples = std::move(samples);
        return SetInput(std::move(plan));
    }

    HRESULT Run() { return Control()->Run(); }
    HRESULT Pause() { return Control()->Pause(); }
    HRESULT Stop() { return Control()->Stop(); }
    // Runs until the sink reached end of stream (or an error event came).
    bool RunToEnd() {
        if (FAILED(Run())) return false;
        return lumo::test::WaitForEvent(graph_.get(), EC_COMPLETE);
    }
    std::vector<SinkSample> Outputs() { return sink_->Samples(); }
    bool WaitForEvent(LONG code, LONG_PTR* param1 = nullptr) {
        return lumo::test::WaitForEvent(graph_.get(), code, param1, code == EC_ERRORABORT);
    }

    IGraphBuilder* Graph() const { return graph_.get(); }
    ScriptSource* Source() const { return source_; }
    RecordingSink* Sink() const { return sink_; }

    // The first pin of `dir`; with `unconnected`, the first one not connected yet.
    static ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected = false) {
        ComPtr<IEnumPins> pins;
        filter->EnumPins(pins.Put());
        for (;;) {
            ComPtr<IPin> pin;
            ULONG n = 0;
            if (!pins || pins->Next(1, pin.Put(), &n) != S_OK) return {};
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == dir && !(unconnected && IsConnected(pin.get()))) return pin;
        }
    }

private:
    IMediaControl* Control() {
        if (!control_) control_ = lumo::QueryAs<IMediaControl>(graph_.get());
        return control_.get();
    }

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> filter_;
    ScriptSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    RecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> sinkRef_;
};
#endif

}  // namespace lumo::test
