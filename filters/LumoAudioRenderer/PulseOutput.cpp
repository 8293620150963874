// The PulseAudio output: one playback stream on a threaded main loop.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

#include "AudioOutput.h"

namespace lumo::audio {

namespace {

// Threads: PulseAudio's loop thread runs the callbacks, which only signal.
// Every other call takes the loop's lock (pa_threaded_mainloop_lock), which
// guards the stream and the counters.
class PulseOutput final : public AudioOutput {
public:
    // Stops the loop thread first, so no callback runs while the stream and context are released.
    // Each step checks what Open got as far as, so a half-opened output also cleans up.
    ~PulseOutput() override {
        if (started_) pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    // Maps the sample kind to a little-endian PulseAudio format, then creates the loop and
    // context, connects, and starts the loop thread. Under the loop lock it then waits for the
    // context and the stream to become ready. Any failure returns false and leaves cleanup to the
    // destructor.
    bool Open(const PcmFormat& format, int latencyMs) {
        spec_.rate = format.rate;
        spec_.channels = uint8_t(format.channels);
        switch (format.kind) {
        case SampleKind::Float32: spec_.format = PA_SAMPLE_FLOAT32LE; break;
        case SampleKind::UInt8: spec_.format = PA_SAMPLE_U8; break;
        case SampleKind::Int16: spec_.format = PA_SAMPLE_S16LE; break;
        case SampleKind::Int24: spec_.format = PA_SAMPLE_S24LE; break;
        case SampleKind::Int32: spec_.format = PA_SAMPLE_S32LE; break;
        default: return false;
        }
        if (!pa_sample_spec_valid(&spec_)) return false;

        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "JRFCreator");
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseOutput::OnContextState, this);
        // Never start a sound server of our own.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        // Set only once the thread runs, so the destructor stops only a loop that was started.
        started_ = true;

        // pa_threaded_mainloop_wait must be called with the loop lock held; the state callbacks
        // signal it.
        pa_threaded_mainloop_lock(loop_);
        bool ok = WaitContextReady() && OpenStream(latencyMs);
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    bool Write(const uint8_t* data, size_t size) override {
        pa_threaded_mainloop_lock(loop_);
        while (size > 0) {
            // Checked on every pass, so an Abort made while this thread waits ends the write as
            // soon as it wakes.
            if (aborted_ || !StreamGood()) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            const size_t room = pa_stream_writable_size(stream_);
            // size_t(-1) is the library's error result. Both it and a full buffer wait until a
            // write callback, a state change or Abort signals.
            if (room == 0 || room == size_t(-1)) {
                pa_threaded_mainloop_wait(loop_);
                continue;
            }
            // Writes as much as fits: with 1000 bytes pending and 600 writable, 600 go now and the
            // loop waits for room for the rest.
            const size_t take = std::min(room, size);
            if (pa_stream_write(stream_, data, take, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            data += take;
            size -= take;
            // written_ counts the bytes the stream has accepted since the last flush; PlayedBytes
            // works from it.
            written_ += take;
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }
    void SetPaused(bool paused) override {
        pa_threaded_mainloop_lock(loop_);
        // Corking halts playback on the server while keeping the stream's queued data; the
        // operation's result is not awaited.
        if (pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
    }
    void Abort() override {
        pa_threaded_mainloop_lock(loop_);
        aborted_ = true;
        // Wakes a Write waiting in pa_threaded_mainloop_wait so that it sees aborted_.
        pa_threaded_mainloop_signal(loop_, 0);
        pa_threaded_mainloop_unlock(loop_);
    }
    void Flush() override {
        pa_threaded_mainloop_lock(loop_);
        // Drops the server's queued data and resets both counters and the abort, so played bytes
        // count from 0 again.
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        written_ = played_ = 0;
        aborted_ = false;
        pa_threaded_mainloop_unlock(loop_);
    }
    uint64_t WrittenBytes() override {
        pa_threaded_mainloop_lock(loop_);
        const uint64_t w = written_;
        pa_threaded_mainloop_unlock(loop_);
        return w;
    }
    // What was written minus what still waits in the server's buffers.
    uint64_t PlayedBytes() override {
        pa_threaded_mainloop_lock(loop_);
        pa_usec_t latency = 0;
        int negative = 0;
        // The latency is the time still buffered ahead of the speaker. Example: at 176400 bytes
        // per second, 80000 microseconds is 14112 bytes, so 176400 written gives 162288 played. A
        // negative latency counts as nothing waiting, and a failed query keeps the last value.
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            const uint64_t waiting = negative ? 0 : pa_usec_to_bytes(latency, &spec_);
            const uint64_t played = written_ > waiting ? written_ - waiting : 0;
            // played_ never decreases and never exceeds written_, which keeps the renderer's clock
            // from stepping back.
            played_ = std::max(played_, std::min(played, written_));
        }
        const uint64_t p = played_;
        pa_threaded_mainloop_unlock(loop_);
        return p;
    }
    const char* Name() const override { return "pulse"; }

private:
    // The callbacks run on the loop thread and only signal, waking whichever thread waits under
    // the loop lock.
    static void OnContextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }
    static void OnStreamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }
    static void OnStreamWrite(pa_stream*, size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }

    // Under the loop lock.
    bool WaitContextReady() {
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(s)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }
    bool StreamGood() const { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }
    bool OpenStream(int latencyMs) {
        stream_ = pa_stream_new(context_, "Playback", &spec_, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::OnStreamWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // tlength is latencyMs expressed in bytes and is the target buffer size; the fields set to
        // -1 leave their value to the server.
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMs) * 1000, &spec_));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        // Automatic timing updates with interpolation keep pa_stream_get_latency answering without
        // explicit queries. Starting corked keeps the stream silent until SetPaused(false), as
        // AudioOutput requires.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                             PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
        // Waits under the loop lock until the stream is ready or has reached a failed or
        // terminated state.
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(s)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    pa_sample_spec spec_{};
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    uint64_t written_ = 0;
    uint64_t played_ = 0;
    bool aborted_ = false;
    bool started_ = false;
};

}  // namespace

// On failure the partly opened output is destroyed here, and its destructor releases whatever Open
// created.
std::unique_ptr<AudioOutput> OpenPulseOutput(const PcmFormat& format, int latencyMs) {
    auto out = std::make_unique<PulseOutput>();
    if (!out->Open(format, latencyMs)) return nullptr;
    return out;
}

}  // namespace lumo::audio
