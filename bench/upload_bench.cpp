// Tags through the upload engine against the tests' tag server on this
// machine: uploads alone, and uploads with Picnotes (JPEG, seed stamping and
// watermark) of two frame sizes; then the peak memory of Picnote runs over
// 10, 100 and 1,000 tags of 1080p frames, each pass in a process of its own,
// beside the anchor that holds every grabbed frame (up to 100 tags).
//
//   upload_bench [tags] [rounds] [memory rounds]   (40 3 2)
//   upload_bench --memory <tags> [held]            one memory pass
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

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "LoadAverage.h"
#include "creator/core/engines/FrameCache.h"
#include "creator/core/engines/xUploadEngine.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"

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

// The process's peak resident memory in KiB.
long PeakKiB() {
    long kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
        std::fclose(f);
    }
    return kib;
}

// One memory pass in a child process of this program: its peak in MiB, -1
// when it failed.
double MemoryPass(int tags, bool held) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const std::string count = std::to_string(tags);
        const char* argv[] = {"/proc/self/exe", "--memory", count.c_str(), held ? "held" : nullptr, nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // The last line is the figure; the tag server talks before it.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::atof(text.c_str() + text.rfind('\n') + 1) / 1024.0;
}

void PrintFigures(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-28s min %8.1f  median %8.1f\n", name, values.front(), values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool memoryPass = argc > 2 && std::strcmp(argv[1], "--memory") == 0;

    lumo::test::TagServer server(QByteArray(lumo::tag::kBuiltInSignKey));
    QTemporaryDir config;
    lumo::test::UseTagServer(config.filePath(QStringLiteral("config.ini")), server.port());
    xUploadEngine* engine = xUploadEngine::instance();

    if (memoryPass) {
        // The anchor holds every frame, as a tag did before the frame cache.
        if (argc > 3 && std::strcmp(argv[3], "held") == 0) lumo::FrameCache::instance().setBudget(INT64_MAX);
        const Case c{"picnote 1920x1080", true, 1920, 1080};
        RunOnce(engine, c, std::max(1, std::atoi(argv[2])), 1);
        std::printf("%ld\n", PeakKiB());
        return 0;
    }
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int memoryRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    std::printf("load average %s\n", lumo::bench::LoadAverage().c_str());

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

    std::printf("\npeak memory of Picnote runs at 1920x1080, MiB, %d rounds, order alternated\n", memoryRounds);
    for (const int tags : {10, 100, 1000}) {
        const bool anchor = tags <= 100;  // held frames: 8 MiB a tag
        std::vector<double> bounded, held;
        for (int r = 0; r < memoryRounds; ++r) {
            const bool anchorFirst = anchor && r % 2 == 1;
            if (anchorFirst) held.push_back(MemoryPass(tags, true));
            bounded.push_back(MemoryPass(tags, false));
            if (anchor && !anchorFirst) held.push_back(MemoryPass(tags, true));
        }
        const std::string name = std::to_string(tags) + " tags";
        PrintFigures((name + ", frame cache").c_str(), bounded);
        if (anchor) PrintFigures((name + ", frames held (anchor)").c_str(), held);
    }
    std::printf("load average %s\n", lumo::bench::LoadAverage().c_str());
    return 0;
}
