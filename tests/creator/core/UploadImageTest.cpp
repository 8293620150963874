// Picnotes whose frames the image engine grabs from the real core's
// pictures preview of a generated clip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ImageTaskInfo.h"
#include "creator/core/CoreTaskManager.h"
#include "creator/core/FrameCache.h"
#include "creator/core/xImageEngine.h"
#include "creator/core/xUploadEngine.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::test {
namespace {

// 3 s, 10 fps, 640x480. Second s: the top half has red = bit 0 of s + 1,
// green = bit 1, blue = bit 2; the bottom half the complement.
std::filesystem::path ColourClip() {
    // At 10 fps, -g 10 puts a keyframe every second. For second s, top-half red is 255 × ((s+1)
    // mod 2); the other channels use bits 1 and 2 of s+1, and the bottom half inverts each.
    // Example: in second 2, s+1 = 3, so the top is red plus green and the bottom is blue.
    return MakeClip("picnote_colours.mp4",
                    "-f lavfi -i \"color=c=black:s=640x480:r=10:d=3,format=rgb24,"
                    "geq=r='255*abs(gte(Y,H/2)-mod(floor(T)+1,2))':g='255*abs(gte(Y,H/2)-mod(floor((T+1)/2),2))':"
                    "b='255*abs(gte(Y,H/2)-mod(floor((T+1)/4),2))'\" "
                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -movflags +faststart");
}

// Mirrors the clip's formula: second 0 gives s = 1, red only; second 1 gives s = 2, green only;
// second 2 gives s = 3, red and green.
QRgb TopColour(int second) {
    const int s = second + 1;
    return qRgb(s & 1 ? 255 : 0, s & 2 ? 255 : 0, s & 4 ? 255 : 0);
}

// A tolerance below 60 per channel absorbs the colour loss of yuv420p and x264 encoding while
// still telling 0 from 255 apart.
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 &&
           std::abs(qBlue(a) - qBlue(b)) < 60;
}

TEST(PicnoteFromImageEngine, EachPicnoteShowsItsTagsStartUpright) {
    ASSERT_EQ(chdir(ProgramFolder().c_str()), 0);  // the filter catalogue lies there
    ITaskManager* core = nullptr;
    // The core is created and then registered, so the engines used below reach this instance; the
    // end of the test undoes both in reverse order.
    ASSERT_TRUE(InitLumoTaskManager(&core));
    setCoreTaskManager(core);
    const std::filesystem::path clip = ColourClip();
    ASSERT_FALSE(clip.empty());
    int32_t id = -1;
    ASSERT_EQ(core->CreateTask(QString::fromStdString(clip.string()).toStdU16String().c_str(), &id), 0);

    TagServer server(QByteArray(lumo::tag::kBuiltInSignKey));
    QTemporaryDir folder, config;
    lumo::test::UseTagServer(config.filePath(QStringLiteral("config.ini")), server.port());
    xUploadEngine* engine = xUploadEngine::instance();
    engine->setSavePicnotes(true);
    engine->setOutputFolder(folder.path());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    // With a direct connection, the lambda runs on whichever thread emits the signal. That is why
    // the states are guarded by a mutex and awaited with a condition variable rather than the
    // event loop.
    auto connection = QObject::connect(
        engine, &xUploadEngine::sig_AsynStateChanged, engine,
        [&](int state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
            changed.notify_all();
        },
        Qt::DirectConnection);

    // Frames grabbed when the Picnote is made, and frames the strip had
    // grabbed before whose whole frames the cache dropped since.
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped frames" : "frames grabbed for the Picnote");
        auto task = std::make_shared<xTaskItem>(id);
        task->setSourcePath(QString::fromStdString(clip.string()));
        task->setHash(QString(40, QLatin1Char('D')));
        // The tags are out of time order, so each Picnote must match its own tag's second rather
        // than its position in the queue.
        const int seconds[] = {2, 0, 1};
        std::vector<std::shared_ptr<xClip>> tags;
        for (int s : seconds) tags.push_back(AddTag(task, s, QStringLiteral("second %1").arg(s)));
        if (dropped) {
            // Frames are requested for every tag, then the cache budget of 1 evicts all but the
            // last tag's whole frame. The assertion checks that every earlier tag lost its frame.
            for (const auto& tag : tags) xImageEngine::instance()->addRequest(tag, true);
            lumo::FrameCache::instance().setBudget(1);
            for (size_t i = 0; i + 1 < tags.size(); ++i) ASSERT_FALSE(tags[i]->hasFrameImage(true));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            states.clear();
        }
        engine->enqueue(tags);
        engine->start();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits at most 60 s for a state of 12 or more. The whole sequence of states is then
            // compared, so any extra or missing state fails the test.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return !states.empty() && states.back() >= 12; });
            EXPECT_EQ(states, (std::vector<int>{1, 3, 9, 9, 9, 12}));
        }
        engine->stop();
        // Restores the default budget so the next pass, and later tests, do not run with a budget
        // of 1.
        lumo::FrameCache::instance().setBudget(lumo::FrameCache::kDefaultBudget);

        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i]->getUploadProgress(), 100) << i;
            const QImage picnote(tags[i]->getSeedImagePath());
            ASSERT_FALSE(picnote.isNull()) << i;
            EXPECT_EQ(picnote.size(), QSize(640, 480));
            // Samples the middle column at y 100 and y 380, inside the top and bottom halves of
            // the 480-pixel frame.
            const QRgb top = picnote.pixel(320, 100), bottom = picnote.pixel(320, 380);
            EXPECT_TRUE(Near(top, TopColour(seconds[i]))) << "second " << seconds[i] << " top " << std::hex << top;
            // XOR with 0x00FFFFFF inverts each colour channel, giving the bottom half's expected
            // colour.
            EXPECT_TRUE(Near(bottom, TopColour(seconds[i]) ^ 0x00FFFFFFu))
                << "second " << seconds[i] << " bottom " << std::hex << bottom;
            ImageTaskInfo info;
            // Zeroed first, so any field the reader leaves unset reads as empty.
            std::memset(&info, 0, sizeof(info));
            const std::u16string path = tags[i]->getSeedImagePath().toStdU16String();
            ASSERT_EQ(GetImageTaskInfo(path.c_str(), &info, 0), 0);
            // The hash of 40 'D' characters set on the task must be read back from the saved
            // image.
            EXPECT_STREQ(info.filmHash, std::string(40, 'D').c_str());
        }
    }
    QObject::disconnect(connection);
    xImageEngine::destroyInstance();
    setCoreTaskManager(nullptr);
    DestroyLumoTaskManager(core);
}

}  // namespace
}  // namespace lumo::test
