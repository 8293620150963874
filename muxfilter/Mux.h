#pragma once
// The mux engine's interfaces: CMux, driven by its owner (the mux filter),
// and CMuxNotify, through which the engine hands its owner the bytes of the
// file and the end of a run.
#include <cstdint>

#include "JRFFormat.h"
#include "JRF_VideoTag.h"
#include "MuxStreamDesc.h"
#include "muxfilter/JRFByteStream.h"
#include "platform/WinTypes.h"

// Implemented by the engine's owner. Every call comes from the mux thread.
class CMuxNotify {
public:
    virtual ~CMuxNotify() = default;
    // The run is over: the streams ended by themselves and the file was
    // finalized (useStored false), or the run was stopped (useStored true;
    // its finalizing writes may have been refused).
    virtual void OnComplete(bool useStored) = 0;
    // Stores `length` bytes at file offset `position`. A negative result
    // ends the run (E_DISK_FULL for a full medium).
    virtual HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) = 0;
    // Stores the spans back to back from `position` (a packet's header and
    // payload); the default hands them to WriteAt one by one.
    virtual HRESULT WriteAtv(uint64_t position, const JRFByteSpan* spans, size_t count) {
        return WriteSpansInTurn(position, spans, count,
                                [this](uint64_t p, uint32_t n, const uint8_t* d) { return WriteAt(p, n, d); });
    }
    // Stores whatever the owner still holds back of the earlier writes:
    // after the head chunks, when the mux thread waits for packets or is
    // paused, and last for a finalized file.
    virtual HRESULT Flush() { return S_OK; }
    // A write failed while the run was not being stopped: the run has ended
    // unfinished, no OnComplete follows, and Deliver returns `error` until
    // the next Start.
    virtual void OnWriteError(HRESULT error) = 0;
};

class CMux {
public:
    // Result of the per-stream operations for an index that names no stream.
    static constexpr int kNoStream = -1;
    // Start: a stream that cannot be prepared (a kind other than video or
    // audio, an audio sample rate of 0).
    static constexpr int kBadStream = -1;

    virtual ~CMux() = default;

    virtual int StreamCount() = 0;
    // Adds a stream with a copy of `desc` (an empty description when null)
    // and the two values of `extra` (-1, -1 when null). The new index, or -1.
    virtual int AddStream(const MUX_STREAM_DESC* desc, const int32_t* extra) = 0;
    // Later indices move down by one. 0, also for an unknown index.
    virtual int RemoveStream(int index) = 0;
    virtual int GetStreamExtra(int index, int32_t* extra) = 0;  // two values
    virtual int GetStreamDesc(int index, MUX_STREAM_DESC* desc) = 0;
    virtual int SetStreamDesc(int index, const MUX_STREAM_DESC* desc) = 0;
    // Copies one sample into a packet of the stream's pool and queues it;
    // waits while the pool has no free packet. 0 (also when the sample is
    // dropped because the run is stopping), kNoStream, E_POINTER,
    // E_OUTOFMEMORY (no packet can be had), or the output's write error after
    // the run failed.
    virtual int Deliver(int index, const uint8_t* data, uint32_t size, int64_t time, bool sync, bool discontinuity) = 0;
    // Packets already queued are still written. 1, or kNoStream.
    virtual int EndOfStream(int index) = 0;
    // Wakes every thread waiting for a packet of the stream; from now on a
    // Deliver polls instead of waiting. 0, or kNoStream.
    virtual int Unblock(int index) = 0;
    // Drops the stream's queued packets unwritten. 0, or kNoStream.
    virtual int FlushStream(int index) = 0;
    // Whether the stream takes part in the next run. 0, or kNoStream.
    virtual int SetEnabled(int index, bool enabled) = 0;
    // Prepares the enabled streams and starts the mux thread. 0; kBadStream,
    // E_OUTOFMEMORY, or E_FAIL when the thread cannot be started. Nothing
    // runs after a failed Start.
    virtual int Start() = 0;
    virtual int SetPaused(bool paused) = 0;
    // Stops the mux thread (it finalizes the file and reports OnComplete(true)
    // when it was still running) and releases every waiting Deliver. 0.
    virtual int Stop() = 0;
    // Copies the tag for the file's attachment chunk; false when the tag does
    // not fit the format or memory runs out.
    virtual bool AddAttachment(const JRF_VideoTag& tag) = 0;
    virtual bool ClearAttachments() = 0;
    // The film hash and film name of the file's information chunk. They stay
    // set across runs and are taken when the file is finalized.
    virtual bool SetInfoBlock(const uint8_t (&filmHash)[lumo::jrf::kInfoHashSize]) = 0;
    virtual bool SetInfoName(const uint8_t (&filmName)[lumo::jrf::kInfoNameSize]) = 0;
    // The target of the file's bytes and of the run's end (not owned).
    virtual int SetByteSink(CMuxNotify* notify) = 0;
    // Its low byte becomes byte 13 of the next file head. 0.
    virtual int SetHeaderFlag(int32_t value) = 0;
    // Finalizes the current file outside a run; E_UNEXPECTED while the mux
    // thread is running.
    virtual int Finalize() = 0;
};
