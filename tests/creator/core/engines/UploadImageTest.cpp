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
#include "creator/core/engines/FrameCache.h"
#include "creator/core/engines/xImageEngine.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/tasks/CoreTaskManager.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/common/ShapeClips.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::test {
namespace {

// 3 s, 10 fps, 640x480. Second s: the top half has red = bit 0 of s + 1,
// green = bit 1, blue = bit 2; the bottom half the complement.
std::filesystem::path ColourClip() {
    return MakeClip("picnote_colours.mp4",
                    "-f lavfi -i \"color=c=black:s=640x480:r=10:d=3,format=rgb24,"
                    "geq=r='255*abs(gte(Y,H/2)-mod(floor(T)+1,2))':g='255*abs(gte(Y,H/2)-mod(floor((T+1)/2),2))':"
                    "b='255*abs(gte(Y,H/2)-mod(floor((T+1)/4),2))'\" "
                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -movflags +faststart");
}

QRgb TopColour(int second) {
    const int s = second + 1;
    return qRgb(s & 1 ? 255 : 0, s & 2 ? 255 : 0, s & 4 ? 255 : 0);
}

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 &&
           std::abs(qBlue(a) - qBlue(b)) < 60;
}

// The real core with the image engine over it, the tests' tag server and
// the upload engine saving Picnotes into a folder of the test.
class PicnoteFromImageEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(ProgramFolder().c_str()), 0);  // the filter catalogue lies there
        ASSERT_TRUE(InitLumoTaskManager(&core_));
        setCoreTaskManager(core_);
        lumo::test::UseTagServer(config_.filePath(QStringLiteral("config.ini")), server_.port());
        engine_ = xUploadEngine::instance();
        engine_->setSavePicnotes(true);
        engine_->setOutputFolder(folder_.path());
        connection_ = QObject::connect(
            engine_, &xUploadEngine::sig_AsynStateChanged, engine_,
            [this](int state) {
                std::lock_guard<std::mutex> lock(mutex_);
                states_.push_back(state);
                changed_.notify_all();
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        QObject::disconnect(connection_);
        xImageEngine::destroyInstance();
        setCoreTaskManager(nullptr);
        DestroyLumoTaskManager(core_);
    }

    // A task of the core for the clip, its film hash all 'D'.
    std::shared_ptr<xTaskItem> Task(const std::filesystem::path& clip) {
        int32_t id = -1;
        EXPECT_EQ(core_->CreateTask(QString::fromStdString(clip.string()).toStdU16String().c_str(), &id), 0);
        auto task = std::make_shared<xTaskItem>(id);
        task->setSourcePath(QString::fromStdString(clip.string()));
        task->setHash(QString(40, QLatin1Char('D')));
        return task;
    }

    // Uploads the tags with their Picnotes; the states the run went through.
    std::vector<int> Upload(const std::vector<std::shared_ptr<xClip>>& tags) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.clear();
        }
        engine_->enqueue(tags);
        engine_->start();
        std::vector<int> states;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !states_.empty() && states_.back() >= 12; });
            states = states_;
        }
        engine_->stop();
        return states;
    }

    ITaskManager* core_ = nullptr;
    TagServer server_{QByteArray(lumo::tag::kBuiltInSignKey)};
    QTemporaryDir folder_, config_;
    xUploadEngine* engine_ = nullptr;
    QMetaObject::Connection connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> states_;
};

TEST_F(PicnoteFromImageEngine, EachPicnoteShowsItsTagsStartUpright) {
    const std::filesystem::path clip = ColourClip();
    ASSERT_FALSE(clip.empty());
    // Frames grabbed when the Picnote is made, and frames the strip had
    // grabbed before whose whole frames the cache dropped since.
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped frames" : "frames grabbed for the Picnote");
        const std::shared_ptr<xTaskItem> task = Task(clip);
        const int seconds[] = {2, 0, 1};
        std::vector<std::shared_ptr<xClip>> tags;
        for (int s : seconds) tags.push_back(AddTag(task, s, QStringLiteral("second %1").arg(s)));
        if (dropped) {
            for (const auto& tag : tags) xImageEngine::instance()->addRequest(tag, true);
            lumo::FrameCache::instance().setBudget(1);
            for (size_t i = 0; i + 1 < tags.size(); ++i) ASSERT_FALSE(tags[i]->hasFrameImage(true));
        }
        EXPECT_EQ(Upload(tags), (std::vector<int>{1, 3, 9, 9, 9, 12}));
        lumo::FrameCache::instance().setBudget(lumo::FrameCache::kDefaultBudget);

        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i]->getUploadProgress(), 100) << i;
            const QImage picnote(tags[i]->getSeedImagePath());
            ASSERT_FALSE(picnote.isNull()) << i;
            EXPECT_EQ(picnote.size(), QSize(640, 480));
            const QRgb top = picnote.pixel(320, 100), bottom = picnote.pixel(320, 380);
            EXPECT_TRUE(Near(top, TopColour(seconds[i]))) << "second " << seconds[i] << " top " << std::hex << top;
            EXPECT_TRUE(Near(bottom, TopColour(seconds[i]) ^ 0x00FFFFFFu))
                << "second " << seconds[i] << " bottom " << std::hex << bottom;
            ImageTaskInfo info;
            std::memset(&info, 0, sizeof(info));
            const std::u16string path = tags[i]->getSeedImagePath().toStdU16String();
            ASSERT_EQ(GetImageTaskInfo(path.c_str(), &info, 0), 0);
            EXPECT_STREQ(info.filmHash, std::string(40, 'D').c_str());
        }
    }
}

// A tag of a turned or non-square source: its Picnote is the picture a
// viewer sees, upright, at the shown size, its disc round.
TEST_F(PicnoteFromImageEngine, PicnotesOfTurnedAndNonSquareSourcesShowThePictureAsShown) {
    for (const ShapeSource& s : ShapeSources()) {
        SCOPED_TRACE(s.name);
        const std::filesystem::path clip = ShapeClip(s, 2, 5);
        ASSERT_FALSE(clip.empty());
        const std::shared_ptr<xTaskItem> task = Task(clip);
        const std::shared_ptr<xClip> tag = AddTag(task, 1, QString::fromStdString(s.name));
        EXPECT_EQ(Upload({tag}), (std::vector<int>{1, 3, 9, 12}));
        const QImage picnote(tag->getSeedImagePath());
        ASSERT_FALSE(picnote.isNull());
        EXPECT_EQ(picnote.size(), QSize(s.shownWidth, s.shownHeight));
        const ShapeSeen seen = SeeShape(
            picnote.width(), picnote.height(), [&](int x, int y) { return double(qGreen(picnote.pixel(x, y))); },
            kShapeRgb);
        EXPECT_TRUE(Upright(seen, kShapeRgb))
            << seen.corners[0] << " " << seen.corners[1] << " " << seen.corners[2] << " " << seen.corners[3];
        EXPECT_NEAR(seen.discRatio, 1.0, 0.02);
        EXPECT_EQ(core_->DestroyTask(task->getTaskId()), 0);
    }
}

}  // namespace
}  // namespace lumo::test
