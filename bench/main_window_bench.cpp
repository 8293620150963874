// The main window through one conversion at full speed: a clip of 70 s
// (1280x720, 25 fps, with sound) with tags, shown in the video window,
// converted by Begin with the encoder's fastest speed at the source's size,
// while the task list repaints the task's progress and the tag strip its
// tags' frames. The figure is the GUI
// thread's longest stall during the run (goal < 50 ms), split as
// GuiStallMeter splits it, with the conversion's time, the progress
// reports and the list's repaints beside it. config.ini and the project
// go to the scratch folder of the run, never to the user's.
//
//   main_window_bench [folder] [seconds] [width height] [tags] [--busy]   (/var/tmp 70 1280 720 8)
// --busy keeps every CPU outside the bench's affinity mask busy (run it
// under `taskset -c 0-3` to leave the conversion and the window four).
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/common/Clips.h"
#include "bench/BenchBasics.h"
#include "bench/BusyCores.h"
#include "bench/GuiStallMeter.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/xSettings.h"
#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

class BenchManager : public xTaskManager {
public:
    explicit BenchManager(ITaskManager* core) : xTaskManager(core) {}
    ~BenchManager() override { shutdownWorker(); }
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    long paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The Setting dialog's values: the fastest H.264 at the source's size.
void WriteSettings(const QString& ini, const QString& out) {
    xSettings settings(ini);
    settings.setOutputFolder(out);
    // Uploads at the start go to a local port that refuses at once.
    settings.setTagServerHost(QStringLiteral("127.0.0.1"));
    settings.setTagServerPort(1);
    settings.setMode(3);
    settings.setEncoder(QStringLiteral("H264+OGG"));
    settings.setResolution(QStringLiteral("unchange"));
    settings.setSpeed(QStringLiteral("Ultra"));
    settings.setVideoBitrate(QStringLiteral("1536Kbps"));
    settings.setAudioBitrate(QStringLiteral("128Kbps"));
    settings.setExportJrp(false);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool busy = false;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        else kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    argc = int(kept.size()) - 1;
    argv = kept.data();
    // Started before any thread of the program's.
    const lumo::bench::BusyOtherCores others(busy);
    const std::string parent = argc > 1 ? argv[1] : "/var/tmp";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 70;
    const int width = argc > 3 ? std::atoi(argv[3]) : 1280;
    const int height = argc > 4 ? std::atoi(argv[4]) : 720;
    const int tagCount = argc > 5 ? std::atoi(argv[5]) : 8;
    if (seconds < 61 || width < 16 || height < 16 || tagCount < 0) {
        std::fprintf(stderr, "usage: main_window_bench [folder] [seconds >= 61] [width height] [tags]\n");
        return 2;
    }
    lumo::bench::ScratchFolder scratch(parent, "main_window_bench");
    if (!scratch.Ok()) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", QFile::encodeName(QString::fromStdString(scratch.File("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(scratch.File("config"))));
    setenv("PULSE_SERVER", "unix:/nonexistent/lumo-pulse", 1);
    LumoApplication app(argc, argv, 2);
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return 1;
    QFile qss(QStringLiteral("main.qss"));
    if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::filesystem::path clip = lumo::test::MakeClip(
        "main_window_bench_" + std::to_string(seconds) + "s_" + size + ".mp4",
        "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds) +
            " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
            " -ac 2 -c:a aac -b:a 128k -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50");
    if (clip.empty()) return 1;
    const QString ini = lumo::projectPaths().configIni;
    QDir().mkpath(QFileInfo(ini).absolutePath());
    const QString out = QString::fromStdString(scratch.File("out"));
    WriteSettings(ini, out);
    xUploadEngine::instance()->loadSettings(ini);

    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return 1;
    int status = 0;
    {
        auto manager = std::make_shared<BenchManager>(core);
        app.setTaskManager(manager);
        xTranscoder window(manager);
        app.mainWindow = &window;
        window.show();
        window.installVideoEventFilter();
        QCoreApplication::processEvents();
        xMain_UI* ui = window.widgets();
        window.addFiles({QString::fromStdString(clip.string())});
        if (manager->taskCount() != 1) {
            std::fprintf(stderr, "the clip was not added\n");
            return 1;
        }
        const auto task = manager->taskAtRow(0);
        const int id = task->getTaskId();
        for (int i = 0; i < tagCount; ++i) {
            const int64_t start = int64_t(2 + 6 * i) * 10'000'000;
            auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 40'000'000}, id);
            tag->setTitle(QStringLiteral("tag %1").arg(i));
            tag->setThumbs(lumo::NewTagThumbs(start));
            manager->addClip(id, tag);
        }
        window.slot_editTask(id);
        PaintCounter listPaints, stripPaints;
        ui->tableView->viewport()->installEventFilter(&listPaints);
        ui->videoWnd->tagStrip()->installEventFilter(&stripPaints);
        long progressReports = 0;
        QObject::connect(manager.get(), qOverload<int>(&xTaskManager::sig_AsynFresh), &app,
                         [&](int) { ++progressReports; });

        lumo::bench::GuiStallMeter meter;
        QElapsedTimer run;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const int state = task->getState();
            if ((state == TASK_FINISHED || state == TASK_FAILED) && manager->engineState() == ENGINE_STOP) app.quit();
            if (run.elapsed() > 20 * 60'000) app.quit();
        });
        // Let the preview open before the run starts.
        QTimer::singleShot(1000, &app, [&] {
            meter.start();
            run.start();
            ui->bottom->form().btnBegin->click();
            poll.start();
        });
        app.exec();
        meter.stop();
        const double runSeconds = double(run.elapsed()) / 1000;
        const lumo::bench::GuiStallMeter::Result r = meter.result();
        const bool finished = task->getState() == TASK_FINISHED;
        std::printf(
            "conversion of %d s %s with %d tags: %s in %.1f s (%.1fx real time), %ld progress reports, "
            "%ld list and %ld strip repaints\n",
            seconds, size.c_str(), tagCount, finished ? "finished" : "NOT finished", runSeconds,
            runSeconds > 0 ? seconds / runSeconds : 0.0, progressReports, listPaints.paints, stripPaints.paints);
        std::printf(
            "longest GUI-thread gap %.1f ms (ticks every 5 ms, goal < 50): ran %.1f, waited for a CPU %.1f, "
            "slept %.1f ms\n",
            r.longestMs, r.ranMs, r.waitedMs, r.sleptMs);
        std::printf(
            "longest GUI-thread run between two ticks %.1f ms; a bare thread's longest gap %.1f ms (ratio %.2f); "
            "%d other cores kept busy; load %s\n",
            r.longestRunMs, r.bareLongestMs, r.bareLongestMs > 0 ? r.longestMs / r.bareLongestMs : 0.0, others.count(),
            lumo::bench::LoadAverage().c_str());
        status = finished ? 0 : 1;
        // The project is this run's; nothing is kept for a next start.
        ui->tableView->viewport()->removeEventFilter(&listPaints);
        ui->videoWnd->tagStrip()->removeEventFilter(&stripPaints);
        app.mainWindow = nullptr;
    }
    app.setTaskManager(nullptr);
    DestroyLumoTaskManager(core);
    return status;
}
