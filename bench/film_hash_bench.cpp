// Film hash throughput: one reader, the reader threads, and sha1sum over the
// same file, each pass in its own process, the page cache warm.
//   film_hash_bench FILE     (FILE is made of 2 GiB of random bytes if missing)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "creator/core/xFileHash.h"
#include "platform/DebugOutput.h"

extern char** environ;

namespace {

constexpr int64_t kDefaultSize = int64_t(2) << 30;
constexpr int kRounds = 3;

bool MakeRandomFile(const std::string& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<uint64_t> block(1 << 20);  // 8 MiB
    uint64_t state = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (int64_t done = 0; ok && done < size;) {
        for (uint64_t& w : block) {  // splitmix64
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = z ^ (z >> 31);
        }
        const size_t n = size_t(std::min<int64_t>(size - done, int64_t(block.size() * 8)));
        ok = ::write(fd, block.data(), n) == ssize_t(n);
        done += int64_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Reads the whole file once so every pass finds it in the page cache.
bool WarmCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(8 << 20);
    ssize_t r;
    while ((r = ::read(fd, buffer.data(), buffer.size())) > 0) {}
    ::close(fd);
    return r == 0;
}

// One film hash in this process; prints the hash.
int HashPass(const std::string& path, bool multiThread) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string hash;
    std::unique_ptr<xFileHash> hasher;
    const int code = xFileHash::create(
        hasher, lumo::Utf8ToUtf16(path),
        [&](const std::u16string&, int, bool error) {
            if (!error) return;
            const std::lock_guard<std::mutex> guard(mutex);
            done = true;
            ended.notify_all();
        },
        [&](const std::u16string&, const std::string& h) {
            const std::lock_guard<std::mutex> guard(mutex);
            hash = h;
            done = true;
            ended.notify_all();
        },
        multiThread);
    if (code != 0) {
        std::fprintf(stderr, "xFileHash::create: %d\n", code);
        return 1;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return done; });
    }
    xFileHash::destroy(hasher);
    std::printf("%s\n", hash.c_str());
    return hash.empty() ? 1 : 0;
}

// Runs a program, its standard output into `output`; returns the seconds
// from start to exit, or -1.
double TimedRun(const std::vector<std::string>& argv, std::string* output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    char buffer[256];
    ssize_t n;
    output->clear();
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--pass") == 0)
        return HashPass(argv[3], std::strcmp(argv[2], "threaded") == 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::printf("making %s: %lld bytes of random data\n", path.c_str(), static_cast<long long>(kDefaultSize));
        if (!MakeRandomFile(path, kDefaultSize) || ::stat(path.c_str(), &st) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    if (!WarmCache(path)) {
        std::perror(path.c_str());
        return 1;
    }
    const int64_t size = st.st_size;
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t readers = xFileHash::readerCount(size, true, processors);

    const std::string self = "/proc/self/exe";
    const std::vector<std::pair<std::string, std::vector<std::string>>> passes = {
        {"film hash, 1 reader", {self, "--pass", "single", path}},
        {"film hash, threads", {self, "--pass", "threaded", path}},
        {"sha1sum", {"sha1sum", path}},
    };
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::string> outputs;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < passes.size(); ++i) {
            const auto& pass = passes[round % 2 == 0 ? i : passes.size() - 1 - i];
            std::string out;
            const double s = TimedRun(pass.second, &out);
            if (s < 0) {
                std::fprintf(stderr, "%s failed\n", pass.first.c_str());
                return 1;
            }
            seconds[pass.first].push_back(s);
            outputs[pass.first] = out;
        }
    }
    if (outputs["film hash, 1 reader"] != outputs["film hash, threads"]) {
        std::fprintf(stderr, "the film hashes differ\n");
        return 1;
    }

    std::printf("file: %s, %.0f MB, piece %d bytes\n", path.c_str(), double(size) / 1e6, xFileHash::pieceSize(size));
    std::printf("processors: %d, readers: %d plus the remainder reader\n", processors, readers);
    std::printf("film hash: %s", outputs["film hash, threads"].c_str());
    std::map<std::string, double> rate;
    for (const auto& pass : passes) {
        std::vector<double> s = seconds[pass.first];
        std::sort(s.begin(), s.end());
        rate[pass.first] = double(size) / 1e6 / s[s.size() / 2];
        std::printf("%-20s: median %.3f s (of %d)  %.0f MB/s\n", pass.first.c_str(), s[s.size() / 2], kRounds,
                    rate[pass.first]);
    }
    std::printf("threads against sha1sum: %.2fx (goal 2x on 4 or more processors)\n",
                rate["film hash, threads"] / rate["sha1sum"]);
    return 0;
}
