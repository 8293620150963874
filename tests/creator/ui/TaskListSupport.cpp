/*
 * Sets up the task list tests: a ListCore that starts the core in the program folder and shares a
 * ListManager with the application, generated clips and links to them, JRF tag files and tags.
 * ShowList and AddTask connect a view and feed it tasks. WithMenu, WhenModal and WaitUntil drive
 * Qt's event loop with polling so a test can answer menus and boxes that block in nested loops.
 * QuickSettings writes conversion values into the program's config.
 */
#include "TaskListSupport.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "../../common/Clips.h"
#include "../../common/JRFTagFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::test {

void ListManager::putState(int id, int state) {
    // An unknown id does nothing and emits nothing.
    if (const auto task = findTask(id)) {
        rekeyState(task, state);
        emit sig_AsynFresh(id);
    }
}

ListCore::ListCore() {
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    // qFatal ends the process: no test can run without the program folder or the core.
    if (chdir(LUMO_PROGRAM_DIR) != 0) qFatal("cannot enter the program folder");
    if (!InitLumoTaskManager(&core)) qFatal("no core");
    manager = std::make_shared<ListManager>(core);
    // Set only when an application object exists; the destructor clears it before the manager and
    // core go.
    if (auto* app = LumoApplication::instance()) app->setTaskManager(manager);
}

ListCore::~ListCore() {
    if (auto* app = LumoApplication::instance()) app->setTaskManager(nullptr);
    manager.reset();
    // Destroyed only after this reference to the manager is dropped, since the manager was made
    // over core.
    DestroyLumoTaskManager(core);
}

QString ClipOf(int seconds) {
    return Q(MakeClip("list_" + std::to_string(seconds) + "s.mp4",
                      "-f lavfi -i testsrc=size=160x120:rate=25 -t " + std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -movflags +faststart"));
}

QString LinkFolder() {
    // Made once per process; errors from creating the folder are ignored.
    static const QString folder = [] {
        const std::filesystem::path path = ScratchPath("links");
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        return Q(path);
    }();
    return folder;
}

QString LinkTo(const QString& clip, const QString& name) {
    const QString link = LinkFolder() + QLatin1Char('/') + name;
    // QFile::link does not overwrite, so an earlier link of that name is removed first.
    QFile::remove(link);
    QFile::link(clip, link);
    return link;
}

QString LinkToClip(const QString& name) { return LinkTo(ClipOf(61), name); }

QString JrfWithTags(const QString& name, const std::vector<JrfTagSpec>& specs) {
    const QString path = LinkFolder() + QLatin1Char('/') + name;
    std::vector<JRF_VideoTag> tags;
    for (const JrfTagSpec& s : specs)
        tags.push_back(MakeTag(s.title, u"d", u"a", u"https://example.org/", s.start * 10'000'000LL,
                               s.end * 10'000'000LL, JRF_PICTURE_NONE, {}, 0));
    WriteTagFile(path.toStdString(), tags, 61 * 25);
    return path;
}

std::shared_ptr<xClip> Tag(int task, int start, int end, const QString& title) {
    auto clip = std::make_shared<xClip>(TM_PAIR{start * 10'000'000LL, end * 10'000'000LL}, task);
    // An empty title becomes "tag <start>", e.g. "tag 12".
    clip->setTitle(title.isEmpty() ? QStringLiteral("tag %1").arg(start) : title);
    clip->setThumbs(NewTagThumbs(clip->getRange().start));
    return clip;
}

bool ShowList(xTableView_ui& view, const ListCore& core, QSize size) {
    view.resize(size);
    view.setTaskManager(core.manager);
    view.enableAsyncRefresh(true);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

int AddTask(ListManager* manager, const QString& path) {
    int id = -1;
    // Only kAdded counts; any other result gives -1, even if id was written.
    return manager->addTask(path, &id, true) == xTaskManager::kAdded ? id : -1;
}

MenuState WithMenu(const std::function<void()>& open, const QString& pick) {
    MenuState state;
    QTimer timer;
    timer.setInterval(5);
    // A popup runs its own event loop inside open, so the check is a 5 ms timer that fires from
    // within that loop. It stops at the first visible menu, so only that one is recorded, and a
    // later action with the same text overwrites an earlier entry.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        timer.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            state[action->text()] = action->isEnabled();
            if (!pick.isEmpty() && action->text() == pick) chosen = action;
        }
        // A missing or disabled pick closes the menu with Escape.
        if (chosen && chosen->isEnabled()) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    timer.start();
    open();
    // When no menu appeared, state is empty and the timer dies with this frame.
    return state;
}

std::unique_ptr<QObject> WhenModal(const std::function<bool(QWidget*)>& answer) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        // Keeps polling every 10 ms until answer returns true; dropping the returned timer ends
        // the polling.
        if (modal && modal->isVisible() && answer(modal)) t->stop();
    });
    timer->start();
    return timer;
}

void QuickSettings(const QString& videoBitrate) {
    // Writes straight to the config file the project paths name; no dialog is involved.
    QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("paramex"));
    settings.setValue(QStringLiteral("model"), 3);
    settings.setValue(QStringLiteral("video"), QStringLiteral("H264+OGG"));
    settings.setValue(QStringLiteral("resolution"), QStringLiteral("unchange"));
    settings.setValue(QStringLiteral("speed"), QStringLiteral("Ultra"));
    settings.setValue(QStringLiteral("vb"), videoBitrate);
    settings.setValue(QStringLiteral("ab"), QStringLiteral("64Kbps"));
    settings.setValue(QStringLiteral("exportjrp"), QStringLiteral("0"));
    settings.endGroup();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // On timeout done is asked once more, so a condition that became true during the last
        // event pass still counts.
        if (timer.elapsed() > ms) return done();
        // Events are processed for at most 20 ms between checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace lumo::test
