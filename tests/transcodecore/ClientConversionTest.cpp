// A client of the core's exports converts a 70-second 1280x720 clip with
// stereo sound four ways; the JRF files are then decoded through the JRF
// source and the decoders to check that nothing was lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "DecodeBack.h"
#include "mediainfo/JRFReader.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/JRFTagFile.h"
#include "tests/common/TagExpect.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// Seventy seconds at 25 frames per second give 1750 pictures, and the decoded JRF must match that
// count exactly.
constexpr int kSeconds = 70;
constexpr int kFrames = kSeconds * 25;
// One frame in 100-ns REFERENCE_TIME units: 400,000 × 100 ns = 40 ms, which is 1/25 s. It serves
// as the tolerance on the video's end time.
constexpr REFERENCE_TIME kFrame = 400'000;

// Generates the source clip through MakeClip with these ffmpeg arguments; the test treats an empty
// returned path as a failure to produce it.
std::filesystem::path Source() {
    return lumo::test::MakeClip("client-70s-720p.mp4",
                                "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=70 "
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=70 -ac 2 "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k");
}

// One parameter set. name becomes the test-name suffix and the output file stem; video and audio
// are the codec numbers put into TRANSCODE_CONFIG; lossless sets its lossless flag.
struct Way {
    const char* name;
    int32_t video, audio;
    bool lossless;
};

class ClientConversion : public ::testing::TestWithParam<Way> {};

TEST_P(ClientConversion, SeventySecondsOf720pIntoJrf) {
    // Minutes of encoding on a small machine: run by hand (the short
    // conversions of every encoder pair run in the task-manager tests).
    if (!std::getenv("LUMO_LONG_TESTS")) GTEST_SKIP() << "set LUMO_LONG_TESTS=1 for the 70-second 720p conversions";
    const Way& way = GetParam();
    const std::filesystem::path source = Source();
    ASSERT_FALSE(source.empty());
    // The task manager is created with the program folder as the working directory.
    ASSERT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    ITaskManager* manager = nullptr;
    ASSERT_TRUE(InitLumoTaskManager(&manager));
    lumo::test::CoreRecorder progress;
    manager->SetCallBack(&progress);
    int32_t id = -1;
    manager->SetThreadCount(4);
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    // Media info must be readable (return 1) before the task is created (return 0); the two calls
    // use different success values.
    ASSERT_EQ(GetMediaInfo(lumo::Utf8ToUtf16(source.string()).c_str(), info), 1);
    ASSERT_EQ(manager->CreateTask(lumo::Utf8ToUtf16(source.string()).c_str(), &id), 0);

    const std::filesystem::path out = lumo::test::ScratchPath(std::string(way.name) + ".jrf");
    TRANSCODE_CONFIG config;
    config.outputPath = lumo::Utf8ToUtf16(out.string());
    config.filmName = u"\u7247\u540d film";
    // Copies exactly the 40 characters of the hash, without the literal's terminator; the reader
    // is later expected to give back the same 40 characters.
    std::memcpy(config.filmHash, "FEDCBA9876543210FEDCBA9876543210FEDCBA98", 40);
    config.videoCodec = way.video;
    config.audioCodec = way.audio;
    config.width = 1280;
    config.height = 720;
    config.videoBitrate = 1'500'000;
    config.audioBitrate = 128'000;
    config.speed = way.video == 9 ? 7 : 0;  // veryfast; VP8 realtime
    config.lossless = way.lossless ? 1 : 0;
    TRANSCODE_TRACK track;
    track.isSource = 1;
    config.tracks.push_back(track);
    ASSERT_EQ(manager->SetTranscodeConfig(id, &config), 0);
    std::vector<JRF_VideoTag> tags = lumo::test::SampleTags();
    std::vector<JRF_VideoTag*> pointers;
    // The pointers refer into tags, so tags must not grow or be reallocated after this; tags is
    // also kept for the comparison after reading.
    for (JRF_VideoTag& t : tags) pointers.push_back(&t);
    ASSERT_EQ(manager->SetYFInfoLst(id, pointers), 0);
    ASSERT_EQ(manager->StartTask(id), S_OK);
    // A conversion of minutes: ten of them at the most.
    ASSERT_TRUE(progress.WaitForDone(id, std::chrono::minutes(10)));
    // Every recorded message must be a progress message of this task, and its values must never
    // decrease; starting last at 0 also rejects any negative value.
    int32_t last = 0;
    for (const lumo::test::CoreMessage& m : progress.Messages()) {
        EXPECT_EQ(m.message, LUMO_MSG_PROGRESS);
        EXPECT_EQ(m.task, id);
        EXPECT_GE(m.value, last);
        last = m.value;
    }
    EXPECT_EQ(manager->StopTask(id), S_OK);
    // The manager is stopped and destroyed before the JRF is opened for reading.
    DestroyLumoTaskManager(manager);

    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(out.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
    // The tags must come back in the same number and the same order as they were given.
    ASSERT_EQ(reader.Tags().size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) lumo::test::ExpectSameTag(*reader.Tags()[i], tags[i]);
    EXPECT_EQ(reader.Info().Hash(), "FEDCBA9876543210FEDCBA9876543210FEDCBA98");
    EXPECT_EQ(reader.Info().Name(), config.filmName);

    const lumo::test::Decoded d = lumo::test::DecodeJrf(out);
    EXPECT_EQ(d.frames, kFrames);
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 720);
    // The last picture must end within one frame of 70 s, which is 700,000,000 units.
    EXPECT_NEAR(double(d.videoEnd), double(kSeconds) * 1e7, double(kFrame));
    // The sound may end up to 2048 samples at 44.1 kHz away from 70 s: 1e7 × 2048 / 44100 ≈
    // 464,399 units, about 46 ms.
    EXPECT_NEAR(double(d.audioEnd), double(kSeconds) * 1e7, 1e7 * 2048 / 44100);
}

// Runs the test once per Way; the name lambda uses the Way's name as the suffix, so each
// conversion is reported and can be filtered on its own.
INSTANTIATE_TEST_SUITE_P(FourWays, ClientConversion,
                         ::testing::Values(Way{"h264_vorbis", 9, 40, false}, Way{"h264_aac", 9, 0, false},
                                           Way{"vp8_vorbis", 30, 40, false}, Way{"lossless_mp4", 9, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
