#pragma once
// Interfaces between the graph manager and filters or non-GUI clients that
// are our own (not DirectShow's): frame stepping handed to a renderer, and
// an event callback for clients without a window.
#include "platform/DShow.h"

// Implemented by a renderer that can step frames while paused. The graph's
// IVideoFrameStep passes to the first renderer exposing it.
//
// Threads: the graph calls every method on its control thread, with the
// graph paused. The renderer presents the frames on its streaming thread and
// then sends EC_STEP_COMPLETE through its IMediaEventSink: param1 FALSE (not
// cancelled), param2 the stream time of the last frame presented (its start
// time, relative to the position of the last seek). The graph's paused
// position follows that time. A cancelled step sends param1 TRUE and the
// stream time of the frame on display. Stepping backwards is a seek, not a
// step.
struct IFrameStepTarget : IUnknown {
    // Presents the next `frames` (>= 1) frames; returns at once.
    // S_FALSE: not possible now (not paused, or at end of stream).
    virtual HRESULT StepFrames(LONG frames) = 0;
    virtual HRESULT CancelStepFrames() = 0;
};

// Receives every event the graph queues, on the thread that raised it (a
// streaming thread or the control thread), after it was queued for
// IMediaEvent and posted to the notify window. The callback must return
// quickly and must not call IMediaControl or set the callback from inside.
using LUMO_GRAPH_EVENT_CALLBACK = void (*)(void* context, LONG code, LONG_PTR param1, LONG_PTR param2);

// Exposed by the graph manager.
struct IGraphEventHook : IUnknown {
    // Replaces the callback (null removes it). Returns once no call of the
    // previous callback is in progress, so its context may go away then.
    virtual HRESULT SetEventCallback(LUMO_GRAPH_EVENT_CALLBACK callback, void* context) = 0;
};

LUMO_GUID(IID_IFrameStepTarget, 0x6A3C2F41, 0x7D0B, 0x4C1E, 0x9A, 0x52, 0x3B, 0x8E, 0x10, 0xC4, 0x77, 0x21);
LUMO_GUID(IID_IGraphEventHook, 0x6A3C2F42, 0x7D0B, 0x4C1E, 0x9A, 0x52, 0x3B, 0x8E, 0x10, 0xC4, 0x77, 0x21);
LUMO_DECLARE_IID(IFrameStepTarget, IID_IFrameStepTarget);
LUMO_DECLARE_IID(IGraphEventHook, IID_IGraphEventHook);
