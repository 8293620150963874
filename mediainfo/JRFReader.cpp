/*
 * Parses a JRF file, from a descriptor or from memory, into its head, stream descriptions, packet
 * list, index, information chunk and video tags. Open and OpenMemory reset the reader through
 * Close, wrap the bytes in a Source and call Parse. Parse checks the chunks in file order: head,
 * streams and data, then, for a finished file, the index the head points at, the information chunk
 * after it, and an optional attachment chunk that must end the file. Every read goes through
 * ReadAt, bounded by the recorded file size; each failure is stored with a text by Fail and
 * returned as a ReadError.
 */
#include "mediainfo/JRFReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/FileDescriptor.h"

using namespace lumo;

namespace lumo::jrf {

// Names each ReadError value for Fail's message; a value outside the enum gives "unknown error".
const char* ReadErrorName(ReadError e) {
    switch (e) {
    case ReadError::None: return "no error";
    case ReadError::OpenFailed: return "cannot open or read the file";
    case ReadError::Truncated: return "the file is truncated";
    case ReadError::BadChunk: return "a chunk is malformed";
    case ReadError::Unfinished: return "the file was never finished";
    case ReadError::Inconsistent: return "the file's counts and offsets disagree";
    }
    return "unknown error";
}

// Decodes the fixed name field as little-endian UTF-16, stopping at the first zero unit or at the
// field's end; an odd last byte is ignored.
std::u16string InfoChunk::Name() const {
    std::u16string s;
    for (uint32_t i = 0; i + 1 < kInfoNameSize; i += 2) {
        const char16_t c = char16_t(GetLE16(name + i));
        if (!c) break;
        s += c;
    }
    return s;
}

// Where the bytes come from: a size, and a read of exactly n bytes at a position that returns
// false unless all of them arrive.
class CJRFReader::Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    virtual bool ReadAt(uint64_t pos, void* buf, size_t n) const = 0;
};

namespace {

// Owns the descriptor and closes it when destroyed. The size is fixed at stat time, so later
// growth of the file is not seen.
class FileSource final : public CJRFReader::Source {
public:
    explicit FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t Size() const override { return size_; }
    // Loops over short preads; an error, or end of file (0), before n bytes arrive returns false.
    bool ReadAt(uint64_t pos, void* buf, size_t n) const override {
        auto* p = static_cast<uint8_t*>(buf);
        while (n) {
            const ssize_t r = ::pread(fd_, p, n, off_t(pos));
            if (r <= 0) return false;
            p += r;
            pos += uint64_t(r);
            n -= size_t(r);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

class MemorySource final : public CJRFReader::Source {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t pos, void* buf, size_t n) const override {
        // Compares pos with the size first, then n with what remains, so pos + n is never computed
        // and cannot wrap.
        if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
        if (n) std::memcpy(buf, bytes_.data() + pos, n);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

std::string Num(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

CJRFReader::CJRFReader() = default;
CJRFReader::~CJRFReader() = default;

// Returns the reader to its empty state. error_ stays OpenFailed, not None, until a Parse
// succeeds.
void CJRFReader::Close() {
    source_.reset();
    fileSize_ = 0;
    error_ = ReadError::OpenFailed;
    errorText_.clear();
    head_ = {};
    streams_.clear();
    dataLength_ = 0;
    packets_.clear();
    indexOffset_ = 0;
    index_.clear();
    info_ = {};
    attachOffset_ = 0;
    tags_.clear();
}

// Stores e and a message such as "the file is truncated: index header", then returns e so callers
// can write return Fail(...).
ReadError CJRFReader::Fail(ReadError e, std::string text) {
    error_ = e;
    errorText_ = std::string(ReadErrorName(e)) + ": " + text;
    return e;
}

ReadError CJRFReader::Open(const std::string& path) {
    Close();
    struct stat st {};
    const int fd = OpenRegularFile(path.c_str(), &st);
    // A path that cannot be opened, or is not a regular file, fails here with the path as the
    // text.
    if (fd < 0) return Fail(ReadError::OpenFailed, path);
    source_ = std::make_unique<FileSource>(fd, uint64_t(st.st_size));
    return Parse();
}

ReadError CJRFReader::OpenMemory(std::vector<uint8_t> bytes) {
    Close();
    source_ = std::make_unique<MemorySource>(std::move(bytes));
    return Parse();
}

// Every parse read passes this bound: a range outside 0..fileSize_ fails without touching the
// source.
bool CJRFReader::ReadAt(uint64_t pos, void* buf, size_t n) const {
    if (!source_ || pos > fileSize_ || n > fileSize_ - pos) return false;
    return source_->ReadAt(pos, buf, n);
}

// The payload begins after the packet header; a payload too large to allocate gives false instead
// of throwing.
bool CJRFReader::ReadPayload(const PacketInfo& packet, std::vector<uint8_t>& out) const {
    try {
        out.resize(packet.payloadSize);
    } catch (const std::bad_alloc&) { return false; }
    return ReadAt(packet.position + kPacketHeaderSize, out.data(), packet.payloadSize);
}

ReadError CJRFReader::Parse() {
    // fileSize_ is taken once from the source, and every later bound compares against it.
    fileSize_ = source_->Size();
    try {
        ReadError e = ParseHead();
        if (e == ReadError::None) e = ParseStreams();
        if (e == ReadError::None) e = ParseData();
        if (e != ReadError::None) return e;
        // An unfinished file keeps the head written at the start.
        if (head_.entry.flags == kHeadEntryFlagsUnfinished && head_.entry.position == 0)
            return Fail(ReadError::Unfinished, "the head was never rewritten");
        // The index follows the data chunk directly: data at 1,000 with length 5,000 puts the
        // index at 6,000.
        const uint64_t indexOffset = head_.dataOffset + dataLength_;
        if (head_.entry.position != indexOffset)
            return Fail(ReadError::Inconsistent, "head entry does not point at the index");
        // A head length larger than the file means bytes are missing; a smaller one means bytes
        // follow that the head does not cover.
        if (head_.chunk.nLength != fileSize_)
            return Fail(head_.chunk.nLength > fileSize_ ? ReadError::Truncated : ReadError::Inconsistent,
                        "head length " + Num(head_.chunk.nLength) + " but file size " + Num(fileSize_));
        if ((e = ParseIndex(indexOffset)) != ReadError::None) return e;
        // The information chunk directly follows the index: the index header plus kIndexEntrySize
        // bytes per entry.
        const uint64_t infoOffset = indexOffset + kIndexHeaderSize + uint64_t(kIndexEntrySize) * index_.size();
        if ((e = ParseInfo(infoOffset)) != ReadError::None) return e;
        const uint64_t after = infoOffset + kInfoSize;
        // Anything after the information chunk must be an attachment chunk; a file that ends right
        // there has no tags.
        if (after < fileSize_) {
            if ((e = ParseAttachments(after)) != ReadError::None) return e;
        }
    } catch (const std::bad_alloc&) { return Fail(ReadError::Inconsistent, "out of memory"); }
    // Success clears the OpenFailed state that Close left.
    error_ = ReadError::None;
    errorText_.clear();
    return ReadError::None;
}

ReadError CJRFReader::ReadChunkHeader(uint64_t offset, uint32_t id, uint8_t version, const char* name,
                                      uint64_t& length) {
    uint8_t h[kChunkHeaderSize];
    // Room is checked before reading, so offset + size is never formed near the end of the range.
    if (offset > fileSize_ || fileSize_ - offset < kChunkHeaderSize)
        return Fail(ReadError::Truncated, std::string("no room for the \"") + name + "\" chunk at " + Num(offset));
    if (!ReadAt(offset, h, sizeof h)) return Fail(ReadError::OpenFailed, "read error");
    const JRF_CHUNK_HEADER header = ParseChunkHeader(h);
    if (header.id != id) return Fail(ReadError::BadChunk, std::string("expected \"") + name + "\" at " + Num(offset));
    // The version must match and the zero field must be 0; only the head chunk may carry a nonzero
    // flag.
    if (header.version != version || GetBE16(h + chunk::kZero) != 0 || (id != kIdHead && header.flag != 0))
        return Fail(ReadError::BadChunk, std::string("bad version or flags in \"") + name + "\"");
    length = header.nLength;
    return ReadError::None;
}

ReadError CJRFReader::ParseHead() {
    uint64_t length = 0;
    // The head chunk sits at offset 0, so a file of another kind fails here.
    if (ReadError e = ReadChunkHeader(0, kIdHead, kVersion, "JRF ", length); e != ReadError::None) return e;
    if (fileSize_ < kHeadSize) return Fail(ReadError::Truncated, "file shorter than its head");
    uint8_t h[kHeadSize];
    if (!ReadAt(0, h, sizeof h)) return Fail(ReadError::OpenFailed, "read error");
    // ::ParseHead is the global parser of the raw bytes, not this member.
    head_ = ::ParseHead(h);
    if (head_.entryCount != 1) return Fail(ReadError::BadChunk, "head entry count is not 1");
    if (head_.entry.stream != kHeadEntryStream) return Fail(ReadError::BadChunk, "head entry stream");
    if (head_.timeBaseNum == 0 || head_.timeBaseDen == 0) return Fail(ReadError::BadChunk, "head time base");
    // dataOffset must lie between the head's end and the file's end; the subtraction on the next
    // check depends on this.
    if (head_.dataOffset < kHeadSize || head_.dataOffset > fileSize_)
        return Fail(ReadError::Truncated, "data chunk offset past the end");
    // Caps the stream count by how many of the smallest stream chunks fit between the head and the
    // data chunk, before any vector grows with it.
    if (head_.streamCount > (head_.dataOffset - kHeadSize) / kAudioStreamSize)
        return Fail(ReadError::Inconsistent, "more streams than fit before the data chunk");
    return ReadError::None;
}

ReadError CJRFReader::ParseStreams() {
    uint64_t pos = kHeadSize;
    for (uint32_t i = 0; i < head_.streamCount; ++i) {
        uint64_t length = 0;
        if (ReadError e = ReadChunkHeader(pos, kIdStream, kVersion, "STRM", length); e != ReadError::None) return e;
        // pos never passes dataOffset here, because each earlier chunk length was bounded the same
        // way, so the subtraction cannot wrap.
        if (length < kAudioStreamSize || length > head_.dataOffset - pos)
            return Fail(ReadError::Inconsistent, "stream chunk length");
        // Zero-filled and sized for the video layout; a shorter chunk leaves the unread tail zero.
        uint8_t s[kVideoStreamSize] = {};
        // Only the fixed part is read here; the extra data is read separately below.
        const size_t fixed = size_t(std::min<uint64_t>(length, kVideoStreamSize));
        if (!ReadAt(pos, s, fixed)) return Fail(ReadError::OpenFailed, "read error");
        StreamInfo info;
        info.offset = pos;
        info.length = length;
        info.number = GetBE16(s + strm::kNumber);
        info.kind = GetBE16(s + strm::kKind);
        info.bitRate = GetBE32(s + strm::kBitRate);
        info.timeBaseNum = GetBE32(s + strm::kTbNum);
        info.timeBaseDen = GetBE32(s + strm::kTbDen);
        info.duration = GetBE64(s + strm::kDuration);
        MUX_STREAM_DESC& d = info.desc;
        d.kind = info.kind;
        d.formatCode = s[strm::kFormatCode];
        d.majorType = GuidFromBytes(s + strm::kMajorType);
        d.subType = GuidFromBytes(s + strm::kSubType);
        std::memcpy(d.codecName, s + strm::kCodecName, kCodecNameSize);
        uint32_t extraLength = 0;
        uint64_t extraOffset = 0;
        if (info.kind == kStreamKindVideo) {
            namespace v = strm::video;
            // The video fields need the whole fixed video part, which a chunk shorter than
            // kVideoStreamSize does not have.
            if (length < kVideoStreamSize) return Fail(ReadError::Inconsistent, "video stream chunk too short");
            d.video.width = GetBE32(s + v::kWidth);
            d.video.height = GetBE32(s + v::kHeight);
            d.video.aspectX = GetBE32(s + v::kAspectX);
            d.video.aspectY = GetBE32(s + v::kAspectY);
            d.video.bitCount = GetBE32(s + v::kBitCount);
            d.video.interlaceFlags = GetBE32(s + v::kInterlace);
            d.video.compression = GetBE32(s + v::kCompression);
            d.video.imageSize = GetBE32(s + v::kImageSize);
            d.video.avgTimePerFrame = GetBE32(s + v::kAvgTimePerFrame);
            d.video.mpeg2Flags = GetBE32(s + v::kMpeg2Flags);
            d.video.mpeg2Level = GetBE32(s + v::kMpeg2Level);
            d.video.mpeg2Profile = GetBE32(s + v::kMpeg2Profile);
            d.video.bitRate = info.bitRate;
            extraLength = GetBE32(s + v::kExtraLength);
            extraOffset = v::kExtra;
        } else if (info.kind == kStreamKindAudio) {
            namespace a = strm::audio;
            d.audio.formatTag = GetBE16(s + a::kFormatTag);
            d.audio.sampleRate = GetBE32(s + a::kSampleRate);
            d.audio.channels = GetBE16(s + a::kChannels);
            d.audio.bitsPerSample = GetBE16(s + a::kBitsPerSample);
            d.audio.frameDuration = GetBE32(s + a::kFrameDuration);
            d.audio.bitRate = info.bitRate;
            extraLength = GetBE32(s + a::kExtraLength);
            extraOffset = a::kExtra;
        } else {
            return Fail(ReadError::BadChunk, "stream kind " + Num(info.kind));
        }
        // The chunk holds exactly the fixed part plus the extra data: a length of extraOffset + 16
        // must declare 16 extra bytes.
        if (length != extraOffset + extraLength) return Fail(ReadError::Inconsistent, "stream extra-data length");
        // extraLength cannot exceed the chunk length, which is bounded by dataOffset, so this
        // resize stays within the file size.
        d.extra.resize(extraLength);
        if (extraLength && !ReadAt(pos + extraOffset, d.extra.data(), extraLength))
            return Fail(ReadError::OpenFailed, "read error");
        streams_.push_back(std::move(info));
        pos += length;
    }
    // The stream chunks must exactly tile the space from the head's end to the data chunk.
    if (pos != head_.dataOffset) return Fail(ReadError::Inconsistent, "stream chunks do not end at the data chunk");
    return ReadError::None;
}

ReadError CJRFReader::ParseData() {
    const uint64_t start = head_.dataOffset;
    uint64_t length = 0;
    if (ReadError e = ReadChunkHeader(start, kIdData, kVersion, "DAT ", length); e != ReadError::None) return e;
    // ParseHead already ensured start <= fileSize_, so this subtraction cannot wrap.
    if (fileSize_ - start < kDataHeaderSize) return Fail(ReadError::Truncated, "data chunk header");
    uint8_t h[kDataHeaderSize];
    if (!ReadAt(start, h, sizeof h)) return Fail(ReadError::OpenFailed, "read error");
    const uint64_t count = ParseCount(h);
    const bool finished = !(head_.entry.flags == kHeadEntryFlagsUnfinished && head_.entry.position == 0);
    if (!finished) {
        // The data header of an unfinished file still says 24 bytes; its
        // packets are not walked.
        dataLength_ = length;
        return ReadError::None;
    }
    if (length < kDataHeaderSize) return Fail(ReadError::BadChunk, "data chunk length");
    if (length > fileSize_ - start) return Fail(ReadError::Truncated, "data chunk runs past the end");
    // Each packet needs at least its header, so the count is capped by the chunk's room before
    // packets_ reserves memory for it.
    if (count > (length - kDataHeaderSize) / kPacketHeaderSize)
        return Fail(ReadError::Inconsistent, "more packets than fit the data chunk");
    dataLength_ = length;
    packets_.reserve(size_t(count));
    const uint64_t end = start + length;
    uint64_t pos = start + kDataHeaderSize;
    for (uint64_t i = 0; i < count; ++i) {
        if (end - pos < kPacketHeaderSize) return Fail(ReadError::Inconsistent, "packet header past the data chunk");
        uint8_t p[kPacketHeaderSize];
        if (!ReadAt(pos, p, sizeof p)) return Fail(ReadError::OpenFailed, "read error");
        const JRF_PACKET_HEADER header = ParsePacketHeader(p);
        // A packet's size includes its header and must fit within what remains of the chunk.
        if (header.size < kPacketHeaderSize || header.size > end - pos)
            return Fail(ReadError::Inconsistent, "packet size at " + Num(pos));
        // Stores the position and the payload size without the header, which is what ReadPayload
        // reads later.
        packets_.push_back({pos, header.stream, header.flags, header.time, header.size - kPacketHeaderSize});
        pos += header.size;
    }
    // The packets must fill the chunk exactly; bytes after the last packet are rejected.
    if (pos != end) return Fail(ReadError::Inconsistent, "packets do not fill the data chunk");
    return ReadError::None;
}

ReadError CJRFReader::ParseIndex(uint64_t offset) {
    uint64_t length = 0;
    if (ReadError e = ReadChunkHeader(offset, kIdIndex, kVersionIndex, "INDX", length); e != ReadError::None) return e;
    if (fileSize_ - offset < kIndexHeaderSize) return Fail(ReadError::Truncated, "index header");
    uint8_t h[kIndexHeaderSize];
    if (!ReadAt(offset, h, sizeof h)) return Fail(ReadError::OpenFailed, "read error");
    const uint64_t count = ParseCount(h);
    if (length > fileSize_ - offset) return Fail(ReadError::Truncated, "index runs past the end");
    // The length must be the header plus a whole number of entries equal to count: with header H
    // and entry size E, a count of 3 needs a length of H + 3E.
    if (length < kIndexHeaderSize || (length - kIndexHeaderSize) / kIndexEntrySize != count ||
        (length - kIndexHeaderSize) % kIndexEntrySize != 0)
        return Fail(ReadError::Inconsistent, "index length and count disagree");
    // This bound also limits the reserve below.
    if (count > packets_.size()) return Fail(ReadError::Inconsistent, "more index entries than packets");
    indexOffset_ = offset;
    index_.reserve(size_t(count));
    // Entries are read in batches of at most 1000, which keeps the buffer small for large indexes.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(count, 1000)) * kIndexEntrySize);
    uint64_t pos = offset + kIndexHeaderSize;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(count - done, 1000);
        if (!ReadAt(pos, buf.data(), size_t(n) * kIndexEntrySize)) return Fail(ReadError::OpenFailed, "read error");
        for (uint64_t i = 0; i < n; ++i) {
            const IndexEntry e = ParseIndexEntry(buf.data() + i * kIndexEntrySize);
            if (e.packetNumber >= packets_.size())
                return Fail(ReadError::Inconsistent, "index entry names packet " + Num(e.packetNumber));
            const PacketInfo& p = packets_[size_t(e.packetNumber)];
            // Each entry must repeat exactly the position, time, stream and flags of the packet it
            // names.
            if (p.position != e.position || p.time != e.time || p.stream != e.stream || p.flags != e.flags)
                return Fail(ReadError::Inconsistent, "index entry does not match packet " + Num(e.packetNumber));
            index_.push_back(e);
        }
        pos += n * kIndexEntrySize;
        done += n;
    }
    return ReadError::None;
}

ReadError CJRFReader::ParseInfo(uint64_t offset) {
    uint64_t length = 0;
    if (ReadError e = ReadChunkHeader(offset, kIdInfo, kVersion, "INFO", length); e != ReadError::None) return e;
    if (length != kInfoSize) return Fail(ReadError::BadChunk, "information chunk length");
    if (fileSize_ - offset < kInfoSize) return Fail(ReadError::Truncated, "information chunk");
    uint8_t b[kInfoSize];
    if (!ReadAt(offset, b, sizeof b)) return Fail(ReadError::OpenFailed, "read error");
    const JRF_INFO parsed = ::ParseInfo(b);
    info_.offset = offset;
    std::memcpy(info_.hash, parsed.hash, kInfoHashSize);
    std::memcpy(info_.name, parsed.name, kInfoNameSize);
    info_.endOffset = parsed.endOffset;
    // The chunk must record its own end: an information chunk at offset 6,000 needs an endOffset
    // of 6,000 + kInfoSize.
    if (info_.endOffset != offset + kInfoSize) return Fail(ReadError::Inconsistent, "information end offset");
    return ReadError::None;
}

ReadError CJRFReader::ParseAttachments(uint64_t offset) {
    uint64_t length = 0;
    if (ReadError e = ReadChunkHeader(offset, kIdAttach, kVersionIndex, "ATCH", length); e != ReadError::None) return e;
    if (fileSize_ - offset < kAttachHeaderSize) return Fail(ReadError::Truncated, "attachment header");
    // The chunk must reach exactly to the end of the file; a longer declared length means the file
    // was cut short.
    if (length != fileSize_ - offset)
        return Fail(length > fileSize_ - offset ? ReadError::Truncated : ReadError::Inconsistent,
                    "attachment chunk does not end the file");
    uint8_t h[kAttachHeaderSize];
    if (!ReadAt(offset, h, sizeof h)) return Fail(ReadError::OpenFailed, "read error");
    const uint64_t count = ParseCount(h);
    // The count is bounded by the smallest possible entry, a bare entry header, before the loop
    // runs.
    if (length < kAttachHeaderSize || count > (length - kAttachHeaderSize) / kAttachEntryHeaderSize)
        return Fail(ReadError::Inconsistent, "more attachments than fit the chunk");
    attachOffset_ = offset;
    const uint64_t end = offset + length;
    uint64_t pos = offset + kAttachHeaderSize;
    std::vector<uint8_t> payload;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t e[kAttachEntryHeaderSize];
        if (end - pos < kAttachEntryHeaderSize) return Fail(ReadError::Inconsistent, "attachment entry header");
        if (!ReadAt(pos, e, sizeof e)) return Fail(ReadError::OpenFailed, "read error");
        const JRF_ATTACH_ENTRY h = ParseAttachEntry(e);
        const uint32_t entryLen = h.length;
        if (entryLen < kAttachEntryHeaderSize || entryLen > end - pos)
            return Fail(ReadError::Inconsistent, "attachment entry length");
        // P is the payload size after the entry header; every field offset below is relative to
        // the payload.
        const uint32_t P = entryLen - kAttachEntryHeaderSize;
        // Each field must lie inside the payload.
        auto inside = [P](uint64_t off, uint64_t len) { return off <= P && len <= P - off; };
        for (int t = 0; t < attach::kTextCount; ++t)
            if (h.textLength[t] % 2 || !inside(h.textOffset[t], h.textLength[t]))
                return Fail(ReadError::Inconsistent, "attachment text field");
        if (!inside(h.pictureOffset, h.pictureLength) || !inside(h.pointsOffset, h.pointsLength) ||
            h.pointsLength % kTagPointSize)
            return Fail(ReadError::Inconsistent, "attachment picture or position field");
        // The payload buffer is reused across entries; P is bounded by the chunk, which is bounded
        // by the file size.
        payload.resize(P);
        if (P && !ReadAt(pos + kAttachEntryHeaderSize, payload.data(), P))
            return Fail(ReadError::OpenFailed, "read error");

        auto tag = std::make_unique<JRF_VideoTag>();
        tag->reserved = h.reserved;
        tag->start = h.start;
        tag->end = h.end;
        // Text slots 0 to 3 fill author, title, description and url, in that order.
        std::u16string* texts[attach::kTextCount] = {&tag->author, &tag->title, &tag->description, &tag->url};
        for (int t = 0; t < attach::kTextCount; ++t) {
            texts[t]->resize(h.textLength[t] / 2);
            for (uint32_t c = 0; c < h.textLength[t] / 2u; ++c)
                (*texts[t])[c] = char16_t(GetLE16(payload.data() + h.textOffset[t] + 2 * c));
        }
        tag->kind = h.pictureKind;
        // A false result from SetPicture or SetPoints is reported as Inconsistent with an
        // out-of-memory text.
        if (!tag->SetPicture(payload.data() + h.pictureOffset, h.pictureLength, h.pictureKind))
            return Fail(ReadError::Inconsistent, "out of memory");
        const int32_t n = int32_t(h.pointsLength / kTagPointSize);
        std::vector<VideoTagPoint> pts(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            pts[size_t(k)] = ParseTagPoint(payload.data() + h.pointsOffset + size_t(k) * kTagPointSize);
        if (!tag->SetPoints(pts.data(), n)) return Fail(ReadError::Inconsistent, "out of memory");
        tags_.push_back(std::move(tag));
        // Entries are packed back to back, so the next one starts at the end of this one.
        pos += entryLen;
    }
    // The entries must fill the attachment chunk exactly.
    if (pos != end) return Fail(ReadError::Inconsistent, "attachments do not fill their chunk");
    return ReadError::None;
}

}  // namespace lumo::jrf
