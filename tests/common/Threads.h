// The threads of this process that are the program's own, for tests that
// check a thread is left behind by none.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace lumo::test {

// The thread ids in /proc/self/task.
inline std::set<pid_t> TaskIds() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.') ids.insert(static_cast<pid_t>(std::stol(name)));
    }
    return ids;
}

// The threads the thread sanitizer starts for itself with the first thread
// the process makes; none in other builds.
inline const std::set<pid_t>& SanitizerThreads() {
    static const std::set<pid_t> ids = [] {
        std::set<pid_t> own;
#if defined(__SANITIZE_THREAD__)
        const std::set<pid_t> before = TaskIds();
        pid_t first = 0;
        std::thread([&first] { first = ::gettid(); }).join();
        for (const pid_t id : TaskIds())
            if (!before.count(id) && id != first) own.insert(id);
#endif
        return own;
    }();
    return ids;
}

// The sanitizer's threads in a program of this build at its exit.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerThreadsAtExit = 1;
#else
inline constexpr int kSanitizerThreadsAtExit = 0;
#endif

// The threads of this process less the sanitizer's.
inline int OwnThreadCount() {
    const std::set<pid_t>& sanitizer = SanitizerThreads();
    int count = 0;
    for (const pid_t id : TaskIds()) count += sanitizer.count(id) == 0;
    return count;
}

}  // namespace lumo::test
