// Adding sources over the real core: the result codes in the order of the
// checks, the film hash of large files and the tags of JRF sources.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "creator/core/desktop/DisplayNames.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/common/CoreRecorder.h"
#include "tests/common/JRFTestData.h"
#include "tests/creator/support/TaskManagerSupport.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
constexpr XREFTIME S = XREFTIME_PER_SECOND;

// The cases run in table order against one core, so the three duplicate cases depend on the
// earlier kAdded of a, and the "/./" and "//" spellings must resolve to the same file as a. The
// .swf file is refused as unsupported only when checkSuffix is true; without the suffix check the
// same bytes are added. The 1500-frame clip is added while the 1499-frame clip (59.96 s) gets
// kTooShort, so the length limit lies between the two.
TEST(BridgeAdd, ResultCodesInTheOrderOfTheChecks) {
    Core core;
    const fs::path dir = ScratchPath("codes");
    fs::create_directories(dir);
    const fs::path a = dir / "a.mp4";
    // a gets a folder of its own so that dir can be spelled with "/./" and "//" and still name
    // this one file.
    fs::copy_file(Mp4Clip(1500), a, fs::copy_options::overwrite_existing);
    const fs::path shortClip = Mp4Clip(1499);  // 59.96 s
    const fs::path webm = MakeClip("bridge_2s.webm", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libvpx");
    const fs::path ffv1 = MakeClip("bridge_2s_ffv1.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v ffv1");
    const fs::path swf = dir / "a.swf";
    // The .swf file is a byte copy of an MP4 clip, so only its suffix differs from a.
    fs::copy_file(Mp4Clip(1500), swf, fs::copy_options::overwrite_existing);
    // An empty path here means a clip could not be made, and the cases built on it would then
    // check nothing.
    ASSERT_FALSE(shortClip.empty() || webm.empty() || ffv1.empty());

    struct Case {
        QString path;
        bool checkSuffix;
        int result;
    } cases[] = {
        {QString(), false, xTaskManager::kEmptyPath},
        {Q(a), false, xTaskManager::kAdded},
        {Q(a), false, xTaskManager::kDuplicate},
        {Q(dir) + QStringLiteral("/./a.mp4"), false, xTaskManager::kDuplicate},
        {Q(dir) + QStringLiteral("//a.mp4"), false, xTaskManager::kDuplicate},
        {Q(webm), false, xTaskManager::kUnsupported},
        {Q(ffv1), false, xTaskManager::kUnsupported},
        {Q(shortClip), false, xTaskManager::kTooShort},
        {Q(swf), true, xTaskManager::kUnsupported},
        {Q(swf), false, xTaskManager::kAdded},
    };
    // The nth kAdded case must have raised exactly n sig_addTask signals, and the last one carries
    // the id that addTask wrote.
    QSignalSpy added(core.manager.get(), &xTaskManager::sig_addTask);
    int expectedCount = 0;
    for (const Case& c : cases) {
        // -99 is a sentinel: a refused add must leave *id untouched.
        int id = -99;
        EXPECT_EQ(core->addTask(c.path, &id, c.checkSuffix), c.result) << c.path.toStdString();
        if (c.result == xTaskManager::kAdded) {
            ++expectedCount;
            ASSERT_EQ(added.count(), expectedCount);
            EXPECT_EQ(added.last().at(0).toInt(), id);
            const auto task = core->findTask(id);
            ASSERT_TRUE(task);
            EXPECT_EQ(task->getState(), TASK_WAITING);
            // This is expected for the .swf copy as well, whose bytes are an MP4.
            EXPECT_EQ(task->getContainer(), E_CON_MP4);
            // Right after the add these small sources have no hash yet, unlike the file over the
            // hash limit in the next test.
            EXPECT_TRUE(task->getHash().isEmpty());
        } else {
            EXPECT_EQ(id, -99);
        }
        EXPECT_EQ(core->taskCount(), expectedCount);
    }
    // The two waiting tasks are a and the .swf copy added without the suffix check.
    EXPECT_EQ(core->countTasksInState(TASK_WAITING), 2);
}

// The source is grown to 4096 bytes past xTaskItem::kHashLimit, and its hash must then be forty
// 'F' characters rather than a computed value.
TEST(BridgeAdd, FilesOverThreeGibibytesGetTheUnhashedHash) {
    Core core;
    const fs::path big = ScratchPath("big.mp4");
    fs::create_directories(big.parent_path());
    fs::copy_file(Mp4Clip(1500), big, fs::copy_options::overwrite_existing);
    // resize_file extends the copied clip with a sparse tail, so the file is large on paper but
    // takes little disk.
    fs::resize_file(big, uint64_t(xTaskItem::kHashLimit) + 4096);  // a sparse tail
    int id = -1;
    ASSERT_EQ(core->addTask(Q(big), &id, true), xTaskManager::kAdded);
    EXPECT_EQ(core->findTask(id)->getHash(), QString(40, QLatin1Char('F')));
    // The file is removed here, so later tests do not trip over its size.
    fs::remove(big);
}

// Tags as a JRF source carries them, with real pictures.
std::vector<JRF_VideoTag> ThreeTags() {
    // The three tags differ in every field ExpectClipFromTag compares: non-ASCII titles, three
    // picture kinds and 12, 3 and 0 positions. The last tag also has empty description, author and
    // URL.
    std::vector<JRF_VideoTag> tags;
    tags.push_back(MakeTag(u"\u6807\u9898\u4e00", u"\u8aaa\u660e", u"\u4f5c\u8005", u"https://example.org/\u4e00",
                           10 * S, 20 * S, JRF_PICTURE_PNG, EncodedPicture("PNG", 0xFF102030), 12));
    tags.push_back(MakeTag(u"\u30bf\u30b0", u"desc", u"author", u"https://example.org/2", 25 * S, 35 * S,
                           JRF_PICTURE_JPEG, EncodedPicture("JPEG", 0xFF808080), 3));
    tags.push_back(
        MakeTag(u"\ud0dc\uadf8", u"", u"", u"", 40 * S, 48 * S, JRF_PICTURE_BMP, EncodedPicture("BMP", 0xFF00FF00), 0));
    return tags;
}

// Every field of the clip is compared with the tag it came from. Pictures are compared after both
// are converted to RGB32, so a different stored pixel format does not count as a difference.
void ExpectClipFromTag(const xClip& clip, const JRF_VideoTag& tag, int taskId) {
    EXPECT_EQ(clip.getTitle(), QString::fromStdU16String(tag.title));
    EXPECT_EQ(clip.getAuthor(), QString::fromStdU16String(tag.author));
    EXPECT_EQ(clip.getDescription(), QString::fromStdU16String(tag.description));
    EXPECT_EQ(clip.getUrl(), QString::fromStdU16String(tag.url));
    EXPECT_EQ(clip.getRange().start, tag.start);
    EXPECT_EQ(clip.getRange().end, tag.end);
    EXPECT_EQ(clip.getTaskId(), taskId);
    EXPECT_EQ(clip.getPictureType(), tag.kind);
    EXPECT_TRUE(clip.isChecked());
    EXPECT_TRUE(clip.isEmbedded());
    QImage want;
    // With a picture length of zero, want stays null, and the clip must then have no image either.
    if (tag.pictureLength) want.loadFromData(tag.picture.get(), int(tag.pictureLength));
    EXPECT_EQ(clip.getTagImage().isNull(), want.isNull());
    if (!want.isNull()) {
        EXPECT_EQ(clip.getTagImage().convertToFormat(QImage::Format_RGB32), want.convertToFormat(QImage::Format_RGB32));
    }
    // Positions from ten seconds after the start on are dropped.
    size_t kept = 0;
    while (kept < size_t(tag.pointCount) && tag.points[kept].start < tag.start + 10 * S) ++kept;
    // For the first tag (10 s to 20 s, twelve positions) only positions starting before 20 s
    // count; the test below expects 10 of them.
    ASSERT_EQ(clip.getThumbs().size(), kept);
    for (size_t i = 0; i < kept; ++i) {
        const xTagThumb& t = *clip.getThumbs()[i];
        EXPECT_EQ(t.start, tag.points[i].start);
        EXPECT_EQ(t.end, tag.points[i].end);
        EXPECT_EQ(t.x, float(tag.points[i].x));
        EXPECT_EQ(t.y, float(tag.points[i].y));
        // Each kept position must arrive visible, unplaced and without an index.
        EXPECT_FALSE(t.hidden);
        EXPECT_FALSE(t.placed);
        EXPECT_EQ(t.index, -1);
    }
}

// The lambdas log the signals in the order they arrive. The expected order is one "clip <id>"
// entry per tag, in clip order, then a single "task" entry.
TEST(BridgeAdd, AJrfSourceBringsItsTagsBeforeTheTaskIsAnnounced) {
    Core core;
    const fs::path file = ScratchPath("three.jrf");
    const std::vector<JRF_VideoTag> tags = ThreeTags();
    WriteLongTagFile(file, tags);
    std::vector<std::string> order;
    QObject::connect(core.manager.get(), &xTaskManager::sig_addTaskClip,
                     [&](int, int clipId) { order.push_back("clip " + std::to_string(clipId)); });
    QObject::connect(core.manager.get(), &xTaskManager::sig_addTask, [&](int) { order.push_back("task"); });
    int id = -1;
    ASSERT_EQ(core->addTask(Q(file), &id, true), xTaskManager::kAdded);
    const auto task = core->findTask(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getContainer(), E_CON_JRF);
    std::vector<std::shared_ptr<xClip>> clips;
    task->getClips(clips);
    ASSERT_EQ(clips.size(), 3u);
    // The log holds three clip entries and one task entry, so no signal was raised twice.
    ASSERT_EQ(order.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(order[i], "clip " + std::to_string(clips[i]->getClipId()));
        EXPECT_EQ(clips[i]->getTaskItem(), task);
        ExpectClipFromTag(*clips[i], tags[i], id);
        // Clips from an embedded tag ignore setChecked(false) and stay checked.
        clips[i]->setChecked(false);  // read-only
        EXPECT_TRUE(clips[i]->isChecked());
    }
    EXPECT_EQ(order[3], "task");
    EXPECT_EQ(clips[0]->getThumbs().size(), 10u);  // twelve positions, ten inside the first ten seconds
}

// The core's lossless conversion of a generated clip, with the tags.
fs::path ConvertWithTags(std::vector<JRF_VideoTag>& tags) {
    // The core is initialised with the program folder as the working directory.
    EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return {};
    CoreRecorder waiter;
    core->SetCallBack(&waiter);
    const fs::path clip = Mp4Clip(1500);
    const fs::path out = ScratchPath("converted.jrf");
    int32_t id = -1;
    core->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id);
    TRANSCODE_CONFIG config;
    config.outputPath = lumo::Utf8ToUtf16(out.string());
    config.filmName = u"film";
    // Exactly 40 bytes are copied, so no terminator is written into filmHash.
    std::memcpy(config.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567", 40);
    config.videoCodec = E_V_H264;
    config.videoBitrate = 500'000;
    config.lossless = 1;
    TRANSCODE_TRACK track;
    track.path = lumo::Utf8ToUtf16(clip.string());
    track.isSource = 1;
    config.tracks.push_back(track);
    std::vector<JRF_VideoTag*> pointers;
    for (JRF_VideoTag& t : tags) pointers.push_back(&t);
    // The steps are chained with &&, so each runs only if the one before succeeded. WaitForDone
    // blocks until the recorder reports the task as done.
    const bool ok = core->SetTranscodeConfig(id, &config) == 0 && core->SetYFInfoLst(id, pointers) == 0 &&
                    core->StartTask(id) == S_OK && waiter.WaitForDone(id);
    // The task and the manager are destroyed whether or not the conversion succeeded.
    core->DestroyTask(id);
    DestroyLumoTaskManager(core);
    return ok ? out : fs::path();
}

// These are tags that went through the core's own writer. Reading them back with addTask must give
// the same clips as tags written by the test data writer.
TEST(BridgeAdd, TagsOfAJrfTheCoreMade) {
    std::vector<JRF_VideoTag> tags = ThreeTags();
    const fs::path file = ConvertWithTags(tags);
    ASSERT_FALSE(file.empty());
    Core core;
    QSignalSpy clipsAdded(core.manager.get(), &xTaskManager::sig_addTaskClip);
    int id = -1;
    ASSERT_EQ(core->addTask(Q(file), &id, true), xTaskManager::kAdded);
    ASSERT_EQ(clipsAdded.count(), 3);
    std::vector<std::shared_ptr<xClip>> clips;
    core->findTask(id)->getClips(clips);
    ASSERT_EQ(clips.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The second argument of each sig_addTaskClip is the clip id, and the signals arrive in
        // clip order.
        EXPECT_EQ(clipsAdded[int(i)][1].toInt(), clips[i]->getClipId());
        ExpectClipFromTag(*clips[i], tags[i], id);
    }
}

// "inside" lies within the range of "first" and is dropped. "broken" carries 64 bytes that do not
// decode as a picture. "untyped" has no declared kind but holds PNG bytes. Three clips remain.
TEST(BridgeAdd, ClashingRangesUndecodablePicturesAndUntypedPictures) {
    Core core;
    std::vector<JRF_VideoTag> tags;
    tags.push_back(
        MakeTag(u"first", u"", u"", u"", 10 * S, 20 * S, JRF_PICTURE_GIF, EncodedPicture("GIF", 0xFF0000FF), 2));
    tags.push_back(MakeTag(u"inside", u"", u"", u"", 12 * S, 18 * S, JRF_PICTURE_NONE, {}, 0));  // clashes
    tags.push_back(
        MakeTag(u"broken", u"", u"", u"", 30 * S, 40 * S, JRF_PICTURE_JPEG, std::vector<uint8_t>(64, 0xD8), 1));
    tags.push_back(
        MakeTag(u"untyped", u"", u"", u"", 50 * S, 60 * S, JRF_PICTURE_NONE, EncodedPicture("PNG", 0xFFFFFFFF), 0));
    tags.back().kind = JRF_PICTURE_NONE;
    const fs::path file = ScratchPath("mixed.jrf");
    WriteLongTagFile(file, tags);
    int id = -1;
    ASSERT_EQ(core->addTask(Q(file), &id, true), xTaskManager::kAdded);
    std::vector<std::shared_ptr<xClip>> clips;
    core->findTask(id)->getClips(clips);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0]->getTitle(), QStringLiteral("first"));
    EXPECT_EQ(clips[0]->getPictureType(), JRF_PICTURE_GIF);
    EXPECT_EQ(clips[0]->getTagImage().size(), QSize(1, 1));
    EXPECT_EQ(clips[1]->getTitle(), QStringLiteral("broken"));
    EXPECT_EQ(clips[1]->getPictureType(), JRF_PICTURE_JPEG);  // type kept
    // The broken picture keeps its declared JPEG type but yields no image.
    EXPECT_TRUE(clips[1]->getTagImage().isNull());
    EXPECT_EQ(clips[2]->getTitle(), QStringLiteral("untyped"));
    EXPECT_EQ(clips[2]->getPictureType(), JRF_PICTURE_NONE);
    EXPECT_EQ(clips[2]->getTagImage().size(), QSize(8, 6));  // recognised from the bytes
}

// The entry of the tag that starts at `start` and ends at `end`: the
// picture length at 39 and the points length at 47, big-endian.
void PatchTagLengths(const fs::path& file, XREFTIME start, XREFTIME end, uint32_t pictureLength,
                     uint32_t pointsLength) {
    // The whole file is read into memory. The scan looks for the first spot where two big-endian
    // 64-bit values equal start and end, and the entry is taken to begin 6 bytes before that spot.
    std::vector<uint8_t> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    size_t entry = 0;
    for (size_t i = 6; i + 16 <= bytes.size(); ++i)
        if (lumo::GetBE64(&bytes[i]) == uint64_t(start) && lumo::GetBE64(&bytes[i + 8]) == uint64_t(end)) {
            entry = i - 6;
            break;
        }
    // An entry offset of 0 counts as not found and stops the test.
    ASSERT_NE(entry, 0u);
    // Both lengths are written big-endian in place, and the whole buffer is then written back over
    // the file.
    lumo::PutBE32(&bytes[entry + 39], pictureLength);
    lumo::PutBE32(&bytes[entry + 47], pointsLength);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// tags[1] is patched to claim a picture near 2 GiB, points near 4 GiB, or both. The add may then
// either keep the file without that tag or refuse it as kUnsupported; any other result fails. Each
// case uses a fresh core and rewrites claims.jrf.
TEST(BridgeAdd, ATagClaimingMoreThanTheFileIsDroppedOrTheFileRefused) {
    struct Case {
        uint32_t pictureLength, pointsLength;
    } cases[] = {{0x7FFFFFF0u, 24}, {0, 0xFFFFFFF0u}, {0xFFFFFFFFu, 0xFFFFFFF0u}};
    for (const Case& c : cases) {
        Core core;
        std::vector<JRF_VideoTag> tags = ThreeTags();
        const fs::path file = ScratchPath("claims.jrf");
        WriteLongTagFile(file, tags);
        PatchTagLengths(file, tags[1].start, tags[1].end, c.pictureLength, c.pointsLength);
        int id = -1;
        const int result = core->addTask(Q(file), &id, true);
        if (result == xTaskManager::kAdded) {
            std::vector<std::shared_ptr<xClip>> clips;
            core->findTask(id)->getClips(clips);
            // None of the kept clips may start where the patched tag starts.
            for (const auto& clip : clips) EXPECT_NE(clip->getRange().start, tags[1].start);
        } else {
            EXPECT_EQ(result, xTaskManager::kUnsupported);
        }
    }
}

}  // namespace
