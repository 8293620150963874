#pragma once
// A container opened with libavformat: its streams with their media types,
// the stream each output pin carries, packets with times in 100-ns units and
// seeking to the key frame at or before a time.
//
// Threads: one thread at a time opens, reads, seeks and closes (the splitter's
// demux thread, or the control thread while that thread is stopped).
// RequestStop and StopRequested may be called from any thread: a requested stop
// makes a blocking FFmpeg call return E_ABORT soon, so a stop never waits for a
// stuck read. No lock; the stop flag is atomic.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "media/ffmpeg/AvHolders.h"
#include "platform/MediaType.h"
#include "platform/Status.h"

namespace lumo::avsource {

enum class StreamKind { Video, Audio, Subtitle, Other };

// Times unknown to the container.
constexpr REFERENCE_TIME kNoTime = INT64_MIN;

struct StreamEntry {
    int index = -1;  // FFmpeg's stream index, also the packets' stream number
    StreamKind kind = StreamKind::Other;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::string language;  // ISO-639 code as the container gives it; empty when none
    std::string title;     // UTF-8; empty when none
    bool isDefault = false;
    bool hasMediaType = false;  // false: no pin can carry it
    CMediaType mediaType;
    // Sent in band ahead of the stream's first packet (Vorbis headers).
    std::vector<std::vector<uint8_t>> headers;
};

struct DemuxPacket {
    int stream = -1;
    REFERENCE_TIME start = kNoTime;   // presentation time relative to StartTime()
    REFERENCE_TIME stop = kNoTime;    // start + duration when both are known
    REFERENCE_TIME decode = kNoTime;  // decoding time relative to StartTime()
    bool key = false;
    bool corrupt = false;
    media::PacketPtr packet;  // the data
    const uint8_t* Data() const { return packet ? packet->data : nullptr; }
    size_t Size() const { return packet && packet->size > 0 ? size_t(packet->size) : 0; }
};

class AvDemuxer {
public:
    AvDemuxer();
    ~AvDemuxer();
    AvDemuxer(const AvDemuxer&) = delete;
    AvDemuxer& operator=(const AvDemuxer&) = delete;

    // Opens and probes. A failure leaves the demuxer closed with the reason.
    Status OpenFile(const std::string& utf8Path);
    // Reads through `source`; nameHint (a file name) helps the format probe.
    Status OpenSource(std::shared_ptr<ByteSource> source, const std::string& nameHint = {});
    void Close();
    bool IsOpen() const { return bool(format_); }

    void RequestStop() { stop_.store(true); }
    void ClearStop() { stop_.store(false); }
    bool StopRequested() const { return stop_.load(); }

    // Every stream of the file, in FFmpeg's order (entry i has index i).
    const std::vector<StreamEntry>& Streams() const { return streams_; }
    const StreamEntry* Find(int index) const;
    // The streams of one kind that have a media type, for the stream selection.
    std::vector<const StreamEntry*> StreamsOf(StreamKind kind) const;
    // The stream a pin of that kind carries: at most one video, one audio and
    // one subtitle stream; -1 for none.
    int Picked(StreamKind kind) const;
    // Another stream of the same kind for that pin; E_INVALIDARG for a stream
    // of another kind or without a media type.
    Status Pick(StreamKind kind, int index);
    // The pin a packet of `stream` goes to; Other when no pin carries it.
    StreamKind PinOf(int stream) const;
    const AVStream* Stream(int index) const;

    const char* FormatName() const;
    REFERENCE_TIME StartTime() const { return start_; }  // the zero of packet times
    REFERENCE_TIME Duration() const;                     // 0 when unknown
    int64_t BitRate() const;                             // bits per second, 0 when unknown

    // The next packet of any stream. At the end of the file the result is a
    // success without a packet and AtEnd() is true; a read error (a damaged or
    // cut file) also ends the file, with its reason in LastError(). A failure
    // only when stopped or not open.
    Status ReadPacket(DemuxPacket& out);
    bool AtEnd() const { return ended_ && pending_.empty(); }
    const Status& LastError() const { return lastError_; }

    // Positions on the key frame of the picked video stream (else the picked
    // audio stream) at or before `target` (100 ns from StartTime()); the next
    // packets start there.
    Status Seek(REFERENCE_TIME target);

private:
    struct Io;
    Status Open(const char* url, std::unique_ptr<Io> io);
    Status Probe();
    Status ReadRaw(DemuxPacket& out);
    int SeekStream() const;
    int SeekToStart(int stream);
    REFERENCE_TIME ToTime(int64_t ts, AVRational base) const;
    static int Interrupt(void* opaque);

    std::atomic<bool> stop_{false};
    // Destroyed after format_: FFmpeg reads through io_ until it closes.
    std::unique_ptr<Io> io_;
    media::IoContextPtr ioContext_;
    media::InputFormatPtr format_;
    std::vector<StreamEntry> streams_;
    int picked_[3] = {-1, -1, -1};
    REFERENCE_TIME start_ = 0;
    std::deque<DemuxPacket> pending_;  // read ahead by Seek
    bool ended_ = false;
    Status lastError_;
};

}  // namespace lumo::avsource
