/*
 * Provides a source, a transform and a renderer that tests wire into a graph to watch state
 * changes, seeking, flushing and type negotiation. TestSource owns one or more TestSourcePin
 * objects, and each pin stamps samples either from a frame clock that begins at the seek start or
 * from a script of byte writes. The test steers the streaming thread through a gate, a failure
 * flag and callbacks on each pin. TestTransform passes sample lengths through, and TestRenderer
 * records each sample's start time and the flushes, with waits that give up after 30 seconds.
 * Every filter given an EventLog writes "stop", "pause" or "run" plus its name before calling its
 * base, so one shared log shows the order in which the graph changed their states.
 */
#pragma once
// Small filters for the layer tests: a push source with seeking, a
// pass-through transform and a recording renderer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/RendererFilter.h"
#include "platform/SourceFilter.h"
#include "platform/TransformFilter.h"

namespace lumo::test {

// A media type that differs by subtype only.
inline CMediaType VideoType(const GUID& subtype) {
    // Sets the same VideoInfo fields on every call (16 by 8, frame time 400000), which leaves the
    // subtype to tell the types apart.
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 16;
    vih->bmiHeader.biHeight = 8;
    vih->AvgTimePerFrame = 400000;
    return mt;
}

// Only Data1 varies with n, so Subtype(1) and Subtype(2) differ while calls with the same n give
// the same GUID.
inline GUID Subtype(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Records the order of state changes across filters.
struct EventLog {
    // Guards entries, which filters on different threads append to.
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
    }
    // Returns everything logged so far and empties the log in one locked step, so an entry added
    // at the same time lands in either this result or the next Take.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(entries, {});
    }
};

// Waits on a predicate with a generous hang guard.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
    // The predicate runs with m held, so it may read state guarded by m; returns false if it is
    // still false after 30 seconds, so a test fails instead of hanging.
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), pred);
}

class TestSource;

// One stream: `count` samples of `frame` each from the seek start, or a
// script of byte writes (start/stop times are byte positions).
class TestSourcePin final : public CSourceStream, public CSourceSeeking {
public:
    // One scripted sample: its bytes go into a sample timed from offset to offset plus the byte
    // count, e.g. {100, "abcd"} is stamped 100 to 104.
    struct Write {
        LONGLONG offset;
        std::string bytes;
    };

    // The seeking duration is count times frame, e.g. count 5 with the default frame of UNITS / 10
    // gives UNITS / 2; a count of zero or less gives duration 0, and in timed mode FillBuffer then
    // never ends the stream.
    TestSourcePin(CSource* filter, HRESULT* hr, std::vector<CMediaType> offered, int count,
                  REFERENCE_TIME frame = UNITS / 10)
        : CSourceStream("test source pin", hr, filter, u"Out"),
          CSourceSeeking(count > 0 ? REFERENCE_TIME(count) * frame : 0),
          offered_(std::move(offered)),
          count_(count),
          frame_(frame) {}

    // Both bases carry IUnknown; these route every call to the CSourceStream side, so the pin has
    // a single reference count and a single QueryInterface.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return CSourceStream::AddRef(); }
    ULONG Release() override { return CSourceStream::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IMediaSeeking is handed out only while seekable is true, so a test can clear it to
        // present a pin that cannot seek.
        if (riid == IID_IMediaSeeking && seekable) return lumo::GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        // A non-empty accepted list replaces the offered types as the rule for what a connection
        // may use.
        for (const auto& t : accepted.empty() ? offered_ : accepted)
            if (*mt == t) return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // Offers the offered types in their given order; a negative or past-the-end position ends
        // the enumeration.
        if (position < 0 || size_t(position) >= offered_.size()) return VFW_S_NO_MORE_ITEMS;
        *mt = offered_[size_t(position)];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Raises the request to at least 3 buffers of 64 KiB and keeps larger requested values;
        // the allocator's actual values are not read.
        request->cBuffers = std::max<LONG>(request->cBuffers, 3);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 64 * 1024);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    // Runs at each start of streaming, including the restart after a seek, so the frame clock
    // restarts at the current seek start and the script replays from its first write.
    HRESULT OnThreadStartPlay() override {
        std::lock_guard<std::mutex> lock(mutex);
        next_ = SeekStart();
        written_ = 0;
        return DeliverNewSegment(next_, SeekStop(), 1.0);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        std::unique_lock<std::mutex> lock(mutex);
        // The gate: while hold is set the streaming thread waits here. OpenGate or Unblock wakes
        // it, and a stop request lets it leave even with the gate still closed.
        gateChanged.wait(lock, [&] { return !hold || StopRequested(); });
        // A stop requested while waiting ends the call with S_FALSE before any callback or write.
        if (StopRequested()) return S_FALSE;
        if (onFill) {
            // The callback runs without mutex held, so it may call OpenGate or other members that
            // lock mutex; std::mutex is not recursive and would deadlock otherwise.
            lock.unlock();
            onFill(*this);
            lock.lock();
        }
        // Checked after the callback, so onFill can set fail to make this very sample fail.
        if (fail) return E_FAIL;
        // Script mode takes precedence over the frame clock: each call consumes one write, and the
        // call after the last write returns S_FALSE.
        if (!script.empty()) {
            if (written_ >= script.size()) return S_FALSE;
            const Write& w = script[written_++];
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            std::copy(w.bytes.begin(), w.bytes.end(), p);
            sample->SetActualDataLength(LONG(w.bytes.size()));
            REFERENCE_TIME s = w.offset, e = w.offset + LONGLONG(w.bytes.size());
            sample->SetTime(&s, &e);
            return S_OK;
        }
        // With count > 0, timed mode stops at the seek stop. With frame F, start 0 and count 3,
        // the stamps are 0–F, F–2F and 2F–3F, and the fourth call sees next_ == 3F and returns
        // S_FALSE.
        if (count_ > 0 && next_ >= SeekStop()) return S_FALSE;
        REFERENCE_TIME s = next_, e = next_ + frame_;
        next_ = e;
        StampSample(sample, s, e);
        sample->SetActualDataLength(16);
        sample->SetSyncPoint(TRUE);
        // Counts timed samples only; script writes are not counted.
        ++filled;
        return S_OK;
    }

    // Wakes a FillBuffer held at the gate when the thread is asked to stop.
    void Unblock() override {
        // Notifying under mutex means a waiter cannot miss the wake-up between testing its
        // predicate and starting to wait.
        std::lock_guard<std::mutex> lock(mutex);
        gateChanged.notify_all();
    }
    // Moves the start without a seek of its own (for a sibling's seek).
    HRESULT Reposition(REFERENCE_TIME start) {
        {
            // start_ and seekLock_ belong to the seeking base. Setting start_ directly bypasses
            // ChangeStart, so nothing is added to seeks and onSeek is not re-entered.
            std::lock_guard<std::mutex> lock(seekLock_);
            start_ = start;
        }
        // The restart re-runs OnThreadStartPlay, which picks up the new start.
        return RestartStreaming(nullptr);
    }
    using CSourceStream::StopRequested;

    // Guards hold, the script position, next_, seeks and filled, which the streaming thread and
    // the test both touch.
    std::mutex mutex;
    std::vector<CMediaType> accepted;  // empty: the offered types
    // When non-empty, the pin streams these writes instead of timed samples.
    std::vector<Write> script;
    // The seek start recorded by each ChangeStart, in order; Reposition adds nothing here.
    std::vector<REFERENCE_TIME> seeks;
    bool seekable = true;
    bool hold = false;  // FillBuffer waits while set
    std::condition_variable gateChanged;
    // Clears the gate and wakes a FillBuffer waiting at it.
    void OpenGate() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        gateChanged.notify_all();
    }
    bool fail = false;
    int filled = 0;
    // Called on the streaming thread before each sample is filled.
    std::function<void(TestSourcePin&)> onFill;
    // Replaces the restart of this pin on a seek (a filter-wide seek).
    std::function<HRESULT(REFERENCE_TIME)> onSeek;

protected:
    // Records the new start, then hands the restart to onSeek when one is set, otherwise restarts
    // only this pin.
    HRESULT ChangeStart() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seeks.push_back(SeekStart());
        }
        if (onSeek) return onSeek(SeekStart());
        return RestartStreaming(nullptr);
    }
    // A new stop or rate is accepted without a restart; in timed mode FillBuffer reads SeekStop on
    // each call.
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    std::vector<CMediaType> offered_;
    // Zero or less: timed mode has no end.
    int count_;
    REFERENCE_TIME frame_;
    // Start time of the next timed sample; OnThreadStartPlay resets it to the seek start.
    REFERENCE_TIME next_ = 0;
    // Index of the next script write.
    size_t written_ = 0;
};

class TestSource final : public CSource {
public:
    // pins > 1 gives a splitter-like source: a seek of any pin repositions all.
    TestSource(std::string name, EventLog* log, std::vector<CMediaType> offered, int count,
               REFERENCE_TIME frame = UNITS / 10, int pins = 1)
        : CSource("test source", nullptr, GUID_NULL), name_(std::move(name)), log_(log) {
        // All pins share this one result variable during construction.
        HRESULT hr = S_OK;
        for (int i = 0; i < pins; ++i) {
            auto pin = std::make_unique<TestSourcePin>(this, &hr, offered, count, frame);
            pins_of_.push_back(pin.get());
            AddPin(std::move(pin));
        }
        // Pin() refers to the first pin; PinAt reaches the others.
        pin_ = pins_of_[0];
        if (pins > 1) {
            for (TestSourcePin* p : pins_of_) {
                // With several pins, a seek on any of them counts one reposition and moves every
                // pin to the new start, the seeking pin included. Reposition does not call
                // ChangeStart, so this does not recurse. The result is the last failure, or S_OK.
                p->onSeek = [this](REFERENCE_TIME start) {
                    ++repositions;
                    HRESULT result = S_OK;
                    for (TestSourcePin* q : pins_of_) {
                        HRESULT hr = q->Reposition(start);
                        if (FAILED(hr)) result = hr;
                    }
                    return result;
                };
            }
        }
    }
    TestSourcePin* PinAt(size_t i) const { return pins_of_[i]; }
    // Number of filter-wide seeks handled; atomic so tests can read it without a lock.
    std::atomic<int> repositions{0};
    HRESULT Stop() override {
        // Logged before the base call, so the log shows the order in which the filters were
        // called, not when each change finished.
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
    TestSourcePin* Pin() const { return pin_; }

private:
    std::string name_;
    EventLog* log_;
    TestSourcePin* pin_;
    std::vector<TestSourcePin*> pins_of_;
};

// A transform whose output type is its input type.
class SameTypeTransform : public CTransformFilter {
public:
    explicit SameTypeTransform(const char* objectName) : CTransformFilter(objectName, nullptr, GUID_NULL) {}
    // Only an output identical to the input is allowed.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return *in == *out ? S_OK : S_FALSE; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // At least 2 buffers of 4096 bytes; larger requests are kept.
        request->cBuffers = std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // Offers a single output type, the type the input pin is connected with, so the input has
        // to connect first.
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
};

class TestTransform final : public SameTypeTransform {
public:
    TestTransform(std::string name, EventLog* log)
        : SameTypeTransform("test transform"), name_(std::move(name)), log_(log) {}
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        // Copies only the length; the payload bytes are not copied.
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    }
    // Any video type passes, whatever its subtype; other major types are refused.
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

class TestRenderer final : public CBaseRenderer {
public:
    TestRenderer(std::string name, EventLog* log, std::vector<CMediaType> accepted = {},
                 std::vector<CMediaType> offered = {})
        : CBaseRenderer("test renderer", nullptr, GUID_NULL, &hr_), name_(std::move(name)), log_(log),
          accepted_(std::move(accepted)), offered_(std::move(offered)) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Unlike the source pin, an empty accepted list here accepts every type.
        if (accepted_.empty()) return S_OK;
        for (const auto& t : accepted_)
            if (*mt == t) return S_OK;
        return S_FALSE;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        REFERENCE_TIME s = 0, e = 0;
        sample->GetTime(&s, &e);
        std::lock_guard<std::mutex> lock(mutex);
        // Each start goes into both the full history and the since-flush list, and waiters are
        // woken only after both are updated.
        starts.push_back(s);
        sinceFlush.push_back(s);
        changed.notify_all();
        return S_OK;
    }
    void OnEndFlush() override {
        std::lock_guard<std::mutex> lock(mutex);
        // Clearing here keeps sinceFlush limited to the samples rendered after the latest flush.
        sinceFlush.clear();
        ++flushes;
    }
    HRESULT Stop() override {
        if (log_) log_->Add("stop " + name_);
        return CBaseRenderer::Stop();
    }
    HRESULT Pause() override {
        if (log_) log_->Add("pause " + name_);
        return CBaseRenderer::Pause();
    }
    HRESULT Run(REFERENCE_TIME t) override {
        if (log_) log_->Add("run " + name_);
        return CBaseRenderer::Run(t);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts.size();
    }
    bool WaitForCount(size_t n) {
        // Blocks until at least n samples have been rendered; false after 30 seconds.
        return WaitFor(mutex, changed, [&] { return starts.size() >= n; });
    }
    bool WaitForStart(REFERENCE_TIME t) {
        // Looks at the full history, so a matching start counts even if a flush came after it.
        return WaitFor(mutex, changed, [&] { return std::find(starts.begin(), starts.end(), t) != starts.end(); });
    }
    // The first start after the n-th flush; -1 when none came.
    REFERENCE_TIME FirstStartAfterFlush(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        // sinceFlush covers only the latest flush, so for any n up to flushes this gives the first
        // start after the latest flush. For example, after 2 flushes and samples at 5 and 6, n = 1
        // or 2 gives 5 and n = 3 gives -1.
        return flushes >= n && !sinceFlush.empty() ? sinceFlush.front() : -1;
    }
    bool WaitForSampleAfterFlush(int n) {
        // Only DoRenderSample notifies, so the wait ends on the first sample rendered after the
        // n-th flush.
        return WaitFor(mutex, changed, [&] { return flushes >= n && !sinceFlush.empty(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Every rendered start time in order, kept across flushes.
    std::vector<REFERENCE_TIME> starts;
    std::vector<REFERENCE_TIME> sinceFlush;
    int flushes = 0;

private:
    HRESULT hr_ = S_OK;
    std::string name_;
    EventLog* log_;
    std::vector<CMediaType> accepted_;
    std::vector<CMediaType> offered_;
};

// A sink whose input pin offers its own types (for the negotiation order).
class OfferingSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(OfferingSink* f, HRESULT* hr) : CBaseInputPin("offering pin", f, f->StateLock(), hr, u"In"), sink_(f) {}
        // The sink's accepted list is the only rule, so an empty list refuses every type.
        HRESULT CheckMediaType(const CMediaType* mt) override {
            for (const auto& t : sink_->accepted)
                if (*mt == t) return S_OK;
            return S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* mt) override {
            // Offers the sink's offered types in order; a negative or past-the-end position ends
            // the enumeration.
            if (position < 0 || size_t(position) >= sink_->offered.size()) return VFW_S_NO_MORE_ITEMS;
            *mt = sink_->offered[size_t(position)];
            return S_OK;
        }
        HRESULT BeginFlush() override { return CBaseInputPin::BeginFlush(); }
        HRESULT EndFlush() override { return CBaseInputPin::EndFlush(); }

    private:
        OfferingSink* sink_;
    };

    OfferingSink() : CBaseFilter("offering sink", nullptr, &lock_, GUID_NULL) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    // The filter reports one pin, and GetPin returns null for any other index.
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    Pin* InPin() const { return pin_.get(); }

    std::vector<CMediaType> accepted;
    std::vector<CMediaType> offered;

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

}  // namespace lumo::test
