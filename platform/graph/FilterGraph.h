#pragma once
// The filter graph manager: filters and their connections, state changes in
// downstream-first order, the reference clock and stream time, seeking, the
// event queue and the renderer pass-throughs.
//
// Threads and locks: control calls (IGraphBuilder, IMediaControl,
// IMediaSeeking, the pass-throughs) come from client threads and are
// serialised by graphLock_ (filters, connections, clock, positions). Filters
// call IMediaEventSink::Notify from their streaming threads: it takes only
// eventLock_ (the queue and completion state) and then callbackLock_ (the
// event callback, held while it runs), never graphLock_, because Stop holds
// graphLock_ while it waits for those threads. Lock order: graphLock_,
// eventLock_, callbackLock_. state_ and pausedStream_ are atomic so that a
// step completion can move the paused position from a streaming thread.
//
// Clock: when the graph leaves Stopped it picks the first filter that exposes
// IReferenceClock (an audio renderer), else its system clock, and hands it to
// every filter. Run waits (bounded) until every filter has left the
// intermediate state of its preroll. Stream time 0 is the position of the
// last seek; sources stamp their samples relative to it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/BaseFilter.h"
#include "platform/DShow.h"
#include "platform/GraphControl.h"

class CFilterGraph final : public IGraphBuilder,
                           public IMediaControl,
                           public IMediaSeeking,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IBasicAudio,
                           public IBasicVideo,
                           public IVideoWindow,
                           public IVideoFrameStep,
                           public IGraphEventHook,
                           public CUnknown {
public:
    CFilterGraph(IUnknown* outer, HRESULT* hr);
    ~CFilterGraph() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph / IGraphBuilder
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    HRESULT Connect(IPin* output, IPin* input) override;
    HRESULT Render(IPin* output) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR file) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;

    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
    HRESULT StopWhenReady() override;

    // IMediaSeeking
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

    // IMediaEventEx
    HRESULT GetEventHandle(LONG_PTR* handle) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;

    // IMediaEventSink: EC_COMPLETE carries the sending renderer in param2.
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // IBasicAudio
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;
    HRESULT put_Balance(LONG balance) override;
    HRESULT get_Balance(LONG* balance) override;

    // IBasicVideo
    HRESULT GetVideoSize(LONG* width, LONG* height) override;
    HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT SetDefaultSourcePosition() override;
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT SetDefaultDestinationPosition() override;
    HRESULT GetCurrentImage(LONG* size, LONG* image) override;

    // IVideoWindow
    HRESULT put_Owner(OAHWND owner) override;
    HRESULT get_Owner(OAHWND* owner) override;
    HRESULT put_WindowStyle(LONG style) override;
    HRESULT get_WindowStyle(LONG* style) override;
    HRESULT put_MessageDrain(OAHWND drain) override;
    HRESULT get_MessageDrain(OAHWND* drain) override;
    HRESULT put_Visible(LONG visible) override;
    HRESULT get_Visible(LONG* visible) override;
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;

    // IVideoFrameStep
    HRESULT Step(DWORD frames, IUnknown* stepObject) override;
    HRESULT CanStep(LONG multiple, IUnknown* stepObject) override;
    HRESULT CancelStep() override;

    // IGraphEventHook
    HRESULT SetEventCallback(LUMO_GRAPH_EVENT_CALLBACK callback, void* context) override;

private:
    struct Entry {
        lumo::ComPtr<IBaseFilter> filter;
        std::u16string name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    // Filters with every downstream filter ahead of its upstream ones.
    std::vector<lumo::ComPtr<IBaseFilter>> DownstreamFirst();
    std::vector<lumo::ComPtr<IBaseFilter>> Filters();
    bool Contains(IBaseFilter* filter);
    // Where seeking goes: one renderer per upstream source (renderers fed by
    // the same source, e.g. the pins of one splitter, are seeked once through
    // the first of them), else the first seeking filter, else the first
    // seeking output pin.
    std::vector<lumo::ComPtr<IMediaSeeking>> SeekingTargets();
    // Picks the clock (first filter exposing IReferenceClock, else the
    // system clock) and hands it to every filter.
    void SelectClock();
    // Waits, at most until the deadline, until no filter reports the
    // intermediate state; VFW_S_STATE_INTERMEDIATE when one still does.
    HRESULT WaitForSteadyState(LONG msTimeout);
    template <class I>
    lumo::ComPtr<I> FirstFilterWith();
    void ArmCompletion();
    // A seek leaves the segment that ended: its EC_COMPLETE, still queued,
    // would report the end of the new one.
    void DropQueuedCompletion();
    void QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    REFERENCE_TIME ClockNow();
    // Called with graphLock_ held.
    REFERENCE_TIME StreamTimeLocked();
    HRESULT RunLocked();
    HRESULT PauseLocked();
    HRESULT StopLocked();

    std::recursive_mutex graphLock_;  // filters, clocks, positions
    std::vector<Entry> filters_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    lumo::ComPtr<IReferenceClock> systemClock_;
    lumo::ComPtr<IReferenceClock> clock_;          // the one handed to the filters
    REFERENCE_TIME runStart_ = 0;                  // clock time of stream time 0
    std::atomic<REFERENCE_TIME> pausedStream_{0};  // stream time when paused
    REFERENCE_TIME segmentStart_ = 0;              // media position at stream time 0
    unsigned nameCounter_ = 1;

    std::mutex eventLock_;
    std::condition_variable eventArrived_;
    std::deque<Event> events_;
    std::set<LONG_PTR> pendingRenderers_;
    bool completionArmed_ = false;
    bool completed_ = false;
    bool defaultCompleteHandling_ = true;
    HWND notifyWindow_ = nullptr;
    LONG notifyMessage_ = 0;
    LONG_PTR notifyInstance_ = 0;
    LONG notifyFlags_ = 0;

    std::mutex callbackLock_;  // held while the callback runs
    LUMO_GRAPH_EVENT_CALLBACK callback_ = nullptr;
    void* callbackContext_ = nullptr;
};
