/*
 * Implements the push-source base. CSource owns the output pins. Each CSourceStream runs one
 * thread that fills and delivers samples until a stop is requested or the stream ends.
 * CSourceSeeking keeps start, stop and rate under seekLock_ and tells the subclass through its
 * Change hooks. Active sets things up in the order base pin, OnThreadCreate, then thread, undoing
 * each step on failure; Inactive and RestartStreaming set the stop flag, wake the thread and join
 * it before anything else is torn down or changed.
 */
#include "platform/SourceFilter.h"

#include "platform/SeekingHelpers.h"

// ---- CSource ----

CSource::CSource(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &stateLock_, clsid) {}

// Destroying pins_ runs each pin's destructor, which joins that pin's thread.
CSource::~CSource() = default;

// The pin list has its own lock: streaming threads call GetPin.
int CSource::GetPinCount() {
    std::lock_guard<std::mutex> lock(pinsLock_);
    return int(pins_.size());
}

CBasePin* CSource::GetPin(int n) {
    std::lock_guard<std::mutex> lock(pinsLock_);
    // Out-of-range indexes, including negative ones, give nullptr.
    if (n < 0 || size_t(n) >= pins_.size()) return nullptr;
    return pins_[size_t(n)].get();
}

void CSource::AddPin(std::unique_ptr<CSourceStream> pin) {
    // State lock first, then pinsLock_, following the lock order.
    CAutoLock state(stateLock_);
    std::lock_guard<std::mutex> lock(pinsLock_);
    pins_.push_back(std::move(pin));
}

void CSource::RemoveAllPins() {
    CAutoLock state(stateLock_);
    // The pins are swapped out under pinsLock_ and destroyed after it is released. Their
    // destructors join streaming threads, so a thread calling GetPin meanwhile cannot deadlock on
    // pinsLock_.
    std::vector<std::unique_ptr<CSourceStream>> gone;
    {
        std::lock_guard<std::mutex> lock(pinsLock_);
        gone.swap(pins_);
    }
}

// ---- CSourceStream ----

CSourceStream::CSourceStream(const char* objectName, HRESULT* hr, CSource* filter, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, filter->StateLock(), hr, name) {}

// Joins the thread so that ThreadProc never outlives the pin.
CSourceStream::~CSourceStream() { JoinThread(); }

bool CSourceStream::ThreadExists() const {
    std::lock_guard<std::mutex> lock(threadMutex_);
    return thread_.joinable();
}

HRESULT CSourceStream::StartThread() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // Starting again while a thread exists is a no-op. stopRequested_ is cleared only here, before
    // the new thread can read it.
    if (thread_.joinable()) return S_OK;
    stopRequested_ = false;
    try {
        thread_ = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) { return E_OUTOFMEMORY; }
    return S_OK;
}

// The stop flag is set and the thread moved out under the mutex, and the join happens outside it,
// so ThreadExists and StartThread never wait on a join. With no thread, only the flag is set.
void CSourceStream::JoinThread() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        stopRequested_ = true;
        t = std::move(thread_);
    }
    if (t.joinable()) t.join();
}

HRESULT CSourceStream::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    hr = OnThreadCreate();
    // OnThreadDestroy runs only after a successful OnThreadCreate; each failure undoes just the
    // steps before it.
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    hr = StartThread();
    if (FAILED(hr)) {
        OnThreadDestroy();
        CBaseOutputPin::Inactive();
    }
    return hr;
}

HRESULT CSourceStream::Inactive() {
    // Set before decommitting, so a FillBuffer or Deliver woken by it ends the thread without end
    // of stream or EC_ERRORABORT.
    stopRequested_ = true;
    // Decommitting wakes a thread that waits for a buffer, Unblock one that
    // waits for its own data.
    HRESULT hr = CBaseOutputPin::Inactive();
    Unblock();
    // Read before JoinThread empties thread_; OnThreadDestroy is paired only with a thread that
    // Active actually started.
    bool ran = ThreadExists();
    JoinThread();
    if (ran) OnThreadDestroy();
    return hr;
}

HRESULT CSourceStream::RestartStreaming(const std::function<void()>& change) {
    // With no thread this only runs change: no flush, no restart, S_OK.
    bool ran = ThreadExists();
    if (ran) {
        // Stop requested first, so the flush's refusals do not end the stream.
        stopRequested_ = true;
        DeliverBeginFlush();
        // Decommitting wakes a thread that is blocked in GetDeliveryBuffer.
        if (allocator_) allocator_->Decommit();
        Unblock();
        JoinThread();
    }
    // change runs with the thread joined, so FillBuffer never sees the state it alters half
    // changed.
    if (change) change();
    if (!ran) return S_OK;
    DeliverEndFlush();
    if (allocator_) {
        // Recommits what was decommitted above; if that fails, the thread stays stopped and the
        // error is returned.
        HRESULT hr = allocator_->Commit();
        if (FAILED(hr)) return hr;
    }
    return StartThread();
}

void CSourceStream::ThreadProc() {
    // A failed start-play ends the thread without end of stream.
    if (FAILED(OnThreadStartPlay())) return;
    while (!stopRequested_) {
        IMediaSample* raw = nullptr;
        // Failing to get a buffer, as after a decommit, ends the thread without end of stream.
        if (FAILED(GetDeliveryBuffer(&raw, nullptr, nullptr, 0)) || !raw) return;
        auto sample = lumo::ComPtr<IMediaSample>::Adopt(raw);
        HRESULT hr = FillBuffer(sample.get());
        // Woken for a stop or a seek: whatever FillBuffer said, the thread ends.
        if (stopRequested_) return;
        if (hr == S_OK) {
            HRESULT delivered = Deliver(sample.get());
            if (delivered == S_OK) continue;
            // Refused. A stop or flush ends the thread quietly; otherwise the
            // stream ends here, and a failure is reported, so a graph that
            // waits for completion learns that none comes.
            sample.reset();
            if (stopRequested_ || delivered == VFW_E_WRONG_STATE || delivered == VFW_E_NOT_COMMITTED) return;
            DeliverEndOfStream();
            if (FAILED(delivered)) filter_->NotifyEvent(EC_ERRORABORT, delivered, 0);
            return;
        }
        sample.reset();
        // Any result other than S_OK ends the stream; only failures add EC_ERRORABORT.
        DeliverEndOfStream();
        if (FAILED(hr)) filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
        return;
    }
}

HRESULT CSourceStream::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Stored before the segment goes out, so every sample stamped after it uses the new origin.
    origin_ = start;
    return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
}

void CSourceStream::StampSample(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) const {
    const REFERENCE_TIME origin = origin_.load();
    // With origin 10,000,000, media times 9,600,000–10,000,000 become -400,000–0 and get preroll,
    // while 10,000,000–10,400,000 become 0–400,000. Times are not scaled by the rate here.
    REFERENCE_TIME s = start - origin, e = stop - origin;
    sample->SetTime(&s, &e);
    sample->SetPreroll(e <= 0 ? TRUE : FALSE);
}

// ---- CSourceSeeking ----

CSourceSeeking::CSourceSeeking(REFERENCE_TIME duration) : stop_(duration), duration_(duration) {}

HRESULT CSourceSeeking::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = caps_;
    return S_OK;
}

// The capability and format methods delegate to the shared helpers, so media time is the only
// format.
HRESULT CSourceSeeking::CheckCapabilities(DWORD* caps) { return lumo::seeking::CheckCapabilities(caps_, caps); }
HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) { return lumo::seeking::IsFormatSupported(format); }
HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) { return lumo::seeking::QueryPreferredFormat(format); }
// Media time is the only format, so the current format is the preferred one.
HRESULT CSourceSeeking::GetTimeFormat(GUID* format) { return lumo::seeking::QueryPreferredFormat(format); }
HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) { return lumo::seeking::IsFormatSupported(format); }
HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) { return lumo::seeking::SetTimeFormat(format); }

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    std::lock_guard<std::mutex> lock(seekLock_);
    *duration = duration_;
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    std::lock_guard<std::mutex> lock(seekLock_);
    *stop = stop_;
    return S_OK;
}

// The current position is not tracked here.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat) {
    return lumo::seeking::ConvertTimeFormat(target, targetFormat, source, sourceFormat);
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    lumo::seeking::Positions p;
    {
        // Positions are read, adjusted and stored under the lock, and the hooks run after it is
        // released. Hooks may therefore call SeekStart and the other accessors, which take the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> lock(seekLock_);
        p.start = start_;
        p.stop = stop_;
        HRESULT hr = lumo::seeking::ApplyPositions(p, duration_, current, currentFlags, stop, stopFlags);
        // A null pointer paired with positioning flags leaves start_ and stop_ unchanged.
        if (FAILED(hr)) return hr;
        start_ = p.start;
        stop_ = p.stop;
    }
    HRESULT hr = S_OK;
    // Positions are already stored when a hook fails; a failed ChangeStart skips ChangeStop.
    if (p.startChanged) hr = ChangeStart();
    if (SUCCEEDED(hr) && p.stopChanged) hr = ChangeStop();
    return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    std::lock_guard<std::mutex> lock(seekLock_);
    if (current) *current = start_;
    if (stop) *stop = stop_;
    return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    std::lock_guard<std::mutex> lock(seekLock_);
    if (earliest) *earliest = 0;
    if (latest) *latest = duration_;
    return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
    // Zero and negative rates are rejected; an accepted rate stays stored even if ChangeRate
    // fails.
    if (rate <= 0) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(seekLock_);
        rate_ = rate;
    }
    return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard<std::mutex> lock(seekLock_);
    *rate = rate_;
    return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

void CSourceSeeking::SetDuration(REFERENCE_TIME duration) {
    std::lock_guard<std::mutex> lock(seekLock_);
    // A stop at the old end follows the new duration. With duration and stop both 0,
    // SetDuration(50 s) moves stop to 50 s, whereas a stop set to 20 s stays put. start_ is not
    // clamped.
    bool stopAtEnd = stop_ == duration_;
    duration_ = duration;
    if (stopAtEnd) stop_ = duration;
}

REFERENCE_TIME CSourceSeeking::SeekStart() const {
    // These accessors take seekLock_, so they must not be called while holding it.
    std::lock_guard<std::mutex> lock(seekLock_);
    return start_;
}

REFERENCE_TIME CSourceSeeking::SeekStop() const {
    std::lock_guard<std::mutex> lock(seekLock_);
    return stop_;
}

double CSourceSeeking::SeekRate() const {
    std::lock_guard<std::mutex> lock(seekLock_);
    return rate_;
}
