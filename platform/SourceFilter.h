#pragma once
// Base of push sources: one streaming thread per output pin, started when
// the filter leaves Stopped and joined when it stops. CSourceSeeking gives a
// pin IMediaSeeking over a start, stop and rate.
//
// Threads and locks: the control thread calls Active, Inactive, seeking and
// RestartStreaming with or without the state lock; the pin's own streaming
// thread calls OnThreadStartPlay, FillBuffer and delivers. The streaming
// thread never takes the state lock (Inactive holds it while joining).
// threadMutex_ guards thread_; stopRequested_ is atomic; the pin list of a
// CSource has its own mutex so that GetPin may be called from any thread.
// Lock order: state lock, then threadMutex_ (held only briefly, never while
// joining), then the subclass's own data mutex.
//
// Time stamps: after a seek to position P (the start of the NewSegment the
// pin sends before its first sample), sample times are stream times relative
// to P, i.e. media time - P. The first frame shown after the seek starts at or
// about 0. Frames before P that are only needed to decode (from the key frame
// before P) carry negative times and, when they end at or before P, the
// preroll flag: decoders decode them, renderers and muxes drop them.
// StampSample applies this to media times.
//
// Stream selection (IAMStreamSelect): a source or splitter exposes one output
// pin per kind it plays, not one per stream: one video pin, one audio pin and,
// when the file has subtitles, one subtitle pin. Count/Info list every
// stream of the file with its group (the kind) and AMSTREAMSELECTINFO_ENABLED
// on the one chosen per group; Enable(index, AMSTREAMSELECTENABLE_ENABLE)
// chooses the stream the pin of that group delivers, flushing and restarting
// that pin at the current position when it streams. The first audio stream
// and no subtitle stream are chosen when the file is opened, so building the
// graph from the pins never mixes every audio track of a file.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/BaseFilter.h"

class CSourceStream;

// Contract: a subclass adds its pins while stopped; GetPin and GetPinCount
// never take the state lock.
class CSource : public CBaseFilter {
public:
    CSource(const char* objectName, IUnknown* outer, REFCLSID clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Takes the pin over; pins are added while the filter is stopped.
    void AddPin(std::unique_ptr<CSourceStream> pin);
    void RemoveAllPins();

protected:
    CCritSec stateLock_;
    mutable std::mutex pinsLock_;  // pins_
    std::vector<std::unique_ptr<CSourceStream>> pins_;
};

// Contract: a subclass implements FillBuffer (streaming thread) and, when
// FillBuffer can wait on its own data (a splitter's packet queue), Unblock:
// the wait's predicate must include StopRequested(), and Unblock must notify
// under the mutex of that wait. After Unblock, FillBuffer returns soon (any
// result: the thread ends on StopRequested()).
class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const char* objectName, HRESULT* hr, CSource* filter, LPCWSTR name);
    ~CSourceStream() override;

    // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error
    // ends it and reports EC_ERRORABORT. When downstream refuses a sample the
    // thread ends too: with end of stream when it asked to stop (S_FALSE), and
    // with end of stream and EC_ERRORABORT when it failed, unless the pin
    // stops or flushes.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // Called on the streaming thread before the first sample.
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    // Wakes a FillBuffer that waits on its own data. Called on the control
    // thread by Inactive and RestartStreaming after StopRequested() is set,
    // before they join the thread; may be called when nothing waits.
    virtual void Unblock() {}

    HRESULT Active() override;
    HRESULT Inactive() override;

    // For seeks: stops the thread with a flush downstream, runs change, and,
    // when the thread ran, starts it again. Call on the control thread.
    HRESULT RestartStreaming(const std::function<void()>& change);
    bool ThreadExists() const;

    // Remembers the segment start that StampSample subtracts.
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // Stamps media times [start, stop) as stream times of the current segment
    // and sets the preroll flag on a sample that ends at or before its start.
    void StampSample(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) const;

protected:
    virtual void ThreadProc();
    bool StopRequested() const { return stopRequested_.load(); }

private:
    HRESULT StartThread();
    void JoinThread();

    mutable std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<REFERENCE_TIME> origin_{0};  // media time of stream time 0
};

// IMediaSeeking over start, stop and rate in media time. The IUnknown part
// comes from the class that mixes it in. seekLock_ guards the positions; the
// Change hooks run on the caller's thread without it.
class CSourceSeeking : public IMediaSeeking {
public:
    explicit CSourceSeeking(REFERENCE_TIME duration = 0);
    virtual ~CSourceSeeking() = default;

    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    // Called after the start, stop or rate changed (without the lock held).
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    void SetDuration(REFERENCE_TIME duration);
    REFERENCE_TIME SeekStart() const;
    REFERENCE_TIME SeekStop() const;
    double SeekRate() const;

    mutable std::mutex seekLock_;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    REFERENCE_TIME duration_ = 0;
    double rate_ = 1.0;
    DWORD caps_ = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                  AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
};
