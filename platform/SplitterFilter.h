#pragma once
// Base of pull-mode splitters: an input pin on the upstream IAsyncReader, a
// demux thread owned by the filter, and output pins that each deliver from
// a bounded queue on a thread of their own. Seeking is filter-wide.
//
// Time stamps and stream selection follow the contracts written in
// SourceFilter.h. The base enforces the time stamps for what it delivers
// (CSplitterOutputPin::DeliverPacket): each pin sends NewSegment(segment
// start, stop, rate) before its first sample of a run or a seek, sample
// times are media time minus the segment start (over the rate), samples that
// end at or before 0 carry the preroll flag, and the first sample of a
// segment has the discontinuity flag. A subclass gives its packets media
// times and maps a file's streams onto one pin per kind in ReadPacket.
//
// Queues: each pin's queue has a soft bound of queueBytes_ bytes or
// queuePackets_ packets. The demux thread waits while the queue of the pin
// it just read for is over the soft bound, unless a sibling pin (connected,
// not at its end) has an empty queue: that sibling's data lies further on in
// the file, so the full queue grows. At the hard bound (hardFactor_ times the
// soft bound) the demux waits for room; when the full queue's consumer took
// nothing for stallTime_ while a sibling is still empty, that consumer waits
// for the sibling (a mux interleaving them), and the full pin's packets are
// dropped until it takes one again. The first sample after the gap has the
// discontinuity flag; the drop is written to the debug output. A pin whose
// downstream refused a sample takes no more packets until the next run or
// seek, so it never holds its siblings up.
// Seeks: one filter-wide reposition per seek; calls through several pins
// for the same position join the seek under way (see SetPositions).
//
// Threads and locks:
// - The control thread (graph: state changes, connection, seeking) takes
//   the state lock (StateLock(), lock_), then seekMutex_ for seeks. Seeking
//   takes the state lock too, so it never overlaps a state change.
// - The demux thread calls ReadPacket; it never takes the state lock.
// - One delivery thread per connected output pin calls Deliver*, never the
//   state lock.
// - queueMutex_ guards every pin's queue, the end and drop marks and the
//   demux thread's stop request; queueChanged_ wakes the demux and delivery
//   threads. It is a leaf lock: nothing is called with it held.
// - seekMutex_ guards the seek settings (start, stop, rate, the coalescing
//   epoch); queueMutex_ is never taken inside it.
// - segmentStart_, segmentStop_, segmentStopAsked_ and segmentRate_ are
//   written on the control thread while no streaming thread runs and read
//   by the threads started after that.
// Lock order: state lock -> seekMutex_; state lock -> queueMutex_.
// Stop, Pause from Stopped and a seek start and join the threads on the
// control thread; a stop or seek wakes every thread first (queue condition,
// allocator decommit), so joining never waits on a blocked thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/BaseFilter.h"
#include "platform/SeekingHelpers.h"

class CSplitterFilter;
class CSplitterOutputPin;

namespace lumo {

// One packet of the demux thread, in absolute media time.
struct SplitterPacket {
    static constexpr REFERENCE_TIME kNoTime = INT64_MIN;
    size_t pin = 0;  // index of the output pin (AddOutputPin order)
    std::vector<uint8_t> data;
    REFERENCE_TIME start = kNoTime;
    REFERENCE_TIME stop = kNoTime;
    bool sync = false;
    // A new media type for the pin from this packet on (a stream switch);
    // the sample carries it and the pin's connection type becomes it.
    std::shared_ptr<const CMediaType> mediaType;
};

}  // namespace lumo

// The input pin: connects only to a pin that offers IAsyncReader. It gets no
// samples, flushes or end of stream (pull mode); its state hooks need no
// allocator.
class CSplitterInputPin final : public CBasePin {
public:
    CSplitterInputPin(CSplitterFilter* filter, HRESULT* hr, LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // Set while connected; read by the demux thread, which only runs then.
    IAsyncReader* Reader() const { return reader_.get(); }

private:
    CSplitterFilter* splitter_;
    lumo::ComPtr<IAsyncReader> reader_;
};

// IMediaSeeking of one output pin (or of the filter): every call goes to
// the filter's seek, tagged with the asking pin. Its count is its owner's.
class CSplitterSeeking final : public IMediaSeeking {
public:
    CSplitterSeeking(IUnknown* owner, CSplitterFilter* filter, int pin) : owner_(owner), filter_(filter), pin_(pin) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }

    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* format) override { return lumo::seeking::IsFormatSupported(format); }
    HRESULT QueryPreferredFormat(GUID* format) override { return lumo::seeking::QueryPreferredFormat(format); }
    HRESULT GetTimeFormat(GUID* format) override { return lumo::seeking::QueryPreferredFormat(format); }
    HRESULT IsUsingTimeFormat(const GUID* format) override { return lumo::seeking::IsFormatSupported(format); }
    HRESULT SetTimeFormat(const GUID* format) override { return lumo::seeking::SetTimeFormat(format); }
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override {
        return lumo::seeking::ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

private:
    IUnknown* owner_;
    CSplitterFilter* filter_;
    int pin_;  // -1: the filter itself
};

// One output stream. The subclass creates it with its media types and
// buffer needs through CSplitterFilter::AddOutputPin.
class CSplitterOutputPin final : public CBaseOutputPin {
public:
    CSplitterOutputPin(CSplitterFilter* filter, HRESULT* hr, LPCWSTR name, size_t index, std::vector<CMediaType> types,
                       LONG bufferSize, LONG bufferCount);
    ~CSplitterOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Commits the allocator and starts the delivery thread; Inactive wakes
    // and joins it, then decommits.
    HRESULT Active() override;
    HRESULT Inactive() override;

    size_t Index() const { return index_; }

private:
    friend class CSplitterFilter;
    struct Item {
        lumo::SplitterPacket packet;
        bool end = false;       // end of stream marker
        bool afterGap = false;  // packets were dropped before this one
    };
    HRESULT StartThread();
    // Wakes the thread (queue condition and allocator) and joins it.
    void StopThread();
    void ThreadProc();
    HRESULT DeliverPacket(lumo::SplitterPacket& packet, bool discontinuity);

    CSplitterFilter* splitter_;
    size_t index_;
    std::vector<CMediaType> types_;
    LONG bufferSize_;
    LONG bufferCount_;
    std::unique_ptr<CSplitterSeeking> seeking_;
    std::thread thread_;  // control thread only

    // Guarded by the filter's queueMutex_.
    std::deque<Item> queue_;
    size_t queuedBytes_ = 0;
    bool stopRequested_ = false;
    bool refused_ = false;             // downstream refused: drop further packets
    bool ended_ = false;               // end marker queued
    bool dropped_ = false;             // a packet was dropped: flag the next one queued
    bool waiting_ = false;             // the thread waits for a packet
    bool active_ = false;              // the thread runs and takes packets
    uint64_t pops_ = 0;                // packets taken from the queue
    uint64_t stallPops_ = UINT64_MAX;  // pops_ since stallSince_
    std::chrono::steady_clock::time_point stallSince_{};
};

class CSplitterFilter : public CBaseFilter {
public:
    // Contract for subclasses:
    // - CheckInputType, OnInputConnected and OnInputDisconnected run on the
    //   control thread with the state lock held. OnInputConnected reads the
    //   file's head through the reader and creates the output pins with
    //   AddOutputPin; pins are added and removed only while stopped and
    //   unconnected downstream.
    // - ReadPacket runs on the demux thread without any lock of the base.
    //   It may read through Reader() and its own state; it must not call
    //   into the graph, take the state lock or wait on anything a stop does
    //   not end (reader reads end on their own).
    // - SeekTo runs on the control thread while no thread runs (state lock
    //   and seekMutex_ held): the demux thread's next ReadPacket is at the
    //   key frame at or before the position.
    // - Duration may be called from any thread; guard it yourself.
    // Settings of control interfaces a subclass adds get their own mutex,
    // never the state lock.
    CSplitterFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
    ~CSplitterFilter() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
    virtual HRESULT OnInputConnected(IAsyncReader* reader) = 0;
    virtual void OnInputDisconnected() {}
    // S_OK: a packet; S_FALSE: end of the file; an error ends the streams
    // and is reported (EC_ERRORABORT).
    virtual HRESULT ReadPacket(lumo::SplitterPacket& packet) = 0;
    virtual HRESULT SeekTo(REFERENCE_TIME position) = 0;
    virtual REFERENCE_TIME Duration() = 0;

    HRESULT Stop() override;
    HRESULT Pause() override;

    // One filter-wide seek. pin is the asking output pin (-1: the filter).
    // Calls that ask for the position of the running seek from pins that
    // have not asked yet join it (one graph seek through several renderers
    // repositions once).
    HRESULT SetPositions(int pin, LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);
    void GetPositions(LONGLONG* start, LONGLONG* stop, double* rate);
    HRESULT SetRate(double rate);
    // Number of repositions done (for tests and diagnostics).
    int RepositionCount() const;

    CSplitterInputPin* InputPin() const { return input_.get(); }
    IAsyncReader* Reader() const { return input_->Reader(); }
    CSplitterOutputPin* OutputPin(size_t n) const;
    size_t OutputCount() const;

protected:
    // Control thread, stopped: adds an output pin; returns its index.
    size_t AddOutputPin(LPCWSTR name, std::vector<CMediaType> types, LONG bufferSize, LONG bufferCount = 4);
    void RemoveOutputPins();
    // Control thread, stopped, after a file opened: start 0, stop at the
    // file's duration (reported; enforced only once a client sets a stop).
    // The input pin does it when it connects; a source form that reads a
    // file of its own calls it once the file loaded.
    void ResetPositions();
    // Has the filter its bytes? By default when the input pin is connected; a
    // source form that reads a file of its own says so itself.
    virtual bool HasInput() const;
    // Control thread, stopped: the media types the pin offers from now on.
    void SetOutputTypes(size_t pin, std::vector<CMediaType> types);

    // Queue bounds (set before the first run).
    size_t queueBytes_ = 4u << 20;
    size_t queuePackets_ = 200;
    size_t hardFactor_ = 8;
    std::chrono::milliseconds stallTime_{10000};

private:
    friend class CSplitterOutputPin;
    friend class CSplitterInputPin;

    HRESULT StartStreaming();
    void StopStreaming();
    HRESULT StartDemux();
    void StopDemux();
    void DemuxProc();
    // Queues a packet or waits for room (demux thread). False: stop asked.
    bool Queue(lumo::SplitterPacket&& packet);
    void QueueEnd(CSplitterOutputPin* pin);
    bool OverSoft(const CSplitterOutputPin& pin) const;
    bool SiblingStarving(const CSplitterOutputPin& pin) const;
    REFERENCE_TIME SegmentStart() const { return segmentStart_; }

    CCritSec stateLock_;
    std::unique_ptr<CSplitterInputPin> input_;
    std::vector<std::unique_ptr<CSplitterOutputPin>> outputs_;  // changed only while stopped
    std::unique_ptr<CSplitterSeeking> seeking_;

    std::thread demux_;  // control thread only

    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    bool demuxStop_ = false;

    mutable std::mutex seekMutex_;
    lumo::seeking::Positions positions_;  // stop: the duration until a client sets one
    bool stopAsked_ = false;              // a client set the stop position
    double rate_ = 1.0;
    std::vector<bool> epochAsked_;  // pins that asked for the running seek
    bool epochOpen_ = false;
    int repositions_ = 0;

    // Written on the control thread while no streaming thread runs; read by
    // the threads it starts.
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0;
    bool segmentStopAsked_ = false;
    double segmentRate_ = 1.0;
};
