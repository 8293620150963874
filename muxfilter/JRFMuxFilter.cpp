/*
 * A DirectShow filter that feeds its input pins' samples to a CMuxImpl engine and carries the
 * engine's file bytes out through one stream output pin. The filter is also the engine's byte
 * sink: the mux thread's positioned writes are packed into output samples whose times are byte
 * offsets, and OnComplete or OnWriteError ends a run. Pause from stopped describes the connected
 * inputs and starts the engine; Stop closes the output before stopping it. filterLock_ guards
 * state changes, pinLock_ the input pins, configLock_ the configuration, with atomics for values
 * the threads share.
 */
#include "muxfilter/JRFMuxFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "muxfilter/MuxHeaderFlag.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"

// ---- input pin ----

CJRFMuxIPin::CJRFMuxIPin(CJRFMuxFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, int index)
    : CBaseInputPin("JRF Mux Input Pin", filter, lock, hr, name), mux_(filter), index_(index) {}

HRESULT CJRFMuxIPin::CheckMediaType(const CMediaType* mt) { return mux_->CheckInputType(index_, mt); }

// The upstream duration is taken only when the peer offers IMediaSeeking and GetDuration succeeds;
// the connection goes ahead either way.
HRESULT CJRFMuxIPin::CompleteConnect(IPin* pin) {
    if (auto seeking = lumo::QueryAs<IMediaSeeking>(pin)) {
        LONGLONG duration = 0;
        if (SUCCEEDED(seeking->GetDuration(&duration))) mux_->SetUpstreamDuration(duration);
    }
    return CBaseInputPin::CompleteConnect(pin);
}

HRESULT CJRFMuxIPin::OnReceive(IMediaSample* sample) { return mux_->Receive(index_, sample, CurrentMediaType()); }
HRESULT CJRFMuxIPin::OnEndOfStream() { return mux_->EndOfStream(index_); }
HRESULT CJRFMuxIPin::OnEndFlush() { return mux_->EndFlush(index_); }

void CJRFMuxIPin::Unblock() {
    // A stop ends the engine's run itself; a flush only unblocks this stream.
    if (IsFlushing()) mux_->UnblockStream(index_);
}

// ---- output pin ----

CJRFMuxOPin::CJRFMuxOPin(CJRFMuxFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBaseOutputPin("JRF Mux Output Pin", filter, lock, hr, u"JRF Stream"), mux_(filter) {}

HRESULT CJRFMuxOPin::CheckMediaType(const CMediaType* mt) { return mux_->CheckOutputType(mt); }
HRESULT CJRFMuxOPin::GetMediaType(int position, CMediaType* mt) { return mux_->GetMediaType(position, mt); }
HRESULT CJRFMuxOPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return mux_->DecideBufferSize(allocator, request);
}

// ---- filter ----

CJRFMuxFilter::CJRFMuxFilter(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("JRF Mux Filter", outer, &filterLock_, CLSID_JRFMuxFilter) {
    output_ = std::make_unique<CJRFMuxOPin>(this, &filterLock_, hr);
    static const WCHAR* const kNames[kInputCount] = {u"1", u"2"};
    for (int i = 0; i < kInputCount; ++i)
        inputs_[size_t(i)] = std::make_unique<CJRFMuxIPin>(this, &filterLock_, hr, kNames[i], i);
    engine_ = std::make_unique<CMuxImpl>();
    engine_->SetByteSink(this);
    // AddStream must return i for each stream so that a pin's index is also its engine stream
    // index; a mismatch is reported through hr as E_OUTOFMEMORY.
    for (int i = 0; i < kInputCount; ++i)
        if (engine_->AddStream(nullptr, nullptr) != i && hr) *hr = E_OUTOFMEMORY;
}

CJRFMuxFilter::~CJRFMuxFilter() {
    // No mux thread may call back into pins that are going away.
    engine_->SetByteSink(nullptr);
    // The pins are released only after the engine has stopped, the inputs under pinLock_, and the
    // engine streams are removed from the front until none remain.
    engine_->Stop();
    output_.reset();
    {
        CAutoLock pins(pinLock_);
        for (auto& pin : inputs_) pin.reset();
    }
    while (engine_->StreamCount() > 0) engine_->RemoveStream(0);
    engine_.reset();
}

// A failed allocation gives null with E_FAIL; errors the constructor reports come through hr with
// the object still returned.
CUnknown* CJRFMuxFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CJRFMuxFilter(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_FAIL;
        return nullptr;
    }
}

HRESULT CJRFMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IJRFMuxFilter) return lumo::GetInterface(static_cast<IJRFMuxFilter*>(this), ppv);
    if (riid == IID_IMuxAttachExConfig) return lumo::GetInterface(static_cast<IMuxAttachExConfig*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Inputs are 0 to kInputCount - 1 and the output is kInputCount; any other number gives null.
CBasePin* CJRFMuxFilter::GetPin(int n) {
    if (n == kInputCount) return output_.get();
    if (n < 0 || n > kInputCount) return nullptr;
    return inputs_[size_t(n)].get();
}

MuxConfig CJRFMuxFilter::ConfigCopy() {
    std::lock_guard lock(configLock_);
    return config_;
}

// ---- state changes ----

HRESULT CJRFMuxFilter::PrepareRun() {
    // Runs under filterLock_ from Pause. Every engine stream is disabled first, so only inputs
    // connected now take part, each described from its current type and one configuration
    // snapshot; a description failure gives E_FAIL, an engine refusal E_OUTOFMEMORY.
    const MuxConfig config = ConfigCopy();
    for (int i = 0; i < kInputCount; ++i) engine_->SetEnabled(i, false);
    int32_t flag = 0;
    bool any = false;
    {
        CAutoLock pins(pinLock_);
        for (auto& pin : inputs_) {
            if (!pin->IsConnected()) continue;
            MUX_STREAM_DESC desc;
            if (FAILED(DescribeMediaType(pin->CurrentMediaType(), config, desc))) return E_FAIL;
            if (engine_->SetStreamDesc(pin->Index(), &desc) != 0) return E_OUTOFMEMORY;
            engine_->SetEnabled(pin->Index(), true);
            const int32_t value = UpstreamHeaderFlag(pin.get());
            // The flag is the largest of the connected inputs' upstream flags, so 3 and 5 give 5;
            // with no input connected it is 0.
            flag = any ? std::max(flag, value) : value;
            any = true;
        }
    }
    engine_->SetHeaderFlag(flag);
    uint8_t hash[lumo::jrf::kInfoHashSize];
    std::memcpy(hash, config.filmHash, sizeof(hash));
    uint8_t name[lumo::jrf::kInfoNameSize];
    // Each UTF-16 unit of the name is stored little-endian at byte 2*i.
    for (size_t i = 0; i < std::size(config.filmName); ++i) lumo::PutLE16(name + 2 * i, config.filmName[i]);
    engine_->SetInfoBlock(hash);
    engine_->SetInfoName(name);
    return S_OK;
}

// Reads a 32-bit little-endian value from the header-flag record of the filter feeding the pin;
// any missing link, or a GetRecord result other than S_OK, gives 0. QueryPinInfo's filter
// reference is adopted so it is released on return.
int32_t CJRFMuxFilter::UpstreamHeaderFlag(CJRFMuxIPin* pin) {
    IPin* peer = pin->GetConnected();
    if (!peer) return 0;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return 0;
    auto filter = lumo::ComPtr<IBaseFilter>::Adopt(info.pFilter);
    auto source = lumo::QueryAs<IMuxHeaderFlagSource>(filter.get());
    if (!source) return 0;
    alignas(8) uint8_t record[kHeaderFlagRecordSize] = {};
    if (source->GetRecord(record) != S_OK) return 0;
    return int32_t(lumo::GetLE32(record + kHeaderFlagOffset));
}

HRESULT CJRFMuxFilter::Pause() {
    CAutoLock lock(filterLock_);
    // From paused or running only the graph and engine are paused; from stopped a new run begins.
    if (state_ != State_Stopped) {
        HRESULT hr = CBaseFilter::Pause();
        if (SUCCEEDED(hr)) engine_->SetPaused(true);
        return hr;
    }
    // Any PrepareRun failure is reported as E_FAIL; the run flags are reset so nothing from the
    // last run carries over.
    HRESULT hr = PrepareRun();
    if (FAILED(hr)) return E_FAIL;
    reset_.store(false);
    progress_.store(0.0);
    writesDropped_.store(false);
    engine_->SetPaused(true);
    // The pins first: the output's allocator must be committed before the
    // mux thread writes the head of the file.
    hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    // Set only once the pins are active, and cleared again, with the pause undone, if the engine
    // cannot start.
    outputOpen_.store(true);
    if (engine_->Start() != 0) {
        outputOpen_.store(false);
        CBaseFilter::Stop();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CJRFMuxFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(filterLock_);
    HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr)) engine_->SetPaused(false);
    return hr;
}

HRESULT CJRFMuxFilter::Stop() {
    {
        CAutoLock lock(filterLock_);
        if (state_ == State_Stopped) return S_OK;
        // State and outputOpen_ change before the pins go inactive, so mux-thread writes racing
        // the stop are dropped rather than delivered to a decommitted allocator.
        state_ = State_Stopped;
        outputOpen_.store(false);
        {
            CAutoLock pins(pinLock_);
            for (auto& pin : inputs_)
                if (pin->IsConnected()) pin->Inactive();
        }
        if (output_->IsConnected()) output_->Inactive();
        // After Reset the engine is already stopped.
        if (!reset_.load()) engine_->Stop();
    }
    // Without the state lock: the samples in work return from the stopped engine.
    WaitForStreamingIdle();
    return S_OK;
}

// ---- IJRFMuxFilter ----

HRESULT CJRFMuxFilter::GetMuxConfig(MuxConfig* config) {
    if (!config) return E_POINTER;
    *config = ConfigCopy();
    return S_OK;
}

HRESULT CJRFMuxFilter::SetMuxConfig(const MuxConfig* config) {
    if (!config) return E_POINTER;
    std::lock_guard lock(configLock_);
    std::memcpy(&config_, config, sizeof(MuxConfig));
    return S_OK;
}

// Added to each later sample start time of that input in Receive.
HRESULT CJRFMuxFilter::SetStreamOffset(uint32_t index, int64_t offset) {
    if (index >= uint32_t(kInputCount)) return E_FAIL;
    offsets_[index].store(offset);
    return S_OK;
}

// reset_ makes Receive discard samples and Stop skip the engine until the next Pause from stopped
// clears it; the zeroed configuration is what the next run uses unless SetMuxConfig comes first.
HRESULT CJRFMuxFilter::Reset() {
    CAutoLock lock(filterLock_);
    reset_.store(true);
    engine_->Stop();
    std::lock_guard config(configLock_);
    std::memset(&config_, 0, sizeof(MuxConfig));
    return S_OK;
}

HRESULT CJRFMuxFilter::SetTimeRange(const int64_t* start, const int64_t* stop) {
    // Only stop minus start is kept, as the total for progress; null pointers change nothing.
    if (!start || !stop) return S_FALSE;
    duration_.store(*stop - *start);
    return S_OK;
}

HRESULT CJRFMuxFilter::GetTimeRange(int64_t* start, int64_t* stop) {
    if (!start || !stop) return E_POINTER;
    *start = 0;
    *stop = 0;
    return S_OK;
}

HRESULT CJRFMuxFilter::SetEventSink(ILumoCallBack* sink) {
    // A null sink keeps the one already set.
    if (!sink) return S_FALSE;
    eventSink_.store(sink);
    return S_OK;
}

// ---- IMuxAttachExConfig ----

HRESULT CJRFMuxFilter::AddAttachments(const std::vector<JRF_VideoTag*>* tags) {
    if (!tags) return E_POINTER;
    // Every tag is tried; the result keeps the first failure, E_POINTER for a null tag or E_FAIL
    // for a refused one. Unlike AddAttachment, reserved is left as the caller set it.
    HRESULT result = S_OK;
    for (JRF_VideoTag* tag : *tags) {
        if (!tag) {
            if (SUCCEEDED(result)) result = E_POINTER;
            continue;
        }
        if (!engine_->AddAttachment(*tag) && SUCCEEDED(result)) result = E_FAIL;
    }
    return result;
}

HRESULT CJRFMuxFilter::ReservedAttachOp(int32_t) { return S_OK; }

HRESULT CJRFMuxFilter::AddAttachment(JRF_VideoTag* tag) {
    if (!engine_) return S_FALSE;
    if (!tag) return E_POINTER;
    // Cleared in the caller's own tag before the engine copies it.
    tag->reserved = 0;
    // A tag the file cannot hold is refused, not lost without a word.
    return engine_->AddAttachment(*tag) ? S_OK : E_FAIL;
}

HRESULT CJRFMuxFilter::ClearAttachments() {
    if (!engine_) return S_FALSE;
    engine_->ClearAttachments();
    return S_OK;
}

// ---- pin work ----

HRESULT CJRFMuxFilter::CheckInputType(int index, const CMediaType* mt) {
    if (!mt) return E_POINTER;
    MUX_STREAM_DESC desc;
    if (FAILED(DescribeMediaType(*mt, ConfigCopy(), desc))) return VFW_E_TYPE_NOT_ACCEPTED;
    // Only one connected input may carry video: a video type is refused while another connected
    // pin has a video major type.
    if (desc.kind != lumo::jrf::kStreamKindVideo) return S_OK;
    CAutoLock pins(pinLock_);
    for (auto& pin : inputs_) {
        if (pin->Index() == index || !pin->IsConnected()) continue;
        if (pin->CurrentMediaType().majortype == MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CJRFMuxFilter::CheckOutputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CJRFMuxFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&GUID_NULL);
    return S_OK;
}

HRESULT CJRFMuxFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = *request;
    // Count and size are raised to the minimums, never lowered.
    wanted.cBuffers = std::max(request->cBuffers, kMinOutputBuffers);
    wanted.cbBuffer = std::max(request->cbBuffer, kMinOutputBufferSize);
    wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    // Whatever the allocator grants: WriteAt fills each buffer to its size.
    allocator->SetProperties(&wanted, &actual);
    return S_OK;
}

HRESULT CJRFMuxFilter::Receive(int index, IMediaSample* sample, const CMediaType& mt) {
    // After Reset samples are accepted and discarded.
    if (reset_.load()) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    // A length that is negative or larger than the buffer is refused before any byte reaches the
    // engine.
    if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    const bool sync = sample->IsSyncPoint() == S_OK;
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    // The input's offset shifts only the start time; the stop time feeds progress unshifted.
    const int r =
        engine_->Deliver(index, data, uint32_t(length), start + offsets_[size_t(index)].load(), sync, discontinuity);
    // The engine's own failures (a write error of the run) pass on as they are.
    if (r != 0) return r < CMux::kNoStream ? HRESULT(r) : E_FAIL;
    if (mt.majortype == MEDIATYPE_Video) UpdateProgress(stop);
    return S_OK;
}

// Progress is stop over duration scaled to LUMO_PROGRESS_DONE, so a stop a quarter through reports
// a quarter of it. Only rises below LUMO_PROGRESS_DONE are sent; the done value is left to
// OnComplete.
void CJRFMuxFilter::UpdateProgress(REFERENCE_TIME stop) {
    const int64_t duration = duration_.load();
    if (duration <= 0) return;  // no progress until the run completes
    const double value = double(stop) / double(duration) * double(LUMO_PROGRESS_DONE);
    double last = progress_.load();
    if (last < 0) {
        last = 0;
        progress_.store(0.0);
    }
    ILumoCallBack* sink = eventSink_.load();
    if (!sink || !(value > last) || !(value < double(LUMO_PROGRESS_DONE))) return;
    progress_.store(value);
    sink->OnMessage(LUMO_MSG_PROGRESS, 0, int32_t(value));
}

HRESULT CJRFMuxFilter::EndOfStream(int index) {
    engine_->EndOfStream(index);
    return S_OK;
}

void CJRFMuxFilter::UnblockStream(int index) { engine_->Unblock(index); }

HRESULT CJRFMuxFilter::EndFlush(int index) {
    engine_->FlushStream(index);
    return S_OK;
}

// ---- engine callbacks (mux thread) ----

HRESULT CJRFMuxFilter::WriteAt(uint64_t position, uint32_t length, const uint8_t* data) {
    const JRFByteSpan span{data, length};
    return WriteAtv(position, &span, 1);
}

// Packs bytes into the held sample until it is full, then delivers it and takes another, so one
// write may span samples and several writes may share one. A held sample at offset 1000 with 200
// bytes takes a write at 1200 directly, but a write at 0, such as the final head rewrite, delivers
// it first. Nothing happens without bytes or an output connection.
HRESULT CJRFMuxFilter::WriteAtv(uint64_t position, const JRFByteSpan* spans, size_t count) {
    uint64_t remaining = 0;
    for (size_t i = 0; i < count; ++i) remaining += spans[i].length;
    if (remaining == 0 || !output_->IsConnected()) return S_OK;
    // Bytes that do not follow the held sample's go into a new one.
    if (pending_ && position != pendingPos_ + pendingFill_) {
        if (HRESULT hr = DeliverPending(); hr != S_OK) return hr;
    }
    // The spans are packed into samples back to back, each sample filled to
    // its size before it goes: consecutive writes travel together.
    size_t span = 0;
    uint32_t used = 0;  // bytes of spans[span] already packed
    while (remaining) {
        if (!pending_) {
            if (!outputOpen_.load()) return Dropped();
            IMediaSample* raw = nullptr;
            HRESULT hr = output_->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
            if (FAILED(hr) || !raw) {
                // Decommitted: this filter's output or the downstream input stops.
                if (hr == VFW_E_NOT_COMMITTED || !outputOpen_.load()) return Dropped();
                return FAILED(hr) ? hr : E_FAIL;
            }
            auto sample = lumo::ComPtr<IMediaSample>::Adopt(raw);
            BYTE* buffer = nullptr;
            const LONG size = sample->GetSize();
            if (FAILED(sample->GetPointer(&buffer)) || !buffer || size <= 0) return E_FAIL;
            pending_ = std::move(sample);
            pendingData_ = buffer;
            pendingSize_ = uint32_t(size);
            pendingFill_ = 0;
            pendingPos_ = position;
        }
        // n is what fits in the held sample; span and used mark the next byte to copy across turns
        // of the outer loop.
        const uint32_t n = uint32_t(std::min<uint64_t>(remaining, pendingSize_ - pendingFill_));
        for (uint32_t filled = 0; filled < n;) {
            const uint32_t take = std::min(n - filled, spans[span].length - used);
            std::memcpy(pendingData_ + pendingFill_ + filled, spans[span].data + used, take);
            filled += take;
            used += take;
            if (used == spans[span].length) {
                ++span;
                used = 0;
            }
        }
        pendingFill_ += n;
        position += n;
        remaining -= n;
        if (pendingFill_ == pendingSize_) {
            if (HRESULT hr = DeliverPending(); hr != S_OK) return hr;
        }
    }
    return S_OK;
}

HRESULT CJRFMuxFilter::Flush() { return DeliverPending(); }

HRESULT CJRFMuxFilter::Dropped() {
    // A stopping output takes nothing more: the file stays unfinished.
    writesDropped_.store(true);
    // S_OK lets the engine go on as if the write succeeded.
    return S_OK;
}

HRESULT CJRFMuxFilter::DeliverPending() {
    if (!pending_) return S_OK;
    // Taking the sample out first means it is released on every path. Its times carry the byte
    // range it holds, so 4096 bytes at offset 8192 get 8192 and 12288.
    const auto sample = std::move(pending_);  // leaves pending_ empty
    if (!outputOpen_.load()) return Dropped();
    sample->SetActualDataLength(LONG(pendingFill_));
    REFERENCE_TIME start = REFERENCE_TIME(pendingPos_), stop = REFERENCE_TIME(pendingPos_ + pendingFill_);
    sample->SetTime(&start, &stop);
    const HRESULT hr = output_->Deliver(sample.get());
    if (hr != S_OK) {
        // A downstream filter that has stopped (the graph stops its sinks
        // first) or flushes refuses the bytes; that is the end of a stop,
        // not a write failure.
        if (hr == S_FALSE || hr == VFW_E_WRONG_STATE || !outputOpen_.load()) return Dropped();
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

void CJRFMuxFilter::OnComplete(bool useStored) {
    // Normally stored by the last flush; a sample still held is dropped.
    if (pending_) {
        pending_.reset();
        writesDropped_.store(true);
    }
    if (ILumoCallBack* sink = eventSink_.load()) {
        // A run whose bytes did not all reach the output is not complete.
        const bool whole = !useStored && !writesDropped_.load();
        const double value = whole ? double(LUMO_PROGRESS_DONE) : progress_.load();
        sink->OnMessage(LUMO_MSG_PROGRESS, 0, int32_t(value));
    }
    if (output_->IsConnected()) output_->DeliverEndOfStream();
}

void CJRFMuxFilter::OnWriteError(HRESULT error) {
    // The bytes accepted before the failure still reach the file.
    DeliverPending();
    // The run is over and its file unfinished: never reported as done.
    if (ILumoCallBack* sink = eventSink_.load()) {
        // E_DISK_FULL has its own message; any other error is sent with itself as the message
        // code.
        if (error == E_DISK_FULL) sink->OnMessage(LUMO_MSG_DISK_FULL, 0, 0);
        else sink->OnMessage(error, 0, 0);
    }
}
