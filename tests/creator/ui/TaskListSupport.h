#pragma once
// The task list tests' world: the real task manager over the core of this
// process, generated clips and JRF sources with tags, tags, and helpers
// that answer the list's menus and boxes the way a user would.
#include <QMenu>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "creator/core/tasks/xTaskManager.h"

class xTableView_ui;

namespace lumo::test {

// The task manager as the program has it; states are set without running.
class ListManager : public xTaskManager {
public:
    using xTaskManager::abortHashing_;
    using xTaskManager::beforeLoadAdd_;
    using xTaskManager::hashOptions_;
    using xTaskManager::rekeyState;
    explicit ListManager(ITaskManager* core) : xTaskManager(core) {}
    ~ListManager() override { shutdownWorker(); }
    // Sets a state without the engine acting on it; emits the repaint signal.
    void putState(int id, int state);
};

// The core, the manager over it and the application's pointer to it; the
// current folder is the program folder (the catalogue and images/).
class ListCore {
public:
    ListCore();
    ~ListCore();
    ListCore(const ListCore&) = delete;
    ListCore& operator=(const ListCore&) = delete;
    ListManager* operator->() const { return manager.get(); }

    ITaskManager* core = nullptr;
    std::shared_ptr<ListManager> manager;
};

// Defined with the creator test support.
QString Q(const std::filesystem::path& path);

// An MP4 (H.264, 160x120, 25 fps) of `seconds` seconds.
QString ClipOf(int seconds);
// A symbolic link named `name` to `clip`, in a fresh folder of this
// process (the same folder for every call), so that each task has a path of
// its own.
QString LinkTo(const QString& clip, const QString& name);
// LinkTo the 61-second clip.
QString LinkToClip(const QString& name);
// The folder LinkToClip puts its links in.
QString LinkFolder();
// A tag of a JRF source: its title and its seconds.
struct JrfTagSpec {
    std::u16string title;
    int start, end;
};
// A finished JRF of 61 s carrying the tags, at `name` in the link folder.
QString JrfWithTags(const QString& name, const std::vector<JrfTagSpec>& tags);
// A tag of `task` from `start` to `end` seconds.
std::shared_ptr<xClip> Tag(int task, int start, int end, const QString& title = QString());

// Connects a list view of `size` to the manager as the main window does and
// shows it; false when it did not come on the screen.
bool ShowList(xTableView_ui& view, const ListCore& core, QSize size);

// Adds the path; the task id, or -1.
int AddTask(ListManager* manager, const QString& path);

// What a menu showed: each action's text and whether it was enabled.
using MenuState = std::map<QString, bool>;

// Runs `open`; once a menu pops up, records it, then picks the action with
// the text `pick` by keys (none: Escape). Returns the menu's state; empty
// when no menu showed.
MenuState WithMenu(const std::function<void()>& open, const QString& pick = QString());

// Once a modal widget of type T shows (polled), hands it to the answer. The
// returned timer stops when it did; it lives as long as the caller keeps it.
std::unique_ptr<QObject> WhenModal(const std::function<bool(QWidget*)>& answer);

// The Setting dialog's values in the program's config.ini for a quick
// conversion at the source's size: Custom, H.264 at its fastest, 64 kbit/s
// sound, no JRP.
void QuickSettings(const QString& videoBitrate = QStringLiteral("256Kbps"));

// Runs the event loop until `done` holds or ms passed; the last value.
bool WaitUntil(const std::function<bool()>& done, int ms = 30'000);

}  // namespace lumo::test
