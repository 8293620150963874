#pragma once
// The JRF mux filter: two input pins take the encoded video and audio
// streams, the mux engine interleaves them, and the output pin delivers the
// JRF byte stream as positioned samples (start time = byte offset).
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "IJRFMuxFilter.h"
#include "IMuxAttachExConfig.h"
#include "muxfilter/MuxImpl.h"
#include "platform/BaseFilter.h"

class CJRFMuxFilter;

// An input: samples, end of stream and the end of a flush reach the engine
// with the pin's stream lock held (upstream streaming thread); the start of
// a flush unblocks the engine's stream without it. The state lock is never
// taken on the streaming path.
class CJRFMuxIPin final : public CBaseInputPin {
public:
    CJRFMuxIPin(CJRFMuxFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, int index);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* pin) override;

    int Index() const { return index_; }

protected:
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndOfStream() override;
    HRESULT OnEndFlush() override;
    void Unblock() override;

private:
    CJRFMuxFilter* mux_;
    int index_;
};

class CJRFMuxOPin final : public CBaseOutputPin {
public:
    CJRFMuxOPin(CJRFMuxFilter* filter, CCritSec* lock, HRESULT* hr);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CJRFMuxFilter* mux_;
};

class CJRFMuxFilter final : public CBaseFilter, public IJRFMuxFilter, public IMuxAttachExConfig, private CMuxNotify {
public:
    static constexpr int kInputCount = 2;
    static constexpr LONG kMinOutputBuffers = 5;
    static constexpr LONG kMinOutputBufferSize = 1'024'000;

    // Throws std::bad_alloc; *hr gets E_OUTOFMEMORY when the engine cannot
    // take its streams.
    CJRFMuxFilter(IUnknown* outer, HRESULT* hr);
    ~CJRFMuxFilter() override;
    // The class factory's creation function: null and E_FAIL when the filter
    // cannot be allocated.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return kInputCount + 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // IJRFMuxFilter
    HRESULT GetMuxConfig(MuxConfig* config) override;
    HRESULT SetMuxConfig(const MuxConfig* config) override;
    HRESULT SetStreamOffset(uint32_t index, int64_t offset) override;
    HRESULT Reset() override;
    HRESULT SetTimeRange(const int64_t* start, const int64_t* stop) override;
    HRESULT GetTimeRange(int64_t* start, int64_t* stop) override;
    HRESULT SetEventSink(ILumoCallBack* sink) override;

    // IMuxAttachExConfig
    HRESULT AddAttachments(const std::vector<JRF_VideoTag*>* tags) override;
    HRESULT ReservedAttachOp(int32_t value) override;
    HRESULT AddAttachment(JRF_VideoTag* tag) override;
    HRESULT ClearAttachments() override;

    // The pins' work.
    HRESULT CheckInputType(int index, const CMediaType* mt);
    HRESULT CheckOutputType(const CMediaType* mt);
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
    HRESULT GetMediaType(int position, CMediaType* mt);
    HRESULT Receive(int index, IMediaSample* sample, const CMediaType& mt);
    HRESULT EndOfStream(int index);
    void UnblockStream(int index);
    HRESULT EndFlush(int index);
    void SetUpstreamDuration(int64_t duration) { duration_.store(duration); }

private:
    // CMuxNotify, called on the mux thread.
    void OnComplete(bool useStored) override;
    HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) override;
    HRESULT WriteAtv(uint64_t position, const JRFByteSpan* spans, size_t count) override;
    void OnWriteError(HRESULT error) override;
    HRESULT Flush() override;
    // The held sample goes downstream; S_OK also when a stopping output drops it.
    HRESULT DeliverPending();
    HRESULT Dropped();

    // Describes the connected inputs to the engine and sets the head flag
    // and the information chunk's fields.
    HRESULT PrepareRun();
    int32_t UpstreamHeaderFlag(CJRFMuxIPin* pin);
    void UpdateProgress(REFERENCE_TIME stop);
    MuxConfig ConfigCopy();

    // Lock order: a pin's stream lock, filterLock_ (the state lock), pinLock_
    // (the set of connected inputs), configLock_. Stop wakes the inputs and
    // stops the engine under filterLock_, then waits for the stream locks.
    CCritSec filterLock_;
    CCritSec pinLock_;
    std::array<std::unique_ptr<CJRFMuxIPin>, kInputCount> inputs_;
    std::unique_ptr<CJRFMuxOPin> output_;
    std::unique_ptr<CMuxImpl> engine_;

    std::atomic<int64_t> duration_{0};
    std::atomic<bool> reset_{false};
    std::mutex configLock_;
    MuxConfig config_{};
    std::array<std::atomic<int64_t>, kInputCount> offsets_{};
    std::atomic<ILumoCallBack*> eventSink_{nullptr};
    std::atomic<double> progress_{0.0};
    // Set while the output pin is active: writes outside it are dropped, as
    // a stop makes the output inactive before it stops the engine.
    std::atomic<bool> outputOpen_{false};
    // Bytes of this run were refused by a stopping output: the file is not
    // whole, so the run cannot report completion.
    std::atomic<bool> writesDropped_{false};
    // The mux thread only: the output sample being filled, its buffer, size,
    // bytes so far and the file offset of its first byte.
    lumo::ComPtr<IMediaSample> pending_;
    BYTE* pendingData_ = nullptr;
    uint32_t pendingSize_ = 0;
    uint32_t pendingFill_ = 0;
    uint64_t pendingPos_ = 0;
};
