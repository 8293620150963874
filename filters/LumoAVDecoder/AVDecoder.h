#pragma once
// What the video and the audio decoder share: the codec opened from the
// input type, packets in, frames out, flushes, the drain at the end, damaged
// input and a new input type on a sample.
//
// Threads and locks (see CodecTransform.h): the control thread connects pins
// (CheckInputType, SetMediaType, GetMediaType, DecideBufferSize) and opens
// and closes the codec in StartStreaming / StopStreaming while no sample is
// in work; Process, Drain, Flush and OnNewSegment run on the streaming
// thread (Flush also at Stop) under the codec lock of the base, which is
// what guards every member below that changes while streaming. The codec's
// own frame threads live inside the codec context.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CodecSetup.h"
#include "media/ffmpeg/AvHolders.h"
#include "platform/CodecTransform.h"

namespace lumo::decoder {

class CAVDecoder : public CCodecTransform {
public:
    CAVDecoder(const char* objectName, IUnknown* outer, REFCLSID clsid, AVMediaType kind, const char* logName);
    ~CAVDecoder() override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    HRESULT Process(IMediaSample* input) override;
    HRESULT Drain() override;
    void Flush() override;
    HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Errors seen in the input since the run began (for tests).
    int DecodeErrors() const { return decodeErrors_.load(); }

protected:
    // One decoded frame; `start` is its time relative to the segment (from
    // the codec's best-effort time stamp, else following the last frame).
    // S_FALSE when nothing was delivered (a preroll frame).
    virtual HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool preroll, bool discontinuity) = 0;
    // The input type changed (connection or a new type on a sample).
    virtual void OnInputSetup(const CodecSetup& setup, const AVCodecContext* probe) = 0;
    // After a flush: forget what the output side holds.
    virtual void ResetOutput() {}
    // The codec's threads: frame threads for video, none for audio.
    virtual void ConfigureThreads(AVCodecContext* context) = 0;
    // The end of the last frame delivered, the start of the next one by default.
    REFERENCE_TIME nextStart_ = 0;

    const CodecSetup& Setup() const { return setup_; }
    // Frames that are decoded only to decode what follows.
    static bool IsPreroll(bool preroll, REFERENCE_TIME stop) { return preroll || stop <= 0; }
    // Writes a line to the debug output once per run.
    void ReportOnce(const std::string& what);

private:
    Status Open();
    void Close();
    HRESULT Decode(const uint8_t* data, size_t size, int64_t pts, int64_t duration, bool key);
    HRESULT ReceiveFrames();
    void DecodeError(int averror);
    HRESULT TakeVorbisHeader(const uint8_t* data, size_t size);
    HRESULT ChangeInput();

    const AVMediaType kind_;
    const std::string logName_;
    CodecSetup setup_;
    media::CodecContextPtr codec_;
    media::PacketPtr packet_;
    media::FramePtr frame_;
    std::vector<uint8_t> buffer_;  // the packet with FFmpeg's padding
    std::vector<uint8_t> annexB_;
    std::vector<std::vector<uint8_t>> vorbisHeaders_;
    std::set<int64_t> prerollTimes_;  // inputs that carried the preroll flag
    bool waitForKey_ = false;
    bool discontinuity_ = true;
    bool reported_ = false;
    std::atomic<int> decodeErrors_{0};
};

}  // namespace lumo::decoder
