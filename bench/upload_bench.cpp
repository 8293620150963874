// Tags through the upload engine against the tests' tag server on this
// machine: uploads alone, and uploads with Picnotes (JPEG, seed stamping and
// watermark) of two frame sizes.
//
//   upload_bench [tags] [rounds]   (40 3)
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "TagServer.h"
#include "UploadTestSupport.h"
#include "creator/core/xUploadEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    bool picnotes;
    int width, height;
};

// Milliseconds for one run over `count` tags.
double RunOnce(xUploadEngine* engine, const Case& c, int count, int taskId) {
    QTemporaryDir folder;
    engine->setOutputFolder(folder.path());
    engine->setSavePicnotes(c.picnotes);
    auto task = lumo::test::HashedTask(taskId);
    std::vector<std::shared_ptr<xClip>> tags;
    const QImage frame = lumo::test::Frame(uint32_t(taskId)).scaled(c.width, c.height);
    for (int i = 0; i < count; ++i) {
        tags.push_back(lumo::test::AddTag(task, 20 * i, QStringLiteral("tag %1").arg(i)));
        tags.back()->setTagImage(QImage());
    }
    // Frames are handed in by the engine's frame request.
    engine->setFrameRequest([&frame](const std::shared_ptr<xClip>& tag) {
        const QImage image = frame.convertToFormat(QImage::Format_RGB32);
        const int rowBytes = image.width() * 4;
        const int length = 40 + rowBytes * image.height();
        std::shared_ptr<uint8_t[]> buffer(new uint8_t[size_t(length)]());
        const int32_t header[3] = {40, image.width(), -image.height()};
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < 4; ++b) buffer[size_t(4 * f + b)] = uint8_t(uint32_t(header[f]) >> (8 * b));
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(buffer.get() + 40 + row * rowBytes, image.constScanLine(row), size_t(rowBytes));
        tag->setFrameImage(buffer, length);
    });
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    auto connection = QObject::connect(
        engine, &xUploadEngine::sig_AsynStateChanged, engine,
        [&](int state) {
            if (state != 2 && state != 12 && state != 13) return;
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            done.notify_all();
        },
        Qt::DirectConnection);
    const auto begin = Clock::now();
    engine->enqueue(tags);
    engine->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return ended; });
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    engine->stop();
    QObject::disconnect(connection);
    int good = 0;
    for (const auto& tag : tags) good += tag->getUploadProgress() == (c.picnotes ? 100 : 95);
    if (good != count) std::fprintf(stderr, "%s: %d of %d tags done\n", c.name, good, count);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    lumo::test::TagServer server(QByteArray(lumo::tag::kBuiltInSignKey));
    QTemporaryDir config;
    lumo::test::UseTagServer(config.filePath(QStringLiteral("config.ini")), server.port());
    xUploadEngine* engine = xUploadEngine::instance();

    const Case cases[] = {
        {"upload only", false, 640, 480},
        {"picnote 640x480", true, 640, 480},
        {"picnote 1280x720", true, 1280, 720},
    };
    std::printf("%d tags per run, best and median of %d runs, ms per tag\n", count, rounds);
    int taskId = 1;
    for (const Case& c : cases) {
        std::vector<double> perTag;
        for (int r = 0; r < rounds; ++r) perTag.push_back(RunOnce(engine, c, count, taskId++) / count);
        std::sort(perTag.begin(), perTag.end());
        std::printf("%-18s best %8.2f  median %8.2f\n", c.name, perTag.front(), perTag[perTag.size() / 2]);
    }
    return 0;
}
