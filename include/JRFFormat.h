#pragma once
// Byte layout of the JRF container: chunk ids, fixed sizes and field offsets
// shared by the writer and the reader. All integers are big-endian.
#include <cstdint>

#include "platform/ByteOrder.h"

namespace lumo::jrf {

constexpr uint32_t MakeChunkId(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kIdHead = MakeChunkId('J', 'R', 'F', ' ');
constexpr uint32_t kIdStream = MakeChunkId('S', 'T', 'R', 'M');
constexpr uint32_t kIdData = MakeChunkId('D', 'A', 'T', ' ');
constexpr uint32_t kIdIndex = MakeChunkId('I', 'N', 'D', 'X');
constexpr uint32_t kIdInfo = MakeChunkId('I', 'N', 'F', 'O');
constexpr uint32_t kIdAttach = MakeChunkId('A', 'T', 'C', 'H');

constexpr uint8_t kVersion = 4;        // "JRF ", "INFO", "STRM", "DAT "
constexpr uint8_t kVersionIndex = 0;   // "INDX", "ATCH"

constexpr uint32_t kChunkHeaderSize = 16;
constexpr uint32_t kHeadSize = 86;
constexpr uint32_t kHeadEntryOffset = 58;
constexpr uint32_t kIndexEntrySize = 28;
constexpr uint32_t kDataHeaderSize = 24;
constexpr uint32_t kIndexHeaderSize = 24;
constexpr uint32_t kAttachHeaderSize = 24;
constexpr uint32_t kPacketHeaderSize = 16;
constexpr uint32_t kInfoSize = 320;
constexpr uint32_t kInfoHashSize = 40;
constexpr uint32_t kInfoNameSize = 256;
constexpr uint32_t kAttachEntryHeaderSize = 59;
constexpr uint32_t kStreamFixedSize = 105;      // up to the kind-specific continuation
constexpr uint32_t kVideoStreamSize = 157;      // plus extra data
constexpr uint32_t kAudioStreamSize = 123;      // plus extra data
constexpr uint32_t kCodecNameSize = 32;

constexpr uint32_t kHeadTimeBaseNum = 1;
constexpr uint32_t kHeadTimeBaseDen = 1000;
constexpr uint32_t kStreamTimeBaseNum = 1;
constexpr uint32_t kStreamTimeBaseDen = 10'000'000;

constexpr uint16_t kHeadEntryStream = 0xFFFF;
constexpr uint16_t kNoStream = 0xFFFE;
constexpr uint16_t kHeadEntryFlagsUnfinished = 4;

constexpr uint16_t kStreamKindVideo = 1;
constexpr uint16_t kStreamKindAudio = 2;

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
constexpr uint32_t kNumber = 16, kKind = 18, kBitRate = 20, kTbNum = 24, kTbDen = 28, kDuration = 32,
                   kFormatCode = 40, kMajorType = 41, kSubType = 57, kCodecName = 73;
namespace video {
constexpr uint32_t kWidth = 105, kHeight = 109, kAspectX = 113, kAspectY = 117, kBitCount = 121,
                   kInterlace = 125, kCompression = 129, kImageSize = 133, kAvgTimePerFrame = 137,
                   kMpeg2Flags = 141, kMpeg2Level = 145, kMpeg2Profile = 149, kExtraLength = 153, kExtra = 157;
}
namespace audio {
constexpr uint32_t kFormatTag = 105, kSampleRate = 107, kChannels = 111, kBitsPerSample = 113,
                   kFrameDuration = 115, kExtraLength = 119, kExtra = 123;
}
}  // namespace strm

// Text fields of an attachment entry are 16-bit byte lengths and offsets.
constexpr uint32_t kMaxTagTextChars = 32'767;

}  // namespace lumo::jrf

// Records of the file kept in host byte order; written and read field by field.
struct JRF_CHUNK_HEADER {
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
    uint64_t dataOffset = lumo::jrf::kHeadSize;
    uint16_t entryCount = 1;
    JRF_INDEX_ENTRY entry;
};

inline void SerializeIndexEntry(const JRF_INDEX_ENTRY& e, uint8_t* out) {
    lumo::PutBE64(out, uint64_t(e.time));
    lumo::PutBE16(out + 8, e.stream);
    lumo::PutBE16(out + 10, e.flags);
    lumo::PutBE64(out + 12, e.position);
    lumo::PutBE64(out + 20, e.packetNumber);
}

inline JRF_INDEX_ENTRY ParseIndexEntry(const uint8_t* p) {
    return {int64_t(lumo::GetBE64(p)), lumo::GetBE16(p + 8), lumo::GetBE16(p + 10), lumo::GetBE64(p + 12),
            lumo::GetBE64(p + 20)};
}
