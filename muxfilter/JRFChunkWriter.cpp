/*
 * Builds a JRF file through the sink in phases that must come in order. Begin and AddStreamChunk
 * prepare the head and one stream chunk per track. WriteHeadChunks lays the head, stream and data
 * chunk headers at offset 0 and moves writePos_ past them. WritePacket appends packets while
 * gathering per-track times, byte totals and an index of video sync points. Finalize appends the
 * index, information and attachment chunks, then rewrites the leading chunks in place with their
 * final values, which is why all writes are positioned.
 */
#include "muxfilter/JRFChunkWriter.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"

using namespace lumo;
using lumo::jrf::kTagPointSize;

// Fills a buffer of exactly chunk.nLength bytes, which AddStreamChunk set to the kind's fixed size
// plus the extra data; each field sits at a fixed offset, and bytes no field covers stay zero from
// the vector's initialisation.
std::vector<uint8_t> JRF_STREAM_CHUNK::Serialize() const {
    std::vector<uint8_t> out(size_t(chunk.nLength), 0);
    uint8_t* p = out.data();
    SerializeChunkHeader(chunk, p);
    PutBE16(p + lumo::jrf::strm::kNumber, number);
    PutBE16(p + lumo::jrf::strm::kKind, kind);
    PutBE32(p + lumo::jrf::strm::kBitRate, bitRate);
    PutBE32(p + lumo::jrf::strm::kTbNum, timeBaseNum);
    PutBE32(p + lumo::jrf::strm::kTbDen, timeBaseDen);
    PutBE64(p + lumo::jrf::strm::kDuration, duration);
    p[lumo::jrf::strm::kFormatCode] = uint8_t(desc.formatCode);
    GuidToBytes(desc.majorType, p + lumo::jrf::strm::kMajorType);
    GuidToBytes(desc.subType, p + lumo::jrf::strm::kSubType);
    std::memcpy(p + lumo::jrf::strm::kCodecName, desc.codecName, lumo::jrf::kCodecNameSize);
    const uint32_t extraLength = desc.extraLength();
    // Any kind other than video is laid out as audio; AddStreamChunk accepts only these two kinds.
    if (kind == lumo::jrf::kStreamKindVideo) {
        namespace v = lumo::jrf::strm::video;
        const MUX_VIDEO_VALUES& vv = desc.video;
        PutBE32(p + v::kWidth, vv.width);
        PutBE32(p + v::kHeight, vv.height);
        PutBE32(p + v::kAspectX, vv.aspectX);
        PutBE32(p + v::kAspectY, vv.aspectY);
        PutBE32(p + v::kBitCount, vv.bitCount);
        PutBE32(p + v::kInterlace, vv.interlaceFlags);
        PutBE32(p + v::kCompression, vv.compression);
        PutBE32(p + v::kImageSize, vv.imageSize);
        PutBE32(p + v::kAvgTimePerFrame, vv.avgTimePerFrame);
        PutBE32(p + v::kMpeg2Flags, vv.mpeg2Flags);
        PutBE32(p + v::kMpeg2Level, vv.mpeg2Level);
        PutBE32(p + v::kMpeg2Profile, vv.mpeg2Profile);
        PutBE32(p + v::kExtraLength, extraLength);
        if (extraLength) std::memcpy(p + v::kExtra, desc.extra.data(), extraLength);
    } else {
        namespace a = lumo::jrf::strm::audio;
        const MUX_AUDIO_VALUES& av = desc.audio;
        PutBE16(p + a::kFormatTag, uint16_t(av.formatTag));
        PutBE32(p + a::kSampleRate, av.sampleRate);
        PutBE16(p + a::kChannels, uint16_t(av.channels));
        PutBE16(p + a::kBitsPerSample, uint16_t(av.bitsPerSample));
        PutBE32(p + a::kFrameDuration, av.frameDuration);
        PutBE32(p + a::kExtraLength, extraLength);
        if (extraLength) std::memcpy(p + a::kExtra, desc.extra.data(), extraLength);
    }
    return out;
}

// Starts a new file by dropping the previous tracks and index and allocating fresh head and
// information chunks. Attachments are not touched, so tags added before Begin still reach the
// file. The head entry keeps the unfinished flag until Finalize replaces it.
int CJRFChunkWriter::Begin() {
    Clear();
    try {
        head_ = std::make_unique<JRF_HEAD>();
        info_ = std::make_unique<JRF_INFO>();
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    // headerFlag_ is read here, so SetHeaderFlag must come before Begin to reach the file.
    head_->chunk = {lumo::jrf::kIdHead, lumo::jrf::kHeadSize, lumo::jrf::kVersion, headerFlag_};
    head_->entry = {0, lumo::jrf::kHeadEntryStream, lumo::jrf::kHeadEntryFlagsUnfinished, 0, 0};
    info_->chunk = {lumo::jrf::kIdInfo, lumo::jrf::kInfoSize, lumo::jrf::kVersion, 0};
    dataChunk_ = {lumo::jrf::kIdData, lumo::jrf::kDataHeaderSize, lumo::jrf::kVersion, 0};
    dataPacketCount_ = 0;
    writePos_ = 0;
    return 0;
}

void CJRFChunkWriter::Clear() {
    tracks_.clear();
    ResetIndex();
}

void CJRFChunkWriter::ResetIndex() {
    indexBlocks_.clear();
    indexFill_ = 0;
    indexCount_ = 0;
    // The index chunk's length starts at its header size and grows by one entry size per
    // AddIndexEntry.
    indexChunk_ = {lumo::jrf::kIdIndex, lumo::jrf::kIndexHeaderSize, lumo::jrf::kVersionIndex, 0};
}

// Tracks keep the order they are added in, and that position, not streamNumber, is what
// WritePacket takes as its stream argument; streamNumber is only the number stored in the chunks
// and packet headers.
int CJRFChunkWriter::AddStreamChunk(const MUX_STREAM_DESC& desc, uint16_t streamNumber) {
    if (desc.kind != lumo::jrf::kStreamKindVideo && desc.kind != lumo::jrf::kStreamKindAudio) return kInvalidArgument;
    const uint64_t base =
        desc.kind == lumo::jrf::kStreamKindVideo ? lumo::jrf::kVideoStreamSize : lumo::jrf::kAudioStreamSize;
    // WriteLeadingChunks hands each serialized chunk to one write with a 32-bit length, so base
    // plus extra must not pass the uint32 maximum; the test subtracts so it cannot overflow
    // itself.
    if (desc.extra.size() > std::numeric_limits<uint32_t>::max() - base) return kInvalidArgument;
    std::unique_ptr<JRF_STREAM_TRACK> track;
    try {
        track = std::make_unique<JRF_STREAM_TRACK>();
        track->strm.desc = desc;
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    JRF_STREAM_CHUNK& s = track->strm;
    s.chunk = {lumo::jrf::kIdStream, base + desc.extra.size(), lumo::jrf::kVersion, 0};
    s.number = streamNumber;
    s.kind = uint16_t(desc.kind);
    s.bitRate = desc.kind == lumo::jrf::kStreamKindVideo ? desc.video.bitRate : desc.audio.bitRate;
    s.duration = 0;
    try {
        // A track that cannot be appended is freed with the local pointer and reported as
        // kTrackNotAdded.
        tracks_.push_back(std::move(track));
    } catch (const std::bad_alloc&) { return kTrackNotAdded; }
    return 0;
}

// Writes at an explicit offset without moving writePos_, so the leading chunks can be written at
// offset 0 both at the start and again at the end.
int CJRFChunkWriter::WriteAt(uint64_t position, const uint8_t* data, uint32_t length) {
    if (!sink_) return E_POINTER;
    const HRESULT hr = sink_->write(position, length, data);
    return FAILED(hr) ? hr : 0;
}

int CJRFChunkWriter::Write(const uint8_t* data, uint32_t length) {
    const int r = WriteAt(writePos_, data, length);
    if (r == 0) writePos_ += length;
    return r;
}

// Rescales the stream's duration from the stream time base to the head's, a zero denominator
// counting as 1. For example 900 ticks at 1/90000 with a head base of 1/1000 give 1000 * 900 * 1 /
// 90000 / 1 = 10.
uint64_t CJRFChunkWriter::HeadDuration(const JRF_STREAM_CHUNK& strm) const {
    const uint64_t den = strm.timeBaseDen ? strm.timeBaseDen : 1;
    const uint64_t num = head_->timeBaseNum ? head_->timeBaseNum : 1;
    return ((uint64_t(head_->timeBaseDen) * strm.duration) * strm.timeBaseNum) / den / num;
}

// Writes the head, each stream chunk in track order and the data chunk header back to back from
// offset 0 with their current values. Finalize calls it again, so tracks must not be added after
// WriteHeadChunks or the rewrite would run into packet data.
int CJRFChunkWriter::WriteLeadingChunks() {
    uint8_t head[lumo::jrf::kHeadSize];
    SerializeHead(*head_, head);
    uint64_t pos = 0;
    if (int r = WriteAt(pos, head, lumo::jrf::kHeadSize)) return r;
    pos += lumo::jrf::kHeadSize;
    for (const auto& t : tracks_) {
        std::vector<uint8_t> bytes;
        try {
            bytes = t->strm.Serialize();
        } catch (const std::bad_alloc&) { return kOutOfMemory; }
        if (int r = WriteAt(pos, bytes.data(), uint32_t(bytes.size()))) return r;
        pos += bytes.size();
    }
    uint8_t data[lumo::jrf::kDataHeaderSize];
    SerializeCountedHeader(dataChunk_, dataPacketCount_, data);
    return WriteAt(pos, data, lumo::jrf::kDataHeaderSize);
}

// Requires Begin. Resets each track's gathering state, sums the stream bit rates and computes
// dataOffset as the head size plus every stream chunk's length: with chunks of 200 and 180 bytes
// it is kHeadSize + 380. Stream durations are still 0 here, so the head duration stays 0 until
// Finalize.
int CJRFChunkWriter::WriteHeadChunks() {
    if (!head_) return kInvalidArgument;
    writePos_ = 0;
    head_->bitRateSum = 0;
    head_->streamCount = 0;
    head_->duration = 0;
    head_->dataOffset = lumo::jrf::kHeadSize;
    for (auto& t : tracks_) {
        t->lastTime = 0;
        t->byteTotal = 0;
        t->firstTime = 0;
        t->firstSeen = false;
        head_->bitRateSum += t->strm.bitRate;
        head_->streamCount += 1;
        const uint64_t d = HeadDuration(t->strm);
        if (d > head_->duration) head_->duration = d;
        head_->dataOffset += t->strm.chunk.nLength;
    }
    if (int r = WriteLeadingChunks()) return r;
    writePos_ = head_->dataOffset + lumo::jrf::kDataHeaderSize;
    return 0;
}

// Entries live in blocks of kIndexBlock; a block is added only when there is none or the last is
// full, so indexFill_ counts the entries in the last block. A failed allocation adds nothing.
int CJRFChunkWriter::AddIndexEntry(const JRF_INDEX_ENTRY& entry) {
    try {
        if (indexBlocks_.empty() || indexFill_ == kIndexBlock) {
            indexBlocks_.push_back(std::make_unique<IndexBlock>());
            indexFill_ = 0;
        }
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    (*indexBlocks_.back())[indexFill_++] = entry;
    indexCount_ += 1;
    indexChunk_.nLength += lumo::jrf::kIndexEntrySize;
    return 0;
}

// A stream position out of range still writes the packet under kNoStream, but updates no track and
// adds no index entry.
int CJRFChunkWriter::WritePacket(int32_t stream, uint16_t flags, int64_t time, const uint8_t* payload,
                                 uint32_t payloadSize) {
    if (payloadSize > std::numeric_limits<uint32_t>::max() - lumo::jrf::kPacketHeaderSize) return kInvalidArgument;
    if (payloadSize && !payload) return kInvalidArgument;
    JRF_STREAM_TRACK* track = stream >= 0 && size_t(stream) < tracks_.size() ? tracks_[size_t(stream)].get() : nullptr;
    const uint16_t number = track ? track->strm.number : lumo::jrf::kNoStream;

    uint8_t header[lumo::jrf::kPacketHeaderSize];
    SerializePacketHeader({payloadSize + lumo::jrf::kPacketHeaderSize, number, flags, time}, header);

    // Header and payload reach the sink as one write; after a failure the
    // next packet goes where this one would have.
    const uint64_t packetPos = writePos_;
    const JRFByteSpan spans[2] = {{header, lumo::jrf::kPacketHeaderSize}, {payload, payloadSize}};
    if (!sink_) return E_POINTER;
    // An empty payload passes only the header span, so a null payload pointer never reaches the
    // sink.
    const HRESULT hr = sink_->writev(packetPos, spans, payloadSize ? 2 : 1);
    if (FAILED(hr)) return hr;
    writePos_ = packetPos + lumo::jrf::kPacketHeaderSize + payloadSize;
    if (track) {
        if (!track->firstSeen) {
            track->firstTime = time;
            track->firstSeen = true;
        }
        track->byteTotal += payloadSize;
        track->lastTime = time;
        // Only video sync packets are indexed; each entry keeps the packet's file offset and its
        // ordinal among all data packets.
        if (track->strm.kind == lumo::jrf::kStreamKindVideo && (flags & lumo::jrf::kPacketFlagSync)) {
            if (int r = AddIndexEntry({time, number, flags, packetPos, dataPacketCount_})) return r;
        }
    }
    dataPacketCount_ += 1;
    dataChunk_.nLength += uint64_t(payloadSize) + lumo::jrf::kPacketHeaderSize;
    return 0;
}

// Does nothing before Begin, and the next Begin replaces the information chunk and with it the
// hash; SetInfoName follows the same rule.
void CJRFChunkWriter::SetInfoHash(const uint8_t hash[lumo::jrf::kInfoHashSize]) {
    if (info_) std::memcpy(info_->hash, hash, lumo::jrf::kInfoHashSize);
}

void CJRFChunkWriter::SetInfoName(const uint8_t name[lumo::jrf::kInfoNameSize]) {
    if (info_) std::memcpy(info_->name, name, lumo::jrf::kInfoNameSize);
}

// Text lengths are in bytes, two per UTF-16 unit. Every check comes before any member changes, so
// a refused tag leaves the writer as it was.
int CJRFChunkWriter::AddAttachment(const JRF_VideoTag& tag) {
    const uint64_t authorLen = tag.author.size() * 2;
    const uint64_t titleLen = tag.title.size() * 2;
    const uint64_t descLen = tag.description.size() * 2;
    const uint64_t urlLen = tag.url.size() * 2;
    // Every text length and offset must fit its 16-bit field.
    const uint64_t maxText = uint64_t(lumo::jrf::kMaxTagTextChars) * 2;
    // The sum of the first three lengths is the url's offset within the payload, so it too must
    // fit the 16-bit offset field.
    if (authorLen > maxText || titleLen > maxText || descLen > maxText || urlLen > maxText ||
        authorLen + titleLen + descLen > maxText)
        return kInvalidArgument;
    if (tag.pointCount < 0) return kInvalidArgument;
    if ((tag.pictureLength && !tag.picture) || (tag.pointCount && !tag.points)) return kInvalidArgument;
    const uint64_t textLen = authorLen + titleLen + descLen + urlLen;
    const uint64_t pointsLen = uint64_t(tag.pointCount) * sizeof(VideoTagPoint);
    const uint64_t payloadLen = textLen + tag.pictureLength + pointsLen;
    // The entry length is a 32-bit field and the whole chunk goes out in one write.
    const uint64_t limit = std::numeric_limits<uint32_t>::max() - lumo::jrf::kAttachEntryHeaderSize;
    // Before the first attachment the chunk is just its header; the test keeps the whole chunk
    // within 32 bits because WriteAttachChunk writes all entries in one call.
    const uint64_t chunkSoFar = attachInitialised_ ? attachChunk_.nLength : lumo::jrf::kAttachHeaderSize;
    if (payloadLen > limit ||
        chunkSoFar + lumo::jrf::kAttachEntryHeaderSize + payloadLen > std::numeric_limits<uint32_t>::max())
        return kInvalidArgument;

    AttachEntry entry;
    try {
        if (payloadLen) entry.payload = std::make_unique_for_overwrite<uint8_t[]>(size_t(payloadLen));
        // A new block is needed on the first attachment after a clear or when the last block is
        // full.
        if (!attachInitialised_ || attachFill_ == kAttachBlock || attachBlocks_.empty()) {
            if (!attachInitialised_) attachBlocks_.clear();
            attachBlocks_.push_back(std::make_unique<AttachBlock>());
            attachFill_ = 0;
        }
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    if (!attachInitialised_) {
        attachChunk_ = {lumo::jrf::kIdAttach, lumo::jrf::kAttachHeaderSize, lumo::jrf::kVersionIndex, 0};
        attachCount_ = 0;
        attachInitialised_ = true;
    }
    entry.payloadLength = uint32_t(payloadLen);

    uint8_t* out = entry.payload.get();
    // Texts go out as little-endian UTF-16 units with no terminator, in the order author, title,
    // description, url, followed by the picture bytes and then the points.
    auto putText = [&out](const std::u16string& s) {
        for (char16_t c : s) {
            PutLE16(out, uint16_t(c));
            out += 2;
        }
    };
    putText(tag.author);
    putText(tag.title);
    putText(tag.description);
    putText(tag.url);
    if (tag.pictureLength) {
        std::memcpy(out, tag.picture.get(), tag.pictureLength);
        out += tag.pictureLength;
    }
    for (int32_t i = 0; i < tag.pointCount; ++i) {
        SerializeTagPoint(tag.points[size_t(i)], out);
        out += kTagPointSize;
    }

    const uint32_t entryLen = uint32_t(lumo::jrf::kAttachEntryHeaderSize + payloadLen);
    JRF_ATTACH_ENTRY& h = entry.header;
    h.length = entryLen;
    h.reserved = uint16_t(tag.reserved);
    h.start = tag.start;
    h.end = tag.end;
    // Offsets count from the payload start. For example author "Ann" (6 bytes), title "Hi" (4), no
    // description and a 10-unit url (20) give text offsets 0, 6, 10, 10, a picture offset of 30
    // and a points offset of 30 plus the picture length.
    const uint64_t textLens[lumo::jrf::attach::kTextCount] = {authorLen, titleLen, descLen, urlLen};
    uint64_t textAt = 0;
    for (int t = 0; t < lumo::jrf::attach::kTextCount; ++t) {
        h.textLength[t] = uint16_t(textLens[t]);
        h.textOffset[t] = uint16_t(textAt);
        textAt += textLens[t];
    }
    h.pictureKind = uint8_t(tag.kind);
    h.pictureLength = tag.pictureLength;
    h.pictureOffset = uint32_t(textLen);
    h.pointsLength = uint32_t(pointsLen);
    h.pointsOffset = uint32_t(textLen + tag.pictureLength);

    (*attachBlocks_.back())[attachFill_++] = std::move(entry);
    attachChunk_.nLength += entryLen;
    attachCount_ += 1;
    return 0;
}

// The chunk header is rebuilt by the next AddAttachment because attachInitialised_ is now false.
void CJRFChunkWriter::ClearAttachments() {
    attachBlocks_.clear();
    attachFill_ = 0;
    attachCount_ = 0;
    attachInitialised_ = false;
}

// Appends at writePos_ the header with its entry count, then the entries batched into a
// kIndexPiece-byte buffer written each time it fills, with any partial piece last. Only indexFill_
// entries of the last block are live; with no entries only the header goes out.
int CJRFChunkWriter::WriteIndexChunk() {
    uint8_t header[lumo::jrf::kIndexHeaderSize];
    SerializeCountedHeader(indexChunk_, indexCount_, header);
    if (int r = Write(header, lumo::jrf::kIndexHeaderSize)) return r;

    uint8_t piece[kIndexPiece];
    uint32_t fill = 0;
    for (size_t b = 0; b < indexBlocks_.size(); ++b) {
        const size_t n = b + 1 == indexBlocks_.size() ? indexFill_ : kIndexBlock;
        for (size_t i = 0; i < n; ++i) {
            SerializeIndexEntry((*indexBlocks_[b])[i], piece + fill);
            fill += lumo::jrf::kIndexEntrySize;
            if (fill == kIndexPiece) {
                if (int r = Write(piece, fill)) return r;
                fill = 0;
            }
        }
    }
    if (fill) return Write(piece, fill);
    return 0;
}

int CJRFChunkWriter::WriteInfoChunk() {
    info_->chunk.nLength = lumo::jrf::kInfoSize;
    // endOffset is the offset just past this chunk, where the attachment chunk starts when there
    // is one.
    info_->endOffset = writePos_ + lumo::jrf::kInfoSize;
    uint8_t bytes[lumo::jrf::kInfoSize];
    SerializeInfo(*info_, bytes);
    if (sizeof(bytes) != info_->chunk.nLength) OutputDebugStringA("p != pJRFInfo_->chunk.nLength\n");
    return Write(bytes, lumo::jrf::kInfoSize);
}

// With no attachments nothing, not even a header, is written. Entries are serialized into one
// buffer first, so a failed allocation aborts before the header goes out.
int CJRFChunkWriter::WriteAttachChunk() {
    if (!attachInitialised_ || attachCount_ == 0) return 0;
    const uint64_t entriesLen = attachChunk_.nLength - lumo::jrf::kAttachHeaderSize;
    if (entriesLen == 0) return 0;
    std::unique_ptr<uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(entriesLen));
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    uint8_t header[lumo::jrf::kAttachHeaderSize];
    SerializeCountedHeader(attachChunk_, attachCount_, header);
    if (int r = Write(header, lumo::jrf::kAttachHeaderSize)) return r;
    uint8_t* p = buffer.get();
    for (size_t b = 0; b < attachBlocks_.size(); ++b) {
        const size_t n = b + 1 == attachBlocks_.size() ? attachFill_ : kAttachBlock;
        for (size_t i = 0; i < n; ++i) {
            const AttachEntry& e = (*attachBlocks_[b])[i];
            SerializeAttachEntry(e.header, p);
            p += lumo::jrf::kAttachEntryHeaderSize;
            if (e.payloadLength) std::memcpy(p, e.payload.get(), e.payloadLength);
            p += e.payloadLength;
        }
    }
    return Write(buffer.get(), uint32_t(entriesLen));
}

// Must follow WriteHeadChunks and the last packet. It fills in each track's duration and bit rate
// where still 0, points the head entry at the index with the unfinished flag field cleared,
// appends the trailing chunks, sets the head chunk's length to the file size and rewrites the
// leading chunks.
int CJRFChunkWriter::Finalize() {
    if (!head_ || !info_) return kInvalidArgument;
    head_->bitRateSum = 0;
    head_->duration = 0;
    for (auto& t : tracks_) {
        JRF_STREAM_CHUNK& s = t->strm;
        // The span runs from the first to the last packet time plus one frame: first 0, last
        // 9,600,000 and a 400,000 frame time give 10,000,000.
        int64_t span = t->lastTime - t->firstTime + int64_t(s.FrameTime());
        if (span < 0) span = 0;  // times that run backwards give no duration
        if (s.duration == 0) s.duration = uint64_t(span);
        // Bytes times 8 over the span in seconds: at a time base of 1/10,000,000 that span is 1 s,
        // and 125,000 bytes give 1,000,000. The 9.2e18 test keeps the double-to-int64 conversion
        // in range.
        if (s.bitRate == 0 && span > 0 && s.timeBaseDen) {
            const double seconds = double(s.timeBaseNum) * double(span) / double(s.timeBaseDen);
            const double rate = double(t->byteTotal) * 8.0 / seconds;
            s.bitRate = uint32_t(uint64_t(rate < 9.2e18 ? int64_t(rate) : std::numeric_limits<int64_t>::max()));
        }
        head_->bitRateSum += s.bitRate;
        const uint64_t d = HeadDuration(s);
        if (d > head_->duration) head_->duration = d;
    }
    // Set before the index is written, so writePos_ here is the index chunk's offset.
    head_->entry = {0, lumo::jrf::kHeadEntryStream, 0, writePos_, 0};
    if (int r = WriteIndexChunk()) return r;
    if (int r = WriteInfoChunk()) return r;
    if (int r = WriteAttachChunk()) return r;
    // Only now, after index, information and attachments, is writePos_ the end of the file.
    head_->chunk.nLength = writePos_;
    if (int r = WriteLeadingChunks()) return r;
    return Flush();
}

// Needed after the last write because the sink may hold bytes back.
int CJRFChunkWriter::Flush() {
    if (!sink_) return E_POINTER;
    const HRESULT hr = sink_->flush();
    return FAILED(hr) ? hr : 0;
}
