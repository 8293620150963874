#pragma once
// Where the audio renderer's samples go: a PulseAudio stream, or, when no
// sound server answers, a silent output that takes the samples at the rate
// a sound card would.
//
// Threads: Write runs on the renderer's streaming thread and may block while
// the output is full. SetPaused, Flush, Abort and the counters are called
// from control threads and from the clock (any thread). Each output guards
// its state with its own lock; none calls back into the renderer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/formats/PcmFormat.h"

namespace lumo::audio {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Queues every byte, waiting while the output is full. False when
    // aborted (or the output failed).
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    // A paused output keeps what it holds and plays nothing. Outputs start
    // paused.
    virtual void SetPaused(bool paused) = 0;
    // Ends a Write in progress; later writes fail until Flush.
    virtual void Abort() = 0;
    // Drops what is queued and starts counting from 0 again.
    virtual void Flush() = 0;
    // Bytes queued and bytes played since the last flush (played <= written).
    virtual uint64_t WrittenBytes() = 0;
    virtual uint64_t PlayedBytes() = 0;
    virtual const char* Name() const = 0;
};

// Holds about bufferMs of samples and plays them in real time into nothing.
std::unique_ptr<AudioOutput> OpenSilentOutput(const PcmFormat& format, int bufferMs);
// One PulseAudio playback stream with the given target latency; null when
// no sound server answers or the format is not playable.
std::unique_ptr<AudioOutput> OpenPulseOutput(const PcmFormat& format, int latencyMs);

}  // namespace lumo::audio
