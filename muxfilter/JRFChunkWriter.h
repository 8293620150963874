#pragma once
// Lays out a JRF file through a positioned byte sink: the head chunks first,
// packets as they come, then the index, information and attachment chunks,
// and finally the head chunks again with their final values.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "JRFFormat.h"
#include "JRF_VideoTag.h"
#include "MuxStreamDesc.h"
#include "muxfilter/JRFByteStream.h"

// "STRM" chunk contents of one stream.
struct JRF_STREAM_CHUNK {
    JRF_CHUNK_HEADER chunk;
    uint16_t number = 0;
    uint16_t kind = 0;
    uint32_t bitRate = 0;
    uint32_t timeBaseNum = lumo::jrf::kStreamTimeBaseNum;
    uint32_t timeBaseDen = lumo::jrf::kStreamTimeBaseDen;
    uint64_t duration = 0;
    MUX_STREAM_DESC desc;  // format code, types, codec name, values and extra data

    // One frame in 100-ns units: average time per frame or frame duration.
    uint32_t FrameTime() const {
        return kind == lumo::jrf::kStreamKindVideo ? desc.video.avgTimePerFrame : desc.audio.frameDuration;
    }
    std::vector<uint8_t> Serialize() const;
};

struct JRF_STREAM_TRACK {
    JRF_STREAM_CHUNK strm;
    int64_t lastTime = 0;
    uint64_t byteTotal = 0;
    int64_t firstTime = 0;
    bool firstSeen = false;
};

class CJRFChunkWriter {
public:
    // Result codes besides 0 and the sink's own negative HRESULTs.
    static constexpr int kOutOfMemory = -1;
    static constexpr int kTrackNotAdded = -2;
    static constexpr int kInvalidArgument = -3;

    explicit CJRFChunkWriter(CJRFByteStream* sink = nullptr) : sink_(sink) {}

    void SetByteStream(CJRFByteStream* sink) { sink_ = sink; }

    int Begin();
    int AddStreamChunk(const MUX_STREAM_DESC& desc, uint16_t streamNumber);
    // Each returns 0, or the negative result of the first sink write that
    // failed; a failed write is not counted.
    int WriteHeadChunks();
    int WritePacket(int32_t stream, uint16_t flags, int64_t time, const uint8_t* payload, uint32_t payloadSize);
    // Ends with Flush().
    int Finalize();
    // Has the sink store what it holds back: 0 or the sink's failure.
    int Flush();

    void SetHeaderFlag(int32_t value) { headerFlag_ = uint8_t(value & 0xFF); }
    void SetInfoHash(const uint8_t hash[lumo::jrf::kInfoHashSize]);
    void SetInfoName(const uint8_t name[lumo::jrf::kInfoNameSize]);

    // Copies the tag into a new attachment entry. 0, kInvalidArgument for a
    // tag that does not fit the entry's fields, kOutOfMemory; a refused tag
    // leaves no entry behind.
    int AddAttachment(const JRF_VideoTag& tag);
    void ClearAttachments();

    // Drops the stream tracks and the index (the engine does this between runs).
    void Clear();

    size_t StreamCount() const { return tracks_.size(); }
    uint64_t WritePosition() const { return writePos_; }
    uint64_t PacketCount() const { return dataPacketCount_; }
    uint64_t IndexCount() const { return indexCount_; }
    uint64_t AttachmentCount() const { return attachCount_; }

private:
    static constexpr size_t kIndexBlock = 1000;
    static constexpr size_t kAttachBlock = 10;
    static constexpr size_t kIndexPiece = 2800;

    struct AttachEntry {
        JRF_ATTACH_ENTRY header;
        std::unique_ptr<uint8_t[]> payload;
        uint32_t payloadLength = 0;
    };
    using IndexBlock = std::array<JRF_INDEX_ENTRY, kIndexBlock>;
    using AttachBlock = std::array<AttachEntry, kAttachBlock>;

    int Write(const uint8_t* data, uint32_t length);
    int WriteAt(uint64_t position, const uint8_t* data, uint32_t length);
    int WriteLeadingChunks();
    int WriteIndexChunk();
    int WriteInfoChunk();
    int WriteAttachChunk();
    int AddIndexEntry(const JRF_INDEX_ENTRY& entry);
    uint64_t HeadDuration(const JRF_STREAM_CHUNK& strm) const;
    void ResetIndex();

    CJRFByteStream* sink_;
    std::vector<std::unique_ptr<JRF_STREAM_TRACK>> tracks_;
    uint64_t writePos_ = 0;
    JRF_CHUNK_HEADER dataChunk_;
    uint64_t dataPacketCount_ = 0;
    std::vector<std::unique_ptr<IndexBlock>> indexBlocks_;
    size_t indexFill_ = 0;
    JRF_CHUNK_HEADER indexChunk_;
    uint64_t indexCount_ = 0;
    uint8_t headerFlag_ = 0;
    std::unique_ptr<JRF_HEAD> head_;
    std::unique_ptr<JRF_INFO> info_;
    std::vector<std::unique_ptr<AttachBlock>> attachBlocks_;
    size_t attachFill_ = 0;
    JRF_CHUNK_HEADER attachChunk_;
    uint64_t attachCount_ = 0;
    bool attachInitialised_ = false;
};
