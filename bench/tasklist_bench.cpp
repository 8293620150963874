// The task list with 1,000 tasks (links to one generated clip) added by one
// drop: the time to add them, the frame times of scrolling through the list,
// and the longest stall of the GUI thread while two converting tasks report
// progress at the core's rate (one report per frame of 25 fps video, sped
// up by `speed`). The longest stall is split into the time the GUI thread
// ran, waited for a CPU and slept (from the kernel's schedstat), and shown
// beside the GUI thread's longest run between two ticks and the longest gap
// of a bare thread that only sleeps 5 ms at a time. A virtual CPU held back
// by its host is booked by the guest as run, wait or sleep of whatever
// thread was on it; a stall the bare thread shows too is the machine's, not
// the list's.
//
//   tasklist_bench [tasks] [seconds of progress] [speed]   (1000 5 20)
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "../tests/common/Clips.h"
#include "bench/BenchBasics.h"
#include "bench/GuiStallMeter.h"
#include "bench/LoadAverage.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"

using lumo::bench::Percentile;

namespace {

class BenchManager : public xTaskManager {
public:
    using xTaskManager::rekeyState;
    explicit BenchManager(ITaskManager* core) : xTaskManager(core) {}
    ~BenchManager() override { shutdownWorker(); }
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int tasks = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int speed = argc > 3 ? std::atoi(argv[3]) : 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The autosave goes to a folder of this run.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    LumoApplication app(argc, argv, 2);
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return 1;

    const std::filesystem::path clip =
        lumo::test::MakeClip("tasklist_bench_61s.mp4",
                             "-f lavfi -i testsrc=size=160x120:rate=25 -t 61 -c:v libx264 "
                             "-preset ultrafast -pix_fmt yuv420p -g 25");
    if (clip.empty()) return 1;
    QList<QUrl> urls;
    for (int i = 0; i < tasks; ++i) {
        const QString link = home.path() + QStringLiteral("/clip%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
        QFile::link(QString::fromStdString(clip.string()), link);
        urls << QUrl::fromLocalFile(link);
    }

    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return 1;
    {
        auto manager = std::make_shared<BenchManager>(core);
        app.setTaskManager(manager);
        xTableView_ui view;
        view.resize(800, 600);
        view.setTaskManager(manager);
        view.enableAsyncRefresh(true);
        view.show();
        QCoreApplication::processEvents();

        // One drop of every file.
        QMimeData data;
        data.setUrls(urls);
        // A drop goes to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        QDropEvent drop(QPointF(40, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(view.viewport(), &drop);
        QCoreApplication::processEvents();
        const double addMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("add by one drop: %d tasks (%d rows) in %.0f ms (%.2f ms a task)\n", manager->taskCount(),
                    view.tableModel()->rowCount(), addMs, addMs / std::max(1, manager->taskCount()));

        // Scrolling: one repaint per row scrolled, through the whole list.
        QScrollBar* bar = view.verticalScrollBar();
        std::vector<double> frames;
        for (int value = bar->minimum(); value <= bar->maximum(); ++value) {
            bar->setValue(value);
            timer.restart();
            view.viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("scroll frames: %zu, median %.2f ms, 99th %.2f ms, longest %.2f ms\n", frames.size(),
                    Percentile(frames, 0.5), Percentile(frames, 0.99), Percentile(frames, 1.0));

        if (manager->taskCount() < 2) {
            std::fprintf(stderr, "the drop added %d tasks\n", manager->taskCount());
            return 1;
        }
        // Progress of two converting tasks from a thread of their own, as the
        // core's streaming threads report it.
        const int ids[2] = {manager->taskAtRow(0)->getTaskId(), manager->taskAtRow(tasks / 2)->getTaskId()};
        for (int id : ids) manager->rekeyState(manager->findTask(id), TASK_CONVERTING);
        std::atomic<bool> stop{false};
        std::atomic<long> reports{0};
        std::thread reporter([&] {
            const auto period = std::chrono::microseconds(40'000 / std::max(1, speed));
            int value = 0;
            while (!stop) {
                value = std::min(value + 1, 9'999);
                for (int id : ids) manager->OnMessage(LUMO_MSG_PROGRESS, id, value);
                reports += 2;
                std::this_thread::sleep_for(period);
            }
        });
        lumo::bench::GuiStallMeter meter;
        meter.start();
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        stop = true;
        reporter.join();
        meter.stop();
        const lumo::bench::GuiStallMeter::Result r = meter.result();
        std::printf(
            "progress: %ld reports in %d s; longest GUI-thread gap %.1f ms (ticks every 5 ms, goal < 50): "
            "ran %.1f, waited for a CPU %.1f, slept %.1f ms\n",
            reports.load(), seconds, r.longestMs, r.ranMs, r.waitedMs, r.sleptMs);
        std::printf("longest GUI-thread run between two ticks %.1f ms; a bare thread's longest gap %.1f ms; load %s\n",
                    r.longestRunMs, r.bareLongestMs, lumo::bench::LoadAverage().c_str());
        app.setTaskManager(nullptr);
    }
    DestroyLumoTaskManager(core);
    return 0;
}
