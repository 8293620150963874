#pragma once
// Base of renderers that present samples on the clock (video, and audio
// outputs that schedule): each sample waits for its stream time; while
// paused the first sample is presented and held; late samples are dropped;
// frames can be stepped. Sinks that write as fast as they can (File Writer,
// null renderer, mux) stay on CBaseRenderer.
//
// Threads and locks:
// - DoRenderSample (and so Present) runs on the upstream streaming thread
//   inside the input pin's stream lock. It waits on clockChanged_ under
//   clockMutex_; Run, Pause, Stop, the start of a flush and a step notify it.
// - Run, Pause, Stop, StepFrames and CancelStepFrames run on the control
//   thread; Stop and flushes end every wait before the base waits for the
//   sample in work. Pause returns once no Present is in progress, so nothing
//   is presented after it but the first frame (from Stopped) and steps.
// - GetState runs on the control thread: while paused it waits (bounded)
//   for the frame a pause or a flush leaves to be shown, and reports the
//   intermediate state until then, so the graph's Run prerolls.
// - clockMutex_ guards mode_, generation_, shownInPause_, steps_,
//   presenting_, flushing_, the counters and lastPresented_. It is a leaf
//   lock: Present and events are sent without it.
// Lock order: state lock -> clockMutex_; stream lock -> clockMutex_.
// Streaming threads never take the state lock; control-interface settings
// of a subclass have their own mutex.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/GraphControl.h"
#include "platform/RendererFilter.h"

class CClockedRenderer : public CBaseRenderer, public IQualProp, public IFrameStepTarget {
public:
    // Contract for subclasses:
    // - Must: CheckMediaType and Present. Present runs on the streaming
    //   thread with the stream lock held and clockMutex_ not held; it shows
    //   the sample and returns (no waiting: the base did the scheduling).
    // - May: OnStartStreaming / OnStopStreaming as for CBaseRenderer. A
    //   subclass must not override DoRenderSample, Run, Pause or Stop
    //   without calling these.
    // Samples that are preroll (flag, or ending at or before time 0; see
    // the time-stamp contract in SourceFilter.h) are neither presented nor
    // counted. The first sample after a start or a flush is never dropped as
    // late. Without a reference clock samples are presented when they come.
    CClockedRenderer(const char* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* hr, LPCWSTR pinName = u"In");
    ~CClockedRenderer() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    virtual HRESULT Present(IMediaSample* sample) = 0;

    HRESULT DoRenderSample(IMediaSample* sample) final;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Paused without a frame on display (and not at the end of the stream):
    // VFW_S_STATE_INTERMEDIATE once msTimeout passed.
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    void Unblock() override;

    // IQualProp
    HRESULT get_FramesDroppedInRenderer(int* frames) override;
    HRESULT get_FramesDrawn(int* frames) override;
    HRESULT get_AvgFrameRate(int* rate) override;
    HRESULT get_Jitter(int* jitter) override;
    HRESULT get_AvgSyncOffset(int* offset) override;
    HRESULT get_DevSyncOffset(int* deviation) override;

    // IFrameStepTarget: while paused, present the next frames, then send
    // EC_STEP_COMPLETE (FALSE, start time of the last frame presented). A
    // step asked while one is under way adds its frames: each call gets its
    // own EC_STEP_COMPLETE once its frames were presented. A stop or a flush
    // ends the steps under way.
    HRESULT StepFrames(LONG frames) override;
    HRESULT CancelStepFrames() override;

    int FramesDrawn() const;
    int FramesDropped() const;
    // Start time (relative to the segment) of the last frame presented; false
    // before the first.
    bool LastPresented(REFERENCE_TIME* start) const;

private:
    enum class Mode { Stopped, Paused, Running };
    // Ends every wait: the sample in work is given up.
    void Abandon();

    mutable std::mutex clockMutex_;
    std::condition_variable clockChanged_;
    Mode mode_ = Mode::Stopped;
    uint64_t generation_ = 0;    // bumped by stop and flush
    bool shownInPause_ = false;  // a frame is on display while paused
    bool firstPending_ = true;   // the next frame is the first after a start or flush
    bool presenting_ = false;    // Present runs (Pause waits for it)
    bool flushing_ = false;      // between begin and end of a flush: samples are dropped
    std::deque<LONG> steps_;     // frames left per step asked, oldest first
    int drawn_ = 0;
    int dropped_ = 0;
    bool havePresented_ = false;
    REFERENCE_TIME lastPresented_ = 0;
    REFERENCE_TIME frameDuration_ = 0;
};
