/*
 * Tests xFileHash's piece-size and reader-count rules, its digest-to-text step and whole hashing
 * runs. Each run's result is checked against a hash that the support helpers build with coreutils.
 * Files are written into scratch folders. The timing and shutdown tests slow the readers through
 * Options::beforePiece, which receives a piece index before that piece is read. A run starts with
 * create, which takes the progress and result callbacks of a HashRecorder. It ends when the
 * recorder sees the end, or when destroy is called; after destroy, the thread count must settle
 * back to its baseline.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "creator/core/engines/xFileHash.h"
#include "tests/creator/support/HashTestSupport.h"

namespace fs = std::filesystem;
using lumo::test::CoreutilsFilmHash;
using lumo::test::HashFile;
using lumo::test::HashRecorder;
using lumo::test::ScratchFolder;
using lumo::test::ThreadCount;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

// The s values in the notes fit floor(sqrt(size / 4096)): 2 GiB is 2^31, and 2^31 / 4096 =
// 524,288, whose root 724.08 gives 724. The expected piece is then 1 KiB times the top set bit of
// s among bits 12..0, never below 16,384. For 724 the top bit is 512, so 512 KiB. 8192 has no bit
// there, so it falls to 16,384. 8868 keeps 676 there, whose top bit is 512.
TEST(FileHashPieceSize, GrowsWithTheSquareRootOfTheSize) {
    const struct {
        int64_t size;
        int32_t piece;
    } cases[] = {
        {1, 16'384},
        {2'097'152, 16'384},  // largest small file: 128 pieces
        {2'097'153, 16'384},  // square-root rule, s = 22
        {100 * MiB, 128 * KiB},
        {262'144'000, 128 * KiB},  // s = 252
        {1 * GiB, 512 * KiB},
        {2 * GiB, 512 * KiB},  // s = 724
        {4 * GiB, 1 * MiB},
        {64 * GiB, 4 * MiB},
        {256 * GiB, 16'384},     // s = 8192: no bit from 12 down to 0
        {300 * GiB, 512 * KiB},  // s = 8868: only bits 12..0 count
    };
    for (const auto& c : cases) EXPECT_EQ(xFileHash::pieceSize(c.size), c.piece) << c.size;
}

// The threshold is 262,144,000 bytes (250 MiB), and one byte less gets a single reader. At the
// threshold with multiThread set, 3 processors give 3 readers, 8 give 4 and 1 gives 1. With
// multiThread false the count is 1. At 4 GiB, 2 processors give 2.
TEST(FileHashReaderCount, SeveralReadersOnlyForLargeFilesWhenAllowed) {
    const struct {
        int64_t size;
        bool multiThread;
        int processors;
        int32_t readers;
    } cases[] = {
        {262'143'999, true, 8, 1}, {262'144'000, true, 8, 4},  {262'144'000, true, 3, 3},
        {262'144'000, true, 1, 1}, {262'144'000, false, 8, 1}, {4 * GiB, true, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xFileHash::readerCount(c.size, c.multiThread, c.processors), c.readers)
            << c.size << " " << c.multiThread << " " << c.processors;
}

TEST(FileHashFilmHash, KnownAnswerForAbc) {
    // SHA-1 of "abc"
    const uint8_t digest[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    // The three-byte file fits in one piece, so hashing it must give the same text that filmHash
    // makes from that piece's single SHA-1 digest.
    EXPECT_EQ(xFileHash::filmHash(digest, 1), "0D3CED9BEC10A777AEC23CCC353A8C08A633045E");

    const fs::path file = ScratchFolder("abc") / "abc";
    lumo::test::WriteFile(file, {'a', 'b', 'c'});
    EXPECT_EQ(HashFile(file, true, 8), "0D3CED9BEC10A777AEC23CCC353A8C08A633045E");
}

TEST(FileHashFilmHash, MatchesCoreutils) {
    const fs::path dir = ScratchFolder("coreutils-sizes");
    // The sizes straddle the piece edge (16,384 and 16,385) and the small-file limit (2,097,152
    // and one more), and include ends that are not a whole piece. Each file gets its own seed.
    const int64_t sizes[] = {3, 16'384, 16'385, 2'097'152, 2'097'153, 5'000'001, 12'000'000};
    uint32_t seed = 1;
    for (const int64_t size : sizes) {
        const fs::path file = dir / ("f" + std::to_string(size));
        lumo::test::WriteFile(file, lumo::test::RandomBytes(size_t(size), seed++));
        // The coreutils reference is given the piece size that xFileHash itself chooses, so this
        // test checks hashing and not that choice; FileHashPieceSize covers the rule.
        const std::string expected = CoreutilsFilmHash(file, xFileHash::pieceSize(size));
        ASSERT_EQ(expected.size(), 40u) << size;
        // All these files are below 250 MiB, so both settings must give the same hash whatever the
        // multiThread flag and processor count.
        EXPECT_EQ(HashFile(file, true, 8), expected) << size;
        EXPECT_EQ(HashFile(file, false, 1), expected) << size;
    }
}

// Files at the multi-reader threshold: 250 MiB and one byte less.
class FileHashLargeFiles : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the two large sparse files are written once and shared
    // through the static dir_.
    static void SetUpTestSuite() {
        dir_ = ScratchFolder("large");
        for (const int64_t size : {int64_t(262'143'999), int64_t(262'144'000)})
            lumo::test::WriteMarkedSparseFile(dir_ / std::to_string(size), size);
    }
    static fs::path file(int64_t size) { return dir_ / std::to_string(size); }
    static inline fs::path dir_;
};

TEST_F(FileHashLargeFiles, EveryReaderSplitGivesTheCoreutilsHash) {
    const struct {
        int64_t size;
        int processors;
        int32_t readers;
    } cases[] = {
        {262'143'999, 1, 1}, {262'143'999, 3, 1}, {262'143'999, 8, 1},
        {262'144'000, 1, 1}, {262'144'000, 3, 3}, {262'144'000, 8, 4},
    };
    // The coreutils hash of each large file is computed once, and then only the rows for that size
    // are run against it.
    for (const int64_t size : {int64_t(262'143'999), int64_t(262'144'000)}) {
        const std::string expected = CoreutilsFilmHash(file(size), xFileHash::pieceSize(size));
        ASSERT_EQ(expected.size(), 40u);
        for (const auto& c : cases) {
            if (c.size != size) continue;
            int32_t readers = 0;
            // HashFile fills readers with the count the run used, which must match the split that
            // readerCount promises.
            EXPECT_EQ(HashFile(file(size), true, c.processors, &readers), expected) << size << " " << c.processors;
            EXPECT_EQ(readers, c.readers) << size << " " << c.processors;
        }
    }
}

TEST_F(FileHashLargeFiles, DestroyWhileReadingReturnsAfterEveryThreadEnded) {
    const int threadsBefore = lumo::test::ThreadBaseline();
    std::atomic<int> pieces{0};
    std::mutex readersLock;
    std::set<std::thread::id> readers;
    xFileHash::Options options;
    options.processors = 8;
    // Records each thread that reaches a piece and slows every piece by 2 ms. This keeps the 250
    // MiB run going while the test counts readers and destroys the hasher.
    options.beforePiece = [&](int32_t) {
        {
            const std::lock_guard<std::mutex> guard(readersLock);
            readers.insert(std::this_thread::get_id());
        }
        ++pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    HashRecorder recorder;
    std::unique_ptr<xFileHash> hasher;
    ASSERT_EQ(
        xFileHash::create(hasher, file(262'144'000).u16string(), recorder.progress(), recorder.result(), true, options),
        0);
    // Wait until all four readers with pieces are inside their loops.
    for (int turn = 0;; ++turn) {
        {
            const std::lock_guard<std::mutex> guard(readersLock);
            // Four distinct thread ids mean four readers have started pieces. The loop gives up
            // after 60,000 turns of at least 1 ms each.
            if (readers.size() == 4) break;
        }
        ASSERT_LT(turn, 60'000) << "the readers did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The monitor and four readers; the remainder reader may have ended.
    EXPECT_GE(ThreadCount(), threadsBefore + 1 + 4);
    // Read while the hasher still runs; the comparison below needs the file's full piece count.
    const int32_t pieceCount = hasher->pieceCount();
    xFileHash::destroy(hasher);
    EXPECT_EQ(lumo::test::SettledThreadCount(threadsBefore), threadsBefore);
    const int afterDestroy = pieces;
    // Fewer pieces than the file holds shows that destroy cut the run short. The count then
    // staying put for 20 ms shows no reader called the hook again.
    EXPECT_LT(afterDestroy, pieceCount);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pieces, afterDestroy);
    EXPECT_TRUE(recorder.results().empty());
}

// Each bad input must be refused before any thread starts and must leave hasher empty. An empty
// path or a missing callback gives kBadArgument. A missing path, or one running through a regular
// file, gives kNoFile. A folder gives kCannotOpen, and a zero-byte file gives kEmptyFile.
TEST(FileHashCreate, BadInputStartsNoThread) {
    const fs::path dir = ScratchFolder("bad-input");
    lumo::test::WriteFile(dir / "empty", {});
    lumo::test::WriteFile(dir / "one", {1});
    HashRecorder recorder;
    const struct {
        std::u16string path;
        bool progress;
        bool result;
        int code;
    } cases[] = {
        {u"", true, true, xFileHash::kBadArgument},
        {(dir / "one").u16string(), false, true, xFileHash::kBadArgument},
        {(dir / "one").u16string(), true, false, xFileHash::kBadArgument},
        {(dir / "missing").u16string(), true, true, xFileHash::kNoFile},
        {(dir / "one" / "below").u16string(), true, true, xFileHash::kNoFile},
        {dir.u16string(), true, true, xFileHash::kCannotOpen},
        {(dir / "empty").u16string(), true, true, xFileHash::kEmptyFile},
    };
    // Taken after the files are written, so that any change can come only from create.
    const int threadsBefore = lumo::test::ThreadBaseline();
    for (const auto& c : cases) {
        std::unique_ptr<xFileHash> hasher;
        EXPECT_EQ(xFileHash::create(hasher, c.path, c.progress ? recorder.progress() : nullptr,
                                    c.result ? recorder.result() : nullptr, true),
                  c.code)
            << fs::path(c.path);
        EXPECT_EQ(hasher, nullptr);
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
    EXPECT_TRUE(recorder.progressCalls().empty());
    EXPECT_TRUE(recorder.results().empty());
}

TEST(FileHashCreate, LongAndNonLatinPaths) {
    // No limit of 259 characters; UTF-16 names reach the file system as UTF-8.
    fs::path dir = ScratchFolder("long-path");
    // Four levels of 80 characters plus the file name push the UTF-16 path past 259 units; the
    // assertion below keeps the test from passing on a short path.
    for (int i = 0; i < 4; ++i) dir /= std::u16string(80, u'\u5F71');
    fs::create_directories(dir);
    const fs::path file = dir / u"\u7247.bin";
    ASSERT_GT(file.u16string().size(), 259u);
    lumo::test::WriteFile(file, {'a', 'b', 'c'});
    EXPECT_EQ(HashFile(file, true, 8), "0D3CED9BEC10A777AEC23CCC353A8C08A633045E");

    HashRecorder recorder;
    std::unique_ptr<xFileHash> hasher;
    // The QString overload, run with multiThread false, must open the same file and deliver
    // exactly one hash through the result callback.
    ASSERT_EQ(xFileHash::create(hasher, QString::fromStdU16String(file.u16string()), recorder.progress(),
                                recorder.result(), false),
              0);
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.results(), std::vector<std::string>{"0D3CED9BEC10A777AEC23CCC353A8C08A633045E"});
}

TEST(FileHashProgress, AtMostOncePerSecond) {
    const fs::path file = ScratchFolder("paced") / "paced";
    // 2,500,000 / 16,384 = 152.6, so 153 pieces. At 20 ms each, the run takes at least about three
    // seconds, enough for two or more progress calls.
    const std::vector<uint8_t> bytes = lumo::test::RandomBytes(2'500'000, 7);  // 153 pieces
    lumo::test::WriteFile(file, bytes);
    xFileHash::Options options;
    options.beforePiece = [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    HashRecorder recorder;
    std::unique_ptr<xFileHash> hasher;
    ASSERT_EQ(xFileHash::create(hasher, file.u16string(), recorder.progress(), recorder.result(), false, options), 0);
    ASSERT_TRUE(recorder.waitForEnd());
    xFileHash::destroy(hasher);

    const std::vector<lumo::test::ProgressCall> calls = recorder.progressCalls();
    ASSERT_GE(calls.size(), 2u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].error);
        EXPECT_GE(calls[i].percent, 0);
        EXPECT_LE(calls[i].percent, 99);
        // Call i comes no sooner than i + 1 seconds after the start and at least a second after
        // the call before it. Its percent never falls and stays at or below 99 until the result
        // arrives.
        EXPECT_GE(calls[i].seconds, 1.0 * double(i + 1)) << i;
        if (i == 0) continue;
        EXPECT_GE(calls[i].seconds - calls[i - 1].seconds, 1.0) << i;
        EXPECT_GE(calls[i].percent, calls[i - 1].percent) << i;
    }
    EXPECT_EQ(recorder.results(), std::vector<std::string>{CoreutilsFilmHash(file, 16'384)});
}

// A file that changes its size while it is read ends the run with an error.
TEST(FileHashChangingFile, ShrinkOrGrowEndsWithAnError) {
    const fs::path dir = ScratchFolder("changing");
    const struct {
        const char* name;
        int64_t newSize;
    } cases[] = {
        {"shrinks", 1'000'000},
        {"grows", 2'600'000},
        {"shrinks below the read position", 1},
    };
    // Each case rewrites a fresh 2,500,000-byte file and changes its size from the hook before
    // piece 2, while the run is under way.
    for (const auto& c : cases) {
        const fs::path file = dir / c.name;
        lumo::test::WriteFile(file, lumo::test::RandomBytes(2'500'000, 3));
        xFileHash::Options options;
        options.beforePiece = [&](int32_t piece) {
            if (piece == 2) fs::resize_file(file, uintmax_t(c.newSize));
        };
        HashRecorder recorder;
        std::unique_ptr<xFileHash> hasher;
        ASSERT_EQ(xFileHash::create(hasher, file.u16string(), recorder.progress(), recorder.result(), false, options),
                  0);
        ASSERT_TRUE(recorder.waitForEnd()) << c.name;
        xFileHash::destroy(hasher);
        const std::vector<lumo::test::ProgressCall> calls = recorder.progressCalls();
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_TRUE(calls.back().error) << c.name;
        // The error must be reported exactly once, as the last progress call, and no hash may be
        // delivered.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& p) { return p.error; }), 1) << c.name;
        EXPECT_TRUE(recorder.results().empty()) << c.name;
    }
}

}  // namespace
