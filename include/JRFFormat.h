/*
 * These definitions fix the JRF container's byte layout: chunk ids, fixed sizes and the field
 * offsets of each chunk kind. Host-order record structs sit beside them, with Serialize and Parse
 * pairs that write and read those offsets through the big-endian helpers. The exception is the tag
 * points, which are little-endian. Each Serialize fills a caller buffer of the fixed size, and its
 * Parse reads the same offsets back, so the pair round-trips. Zero fields are written as 0 and not
 * read back. Every chunk starts with the 16-byte header, and "DAT ", "INDX" and "ATCH" add an
 * 8-byte count after it.
 */
#pragma once
// Byte layout of the JRF container: chunk ids, fixed sizes and field offsets
// shared by the writer and the reader. All integers are big-endian.
#include <cstdint>
#include <cstring>

#include "JRF_VideoTag.h"
#include "platform/ByteOrder.h"

namespace lumo::jrf {

// The first character goes into the high byte, so an id written big-endian shows its letters in
// file order: 'J','R','F',' ' gives 0x4A524620.
constexpr uint32_t MakeChunkId(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kIdHead = MakeChunkId('J', 'R', 'F', ' ');
constexpr uint32_t kIdStream = MakeChunkId('S', 'T', 'R', 'M');
constexpr uint32_t kIdData = MakeChunkId('D', 'A', 'T', ' ');
constexpr uint32_t kIdIndex = MakeChunkId('I', 'N', 'D', 'X');
constexpr uint32_t kIdInfo = MakeChunkId('I', 'N', 'F', 'O');
constexpr uint32_t kIdAttach = MakeChunkId('A', 'T', 'C', 'H');

// The version byte lands at chunk offset 12 through SerializeChunkHeader.
constexpr uint8_t kVersion = 4;       // "JRF ", "INFO", "STRM", "DAT "
constexpr uint8_t kVersionIndex = 0;  // "INDX", "ATCH"

// id 4 bytes, length 8 at 4, version at 12, flag at 13, a 16-bit zero at 14: 16 bytes.
constexpr uint32_t kChunkHeaderSize = 16;
// The embedded index entry at 58 plus its 28 bytes ends the head at 86.
constexpr uint32_t kHeadSize = 86;
// The entry count is 16 bits at 56, so the entry starts at 58.
constexpr uint32_t kHeadEntryOffset = 58;
constexpr uint32_t kIndexEntrySize = 28;
// 16-byte chunk header plus the 8-byte count at offset 16 gives 24.
constexpr uint32_t kDataHeaderSize = 24;
constexpr uint32_t kIndexHeaderSize = 24;
constexpr uint32_t kAttachHeaderSize = 24;
// size 4, stream 2 at 4, flags 2 at 6, time 8 at 8: 16 bytes before the payload.
constexpr uint32_t kPacketHeaderSize = 16;
// 16-byte header, 40-byte hash at 16, 256-byte name at 56, 8-byte end offset at 312: 320.
constexpr uint32_t kInfoSize = 320;
constexpr uint32_t kInfoHashSize = 40;
constexpr uint32_t kInfoNameSize = 256;
// The 4-byte zero field at 55 closes the attachment entry header at 59.
constexpr uint32_t kAttachEntryHeaderSize = 59;
// The 32-byte codec name at 73 ends at 105, where the video or audio fields go on.
constexpr uint32_t kStreamFixedSize = 105;  // up to the kind-specific continuation
// Video fields run in 4-byte steps from 105 and the 4-byte extra length at 153 ends at 157.
// Audio's extra length at 119 ends at 123.
constexpr uint32_t kVideoStreamSize = 157;  // plus extra data
constexpr uint32_t kAudioStreamSize = 123;  // plus extra data
constexpr uint32_t kCodecNameSize = 32;

// 1/1000 makes the head's duration milliseconds; 1/10,000,000 makes stream times and durations
// 100-ns units.
constexpr uint32_t kHeadTimeBaseNum = 1;
constexpr uint32_t kHeadTimeBaseDen = 1000;
// The stream time base is written per stream chunk at kTbNum and kTbDen.
constexpr uint32_t kStreamTimeBaseNum = 1;
constexpr uint32_t kStreamTimeBaseDen = 10'000'000;

// Both sit at the top of the 16-bit stream-number range used by packets and index entries.
constexpr uint16_t kHeadEntryStream = 0xFFFF;
constexpr uint16_t kNoStream = 0xFFFE;
constexpr uint16_t kHeadEntryFlagsUnfinished = 4;

constexpr uint16_t kStreamKindVideo = 1;
constexpr uint16_t kStreamKindAudio = 2;

// Separate bits, so a packet can carry both (3).
constexpr uint16_t kPacketFlagSync = 1;
constexpr uint16_t kPacketFlagDiscontinuity = 2;

// Format codes of a stream chunk.
constexpr uint8_t kFormatVideoInfo = 1;
constexpr uint8_t kFormatVideoInfo2 = 2;
constexpr uint8_t kFormatMpeg1Video = 3;
constexpr uint8_t kFormatMpeg2Video = 4;
constexpr uint8_t kFormatWaveFormatEx = 6;
constexpr uint8_t kFormatVorbis = 7;

// Offsets inside a "STRM" chunk.
namespace strm {
// Sizes follow from the offsets. The number is 2 bytes and the bit rate and time base 4 each. The
// duration takes 8 bytes to 40, the format code 1 byte, the major and sub type 16 bytes each (41,
// 57), and the codec name 32.
constexpr uint32_t kNumber = 16, kKind = 18, kBitRate = 20, kTbNum = 24, kTbDen = 28, kDuration = 32, kFormatCode = 40,
                   kMajorType = 41, kSubType = 57, kCodecName = 73;
namespace video {
constexpr uint32_t kWidth = 105, kHeight = 109, kAspectX = 113, kAspectY = 117, kBitCount = 121, kInterlace = 125,
                   kCompression = 129, kImageSize = 133, kAvgTimePerFrame = 137, kMpeg2Flags = 141, kMpeg2Level = 145,
                   kMpeg2Profile = 149, kExtraLength = 153, kExtra = 157;
}
namespace audio {
// Format tag 2 bytes, sample rate 4 at 107, channels 2 at 111, bits per sample 2 at 113, frame
// duration 4 at 115, extra length 4 at 119.
constexpr uint32_t kFormatTag = 105, kSampleRate = 107, kChannels = 111, kBitsPerSample = 113, kFrameDuration = 115,
                   kExtraLength = 119, kExtra = 123;
}
}  // namespace strm

// Offsets inside every chunk header; the "DAT ", "INDX" and "ATCH" chunks
// carry their 64-bit count right after it.
namespace chunk {
// kCount is read and written only for the counted chunk kinds.
constexpr uint32_t kId = 0, kLength = 4, kVersion = 12, kFlag = 13, kZero = 14, kCount = 16;
}

// Offsets inside the "JRF " head.
namespace head {
// The zero field spans 8 bytes at 28, and the duration 8 at 36. The stream count takes 4 at 44,
// the data offset 8 at 48 and the entry count 2 at 56.
constexpr uint32_t kBitRateSum = 16, kTbNum = 20, kTbDen = 24, kZero = 28, kDuration = 36, kStreamCount = 44,
                   kDataOffset = 48, kEntryCount = 56, kEntry = kHeadEntryOffset;
}

// Offsets inside the "INFO" chunk.
namespace info {
constexpr uint32_t kHash = 16, kName = 56, kEndOffset = 312;
}

// Offsets inside a packet header.
namespace packet {
constexpr uint32_t kSize = 0, kStream = 4, kFlags = 6, kTime = 8;
}

// Offsets inside an index entry.
namespace entry {
// time 8, stream 2 at 8, flags 2 at 10, position 8 at 12, packet number 8 at 20: 28 bytes.
constexpr uint32_t kTime = 0, kStream = 8, kFlags = 10, kPosition = 12, kPacketNumber = 20;
}

// Offsets inside the 59-byte header of an attachment entry. The four texts
// (author, title, description, URL) each have a 16-bit byte length and
// offset, kTextLength + 4 * i and kTextOffset + 4 * i.
namespace attach {
// The text length and offset pairs interleave across bytes 22..37. The picture kind is one byte at
// 38, followed by four 32-bit fields up to the 4-byte zero at 55.
constexpr uint32_t kLength = 0, kReserved = 4, kStart = 6, kEnd = 14, kTextLength = 22, kTextOffset = 24,
                   kPictureKind = 38, kPictureLength = 39, kPictureOffset = 43, kPointsLength = 47, kPointsOffset = 51,
                   kZero = 55;
constexpr int kTextCount = 4;
}  // namespace attach

// Text fields of an attachment entry are 16-bit byte lengths and offsets.
constexpr uint32_t kMaxTagTextChars = 32'767;

}  // namespace lumo::jrf

// Records of the file kept in host byte order; written and read field by field.
struct JRF_CHUNK_HEADER {
    // The header's 16-bit zero at offset 14 has no field: it is written as 0 and dropped when
    // parsed.
    uint32_t id = 0;
    uint64_t nLength = 0;
    uint8_t version = 0;
    uint8_t flag = 0;
};

struct JRF_INDEX_ENTRY {
    int64_t time = 0;
    uint16_t stream = 0;
    uint16_t flags = 0;
    uint64_t position = 0;
    uint64_t packetNumber = 0;
    bool operator==(const JRF_INDEX_ENTRY&) const = default;
};

struct JRF_HEAD {
    JRF_CHUNK_HEADER chunk;
    uint32_t bitRateSum = 0;
    uint32_t timeBaseNum = lumo::jrf::kHeadTimeBaseNum;
    uint32_t timeBaseDen = lumo::jrf::kHeadTimeBaseDen;
    uint64_t duration = 0;  // milliseconds
    uint32_t streamCount = 0;
    // A default head says the data starts at byte 86, right after the head itself, and holds one
    // entry, the one embedded at 58.
    uint64_t dataOffset = lumo::jrf::kHeadSize;
    uint16_t entryCount = 1;
    JRF_INDEX_ENTRY entry;
};

struct JRF_INFO {
    JRF_CHUNK_HEADER chunk;
    uint8_t hash[lumo::jrf::kInfoHashSize] = {};
    uint8_t name[lumo::jrf::kInfoNameSize] = {};
    uint64_t endOffset = 0;
};

struct JRF_PACKET_HEADER {
    // For example, a 1,000-byte payload is stored with size 1,016.
    uint32_t size = 0;  // payload size + 16
    uint16_t stream = 0;
    uint16_t flags = 0;
    int64_t time = 0;
};

// The fixed header of an attachment entry; the payload follows it.
struct JRF_ATTACH_ENTRY {
    // For example, 200 bytes of texts, picture and points give 259.
    uint32_t length = 0;  // 59 + payload
    uint16_t reserved = 0;
    int64_t start = 0;
    int64_t end = 0;
    uint16_t textLength[lumo::jrf::attach::kTextCount] = {};  // author, title, description, URL
    uint16_t textOffset[lumo::jrf::attach::kTextCount] = {};
    uint8_t pictureKind = 0;
    uint32_t pictureLength = 0;
    uint32_t pictureOffset = 0;
    uint32_t pointsLength = 0;
    uint32_t pointsOffset = 0;
};

// Writes bytes 0..15 of `out`.
inline void SerializeChunkHeader(const JRF_CHUNK_HEADER& h, uint8_t* out) {
    namespace c = lumo::jrf::chunk;
    lumo::PutBE32(out + c::kId, h.id);
    lumo::PutBE64(out + c::kLength, h.nLength);
    out[c::kVersion] = h.version;
    out[c::kFlag] = h.flag;
    lumo::PutBE16(out + c::kZero, 0);
}

// The braces follow the struct's field order: id, nLength, version, flag.
inline JRF_CHUNK_HEADER ParseChunkHeader(const uint8_t* p) {
    namespace c = lumo::jrf::chunk;
    return {lumo::GetBE32(p + c::kId), lumo::GetBE64(p + c::kLength), p[c::kVersion], p[c::kFlag]};
}

// A 24-byte chunk header with its count ("DAT ", "INDX", "ATCH").
inline void SerializeCountedHeader(const JRF_CHUNK_HEADER& h, uint64_t count, uint8_t* out) {
    // Writes bytes 0..23 of `out`.
    SerializeChunkHeader(h, out);
    lumo::PutBE64(out + lumo::jrf::chunk::kCount, count);
}

// p is the start of the chunk, not the byte after its header.
inline uint64_t ParseCount(const uint8_t* p) { return lumo::GetBE64(p + lumo::jrf::chunk::kCount); }

inline void SerializeIndexEntry(const JRF_INDEX_ENTRY& e, uint8_t* out) {
    namespace x = lumo::jrf::entry;
    // Signed times go through uint64_t and back in ParseIndexEntry, so negative times round-trip
    // as two's complement.
    lumo::PutBE64(out + x::kTime, uint64_t(e.time));
    lumo::PutBE16(out + x::kStream, e.stream);
    lumo::PutBE16(out + x::kFlags, e.flags);
    lumo::PutBE64(out + x::kPosition, e.position);
    lumo::PutBE64(out + x::kPacketNumber, e.packetNumber);
}

inline JRF_INDEX_ENTRY ParseIndexEntry(const uint8_t* p) {
    namespace x = lumo::jrf::entry;
    return {int64_t(lumo::GetBE64(p + x::kTime)), lumo::GetBE16(p + x::kStream), lumo::GetBE16(p + x::kFlags),
            lumo::GetBE64(p + x::kPosition), lumo::GetBE64(p + x::kPacketNumber)};
}

// Writes all 86 bytes; the 8 bytes at 28 are always 0 and ParseHead skips them.
inline void SerializeHead(const JRF_HEAD& h, uint8_t out[lumo::jrf::kHeadSize]) {
    namespace f = lumo::jrf::head;
    SerializeChunkHeader(h.chunk, out);
    lumo::PutBE32(out + f::kBitRateSum, h.bitRateSum);
    lumo::PutBE32(out + f::kTbNum, h.timeBaseNum);
    lumo::PutBE32(out + f::kTbDen, h.timeBaseDen);
    lumo::PutBE64(out + f::kZero, 0);
    lumo::PutBE64(out + f::kDuration, h.duration);
    lumo::PutBE32(out + f::kStreamCount, h.streamCount);
    lumo::PutBE64(out + f::kDataOffset, h.dataOffset);
    lumo::PutBE16(out + f::kEntryCount, h.entryCount);
    SerializeIndexEntry(h.entry, out + f::kEntry);
}

inline JRF_HEAD ParseHead(const uint8_t p[lumo::jrf::kHeadSize]) {
    namespace f = lumo::jrf::head;
    // Starts from the defaults, then overwrites every field from the bytes, so the defaults never
    // survive a parse.
    JRF_HEAD h;
    h.chunk = ParseChunkHeader(p);
    h.bitRateSum = lumo::GetBE32(p + f::kBitRateSum);
    h.timeBaseNum = lumo::GetBE32(p + f::kTbNum);
    h.timeBaseDen = lumo::GetBE32(p + f::kTbDen);
    h.duration = lumo::GetBE64(p + f::kDuration);
    h.streamCount = lumo::GetBE32(p + f::kStreamCount);
    h.dataOffset = lumo::GetBE64(p + f::kDataOffset);
    h.entryCount = lumo::GetBE16(p + f::kEntryCount);
    h.entry = ParseIndexEntry(p + f::kEntry);
    return h;
}

inline void SerializeInfo(const JRF_INFO& i, uint8_t out[lumo::jrf::kInfoSize]) {
    namespace f = lumo::jrf::info;
    SerializeChunkHeader(i.chunk, out);
    // Hash and name are raw byte copies with no terminator check either way.
    std::memcpy(out + f::kHash, i.hash, lumo::jrf::kInfoHashSize);
    std::memcpy(out + f::kName, i.name, lumo::jrf::kInfoNameSize);
    lumo::PutBE64(out + f::kEndOffset, i.endOffset);
}

inline JRF_INFO ParseInfo(const uint8_t p[lumo::jrf::kInfoSize]) {
    namespace f = lumo::jrf::info;
    JRF_INFO i;
    i.chunk = ParseChunkHeader(p);
    std::memcpy(i.hash, p + f::kHash, lumo::jrf::kInfoHashSize);
    std::memcpy(i.name, p + f::kName, lumo::jrf::kInfoNameSize);
    i.endOffset = lumo::GetBE64(p + f::kEndOffset);
    return i;
}

inline void SerializePacketHeader(const JRF_PACKET_HEADER& h, uint8_t out[lumo::jrf::kPacketHeaderSize]) {
    namespace f = lumo::jrf::packet;
    lumo::PutBE32(out + f::kSize, h.size);
    lumo::PutBE16(out + f::kStream, h.stream);
    lumo::PutBE16(out + f::kFlags, h.flags);
    lumo::PutBE64(out + f::kTime, uint64_t(h.time));
}

inline JRF_PACKET_HEADER ParsePacketHeader(const uint8_t p[lumo::jrf::kPacketHeaderSize]) {
    namespace f = lumo::jrf::packet;
    return {lumo::GetBE32(p + f::kSize), lumo::GetBE16(p + f::kStream), lumo::GetBE16(p + f::kFlags),
            int64_t(lumo::GetBE64(p + f::kTime))};
}

// Fills the 59 fixed bytes only; the payload the offsets point into is written separately.
inline void SerializeAttachEntry(const JRF_ATTACH_ENTRY& e, uint8_t out[lumo::jrf::kAttachEntryHeaderSize]) {
    namespace f = lumo::jrf::attach;
    lumo::PutBE32(out + f::kLength, e.length);
    lumo::PutBE16(out + f::kReserved, e.reserved);
    lumo::PutBE64(out + f::kStart, uint64_t(e.start));
    lumo::PutBE64(out + f::kEnd, uint64_t(e.end));
    // Text t has its length at 22 + 4t and its offset at 24 + 4t. t = 3 puts them at 34 and 36,
    // ending at 38 where the picture kind starts.
    for (int t = 0; t < f::kTextCount; ++t) {
        lumo::PutBE16(out + f::kTextLength + 4 * t, e.textLength[t]);
        lumo::PutBE16(out + f::kTextOffset + 4 * t, e.textOffset[t]);
    }
    out[f::kPictureKind] = e.pictureKind;
    lumo::PutBE32(out + f::kPictureLength, e.pictureLength);
    lumo::PutBE32(out + f::kPictureOffset, e.pictureOffset);
    lumo::PutBE32(out + f::kPointsLength, e.pointsLength);
    lumo::PutBE32(out + f::kPointsOffset, e.pointsOffset);
    // Always written as 0; ParseAttachEntry does not read it.
    lumo::PutBE32(out + f::kZero, 0);
}

inline JRF_ATTACH_ENTRY ParseAttachEntry(const uint8_t p[lumo::jrf::kAttachEntryHeaderSize]) {
    namespace f = lumo::jrf::attach;
    JRF_ATTACH_ENTRY e;
    e.length = lumo::GetBE32(p + f::kLength);
    e.reserved = lumo::GetBE16(p + f::kReserved);
    e.start = int64_t(lumo::GetBE64(p + f::kStart));
    e.end = int64_t(lumo::GetBE64(p + f::kEnd));
    for (int t = 0; t < f::kTextCount; ++t) {
        e.textLength[t] = lumo::GetBE16(p + f::kTextLength + 4 * t);
        e.textOffset[t] = lumo::GetBE16(p + f::kTextOffset + 4 * t);
    }
    e.pictureKind = p[f::kPictureKind];
    e.pictureLength = lumo::GetBE32(p + f::kPictureLength);
    e.pictureOffset = lumo::GetBE32(p + f::kPictureOffset);
    e.pointsLength = lumo::GetBE32(p + f::kPointsLength);
    e.pointsOffset = lumo::GetBE32(p + f::kPointsOffset);
    return e;
}

// A position record of an attachment, little-endian as in memory.
namespace lumo::jrf {
constexpr uint32_t kTagPointSize = 24;
// The build fails if VideoTagPoint stops being exactly 24 bytes, the size these functions write.
static_assert(sizeof(VideoTagPoint) == kTagPointSize);
}  // namespace lumo::jrf

// Little-endian, unlike the rest of the file: start 8 bytes, end 8 at 8, x 4 at 16, y 4 at 20.
inline void SerializeTagPoint(const VideoTagPoint& pt, uint8_t out[lumo::jrf::kTagPointSize]) {
    lumo::PutLE64(out, uint64_t(pt.start));
    lumo::PutLE64(out + 8, uint64_t(pt.end));
    lumo::PutLE32(out + 16, uint32_t(pt.x));
    lumo::PutLE32(out + 20, uint32_t(pt.y));
}

inline VideoTagPoint ParseTagPoint(const uint8_t p[lumo::jrf::kTagPointSize]) {
    // x and y are cast back to int32_t, so negative coordinates round-trip.
    return {int64_t(lumo::GetLE64(p)), int64_t(lumo::GetLE64(p + 8)), int32_t(lumo::GetLE32(p + 16)),
            int32_t(lumo::GetLE32(p + 20))};
}
