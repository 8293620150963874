#pragma once
// What every benchmark program needs: a scratch folder of its own inside
// the folder it is given, and the statistics of its rounds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/LoadAverage.h"

namespace lumo::bench {

// A new folder "<tag>-XXXXXX" inside `parent`, removed with what is in it
// when the object goes; nothing else in `parent` is touched.
class ScratchFolder {
public:
    ScratchFolder(const std::string& parent, const char* tag) {
        std::string name = (parent.empty() ? std::string(".") : parent) + "/" + tag + "-XXXXXX";
        if (::mkdtemp(name.data())) path_ = name;
        else std::perror(name.c_str());
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Commits what the file system still owes for the folder (written data,
// the blocks of removed files and their discards), so that a pass does not
// pay for the one before it.
inline void SettleFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// Reads the whole file once, so that its pages are in the page cache;
// false when it cannot be read.
inline bool ReadThrough(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(8 << 20);
    ssize_t r;
    while ((r = ::read(fd, buffer.data(), buffer.size())) > 0) {}
    ::close(fd);
    return r == 0;
}

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Runs a program (looked up in PATH) to its end, its standard output to
// /dev/null when `quiet`; its wall time in seconds, or -1 when it failed.
inline double TimedProgram(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, t1);
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The value at fraction p (0..1) of the sorted values; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

}  // namespace lumo::bench
