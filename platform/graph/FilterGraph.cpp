/*
 * Implements a media filter graph: it keeps the filters with unique names, connects their pins
 * only while stopped, drives them through pause, run and stop, answers seeking by choosing some of
 * the filters as targets, and queues events for the application. Pause, Run and Stop take
 * graphLock_ and call the matching *Locked methods. The first pause from stopped picks a clock and
 * records which renderers must report EC_COMPLETE. State changes reach the filters downstream
 * first, and the current position is computed from segmentStart_, the graph's stream time and the
 * rate. Events go through a queue guarded by eventLock_, which wakes waiters and can post a window
 * message or call a callback.
 */
#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "platform/PluginModule.h"
#include "platform/SeekingHelpers.h"
#include "platform/graph/SystemClock.h"

using lumo::ComPtr;

namespace {

// Bit tested in notifyFlags_ by QueueEvent: when it is set, events are still queued but no window
// message is posted.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;
// How long Run waits for the filters' preroll at most.
constexpr LONG kPrerollTimeoutMs = 5000;

// Asks the enumerator for one pin at a time and stops on any result other than S_OK with exactly
// one pin. Adopt takes over the reference Next returned without adding another. If enumeration
// cannot start, the list is empty.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put())) || !e) return pins;
    for (;;) {
        IPin* p = nullptr;
        ULONG got = 0;
        if (e->Next(1, &p, &got) != S_OK || got != 1) break;
        pins.push_back(ComPtr<IPin>::Adopt(p));
    }
    return pins;
}

// If QueryDirection writes nothing, the pin counts as an input.
PIN_DIRECTION DirectionOf(IPin* pin) {
    PIN_DIRECTION d = PINDIR_INPUT;
    pin->QueryDirection(&d);
    return d;
}

// QueryPinInfo returns the owning filter with a reference, which is adopted so it is released with
// the ComPtr. The result is empty on failure.
ComPtr<IBaseFilter> FilterOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// The result is empty when ConnectedTo fills in no pin, and callers treat that as unconnected.
ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    pin->ConnectedTo(peer.Put());
    return peer;
}

// A renderer: says so, or has inputs and no outputs; and is connected.
bool IsConnectedRenderer(IBaseFilter* filter) {
    // Any pin that is not an input counts as an output. A single connected input is enough for
    // connectedInput.
    bool hasInput = false, hasOutput = false, connectedInput = false;
    for (auto& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) == PINDIR_INPUT) {
            hasInput = true;
            if (PeerOf(pin.get())) connectedInput = true;
        } else {
            hasOutput = true;
        }
    }
    // When the filter exposes IAMFilterMiscFlags, its renderer flag decides alone. A filter with
    // only inputs whose flags lack the renderer bit is not a renderer.
    auto flags = lumo::QueryAs<IAMFilterMiscFlags>(filter);
    bool renderer = flags ? (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0 : (hasInput && !hasOutput);
    return renderer && connectedInput;
}

// The filters without a connected input upstream of a filter.
std::set<IBaseFilter*> UpstreamRoots(IBaseFilter* filter) {
    // visited stops a filter that feeds several branches from being walked twice. It also ends the
    // walk on a cycle.
    std::set<IBaseFilter*> roots, visited;
    auto visit = [&](auto&& self, IBaseFilter* f) -> void {
        if (!visited.insert(f).second) return;
        bool fed = false;
        for (auto& pin : PinsOf(f)) {
            if (DirectionOf(pin.get()) != PINDIR_INPUT) continue;
            ComPtr<IPin> peer = PeerOf(pin.get());
            if (!peer) continue;
            ComPtr<IBaseFilter> up = FilterOf(peer.get());
            if (!up) continue;
            fed = true;
            self(self, up.get());
        }
        if (!fed) roots.insert(f);
    };
    visit(visit, filter);
    // The start filter is removed, so an empty set means nothing is connected upstream. For source
    // S -> decoder D -> renderer R, the walk goes R, D, S; only S is unfed, so the result is {S}.
    roots.erase(filter);
    return roots;
}

// Enumerates a snapshot of the filter list taken at creation. Filters added or removed later are
// not seen. The held references keep the listed filters alive for as long as the enumerator
// exists.
class CEnumFilters final : public IEnumFilters, public CUnknown {
public:
    // position is the index of the next filter to return, so a clone resumes where its source
    // stands.
    CEnumFilters(std::vector<ComPtr<IBaseFilter>> filters, size_t position)
        : CUnknown("filter enumerator"), filters_(std::move(filters)), position_(position) {
        // Ties this object to the module's object count.
        AttachModuleCounter(&lumo::ModuleObjectCount());
    }
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IEnumFilters)
            return lumo::GetInterface(static_cast<IEnumFilters*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        // fetched may be null only when a single filter is requested.
        if (!filters || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < filters_.size()) filters_[position_++].CopyTo(&filters[n++]);
        if (fetched) *fetched = n;
        // A short read gives S_FALSE. For example, with 3 filters, position 2 and count 2, one
        // filter is returned with S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The position is clamped to the end. With 3 filters at position 1, Skip(5) leaves
        // position 3 and returns S_FALSE, and so does Skip(2).
        position_ = std::min(filters_.size(), position_ + count);
        return position_ < filters_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** clone) override {
        if (!clone) return E_POINTER;
        // The copy takes its own references to the same filters and the same position, and then
        // advances independently.
        auto* e = new (std::nothrow) CEnumFilters(filters_, position_);
        if (!e) return E_OUTOFMEMORY;
        // The caller's reference comes from this query.
        return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(clone));
    }

private:
    std::vector<ComPtr<IBaseFilter>> filters_;
    size_t position_;
};

}  // namespace

// ---- clock ----

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Exposes only IReferenceClock; everything else goes to the base class.
    if (riid == IID_IUnknown || riid == IID_IReferenceClock)
        return lumo::GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Reads the monotonic steady clock and turns nanoseconds into 100-ns units. For example, 1,000,000
// ns becomes 10,000.
HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    *time = ns.count() / 100;
    return S_OK;
}

// ---- graph ----

CFilterGraph::CFilterGraph(IUnknown*, HRESULT*) : CUnknown("filter graph") {
    // If the allocation fails, the graph has no clock at all: clock_ stays empty and ClockNow
    // reads 0.
    if (auto* c = new (std::nothrow) CSystemClock) {
        c->AttachModuleCounter(&lumo::ModuleObjectCount());
        systemClock_ = c;
        clock_ = systemClock_;
    }
}

// Filters are stopped before they are removed. Each RemoveFilter erases the last entry, so the
// loop shrinks the list until it is empty.
CFilterGraph::~CFilterGraph() {
    StopLocked();
    while (!filters_.empty()) RemoveFilter(filters_.back().filter.get());
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // IUnknown and IFilterGraph resolve to the same IGraphBuilder pointer, so identity comparisons
    // on IUnknown stay consistent.
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
        return lumo::GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IMediaControl) return lumo::GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent)
        return lumo::GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IID_IMediaEventSink) return lumo::GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IBasicAudio) return lumo::GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IBasicVideo) return lumo::GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (riid == IID_IVideoWindow) return lumo::GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (riid == IID_IVideoFrameStep) return lumo::GetInterface(static_cast<IVideoFrameStep*>(this), ppv);
    if (riid == IID_IGraphEventHook) return lumo::GetInterface(static_cast<IGraphEventHook*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Returns referenced copies, so callers can iterate without holding graphLock_ while the filters
// stay alive.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::Filters() {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    std::vector<ComPtr<IBaseFilter>> v;
    for (auto& e : filters_) v.push_back(e.filter);
    return v;
}

bool CFilterGraph::Contains(IBaseFilter* filter) {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    for (auto& e : filters_)
        if (e.filter.get() == filter) return true;
    return false;
}

// A post-order walk along output connections: a filter is appended only after every filter it
// feeds. For S -> D -> R, visiting S reaches D and then R, so the order is R, D, S, with renderers
// first. Peers outside the graph are not followed, and visited ends the walk on cycles.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
    std::vector<ComPtr<IBaseFilter>> all = Filters(), order;
    std::set<IBaseFilter*> visited;
    auto visit = [&](auto&& self, IBaseFilter* f) -> void {
        if (!visited.insert(f).second) return;
        for (auto& pin : PinsOf(f)) {
            if (DirectionOf(pin.get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> peer = PeerOf(pin.get());
            if (!peer) continue;
            ComPtr<IBaseFilter> down = FilterOf(peer.get());
            if (down && Contains(down.get())) self(self, down.get());
        }
        order.emplace_back(f);
    };
    for (auto& f : all) visit(visit, f.get());
    return order;
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    // Adding the same filter object twice is refused.
    if (Contains(filter)) return E_INVALIDARG;
    // A null or empty name falls back to a generic base name.
    std::u16string base = name && *name ? std::u16string(name) : u"Filter";
    auto taken = [&](const std::u16string& n) {
        return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == n; });
    };
    std::u16string unique = base;
    HRESULT result = S_OK;
    // Unnamed filters always get a number, even when the base name is free.
    if (taken(unique) || !(name && *name)) {
        // Duplicate names are accepted: the filter gets a numbered name.
        do {
            char digits[16];
            // nameCounter_ keeps rising for the graph's whole life and prints at least four
            // digits. A counter of 7 gives " 0007", so the name becomes "Filter 0007". The loop
            // repeats until the result is unused.
            std::snprintf(digits, sizeof digits, " %04u", nameCounter_++);
            unique = base;
            for (const char* p = digits; *p; ++p) unique += char16_t(*p);
        } while (taken(unique));
        // The warning code applies only when the caller's own name collided.
        if (name && *name) result = VFW_S_DUPLICATE_NAME;
    }
    // The filter joins the graph before it is stored, so on failure nothing is kept.
    HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
    if (FAILED(hr)) return hr;
    filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
    // A new filter follows the current clock right away.
    if (clock_) filter->SetSyncSource(clock_.get());
    return result;
}

// Detaches the filter completely: it stops it if the graph is not stopped, breaks both ends of
// each connection, clears its clock and graph, and drops it from the list and the pending
// renderers.
HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.get() == filter; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    // This extra reference keeps the filter alive through the calls made after its entry is
    // erased.
    ComPtr<IBaseFilter> keep = it->filter;
    if (state_ != State_Stopped) filter->Stop();
    for (auto& pin : PinsOf(filter)) {
        if (ComPtr<IPin> peer = PeerOf(pin.get())) {
            // Both ends are disconnected, because one pin's Disconnect does not free its peer.
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filters_.erase(it);
    // A clock that leaves with its filter gives way to the system clock.
    if (auto own = lumo::QueryAs<IReferenceClock>(filter); own && own.get() == clock_.get()) {
        clock_ = systemClock_;
        for (auto& e : filters_) e.filter->SetSyncSource(clock_.get());
    }
    {
        std::lock_guard<std::mutex> events(eventLock_);
        // Removes the filter's entry, keyed by its pointer, so completion no longer counts on it.
        pendingRenderers_.erase(reinterpret_cast<LONG_PTR>(filter));
    }
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) return E_POINTER;
    // The enumerator starts at the first filter of a snapshot taken now.
    auto* e = new (std::nothrow) CEnumFilters(Filters(), 0);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(filters));
}

// Compares against the stored unique names, including any numbered suffix. The out pointer is null
// on VFW_E_NOT_FOUND.
HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    for (auto& e : filters_)
        if (e.name == name) return e.filter.CopyTo(filter);
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) {
    if (!output || !input) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    // Connections change only while stopped, and the direction of each pin is checked before
    // anything else.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    ComPtr<IBaseFilter> up = FilterOf(output), down = FilterOf(input);
    if (!up || !down || !Contains(up.get()) || !Contains(down.get())) return E_INVALIDARG;
    // Two pins of the same filter are refused. Longer loops through other filters are not checked
    // here.
    if (up == down) return VFW_E_CIRCULAR_GRAPH;
    // A null media type leaves the choice of type to the pins' own negotiation.
    return output->Connect(input, mt);
}

// Connects the two pins directly with no fixed type. No intermediate filters are inserted.
HRESULT CFilterGraph::Connect(IPin* output, IPin* input) { return ConnectDirect(output, input, nullptr); }

// Works from either end of a connection. It saves the current media type, breaks both ends, and
// connects output to input again with that same type.
HRESULT CFilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE mt{};
    HRESULT hr = pin->ConnectionMediaType(&mt);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> out = DirectionOf(pin) == PINDIR_OUTPUT ? ComPtr<IPin>(pin) : peer;
    ComPtr<IPin> in = DirectionOf(pin) == PINDIR_OUTPUT ? peer : ComPtr<IPin>(pin);
    out->Disconnect();
    in->Disconnect();
    hr = out->Connect(in.get(), &mt);
    // The saved type's format block is released whatever the reconnect returned.
    FreeMediaType(mt);
    return hr;
}

// Only the given pin is disconnected; its peer keeps its side until it is disconnected too.
HRESULT CFilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return pin->Disconnect();
}

// Reapplies the current clock_ to all filters. It does not reset to the system clock.
HRESULT CFilterGraph::SetDefaultSyncSource() {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    for (auto& e : filters_) e.filter->SetSyncSource(clock_.get());
    return S_OK;
}

HRESULT CFilterGraph::Render(IPin*) { return E_NOTIMPL; }
HRESULT CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT CFilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** filter) {
    if (filter) *filter = nullptr;
    return E_NOTIMPL;
}
HRESULT CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
HRESULT CFilterGraph::Abort() { return S_OK; }
HRESULT CFilterGraph::ShouldOperationContinue() { return S_OK; }

// ---- control ----

REFERENCE_TIME CFilterGraph::ClockNow() {
    // Without any clock the time reads 0.
    REFERENCE_TIME t = 0;
    if (clock_) clock_->GetTime(&t);
    return t;
}

// While running, this is the time elapsed since runStart_; while paused, the value frozen in
// pausedStream_; while stopped, 0. For example, with runStart_ at 1,000,000 and the clock at
// 1,500,000, stream time is 500,000 (50 ms).
REFERENCE_TIME CFilterGraph::StreamTimeLocked() {
    if (state_ == State_Running) return ClockNow() - runStart_;
    if (state_ == State_Paused) return pausedStream_;
    return 0;
}

// The first filter in insertion order that exposes IReferenceClock wins, else the system clock is
// used. The choice is pushed to every filter.
void CFilterGraph::SelectClock() {
    ComPtr<IReferenceClock> chosen;
    for (auto& e : filters_)
        if ((chosen = lumo::QueryAs<IReferenceClock>(e.filter.get()))) break;
    if (!chosen) chosen = systemClock_;
    clock_ = chosen;
    for (auto& e : filters_) e.filter->SetSyncSource(clock_.get());
}

HRESULT CFilterGraph::WaitForSteadyState(LONG msTimeout) {
    using Clock = std::chrono::steady_clock;
    // A single deadline covers all filters, so each one gets only what is left. With 5000 ms, if
    // the first filter needs 3000 ms, the rest share about 2000 ms. A negative timeout counts as
    // 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<LONG>(0, msTimeout));
    for (auto& f : Filters()) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            FILTER_STATE fs = State_Stopped;
            HRESULT hr = f->GetState(DWORD(std::max<long long>(0, left)), &fs);
            // Any result other than intermediate, including a failure, moves on to the next
            // filter.
            if (hr != VFW_S_STATE_INTERMEDIATE) break;
            if (left <= 0) return VFW_S_STATE_INTERMEDIATE;
            // A filter that does not wait out the timeout itself is asked again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return S_OK;
}

// Records each connected renderer by its pointer, the same value Notify gets as param2 of
// EC_COMPLETE. With no renderers the tracking is not armed, so default handling never sends
// EC_COMPLETE.
void CFilterGraph::ArmCompletion() {
    std::set<LONG_PTR> renderers;
    for (auto& f : Filters())
        if (IsConnectedRenderer(f.get())) renderers.insert(reinterpret_cast<LONG_PTR>(f.get()));
    std::lock_guard<std::mutex> events(eventLock_);
    pendingRenderers_ = std::move(renderers);
    completionArmed_ = !pendingRenderers_.empty();
    completed_ = false;
}

// Removes EC_COMPLETE events still waiting in the queue, so a completion from before a seek does
// not reach the application.
void CFilterGraph::DropQueuedCompletion() {
    std::lock_guard<std::mutex> events(eventLock_);
    events_.erase(std::remove_if(events_.begin(), events_.end(), [](const Event& e) { return e.code == EC_COMPLETE; }),
                  events_.end());
}

HRESULT CFilterGraph::PauseLocked() {
    if (state_ == State_Paused) return S_OK;
    // From running, the current stream time is frozen so a later Run resumes from it.
    if (state_ == State_Running) pausedStream_ = StreamTimeLocked();
    else {
        pausedStream_ = 0;
        SelectClock();
        // Only a start from stopped picks a clock and arms a fresh completion set.
        ArmCompletion();
    }
    auto order = DownstreamFirst();
    for (size_t i = 0; i < order.size(); ++i) {
        // Filters are paused downstream first, so a renderer is ready before its upstream filters
        // deliver.
        HRESULT hr = order[i]->Pause();
        if (FAILED(hr)) {
            // Only a start from stopped is rolled back, by stopping the filters already paused.
            // From running, the filters paused so far stay paused and state_ stays Running.
            if (state_ == State_Stopped) {
                for (size_t j = 0; j < i; ++j) order[j]->Stop();
                std::lock_guard<std::mutex> events(eventLock_);
                completionArmed_ = false;
            }
            return hr;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT CFilterGraph::RunLocked() {
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
        // Going from stopped to running always passes through paused first.
        HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    // Renderers hold their first sample before the clock starts.
    WaitForSteadyState(kPrerollTimeoutMs);
    // Shifting the start by the paused stream time makes stream time continue from where it
    // stopped. Paused at 2,000,000 with the clock at 10,000,000 gives runStart_ 8,000,000, so
    // stream time reads 2,000,000 at once.
    runStart_ = ClockNow() - pausedStream_;
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Run(runStart_);
        if (FAILED(hr)) {
            // Any filter failing to run stops the whole graph.
            StopLocked();
            return hr;
        }
    }
    state_ = State_Running;
    return S_OK;
}

// Stops every filter even after a failure and returns the first failure seen.
HRESULT CFilterGraph::StopLocked() {
    HRESULT result = S_OK;
    // Each filter's Stop returns once its streaming threads have returned.
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    // After this, StreamTimeLocked reads 0, so the reported position falls back to segmentStart_,
    // clamped at zero.
    if (state_ != State_Stopped) segmentStart_ = std::max<REFERENCE_TIME>(0, segmentStart_);
    state_ = State_Stopped;
    pausedStream_ = 0;
    std::lock_guard<std::mutex> events(eventLock_);
    completionArmed_ = false;
    return result;
}

HRESULT CFilterGraph::Run() {
    // The graph lock is recursive, so internal paths such as SetPositions can call the *Locked
    // methods while holding it.
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    return RunLocked();
}

HRESULT CFilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    return PauseLocked();
}

HRESULT CFilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    return StopLocked();
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    *state = state_;
    if (state_ == State_Stopped) return S_OK;
    // A negative timeout waits at most the preroll limit, not indefinitely.
    return WaitForSteadyState(msTimeout < 0 ? kPrerollTimeoutMs : msTimeout);
}

// Stops at once instead of waiting for data.
HRESULT CFilterGraph::StopWhenReady() { return Stop(); }

// ---- seeking ----

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::SeekingTargets() {
    // Targets are chosen in three tiers. First come connected renderers with IMediaSeeking,
    // deduplicated by their upstream sources. If there are none, the first filter with
    // IMediaSeeking is used; failing that, the first connected output pin with IMediaSeeking,
    // scanning from the upstream end.
    std::vector<ComPtr<IMediaSeeking>> targets;
    auto filters = Filters();
    std::set<IBaseFilter*> covered;
    for (auto& f : filters) {
        if (!IsConnectedRenderer(f.get())) continue;
        auto s = lumo::QueryAs<IMediaSeeking>(f.get());
        DWORD caps = 0;
        if (!s || FAILED(s->GetCapabilities(&caps))) continue;
        // A source that an earlier renderer reaches is seeked through that one.
        std::set<IBaseFilter*> roots = UpstreamRoots(f.get());
        bool fresh = roots.empty();
        // The insert is evaluated before || fresh, so every root gets recorded even after fresh is
        // true. If one source feeds an audio and a video renderer, only the first of them becomes
        // a target. A renderer with no roots is always kept.
        for (IBaseFilter* r : roots) fresh = covered.insert(r).second || fresh;
        if (fresh) targets.push_back(s);
    }
    if (!targets.empty()) return targets;
    for (auto& f : filters) {
        auto s = lumo::QueryAs<IMediaSeeking>(f.get());
        DWORD caps = 0;
        if (s && SUCCEEDED(s->GetCapabilities(&caps))) return {s};
    }
    auto order = DownstreamFirst();
    // Walking the downstream-first order backwards visits the sources' output pins before those of
    // downstream filters.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        for (auto& pin : PinsOf(it->get())) {
            if (DirectionOf(pin.get()) != PINDIR_OUTPUT || !PeerOf(pin.get())) continue;
            auto s = lumo::QueryAs<IMediaSeeking>(pin.get());
            DWORD caps = 0;
            if (s && SUCCEEDED(s->GetCapabilities(&caps))) return {s};
        }
    }
    return targets;
}

HRESULT CFilterGraph::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    auto targets = SeekingTargets();
    if (targets.empty()) {
        *caps = 0;
        return E_NOTIMPL;
    }
    // The capabilities are the bitwise AND over all targets, so a feature counts only if every
    // target has it. For example, 0b1011 & 0b0111 gives 0b0011.
    DWORD all = ~0u;
    for (auto& t : targets) {
        DWORD c = 0;
        t->GetCapabilities(&c);
        all &= c;
    }
    *caps = all | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    // Checks the requested bits against the graph's combined capabilities.
    return lumo::seeking::CheckCapabilities(have, caps);
}

// Time formats are answered by the shared seeking helpers, not by the targets.
HRESULT CFilterGraph::IsFormatSupported(const GUID* format) { return lumo::seeking::IsFormatSupported(format); }
HRESULT CFilterGraph::QueryPreferredFormat(GUID* format) { return lumo::seeking::QueryPreferredFormat(format); }
HRESULT CFilterGraph::GetTimeFormat(GUID* format) { return lumo::seeking::QueryPreferredFormat(format); }
HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* format) { return lumo::seeking::IsFormatSupported(format); }
HRESULT CFilterGraph::SetTimeFormat(const GUID* format) { return lumo::seeking::SetTimeFormat(format); }

// Reports the longest duration any target gives. For example, audio at 10 s and video at 9.5 s
// yield 10 s. The result is E_NOTIMPL when no target answers.
HRESULT CFilterGraph::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    HRESULT result = E_NOTIMPL;
    LONGLONG longest = 0;
    for (auto& t : SeekingTargets()) {
        LONGLONG d = 0;
        if (SUCCEEDED(t->GetDuration(&d))) {
            longest = std::max(longest, d);
            result = S_OK;
        }
    }
    if (SUCCEEDED(result)) *duration = longest;
    return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    // The first target that answers gives the stop position.
    for (auto& t : SeekingTargets())
        if (SUCCEEDED(t->GetStopPosition(stop))) return S_OK;
    return E_NOTIMPL;
}

// Computed from the graph's own clock, not asked of the filters. For example, with segmentStart_
// 50,000,000 (5 s), stream time 20,000,000 (2 s) and rate 2.0, the result is 90,000,000 (9 s). It
// is capped at a known positive stop and floored at 0.
HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    double rate = 1.0;
    GetRate(&rate);
    LONGLONG pos = segmentStart_ + LONGLONG(double(StreamTimeLocked()) * rate);
    LONGLONG stop = 0;
    if (SUCCEEDED(GetStopPosition(&stop)) && stop > 0 && pos > stop) pos = stop;
    *current = std::max<LONGLONG>(0, pos);
    return S_OK;
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat) {
    return lumo::seeking::ConvertTimeFormat(target, targetFormat, source, sourceFormat);
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    auto targets = SeekingTargets();
    if (targets.empty()) return E_NOTIMPL;
    // Only the positioning bits decide whether the current position moves. With none set, only the
    // stop is passed on.
    DWORD cur = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (cur && !current) return E_POINTER;
    bool wasRunning = state_ == State_Running;
    // A running graph is paused during the seek and run again afterwards.
    if (wasRunning) PauseLocked();
    LONGLONG now = 0;
    // now is the base for relative and incremental requests.
    GetCurrentPosition(&now);
    HRESULT result = S_OK;
    LONGLONG newStart = now;
    for (auto& t : targets) {
        LONGLONG c = current ? *current : 0, s = stop ? *stop : 0;
        // c is reset from the caller's value for each target, then made absolute. With now at
        // 30,000,000 and a relative 10,000,000, each target receives 40,000,000.
        if (cur == AM_SEEKING_RelativePositioning || cur == AM_SEEKING_IncrementalPositioning) c += now;
        DWORD cf =
            cur ? (currentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning : currentFlags;
        HRESULT hr =
            t->SetPositions(cur ? &c : nullptr, cf | (cur ? AM_SEEKING_ReturnTime : 0), stop ? &s : nullptr, stopFlags);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        // The new segment start is the position returned by the last target that succeeded.
        if (SUCCEEDED(hr) && cur) newStart = c;
    }
    if (cur) {
        // Resetting the segment and the frozen stream time makes the position read newStart right
        // after the seek. Stale completions are dropped, and completion is armed again unless the
        // graph is stopped.
        segmentStart_ = newStart;
        pausedStream_ = 0;
        if (current && (currentFlags & AM_SEEKING_ReturnTime)) *current = newStart;
        DropQueuedCompletion();
        if (state_ != State_Stopped) ArmCompletion();
    }
    // The result of running again is not included; the return value reflects only the targets'
    // answers.
    if (wasRunning) RunLocked();
    return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    if (current) GetCurrentPosition(current);
    // Always succeeds. The stop reads 0 when no target knows it.
    if (stop && FAILED(GetStopPosition(stop))) *stop = 0;
    return S_OK;
}

// The earliest position is always 0 and the latest is the duration.
HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) {
        LONGLONG d = 0;
        HRESULT hr = GetDuration(&d);
        if (FAILED(hr)) return hr;
        *latest = d;
    }
    return S_OK;
}

HRESULT CFilterGraph::SetRate(double rate) {
    // Zero and negative rates are refused.
    if (rate <= 0) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    HRESULT result = E_NOTIMPL;
    for (auto& t : SeekingTargets()) {
        HRESULT hr = t->SetRate(rate);
        // The first failing target ends the call. Targets before it keep the new rate.
        if (FAILED(hr)) return hr;
        result = S_OK;
    }
    return result;
}

HRESULT CFilterGraph::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graphLock_);
    *rate = 1.0;
    // The first target that answers gives the rate. Without one, the rate reads 1.0, still with
    // S_OK.
    for (auto& t : SeekingTargets())
        if (SUCCEEDED(t->GetRate(rate))) return S_OK;
    return S_OK;
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---- events ----

void CFilterGraph::QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // The notify settings are copied under eventLock_, and the message is posted after the lock is
    // released.
    HWND window = nullptr;
    LONG message = 0;
    LONG_PTR instance = 0;
    {
        std::lock_guard<std::mutex> lock(eventLock_);
        events_.push_back({code, param1, param2});
        // Wakes GetEvent and WaitForCompletion.
        eventArrived_.notify_all();
        if (!(notifyFlags_ & AM_MEDIAEVENT_NONOTIFY)) {
            window = notifyWindow_;
            message = notifyMessage_;
            instance = notifyInstance_;
        }
    }
    // The message carries only the caller's instance value; the receiver fetches the event itself
    // with GetEvent.
    if (window) PostMessageW(window, UINT(message), 0, instance);
    // The callback runs on the notifying thread under callbackLock_, so it cannot be swapped
    // mid-call. eventLock_ is not held here, so the callback may call GetEvent.
    std::lock_guard<std::mutex> hook(callbackLock_);
    if (callback_) callback_(callbackContext_, code, param1, param2);
}

HRESULT CFilterGraph::SetEventCallback(LUMO_GRAPH_EVENT_CALLBACK callback, void* context) {
    std::lock_guard<std::mutex> hook(callbackLock_);
    // A null callback stops callbacks.
    callback_ = callback;
    callbackContext_ = context;
    return S_OK;
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // With default handling, each armed renderer's EC_COMPLETE is counted by its pointer in
    // param2, and a single EC_COMPLETE with S_OK and 0 is queued once the last one reports. For
    // example, with renderers A and V: A reports and nothing is queued; V reports and one event is
    // queued; a repeat from V finds nothing to erase. With handling cancelled, every EC_COMPLETE
    // passes through with its own parameters.
    if (code == EC_COMPLETE) {
        bool send = false;
        {
            std::lock_guard<std::mutex> lock(eventLock_);
            if (!defaultCompleteHandling_) {
                send = true;
            } else if (completionArmed_ && pendingRenderers_.erase(param2) && pendingRenderers_.empty() &&
                       !completed_) {
                completed_ = true;
                send = true;
            }
        }
        if (send)
            QueueEvent(EC_COMPLETE, defaultCompleteHandling_ ? S_OK : param1, defaultCompleteHandling_ ? 0 : param2);
        return S_OK;
    }
    // A step ends on the frame presented: the paused position follows it.
    if (code == EC_STEP_COMPLETE && state_ == State_Paused) pausedStream_ = REFERENCE_TIME(param2);
    QueueEvent(code, param1, param2);
    return S_OK;
}

// No handle is offered; waiting is done through the timeouts of GetEvent and WaitForCompletion
// instead.
HRESULT CFilterGraph::GetEventHandle(LONG_PTR* handle) {
    if (handle) *handle = 0;
    return E_NOTIMPL;
}

// Events come out oldest first. A negative timeout waits indefinitely, 0 only polls, and E_ABORT
// means nothing arrived in time.
HRESULT CFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock<std::mutex> lock(eventLock_);
    auto ready = [&] { return !events_.empty(); };
    if (msTimeout < 0) eventArrived_.wait(lock, ready);
    else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

// Reports the code of the first completion, error-abort or user-abort event in the queue without
// removing it, so GetEvent still returns it later.
HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
    if (!code) return E_POINTER;
    std::unique_lock<std::mutex> lock(eventLock_);
    auto ready = [&] {
        for (const Event& e : events_)
            if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) return true;
        return false;
    };
    if (msTimeout < 0) eventArrived_.wait(lock, ready);
    else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
        *code = 0;
        return E_ABORT;
    }
    for (const Event& e : events_) {
        if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
            *code = e.code;
            break;
        }
    }
    return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG code) {
    // Only EC_COMPLETE has default handling here; other codes get S_FALSE.
    if (code != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> lock(eventLock_);
    defaultCompleteHandling_ = false;
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG code) {
    if (code != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> lock(eventLock_);
    defaultCompleteHandling_ = true;
    return S_OK;
}

// The queue allocates nothing for event parameters, so there is nothing to release.
HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
    std::lock_guard<std::mutex> lock(eventLock_);
    // A null window turns off message posting.
    notifyWindow_ = reinterpret_cast<HWND>(window);
    notifyMessage_ = message;
    notifyInstance_ = instance;
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags) {
    std::lock_guard<std::mutex> lock(eventLock_);
    // Only the no-notify bit is acted on, by QueueEvent.
    notifyFlags_ = flags;
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> lock(eventLock_);
    *flags = notifyFlags_;
    return S_OK;
}

// ---- pass-throughs to the renderers ----

template <class I>
ComPtr<I> CFilterGraph::FirstFilterWith() {
    // Takes the first filter in insertion order that exposes the interface, renderer or not.
    for (auto& f : Filters())
        if (auto i = lumo::QueryAs<I>(f.get())) return i;
    return {};
}

// Forwards to that filter and returns its result, or E_NOINTERFACE when no filter has the
// interface.
#define LUMO_FORWARD(Interface, call)           \
    auto target = FirstFilterWith<Interface>(); \
    if (!target) return E_NOINTERFACE;          \
    return target->call

// Only the first filter with IBasicAudio is affected, even when several exist.
HRESULT CFilterGraph::put_Volume(LONG volume) { LUMO_FORWARD(IBasicAudio, put_Volume(volume)); }
HRESULT CFilterGraph::get_Volume(LONG* volume) { LUMO_FORWARD(IBasicAudio, get_Volume(volume)); }
HRESULT CFilterGraph::put_Balance(LONG balance) { LUMO_FORWARD(IBasicAudio, put_Balance(balance)); }
HRESULT CFilterGraph::get_Balance(LONG* balance) { LUMO_FORWARD(IBasicAudio, get_Balance(balance)); }

HRESULT CFilterGraph::GetVideoSize(LONG* w, LONG* h) { LUMO_FORWARD(IBasicVideo, GetVideoSize(w, h)); }
HRESULT CFilterGraph::SetSourcePosition(LONG l, LONG t, LONG w, LONG h) {
    LUMO_FORWARD(IBasicVideo, SetSourcePosition(l, t, w, h));
}
HRESULT CFilterGraph::GetSourcePosition(LONG* l, LONG* t, LONG* w, LONG* h) {
    LUMO_FORWARD(IBasicVideo, GetSourcePosition(l, t, w, h));
}
HRESULT CFilterGraph::SetDefaultSourcePosition() { LUMO_FORWARD(IBasicVideo, SetDefaultSourcePosition()); }
HRESULT CFilterGraph::SetDestinationPosition(LONG l, LONG t, LONG w, LONG h) {
    LUMO_FORWARD(IBasicVideo, SetDestinationPosition(l, t, w, h));
}
HRESULT CFilterGraph::GetDestinationPosition(LONG* l, LONG* t, LONG* w, LONG* h) {
    LUMO_FORWARD(IBasicVideo, GetDestinationPosition(l, t, w, h));
}
HRESULT CFilterGraph::SetDefaultDestinationPosition() { LUMO_FORWARD(IBasicVideo, SetDefaultDestinationPosition()); }
HRESULT CFilterGraph::GetCurrentImage(LONG* size, LONG* image) {
    LUMO_FORWARD(IBasicVideo, GetCurrentImage(size, image));
}

HRESULT CFilterGraph::put_Owner(OAHWND owner) { LUMO_FORWARD(IVideoWindow, put_Owner(owner)); }
HRESULT CFilterGraph::get_Owner(OAHWND* owner) { LUMO_FORWARD(IVideoWindow, get_Owner(owner)); }
HRESULT CFilterGraph::put_WindowStyle(LONG style) { LUMO_FORWARD(IVideoWindow, put_WindowStyle(style)); }
HRESULT CFilterGraph::get_WindowStyle(LONG* style) { LUMO_FORWARD(IVideoWindow, get_WindowStyle(style)); }
HRESULT CFilterGraph::put_MessageDrain(OAHWND drain) { LUMO_FORWARD(IVideoWindow, put_MessageDrain(drain)); }
HRESULT CFilterGraph::get_MessageDrain(OAHWND* drain) { LUMO_FORWARD(IVideoWindow, get_MessageDrain(drain)); }
HRESULT CFilterGraph::put_Visible(LONG visible) { LUMO_FORWARD(IVideoWindow, put_Visible(visible)); }
HRESULT CFilterGraph::get_Visible(LONG* visible) { LUMO_FORWARD(IVideoWindow, get_Visible(visible)); }
HRESULT CFilterGraph::SetWindowPosition(LONG l, LONG t, LONG w, LONG h) {
    LUMO_FORWARD(IVideoWindow, SetWindowPosition(l, t, w, h));
}
HRESULT CFilterGraph::GetWindowPosition(LONG* l, LONG* t, LONG* w, LONG* h) {
    LUMO_FORWARD(IVideoWindow, GetWindowPosition(l, t, w, h));
}

// Stepping goes to a renderer that steps (IFrameStepTarget), else to a
// filter's own IVideoFrameStep.
HRESULT CFilterGraph::Step(DWORD frames, IUnknown* stepObject) {
    // A filter with IFrameStepTarget is preferred. Its count must fit a positive LONG (1 to
    // 0x7FFFFFFF) and the graph must be paused.
    if (auto target = FirstFilterWith<IFrameStepTarget>()) {
        if (frames == 0 || frames > 0x7FFFFFFFu) return E_INVALIDARG;
        if (state_ != State_Paused) return VFW_E_WRONG_STATE;
        return target->StepFrames(LONG(frames));
    }
    // The fallback passes the request on without checking the count or the state.
    LUMO_FORWARD(IVideoFrameStep, Step(frames, stepObject));
}
HRESULT CFilterGraph::CanStep(LONG multiple, IUnknown* stepObject) {
    // Any filter with IFrameStepTarget makes stepping available, whatever multiple is asked.
    if (FirstFilterWith<IFrameStepTarget>()) return S_OK;
    LUMO_FORWARD(IVideoFrameStep, CanStep(multiple, stepObject));
}
HRESULT CFilterGraph::CancelStep() {
    // Cancelling goes to the same kind of target that Step would use.
    if (auto target = FirstFilterWith<IFrameStepTarget>()) return target->CancelStepFrames();
    LUMO_FORWARD(IVideoFrameStep, CancelStep());
}

#undef LUMO_FORWARD
