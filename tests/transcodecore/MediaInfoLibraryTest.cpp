// The binding of the media-information library over stand-in modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "transcodecore/MediaInfoLibrary.h"

namespace fs = std::filesystem;
using lumo::transcodecore::MediaInfoLibrary;

namespace {

const char16_t* const kPath = u"/any/clip.mp4";

// A fresh folder for this process.
fs::path TempFolder(const std::string& name) {
    const char* root = std::getenv("LUMO_TEST_TMP");
    fs::path dir = fs::path(root && *root ? root : "/tmp") / (name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Writes (or with "ab" appends) the bytes to the file.
void Put(const fs::path& file, const char* bytes, const char* mode = "wb") {
    // A failed ASSERT here returns only from this helper; the calling test goes on and its own
    // checks then fail.
    std::FILE* f = std::fopen(file.c_str(), mode);
    ASSERT_NE(f, nullptr);
    std::fputs(bytes, f);
    std::fclose(f);
}

TEST(MediaInfoLibrary, FillsThroughTheLibraryInItsFolder) {
    // The library is named by folder and file. Binding waits for the first lookup with valid
    // arguments, as the null-argument test shows.
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo.so");
    Lumo_DetailMediaInfo record;
    // 7 and the field values are the fixed answers of this module.
    EXPECT_EQ(library.GetFileDetail(kPath, &record), 7);
    EXPECT_EQ(record.videoCount, 1);
    EXPECT_EQ(record.audioCount, 2);
    EXPECT_EQ(record.duration, 4242);
    EXPECT_EQ(std::u16string(record.containerName), u"F");
    EXPECT_TRUE(library.IsBound());
    EXPECT_EQ(library.JRFInfoEntry(), nullptr);
}

TEST(MediaInfoLibrary, NullArgumentsGiveZeroWithoutLoading) {
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo.so");
    Lumo_DetailMediaInfo record;
    record.duration = 77;
    EXPECT_EQ(library.GetFileDetail(nullptr, &record), 0);
    EXPECT_EQ(library.GetFileDetail(kPath, nullptr), 0);
    EXPECT_EQ(record.duration, 77);
    EXPECT_FALSE(library.IsBound());
    // Loads counts how many times the module was opened; zero proves the null checks come first.
    EXPECT_EQ(library.Loads(), 0);
}

TEST(MediaInfoLibrary, WithoutTheDetailEntryEveryLookupGivesZero) {
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo_no_detail.so");
    Lumo_DetailMediaInfo record;
    record.duration = 77;
    // Bound once, yet every lookup answers 0 and leaves the record alone; the module is not
    // reopened, so Loads stays at 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(library.GetFileDetail(kPath, &record), 0);
    EXPECT_EQ(record.duration, 77);
    EXPECT_TRUE(library.IsBound());
    EXPECT_EQ(library.Loads(), 1);
}

TEST(MediaInfoLibrary, MissingLibraryGivesZeroAndALaterOneIsBound) {
    const fs::path folder = TempFolder("mediainfo-late");
    MediaInfoLibrary library(folder.string(), "fake_mediainfo_late.so");
    Lumo_DetailMediaInfo record;
    record.duration = 77;
    // A missing file is tried again on each lookup rather than remembered as failed, which lets
    // the copy below be bound.
    EXPECT_EQ(library.GetFileDetail(kPath, &record), 0);
    EXPECT_EQ(library.GetFileDetail(kPath, &record), 0);
    EXPECT_EQ(record.duration, 77);
    EXPECT_FALSE(library.IsBound());

    fs::copy_file(LUMO_FAKE_MEDIAINFO_MODULE, folder / "fake_mediainfo_late.so");
    EXPECT_EQ(library.GetFileDetail(kPath, &record), 7);
    EXPECT_EQ(record.duration, 4242);
    EXPECT_EQ(library.Loads(), 1);
    fs::remove_all(folder);
}

// This module returns out-of-range counts and unterminated names. Each count is clamped to
// 0..kDetailMaxStreams, and each text is cut to kDetailNameChars - 1 units plus its terminator.
TEST(MediaInfoLibrary, CountsAreClampedAndTextsTerminated) {
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo_wild.so");
    Lumo_DetailMediaInfo record;
    EXPECT_EQ(library.GetFileDetail(kPath, &record), 1);
    EXPECT_EQ(record.videoCount, kDetailMaxStreams);
    EXPECT_EQ(record.audioCount, 0);
    EXPECT_EQ(record.subtitleCount, kDetailMaxStreams);
    const std::u16string full(kDetailNameChars - 1, u'x');
    EXPECT_EQ(std::u16string(record.containerName), full);
    for (int k = 0; k < kDetailMaxStreams; ++k) {
        EXPECT_EQ(std::u16string(record.videoStreams[k]->codecName), full);
        EXPECT_EQ(std::u16string(record.audioStreams[k]->codecName), full);
        EXPECT_EQ(std::u16string(record.audioStreams[k]->name), full);
        EXPECT_EQ(std::u16string(record.subtitleStreams[k]->codecName), full);
        EXPECT_EQ(std::u16string(record.subtitleStreams[k]->name), full);
    }
}

TEST(MediaInfoLibrary, CountsInRangeAreKept) {
    struct Case {
        int32_t in;
        int32_t out;
    };
    // MendDetail clamps each count into 0..8. For example, -1 and INT32_MIN become 0, 9 and
    // INT32_MAX become 8, and 0, 1 and 8 are kept.
    for (const Case c :
         {Case{-1, 0}, Case{0, 0}, Case{1, 1}, Case{8, 8}, Case{9, 8}, Case{INT32_MIN, 0}, Case{INT32_MAX, 8}}) {
        Lumo_DetailMediaInfo record;
        record.videoCount = record.audioCount = record.subtitleCount = c.in;
        lumo::transcodecore::MendDetail(record);
        EXPECT_EQ(record.videoCount, c.out) << c.in;
        EXPECT_EQ(record.audioCount, c.out) << c.in;
        EXPECT_EQ(record.subtitleCount, c.out) << c.in;
    }
}

TEST(MediaInfoLibrary, EightThreadsAtOnceLoadOnce) {
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo.so");
    constexpr int kThreads = 8;
    std::vector<int> results(kThreads, 0);
    std::vector<Lumo_DetailMediaInfo> records(kThreads);
    // The latch releases all eight threads together so their first lookups race. The jthreads join
    // when the block ends, before the results are read.
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = library.GetFileDetail(kPath, &records[i]);
            });
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 7) << i;
        EXPECT_EQ(records[i].duration, 4242) << i;
    }
    // However the race went, the module was opened once and every thread got the full answer.
    EXPECT_EQ(library.Loads(), 1);
}

// A record read a moment ago is given again only for the same, unchanged
// file: what a task created right after the read takes instead of reading.
TEST(MediaInfoLibrary, RecallsARecordOnlyWhileItsFileStaysTheSame) {
    const fs::path dir = TempFolder("mediainfo-recall");
    struct Case {
        const char* name;
        void (*change)(const fs::path& file, const fs::path& dir);
        bool recalled;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, true},
        {"rewritten", [](const fs::path& file, const fs::path&) { Put(file, "more", "ab"); }, false},
        {"replaced by another file",
         [](const fs::path& file, const fs::path& d) {
             // Writing another file and renaming it over the clip leaves the same bytes and size
             // at the same path, yet the recall must still miss.
             Put(d / "other", "clip");
             fs::rename(d / "other", file);
         },
         false},
        {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, false},
    };
    MediaInfoLibrary library(FAKE_MEDIAINFO_DIR, "fake_mediainfo.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "clip.mp4";
        Put(file, "clip");
        const std::u16string path = file.u16string();
        Lumo_DetailMediaInfo read;
        ASSERT_EQ(library.GetFileDetail(path.c_str(), &read), 7);
        c.change(file, dir);
        Lumo_DetailMediaInfo again;
        MediaInfoLibrary::FileStamp stamp;
        // Recall answers true only when the file's stamp still matches the one taken at the read,
        // and it hands back the current stamp.
        EXPECT_EQ(library.Recall(path.c_str(), &again, &stamp), c.recalled);
        if (c.recalled) {
            EXPECT_EQ(again.duration, read.duration);
            EXPECT_EQ(std::u16string(again.containerName), std::u16string(read.containerName));
            EXPECT_EQ(MediaInfoLibrary::StampOf(path.c_str()), stamp);
        } else {
            // On a miss the record is left at its default zero duration.
            EXPECT_EQ(again.duration, 0);
        }
        const std::u16string other = (dir / "never-read.mp4").u16string();
        // A path that was never read is never recalled, and the stamp output may be null.
        EXPECT_FALSE(library.Recall(other.c_str(), &again, nullptr));
    }
    fs::remove_all(dir);
}

}  // namespace
