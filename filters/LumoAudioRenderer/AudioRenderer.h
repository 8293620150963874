#pragma once
// The audio renderer: PCM to a PulseAudio stream, or to the silent output
// when no sound server answers. It is the graph's reference clock: while
// it plays, its time follows the samples played; otherwise (stopped,
// paused, nothing queued) it runs on with the system clock. It never goes
// backwards: when the sound is behind, the clock waits for it.
//
// The MIDI class is the same filter in a mode that takes no media type:
// MIDI is not rendered here.
//
// Threads and locks:
// - DoRenderSample runs on the streaming thread (stream lock held): it
//   waits under mutex_ while paused, then writes to the output without it.
// - Run, Pause, Stop, flushes and Unblock come from the control thread;
//   GetTime from any thread (the graph, the video renderer's streaming
//   thread); IBasicAudio from client threads.
// - mutex_ guards mode_, generation_, flushing_, output_, the stream base and the clock
//   state. The output has its own lock (taken inside mutex_ by GetTime and
//   the control calls; Write runs without mutex_). The output is created
//   and destroyed with the state lock and mutex_ held, never while a sample
//   is in work. Lock order: state lock -> mutex_ -> output lock.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "AudioOutput.h"
#include "platform/RendererFilter.h"

namespace lumo::audio {

// Volume in hundredths of a decibel (-10000..0) as a linear gain; -10000 is
// silence.
double VolumeToGain(LONG volume);
// The PCM layout of an audio type we play; false for others.
bool PcmFormatOf(const AM_MEDIA_TYPE& mt, PcmFormat* out);
// Scales samples in place by the gain.
void ApplyGain(const PcmFormat& format, uint8_t* data, size_t size, double gain);

class CLumoAudioRenderer final : public CBaseRenderer,
                                 public IReferenceClock,
                                 public IBasicAudio,
                                 public IAMResourceControl {
public:
    CLumoAudioRenderer(IUnknown* outer, REFCLSID clsid, HRESULT* hr);
    ~CLumoAudioRenderer() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    static CUnknown* CreateSound(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateMidi(IUnknown* outer, HRESULT* hr);

    // CBaseRenderer
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    void Unblock() override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // IReferenceClock
    HRESULT GetTime(REFERENCE_TIME* time) override;

    // IBasicAudio
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;
    HRESULT put_Balance(LONG balance) override;
    HRESULT get_Balance(LONG* balance) override;

    // IAMResourceControl: nothing to reserve.
    HRESULT Reserve(DWORD flags, void* reserved) override;

    // "pulse", "silent", or "" while no output is open.
    const char* OutputName();

private:
    enum class Mode { Stopped, Paused, Running };

    const bool midi_;
    PcmFormat format_;  // set while stopped, read on the streaming thread

    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Stopped;
    uint64_t generation_ = 0;  // bumped by stop and flush
    bool flushing_ = false;    // between begin and end of a flush: samples are dropped
    std::unique_ptr<AudioOutput> output_;
    bool haveBase_ = false;
    REFERENCE_TIME streamBase_ = 0;  // stream time of the first byte written
    REFERENCE_TIME lastTime_ = 0;    // the clock's last answer
    int64_t lastSystem_ = 0;         // system time of that answer

    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
};

}  // namespace lumo::audio
