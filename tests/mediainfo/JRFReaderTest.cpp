/*
 * Writes a JRF file into memory with CJRFChunkWriter and reads it back with CJRFReader. Written
 * keeps the bytes next to the tags and packets that went in, so each field the reader returns can
 * be compared with its source. The other tests reuse the sample to read from disk, to catch a file
 * that was never finalized, to show every strict prefix fails, and to patch single header, index,
 * info and attachment fields with out-of-range values. Byte positions for patching come from a
 * good read of the same sample.
 */
#include "mediainfo/JRFReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "muxfilter/JRFChunkWriter.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/MemoryByteStream.h"
#include "tests/common/TagExpect.h"

using namespace lumo::test;
using lumo::jrf::CJRFReader;
using lumo::jrf::ReadError;

namespace {

// What went into the writer, kept in write order for comparison with what the reader returns.
struct Written {
    std::vector<uint8_t> bytes;
    std::vector<JRF_VideoTag> tags;
    struct Pkt {
        int32_t stream;
        uint16_t flags;
        int64_t time;
        std::vector<uint8_t> payload;
    };
    std::vector<Pkt> packets;
};

std::vector<JRF_VideoTag> SampleTags() {
    std::vector<JRF_VideoTag> tags;
    // The pictures are only the first bytes of each format's signature, with nothing after.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 1};
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2};
    const std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0};
    const std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 0xFF, 0xD9};
    // The tags cover no picture, a picture of each format, and non-ASCII text: Latin, CJK,
    // Cyrillic and a non-BMP emoji that takes a surrogate pair in UTF-16.
    tags.push_back(MakeTag(u"No picture", u"", u"", u"", 0, 10'000'000, 0, {}, 0));
    tags.push_back(MakeTag(u"Größe 大小", u"Описание", u"作者 ✓", u"https://example.org/a?b=c", 20'000'000, 120'000'000,
                           1, png, 10));
    tags.push_back(MakeTag(u"GIF", u"d", u"a", u"u", 30'000'000, 40'000'000, 2, gif, 1));
    tags.push_back(MakeTag(u"BMP", u"d2", u"a2", u"", 50'000'000, 60'000'000, 3, bmp, 0));
    tags.push_back(MakeTag(u"\U0001F600 emoji", u"x", u"", u"http://y", -5, 7, 4, jpg, 10));
    return tags;
}

// Two streams with extra data, interleaved packets, and the sample tags.
Written WriteSample(bool finalize = true) {
    Written w;
    MemoryByteStream sink;
    CJRFChunkWriter writer(&sink);
    // The calls run in this order: header flag, Begin, stream chunks, info hash and name,
    // attachments, WriteHeadChunks, packets, and Finalize last.
    writer.SetHeaderFlag(3);
    EXPECT_EQ(writer.Begin(), 0);
    EXPECT_EQ(writer.AddStreamChunk(VideoDesc(400'000, 0, {0x01, 0x64, 0x00, 0x1F}), 0), 0);
    EXPECT_EQ(writer.AddStreamChunk(AudioDesc(232'199, 0, std::vector<uint8_t>(300, 0xAB)), 1), 0);
    uint8_t hash[40];
    // The 40 hash bytes repeat the 16 hex digits, giving the string checked in
    // RoundTripFieldByField.
    for (int i = 0; i < 40; ++i) hash[i] = uint8_t("0123456789ABCDEF"[i % 16]);
    uint8_t name[256] = {};
    const std::u16string film = u"电影 Film";
    // The name is stored as UTF-16LE in a zeroed 256-byte field, so the units after the name stay
    // 0.
    for (size_t i = 0; i < film.size(); ++i) lumo::PutLE16(name + 2 * i, film[i]);
    writer.SetInfoHash(hash);
    writer.SetInfoName(name);
    w.tags = SampleTags();
    for (const auto& t : w.tags) { EXPECT_EQ(writer.AddAttachment(t), 0); }
    EXPECT_EQ(writer.WriteHeadChunks(), 0);
    for (int i = 0; i < 40; ++i) {
        // i % 3 == 2 picks audio: 13 of the 40 packets, i = 2, 5, …, 38. The other 27 are video.
        const bool video = i % 3 != 2;
        // Flag 1 marks video packets at i % 6 == 0, which are 0, 6, …, 36, seven keys. Flag 2 goes
        // to audio packet 5 only. Times step by 150'000, and payload i holds 10 + 13·i bytes of
        // value i.
        Written::Pkt p{video ? 0 : 1, uint16_t(video && i % 6 == 0 ? 1 : (i == 5 ? 2 : 0)), int64_t(i) * 150'000,
                       std::vector<uint8_t>(size_t(10 + i * 13), uint8_t(i))};
        EXPECT_EQ(writer.WritePacket(p.stream, p.flags, p.time, p.payload.data(), uint32_t(p.payload.size())), 0);
        w.packets.push_back(std::move(p));
    }
    // Leaving out Finalize gives a file whose writing was never finished.
    if (finalize) { EXPECT_EQ(writer.Finalize(), 0); }
    w.bytes = sink.bytes;
    return w;
}

TEST(JRFReader, RoundTripFieldByField) {
    const Written w = WriteSample();
    CJRFReader r;
    ASSERT_EQ(r.OpenMemory(w.bytes), ReadError::None) << r.ErrorText();

    EXPECT_EQ(r.Head().chunk.nLength, w.bytes.size());
    EXPECT_EQ(r.Head().chunk.flag, 3);
    EXPECT_EQ(r.Head().streamCount, 2u);
    EXPECT_EQ(r.Head().dataOffset, 86u + 161 + 423);
    EXPECT_EQ(r.Head().entry.flags, 0);
    EXPECT_EQ(r.Head().entry.position, r.IndexOffset());

    ASSERT_EQ(r.Streams().size(), 2u);
    const auto& v = r.Streams()[0];
    EXPECT_EQ(v.kind, 1);
    EXPECT_EQ(v.number, 0);
    EXPECT_EQ(v.desc.formatCode, 1);
    EXPECT_EQ(v.desc.majorType, kMediaTypeVideo);
    EXPECT_EQ(v.desc.subType, kSubtypeH264);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.desc.codecName), "H264");
    EXPECT_EQ(v.desc.video.width, 320u);
    EXPECT_EQ(v.desc.video.height, 240u);
    EXPECT_EQ(v.desc.video.aspectX, 4u);
    EXPECT_EQ(v.desc.video.avgTimePerFrame, 400'000u);
    EXPECT_EQ(v.desc.extra, (std::vector<uint8_t>{0x01, 0x64, 0x00, 0x1F}));
    const auto& a = r.Streams()[1];
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(a.desc.formatCode, 7);
    EXPECT_EQ(a.desc.subType, kSubtypeVorbis);
    EXPECT_EQ(a.desc.audio.sampleRate, 44'100u);
    EXPECT_EQ(a.desc.audio.channels, 2u);
    EXPECT_EQ(a.desc.audio.bitsPerSample, 16u);
    EXPECT_EQ(a.desc.audio.frameDuration, 232'199u);
    EXPECT_EQ(a.desc.extra, std::vector<uint8_t>(300, 0xAB));
    // Durations: last − first + one frame.
    EXPECT_EQ(v.duration, uint64_t(39 * 150'000 + 400'000));
    // Audio runs from packet 2 to packet 38, so its duration is (38 − 2)·150'000 plus one audio
    // frame of 232'199.
    EXPECT_EQ(a.duration, uint64_t((38 - 2) * 150'000 + 232'199));
    EXPECT_GT(v.bitRate, 0u);
    EXPECT_EQ(r.Head().bitRateSum, v.bitRate + a.bitRate);
    // The head's duration is the video stream's duration divided by 10'000, not the longer of the
    // two streams.
    EXPECT_EQ(r.Head().duration, v.duration / 10'000);

    ASSERT_EQ(r.Packets().size(), w.packets.size());
    std::vector<uint8_t> payload;
    size_t keys = 0;
    for (size_t i = 0; i < w.packets.size(); ++i) {
        const auto& p = r.Packets()[i];
        EXPECT_EQ(p.stream, uint16_t(w.packets[i].stream));
        EXPECT_EQ(p.flags, w.packets[i].flags);
        EXPECT_EQ(p.time, w.packets[i].time);
        ASSERT_TRUE(r.ReadPayload(p, payload));
        EXPECT_EQ(payload, w.packets[i].payload);
        // The index holds one entry per video key packet, in packet order, with the packet's
        // number and position. Here that is the seven packets i = 0, 6, …, 36.
        if (w.packets[i].stream == 0 && (w.packets[i].flags & 1)) {
            ASSERT_LT(keys, r.Index().size());
            EXPECT_EQ(r.Index()[keys].packetNumber, i);
            EXPECT_EQ(r.Index()[keys].position, p.position);
            ++keys;
        }
    }
    EXPECT_EQ(keys, r.Index().size());

    EXPECT_EQ(r.Info().Hash(), "0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(r.Info().Name(), u"电影 Film");

    ASSERT_EQ(r.Tags().size(), w.tags.size());
    for (size_t i = 0; i < w.tags.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameTag(*r.Tags()[i], w.tags[i]);
    }
}

TEST(JRFReader, ReadsFromDisk) {
    const Written w = WriteSample();
    // The file name carries the process id, so concurrent test runs do not overwrite each other.
    const std::string path = std::string(getenv("LUMO_TEST_TMP") ? getenv("LUMO_TEST_TMP") : "/tmp") + "/reader-" +
                             std::to_string(getpid()) + ".jrf";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
    }
    CJRFReader r;
    ASSERT_EQ(r.Open(path), ReadError::None) << r.ErrorText();
    std::vector<uint8_t> payload;
    ASSERT_TRUE(r.ReadPayload(r.Packets().back(), payload));
    EXPECT_EQ(payload, w.packets.back().payload);
    EXPECT_EQ(r.Tags().size(), 5u);
    std::remove(path.c_str());
    // The same reader object, reopened on the deleted path, must report OpenFailed with a message.
    EXPECT_EQ(r.Open(path), ReadError::OpenFailed);
    EXPECT_FALSE(r.ErrorText().empty());
}

TEST(JRFReader, UnfinishedFileIsReported) {
    const Written w = WriteSample(false);
    CJRFReader r;
    // The reader must tell a file that was never finalized apart from a corrupt one, and its
    // message says so.
    EXPECT_EQ(r.OpenMemory(w.bytes), ReadError::Unfinished);
    EXPECT_NE(r.ErrorText().find("never"), std::string::npos);
}

TEST(JRFReader, EveryTruncationIsAnError) {
    const Written w = WriteSample();
    CJRFReader r;
    // Every length from 0 to size − 1 is tried, header-only and empty input included, with one
    // reader reused across opens.
    for (size_t n = 0; n < w.bytes.size(); ++n) {
        const ReadError e = r.OpenMemory(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + long(n)));
        ASSERT_NE(e, ReadError::None) << "prefix of " << n << " bytes";
    }
}

TEST(JRFReader, HostileLengthsAndCountsAreErrors) {
    const Written w = WriteSample();
    CJRFReader good;
    ASSERT_EQ(good.OpenMemory(w.bytes), ReadError::None);
    // Chunk positions come from reading the unpatched sample, so the patches stay correct if the
    // layout moves.
    const uint64_t data = good.DataOffset(), index = good.IndexOffset(), info = good.Info().offset,
                   atch = good.AttachOffset();
    const uint64_t firstPacket = good.Packets()[0].position;
    // The patches treat the first attachment entry as starting 24 bytes past the attachment
    // chunk's start.
    const uint64_t entry = atch + 24;
    struct Patch {
        const char* what;
        // `at` is an absolute byte position in the file, and `width` is the number of bytes
        // overwritten there.
        uint64_t at;
        int width;
        uint64_t value;
    };
    const Patch patches[] = {
        {"head length huge", 4, 8, ~0ull},
        {"head length short", 4, 8, 100},
        {"stream count huge", 44, 4, 0xFFFFFFFF},
        {"data offset past end", 48, 8, 1ull << 40},
        {"data offset zero", 48, 8, 0},
        {"head entry count", 56, 2, 65535},
        {"index position wrong", 70, 8, index + 1},
        {"stream length huge", 86 + 4, 8, ~0ull},
        {"stream extra length huge", 86 + 153, 4, 0xFFFFFFF0},
        {"stream kind", 86 + 18, 2, 9},
        {"data length huge", data + 4, 8, ~0ull >> 1},
        {"packet count huge", data + 16, 8, ~0ull},
        {"packet count one more", data + 16, 8, good.Packets().size() + 1},
        {"packet size zero", firstPacket, 4, 0},
        {"packet size huge", firstPacket, 4, 0xFFFFFFFF},
        {"index count huge", index + 16, 8, ~0ull},
        {"index length huge", index + 4, 8, ~0ull},
        {"index entry packet", index + 24 + 20, 8, 1ull << 62},
        {"index entry position", index + 24 + 12, 8, 5},
        {"info length", info + 4, 8, 319},
        {"info end offset", info + 312, 8, 0},
        {"attachment count huge", atch + 16, 8, ~0ull},
        {"attachment length", atch + 4, 8, 30},
        {"entry length huge", entry, 4, 0xFFFFFFFF},
        {"entry length tiny", entry, 4, 3},
        {"title offset past payload", entry + 28, 2, 65535},
        {"title length odd", entry + 26, 2, 19},
        {"picture length huge", entry + 39, 4, 0xFFFFFFFF},
        {"points offset past payload", entry + 51, 4, 0x7FFFFFFF},
        {"points length not whole", entry + 47, 4, 5},
        {"chunk id", index, 4, 0x41414141},
        {"chunk version", info + 12, 1, 9},
    };
    CJRFReader r;
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> b = w.bytes;
        // The value is written most significant byte first. Width 2 with 65535 gives FF FF, and
        // width 8 with 0 clears eight bytes.
        for (int i = 0; i < p.width; ++i) b[size_t(p.at) + size_t(i)] = uint8_t(p.value >> (8 * (p.width - 1 - i)));
        EXPECT_NE(r.OpenMemory(std::move(b)), ReadError::None);
        // Every rejection must come with a message, not only an error code.
        EXPECT_FALSE(r.ErrorText().empty());
    }
    // Trailing bytes after a finished file are an inconsistency.
    std::vector<uint8_t> longer = w.bytes;
    // One zero byte past a finalized file makes its recorded length disagree with the real size.
    longer.push_back(0);
    EXPECT_NE(r.OpenMemory(std::move(longer)), ReadError::None);
}

}  // namespace
