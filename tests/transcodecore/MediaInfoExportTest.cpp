// GetMediaInfo through LumoTranscodeCore, which finds LumoMediaInfo beside it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "RunProgram.h"
#include "tests/common/JRFTagFile.h"
#include "tests/common/TagExpect.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace fs = std::filesystem;

namespace {

// True only if the library named by LUMO_MEDIAINFO_MODULE is already mapped. RTLD_NOLOAD never
// loads it, and the probe's handle is closed at once.
bool MediaInfoLoaded() {
    void* h = dlopen(LUMO_MEDIAINFO_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// A two-second 160x120 MPEG-4 clip with AAC sound, made for this process.
std::string MakeClip() {
    // An unset or empty LUMO_TEST_TMP falls back to /tmp. The process id in the name keeps test
    // processes running side by side apart.
    const char* root = std::getenv("LUMO_TEST_TMP");
    const fs::path dir = fs::path(root && *root ? root : "/tmp");
    fs::create_directories(dir);
    const std::string file = (dir / ("mediainfo-export-" + std::to_string(getpid()) + ".mp4")).string();
    std::string out;
    // Two lavfi inputs generate a test picture and a 440 Hz tone. -shortest ends the file with the
    // shorter input, -y overwrites an old file, and -nostdin keeps ffmpeg from reading the
    // terminal.
    const int rc = lumo::test::RunProgram({"ffmpeg",    "-hide_banner",
                                           "-loglevel", "error",
                                           "-nostdin",  "-y",
                                           "-f",        "lavfi",
                                           "-i",        "testsrc=size=160x120:rate=25:duration=2",
                                           "-f",        "lavfi",
                                           "-i",        "sine=frequency=440:duration=2",
                                           "-c:v",      "mpeg4",
                                           "-c:a",      "aac",
                                           "-shortest", file},
                                          &out);
    // A non-zero exit gives an empty string, which the caller asserts on.
    return rc == 0 ? file : std::string();
}

// Widens each byte to one UTF-16 unit, which converts ASCII text exactly, as in the temporary
// paths made here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(GetMediaInfo, FillsTheRecordThroughTheLibraryBesideTheCore) {
    const std::string clip = MakeClip();
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    // 1 means the record was filled; the call binds the media-information library found beside the
    // core.
    EXPECT_EQ(GetMediaInfo(Wide(clip).c_str(), info), 1);
    EXPECT_TRUE(MediaInfoLoaded());
    EXPECT_EQ(info->videoCount, 1);
    EXPECT_EQ(info->audioCount, 1);
    EXPECT_EQ(info->videoStreams[0]->width, 160);
    EXPECT_EQ(info->videoStreams[0]->height, 120);
    // The duration is in milliseconds; the 100 ms tolerance allows for the encoder's rounding of a
    // two-second clip.
    EXPECT_NEAR(static_cast<double>(info->duration), 2000.0, 100.0);
    EXPECT_EQ(info->fileSize, static_cast<int64_t>(fs::file_size(clip)));
    EXPECT_EQ(ContainerFromString(info->containerName), 4);
    fs::remove(clip);
}

TEST(GetMediaInfo, AFailureOfTheLibraryIsItsResult) {
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    // The library's negative result is passed back unchanged.
    EXPECT_LT(GetMediaInfo(u"/no/such/clip.mp4", info), 0);
}

// Neither an empty record pointer nor a null path makes the call load the library, and the record
// keeps its value.
TEST(GetMediaInfo, NullPathOrEmptyRecordGivesZeroWithoutLoading) {
    std::shared_ptr<Lumo_DetailMediaInfo> empty;
    EXPECT_EQ(GetMediaInfo(u"/any/clip.mp4", empty), 0);
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    info->duration = 77;
    EXPECT_EQ(GetMediaInfo(nullptr, info), 0);
    EXPECT_EQ(info->duration, 77);
    EXPECT_FALSE(MediaInfoLoaded());
}

// The tag interface needs a binding made by an earlier lookup.
TEST(GetJRFVideoTagInterface, AnswersOnlyAfterAMediaLookupBoundTheLibrary) {
    const char* root = std::getenv("LUMO_TEST_TMP");
    const fs::path file = fs::path(root && *root ? root : "/tmp") / ("tags-" + std::to_string(getpid()) + ".jrf");
    const std::vector<JRF_VideoTag> tags = lumo::test::SampleTags();
    lumo::test::WriteTagFile(file, tags);
    const std::u16string path = Wide(file.string());

    ASSERT_FALSE(MediaInfoLoaded());
    // Non-null sentinel values show that an answer of 0 leaves both outputs untouched.
    IJRFDemuxFilter* demux = reinterpret_cast<IJRFDemuxFilter*>(0x1);
    IVideoTagQuery* query = reinterpret_cast<IVideoTagQuery*>(0x2);
    // No lookup has bound the library yet, so the tag interface answers 0 without loading it.
    EXPECT_EQ(GetJRFVideoTagInterface(path.c_str(), &demux, &query), 0);
    EXPECT_EQ(demux, reinterpret_cast<IJRFDemuxFilter*>(0x1));
    EXPECT_EQ(query, reinterpret_cast<IVideoTagQuery*>(0x2));
    EXPECT_FALSE(MediaInfoLoaded());

    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    // A media lookup on the tag file binds the library; only after it does the tag interface
    // answer.
    ASSERT_EQ(GetMediaInfo(path.c_str(), info), 1);
    EXPECT_EQ(ContainerFromString(info->containerName), 19);
    demux = nullptr;
    query = nullptr;
    // On kJRFInfoReady both outputs are set, each with a reference that the ComPtrs below adopt.
    ASSERT_EQ(GetJRFVideoTagInterface(path.c_str(), &demux, &query), kJRFInfoReady);
    lumo::ComPtr<IJRFDemuxFilter> demuxHeld;
    lumo::ComPtr<IVideoTagQuery> queryHeld;
    demuxHeld.Attach(demux);
    queryHeld.Attach(query);
    ASSERT_TRUE(queryHeld);
    const auto read = lumo::test::ReadTagsInTwoSteps(queryHeld.get());
    ASSERT_EQ(read.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) lumo::test::ExpectSameTag(*read[i], tags[i]);
    fs::remove(file);
}

}  // namespace
