/*
 * Implements the shared behaviour of filters and pins in a media graph: state changes, pin
 * connection and type negotiation, pin and media-type enumeration, and the input and output
 * streaming paths. A filter's Pause activates its connected pins and commits output allocators.
 * Stop deactivates the pins, then waits on each input pin's stream lock. Connection runs from the
 * output pin's Connect through AgreeMediaType and AttemptConnection into the peer's
 * ReceiveConnection, and BreakConnect and ClearConnection undo partial work on failure. The state
 * lock lock_ guards state and connection changes, while infoMutex_ and connectionLock_ let other
 * threads read the graph, clock, peer and type without it.
 */
#include "platform/BaseFilter.h"

#include <cstring>
#include <new>

namespace {

// Truncates to capacity - 1 characters and always writes a terminator. For example, "hello" into a
// capacity of 4 copies "hel" and writes 0 at index 3. A capacity of 0 would make capacity - 1
// wrap, so callers pass a positive size.
void CopyName(WCHAR* target, size_t capacity, const std::u16string& name) {
    size_t n = std::min(name.size(), capacity - 1);
    name.copy(target, n);
    target[n] = 0;
}

// Copies size() + 1 characters so the terminator from c_str() comes along; for example "In" takes
// 3 WCHARs. The caller owns the block and frees it with CoTaskMemFree.
HRESULT CopyToTaskMemory(const std::u16string& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *out = p;
    return S_OK;
}

}  // namespace

// ---- CBaseFilter ----

CBaseFilter::CBaseFilter(const char* objectName, IUnknown*, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName), lock_(lock), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() = default;

// Each of these interface IDs is answered with the one IBaseFilter pointer; anything else goes to
// CUnknown.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return lumo::GetInterface(static_cast<IBaseFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// Called with lock_ held. It returns S_FALSE when the filter is already stopped, so Stop can skip
// waiting. Every connected pin is deactivated even after one fails, and only the first failure is
// reported.
HRESULT CBaseFilter::StopPins() {
    if (state_ == State_Stopped) return S_FALSE;
    // Stopped first: samples that arrive from now on are refused.
    state_ = State_Stopped;
    HRESULT result = S_OK;
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    return result;
}

// Locking and at once unlocking each input pin's stream lock waits for a Receive, EndOfStream,
// NewSegment or EndFlush already in progress to finish. Because the state is already Stopped,
// later Receive and EndOfStream calls fail CheckStreaming. Output pins are skipped by the
// dynamic_cast.
void CBaseFilter::WaitForStreamingIdle() {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (auto* input = dynamic_cast<CBaseInputPin*>(pin)) { std::lock_guard<std::mutex> idle(input->StreamLock()); }
    }
}

HRESULT CBaseFilter::Stop() {
    HRESULT hr = S_OK;
    {
        CAutoLock lock(*lock_);
        hr = StopPins();
    }
    // S_FALSE from StopPins means nothing was streaming, so there is nothing to wait for and the
    // caller sees S_OK.
    if (hr == S_FALSE) return S_OK;
    // The wait runs after lock_ is released, so the filter lock is not held while waiting on
    // streaming threads.
    WaitForStreamingIdle();
    return hr;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(*lock_);
    // Pins are activated only when leaving Stopped; from Running, Pause just changes the state.
    if (state_ == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                // On a failure, the pins activated before it are deactivated and the state stays
                // Stopped. For example, with pins 0 to 2 connected and pin 2's Active failing,
                // pins 0 and 1 get Inactive and the error is returned.
                if (FAILED(hr)) {
                    for (int j = 0; j < i; ++j) {
                        CBasePin* p = GetPin(j);
                        if (p && p->IsConnected()) p->Inactive();
                    }
                    return hr;
                }
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(*lock_);
    // start_ is the base that StreamTime subtracts from clock time, so it is updated even when the
    // filter is already running.
    start_ = start;
    if (state_ == State_Stopped) {
        // Pause takes lock_ again on this same thread while it is already held here.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // A second Run while already running does not call pin->Run again; it only updates start_.
    if (state_ != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout is ignored: the state is read at once and is never reported as an intermediate
// state.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(*lock_);
    // Writers take lock_ and then infoMutex_, the same order as JoinFilterGraph. Readers such as
    // GetSyncSource and StreamTime take only infoMutex_.
    std::lock_guard<std::mutex> info(infoMutex_);
    clock_ = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard<std::mutex> info(infoMutex_);
    return clock_.CopyTo(clock);
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = nullptr;
    // The enumerator takes its snapshot of the filter's pins now. The caller's reference comes
    // from the QueryInterface below.
    auto* e = new (std::nothrow) CEnumPins(this);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(pins));
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* p = GetPin(i);
        // Pins are matched by name, which is the same string QueryId hands out, so an id from
        // QueryId finds its pin.
        if (p && p->Name() == id) return lumo::GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> lock(infoMutex_);
    // Names longer than the fixed array are cut by CopyName.
    CopyName(info->achName, MAX_FILTER_NAME, name_);
    info->pGraph = graph_;
    // The caller gets its own reference on the graph and must release it.
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(*lock_);
    std::lock_guard<std::mutex> info(infoMutex_);
    // Graph, sink and name are replaced together under both locks. Leaving a graph with a null
    // pointer leaves sink_ null, so NotifyEvent then returns E_NOTIMPL.
    graph_ = graph;
    sink_ = nullptr;
    if (graph) {
        // Kept without a count: the graph holds the filter.
        lumo::ComPtr<IMediaEventSink> sink = lumo::QueryAs<IMediaEventSink>(graph);
        sink_ = sink.get();
    }
    name_ = name ? name : u"";
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // The sink is copied under infoMutex_ and Notify is called outside it, so the sink may call
    // filter methods that take infoMutex_.
    IMediaEventSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> info(infoMutex_);
        sink = sink_;
    }
    if (!sink) return E_NOTIMPL;
    // An EC_COMPLETE without a sender gets this filter's IBaseFilter pointer as param2.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
    // A counted copy of the clock keeps it alive through GetTime even if SetSyncSource replaces it
    // meanwhile.
    lumo::ComPtr<IReferenceClock> clock;
    {
        std::lock_guard<std::mutex> info(infoMutex_);
        clock = clock_;
    }
    if (!clock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // For example, a clock reading of 50,000,000 with a Run start of 20,000,000 gives 30,000,000,
    // which is three seconds in 100-ns units.
    time = now - start_;
    return S_OK;
}

std::u16string CBaseFilter::FilterName() const {
    std::lock_guard<std::mutex> info(infoMutex_);
    return name_;
}

// ---- CBasePin ----

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR name,
                   PIN_DIRECTION dir)
    : CUnknown(objectName), filter_(filter), lock_(lock), name_(name ? name : u""), dir_(dir) {}

CBasePin::~CBasePin() = default;

// Pins share the filter's reference count: AddRef and Release on a pin keep the whole filter alive
// and never free the pin on its own.
ULONG CBasePin::AddRef() { return filter_->NonDelegatingAddRef(); }
ULONG CBasePin::Release() { return filter_->NonDelegatingRelease(); }

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IPin) return lumo::GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(*lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // The caller's type is copied into a CMediaType. A null type passes null on, so negotiation
    // uses enumerated types alone.
    CMediaType wanted;
    if (mt) wanted = *mt;
    HRESULT hr = AgreeMediaType(receivePin, mt ? &wanted : nullptr);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
    // A fully specified type is tried directly. Otherwise this pin's own types are tried first,
    // then the peer's types, filtered by any partial type.
    if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receivePin, mt);
    // Our own types first, then the receiving pin's.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        lumo::ComPtr<IEnumMediaTypes> types;
        HRESULT hr = round == 0 ? EnumMediaTypes(types.Put()) : receivePin->EnumMediaTypes(types.Put());
        if (FAILED(hr) || !types) continue;
        hr = TryMediaTypes(receivePin, mt, types.get());
        if (SUCCEEDED(hr)) return hr;
        // A specific refusal is kept over "no acceptable types". For example, if all of this pin's
        // types fail with VFW_E_TYPE_NOT_ACCEPTED and the peer offers none,
        // VFW_E_TYPE_NOT_ACCEPTED is returned.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
    return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // Reset makes the walk start at the first type even if the enumerator was already used.
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* t = nullptr;
        ULONG got = 0;
        // Anything but S_OK with exactly one type, including S_FALSE at the end, ends the walk.
        if (types->Next(1, &t, &got) != S_OK || got != 1 || !t) break;
        CMediaType candidate(*t);
        // Each candidate is copied and the enumerator's block freed at once, so no type leaks on
        // any path out of the loop.
        DeleteMediaType(t);
        if (partial && !candidate.MatchesPartial(partial)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        last = hr;
    }
    return last;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    // The order is direction check, type check, recording the peer and type, the peer's
    // ReceiveConnection, then CompleteConnect. CBaseOutputPin's CheckConnect stores the peer's
    // IMemInputPin, which its CompleteConnect then needs.
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(mt);
    if (hr != S_OK) {
        BreakConnect();
        // An S_FALSE from CheckMediaType is turned into VFW_E_TYPE_NOT_ACCEPTED so the caller
        // always sees a failure code.
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetConnected(receivePin);
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has already accepted the connection, so it is disconnected to bring both
            // ends back to unconnected.
            receivePin->Disconnect();
        }
    }
    BreakConnect();
    ClearConnection();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving side does no negotiation: the given type must give exactly S_OK from
// CheckMediaType. CompleteConnect runs on this side too.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    CAutoLock lock(*lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(*mt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetConnected(connector);
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        ClearConnection();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(*lock_);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    // If BreakConnect fails, the peer and type are kept and the pin stays connected. Only this end
    // is disconnected.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    ClearConnection();
    return S_OK;
}

void CBasePin::SetConnected(IPin* pin) {
    std::lock_guard<std::mutex> connection(connectionLock_);
    connected_ = pin;
}

void CBasePin::ClearConnection() {
    std::lock_guard<std::mutex> connection(connectionLock_);
    connected_.reset();
    // The type is reset along with the peer, so ConnectionMediaType never reports a stale type.
    mt_ = CMediaType();
}

// Neither takes the state lock: streaming threads call them.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    std::lock_guard<std::mutex> connection(connectionLock_);
    *pin = nullptr;
    // When unconnected, the caller's pointer is left null.
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_.CopyTo(pin);
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> connection(connectionLock_);
    if (!connected_) {
        // The caller's struct is zeroed, so it holds no format block to free.
        std::memset(mt, 0, sizeof *mt);
        return VFW_E_NOT_CONNECTED;
    }
    // A deep copy: the caller frees its format block.
    return CopyMediaType(mt, &mt_);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    // The caller gets a counted filter pointer and must release it.
    filter_->NonDelegatingAddRef();
    info->dir = dir_;
    CopyName(info->achName, MAX_PIN_NAME, name_);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

// The caller frees the string with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* id) { return CopyToTaskMemory(name_, id); }

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CMediaType type(*mt);
    HRESULT hr = CheckMediaType(&type);
    // Any other result from CheckMediaType, failures included, becomes S_FALSE.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = nullptr;
    // Types are read from GetMediaType by index as the caller walks, not captured now.
    auto* e = new (std::nothrow) CEnumMediaTypes(this);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(types));
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // No lock is taken here; CBaseInputPin's override calls this under its stream lock.
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    return S_OK;
}

// VFW_S_NO_MORE_ITEMS at index 0 ends enumeration at once, so a pin that does not override this
// gets the peer's types in AgreeMediaType.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    std::lock_guard<std::mutex> connection(connectionLock_);
    mt_ = *mt;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION d;
    HRESULT hr = pin->QueryDirection(&d);
    if (FAILED(hr)) return hr;
    // Two pins of the same direction, such as output to output, are refused.
    return d == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* filter, size_t position)
    : CUnknown("pin enumerator"), filter_(filter), position_(position) {
    // Pins are captured once, with null pins skipped, so positions count only the non-null pins.
    // Later changes to the filter's pins are not seen.
    for (int i = 0, n = filter->GetPinCount(); i < n; ++i)
        if (CBasePin* p = filter->GetPin(i)) pins_.emplace_back(p);
}

CEnumPins::~CEnumPins() = default;

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IEnumPins) return lumo::GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    // fetched may be null only when one pin is asked for.
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < pins_.size()) pins_[position_++].CopyTo(&pins[n++]);
    if (fetched) *fetched = n;
    // For example, with 3 pins at position 2, Next(2) hands out 1 pin, sets fetched to 1 and
    // returns S_FALSE.
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
    position_ += count;
    // Skipping past the end clamps: with 3 pins at position 1, Skip(5) leaves position 3 and
    // returns S_FALSE.
    if (position_ > pins_.size()) {
        position_ = pins_.size();
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** clone) {
    if (!clone) return E_POINTER;
    // The clone keeps the position but takes a fresh snapshot of the filter's pins.
    auto* e = new (std::nothrow) CEnumPins(static_cast<CBaseFilter*>(filter_.get()), position_);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(clone));
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position)
    : CUnknown("media type enumerator"), pin_(pin), hold_(pin), position_(position) {}

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
        return lumo::GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Each returned type is allocated by CreateMediaType, and the caller frees it with
// DeleteMediaType. The position advances only for types actually fetched.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
        CMediaType mt;
        HRESULT hr = pin_->GetMediaType(position_, &mt);
        if (hr != S_OK) break;
        ++position_;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        // A failed allocation ends the call early with the count so far and S_FALSE.
        if (!copy) break;
        types[n++] = copy;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        CMediaType mt;
        // Stops at the first index the pin cannot supply; the position stays there.
        if (pin_->GetMediaType(position_, &mt) != S_OK) return S_FALSE;
        ++position_;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
    if (!clone) return E_POINTER;
    // The clone reads the same pin from the same position.
    auto* e = new (std::nothrow) CEnumMediaTypes(pin_, position_);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(clone));
}

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return lumo::GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(*lock_);
    // A default allocator is made on first request. The same one is handed out until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!allocator_) {
        HRESULT hr = CMemAllocator::Create(allocator_.Put());
        if (FAILED(hr)) return hr;
    }
    return allocator_.CopyTo(allocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(*lock_);
    // The allocator chosen by the output pin replaces any default made by GetAllocator.
    allocator_ = allocator;
    readOnly_ = readOnly != FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The checks run in this order. S_FALSE while flushing makes Receive and EndOfStream drop their
// input without an error. runTimeError_ stays set until EndFlush, Active or Inactive clears it.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (runTimeError_) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // streamLock_ makes Receive, EndOfStream, NewSegment and EndFlush take turns, and
    // WaitForStreamingIdle waits on it.
    std::lock_guard<std::mutex> stream(streamLock_);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        CMediaType type(*changed);
        DeleteMediaType(changed);
        // A rejected type change sets runTimeError_, so every later sample fails with
        // VFW_E_RUNTIME_ERROR, and EC_ERRORABORT is posted to the graph.
        if (CheckMediaType(&type) != S_OK) {
            runTimeError_ = true;
            filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        // An accepted type change becomes the connection type before the sample is handled.
        SetMediaType(&type);
    }
    // Nothing may leave the streaming thread: memory that cannot be had ends
    // the stream with an error.
    try {
        return OnReceive(sample);
    } catch (const std::bad_alloc&) {
        runTimeError_ = true;
        filter_->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
        return E_OUTOFMEMORY;
    }
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // Stops at the first sample not returning S_OK. For example, with 4 samples where the third
    // gives S_FALSE, processed is 2 and S_FALSE is returned. A count of 0 or less returns S_OK.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT CBaseInputPin::BeginFlush() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // streamLock_ is not taken here. flushing_ is set first so new Receive calls drop their
    // samples, then Unblock is called before OnBeginFlush.
    flushing_ = true;
    Unblock();
    return OnBeginFlush();
}

HRESULT CBaseInputPin::EndFlush() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // Holding streamLock_ means OnEndFlush runs with no Receive in progress.
    std::lock_guard<std::mutex> stream(streamLock_);
    HRESULT hr = OnEndFlush();
    // The flags are cleared only after OnEndFlush, so samples are accepted again only once the
    // flush is finished.
    flushing_ = false;
    runTimeError_ = false;
    return hr;
}

HRESULT CBaseInputPin::EndOfStream() {
    std::lock_guard<std::mutex> stream(streamLock_);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return OnEndOfStream();
}

HRESULT CBaseInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard<std::mutex> stream(streamLock_);
    CBasePin::NewSegment(start, stop, rate);
    return OnNewSegment(start, stop, rate);
}

HRESULT CBaseInputPin::BreakConnect() {
    // Decommit runs before the reference is dropped, so any GetBuffer waiting on it fails at once.
    if (allocator_) {
        allocator_->Decommit();
        allocator_.reset();
    }
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    // Errors and flushing from an earlier run are cleared.
    runTimeError_ = false;
    flushing_ = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    runTimeError_ = false;
    flushing_ = false;
    // A pull-mode pin reads through IAsyncReader and has no allocator here.
    HRESULT hr = allocator_ ? allocator_->Decommit() : S_OK;
    Unblock();
    return hr;
}

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // The peer's IMemInputPin is kept for CompleteConnect and Deliver. A peer without it is
    // refused with E_NOINTERFACE.
    inputPin_ = lumo::QueryAs<IMemInputPin>(pin);
    return inputPin_ ? S_OK : E_NOINTERFACE;
}

// The allocator is decided at connect time and committed later, in Active.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(inputPin_.get(), allocator_.Put()); }

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_.reset();
    }
    inputPin_.reset();
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CMemAllocator::Create(allocator); }

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored: CBaseInputPin returns E_NOTIMPL and leaves props zeroed.
    pin->GetAllocatorRequirements(&props);
    // A zero alignment is raised to 1.
    if (props.cbAlign == 0) props.cbAlign = 1;
    lumo::ComPtr<IMemAllocator> a;
    HRESULT hr = pin->GetAllocator(a.Put());
    // The input pin's allocator is preferred. A failure at any step with it falls back to a new
    // allocator from InitAllocator, and failures there are returned.
    if (SUCCEEDED(hr) && a) {
        ALLOCATOR_PROPERTIES request = props;
        hr = DecideBufferSize(a.get(), &request);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(a.get(), FALSE);
            if (SUCCEEDED(hr)) {
                *allocator = a.Detach();
                return S_OK;
            }
        }
    }
    a.reset();
    hr = InitAllocator(a.Put());
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(a.get(), &request);
    if (FAILED(hr)) return hr;
    hr = pin->NotifyAllocator(a.get(), FALSE);
    if (FAILED(hr)) return hr;
    *allocator = a.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    // Commit runs when Pause leaves Stopped. Inactive decommits again.
    return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    // This may wait for a free buffer and fails after Decommit.
    return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!inputPin_) return VFW_E_NOT_CONNECTED;
    // The sample is handed to the peer's Receive on the calling thread.
    return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    // The Deliver methods forward to the connected peer on the calling thread.
    return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_->NewSegment(start, stop, rate);
}
