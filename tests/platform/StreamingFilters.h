/*
 * Provides test filters for checking the streaming contract of the base classes. DelayTransform
 * keeps the times and length of each incoming sample in a queue. It sends the oldest entry
 * downstream once more than `delay` are waiting and sends the rest at end of stream. Optional
 * hooks run test code on the streaming thread. RefusingSink and PullSink each create one input pin
 * in their constructor and return it as pin 0, and their public fields let a test read what the
 * pin saw. StepRenderer keeps its sample count and first start time under one mutex, which its
 * render, flush, state, run and step calls all share. CallbackLog appends graph callback events
 * under a mutex and wakes waiters through a condition variable.
 */
#pragma once
// Filters for the streaming-contract tests: a transform with delayed output,
// sinks that refuse, step or keep a clock, and a pull-mode sink.
#include <atomic>
#include <deque>
#include <functional>

#include "platform/GraphControl.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Holds `delay` samples back and sends them at end of stream (a codec's
// delayed frames); fails the sample numbered failAt (counted from 0).
class DelayTransform final : public SameTypeTransform {
public:
    // The default failAt of -1 turns off the failure, because the sample count starts at 0 and
    // only grows.
    explicit DelayTransform(size_t delay, int failAt = -1)
        : SameTypeTransform("delay transform"), delay_(delay), failAt_(failAt) {}

    // Receive below builds its own output buffers through Send, so this copy path only returns an
    // error.
    HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    // Clearing torn_ at each start means tornWhileDraining describes the current run only.
    HRESULT StartStreaming() override {
        torn_ = false;
        return S_OK;
    }
    // The teardown is marked before the queue is dropped. EndOfStream copies this flag, so a test
    // can see whether teardown came before the drain.
    HRESULT StopStreaming() override {
        torn_ = true;
        held_.clear();
        return S_OK;
    }

    HRESULT Receive(IMediaSample* sample) override {
        if (onReceive) onReceive(*this);
        // The count is compared before it is raised, so failAt = 2 fails the third sample. A
        // failed sample posts EC_ERRORABORT with E_FAIL and is not queued.
        if (int(received_++) == failAt_) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        REFERENCE_TIME s = 0, e = 0;
        sample->GetTime(&s, &e);
        // Only the times and length are kept, not the sample itself, so the input buffer goes back
        // to its allocator when Receive returns.
        held_.push_back({s, e, sample->GetActualDataLength()});
        // With delay 3, samples 0 to 2 are only queued. Sample 3 makes the size 4, so sample 0 is
        // sent, and the queue stays at 3 entries after that.
        if (held_.size() <= delay_) return S_OK;
        Held h = held_.front();
        held_.pop_front();
        return Send(h);
    }
    HRESULT EndOfStream() override {
        if (onEndOfStream) onEndOfStream(*this);
        // The flag is read before the first held entry is sent. It shows whether StopStreaming had
        // already run when the drain began.
        tornWhileDraining = torn_.load();
        // The drain stops at the first send that does not return S_OK, such as a refusal or a
        // failed buffer. Any entries left over are dropped by the next flush or stop.
        while (!held_.empty()) {
            Held h = held_.front();
            held_.pop_front();
            if (Send(h) != S_OK) break;
        }
        // End of stream is passed on only after the held samples, so downstream sees them in
        // order.
        return CTransformFilter::EndOfStream();
    }
    HRESULT BeginFlush() override { return CTransformFilter::BeginFlush(); }
    // The queue is emptied at the end of a flush, so samples from before a seek are not sent after
    // it.
    HRESULT EndFlush() override {
        held_.clear();
        return CTransformFilter::EndFlush();
    }

    // Called on the streaming thread at the start of Receive / EndOfStream.
    std::function<void(DelayTransform&)> onReceive, onEndOfStream;
    // Set from torn_ at the start of each EndOfStream. A test reads it after Stop.
    std::atomic<bool> tornWhileDraining{false};

private:
    // The time stamps and data length of one received sample. No data bytes are stored.
    struct Held {
        REFERENCE_TIME start, stop;
        LONG length;
    };
    // Gets a fresh output buffer and takes ownership of its reference, so it is released after
    // Deliver. It copies the stored times and length and marks the buffer as a sync point. The
    // payload bytes are not copied, and a failed GetDeliveryBuffer result is returned unchanged.
    HRESULT Send(const Held& h) {
        IMediaSample* raw = nullptr;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        auto out = lumo::ComPtr<IMediaSample>::Adopt(raw);
        REFERENCE_TIME s = h.start, e = h.stop;
        out->SetTime(&s, &e);
        out->SetActualDataLength(h.length);
        out->SetSyncPoint(TRUE);
        return OutputPin()->Deliver(out.get());
    }

    size_t delay_;
    int failAt_;
    // Read and written only on the streaming thread, which is why it is not atomic.
    size_t received_ = 0;  // streaming thread
    std::deque<Held> held_;
    // Atomic because StopStreaming and EndOfStream can run on different threads.
    std::atomic<bool> torn_{false};
};

// A sink whose input takes the first sample and answers `refusal` to the
// next ones; records end of stream.
class RefusingSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(RefusingSink* f, HRESULT* hr) : CBaseInputPin("refusing pin", f, f->StateLock(), hr, u"In"), sink_(f) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }

    protected:
        // The count is raised before the test, so the first call returns S_OK and every later call
        // returns refusal. received therefore counts refused samples too.
        HRESULT OnReceive(IMediaSample*) override { return sink_->received++ == 0 ? S_OK : sink_->refusal; }
        // A test polls this flag to learn that the source ended the stream after a refusal.
        HRESULT OnEndOfStream() override {
            sink_->endOfStream = true;
            return S_OK;
        }

    private:
        RefusingSink* sink_;
    };

    // The pin is made after the filter base exists, because the pin takes the filter's StateLock.
    explicit RefusingSink(HRESULT refusalResult)
        : CBaseFilter("refusing sink", nullptr, &lock_, GUID_NULL), refusal(refusalResult) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    Pin* InPin() const { return pin_.get(); }

    // Returned for every sample after the first, for example S_FALSE or E_FAIL.
    const HRESULT refusal;
    std::atomic<int> received{0};
    std::atomic<bool> endOfStream{false};

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

// A renderer that steps by reporting the next frames as presented, keeps a
// reference clock, and may hold its preroll (intermediate state while paused
// without a sample).
class StepRenderer final : public CBaseRenderer, public IFrameStepTarget, public IReferenceClock {
public:
    // frame is the length of one step in 100-ns units, and the default UNITS/10 is 0.1 s. clock
    // controls whether the renderer offers IReferenceClock, and preroll controls whether GetState
    // reports an intermediate pause.
    StepRenderer(bool clock, bool preroll, REFERENCE_TIME frame = UNITS / 10)
        : CBaseRenderer("step renderer", nullptr, GUID_NULL, &hr_), clock_(clock), preroll_(preroll), frame_(frame) {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFrameStepTarget) return lumo::GetInterface(static_cast<IFrameStepTarget*>(this), ppv);
        // IReferenceClock is answered only when clock_ is true. Otherwise the query falls through
        // to the base, and the graph has to choose another clock.
        if (riid == IID_IReferenceClock && clock_) return lumo::GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // Only the start time of the first sample since the last flush is kept. Later samples are only
    // counted.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        REFERENCE_TIME s = 0, e = 0;
        sample->GetTime(&s, &e);
        std::lock_guard<std::mutex> lock(mutex_);
        if (samples_++ == 0) first_ = s;
        return S_OK;
    }
    // Resetting the count makes the first sample after a flush, such as after a seek, the new base
    // for stepping.
    void OnEndFlush() override {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_ = 0;
    }
    // The state is read before the mutex is taken. VFW_S_STATE_INTERMEDIATE is returned only when
    // preroll was requested, the filter is paused and no sample has arrived since the last flush.
    // *state still reads State_Paused in that case.
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = State();
        std::lock_guard<std::mutex> lock(mutex_);
        return preroll_ && *state == State_Paused && samples_ == 0 ? VFW_S_STATE_INTERMEDIATE : S_OK;
    }
    // The count is taken before the base Run, so a test can check that a sample was rendered
    // before Run reached this filter.
    HRESULT Run(REFERENCE_TIME start) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            samplesAtRun = samples_;
        }
        return CBaseRenderer::Run(start);
    }
    // The flag is set only after the base Pause returns. A test thread waits on it before letting
    // the source deliver.
    HRESULT Pause() override {
        HRESULT hr = CBaseRenderer::Pause();
        paused = true;
        return hr;
    }

    // IFrameStepTarget: the frames after the first one held are "presented".
    HRESULT StepFrames(LONG frames) override {
        REFERENCE_TIME shown = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps_ += frames;
            shown = first_ + steps_ * frame_;
        }
        NotifyEvent(EC_STEP_COMPLETE, FALSE, LONG_PTR(shown));
        return S_OK;
    }
    // Steps complete inside StepFrames, so nothing is ever pending to cancel.
    HRESULT CancelStepFrames() override { return S_OK; }

    // IReferenceClock
    HRESULT GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count() /
            100;
        return S_OK;
    }

    // Stays -1 until Run is called.
    int samplesAtRun = -1;  // under mutex_ while running; read after Run
    std::atomic<bool> paused{false};

private:
    HRESULT hr_ = S_OK;
    bool clock_, preroll_;
    REFERENCE_TIME frame_;
    std::mutex mutex_;
    int samples_ = 0;
    REFERENCE_TIME first_ = 0;
    LONG steps_ = 0;
};

// A pull-mode sink: reads its input through the peer's IAsyncReader, so its
// input pin never gets an allocator.
class PullSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(PullSink* f, HRESULT* hr) : CBaseInputPin("pull pin", f, f->StateLock(), hr, u"Input") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // The base checks run first. A peer that does not offer IAsyncReader is then refused with
        // E_NOINTERFACE, and an accepted peer's reader is kept until BreakConnect.
        HRESULT CheckConnect(IPin* pin) override {
            HRESULT hr = CBaseInputPin::CheckConnect(pin);
            if (FAILED(hr)) return hr;
            reader = lumo::QueryAs<IAsyncReader>(pin);
            return reader ? S_OK : E_NOINTERFACE;
        }
        // The peer's reader is released before the base breaks the connection.
        HRESULT BreakConnect() override {
            reader.reset();
            return CBaseInputPin::BreakConnect();
        }
        lumo::ComPtr<IAsyncReader> reader;
    };

    PullSink() : CBaseFilter("pull sink", nullptr, &lock_, GUID_NULL) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    Pin* InPin() const { return pin_.get(); }

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

// Records what the graph's event callback receives.
struct CallbackLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<LONG, LONG_PTR>> events;
    // Static, so it can be passed as a plain function pointer. context must point to a
    // CallbackLog, and param2 is dropped. The notify happens after the append, under the lock, so
    // waiters see the new entry.
    static void Callback(void* context, LONG code, LONG_PTR p1, LONG_PTR) {
        auto* log = static_cast<CallbackLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.emplace_back(code, p1);
        log->changed.notify_all();
    }
    // Waits (hang guard) for an event of the code; its param1 in *p1.
    bool WaitForCode(LONG code, LONG_PTR* p1 = nullptr) {
        return WaitUntil(mutex, [&] {
            for (auto& e : events)
                if (e.first == code) {
                    if (p1) *p1 = e.second;
                    return true;
                }
            return false;
        });
    }
    // Checks the log once without waiting.
    bool Saw(LONG code) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.first == code; });
    }
};

}  // namespace lumo::test
