// Start-up of JRFCreator: from the start of its process to its main window
// mapped on the X server, once with fresh user folders and once with a
// saved project of 100 tasks that the program reloads, each beside a
// QApplication showing one empty QWidget started in the same round (the
// ratio is the figure that travels between machines). Every start gets a
// runtime folder of its own, so it is always the first instance. Then the
// first start over the meeting places a runtime folder can give (unset, too
// long for a socket, open to others, a lock left empty, garbage or by a dead
// process) beside one in a runtime folder of its own. Needs an X server,
// e.g. cmake/XvfbRun.sh build/bench/startup_bench.
//
//   startup_bench [folder] [rounds] [program]   (/var/tmp 5, the build's JRFCreator)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "creator/core/ProjectFiles.h"
#include "creator/core/xTaskManager.h"
#include "tests/common/Clips.h"
#include "transcodecore/LumoTranscodeCore.h"

extern char** environ;

namespace {

constexpr int kProjectTasks = 100;
constexpr int kTimeoutMs = 120'000;

// Watches the X server for top-level windows being mapped.
class MapWatch {
public:
    MapWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (atom) pidAtom_ = atom->atom;
        std::free(atom);
        xcb_flush(connection_);
        ok_ = pidAtom_ != XCB_NONE;
    }
    ~MapWatch() { xcb_disconnect(connection_); }
    bool Ok() const { return ok_; }

    // Waits for a window of at least 100 x 100 of the process to be mapped;
    // false on a timeout or when the process ended.
    bool WaitForWindow(pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                std::free(event);
                if (mapped && Large(window) && PidOf(window) == pid) return true;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return false;
    }

private:
    bool Large(xcb_window_t window) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const bool large = geometry && geometry->width >= 100 && geometry->height >= 100;
        std::free(geometry);
        return large;
    }
    pid_t PidOf(xcb_window_t window) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (property && xcb_get_property_value_length(property) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(property)));
        std::free(property);
        return pid;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t pidAtom_ = XCB_NONE;
    bool ok_ = false;
};

// The user folders of one start; runtime/ is made afresh for every start.
struct UserFolders {
    std::string home;
    // runtime empty: XDG_RUNTIME_DIR unset; temp non-empty: TMPDIR.
    std::vector<std::string> Environment(const std::string& runtime, const std::string& temp = {}) const {
        std::map<std::string, std::string> values;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const size_t eq = text.find('=');
            if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
        }
        values["HOME"] = home;
        values["XDG_CONFIG_HOME"] = home + "/config";
        values["XDG_DATA_HOME"] = home + "/data";
        values["XDG_CACHE_HOME"] = home + "/cache";
        if (runtime.empty()) values.erase("XDG_RUNTIME_DIR");
        else values["XDG_RUNTIME_DIR"] = runtime;
        if (!temp.empty()) values["TMPDIR"] = temp;
        std::vector<std::string> env;
        for (const auto& [key, value] : values) env.push_back(key + "=" + value);
        return env;
    }
};

// Starts the program with the environment, waits for its window and kills
// it; the seconds until the window was mapped, or -1.
double TimeToWindow(MapWatch& watch, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        std::_Exit(127);
    }
    if (pid < 0) return -1;
    const bool shown = watch.WaitForWindow(pid);
    const auto end = std::chrono::steady_clock::now();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return shown ? lumo::bench::Seconds(start, end) : -1;
}

// A saved project of kProjectTasks tasks (links to one clip) in the user
// folders, reloaded at the next start.
bool SaveProject(const UserFolders& folders, const std::string& links) {
    const std::filesystem::path clip =
        lumo::test::MakeClip("startup_bench_61s.mp4",
                             "-f lavfi -i testsrc=size=160x120:rate=25 -t 61 -c:v libx264 "
                             "-preset ultrafast -pix_fmt yuv420p -g 25");
    if (clip.empty()) return false;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folders.home + "/config"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folders.home + "/data"));
    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return false;
    int added = 0;
    bool saved = false;
    {
        auto manager = std::make_shared<xTaskManager>(core);
        for (int i = 0; i < kProjectTasks; ++i) {
            const QString link =
                QString::fromStdString(links) + QStringLiteral("/clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
            QFile::link(QString::fromStdString(clip.string()), link);
            int id = -1;
            if (manager->addTask(link, &id, true) == xTaskManager::kAdded) ++added;
        }
        QDir().mkpath(lumo::projectPaths().folder);
        saved = manager->saveProject();
    }
    DestroyLumoTaskManager(core);
    QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
    settings.setValue(QStringLiteral("autoload"), true);
    settings.sync();
    return added == kProjectTasks && saved && settings.status() == QSettings::NoError;
}

// A runtime folder of this user's own (mode 0700 unless told) whose path is
// `bytes` long, at least.
std::string RuntimeFolder(const std::string& parent, int index, size_t bytes = 0,
                          std::filesystem::perms mode = std::filesystem::perms::owner_all) {
    std::string folder = parent + "/runtime-" + std::to_string(index);
    if (folder.size() < bytes) folder += std::string(bytes - folder.size(), 'r');
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, mode);
    return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The first start's window over each meeting place, rounds in alternating
// order, beside a start in a runtime folder of its own.
bool MeetingPlaces(MapWatch& watch, const UserFolders& fresh, const lumo::bench::ScratchFolder& scratch, int rounds) {
    const std::string program = LUMO_PROGRAM;
    int made = 0;
    // Each case makes its folders afresh and gives the runtime folder (empty:
    // unset) and the temporary folder of the start.
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>()> place;
    };
    const auto temp = [&] { return RuntimeFolder(scratch.Path(), made++); };
    const auto withLock = [&](const std::string& bytes) {
        const std::string runtime = RuntimeFolder(scratch.Path(), made++);
        WriteFile(runtime + "/JRFPlusEdit_HWND", bytes);
        return std::pair{runtime, temp()};
    };
    const std::vector<Case> cases = {
        {"own runtime folder",
         [&] {
             return std::pair{RuntimeFolder(scratch.Path(), made++), temp()};
         }},
        {"unset",
         [&] {
             return std::pair{std::string(), temp()};
         }},
        {"200-byte runtime folder",
         [&] {
             return std::pair{RuntimeFolder(scratch.Path(), made++, 200), temp()};
         }},
        {"runtime open to others",
         [&] {
             using std::filesystem::perms;
             const perms open =
                 perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
             return std::pair{RuntimeFolder(scratch.Path(), made++, 0, open), temp()};
         }},
        {"empty lock", [&] { return withLock(""); }},
        {"garbage lock", [&] { return withLock("\x01\x02 not a lock\n"); }},
        {"dead process's lock", [&] { return withLock("2147483646\nJRFCreator\nlocalhost\n"); }},
    };
    std::printf("\nfirst start per meeting place; seconds to the window mapped, median of %d\n", rounds);
    std::vector<std::vector<double>> times(cases.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            const size_t i = round % 2 == 0 ? k : cases.size() - 1 - k;
            std::filesystem::remove_all(fresh.home + "/config");
            std::filesystem::remove_all(fresh.home + "/data");
            const auto [runtime, tmp] = cases[i].place();
            const double seconds = TimeToWindow(watch, {program}, fresh.Environment(runtime, tmp));
            if (seconds <= 0) {
                std::fprintf(stderr, "%s: the start showed no window\n", cases[i].name);
                return false;
            }
            times[i].push_back(seconds);
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const double median = lumo::bench::Median(times[i]);
        std::printf("%-26s %8.3f %8.2f\n", cases[i].name, median, median / lumo::bench::Median(times[0]));
    }
    return true;
}

int EmptyWidget(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget widget;
    widget.resize(400, 300);
    widget.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--empty-widget") == 0) return EmptyWidget(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string parent = argc > 1 ? argv[1] : "/var/tmp";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string program = argc > 3 ? argv[3] : LUMO_PROGRAM;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "startup_bench needs an X server (DISPLAY)\n");
        return 1;
    }
    MapWatch watch;
    if (!watch.Ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        return 1;
    }
    lumo::bench::ScratchFolder scratch(parent, "startup_bench");
    if (!scratch.Ok()) return 1;
    const UserFolders fresh{scratch.File("fresh")}, project{scratch.File("project")};
    std::filesystem::create_directories(scratch.File("links"));
    if (!SaveProject(project, scratch.File("links"))) {
        std::fprintf(stderr, "cannot save the project of %d tasks\n", kProjectTasks);
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("startup_bench: %s, %d rounds; seconds to the window mapped\n", program.c_str(), rounds);
    std::printf("%-6s %10s %10s %10s %8s %8s\n", "round", "QWidget", "empty", "100 tasks", "empty/Q", "100/Q");
    std::vector<double> widgets, empties, projects, emptyRatios, projectRatios;
    int runtimes = 0;
    const auto runtime = [&] {
        const std::string folder = scratch.File("runtime" + std::to_string(runtimes++));
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder;
    };
    for (int round = 0; round < rounds; ++round) {
        double widget = -1, empty = -1, loaded = -1;
        const auto runWidget = [&] {
            widget = TimeToWindow(watch, {self, "--empty-widget"}, fresh.Environment(runtime()));
        };
        const auto runEmpty = [&] {
            std::filesystem::remove_all(fresh.home + "/config");
            std::filesystem::remove_all(fresh.home + "/data");
            empty = TimeToWindow(watch, {program}, fresh.Environment(runtime()));
        };
        const auto runProject = [&] { loaded = TimeToWindow(watch, {program}, project.Environment(runtime())); };
        if (round % 2 == 0) {
            runWidget();
            runEmpty();
            runProject();
        } else {
            runProject();
            runEmpty();
            runWidget();
        }
        if (widget <= 0 || empty <= 0 || loaded <= 0) {
            std::fprintf(stderr, "round %d: a start showed no window\n", round);
            return 1;
        }
        widgets.push_back(widget);
        empties.push_back(empty);
        projects.push_back(loaded);
        emptyRatios.push_back(empty / widget);
        projectRatios.push_back(loaded / widget);
        std::printf("%-6d %10.3f %10.3f %10.3f %8.2f %8.2f\n", round, widget, empty, loaded, empty / widget,
                    loaded / widget);
    }
    using lumo::bench::Median;
    std::printf("%-6s %10.3f %10.3f %10.3f %8.2f %8.2f\n", "median", Median(widgets), Median(empties), Median(projects),
                Median(emptyRatios), Median(projectRatios));
    return MeetingPlaces(watch, fresh, scratch, rounds) ? 0 : 1;
}
