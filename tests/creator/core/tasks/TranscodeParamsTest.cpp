// A task's conversion record: the configuration fitted to the real core's
// media information of generated clips, the output name, tracks and hash.
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "creator/core/tasks/PictureFit.h"
#include "tests/common/Clips.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;

// A sentinel meaning the expected bit rate is computed while the test runs, as the smaller of the
// source's rate and the configured rate.
constexpr int kSourceRate = -1;  // expected bit rate: the source's own

// Every clip made here is encoded as ultrafast H.264 in yuv420p, appended after the given input
// arguments.
fs::path Clip(const std::string& name, const std::string& args) {
    return MakeClip(name, args + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// fitAspect fills one side of the box and scales the other to the source aspect, truncating. For
// example, 720x480 with a 1000x562 source gives 720 * 562 / 1000 = 404.64, stored as 404. A zero
// in the source leaves the box unchanged, and a zero box side stays zero.
TEST(PictureFit, FillsOneDimensionAndTruncates) {
    struct Case {
        double width, height, sourceWidth, sourceHeight;
        int outWidth, outHeight;
    } cases[] = {
        {640, 480, 1920, 1080, 640, 360},                                 // box taller than the source
        {720, 480, 1000, 562, 720, 404},                                  // 404.64
        {1280, 480, 1920, 1080, 853, 480},                                // box wider than the source: 853.33
        {720, 480, 720, 480, 720, 480},    {720, 480, 0, 480, 720, 480},  // no source width: box unchanged
        {720, 480, 720, 0, 720, 480},                                     // no source height
        {0, 480, 1920, 1080, 0, 480},      {720, 0, 1920, 1080, 720, 0},
    };
    for (const Case& c : cases) {
        const auto [w, h] = fitAspect(c.width, c.height, c.sourceWidth, c.sourceHeight);
        EXPECT_EQ(w, c.outWidth) << c.width << "x" << c.height << " in " << c.sourceWidth << "x" << c.sourceHeight;
        EXPECT_EQ(h, c.outHeight) << c.width << "x" << c.height << " in " << c.sourceWidth << "x" << c.sourceHeight;
    }
}

// Source records the generated clips cannot give: no size, no frame rate.
TEST(FitToSource, SourcesWithoutSizeOrRate) {
    // With no source rate, or no configured rate, the result is 25; a configured rate lower than
    // the source's is kept. Odd sizes are rounded up to even, so 999x563 into 720x480 gives
    // 405.76, truncated to 405 and then made 406. The 100'000 source bit rate is below the
    // configured 500'000 in every case, so it always wins.
    struct Case {
        int sourceWidth, sourceHeight;
        float sourceRate;
        int width, height, rate;
        uint8_t keepAspect;
        int outWidth, outHeight, outRate;
    } cases[] = {
        {0, 0, 25, 720, 480, 15, 1, 720, 480, 15},  // no size: the box stays, no division
        {0, 360, 25, 720, 480, 15, 1, 720, 360, 15},      {640, 0, 25, 0, 0, 15, 1, 640, 0, 15},
        {640, 360, 0, 640, 360, 30, 0, 640, 360, 25},  // no source rate
        {640, 360, 29.97f, 640, 360, 0, 0, 640, 360, 25}, {1000, 562, 25, 720, 480, 30, 1, 720, 404, 25},
        {999, 563, 25, 720, 480, 30, 1, 720, 406, 25},  // 405.76 -> 405, made even
        {641, 361, 25, 0, 0, 30, 0, 642, 362, 25},      // odd sizes made even
    };
    for (const Case& c : cases) {
        DetailVideoStream source{};
        source.width = c.sourceWidth;
        source.height = c.sourceHeight;
        source.frameRate = c.sourceRate;
        source.bitRate = 100'000;
        TRANSCODE_CONFIG config;
        config.container = E_CON_MP4;
        config.width = c.width;
        config.height = c.height;
        config.frameRate = c.rate;
        config.keepAspect = c.keepAspect;
        config.videoBitrate = 500'000;
        lumo::FitToSource(source, &config);
        const std::string what = std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight);
        EXPECT_EQ(config.width, c.outWidth) << what;
        EXPECT_EQ(config.height, c.outHeight) << what;
        EXPECT_EQ(config.frameRate, c.outRate) << what;
        EXPECT_EQ(config.videoBitrate, 100'000) << what;
    }
}

TEST(TranscodeParams, FittedToTheCoresMediaInformation) {
    // The small clip is encoded at 300k, so its measured rate must fall below the 768'000
    // configured in most cases. The MKV with an audio track reports a video bit rate of 0, which
    // the "source bit rate 0" case needs.
    const fs::path small =
        Clip("params_640x360.mp4", "-f lavfi -i testsrc=size=640x360:rate=25 -frames:v 1500 -b:v 300k");
    const fs::path full = Clip("params_1080p.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=1 -t 61");
    const fs::path odd = Clip("params_1000x562.mp4", "-f lavfi -i testsrc=size=1000x562:rate=1 -t 61");
    const fs::path film = Clip("params_23976.mp4", "-f lavfi -i testsrc=size=160x120:rate=24000/1001 -t 61");
    const fs::path mkv = MakeClip("params_norate.mkv",
                                  "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 61 "
                                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    const fs::path pal = Mp4Clip(1500);
    ASSERT_FALSE(small.empty() || full.empty() || odd.empty() || film.empty() || mkv.empty());

    Core core;
    auto add = [&](const fs::path& file) {
        int id = -1;
        // EXPECT rather than ASSERT is used because gtest's ASSERT macros need a void function and
        // this lambda returns the id.
        EXPECT_EQ(core->addTask(Q(file), &id, false), xTaskManager::kAdded) << file;
        return id;
    };
    const int smallId = add(small), fullId = add(full), oddId = add(odd), filmId = add(film), mkvId = add(mkv),
              palId = add(pal);
    const auto smallInfo = core->getMediaInfo(smallId);
    ASSERT_TRUE(smallInfo && smallInfo->videoCount == 1);
    const int smallRate = smallInfo->videoStreams[0]->bitRate;
    ASSERT_GT(smallRate, 0);
    ASSERT_LT(smallRate, 768'000);
    const auto mkvInfo = core->getMediaInfo(mkvId);
    ASSERT_TRUE(mkvInfo && mkvInfo->videoCount == 1);
    ASSERT_EQ(mkvInfo->videoStreams[0]->bitRate, 0);

    struct Case {
        const char* what;
        int id;
        int container, width, height, bitrate, rate;
        uint8_t keepAspect;
        int outWidth, outHeight, outBitrate, outRate;
    } cases[] = {
        {"smaller source area wins", smallId, E_CON_MP4, 1280, 720, 768'000, 30, 0, 640, 360, kSourceRate, 25},
        {"keep aspect 1080p into 640x480", fullId, E_CON_MP4, 640, 480, 768'000, 30, 1, 640, 360, kSourceRate, 1},
        {"no aspect fit for 3GP", fullId, E_CON_3GP, 640, 480, 768'000, 30, 1, 640, 480, kSourceRate, 1},
        {"keep aspect 1000x562 into 720x480", oddId, E_CON_MP4, 720, 480, 768'000, 30, 1, 720, 404, kSourceRate, 1},
        {"size 0 takes the source's", smallId, E_CON_MP4, 0, 0, 768'000, 30, 0, 640, 360, kSourceRate, 25},
        {"lower configured bit rate kept", smallId, E_CON_MP4, 640, 360, 1'000, 30, 0, 640, 360, 1'000, 25},
        {"source bit rate 0 keeps the configured", mkvId, E_CON_MKV, 160, 120, 768'000, 30, 0, 160, 120, 768'000, 25},
        {"23.976 under 30", filmId, E_CON_MP4, 160, 120, 768'000, 30, 0, 160, 120, kSourceRate, 23},
        {"15 under 25", palId, E_CON_MP4, 160, 120, 768'000, 15, 0, 160, 120, kSourceRate, 15},
        {"no such task: unchanged", 9999, E_CON_MP4, 1281, 721, 768'000, 30, 1, 1281, 721, 768'000, 30},
    };
    for (const Case& c : cases) {
        TRANSCODE_CONFIG params;
        params.container = c.container;
        params.width = c.width;
        params.height = c.height;
        params.videoBitrate = c.bitrate;
        params.frameRate = c.rate;
        params.keepAspect = c.keepAspect;
        // Each case starts from a fresh record, so nothing carries over between fits.
        core->fitResolution(c.id, &params);
        int expectedRate = c.outBitrate;
        // The expectation is computed after the fit, from the same media information the fit used.
        if (expectedRate == kSourceRate) {
            const auto info = core->getMediaInfo(c.id);
            ASSERT_TRUE(info && info->videoCount > 0) << c.what;
            ASSERT_GT(info->videoStreams[0]->bitRate, 0) << c.what;
            expectedRate = std::min(info->videoStreams[0]->bitRate, c.bitrate);
        }
        EXPECT_EQ(params.width, c.outWidth) << c.what;
        EXPECT_EQ(params.height, c.outHeight) << c.what;
        EXPECT_EQ(params.videoBitrate, expectedRate) << c.what;
        EXPECT_EQ(params.frameRate, c.outRate) << c.what;
    }
}

TEST(TranscodeParams, ApplyConfigCopiesTheDialogsValues) {
    Core core;
    // A refused config must leave the stored one unchanged, so it is compared against this
    // snapshot.
    const TRANSCODE_CONFIG before = core->config();
    static const int32_t kBlock[2] = {3, 7};
    TRANSCODE_CONFIG dialog;
    dialog.container = E_CON_NOT_RECOGNISED;
    dialog.width = 1234;
    // An unrecognised container and a null pointer are both refused.
    EXPECT_FALSE(core->applyConfig(&dialog));
    EXPECT_FALSE(core->applyConfig(nullptr));
    EXPECT_EQ(core->config().width, before.width);
    EXPECT_EQ(core->config().container, before.container);

    dialog.container = E_CON_MKV;
    dialog.videoCodec = E_V_H264;
    dialog.height = 678;
    dialog.videoBitrate = 900'000;
    dialog.frameRate = 24;
    dialog.speed = 2;
    dialog.encoderBlockLength = sizeof kBlock;
    // The encoder block is kept as a pointer, as the check further down shows, so the array must
    // outlive the stored config; that is why it is static.
    dialog.encoderBlock = kBlock;
    dialog.audioCodec = E_A_AAC;
    dialog.sampleRate = 48'000;
    dialog.channels = 1;
    dialog.audioBitrate = 96'000;
    dialog.volume = 300;
    dialog.keepAspect = 1;
    dialog.lossless = 1;
    dialog.accelerate = 1;
    dialog.filmName = u"not copied";
    dialog.tracks.resize(1);
    ASSERT_TRUE(core->applyConfig(&dialog));
    const TRANSCODE_CONFIG after = core->config();
    EXPECT_EQ(after.container, E_CON_MKV);
    EXPECT_EQ(after.videoCodec, E_V_H264);
    EXPECT_EQ(after.width, 1234);
    EXPECT_EQ(after.height, 678);
    EXPECT_EQ(after.videoBitrate, 900'000);
    EXPECT_EQ(after.frameRate, 24);
    EXPECT_EQ(after.speed, 2);
    EXPECT_EQ(after.encoderBlockLength, int32_t(sizeof kBlock));
    EXPECT_EQ(after.encoderBlock, kBlock);
    EXPECT_EQ(after.audioCodec, E_A_AAC);
    EXPECT_EQ(after.sampleRate, 48'000);
    EXPECT_EQ(after.channels, 1);
    EXPECT_EQ(after.audioBitrate, 96'000);
    EXPECT_EQ(after.keepAspect, 1);
    // Volume, lossless and accelerate are not taken from the dialog: volume becomes 100 and the
    // flags 0. The film name and tracks stay empty because they are filled per task when params
    // are built.
    EXPECT_EQ(after.volume, 100);
    EXPECT_EQ(after.lossless, 0);
    EXPECT_EQ(after.accelerate, 0);
    EXPECT_TRUE(after.filmName.empty());
    EXPECT_TRUE(after.tracks.empty());
}

TEST(TranscodeParams, OutputNameTracksFlagsAndHash) {
    const fs::path dir = ScratchPath("params_out");
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "out");
    const fs::path source = dir / "src" / "clip.mp4";
    // clip_1 and clip_2 already exist in the output folder, so the next free output name is
    // clip_3.
    fs::create_symlink(Mp4Clip(1500), source);
    std::ofstream(dir / "out" / "clip_1.JRF") << "x";
    std::ofstream(dir / "out" / "clip_2.JRF") << "x";

    Core core;
    core->setOutputDir(Q(dir / "out") + QLatin1Char('/'));
    // Lossless and accelerate come from these core settings, not from the dialog.
    core->setLosslessTrans(true);
    core->setAccelerateOpen(false);
    TRANSCODE_CONFIG dialog = core->config();
    dialog.container = E_CON_JRF;
    dialog.width = 160;
    dialog.height = 120;
    ASSERT_TRUE(core->applyConfig(&dialog));
    int id = -1;
    ASSERT_EQ(core->addTask(Q(source), &id, false), xTaskManager::kAdded);
    const auto task = core->findTask(id);
    ASSERT_TRUE(task);
    task->setFilmName(QStringLiteral("Film"));
    task->setHash(QString(40, QLatin1Char('a')));
    task->setSubtitlePath(Q(dir / "src" / "clip.srt"));

    TRANSCODE_CONFIG params;
    // This sets outputPath and also records it on the task. The film hash is stored upper-cased as
    // 40 bytes. The tracks hold the source first and then the subtitle file, and both carry the
    // subtitle flags.
    core->buildTranscodeParams(task, &params);
    const QString expected = Q(dir / "out" / "clip_3.JRF");
    EXPECT_EQ(QString::fromStdU16String(params.outputPath), expected);
    EXPECT_EQ(task->getOutputPath(), expected);
    EXPECT_EQ(params.filmName, u"Film");
    EXPECT_EQ(std::string(params.filmHash, 40), std::string(40, 'A'));
    EXPECT_EQ(params.lossless, 1);
    EXPECT_EQ(params.accelerate, 0);
    EXPECT_EQ(params.volume, 100);
    EXPECT_EQ(params.container, E_CON_JRF);
    ASSERT_EQ(params.tracks.size(), 2u);
    EXPECT_EQ(QString::fromStdU16String(params.tracks[0].path), task->getSourcePath());
    EXPECT_EQ(params.tracks[0].isSource, 1);
    EXPECT_EQ(params.tracks[0].secondFlag, 1);
    EXPECT_EQ(params.tracks[0].externalSubtitle, 1);
    EXPECT_EQ(QString::fromStdU16String(params.tracks[1].path), Q(dir / "src" / "clip.srt"));
    EXPECT_EQ(params.tracks[1].isSource, 0);
    EXPECT_EQ(params.tracks[1].secondFlag, 1);
    EXPECT_EQ(params.tracks[1].externalSubtitle, 1);

    // Without a chosen folder the output goes to the user's Videos folder.
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // HOME and XDG_CONFIG_HOME point into the scratch folder for the rest of the process. The
    // Videos folder is created there, and numbering starts again at clip_1 because it is empty.
    qputenv("HOME", home.string().c_str());
    qputenv("XDG_CONFIG_HOME", (home / "config").string().c_str());
    core->setOutputDir(QString());
    TRANSCODE_CONFIG unchosen;
    core->buildTranscodeParams(task, &unchosen);
    EXPECT_EQ(QString::fromStdU16String(unchosen.outputPath), Q(home / "Videos" / "clip_1.JRF"));
    EXPECT_TRUE(fs::is_directory(home / "Videos"));

    // A JRF source passes its embedded hash on; without one its own hash.
    struct Case {
        int container;
        QString own, embedded, expected;
    } cases[] = {
        {E_CON_JRF, QString(40, QLatin1Char('1')), QString(40, QLatin1Char('e')), QString(40, QLatin1Char('E'))},
        {E_CON_JRF, QString(40, QLatin1Char('1')), QString(), QString(40, QLatin1Char('1'))},
        {E_CON_MP4, QString(40, QLatin1Char('1')), QString(40, QLatin1Char('e')), QString(40, QLatin1Char('1'))},
        {E_CON_MP4, QString(), QString(), QString()},
        {E_CON_MP4, QStringLiteral("ABC"), QString(), QStringLiteral("ABC")},
    };
    // A JRF task with an embedded hash passes that hash on, upper-cased; otherwise its own hash is
    // used. The record is pre-filled with 'z', so the check proves all 40 bytes are written, with
    // shorter hashes padded by zero bytes.
    for (const Case& c : cases) {
        task->setContainer(c.container);
        task->setHash(c.own);
        task->setEmbeddedHash(c.embedded);
        TRANSCODE_CONFIG record;
        std::memset(record.filmHash, 'z', sizeof record.filmHash);
        core->buildTranscodeParams(task, &record);
        std::string want = c.expected.toStdString();
        want.resize(40, '\0');
        EXPECT_EQ(std::string(record.filmHash, 40), want) << c.container << " " << c.embedded.toStdString();
    }
}

}  // namespace
