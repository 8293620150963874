/*
 * Implements a pull-mode splitter. The input pin takes IAsyncReader from upstream, a demux thread
 * calls ReadPacket and routes each packet into the queue of its output pin, and each output pin's
 * thread pops and delivers. One mutex (queueMutex_) and one condition variable guard all queues
 * and per-pin flags; seekMutex_ guards positions and rate. Pause from Stopped copies the positions
 * into the segment fields, seeks, and starts the demux. SetPositions stops everything, seeks once
 * and restarts. A queue waits at its soft bound, may grow to the hard bound while a sibling
 * starves, and drops packets when stalled.
 */
#include "platform/SplitterFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/DebugOutput.h"

using lumo::SplitterPacket;

namespace {

// The same bits as CSourceSeeking's default caps_.
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

}  // namespace

// ---- input pin ----

CSplitterInputPin::CSplitterInputPin(CSplitterFilter* filter, HRESULT* hr, LPCWSTR name)
    : CBasePin("splitter input pin", filter, filter->StateLock(), hr, name, PINDIR_INPUT), splitter_(filter) {}

HRESULT CSplitterInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // Connection needs an upstream IAsyncReader, which is kept in reader_ for OnInputConnected.
    reader_ = lumo::QueryAs<IAsyncReader>(pin);
    return reader_ ? S_OK : E_NOINTERFACE;
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* mt) { return splitter_->CheckInputType(mt); }

HRESULT CSplitterInputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = CBasePin::CompleteConnect(pin);
    if (FAILED(hr)) return hr;
    hr = splitter_->OnInputConnected(reader_.get());
    if (FAILED(hr)) return hr;
    // Runs after OnInputConnected, so the reset stop takes the Duration() in effect once the
    // subclass has seen the input.
    splitter_->ResetPositions();
    return S_OK;
}

HRESULT CSplitterInputPin::BreakConnect() {
    // OnInputDisconnected runs only if CheckConnect obtained a reader.
    if (reader_) splitter_->OnInputDisconnected();
    reader_.reset();
    return CBasePin::BreakConnect();
}

// ---- seeking ----

HRESULT CSplitterSeeking::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IMediaSeeking is answered here with an AddRef; anything else goes to owner_, so the seeking
    // object shares its owner's identity.
    if (riid == IID_IMediaSeeking) {
        *ppv = static_cast<IMediaSeeking*>(this);
        AddRef();
        return S_OK;
    }
    return owner_->QueryInterface(riid, ppv);
}

HRESULT CSplitterSeeking::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = kSeekingCaps;
    return S_OK;
}

HRESULT CSplitterSeeking::CheckCapabilities(DWORD* caps) {
    return lumo::seeking::CheckCapabilities(kSeekingCaps, caps);
}

HRESULT CSplitterSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    *duration = filter_->Duration();
    return S_OK;
}

HRESULT CSplitterSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    // Reads the filter-wide positions_, which the filter and all pins share.
    filter_->GetPositions(nullptr, stop, nullptr);
    return S_OK;
}

// The graph knows the position from its clock.
HRESULT CSplitterSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CSplitterSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    // pin_ is -1 for the filter's own seeking object, otherwise the output index; SetPositions
    // uses it to merge per-pin requests into one reposition.
    return filter_->SetPositions(pin_, current, currentFlags, stop, stopFlags);
}

HRESULT CSplitterSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    filter_->GetPositions(current, stop, nullptr);
    return S_OK;
}

HRESULT CSplitterSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = filter_->Duration();
    return S_OK;
}

HRESULT CSplitterSeeking::SetRate(double rate) { return filter_->SetRate(rate); }

HRESULT CSplitterSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    filter_->GetPositions(nullptr, nullptr, rate);
    return S_OK;
}

HRESULT CSplitterSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---- output pin ----

CSplitterOutputPin::CSplitterOutputPin(CSplitterFilter* filter, HRESULT* hr, LPCWSTR name, size_t index,
                                       std::vector<CMediaType> types, LONG bufferSize, LONG bufferCount)
    : CBaseOutputPin("splitter output pin", filter, filter->StateLock(), hr, name), splitter_(filter), index_(index),
      types_(std::move(types)), bufferSize_(std::max<LONG>(bufferSize, 1)),
      bufferCount_(std::max<LONG>(bufferCount, 1)),
      seeking_(std::make_unique<CSplitterSeeking>(static_cast<IPin*>(this), filter, int(index))) {}

// Joins the pin's thread if one is still running.
CSplitterOutputPin::~CSplitterOutputPin() { StopThread(); }

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Each output pin has its own IMediaSeeking that forwards to the filter.
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(static_cast<IMediaSeeking*>(seeking_.get()), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* mt) {
    // Only an exact match with one of the listed types is accepted; anything else gives S_FALSE.
    for (const CMediaType& t : types_)
        if (*mt == t) return S_OK;
    return S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0 || size_t(position) >= types_.size()) return VFW_S_NO_MORE_ITEMS;
    *mt = types_[size_t(position)];
    return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // Raises the request to at least this pin's count and size, both at least 1 from the
    // constructor. Fewer buffers than asked is accepted, but a smaller buffer size fails.
    request->cBuffers = std::max(request->cBuffers, bufferCount_);
    request->cbBuffer = std::max(request->cbBuffer, bufferSize_);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= bufferSize_ ? S_OK : E_FAIL;
}

HRESULT CSplitterOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    hr = StartThread();
    // If the thread cannot start, base Inactive undoes base Active.
    if (FAILED(hr)) CBaseOutputPin::Inactive();
    return hr;
}

HRESULT CSplitterOutputPin::Inactive() {
    // The thread is joined before base Inactive runs.
    StopThread();
    return CBaseOutputPin::Inactive();
}

HRESULT CSplitterOutputPin::StartThread() {
    {
        // All per-run state is reset under queueMutex_, so the demux sees a consistent pin.
        // stallPops_ is set to UINT64_MAX so that it differs from pops_ (0), which starts the
        // stall clock at the first full-queue check.
        std::lock_guard<std::mutex> q(splitter_->queueMutex_);
        queue_.clear();
        queuedBytes_ = 0;
        stopRequested_ = refused_ = ended_ = dropped_ = waiting_ = false;
        active_ = true;
        pops_ = 0;
        stallPops_ = UINT64_MAX;
    }
    try {
        thread_ = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) { return E_OUTOFMEMORY; }
    return S_OK;
}

void CSplitterOutputPin::StopThread() {
    // With no thread there is nothing to do, which makes repeated calls from Inactive and the
    // destructor harmless.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> q(splitter_->queueMutex_);
        stopRequested_ = true;
        // Once active_ is false, Queue feeds this pin nothing and SiblingStarving ignores it.
        active_ = false;
        splitter_->queueChanged_.notify_all();
    }
    // A thread waiting for a buffer fails at once.
    if (allocator_) allocator_->Decommit();
    thread_.join();
    std::lock_guard<std::mutex> q(splitter_->queueMutex_);
    // Items left after the join are discarded.
    queue_.clear();
    queuedBytes_ = 0;
}

void CSplitterOutputPin::ThreadProc() {
    // The segment fields are written only while no pin thread runs, in Pause and in SetPositions.
    DeliverNewSegment(splitter_->segmentStart_, splitter_->segmentStop_, splitter_->segmentRate_);
    bool first = true;
    for (;;) {
        Item item;
        bool discontinuity = false;
        {
            std::unique_lock<std::mutex> q(splitter_->queueMutex_);
            waiting_ = true;
            // A single condition variable serves the demux and every pin, which is why every
            // change uses notify_all.
            splitter_->queueChanged_.wait(q, [&] { return stopRequested_ || !queue_.empty(); });
            waiting_ = false;
            if (stopRequested_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= item.packet.data.size();
            ++pops_;
            // The first sample of each run, and the first after a drop, are marked as
            // discontinuities.
            discontinuity = first || item.afterGap;
            // Wakes a demux waiting in Queue because this queue was full.
            splitter_->queueChanged_.notify_all();
        }
        // After an end item the thread keeps waiting until a stop, and only a stop ends it.
        if (item.end) {
            DeliverEndOfStream();
            continue;
        }
        HRESULT hr = DeliverPacket(item.packet, discontinuity);
        // Cleared only after a data packet; an end item leaves it set.
        first = false;
        if (hr == S_OK) continue;
        {
            std::lock_guard<std::mutex> q(splitter_->queueMutex_);
            // A stop or seek is under way: it restarts us.
            if (stopRequested_) return;
            // Once refused, Queue drops this pin's packets and SiblingStarving skips it.
            refused_ = true;
            queue_.clear();
            queuedBytes_ = 0;
            splitter_->queueChanged_.notify_all();
        }
        // Downstream wants no more (or failed and reported it): end the
        // stream so that nothing waits for it.
        DeliverEndOfStream();
    }
}

HRESULT CSplitterOutputPin::DeliverPacket(SplitterPacket& packet, bool discontinuity) {
    IMediaSample* raw = nullptr;
    HRESULT hr = GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr) || !raw) return FAILED(hr) ? hr : E_FAIL;
    auto sample = lumo::ComPtr<IMediaSample>::Adopt(raw);
    // An oversized packet is reported as an error and returned; the caller then marks the pin
    // refused and ends its stream.
    if (packet.data.size() > size_t(sample->GetSize())) {
        filter_->NotifyEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW, 0);
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (!packet.data.empty()) std::memcpy(p, packet.data.data(), packet.data.size());
    sample->SetActualDataLength(LONG(packet.data.size()));
    // Times relative to the segment start; what ends before it is preroll.
    const REFERENCE_TIME base = splitter_->segmentStart_;
    // Non-positive rates fall back to 1.0 so that the division is defined.
    const double rate = splitter_->segmentRate_ > 0 ? splitter_->segmentRate_ : 1.0;
    if (packet.start != SplitterPacket::kNoTime) {
        // With base 10,000,000 and rate 2.0, a packet at 12,000,000 becomes 1,000,000. A packet at
        // 9,000,000–9,800,000 becomes -500,000 to -100,000 and is preroll.
        REFERENCE_TIME start = REFERENCE_TIME(double(packet.start - base) / rate);
        // With only a start time, a negative start marks preroll; with a stop, stop <= 0 decides.
        bool preroll = start < 0;
        if (packet.stop != SplitterPacket::kNoTime) {
            REFERENCE_TIME stop = REFERENCE_TIME(double(packet.stop - base) / rate);
            preroll = stop <= 0;
            sample->SetTime(&start, &stop);
        } else {
            sample->SetTime(&start, nullptr);
        }
        sample->SetPreroll(preroll);
    }
    // Packets without a start time carry no times and no preroll flag.
    sample->SetSyncPoint(packet.sync);
    sample->SetDiscontinuity(discontinuity);
    if (packet.mediaType) {
        CMediaType type(*packet.mediaType);
        sample->SetMediaType(&type);
    }
    hr = Deliver(sample.get());
    // The pin switches to the new type only once downstream has accepted a sample carrying it.
    if (hr == S_OK && packet.mediaType) SetMediaType(packet.mediaType.get());
    return hr;
}

// ---- filter ----

CSplitterFilter::CSplitterFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &stateLock_, clsid) {
    HRESULT hr = S_OK;
    input_ = std::make_unique<CSplitterInputPin>(this, &hr, u"Input");
    // Pin index -1: a filter-level request that changes the start always repositions and never
    // joins an open epoch.
    seeking_ = std::make_unique<CSplitterSeeking>(static_cast<IBaseFilter*>(this), this, -1);
}

CSplitterFilter::~CSplitterFilter() {
    // The demux is stopped first, so no packets are queued while the pins stop.
    StopDemux();
    for (auto& pin : outputs_) pin->StopThread();
}

HRESULT CSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return lumo::GetInterface(static_cast<IMediaSeeking*>(seeking_.get()), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// No lock: pins change only while stopped, on the control thread.
int CSplitterFilter::GetPinCount() { return int(1 + outputs_.size()); }

CBasePin* CSplitterFilter::GetPin(int n) {
    if (n == 0) return input_.get();
    // Indexes 1 through outputs_.size() map to outputs_[n - 1].
    if (n < 0 || size_t(n) > outputs_.size()) return nullptr;
    return outputs_[size_t(n) - 1].get();
}

CSplitterOutputPin* CSplitterFilter::OutputPin(size_t n) const {
    return n < outputs_.size() ? outputs_[n].get() : nullptr;
}
size_t CSplitterFilter::OutputCount() const { return outputs_.size(); }

size_t CSplitterFilter::AddOutputPin(LPCWSTR name, std::vector<CMediaType> types, LONG bufferSize, LONG bufferCount) {
    HRESULT hr = S_OK;
    // The new pin's index is its position in outputs_, which is the packet.pin the demux routes
    // by.
    size_t index = outputs_.size();
    outputs_.push_back(
        std::make_unique<CSplitterOutputPin>(this, &hr, name, index, std::move(types), bufferSize, bufferCount));
    return index;
}

void CSplitterFilter::RemoveOutputPins() {
    for (auto& pin : outputs_) {
        // Both ends are disconnected before the pins are destroyed.
        if (IPin* peer = pin->GetConnected()) peer->Disconnect();
        pin->Disconnect();
    }
    outputs_.clear();
}

void CSplitterFilter::ResetPositions() {
    // Read before seekMutex_ is taken. Clearing stopAsked_ lets playback run to the file's end.
    const REFERENCE_TIME duration = Duration();
    std::lock_guard<std::mutex> seek(seekMutex_);
    positions_ = {};
    positions_.stop = duration;
    stopAsked_ = false;
    epochOpen_ = false;
}

bool CSplitterFilter::HasInput() const { return input_->IsConnected(); }

void CSplitterFilter::SetOutputTypes(size_t pin, std::vector<CMediaType> types) {
    // Out-of-range pin indexes are ignored.
    if (pin < outputs_.size()) outputs_[pin]->types_ = std::move(types);
}

HRESULT CSplitterFilter::Pause() {
    CAutoLock lock(*lock_);
    // From Paused or Running this is only the base transition; only leaving Stopped sets up a
    // segment and starts the demux.
    if (state_ != State_Stopped) return CBaseFilter::Pause();
    REFERENCE_TIME start = 0;
    {
        std::lock_guard<std::mutex> seek(seekMutex_);
        start = positions_.start;
        // The threads read the segment fields without a lock, so they are written here, before any
        // thread starts.
        segmentStart_ = start;
        segmentStop_ = positions_.stop;
        segmentStopAsked_ = stopAsked_;
        segmentRate_ = rate_;
    }
    if (HasInput()) {
        // A failed seek returns before base Pause, so the filter stays stopped.
        HRESULT hr = SeekTo(start);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (HasInput()) {
        hr = StartDemux();
        if (FAILED(hr)) {
            // If the demux cannot start, the filter goes back to stopped.
            CBaseFilter::Stop();
            return hr;
        }
    }
    return S_OK;
}

HRESULT CSplitterFilter::Stop() {
    CAutoLock lock(*lock_);
    // The demux is joined first, so nothing is queued while base Stop runs.
    StopDemux();
    return CBaseFilter::Stop();
}

HRESULT CSplitterFilter::StartDemux() {
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        demuxStop_ = false;
    }
    try {
        demux_ = std::thread([this] { DemuxProc(); });
    } catch (const std::system_error&) { return E_OUTOFMEMORY; }
    return S_OK;
}

void CSplitterFilter::StopDemux() {
    // With no demux thread there is nothing to stop.
    if (!demux_.joinable()) return;
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        demuxStop_ = true;
        // Wakes a Queue blocked in wait_until so that it sees demuxStop_.
        queueChanged_.notify_all();
    }
    demux_.join();
}

void CSplitterFilter::DemuxProc() {
    for (;;) {
        {
            std::lock_guard<std::mutex> q(queueMutex_);
            if (demuxStop_) return;
        }
        SplitterPacket packet;
        HRESULT hr = ReadPacket(packet);
        // S_FALSE or an error. During a stop the thread exits quietly; otherwise failures are
        // reported and every pin gets an end item.
        if (hr != S_OK) {
            bool stopping = false;
            {
                std::lock_guard<std::mutex> q(queueMutex_);
                stopping = demuxStop_;
            }
            if (stopping) return;
            if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
            for (auto& pin : outputs_) QueueEnd(pin.get());
            return;
        }
        // Queue returns false on stop or when every stream is past its stop.
        if (!Queue(std::move(packet))) return;
    }
}

bool CSplitterFilter::OverSoft(const CSplitterOutputPin& pin) const {
    // Either bound alone is enough: bytes or packet count.
    return pin.queuedBytes_ >= queueBytes_ || pin.queue_.size() >= queuePackets_;
}

bool CSplitterFilter::SiblingStarving(const CSplitterOutputPin& pin) const {
    for (const auto& other : outputs_) {
        const CSplitterOutputPin& o = *other;
        // Only an active pin that has neither refused nor ended, and whose queue is empty, counts
        // as starving.
        if (&o == &pin || !o.active_ || o.refused_ || o.ended_) continue;
        if (o.queue_.empty()) return true;
    }
    return false;
}

void CSplitterFilter::QueueEnd(CSplitterOutputPin* pin) {
    std::lock_guard<std::mutex> q(queueMutex_);
    // Repeated ends are ignored; ended_ makes Queue discard later packets for the pin.
    if (pin->ended_) return;
    pin->ended_ = true;
    pin->queue_.push_back({{}, true, false});
    queueChanged_.notify_all();
}

bool CSplitterFilter::Queue(SplitterPacket&& packet) {
    // A packet for an unknown pin is dropped and the demux goes on.
    if (packet.pin >= outputs_.size()) return true;
    CSplitterOutputPin& pin = *outputs_[packet.pin];
    // Past a stop position the client asked for this stream ends; when all
    // have, so does the demux. Without one the file plays to its end (a
    // container's duration may be short of its last packet).
    if (segmentStopAsked_ && segmentStop_ > segmentStart_ && packet.start != SplitterPacket::kNoTime &&
        packet.start >= segmentStop_) {
        QueueEnd(&pin);
        std::lock_guard<std::mutex> q(queueMutex_);
        for (const auto& o : outputs_)
            if (o->active_ && !o->ended_ && !o->refused_) return !demuxStop_;
        return false;
    }
    std::unique_lock<std::mutex> q(queueMutex_);
    for (;;) {
        if (demuxStop_) return false;
        // Unconnected, refused or ended pins take nothing.
        if (!pin.active_ || pin.refused_ || pin.ended_) return true;
        if (!OverSoft(pin)) break;
        const bool starving = SiblingStarving(pin);
        // The hard bound is the soft one times hardFactor_. With a factor of 4, a pin whose
        // sibling starves may hold four times its soft limit.
        const bool belowHard =
            pin.queuedBytes_ < queueBytes_ * hardFactor_ && pin.queue_.size() < queuePackets_ * hardFactor_;
        if (starving && belowHard) break;
        // At the hard bound: a queue whose consumer took nothing for a whole
        // stall time while a sibling starves is stuck on that sibling.
        const auto now = std::chrono::steady_clock::now();
        // The stall clock restarts whenever the consumer has popped since the last check.
        if (pin.stallPops_ != pin.pops_) {
            pin.stallPops_ = pin.pops_;
            pin.stallSince_ = now;
        }
        if (starving && !belowHard && now - pin.stallSince_ >= stallTime_) {
            // Logged once per run of drops; dropped_ marks the next queued item afterGap, which
            // makes it a discontinuity.
            if (!pin.dropped_) {
                char text[96];
                std::snprintf(text, sizeof text, "splitter: queue of pin %zu full, packets dropped\n", pin.index_);
                OutputDebugStringA(text);
            }
            pin.dropped_ = true;
            return true;
        }
        // Waits until woken or the stall time elapses, then checks again.
        queueChanged_.wait_until(q, pin.stallSince_ + stallTime_);
    }
    pin.queuedBytes_ += packet.data.size();
    pin.queue_.push_back({std::move(packet), false, pin.dropped_});
    pin.dropped_ = false;
    queueChanged_.notify_all();
    return true;
}

void CSplitterFilter::GetPositions(LONGLONG* start, LONGLONG* stop, double* rate) {
    std::lock_guard<std::mutex> seek(seekMutex_);
    if (start) *start = positions_.start;
    if (stop) *stop = positions_.stop;
    if (rate) *rate = rate_;
}

HRESULT CSplitterFilter::SetRate(double rate) {
    if (rate <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> seek(seekMutex_);
    // Stored only. It takes effect at the next Pause from Stopped or the next start change in
    // SetPositions.
    rate_ = rate;
    return S_OK;
}

int CSplitterFilter::RepositionCount() const {
    std::lock_guard<std::mutex> seek(seekMutex_);
    return repositions_;
}

HRESULT CSplitterFilter::SetPositions(int pin, LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    // State lock, then seekMutex_. Pins asking for the same start join one epoch: if pin 0 seeks
    // to 5 s, then pin 1 asking for 5 s joins it without a restart, while a repeat or a different
    // start repositions again.
    CAutoLock lock(*lock_);
    const REFERENCE_TIME duration = Duration();
    std::unique_lock<std::mutex> seek(seekMutex_);
    lumo::seeking::Positions p = positions_;
    HRESULT hr = lumo::seeking::ApplyPositions(p, duration, current, currentFlags, stop, stopFlags);
    if (FAILED(hr)) return hr;
    // Stays set until ResetPositions.
    if (p.stopChanged) stopAsked_ = true;
    if (!p.startChanged) {
        // A stop-only change is stored without a restart; a running segment keeps its old stop
        // until the next reposition.
        positions_.stop = p.stop;
        return S_OK;
    }
    const size_t n = outputs_.size();
    // Resized whenever the number of pins has changed.
    if (epochAsked_.size() != n) epochAsked_.assign(n, false);
    const bool joins =
        epochOpen_ && pin >= 0 && size_t(pin) < n && !epochAsked_[size_t(pin)] && p.start == positions_.start;
    if (joins) {
        epochAsked_[size_t(pin)] = true;
        positions_.stop = p.stop;
        return S_OK;
    }
    positions_ = p;
    epochOpen_ = true;
    epochAsked_.assign(n, false);
    if (pin >= 0 && size_t(pin) < n) epochAsked_[size_t(pin)] = true;
    ++repositions_;
    const double rate = rate_;
    const bool stopAsked = stopAsked_;
    // Released before the threads are stopped.
    seek.unlock();

    // The positions are stored either way; Pause applies them.
    if (state_ == State_Stopped || !HasInput()) return S_OK;  // the next run starts there

    // Flush and stop every thread, reposition once, restart them all.
    std::vector<CSplitterOutputPin*> running;
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        for (auto& o : outputs_) {
            if (!o->active_) continue;
            // Set first, so a pin whose delivery the flush refuses exits quietly instead of
            // marking itself refused and ending its stream.
            o->stopRequested_ = true;
            running.push_back(o.get());
        }
        queueChanged_.notify_all();
    }
    StopDemux();
    // All downstream flushes begin before any join, so that deliveries blocked downstream return.
    for (CSplitterOutputPin* o : running) o->DeliverBeginFlush();
    // StopThread decommits the allocator, which is why each pin recommits below.
    for (CSplitterOutputPin* o : running) o->StopThread();
    hr = SeekTo(p.start);
    // Written while no thread runs, since the threads read these fields without a lock.
    segmentStart_ = p.start;
    segmentStop_ = p.stop;
    segmentStopAsked_ = stopAsked;
    segmentRate_ = rate;
    for (CSplitterOutputPin* o : running) o->DeliverEndFlush();
    // Pins and demux restart even if the seek failed; the first failure is what gets returned.
    HRESULT result = hr;
    for (CSplitterOutputPin* o : running) {
        HRESULT c = o->allocator_ ? o->allocator_->Commit() : VFW_E_NO_ALLOCATOR;
        if (SUCCEEDED(c)) c = o->StartThread();
        if (FAILED(c) && SUCCEEDED(result)) result = c;
    }
    HRESULT d = StartDemux();
    // The demux result is returned only if everything before it succeeded.
    return SUCCEEDED(result) ? d : result;
}
