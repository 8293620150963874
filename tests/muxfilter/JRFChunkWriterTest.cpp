/*
 * Checks CJRFChunkWriter's JRF output byte by byte through in-memory sinks. A writer is driven in
 * a fixed order: Begin, then AddStreamChunk for each stream, with optional attachments, hash, name
 * and head flag, then WriteHeadChunks, WritePacket for each packet, and Finalize. Finalize appends
 * the index, info and attachment chunks and rewrites the leading chunks with final sizes, rates
 * and durations. MemoryByteStream keeps the bytes plus each write's position and length; it can
 * gather a packet's header and payload into one write, and it fails from a chosen call onward.
 * CJRFStagedByteStream buffers writes between the writer and such a sink.
 */
#include "muxfilter/JRFChunkWriter.h"
#include "muxfilter/JRFStagedByteStream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "tests/common/Digest.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/MemoryByteStream.h"

using namespace lumo::test;

namespace {

// Deterministic bytes, seed + 7i wrapping at 256, so a payload's first and last bytes can be
// checked in the file.
std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}

// The small file of the format's worked example: one video stream
// (VIDEOINFOHEADER, 400,000 per frame, no bit rate, no extra data), three packets.
struct WorkedExample : ::testing::Test {
    // Declared before the writer, so it is built first and outlives it.
    MemoryByteStream sink;
    CJRFChunkWriter writer{&sink};
    // Copy of the 86-byte head as it stood right after WriteHeadChunks, before Finalize rewrote
    // it.
    std::vector<uint8_t> headAtStart;

    void SetUp() override {
        ASSERT_EQ(writer.Begin(), 0);
        // Frame duration 400,000 and no stated bit rate.
        ASSERT_EQ(writer.AddStreamChunk(VideoDesc(400'000, 0), 0), 0);
        ASSERT_EQ(writer.WriteHeadChunks(), 0);
        // The head spans bytes 0 to 85; the stream chunk starts at 86.
        headAtStart.assign(sink.bytes.begin(), sink.bytes.begin() + 86);
        // Payloads of 1,000, 500 and 500 bytes at times 0, 400,000 and 800,000. The first and
        // third are key frames.
        const auto p0 = Payload(1000, 1), p1 = Payload(500, 2), p2 = Payload(500, 3);
        ASSERT_EQ(writer.WritePacket(0, 1, 0, p0.data(), 1000), 0);
        ASSERT_EQ(writer.WritePacket(0, 0, 400'000, p1.data(), 500), 0);
        ASSERT_EQ(writer.WritePacket(0, 1, 800'000, p2.data(), 500), 0);
        ASSERT_EQ(writer.Finalize(), 0);
    }
};

// Offsets follow from the chunk sizes. The head is 86 bytes and the stream chunk 157, ending at
// 243. The data header is 24, so the first packet is at 267. Each packet is a 16-byte header plus
// payload: 1,016 + 516 + 516 = 2,048, putting the index at 2,315. The index is 24 + 2 × 28 = 80,
// putting info at 2,395. Info is 320, for a total of 2,715.
TEST_F(WorkedExample, FileLayoutOffsetByOffset) {
    const auto& b = sink.bytes;
    ASSERT_EQ(b.size(), 2715u);

    // Head.
    EXPECT_EQ(Id(b, 0), "JRF ");
    EXPECT_EQ(BE64(b, 4), 2715u);
    EXPECT_EQ(b[12], 4);
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ(BE16(b, 14), 0);
    // 2,000 payload bytes are 16,000 bits over 120 ms, which is 133,333 bits per second rounded
    // down.
    EXPECT_EQ(BE32(b, 16), 133'333u);  // bit-rate sum
    EXPECT_EQ(BE32(b, 20), 1u);
    EXPECT_EQ(BE32(b, 24), 1000u);
    EXPECT_EQ(BE64(b, 28), 0u);
    EXPECT_EQ(BE64(b, 36), 120u);  // duration in ms
    EXPECT_EQ(BE32(b, 44), 1u);
    EXPECT_EQ(BE64(b, 48), 243u);  // "DAT " offset
    EXPECT_EQ(BE16(b, 56), 1);
    EXPECT_EQ(BE64(b, 58), 0u);      // head entry time
    EXPECT_EQ(BE16(b, 66), 0xFFFF);  // stream
    EXPECT_EQ(BE16(b, 68), 0);       // flags
    EXPECT_EQ(BE64(b, 70), 2315u);   // position of "INDX"
    EXPECT_EQ(BE64(b, 78), 0u);

    // Stream chunk.
    EXPECT_EQ(Id(b, 86), "STRM");
    EXPECT_EQ(BE64(b, 90), 157u);
    EXPECT_EQ(b[98], 4);
    EXPECT_EQ(BE16(b, 86 + 16), 0);         // stream number
    EXPECT_EQ(BE16(b, 86 + 18), 1);         // video
    EXPECT_EQ(BE32(b, 86 + 20), 133'333u);  // computed bit rate
    EXPECT_EQ(BE32(b, 86 + 24), 1u);
    EXPECT_EQ(BE32(b, 86 + 28), 10'000'000u);
    // Stream duration is the last packet's time plus one frame: 800,000 + 400,000 = 1,200,000,
    // which is the 120 ms in the head.
    EXPECT_EQ(BE64(b, 86 + 32), 1'200'000u);
    EXPECT_EQ(b[86 + 40], 1);
    uint8_t major[16];
    GuidToBytes(kMediaTypeVideo, major);
    // The major type GUID is stored in the byte order GuidToBytes gives.
    EXPECT_EQ(0, std::memcmp(b.data() + 86 + 41, major, 16));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 86 + 73)), "H264");
    EXPECT_EQ(BE32(b, 86 + 105), 320u);
    EXPECT_EQ(BE32(b, 86 + 109), 240u);
    EXPECT_EQ(BE32(b, 86 + 113), 4u);
    EXPECT_EQ(BE32(b, 86 + 117), 3u);
    EXPECT_EQ(BE32(b, 86 + 121), 24u);
    EXPECT_EQ(BE32(b, 86 + 129), 0x34363248u);
    EXPECT_EQ(BE32(b, 86 + 137), 400'000u);
    EXPECT_EQ(BE32(b, 86 + 153), 0u);

    // Data chunk and packets.
    EXPECT_EQ(Id(b, 243), "DAT ");
    // The data chunk's size counts its own 24-byte header plus each packet's 16-byte header and
    // payload.
    EXPECT_EQ(BE64(b, 247), 24u + 1016 + 516 + 516);
    EXPECT_EQ(BE64(b, 243 + 16), 3u);
    const struct {
        size_t at;
        uint32_t size;
        uint16_t flags;
        uint64_t time;
    } packets[] = {{267, 1016, 1, 0}, {1283, 516, 0, 400'000}, {1799, 516, 1, 800'000}};
    for (const auto& p : packets) {
        SCOPED_TRACE(p.at);
        EXPECT_EQ(BE32(b, p.at), p.size);
        EXPECT_EQ(BE16(b, p.at + 4), 0);
        EXPECT_EQ(BE16(b, p.at + 6), p.flags);
        EXPECT_EQ(BE64(b, p.at + 8), p.time);
    }
    // The first and last payload bytes sit right after their 16-byte headers.
    EXPECT_EQ(b[267 + 16], Payload(1000, 1)[0]);
    EXPECT_EQ(b[1799 + 16 + 499], Payload(500, 3)[499]);

    // Index.
    EXPECT_EQ(Id(b, 2315), "INDX");
    // A 24-byte header plus 28 bytes per entry.
    EXPECT_EQ(BE64(b, 2319), 24u + 2 * 28);
    EXPECT_EQ(b[2315 + 12], 0);
    EXPECT_EQ(BE64(b, 2315 + 16), 2u);
    // Only the two key frames are indexed. Each entry holds the time, stream 0, flags 1, the
    // packet's file position and its number among all packets.
    const struct { uint64_t time, pos, num; } entries[] = {{0, 267, 0}, {800'000, 1799, 2}};
    for (int i = 0; i < 2; ++i) {
        // Entries start right after the 24-byte index header at 2,315.
        const size_t at = 2339 + size_t(i) * 28;
        EXPECT_EQ(BE64(b, at), entries[i].time);
        EXPECT_EQ(BE16(b, at + 8), 0);
        EXPECT_EQ(BE16(b, at + 10), 1);
        EXPECT_EQ(BE64(b, at + 12), entries[i].pos);
        EXPECT_EQ(BE64(b, at + 20), entries[i].num);
    }

    // Information chunk, last.
    EXPECT_EQ(Id(b, 2395), "INFO");
    EXPECT_EQ(BE64(b, 2399), 320u);
    EXPECT_EQ(b[2395 + 12], 4);
    // The info chunk ends with the file size in its last 8 bytes: 312 + 8 = 320.
    EXPECT_EQ(BE64(b, 2395 + 312), 2715u);
}

// The head written first carries placeholder values, which Finalize later replaces.
TEST_F(WorkedExample, HeadAtStartIsUnfinished) {
    const auto& h = headAtStart;
    EXPECT_EQ(BE64(h, 4), 86u);  // not yet the file size
    EXPECT_EQ(BE32(h, 16), 0u);  // no bit rate known yet
    EXPECT_EQ(BE64(h, 36), 0u);  // no duration yet
    // The data offset is already final, because every stream chunk is added before the head is
    // written.
    EXPECT_EQ(BE64(h, 48), 243u);
    EXPECT_EQ(BE16(h, 68), 4);   // head entry flags 4
    EXPECT_EQ(BE64(h, 70), 0u);  // position 0
    // The leading chunks are written twice with the same sizes.
    ASSERT_GE(sink.writes.size(), 6u);
    EXPECT_EQ(sink.writes[0].position, 0u);
    EXPECT_EQ(sink.writes[0].length, 86u);
    EXPECT_EQ(sink.writes[1].position, 86u);
    EXPECT_EQ(sink.writes[1].length, 157u);
    EXPECT_EQ(sink.writes[2].position, 243u);
    EXPECT_EQ(sink.writes[2].length, 24u);
    // Finalize's last three writes go back to offsets 0, 86 and 243, after everything else is
    // written.
    const auto n = sink.writes.size();
    EXPECT_EQ(sink.writes[n - 3].position, 0u);
    EXPECT_EQ(sink.writes[n - 3].length, 86u);
    EXPECT_EQ(sink.writes[n - 2].position, 86u);
    EXPECT_EQ(sink.writes[n - 1].position, 243u);
}

// Two streams with extra data, tags, hash and name, packets from empty to
// larger than a mux output buffer, a packet of no stream, enough key frames
// for several index pieces. Returns the finished file.
void WriteReference(CJRFByteStream& sink) {
    CJRFChunkWriter w(&sink);
    // Only the low byte of the flag reaches head byte 13.
    w.SetHeaderFlag(0x5C);
    EXPECT_EQ(w.Begin(), 0);
    // Extra data lengthens each stream chunk by its own size.
    EXPECT_EQ(w.AddStreamChunk(VideoDesc(400'000, 0, {1, 2, 3, 4, 5, 6, 7}), 0), 0);
    EXPECT_EQ(w.AddStreamChunk(AudioDesc(232'199, 96'000, {9, 8}), 1), 0);
    uint8_t hash[40], name[256] = {};
    // The hash is 40 ASCII digits. The name is 20 letters as UTF-16LE, with the rest of its 256
    // bytes zero.
    for (int i = 0; i < 40; ++i) hash[i] = uint8_t('0' + i % 10);
    for (int i = 0; i < 20; ++i) name[2 * i] = uint8_t('a' + i);
    w.SetInfoHash(hash);
    w.SetInfoName(name);
    EXPECT_EQ(w.AddAttachment(MakeTag(u"Title", u"Desc", u"Au", u"http://x", 10'000'000, 50'000'000, 4,
                                      {0xFF, 0xD8, 0xFF, 0xD9}, 3)),
              0);
    EXPECT_EQ(w.AddAttachment(JRF_VideoTag{}), 0);
    EXPECT_EQ(w.WriteHeadChunks(), 0);
    // The first eight sizes cycle for ordinary frames; the last two are used for only three
    // frames.
    const uint32_t videoSizes[] = {0, 1, 15, 16, 17, 700, 4096, 65'539, 1'100'000, 2'100'000};
    std::vector<uint8_t> payload;
    uint32_t seed = 1;
    auto fill = [&](uint32_t n) {
        payload.resize(n);
        // A linear congruential step. Bits 16 to 23 of each state give one byte, so the file is
        // the same on every run.
        for (uint8_t& b : payload) b = uint8_t((seed = seed * 1'103'515'245u + 12'345u) >> 16);
    };
    for (int i = 0; i < 300; ++i) {
        // Frames 50, 147 and 244 (i % 97 == 50) take the large sizes: 50 / 97 = 0 and 244 / 97 = 2
        // pick 1,100,000, while 147 / 97 = 1 picks 2,100,000. Every other frame cycles through the
        // first eight sizes, so frames with i % 8 == 0 are empty.
        const uint32_t vs = i % 97 == 50 ? videoSizes[8 + i / 97 % 2] : videoSizes[i % 8];
        fill(vs);
        // Even frames carry flag 1, and frame 0 also sets 2. This gives 150 indexed frames, more
        // than the 100 entries of one index piece.
        EXPECT_EQ(w.WritePacket(0, uint16_t((i % 2 == 0 ? 1 : 0) | (i == 0 ? 2 : 0)), int64_t(i) * 400'000,
                                payload.data(), vs),
                  0);
        // Audio sizes run from 1 to 300 bytes, so every audio packet carries a payload.
        fill(uint32_t(1 + i * 37 % 300));
        // Audio times step by 232,199 with an offset of 17, so they interleave with the video
        // times.
        EXPECT_EQ(w.WritePacket(1, 1, int64_t(i) * 232'199 + 17, payload.data(), uint32_t(payload.size())), 0);
        // A 3-byte packet for stream 7, which was never added.
        if (i == 123) { EXPECT_EQ(w.WritePacket(7, 0, 5, payload.data(), 3), 0); }
    }
    EXPECT_EQ(w.Finalize(), 0);
}

// Writes the reference file into sink and returns a copy of its bytes. sink keeps its record of
// writes for the caller.
std::vector<uint8_t> WriteReferenceFile(MemoryByteStream& sink) {
    WriteReference(sink);
    return sink.bytes;
}

// The bytes of the reference file, as the writer laid them out when each
// packet still went out as two writes.
TEST(JRFChunkWriter, ReferenceFileIsByteIdentical) {
    MemoryByteStream sink;
    const std::vector<uint8_t> file = WriteReferenceFile(sink);
    EXPECT_EQ(file.size(), 6'964'160u);
    // The size and hash pin every byte, so any change in layout, padding or order changes the
    // hash.
    EXPECT_EQ(Hex64(Fnv1a64(file)), "0x723B67133E1A3574");
}

// A sink that gathers gets each packet as one write, at the packet's
// position; every other write and the bytes stay as they are.
TEST(JRFChunkWriter, EachPacketIsOneGatheredWrite) {
    MemoryByteStream plain, gathering;
    // The same input is written twice, to a plain sink and to a gathering one; the gathered run
    // must give the same bytes.
    gathering.gather = true;
    const std::vector<uint8_t> file = WriteReferenceFile(plain);
    EXPECT_EQ(WriteReferenceFile(gathering), file);
    std::vector<RecordedWrite> merged;
    // Packets lie between the end of the 24-byte data header and the data chunk's end, which is
    // its offset plus the size stored 4 bytes in.
    const uint64_t dataStart = BE64(file, 48) + 24, dataEnd = BE64(file, 48) + BE64(file, BE64(file, 48) + 4);
    for (size_t i = 0; i < plain.writes.size(); ++i) {
        const RecordedWrite& w = plain.writes[i];
        // A 16-byte write inside the data area is a packet header.
        const bool header = w.length == 16 && w.position >= dataStart && w.position < dataEnd;
        // A header followed by a payload of its packet.
        if (header && i + 1 < plain.writes.size() && plain.writes[i + 1].position == w.position + 16 &&
            BE32(file, size_t(w.position)) > 16) {
            // The merged write starts at the header and spans the packet's stored size, header
            // included.
            merged.push_back({w.position, BE32(file, size_t(w.position))});
            ++i;
        } else {
            merged.push_back(w);
        }
    }
    ASSERT_EQ(gathering.writes.size(), merged.size());
    for (size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(gathering.writes[i].position, merged[i].position) << i;
        EXPECT_EQ(gathering.writes[i].length, merged[i].length) << i;
    }
    // 563 = 262 non-empty video packets (38 of the 300 fall on i % 8 == 0 and are empty) + 300
    // audio packets + the stream-7 packet. Each of these loses one write when its header and
    // payload merge.
    EXPECT_EQ(gathering.writes.size(), plain.writes.size() - 563);  // the packets with a payload
}

// Through a staging sink the file is the same, every byte stored by the
// end of Finalize, in far fewer writes.
TEST(JRFChunkWriter, StagedSinkGivesTheSameFile) {
    MemoryByteStream plain;
    const std::vector<uint8_t> file = WriteReferenceFile(plain);
    // Capacities run from 0 up to 4 MiB, which is larger than the largest packet.
    for (uint32_t capacity : {0u, 64u, 4096u, 64u * 1024, CJRFStagedByteStream::kDefaultCapacity, 4u << 20}) {
        SCOPED_TRACE(capacity);
        MemoryByteStream target;
        target.gather = true;
        CJRFStagedByteStream staged(&target, capacity);
        WriteReference(staged);
        // Nothing may be left in the staging buffer once Finalize returns.
        EXPECT_EQ(staged.Staged(), 0u);
        EXPECT_EQ(target.bytes, file);
        // Small capacities only have to give the same bytes. From 4,096 on, staging must at least
        // halve the number of writes.
        if (capacity >= 4096) { EXPECT_LT(target.writes.size(), plain.writes.size() / 2); }
    }
}

// A full disk met while storing staged bytes is reported, at the latest by Finalize.
TEST(JRFChunkWriter, StagedSinkReportsAFullDisk) {
    // failFrom is the index of the first sink call that fails. With staging, the failure may
    // surface at WriteHeadChunks, at a later WritePacket or at Finalize. The loop stops at the
    // first nonzero result.
    for (long failAt : {0L, 1L, 2L, 5L}) {
        SCOPED_TRACE(failAt);
        MemoryByteStream target;
        target.gather = true;
        target.failFrom = failAt;
        CJRFStagedByteStream staged(&target, 4096);
        CJRFChunkWriter w(&staged);
        ASSERT_EQ(w.Begin(), 0);
        ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
        int r = w.WriteHeadChunks();
        const auto p = Payload(1000, 1);
        // 20 packets of 1,016 bytes fill a 4,096-byte stage several times over.
        for (int i = 0; i < 20 && r == 0; ++i) r = w.WritePacket(0, 1, i * 400'000, p.data(), 1000);
        if (r == 0) r = w.Finalize();
        // Whichever call saw the failure, the code must be E_DISK_FULL.
        EXPECT_EQ(r, E_DISK_FULL);
    }
}

// With no packets, the data and index chunks are bare 24-byte headers, followed by the 320-byte
// info chunk.
TEST(JRFChunkWriter, NoPacketsGivesEmptyDataAndIndex) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.AddStreamChunk(VideoDesc(400'000, 0), 0), 0);
    ASSERT_EQ(w.AddStreamChunk(AudioDesc(232'199, 128'000), 1), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    ASSERT_EQ(w.Finalize(), 0);
    const auto& b = sink.bytes;
    // Head 86 + video stream 157 + audio stream 123 with no extra data gives 366.
    const size_t data = 86 + 157 + 123;
    EXPECT_EQ(BE64(b, 48), data);
    ASSERT_EQ(b.size(), data + 24 + 24 + 320);
    EXPECT_EQ(BE64(b, data + 4), 24u);
    EXPECT_EQ(BE64(b, data + 16), 0u);
    EXPECT_EQ(Id(b, data + 24), "INDX");
    EXPECT_EQ(BE64(b, data + 28), 24u);
    EXPECT_EQ(Id(b, data + 48), "INFO");
    // Each duration is one frame; a stream without a stated bit rate has 0.
    EXPECT_EQ(BE64(b, 86 + 32), 400'000u);
    EXPECT_EQ(BE32(b, 86 + 20), 0u);
    EXPECT_EQ(BE64(b, 243 + 32), 232'199u);
    EXPECT_EQ(BE32(b, 243 + 20), 128'000u);
    // The head's rate is the sum of the stream rates: 0 + 128,000.
    EXPECT_EQ(BE32(b, 16), 128'000u);
    EXPECT_EQ(BE64(b, 36), 40u);  // larger of 40 ms and 23 ms
}

// An audio stream chunk has 123 fixed bytes followed by the extra data.
TEST(JRFChunkWriter, AudioStreamChunkLayout) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    const std::vector<uint8_t> extra = {9, 8, 7, 6, 5};
    ASSERT_EQ(w.AddStreamChunk(AudioDesc(232'199, 96'000, extra), 1), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    const auto& b = sink.bytes;
    const size_t s = 86;
    // The chunk grows by the five extra bytes.
    EXPECT_EQ(BE64(b, s + 4), 123u + 5);
    EXPECT_EQ(BE16(b, s + 16), 1);
    // The type is 2 for audio, where the video chunk has 1.
    EXPECT_EQ(BE16(b, s + 18), 2);
    EXPECT_EQ(BE32(b, s + 20), 96'000u);
    EXPECT_EQ(b[s + 40], 7);
    EXPECT_EQ(BE16(b, s + 105), 0x566F);
    EXPECT_EQ(BE32(b, s + 107), 44'100u);
    EXPECT_EQ(BE16(b, s + 111), 2);
    EXPECT_EQ(BE16(b, s + 113), 16);
    EXPECT_EQ(BE32(b, s + 115), 232'199u);
    // The length of the extra data, whose bytes follow at 123.
    EXPECT_EQ(BE32(b, s + 119), 5u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + s + 123, b.begin() + s + 128), extra);
    // The data chunk follows at 86 + 128.
    EXPECT_EQ(BE64(b, 48), 86u + 128);
}

// Only packets of a known video stream with flag bit 1 set enter the index.
TEST(JRFChunkWriter, OnlyVideoKeyFramesAreIndexed) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
    ASSERT_EQ(w.AddStreamChunk(AudioDesc(), 1), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    const uint8_t p[4] = {1, 2, 3, 4};
    ASSERT_EQ(w.WritePacket(1, 1, 0, p, 4), 0);        // audio sync point: not indexed
    ASSERT_EQ(w.WritePacket(0, 0, 0, p, 4), 0);        // video, no sync: not indexed
    ASSERT_EQ(w.WritePacket(0, 3, 400'000, p, 4), 0);  // video key frame with discontinuity
    ASSERT_EQ(w.WritePacket(7, 1, 500'000, p, 4), 0);  // no such track
    // Only the packet at 400,000 is indexed; flag 3 includes bit 1.
    EXPECT_EQ(w.IndexCount(), 1u);
    // The packet of an unknown stream still counts as written.
    EXPECT_EQ(w.PacketCount(), 4u);
    // Each of the first three packets is 16 + 4 = 20 bytes, so the fourth, for stream 7, starts 60
    // bytes after the data header.
    const size_t pkt3 = 86 + 157 + 123 + 24 + 3 * 20;
    // Its stream field is written as 0xFFFE rather than 7.
    EXPECT_EQ(BE16(sink.bytes, pkt3 + 4), 0xFFFE);
}

// 1,001 one-byte key frames, each taking 17 bytes in the file.
TEST(JRFChunkWriter, ThousandAndOneKeyFramesWrittenInPieces) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    const uint8_t p[1] = {0x55};
    for (int i = 0; i < 1001; ++i) ASSERT_EQ(w.WritePacket(0, 1, int64_t(i) * 400'000, p, 1), 0);
    // WritePosition before Finalize is where the index will start.
    const uint64_t indexAt = w.WritePosition();
    const size_t before = sink.writes.size();
    ASSERT_EQ(w.Finalize(), 0);
    // Index header on its own, then ten pieces of 2,800 bytes and one of 28.
    ASSERT_GE(sink.writes.size(), before + 12);
    EXPECT_EQ(sink.writes[before].position, indexAt);
    EXPECT_EQ(sink.writes[before].length, 24u);
    // Ten pieces of 100 entries (100 × 28 = 2,800 bytes), then one of a single entry, so entries
    // go out in groups of 100.
    for (size_t i = 1; i <= 10; ++i) EXPECT_EQ(sink.writes[before + i].length, 2800u) << i;
    EXPECT_EQ(sink.writes[before + 11].length, 28u);
    EXPECT_EQ(BE64(sink.bytes, indexAt + 16), 1001u);
    EXPECT_EQ(BE64(sink.bytes, indexAt + 4), 24u + 1001 * 28);
    // The last entry lies after the 24-byte header and the 1,000 entries before it.
    const size_t last = size_t(indexAt) + 24 + 1000 * 28;
    EXPECT_EQ(BE64(sink.bytes, last), 1000u * 400'000);
    EXPECT_EQ(BE64(sink.bytes, last + 20), 1000u);
    // Frame 1,000 lies after 1,000 packets of 17 bytes, counted from the first packet at 86 + 157
    // + 24.
    EXPECT_EQ(BE64(sink.bytes, last + 12), 86u + 157 + 24 + 1000 * 17);
}

// One full tag and one empty tag, written after the info chunk.
TEST(JRFChunkWriter, AttachmentEntryLayout) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
    JRF_VideoTag tag = MakeTag(u"Title", u"Desc\u00e9", u"Au", u"http://x", 10'000'000, 50'000'000, 4,
                               {0xFF, 0xD8, 0xFF, 0xD9, 0x00}, 2);
    tag.reserved = 0x12345;
    ASSERT_EQ(w.AddAttachment(tag), 0);
    JRF_VideoTag empty;
    ASSERT_EQ(w.AddAttachment(empty), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    ASSERT_EQ(w.Finalize(), 0);
    const auto& b = sink.bytes;
    // Head 86 + stream 157 + data 24 + index 24 + info 320 puts the attachments at 611.
    const size_t atch = 86 + 157 + 24 + 24 + 320;
    ASSERT_EQ(Id(b, atch), "ATCH");
    // Payload bytes: author "Au" 4, title 10, description 10 (five UTF-16 units), URL 16, picture
    // 5, then 48 bytes for the two points.
    const uint32_t P = 4 + 10 + 10 + 16 + 5 + 48;
    EXPECT_EQ(BE64(b, atch + 4), 24u + 59 + P + 59);
    EXPECT_EQ(b[atch + 12], 0);
    EXPECT_EQ(BE64(b, atch + 16), 2u);
    EXPECT_EQ(b.size(), atch + 24 + 59 + P + 59);
    EXPECT_EQ(BE64(b, 4), b.size());
    const size_t e = atch + 24;
    // An entry's size is its 59-byte fixed part plus its payload.
    EXPECT_EQ(BE32(b, e), 59u + P);
    EXPECT_EQ(BE16(b, e + 4), 0x2345);  // low 16 bits of the reserved word
    EXPECT_EQ(BE64(b, e + 6), 10'000'000u);
    EXPECT_EQ(BE64(b, e + 14), 50'000'000u);
    const uint16_t lens[4] = {4, 10, 10, 16}, offs[4] = {0, 4, 14, 24};  // author, title, description, URL
    for (int i = 0; i < 4; ++i) {
        // Each text has a 16-bit length and a 16-bit offset, 4 bytes per text starting at entry
        // byte 22.
        EXPECT_EQ(BE16(b, e + 22 + 4 * size_t(i)), lens[i]) << i;
        EXPECT_EQ(BE16(b, e + 24 + 4 * size_t(i)), offs[i]) << i;
    }
    EXPECT_EQ(b[e + 38], 4);
    // The picture is 5 bytes at payload offset 40, right after the texts (4 + 10 + 10 + 16). The
    // point data is 48 bytes at offset 45.
    EXPECT_EQ(BE32(b, e + 39), 5u);
    EXPECT_EQ(BE32(b, e + 43), 40u);
    EXPECT_EQ(BE32(b, e + 47), 48u);
    EXPECT_EQ(BE32(b, e + 51), 45u);
    EXPECT_EQ(BE32(b, e + 55), 0u);
    const size_t pl = e + 59;
    EXPECT_EQ(b[pl], 'A');
    EXPECT_EQ(b[pl + 1], 0);  // UTF-16LE
    EXPECT_EQ(b[pl + 4], 'T');
    // The description starts at payload byte 14. Its fifth unit is the é, stored low byte first at
    // 14 + 8.
    EXPECT_EQ(b[pl + 14 + 8], 0xE9);  // é
    EXPECT_EQ(b[pl + 40], 0xFF);
    EXPECT_EQ(b[pl + 41], 0xD8);
    // First position record, little-endian as in memory.
    EXPECT_EQ(lumo::GetLE64(b.data() + pl + 45), 10'000'000u);
    EXPECT_EQ(lumo::GetLE64(b.data() + pl + 53), 20'000'000u);
    EXPECT_EQ(lumo::GetLE32(b.data() + pl + 61), 50u);
    // The empty tag: every length and offset 0.
    const size_t e2 = pl + P;
    // The empty tag is just its 59 fixed bytes.
    EXPECT_EQ(BE32(b, e2), 59u);
    ASSERT_EQ(b.size(), e2 + 59);
    for (size_t off = 22; off < 59; ++off) EXPECT_EQ(b[e2 + off], 0) << off;
}

// Twenty-five attachments are added and then cleared before the head is written. The file must be
// the bare layout, with the info chunk last and no ATCH chunk.
TEST(JRFChunkWriter, ClearedAttachmentsLeaveInfoLast) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
    JRF_VideoTag t = MakeTag(u"a", u"b", u"c", u"d", 0, 1, 0, {}, 0);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(w.AddAttachment(t), 0);  // three blocks
    EXPECT_EQ(w.AttachmentCount(), 25u);
    w.ClearAttachments();
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    ASSERT_EQ(w.Finalize(), 0);
    const auto& b = sink.bytes;
    // 86 + 157 + 24 + 24 + 320 bytes, nothing after the info chunk.
    ASSERT_EQ(b.size(), 86u + 157 + 24 + 24 + 320);
    EXPECT_EQ(Id(b, b.size() - 320), "INFO");
}

// With no streams, the info chunk follows head, data and index at 86 + 24 + 24 = 134.
TEST(JRFChunkWriter, InfoChunkCarriesHashAndName) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    // The name is a 256-byte UTF-16LE buffer.
    uint8_t hash[40], name[256] = {};
    for (int i = 0; i < 40; ++i) hash[i] = uint8_t('A' + i % 6);
    name[0] = 'F';
    name[2] = 0x2D;
    name[3] = 0x4E;  // 中
    w.SetInfoHash(hash);
    w.SetInfoName(name);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    ASSERT_EQ(w.Finalize(), 0);
    const auto& b = sink.bytes;
    const size_t info = 86 + 24 + 24;
    // The hash fills bytes 16 to 55 and the name bytes 56 to 311, leaving the file size at 312 to
    // end the 320 bytes.
    EXPECT_EQ(0, std::memcmp(b.data() + info + 16, hash, 40));
    EXPECT_EQ(0, std::memcmp(b.data() + info + 56, name, 256));
}

TEST(JRFChunkWriter, HeaderFlagGoesIntoHeadByte13) {
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    // A value wider than a byte; only its low byte, 0xA5, is kept.
    w.SetHeaderFlag(0x1A5);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    EXPECT_EQ(sink.bytes[13], 0xA5);
}

// A failed sink write reaches the caller and is not counted as written.
TEST(JRFChunkWriter, FailedWritesAreReportedAndNotCounted) {
    // Each case gives whether the sink gathers and the sink call from which writes fail.
    const struct {
        bool gather;
        long failAt;
    } cases[] = {
        {false, 0},
        {false, 3},
        {false, 4},  // head; a packet header; a packet payload
        {true, 3},   // a gathered packet
    };
    for (const auto& c : cases) {
        const long failAt = c.failAt;
        SCOPED_TRACE(failAt);
        SCOPED_TRACE(c.gather);
        MemoryByteStream sink;
        sink.gather = c.gather;
        CJRFChunkWriter w(&sink);
        ASSERT_EQ(w.Begin(), 0);
        ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
        sink.failFrom = failAt;
        const uint8_t p[8] = {};
        int r = w.WriteHeadChunks();
        // With 0, the first head write fails and nothing more is tried.
        if (failAt == 0) {
            EXPECT_EQ(r, E_DISK_FULL);
            continue;
        }
        ASSERT_EQ(r, 0);
        // Where the packet starts, after the leading chunks.
        const uint64_t pos = w.WritePosition();
        // With 3, the packet header fails. With 4, the header goes out and the payload fails.
        // Gathered with 3, the single packet write fails. Every case must leave the counts and the
        // position as before.
        EXPECT_EQ(w.WritePacket(0, 1, 0, p, 8), E_DISK_FULL);
        EXPECT_EQ(w.PacketCount(), 0u);
        EXPECT_EQ(w.IndexCount(), 0u);
        EXPECT_EQ(w.WritePosition(), pos);
        // Once the sink recovers, the next packet goes where the failed one would have.
        sink.failFrom = -1;
        EXPECT_EQ(w.WritePacket(0, 1, 0, p, 8), 0);
        EXPECT_EQ(w.PacketCount(), 1u);
        // A gathered packet's one write starts at the header; a plain packet's last write is the
        // payload, 16 bytes in.
        EXPECT_EQ(sink.writes.back().position, c.gather ? pos : pos + 16);
        // 16 header bytes plus 8 payload bytes.
        EXPECT_EQ(w.WritePosition(), pos + 24);
    }
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.WriteHeadChunks(), 0);
    // The next call, Finalize's first write, fails with E_FAIL, and that code must come back
    // unchanged.
    sink.failFrom = long(sink.calls);
    sink.failResult = E_FAIL;
    EXPECT_EQ(w.Finalize(), E_FAIL);
}

// A writer with no sink: attachments are only checked and stored, so no stream is needed.
TEST(JRFChunkWriter, RefusesTagsThatDoNotFitTheEntry) {
    CJRFChunkWriter w;
    // 32,767 UTF-16 units are 65,534 bytes, which fits a 16-bit length.
    const std::u16string max(32'767, u'x');
    const std::u16string over(32'768, u'x');
    struct Case {
        const char* what;
        std::u16string author, title, desc, url;
        int32_t points;
        int expect;
    };
    // Author, title and description together may reach 32,767 units, so the URL's 16-bit offset
    // still fits. 20,000 + 12,768 = 32,768 units are 65,536 bytes, one more than 16 bits can hold.
    const Case cases[] = {
        {"longest title", u"", max, u"", u"", 0, 0},
        {"longest URL after full texts", u"", max, u"", max, 0, 0},
        {"title too long", u"", over, u"", u"", 0, CJRFChunkWriter::kInvalidArgument},
        {"URL too long", u"", u"", u"", over, 0, CJRFChunkWriter::kInvalidArgument},
        {"three texts too long together", std::u16string(20'000, u'a'), std::u16string(12'768, u'b'), u"", u"", 0,
         CJRFChunkWriter::kInvalidArgument},
        {"negative point count", u"", u"", u"", u"", -1, CJRFChunkWriter::kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JRF_VideoTag t;
        t.author = c.author;
        t.title = c.title;
        t.description = c.desc;
        t.url = c.url;
        t.pointCount = c.points;
        const uint64_t before = w.AttachmentCount();
        EXPECT_EQ(w.AddAttachment(t), c.expect);
        // The count rises only on success; a refused tag is not stored.
        EXPECT_EQ(w.AttachmentCount(), before + (c.expect == 0 ? 1 : 0));
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs in a child with a small address space: a tag claiming a picture far
// larger than that must be refused whole, and the file gets no "ATCH" chunk.
[[noreturn]] void AddHugeAttachmentAndExit() {
    // A 512 MiB address space, far below the 0xF0000000-byte picture length the tag states.
    rlimit lim{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &lim);
    MemoryByteStream sink;
    CJRFChunkWriter w(&sink);
    w.Begin();
    JRF_VideoTag t;
    t.picture = std::make_unique<uint8_t[]>(4);
    t.pictureLength = 0xF0000000u;
    // Expected to return kOutOfMemory and to store nothing.
    const int r = w.AddAttachment(t);
    w.WriteHeadChunks();
    w.Finalize();
    // Without ATCH the file is head, data, index and info: 86 + 24 + 24 + 320.
    const bool noAtch = sink.bytes.size() == 86u + 24 + 24 + 320;
    // _Exit leaves without running destructors, and the exit code carries the verdict: 0 only when
    // all three checks hold.
    std::_Exit(r == CJRFChunkWriter::kOutOfMemory && w.AttachmentCount() == 0 && noAtch ? 0 : 1);
}
#endif

TEST(JRFChunkWriterDeathTest, AttachmentWithoutMemoryIsNotAdded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not mix with sanitizers";
#else
    // The threadsafe style runs the child by re-executing the test binary, so the limit applies to
    // a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only on exit code 0; the output is not checked.
    EXPECT_EXIT(AddHugeAttachmentAndExit(), ::testing::ExitedWithCode(0), "");
#endif
}

// Attachments stay in the writer across runs. One writer writes two files to separate sinks, which
// must be identical, each with its ATCH chunk after the info chunk at 611.
TEST(JRFChunkWriter, SecondRunWritesAttachmentsAgain) {
    CJRFChunkWriter w;
    JRF_VideoTag t = MakeTag(u"t", u"", u"", u"", 0, 5, 1, {1, 2, 3}, 1);
    ASSERT_EQ(w.AddAttachment(t), 0);
    std::vector<uint8_t> files[2];
    for (auto& file : files) {
        MemoryByteStream sink;
        // Each run gets a fresh sink before Begin.
        w.SetByteStream(&sink);
        ASSERT_EQ(w.Begin(), 0);
        ASSERT_EQ(w.AddStreamChunk(VideoDesc(), 0), 0);
        ASSERT_EQ(w.WriteHeadChunks(), 0);
        ASSERT_EQ(w.Finalize(), 0);
        file = sink.bytes;
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(Id(files[1], 86 + 157 + 24 + 24 + 320), "ATCH");
}

}  // namespace
