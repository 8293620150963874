/*
 * Opens a container with libavformat, reading either through FFmpeg's own protocols or through a
 * ByteSource behind custom AVIO callbacks, then builds a StreamEntry for each stream and picks at
 * most one video, audio and subtitle stream for the pins. ReadPacket hands out packets from
 * av_read_frame with times in 100-ns units counted from the container start. Seek repositions
 * FFmpeg, then reads ahead and queues the packets from the chosen key frame in pending_, which
 * ReadPacket drains before it reads more. The atomic stop_ flag is checked by the interrupt
 * callback, by Io::Read and by the entry points, so a stop can cut a blocking call short. Open
 * calls Close first, and every open failure also ends in Close.
 */
#include "AvDemuxer.h"

#include <algorithm>
#include <cstring>

#include "MediaTypes.h"
#include "media/ffmpeg/AvError.h"
#include "media/ffmpeg/AvIo.h"

namespace lumo::avsource {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// A time base of 1/UNITS, so rescaling into it gives 100-ns counts: a pts of 90000 in a 1/90000
// base becomes 10,000,000.
constexpr AVRational kUnits{1, int(UNITS)};
// How far Seek reads ahead to find the last key frame at or before the target.
constexpr size_t kSeekScanPackets = 4096;
constexpr size_t kSeekScanBytes = 64 << 20;
// With a one-second step, the tries back off 0, 1, 3, 7 and 15 seconds before the target, and the
// sixth try starts from the beginning of the file.
constexpr int kSeekAttempts = 6;

// The index into picked_. SeekStream reads slots 0 and 1 directly, so this order must hold; Other
// gives -1, which callers check before they index.
int KindSlot(StreamKind kind) {
    switch (kind) {
    case StreamKind::Video: return 0;
    case StreamKind::Audio: return 1;
    case StreamKind::Subtitle: return 2;
    default: return -1;
    }
}

StreamKind KindOf(const AVStream& st) {
    switch (st.codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // Attached pictures are video by codec type but count as Other, so Probe gives them no
        // media type and no pin picks them.
        return st.disposition & AV_DISPOSITION_ATTACHED_PIC ? StreamKind::Other : StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO: return StreamKind::Audio;
    case AVMEDIA_TYPE_SUBTITLE: return StreamKind::Subtitle;
    default: return StreamKind::Other;
    }
}

AVMediaType MediaTypeOf(StreamKind kind) {
    switch (kind) {
    case StreamKind::Video: return AVMEDIA_TYPE_VIDEO;
    case StreamKind::Audio: return AVMEDIA_TYPE_AUDIO;
    case StreamKind::Subtitle: return AVMEDIA_TYPE_SUBTITLE;
    default: return AVMEDIA_TYPE_UNKNOWN;
    }
}

// The presentation time that places a packet, else its decoding time.
REFERENCE_TIME PlaceOf(const DemuxPacket& p) { return p.start != kNoTime ? p.start : p.decode; }

}  // namespace

// The custom I/O over a ByteSource.
struct AvDemuxer::Io {
    std::shared_ptr<ByteSource> source;
    int64_t position = 0;
    const std::atomic<bool>* stop = nullptr;

    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* io = static_cast<Io*>(opaque);
        // AVERROR_EXIT makes av_read_frame fail with that same code, which ReadRaw reports as a
        // stop instead of ending the file.
        if (io->stop->load()) return AVERROR_EXIT;
        const int64_t n = io->source->Read(io->position, size, buffer);
        if (n < 0) return AVERROR(EIO);
        // A zero-byte read must reach FFmpeg as AVERROR_EOF.
        if (n == 0) return AVERROR_EOF;
        io->position += n;
        return int(n);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* io = static_cast<Io*>(opaque);
        return media::AvioSeek(io->position, io->source->Length(), offset, whence);
    }
};

AvDemuxer::AvDemuxer() = default;
AvDemuxer::~AvDemuxer() { Close(); }

void AvDemuxer::Close() {
    pending_.clear();
    // The input is closed before ioContext_ and io_ are released, because closing it may still
    // read through them.
    format_.reset();
    ioContext_.reset();
    io_.reset();
    streams_.clear();
    std::fill(std::begin(picked_), std::end(picked_), -1);
    start_ = 0;
    ended_ = false;
    lastError_ = Status::Ok();
}

// FFmpeg polls this during blocking calls; a nonzero result makes the call give up with
// AVERROR_EXIT.
int AvDemuxer::Interrupt(void* opaque) { return static_cast<AvDemuxer*>(opaque)->stop_.load() ? 1 : 0; }

Status AvDemuxer::OpenFile(const std::string& utf8Path) {
    if (utf8Path.empty()) return Status::Fail(E_INVALIDARG, "no file name");
    // Through the byte source, which opens regular files only.
    HRESULT hr = S_OK;
    // Through Io rather than FFmpeg's file protocol, so every read also checks the stop flag; the
    // path still serves as the name hint.
    std::shared_ptr<FileByteSource> source = FileByteSource::Open(utf8Path, &hr);
    if (!source) return Status::Fail(hr, "cannot open " + utf8Path);
    return OpenSource(std::move(source), utf8Path);
}

Status AvDemuxer::OpenSource(std::shared_ptr<ByteSource> source, const std::string& nameHint) {
    if (!source) return Status::Fail(E_POINTER, "no byte source");
    auto io = std::make_unique<Io>();
    io->source = std::move(source);
    io->stop = &stop_;
    return Open(nameHint.c_str(), std::move(io));
}

Status AvDemuxer::Open(const char* url, std::unique_ptr<Io> io) {
    // An earlier file is dropped first, so a failed Open never leaves the old one half in place.
    Close();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Status::Fail(E_OUTOFMEMORY, "no format context");
    raw->interrupt_callback.callback = &AvDemuxer::Interrupt;
    raw->interrupt_callback.opaque = this;
    if (io) {
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (buffer)
            ioContext_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, io.get(), &Io::Read, nullptr, &Io::Seek));
        if (!ioContext_) {
            // The I/O context was never made, so the buffer is still this code's to free.
            av_free(buffer);
            avformat_free_context(raw);
            return Status::Fail(E_OUTOFMEMORY, "no I/O context");
        }
        // io_ takes the Io only once the I/O context exists; the context keeps a raw pointer to
        // it, so io_ must outlive both ioContext_ and format_.
        io_ = std::move(io);
        raw->pb = ioContext_.get();
        // With this flag, closing the input leaves pb alone, and ioContext_ frees it.
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure avformat_open_input frees the context itself.
    const int r = avformat_open_input(&raw, url, nullptr, nullptr);
    // raw is already freed by avformat_open_input here, so format_ never held it; Close still
    // drops ioContext_ and io_.
    if (r < 0) {
        Status s = media::AvStatus(r, "cannot open the file");
        Close();
        return s;
    }
    format_.reset(raw);
    if (Status s = Probe(); !s) {
        Close();
        return s;
    }
    return {};
}

Status AvDemuxer::Probe() {
    AVFormatContext* fc = format_.get();
    const int r = avformat_find_stream_info(fc, nullptr);
    if (r < 0) return media::AvStatus(r, "cannot read the streams");
    // An interrupted probe returns what it found so far.
    if (stop_.load()) return Status::Fail(E_ABORT, "stopped while reading the streams");
    // The container start time is in microseconds: 1,400,000 gives 14,000,000. ToTime subtracts
    // it, so packet times count from the container start.
    start_ = fc->start_time != AV_NOPTS_VALUE ? av_rescale_q(fc->start_time, AV_TIME_BASE_Q, kUnits) : 0;
    streams_.resize(fc->nb_streams);
    bool any = false;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream& st = *fc->streams[i];
        StreamEntry& e = streams_[i];
        e.index = int(i);
        e.kind = KindOf(st);
        e.codec = st.codecpar->codec_id;
        const StreamFacts facts = FactsOf(st);
        e.language = facts.language;
        e.title = facts.title;
        e.isDefault = (st.disposition & AV_DISPOSITION_DEFAULT) != 0;
        if (e.kind == StreamKind::Other) continue;
        // A stream is deliverable only if both its media type and its in-band header split
        // succeed; the reason for either failure is dropped.
        e.hasMediaType =
            bool(MediaTypeFromCodec(*st.codecpar, facts, e.mediaType)) && bool(InBandHeaders(*st.codecpar, e.headers));
        // Resets whatever a failed builder left half set.
        if (!e.hasMediaType) e.mediaType.InitMediaType();
        any = any || e.hasMediaType;
    }
    if (!any) return Status::Fail(VFW_E_UNSUPPORTED_STREAM, "no stream of the file can be delivered");
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle}) {
        // FFmpeg's choice is kept only if it has this kind and is deliverable. Otherwise the first
        // deliverable stream of the kind is used, and with none the slot stays -1.
        const int best = av_find_best_stream(fc, MediaTypeOf(kind), -1, -1, nullptr, 0);
        if (best >= 0 && streams_[size_t(best)].kind == kind && streams_[size_t(best)].hasMediaType) {
            picked_[KindSlot(kind)] = best;
        } else if (auto list = StreamsOf(kind); !list.empty()) {
            picked_[KindSlot(kind)] = list.front()->index;
        }
    }
    return {};
}

const StreamEntry* AvDemuxer::Find(int index) const {
    if (index < 0 || size_t(index) >= streams_.size()) return nullptr;
    return &streams_[size_t(index)];
}

std::vector<const StreamEntry*> AvDemuxer::StreamsOf(StreamKind kind) const {
    std::vector<const StreamEntry*> out;
    for (const StreamEntry& e : streams_)
        if (e.kind == kind && e.hasMediaType) out.push_back(&e);
    return out;
}

int AvDemuxer::Picked(StreamKind kind) const {
    const int slot = KindSlot(kind);
    return slot < 0 ? -1 : picked_[slot];
}

Status AvDemuxer::Pick(StreamKind kind, int index) {
    const int slot = KindSlot(kind);
    const StreamEntry* e = Find(index);
    if (slot < 0 || !e || e->kind != kind || !e->hasMediaType)
        return Status::Fail(E_INVALIDARG, "stream " + std::to_string(index) + " cannot be carried by that pin");
    picked_[slot] = index;
    return {};
}

StreamKind AvDemuxer::PinOf(int stream) const {
    // The stream >= 0 test keeps -1 from matching empty slots, which also hold -1.
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle})
        if (stream >= 0 && picked_[KindSlot(kind)] == stream) return kind;
    return StreamKind::Other;
}

const AVStream* AvDemuxer::Stream(int index) const {
    if (!format_ || index < 0 || unsigned(index) >= format_->nb_streams) return nullptr;
    return format_->streams[index];
}

const char* AvDemuxer::FormatName() const { return format_ && format_->iformat ? format_->iformat->name : ""; }

REFERENCE_TIME AvDemuxer::Duration() const {
    if (!format_) return 0;
    // The container duration is used when it is known and positive; otherwise the longest stream
    // duration, each taken in its own time base.
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        return av_rescale_q(format_->duration, AV_TIME_BASE_Q, kUnits);
    REFERENCE_TIME longest = 0;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            longest = std::max(longest, av_rescale_q(st->duration, st->time_base, kUnits));
    }
    return longest;
}

int64_t AvDemuxer::BitRate() const { return format_ && format_->bit_rate > 0 ? format_->bit_rate : 0; }

REFERENCE_TIME AvDemuxer::ToTime(int64_t ts, AVRational base) const {
    if (ts == AV_NOPTS_VALUE) return kNoTime;
    // A stream that starts before the container start gets negative times. Example: pts 45000 in
    // 1/90000 with start_ 5,000,000 gives 0.
    return av_rescale_q(ts, base, kUnits) - start_;
}

Status AvDemuxer::ReadRaw(DemuxPacket& out) {
    out = DemuxPacket{};
    if (!format_) return Status::Fail(VFW_E_WRONG_STATE, "not open");
    // Past the end, each call succeeds with no packet until Seek clears ended_.
    if (ended_) return {};
    media::PacketPtr packet = media::MakePacket();
    if (!packet) return Status::Fail(E_OUTOFMEMORY, "no packet");
    const int r = av_read_frame(format_.get(), packet.get());
    if (r < 0) {
        // A stop does not end the file: ended_ stays false, so reading can go on after ClearStop.
        if (r == AVERROR_EXIT) return media::AvStatus(r, "stopped");
        ended_ = true;
        // EOF is a plain end. Any other error also ends the file, but its reason is kept for
        // LastError().
        if (r != AVERROR_EOF) lastError_ = media::AvStatus(r, "cannot read a packet");
        return {};
    }
    const AVStream* st = format_->streams[packet->stream_index];
    out.stream = packet->stream_index;
    out.start = ToTime(packet->pts, st->time_base);
    out.decode = ToTime(packet->dts, st->time_base);
    // Example: a 3003-tick packet in 1/90000 that starts at 0 stops at 333,667, since av_rescale_q
    // rounds to nearest.
    out.stop = out.start != kNoTime && packet->duration > 0
                   ? out.start + av_rescale_q(packet->duration, st->time_base, kUnits)
                   : kNoTime;
    out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    out.corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    out.packet = std::move(packet);
    return {};
}

Status AvDemuxer::ReadPacket(DemuxPacket& out) {
    // Queued packets are not handed out while stopped; they remain for after ClearStop.
    if (stop_.load()) {
        out = DemuxPacket{};
        return Status::Fail(E_ABORT, "stopped");
    }
    if (!pending_.empty()) {
        out = std::move(pending_.front());
        pending_.pop_front();
        return {};
    }
    return ReadRaw(out);
}

int AvDemuxer::SeekStream() const {
    if (picked_[0] >= 0) return picked_[0];
    return picked_[1];
}

Status AvDemuxer::Seek(REFERENCE_TIME target) {
    if (!format_) return Status::Fail(VFW_E_WRONG_STATE, "not open");
    if (stop_.load()) return Status::Fail(E_ABORT, "stopped");
    pending_.clear();
    ended_ = false;
    lastError_ = Status::Ok();
    target = std::max<REFERENCE_TIME>(target, 0);
    const int s = SeekStream();
    if (s < 0) return Status::Fail(E_FAIL, "no stream to seek on");
    const AVStream* st = format_->streams[s];
    // The target is moved back into container time, then into the stream's base: 2 s with start_ 0
    // in 1/90000 gives 180000.
    const int64_t ts = av_rescale_q(target + start_, kUnits, st->time_base);
    int64_t back = 0;
    // The first back-off is one second in the stream's base, at least one tick, and it doubles
    // after each failed try.
    int64_t step = std::max<int64_t>(1, av_rescale_q(UNITS, kUnits, st->time_base));
    bool fromStart = false;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        int r = 0;
        if (fromStart) {
            r = SeekToStart(s);
        } else {
            // BACKWARD asks for a key frame at or before the time; if that fails,
            // avformat_seek_file gets a window that ends at the same time.
            r = av_seek_frame(format_.get(), s, ts - back, AVSEEK_FLAG_BACKWARD);
            if (r < 0) r = avformat_seek_file(format_.get(), s, INT64_MIN, ts - back, ts - back, 0);
        }
        if (r < 0) return media::AvStatus(r, "cannot seek");
        // An earlier try may have read to the end and set ended_; the scan's ReadRaw calls need it
        // clear.
        ended_ = false;
        // Read up to the first key frame of the stream after the target.
        std::deque<DemuxPacket> scanned;
        ptrdiff_t landing = -1, first = -1;
        size_t bytes = 0;
        while (scanned.size() < kSeekScanPackets && bytes < kSeekScanBytes) {
            DemuxPacket p;
            // A read error or a stop abandons the seek with pending_ empty.
            if (Status rs = ReadRaw(p); !rs) return rs;
            if (!p.packet) break;
            // Only key frames of the seek stream with a known time can be landing places, but
            // packets of every stream are kept.
            const bool key = p.stream == s && p.key && PlaceOf(p) != kNoTime;
            const REFERENCE_TIME place = PlaceOf(p);
            // Bytes of every stream count, so a heavy audio stream can also end the scan.
            bytes += p.Size();
            scanned.push_back(std::move(p));
            if (!key) continue;
            if (first < 0) first = ptrdiff_t(scanned.size()) - 1;
            // The first key frame after the target ends the scan, and the last one at or before it
            // stays the landing.
            if (place > target) break;
            landing = ptrdiff_t(scanned.size()) - 1;
        }
        if (landing < 0 && !fromStart) {
            // Landed after the target, or on no key frame at all: go back
            // further, at last to the start of the file.
            const bool atFileStart = ts - back <= st->start_time || ts - back <= 0;
            // Once backing off would pass the stream start or zero, or only one try remains, the
            // next try goes to the start of the file.
            if (atFileStart || attempt + 2 >= kSeekAttempts) {
                fromStart = true;
            } else {
                back += step;
                step *= 2;
            }
            continue;
        }
        // A target before the first key frame starts at that key frame.
        const ptrdiff_t from = landing >= 0 ? landing : std::max<ptrdiff_t>(first, 0);
        // Packets of every stream that come before the landing are dropped. When a scan from the
        // start finds no key frame, from is 0 and everything read is kept.
        scanned.erase(scanned.begin(), scanned.begin() + std::min<ptrdiff_t>(from, ptrdiff_t(scanned.size())));
        pending_ = std::move(scanned);
        return {};
    }
    return {};
}

int AvDemuxer::SeekToStart(int stream) {
    AVFormatContext* fc = format_.get();
    // Streams with time-stamp searches rather than an index (MPEG-TS, MPEG-PS)
    // go back to their first byte.
    if ((fc->iformat->flags & AVFMT_TS_DISCONT) && !(fc->iformat->flags & AVFMT_NO_BYTE_SEEK))
        return avformat_seek_file(fc, -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
    const AVStream* st = fc->streams[stream];
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const int r = av_seek_frame(fc, stream, first, AVSEEK_FLAG_BACKWARD);
    return r >= 0 ? r : avformat_seek_file(fc, stream, INT64_MIN, first, first, 0);
}

}  // namespace lumo::avsource
