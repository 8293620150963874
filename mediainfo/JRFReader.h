#pragma once
// Reads a JRF file: every chunk, the packets, the key-frame index, the
// information chunk and the tags. Every length, count and offset is checked
// against the file size before anything is read or allocated.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JRFFormat.h"
#include "JRF_VideoTag.h"
#include "MuxStreamDesc.h"
#include "platform/Guid.h"

namespace lumo::jrf {

enum class ReadError {
    None = 0,
    OpenFailed,    // the file cannot be opened or read
    Truncated,     // the file ends before a chunk it announces
    BadChunk,      // a chunk id, version or fixed length is wrong
    Unfinished,    // the writer never closed the file (no index, no information)
    Inconsistent,  // counts, offsets or lengths disagree with each other
};

const char* ReadErrorName(ReadError e);

using IndexEntry = JRF_INDEX_ENTRY;
using FileHead = JRF_HEAD;  // chunk.nLength is the file size in a finished file

struct StreamInfo {
    uint64_t offset = 0;  // file offset of the "STRM" chunk
    uint64_t length = 0;
    uint16_t number = 0;
    uint16_t kind = 0;
    uint32_t bitRate = 0;
    uint32_t timeBaseNum = 0;
    uint32_t timeBaseDen = 0;
    uint64_t duration = 0;
    MUX_STREAM_DESC desc;  // format code, types, codec name, values, extra data
};

struct PacketInfo {
    uint64_t position = 0;  // file offset of the 16-byte packet header
    uint16_t stream = 0;
    uint16_t flags = 0;
    int64_t time = 0;
    uint32_t payloadSize = 0;
};

struct InfoChunk {
    uint64_t offset = 0;
    uint8_t hash[kInfoHashSize] = {};
    uint8_t name[kInfoNameSize] = {};
    uint64_t endOffset = 0;
    std::string Hash() const { return std::string(reinterpret_cast<const char*>(hash), kInfoHashSize); }
    std::u16string Name() const;  // up to the terminating zero
};

class CJRFReader {
public:
    CJRFReader();
    ~CJRFReader();
    CJRFReader(const CJRFReader&) = delete;
    CJRFReader& operator=(const CJRFReader&) = delete;

    ReadError Open(const std::string& utf8Path);
    ReadError OpenMemory(std::vector<uint8_t> bytes);
    void Close();

    ReadError Error() const { return error_; }
    const std::string& ErrorText() const { return errorText_; }

    uint64_t FileSize() const { return fileSize_; }
    const FileHead& Head() const { return head_; }
    const std::vector<StreamInfo>& Streams() const { return streams_; }
    uint64_t DataOffset() const { return head_.dataOffset; }
    uint64_t DataLength() const { return dataLength_; }
    const std::vector<PacketInfo>& Packets() const { return packets_; }
    uint64_t IndexOffset() const { return indexOffset_; }
    const std::vector<IndexEntry>& Index() const { return index_; }
    const InfoChunk& Info() const { return info_; }
    bool HasAttachments() const { return attachOffset_ != 0; }
    uint64_t AttachOffset() const { return attachOffset_; }
    const std::vector<std::unique_ptr<JRF_VideoTag>>& Tags() const { return tags_; }

    // Reads one packet's payload; false when the file cannot be read.
    bool ReadPayload(const PacketInfo& packet, std::vector<uint8_t>& out) const;

    class Source;

private:
    ReadError Parse();
    ReadError Fail(ReadError e, std::string text);
    bool ReadAt(uint64_t pos, void* buf, size_t n) const;
    ReadError ParseHead();
    ReadError ParseStreams();
    ReadError ParseData();
    ReadError ParseIndex(uint64_t offset);
    ReadError ParseInfo(uint64_t offset);
    ReadError ParseAttachments(uint64_t offset);
    ReadError ReadChunkHeader(uint64_t offset, uint32_t id, uint8_t version, const char* name, uint64_t& length);

    std::unique_ptr<Source> source_;
    uint64_t fileSize_ = 0;
    ReadError error_ = ReadError::OpenFailed;
    std::string errorText_;
    FileHead head_;
    std::vector<StreamInfo> streams_;
    uint64_t dataLength_ = 0;
    std::vector<PacketInfo> packets_;
    uint64_t indexOffset_ = 0;
    std::vector<IndexEntry> index_;
    InfoChunk info_;
    uint64_t attachOffset_ = 0;
    std::vector<std::unique_ptr<JRF_VideoTag>> tags_;
};

}  // namespace lumo::jrf
