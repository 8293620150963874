// The video window's tag strip and position bar with one task of many tags,
// each with a picture of its own and a grabbed frame as the image engine
// stores it (more frames than the frame cache keeps whole, so most cells
// paint from the small copies): the paint time of the strip 1,156 pixels
// wide in frame and picture mode (the first paint scales each thumbnail in
// view once), the frame times of a mouse drag across the whole strip, the
// first pass and back, and the bar's paint time with every tag's range on
// it. One frame is the move's handling and the repaint it asks for; the
// goal is every frame under 16 ms.
//
//   tag_strip_bench [tags] [rounds] [frame width] [frame height]   (500 20 1280 720)
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/common/Clips.h"
#include "bench/BenchBasics.h"
#include "bench/LoadAverage.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "platform/ByteOrder.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"

using lumo::bench::Percentile;

namespace {

constexpr int kStripWidth = 1156;
constexpr int kPanelSides = 195;  // the panel's side frames and add area
constexpr int kWindowMargins = 4;
constexpr int kFrameGoalMs = 16;
constexpr int kDragStep = 20;  // pixels a mouse move

class BenchManager : public xTaskManager {
public:
    explicit BenchManager(ITaskManager* core) : xTaskManager(core) {}
    ~BenchManager() override { shutdownWorker(); }
};

void Report(const char* what, const std::vector<double>& ms) {
    const long over = std::count_if(ms.begin(), ms.end(), [](double v) { return v >= kFrameGoalMs; });
    std::printf("%s: %zu frames, median %.2f ms, 99th %.2f ms, longest %.2f ms, %ld at %d ms or more\n", what,
                ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0), over, kFrameGoalMs);
}

double Elapsed(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// A frame as the preview player hands it over: the 40-byte header, then
// 32-bit rows, a gradient of its own colour.
std::shared_ptr<uint8_t[]> Frame(int width, int height, QRgb colour, int* length) {
    *length = 40 + width * height * 4;
    auto buffer = std::make_shared<uint8_t[]>(size_t(*length));
    std::memset(buffer.get(), 0, 40);
    lumo::PutLE32(buffer.get(), 40);
    lumo::PutLE32(buffer.get() + 4, uint32_t(width));
    lumo::PutLE32(buffer.get() + 8, uint32_t(height));
    uint8_t* pixels = buffer.get() + 40;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, pixels += 4)
            lumo::PutLE32(pixels, 0xFF000000u | (colour + uint32_t((x + y) / 16)) % 0xFFFFFFu);
    return buffer;
}

QImage Picture(int i) {
    QImage picture(300, 169, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient fill(0, 0, 300, 169);
    fill.setColorAt(0, QColor::fromHsv(i * 37 % 360, 200, 230));
    fill.setColorAt(1, QColor::fromHsv(i * 37 % 360, 120, 90));
    painter.fillRect(picture.rect(), fill);
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(i));
    return picture;
}

// A drag over `distance` pixels of content (negative: towards the last
// tag) in strokes across the strip with the left button, a move every
// kDragStep pixels. Each press and each move is handled and repainted at
// once; the frames are their times.
std::vector<double> Drag(xClipView_ui* strip, int distance) {
    std::vector<double> frames;
    QElapsedTimer timer;
    auto frame = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        timer.start();
        QMouseEvent event(type, QPointF(at), QPointF(strip->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(strip, &event);
        strip->repaint();
        frames.push_back(Elapsed(timer));
    };
    const int stroke = strip->width() - 2 * kDragStep;
    const int step = distance < 0 ? -kDragStep : kDragStep;
    int left = std::abs(distance);
    while (left > 0) {
        QPoint at(distance < 0 ? strip->width() - kDragStep : kDragStep, 50);
        frame(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        for (int moved = 0; moved < stroke && left > 0; moved += kDragStep, left -= kDragStep) {
            at.rx() += step;
            frame(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(strip->mapToGlobal(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &release);
    }
    return frames;
}

std::vector<double> Repaints(QWidget* widget, int rounds) {
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        widget->repaint();
        ms.push_back(Elapsed(timer));
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int tags = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int frameWidth = argc > 3 ? std::max(16, std::atoi(argv[3])) : 1280;
    const int frameHeight = argc > 4 ? std::max(16, std::atoi(argv[4])) : 720;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The autosave goes to a folder of this run.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("PULSE_SERVER", "unix:/nonexistent/lumo-pulse");
    LumoApplication app(argc, argv, 2);
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return 1;
    const std::filesystem::path clip = lumo::test::MakeClip(
        "tag_strip_bench_70s.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25 -t 70 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25");
    if (clip.empty()) return 1;

    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return 1;
    int status = 0;
    {
        auto manager = std::make_shared<BenchManager>(core);
        app.setTaskManager(manager);
        int id = -1;
        if (manager->addTask(QString::fromStdString(clip.string()), &id, true) != xTaskManager::kAdded) return 1;

        // Tags a tenth of a second apart, 6 s long, none inside another.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < tags; ++i) {
            const XREFTIME start = XREFTIME(i) * 1'000'000;
            auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 60'000'000}, id);
            tag->setTitle(QStringLiteral("Tag number %1").arg(i));
            tag->setTagImage(Picture(i));
            tag->setPictureType(1);
            int length = 0;
            const auto frame = Frame(frameWidth, frameHeight, QRgb(0x102030u * uint32_t(i + 1)), &length);
            tag->setFrameImage(frame, length);
            if (manager->addClip(id, tag) != xTaskManager::kClipAdded) {
                std::fprintf(stderr, "tag %d refused\n", i);
                return 1;
            }
        }
        std::printf("%d tags with a picture of 300x169 and a frame of %dx%d made in %.0f ms\n", tags, frameWidth,
                    frameHeight, Elapsed(timer));

        xVideoWnd_ui window;
        window.setTaskManager(manager);
        window.resize(kStripWidth + kPanelSides + kWindowMargins, 720);
        window.show();
        window.setTask(id);
        window.slot_playStatus_toChange(false);
        QCoreApplication::processEvents();
        xClipView_ui* strip = window.tagStrip();
        xProgressBar_ui* bar = window.positionBar();
        if (strip->width() != kStripWidth) {
            std::fprintf(stderr, "the strip is %d pixels wide\n", strip->width());
            status = 1;
        }

        for (const bool frames : {true, false}) {
            const int across = int(strip->visibleClips().size()) * xClipView_ui::kCellWidth - strip->width();
            strip->setShowFrames(frames);
            // The middle of the content: no paint has scaled its cells yet.
            strip->scrollBy(1 << 20);
            strip->scrollBy(-across / 2);
            const std::vector<double> first = Repaints(strip, 1);
            const std::vector<double> then = Repaints(strip, rounds);
            std::printf("strip paint at %d px, %s: first %.2f ms, then median %.2f ms, longest %.2f ms (%d paints)\n",
                        strip->width(), frames ? "frames" : "pictures", first[0], Percentile(then, 0.5),
                        Percentile(then, 1.0), rounds);
            strip->scrollBy(1 << 20);
            Report(frames ? "drag across, frames, first pass" : "drag across, pictures, first pass",
                   Drag(strip, -across));
            std::printf("  scrolled to %d of %d\n", strip->scrollOffset(), across);
            Report(frames ? "drag back, frames" : "drag back, pictures", Drag(strip, across));
            std::printf("  scrolled to %d\n", strip->scrollOffset());
        }

        while (bar->duration() <= 0 && timer.elapsed() < 60'000) QCoreApplication::processEvents();
        const std::vector<double> barPaints = Repaints(bar, rounds);
        std::printf("bar paint at %d px with %d ranges: median %.2f ms, longest %.2f ms (%d paints)\n", bar->width(),
                    tags, Percentile(barPaints, 0.5), Percentile(barPaints, 1.0), rounds);
        std::printf("load %s\n", lumo::bench::LoadAverage().c_str());
        window.setTask(-1);
        app.setTaskManager(nullptr);
    }
    while (xProgressBar_ui::liveSeekWorkers() > 0) QCoreApplication::processEvents();
    DestroyLumoTaskManager(core);
    return status;
}
