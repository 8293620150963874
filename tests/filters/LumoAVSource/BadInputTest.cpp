/*
 * Tests how the demuxer and the splitter's file byte source handle missing, empty and non-media
 * files, paths that are not regular files, files cut while open, and cut or damaged copies of real
 * clips. Opening through an in-memory source is covered too, with stop requests and failing reads.
 * The rule checked throughout is that an open either fails with a failing code and a non-empty
 * reason, or reading runs to an end. A file cut while open must read as an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "MemorySource.h"
#include "media/source/AvDemuxer.h"
#include "media/source/ByteSource.h"
#include "tests/common/ClipTable.h"
#include "tests/common/NonRegularPaths.h"

using namespace lumo::avsource;
using lumo::Status;
using namespace lumo::test;

namespace {

// Reads the whole file, bytes as they are, into a string for the in-memory source.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path Mp4WithIndexAtTheEnd() {
    return MakeClip("moov-at-end.mp4", kVideoIn + kAudioIn + kX264 + "-c:a aac");
}
std::filesystem::path Mkv() { return MakeClip(Clips()[2].name, Clips()[2].args); }

// Either a load error with its reason, or packets up to a clean end.
void ExpectErrorOrCleanEnd(const std::filesystem::path& file, bool mustOpen) {
    AvDemuxer d;
    Status s = d.OpenFile(file.string());
    if (!s) {
        EXPECT_FALSE(mustOpen) << s.reason();
        EXPECT_FALSE(s.reason().empty());
        EXPECT_TRUE(FAILED(s.code()));
        return;
    }
    size_t n = 0;
    for (; n < 100'000; ++n) {
        DemuxPacket p;
        ASSERT_TRUE(d.ReadPacket(p));
        if (!p.packet) break;
    }
    EXPECT_TRUE(d.AtEnd());
    EXPECT_LT(n, 100'000u);
}

TEST(BadInput, MissingEmptyAndTextFilesFailToOpen) {
    const auto dir = ClipDir();
    const auto empty = ScratchPath("empty.mp4");
    std::ofstream{empty};
    const auto text = ScratchPath("text.mp4");
    std::ofstream(text) << "This is not a film.\nJust some lines of text\nthat someone renamed.\n";
    struct Case {
        std::filesystem::path file;
        HRESULT code;
    };
    // A code of 0 accepts any failing code. Only the missing file must report the Win32
    // file-not-found code.
    const Case cases[] = {
        {dir / "no-such-file.mp4", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {empty, 0},
        {text, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        AvDemuxer d;
        Status s = d.OpenFile(c.file.string());
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.reason().empty());
        if (c.code) { EXPECT_EQ(s.code(), c.code); }
        EXPECT_FALSE(d.IsOpen());
        DemuxPacket p;
        // After a failed open, reads and seeks fail instead of working on a half-open demuxer.
        EXPECT_FALSE(d.ReadPacket(p));
        EXPECT_FALSE(d.Seek(0));
    }
    AvDemuxer d;
    // An empty path fails to open as well.
    EXPECT_FALSE(d.OpenFile(""));
}

// The splitter's byte source, and the demuxer opening a file by name through
// it, open regular files only and never wait on a FIFO's writer or a device.
TEST(BadInput, TheByteSourceRefusesWhatIsNotARegularFileAtOnce) {
    const NonRegularPaths special(ScratchPath("sp"));
    for (const SpecialPath& entry : special.paths()) {
        SCOPED_TRACE(entry.what);
        HRESULT hr = S_OK;
        std::shared_ptr<FileByteSource> source;
        // Each call must come back within one second. A call that waits on a FIFO's writer or a
        // device fails this check.
        EXPECT_TRUE(special.returnsWithin([&] { source = FileByteSource::Open(entry.path.string(), &hr); },
                                          std::chrono::milliseconds(1000)));
        EXPECT_FALSE(source);
        EXPECT_TRUE(FAILED(hr));
        AvDemuxer demuxer;
        bool opened = true;
        EXPECT_TRUE(special.returnsWithin([&] { opened = bool(demuxer.OpenFile(entry.path.string())); },
                                          std::chrono::milliseconds(1000)));
        EXPECT_FALSE(opened);
        EXPECT_FALSE(demuxer.IsOpen());
    }
    HRESULT hr = E_FAIL;
    // A regular clip opens and sets hr to S_OK, so the refusals above come from the kind of path.
    EXPECT_TRUE(FileByteSource::Open(Mkv().string(), &hr));
    EXPECT_EQ(hr, S_OK);
}

// A file cut while it is read ends before the length it had when opened:
// a read error there, never an early end of the file (the demuxer then
// reports it as a read fault).
TEST(BadInput, AFileCutWhileOpenReadsAsAnError) {
    const std::filesystem::path file = ScratchPath("cut/cut.mkv");
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(Mkv(), file, std::filesystem::copy_options::overwrite_existing);
    const int64_t size = int64_t(std::filesystem::file_size(file));
    HRESULT hr = E_FAIL;
    auto source = FileByteSource::Open(file.string(), &hr);
    ASSERT_TRUE(source);
    std::vector<uint8_t> buffer(4096);
    // Reads are bounded by the length at open: 10 bytes remain at size - 10, and a read at size is
    // a plain end.
    EXPECT_EQ(source->Read(size - 10, 4096, buffer.data()), 10);  // the end as opened
    EXPECT_EQ(source->Read(size, 4096, buffer.data()), 0);
    // The file shrinks to a third. Reads that stay inside what is left still work, while reads
    // that cross the new end or start past it return -1, not 0. Only a read at the old length is
    // still an end. For example, with size 30,000 the file keeps 10,000 bytes, so a read of 4096
    // at 9,900 finds 100 bytes and gives -1.
    std::filesystem::resize_file(file, uint64_t(size / 3));
    const struct {
        int64_t at;
        int64_t result;
    } reads[] = {
        {0, std::min<int64_t>(4096, size / 3)}, {size / 3 - 100, -1}, {size / 2, -1}, {size - 10, -1}, {size, 0}};
    for (const auto& r : reads) EXPECT_EQ(source->Read(r.at, 4096, buffer.data()), r.result) << r.at;
}

// Each cut or damaged copy must either fail to open with a reason or read to a clean end. The
// cases marked true must open.
TEST(BadInput, TruncatedAndDamagedFilesEndCleanly) {
    const auto mp4 = Mp4WithIndexAtTheEnd();
    const auto mkv = Mkv();
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(mkv.empty());
    struct Case {
        std::filesystem::path file;
        bool mustOpen;
    };
    const Case cases[] = {
        {CutCopy(mp4, "cut.mp4", 0.6), false},  // the index at the end is gone
        {CutCopy(mkv, "cut.mkv", 0.5), true},
        {CutCopy(mkv, "cut-early.mkv", 0.05), false},
        {DamagedCopy(mkv, "damaged.mkv", 0.5, 200), true},
        {DamagedCopy(mp4, "damaged.mp4", 0.4, 200), true},
        {DamagedCopy(MakeClip(Clips()[6].name, Clips()[6].args), "damaged.ts", 0.5, 2000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        ExpectErrorOrCleanEnd(c.file, c.mustOpen);
    }
}

// Half the file keeps more than a quarter of the packets but fewer than all, so the packets before
// the cut are still delivered.
TEST(BadInput, ACutMkvEndsEarlyWithoutLosingWhatIsThere) {
    const auto mkv = Mkv();
    AvDemuxer whole, cut;
    ASSERT_TRUE(whole.OpenFile(mkv.string()));
    ASSERT_TRUE(cut.OpenFile(CutCopy(mkv, "cut-half.mkv", 0.5).string()));
    size_t a = 0, b = 0;
    for (DemuxPacket p; whole.ReadPacket(p) && p.packet;) ++a;
    for (DemuxPacket p; cut.ReadPacket(p) && p.packet;) ++b;
    EXPECT_GT(b, a / 4);
    EXPECT_LT(b, a);
}

TEST(ByteSourceInput, ReadsTheSamePacketsAsTheFile) {
    const auto mkv = Mkv();
    AvDemuxer byPath, bySource;
    ASSERT_TRUE(byPath.OpenFile(mkv.string()));
    // The name passed along only names the source. It must yield the same format, duration and
    // packets as opening the file by path.
    ASSERT_TRUE(bySource.OpenSource(std::make_shared<MemorySource>(ReadFile(mkv)), "clip.mkv"));
    EXPECT_STREQ(bySource.FormatName(), byPath.FormatName());
    EXPECT_EQ(bySource.Duration(), byPath.Duration());
    for (;;) {
        DemuxPacket p, q;
        ASSERT_TRUE(byPath.ReadPacket(p));
        ASSERT_TRUE(bySource.ReadPacket(q));
        ASSERT_EQ(bool(p.packet), bool(q.packet));
        if (!p.packet) break;
        ASSERT_EQ(p.stream, q.stream);
        ASSERT_EQ(p.start, q.start);
        ASSERT_EQ(p.Size(), q.Size());
        ASSERT_EQ(std::memcmp(p.Data(), q.Data(), p.Size()), 0);
    }
}

TEST(ByteSourceInput, AStopRequestedDuringTheOpenAbortsIt) {
    auto source = std::make_shared<MemorySource>(ReadFile(Mkv()));
    AvDemuxer d;
    // With the source tied to the demuxer and stopAt_ set, the open must fail and leave the
    // demuxer closed. After stopAt_ is reset and ClearStop is called, the same source opens, so a
    // stop stays in force until cleared.
    source->demuxer_ = &d;
    source->stopAt_ = 1;
    Status s = d.OpenSource(source, "clip.mkv");
    ASSERT_FALSE(s);
    EXPECT_FALSE(d.IsOpen());
    // Cleared, the same source opens.
    source->stopAt_ = 0;
    d.ClearStop();
    EXPECT_TRUE(d.OpenSource(source, "clip.mkv"));
}

TEST(ByteSourceInput, AStopWhileReadingFailsTheReadAndSeekBringsItBack) {
    auto source = std::make_shared<MemorySource>(ReadFile(Mkv()));
    AvDemuxer d;
    ASSERT_TRUE(d.OpenSource(source, "clip.mkv"));
    DemuxPacket p;
    ASSERT_TRUE(d.ReadPacket(p));
    d.RequestStop();
    source->demuxer_ = &d;
    Status s;
    // Reads continue until one fails, bounded at 10,000. The failure must be E_ABORT. ClearStop
    // followed by a seek to 0 then gives packets again.
    for (int i = 0; i < 10'000 && s; ++i) s = d.ReadPacket(p);
    EXPECT_EQ(s.code(), E_ABORT);
    d.ClearStop();
    ASSERT_TRUE(d.Seek(0));
    ASSERT_TRUE(d.ReadPacket(p));
    EXPECT_TRUE(p.packet);
}

TEST(ByteSourceInput, ReadErrorsFailTheOpen) {
    auto source = std::make_shared<MemorySource>(ReadFile(Mkv()));
    // Failing reads make the open fail. A null source is refused as well.
    source->failReads_ = true;
    AvDemuxer d;
    EXPECT_FALSE(d.OpenSource(source, "clip.mkv"));
    EXPECT_FALSE(d.OpenSource(nullptr));
}

}  // namespace
