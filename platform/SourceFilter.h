#pragma once
// Base of push sources: one streaming thread per output pin, started when
// the filter leaves Stopped and joined when it stops. CSourceSeeking gives a
// pin IMediaSeeking over a start, stop and rate.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/BaseFilter.h"

class CSourceStream;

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
    std::vector<std::unique_ptr<CSourceStream>> pins_;
};

class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const char* objectName, HRESULT* hr, CSource* filter, LPCWSTR name);
    ~CSourceStream() override;

    // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error
    // ends it and reports EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // Called on the streaming thread before the first sample.
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }

    HRESULT Active() override;
    HRESULT Inactive() override;

    // For seeks: stops the thread with a flush downstream, runs change, and,
    // when the thread ran, starts it again. Call on the control thread.
    HRESULT RestartStreaming(const std::function<void()>& change);
    bool ThreadExists() const;

protected:
    virtual void ThreadProc();
    bool StopRequested() const { return stopRequested_.load(); }

private:
    HRESULT StartThread();
    void JoinThread();

    mutable std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
};

// IMediaSeeking over start, stop and rate in media time. The IUnknown part
// comes from the class that mixes it in.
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
