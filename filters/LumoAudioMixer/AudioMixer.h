#pragma once
// The audio mixer: two or more PCM inputs (a new input pin appears when the
// last one is connected), one output of the same format. Inputs are placed
// by their time stamps, summed, and saturated at full scale (no wrap-around).
// Every input must have the format of the first one connected (rate,
// channels, sample kind, speakers); others are refused at connection.
// Output runs as far as every connected input that has not ended has data;
// end of stream goes downstream once every connected input has ended.
//
// Threads and locks:
// - Each input's upstream streaming thread calls Receive / EndOfStream /
//   NewSegment (inside that pin's stream lock). It appends under mixMutex_,
//   then mixes and delivers under deliverMutex_ (taking mixMutex_ only to
//   cut each chunk), and waits on mixChanged_ while it is more than a second
//   ahead of the output.
// - BeginFlush, EndFlush and Stop run on the control thread. BeginFlush and
//   Unblock take mixMutex_ only (never deliverMutex_), so a thread blocked
//   in Deliver is released by the flush passed downstream.
// Lock order: input stream lock -> deliverMutex_ -> mixMutex_. The state
// lock is never taken by the streaming threads.
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "LumoClassIds.h"
#include "media/formats/PcmFormat.h"
#include "platform/BaseFilter.h"
#include "platform/PosPassThru.h"

namespace lumo::audio {

class CAudioMixer;

class CMixerInputPin final : public CBaseInputPin {
public:
    CMixerInputPin(CAudioMixer* mixer, int index, HRESULT* hr, LPCWSTR name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* pin) override;
    int Index() const { return index_; }

protected:
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndOfStream() override;
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT OnBeginFlush() override;
    HRESULT OnEndFlush() override;
    void Unblock() override;

private:
    CAudioMixer* mixer_;
    int index_;
};

class CMixerOutputPin final : public CBaseOutputPin {
public:
    CMixerOutputPin(CAudioMixer* mixer, HRESULT* hr);
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CAudioMixer* mixer_;
    std::unique_ptr<CPosPassThru> seeking_;  // to the first input's upstream
};

class CAudioMixer final : public CBaseFilter {
public:
    static constexpr int kMaxInputs = 16;

    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    CAudioMixer(IUnknown* outer, HRESULT* hr);
    ~CAudioMixer() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // Connection (control thread, state lock held).
    // The format every pin must have: that of a connected input, if any.
    bool ConnectedFormat(PcmFormat* format, const CBasePin* except) const;
    void InputConnected(int index);

    // Streaming (see the header comment).
    HRESULT Receive(int index, IMediaSample* sample);
    HRESULT EndOfStream(int index);
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT BeginFlush();
    HRESULT EndFlush(int index);
    void Unblock();

    // Frames each input delivered but not yet mixed may lead the output by.
    int64_t MaxLead() const { return format_.rate; }

private:
    struct Input {
        std::vector<float> pending;  // interleaved frames from `base` on
        int64_t base = 0;            // frame number of pending[0]
        bool ended = false;
        int64_t End(int channels) const { return base + int64_t(pending.size()) / channels; }
    };

    CMixerInputPin* InputAt(int i) const { return inputs_[size_t(i)].get(); }
    bool IsConnectedInput(int i) const { return InputAt(i)->IsConnected(); }
    // Under deliverMutex_: mixes and delivers what every input has, and end
    // of stream when all ended.
    HRESULT MixAvailable();
    void ResetStreams();

    CCritSec stateLock_;
    std::array<std::unique_ptr<CMixerInputPin>, kMaxInputs> inputs_;
    std::atomic<int> inputCount_{0};
    std::unique_ptr<CMixerOutputPin> output_;

    PcmFormat format_{};  // set at Pause from Stopped, read by streaming threads

    std::mutex deliverMutex_;
    std::mutex mixMutex_;
    std::condition_variable mixChanged_;
    std::array<Input, kMaxInputs> streams_;  // mixMutex_
    int64_t mixed_ = 0;                      // mixMutex_: frames delivered
    bool endSent_ = false;                   // mixMutex_
    bool segmentSent_ = false;               // mixMutex_
    int flushing_ = 0;                       // mixMutex_: inputs inside a flush
    std::vector<float> chunk_;               // deliverMutex_
};

}  // namespace lumo::audio
