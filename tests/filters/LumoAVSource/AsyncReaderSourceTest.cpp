// The demuxer reading through the graph module's file reader, as the splitter
// does behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "media/source/AvDemuxer.h"
#include "media/source/ByteSource.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"

using namespace lumo::avsource;
using lumo::Status;
using namespace lumo::test;

namespace {

// Builds the file reader filter from the system's filter classes, loads the file into it and
// returns the IAsyncReader of its "Output" pin. Any failing step returns an empty pointer, so each
// caller asserts on the result before using it.
lumo::ComPtr<IAsyncReader> OpenReader(const std::filesystem::path& file) {
    auto reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
    if (!reader) return {};
    if (FAILED(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr))) return {};
    lumo::ComPtr<IPin> pin;
    if (FAILED(reader->FindPin(u"Output", pin.Put()))) return {};
    return pin.As<IAsyncReader>();
}

TEST(AsyncReaderByteSource, ReadsWhatTheFileHolds) {
    const auto file = ScratchPath("bytes.bin");
    std::string content;
    // The 1000 bytes cycle through a..z, so the byte at offset n is 'a' + n % 26. This lets a read
    // at any offset be checked against content.
    for (int i = 0; i < 1000; ++i) content += char('a' + i % 26);
    std::ofstream(file, std::ios::binary) << content;
    auto async = OpenReader(file);
    ASSERT_TRUE(async);
    AsyncReaderByteSource source(async.get());
    EXPECT_EQ(source.Length(), 1000);
    uint8_t buffer[64] = {};
    EXPECT_EQ(source.Read(26, 3, buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    // From 990 only 10 of the 1000 bytes remain, so the read returns 10 and not the 64 asked for.
    // It is compared with the last ten bytes of content.
    EXPECT_EQ(source.Read(990, 64, buffer), 10);  // short at the end
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), content.substr(990));
    EXPECT_EQ(source.Read(1000, 8, buffer), 0);
    EXPECT_EQ(source.Read(5000, 8, buffer), 0);
    // An offset at or past the length reads 0 bytes, while a negative offset gives a negative
    // result. A source built on no reader reports a length of -1 and fails every read.
    EXPECT_LT(source.Read(-1, 8, buffer), 0);
    AsyncReaderByteSource none(nullptr);
    EXPECT_EQ(none.Length(), -1);
    EXPECT_LT(none.Read(0, 8, buffer), 0);
}

TEST(AsyncReaderByteSource, TheDemuxerReadsTheSamePacketsAsFromThePath) {
    const ClipCase c = Clips()[2];
    const auto file = MakeClip(c.name, c.args);
    auto async = OpenReader(file);
    ASSERT_TRUE(async);
    AvDemuxer byPath, byReader;
    ASSERT_TRUE(byPath.OpenFile(file.string()));
    Status s = byReader.OpenSource(std::make_shared<AsyncReaderByteSource>(async.get()));
    ASSERT_TRUE(s) << s.reason();
    ASSERT_EQ(byReader.Streams().size(), byPath.Streams().size());
    for (size_t i = 0; i < byPath.Streams().size(); ++i)
        EXPECT_TRUE(byReader.Streams()[i].mediaType == byPath.Streams()[i].mediaType);
    // Both demuxers go to 1.5 s (15,000,000 units of 100 ns). From there they must yield the same
    // stream, start, key flag and bytes for each packet, and reach the end together.
    ASSERT_TRUE(byReader.Seek(15'000'000));
    ASSERT_TRUE(byPath.Seek(15'000'000));
    size_t count = 0;
    for (;; ++count) {
        DemuxPacket p, q;
        ASSERT_TRUE(byPath.ReadPacket(p));
        ASSERT_TRUE(byReader.ReadPacket(q));
        ASSERT_EQ(bool(p.packet), bool(q.packet));
        if (!p.packet) break;
        ASSERT_EQ(p.stream, q.stream);
        ASSERT_EQ(p.start, q.start);
        ASSERT_EQ(p.key, q.key);
        ASSERT_EQ(p.Size(), q.Size());
        ASSERT_EQ(std::memcmp(p.Data(), q.Data(), p.Size()), 0);
    }
    // More than 50 matching packets after the seek, so the comparison covers real data and not an
    // immediate end.
    EXPECT_GT(count, 50u);
}

}  // namespace
