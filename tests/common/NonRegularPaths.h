#pragma once
// Paths that are not regular files, for the readers of outside paths: a
// folder, FIFOs with and without a writer, a character device, a socket and a
// dangling link. A reader given one must fail at once without blocking.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumo::test {

struct SpecialPath {
    std::string what;
    std::filesystem::path path;
};

// Makes the paths in `folder` (short enough for a socket address) and keeps
// the FIFO writer and the socket open while it lives.
class NonRegularPaths {
public:
    explicit NonRegularPaths(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder / "folder");
        paths_.push_back({"folder", folder / "folder"});
        const auto lonely = folder / "fifo";
        ::mkfifo(lonely.c_str(), 0600);
        paths_.push_back({"FIFO with no writer", lonely});
        const auto held = folder / "held";
        ::mkfifo(held.c_str(), 0600);
        writer_ = ::open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a writer that never writes
        paths_.push_back({"FIFO with a silent writer", held});
        paths_.push_back({"character device", "/dev/zero"});
        const auto socketPath = folder / "sock";
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(socket_, 1);
        paths_.push_back({"socket", socketPath});
        const auto dangling = folder / "dangling";
        std::filesystem::create_symlink(folder / "nothing-here", dangling);
        paths_.push_back({"dangling link", dangling});
    }
    ~NonRegularPaths() {
        release();
        if (writer_ >= 0) ::close(writer_);
        if (socket_ >= 0) ::close(socket_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    NonRegularPaths(const NonRegularPaths&) = delete;
    NonRegularPaths& operator=(const NonRegularPaths&) = delete;

    const std::vector<SpecialPath>& paths() const { return paths_; }

    // Ends a read that blocked on one of the FIFOs: the one without a writer
    // gets one that closes at once, the held one gets bytes.
    void release() const {
        const int fd = ::open((folder_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        if (writer_ >= 0) {
            static const char bytes[4096] = {};
            [[maybe_unused]] const ssize_t n = ::write(writer_, bytes, sizeof bytes);
        }
    }

    // Runs `call` on a thread of its own; false when it has not returned
    // within `limit` (the FIFOs are then released so that it can end).
    bool returnsWithin(const std::function<void()>& call, std::chrono::milliseconds limit) const {
        std::packaged_task<void()> task(call);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool inTime = done.wait_for(limit) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) release();
        runner.join();
        return inTime;
    }

private:
    std::filesystem::path folder_;
    std::vector<SpecialPath> paths_;
    int writer_ = -1;
    int socket_ = -1;
};

// The threads of this process.
inline int ThreadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

}  // namespace lumo::test
