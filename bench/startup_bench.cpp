// Start-up of JRFCreator: from the start of its process to its main window
// mapped on the X server, with fresh user folders and with saved projects of
// 0, 100 and 1,000 tasks that the program reloads, each beside a
// QApplication showing one empty QWidget started in the same round (the
// ratio is the figure that travels between machines). For the projects also
// the time until every task is listed (the program's "project loaded" line),
// per task against a plain avformat_open_input + avformat_find_stream_info
// of the same files in a process of its own. Every start gets a runtime
// folder of its own, so it is always the first instance. Then the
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
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/xSettings.h"
#include "creator/core/tasks/xTaskManager.h"
#include "tests/common/Clips.h"
#include "transcodecore/LumoTranscodeCore.h"

extern "C" {
#include <libavformat/avformat.h>
}

extern char** environ;

namespace {

constexpr int kProjectSizes[] = {0, 100, 1000};
constexpr char kLoadedLine[] = "project loaded: ";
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
    // false on a timeout or when the process ended. Meanwhile `output` (a
    // descriptor, or -1) is read into `seen` as it comes.
    bool WaitForWindow(pid_t pid, int output = -1, const std::function<void()>& seen = {}) {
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
            pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {output, POLLIN, 0}};
            ::poll(fds, output >= 0 ? 2 : 1, 5);
            if (output >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) && seen) seen();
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

// What one start took, in seconds from its fork; -1 for what never came.
struct StartTimes {
    double window = -1;
    double listed = -1;
};

// Starts the program with the environment, waits for its window (and with
// `listed` for its line that the project is loaded) and kills it.
StartTimes TimeStart(MapWatch& watch, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     bool listed = false) {
    std::vector<char*> argv, envp;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (listed && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(listed ? pipeFds[1] : null, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        std::_Exit(127);
    }
    StartTimes times;
    if (listed) {
        ::close(pipeFds[1]);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    std::string text;
    // Reads what the program wrote; notes when the loaded line came.
    const auto seen = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        if (times.listed < 0 && text.find(kLoadedLine) != std::string::npos)
            times.listed = lumo::bench::Seconds(start, std::chrono::steady_clock::now());
    };
    if (pid > 0) {
        const bool shown = watch.WaitForWindow(pid, listed ? pipeFds[0] : -1, seen);
        if (shown) times.window = lumo::bench::Seconds(start, std::chrono::steady_clock::now());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (shown && listed && times.listed < 0 && std::chrono::steady_clock::now() < end) {
            pollfd fd{pipeFds[0], POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) seen();
            if (fd.revents & POLLHUP) break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (listed) ::close(pipeFds[0]);
    return times;
}

double TimeToWindow(MapWatch& watch, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return TimeStart(watch, args, env).window;
}

// A saved project of `tasks` tasks (links to one clip) in the user folders,
// reloaded at the next start; the links' paths go to `files`.
bool SaveProject(const UserFolders& folders, const std::string& links, int tasks, std::vector<std::string>* files) {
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
        for (int i = 0; i < tasks; ++i) {
            const QString link =
                QString::fromStdString(links) + QStringLiteral("/clip%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
            QFile::link(QString::fromStdString(clip.string()), link);
            files->push_back(link.toStdString());
            int id = -1;
            if (manager->addTask(link, &id, true) == xTaskManager::kAdded) ++added;
        }
        QDir().mkpath(lumo::projectPaths().folder);
        saved = manager->saveProject();
    }
    DestroyLumoTaskManager(core);
    xSettings settings;
    settings.setAutoload(true);
    settings.sync();
    return added == tasks && saved && settings.status() == QSettings::NoError;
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

// The anchor of the listing: opens and probes each file named in `list`
// (one a line) as a plain libav client does; prints the seconds it took.
int ProbeFiles(const char* list) {
    std::vector<std::string> files;
    std::FILE* in = std::fopen(list, "r");
    if (!in) return 1;
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) files.push_back(name);
    }
    std::fclose(in);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return 1;
        if (avformat_find_stream_info(format, nullptr) < 0) return 1;
        avformat_close_input(&format);
    }
    std::printf("%.6f\n", lumo::bench::Seconds(start, std::chrono::steady_clock::now()));
    return 0;
}

// Seconds a process of this program takes to probe the files, or -1.
double TimeProbes(const std::string& self, const std::string& list) {
    const std::string command = "'" + self + "' --probe-files '" + list + "'";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
    return ::pclose(out) == 0 ? seconds : -1;
}

bool WriteList(const std::string& path, const std::vector<std::string>& files, size_t count) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    for (size_t i = 0; i < count && i < files.size(); ++i) std::fprintf(out, "%s\n", files[i].c_str());
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--empty-widget") == 0) return EmptyWidget(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--probe-files") == 0) return ProbeFiles(argv[2]);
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
    const UserFolders fresh{scratch.File("fresh")};
    std::vector<UserFolders> projects;
    std::filesystem::create_directories(scratch.File("links"));
    std::vector<std::string> files;
    for (const int tasks : kProjectSizes) {
        projects.push_back({scratch.File("project" + std::to_string(tasks))});
        std::vector<std::string> made;
        if (!SaveProject(projects.back(), scratch.File("links"), tasks, &made)) {
            std::fprintf(stderr, "cannot save the project of %d tasks\n", tasks);
            return 1;
        }
        if (made.size() > files.size()) files = made;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("startup_bench: %s, %d rounds, load average %s; seconds from the fork\n", program.c_str(), rounds,
                lumo::bench::LoadAverage().c_str());
    int runtimes = 0;
    const auto runtime = [&] {
        const std::string folder = scratch.File("runtime" + std::to_string(runtimes++));
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder;
    };
    constexpr size_t kSizes = std::size(kProjectSizes);
    // Per round: the QWidget, the fresh start, each project's window and
    // listing, and the anchor's probes of the files of each project.
    std::vector<double> widgets, empties;
    std::vector<std::vector<double>> windows(kSizes), listings(kSizes), anchors(kSizes);
    std::vector<std::vector<double>> windowRatios(kSizes), perTaskRatios(kSizes);
    std::printf("%-6s %8s %8s", "round", "QWidget", "fresh");
    for (int tasks : kProjectSizes)
        std::printf(" %8s %8s", ("w" + std::to_string(tasks)).c_str(), ("list" + std::to_string(tasks)).c_str());
    std::printf(" %8s %8s %9s %9s\n", "w100/w0", "w1k/w0", "task100", "task1k");
    for (int round = 0; round < rounds; ++round) {
        double widget = -1, empty = -1;
        std::vector<StartTimes> loaded(kSizes);
        std::vector<std::function<void()>> passes;
        passes.push_back([&] { widget = TimeToWindow(watch, {self, "--empty-widget"}, fresh.Environment(runtime())); });
        passes.push_back([&] {
            std::filesystem::remove_all(fresh.home + "/config");
            std::filesystem::remove_all(fresh.home + "/data");
            empty = TimeToWindow(watch, {program}, fresh.Environment(runtime()));
        });
        for (size_t k = 0; k < kSizes; ++k)
            passes.push_back(
                [&, k] { loaded[k] = TimeStart(watch, {program}, projects[k].Environment(runtime()), true); });
        std::vector<double> probes(kSizes, 0);
        for (size_t k = 1; k < kSizes; ++k)
            passes.push_back([&, k] {
                const std::string list = scratch.File("probe-list");
                if (WriteList(list, files, size_t(kProjectSizes[k]))) probes[k] = TimeProbes(self, list);
            });
        for (size_t i = 0; i < passes.size(); ++i) passes[round % 2 == 0 ? i : passes.size() - 1 - i]();
        bool ok = widget > 0 && empty > 0;
        for (size_t k = 0; k < kSizes; ++k) ok &= loaded[k].window > 0 && loaded[k].listed > 0;
        for (size_t k = 1; k < kSizes; ++k) ok &= probes[k] > 0;
        if (!ok) {
            std::fprintf(stderr, "round %d: a start showed no window or never listed its project\n", round);
            return 1;
        }
        widgets.push_back(widget);
        empties.push_back(empty);
        std::printf("%-6d %8.3f %8.3f", round, widget, empty);
        for (size_t k = 0; k < kSizes; ++k) {
            windows[k].push_back(loaded[k].window);
            listings[k].push_back(loaded[k].listed);
            windowRatios[k].push_back(loaded[k].window / loaded[0].window);
            std::printf(" %8.3f %8.3f", loaded[k].window, loaded[k].listed);
        }
        for (size_t k = 1; k < kSizes; ++k) {
            const double perTask = (loaded[k].listed - loaded[0].listed) / kProjectSizes[k];
            const double anchor = probes[k] / kProjectSizes[k];
            anchors[k].push_back(anchor);
            perTaskRatios[k].push_back(perTask / anchor);
        }
        std::printf(" %8.2f %8.2f %9.2f %9.2f\n", windowRatios[1].back(), windowRatios[2].back(),
                    perTaskRatios[1].back(), perTaskRatios[2].back());
    }
    using lumo::bench::Median;
    std::printf("%-6s %8.3f %8.3f", "median", Median(widgets), Median(empties));
    for (size_t k = 0; k < kSizes; ++k) std::printf(" %8.3f %8.3f", Median(windows[k]), Median(listings[k]));
    std::printf(" %8.2f %8.2f %9.2f %9.2f\n", Median(windowRatios[1]), Median(windowRatios[2]),
                Median(perTaskRatios[1]), Median(perTaskRatios[2]));
    std::printf("\nagainst the QWidget: fresh %.2f, 0 tasks %.2f, 100 tasks %.2f, 1000 tasks %.2f\n",
                Median(empties) / Median(widgets), Median(windows[0]) / Median(widgets),
                Median(windows[1]) / Median(widgets), Median(windows[2]) / Median(widgets));
    std::printf("per task listed, ms: 100 tasks %.3f (libav %.3f), 1000 tasks %.3f (libav %.3f)\n",
                1000 * (Median(listings[1]) - Median(listings[0])) / kProjectSizes[1], 1000 * Median(anchors[1]),
                1000 * (Median(listings[2]) - Median(listings[0])) / kProjectSizes[2], 1000 * Median(anchors[2]));
    // Past the costs paid once (the media libraries' first load above all),
    // what one more task takes, on both sides.
    const double more = kProjectSizes[2] - kProjectSizes[1];
    const double marginal = (Median(listings[2]) - Median(listings[1])) / more;
    const double anchorMarginal =
        (Median(anchors[2]) * kProjectSizes[2] - Median(anchors[1]) * kProjectSizes[1]) / more;
    std::printf("per task from 100 to 1000 tasks, ms: %.3f (libav %.3f), %.2f\n", 1000 * marginal,
                1000 * anchorMarginal, marginal / anchorMarginal);
    return MeetingPlaces(watch, fresh, scratch, rounds) ? 0 : 1;
}
