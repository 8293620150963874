// Film hash throughput: the reader threads and one reader, against sha1sum
// (the same SHA-1 work over the file) and `cat FILE > /dev/null` (the read
// limit), warm (the file in the page cache) and cold (its pages dropped
// before every pass). Each pass is a process of its own, timed from start
// to exit; the order alternates between rounds.
//   film_hash_bench [folder | FILE] [MiB] [rounds]     (/var/tmp 2048 3)
// With a folder, the file is made of random bytes in a scratch folder inside
// it and removed at the end; a FILE given is only read.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBasics.h"
#include "creator/core/engines/xFileHash.h"
#include "platform/DebugOutput.h"
#include "platform/Processors.h"

// posix_spawnp below hands this environment to every child, so the passes see the bench's own PATH
// and variables.
extern char** environ;

namespace {

using namespace lumo::bench;

// Writes `size` bytes of pseudo-random data from a fixed starting state, so every run makes the
// same file; O_EXCL makes it fail rather than overwrite a file already there.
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
        // The last block is cut to what is left: for 20 MiB the writes are 8, 8 and 4 MiB.
        const size_t n = size_t(std::min<int64_t>(size - done, int64_t(block.size() * 8)));
        ok = ::write(fd, block.data(), n) == ssize_t(n);
        done += int64_t(n);
    }
    // The fsync runs even after a failed write, and it leaves the pages clean, which DropCache
    // needs before POSIX_FADV_DONTNEED can evict them.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Drops the file's pages from the page cache (they are clean).
bool DropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Offset and length 0 cover the whole file, from its start to its end.
    const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// Share of the file's pages in the page cache, 0..1; -1 when unknown.
double CachedShare(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    double share = -1;
    // An empty file stays at -1, since there are no pages to count.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Mapping alone does not read the file, so mincore reports residency without bringing
        // pages in.
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const size_t page = size_t(::sysconf(_SC_PAGESIZE));
            // One entry per page, rounded up: a 10000-byte file with 4096-byte pages gives 3
            // entries.
            std::vector<unsigned char> resident((size_t(st.st_size) + page - 1) / page);
            // Only the lowest bit of each entry marks a resident page.
            if (::mincore(map, size_t(st.st_size), resident.data()) == 0)
                share = double(std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; })) /
                        double(resident.size());
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return share;
}

// One film hash in this process; prints the hash.
int HashPass(const std::string& path, bool multiThread) {
    // The callbacks may run on the hasher's threads, so `done` and `hash` are only touched under
    // this mutex, and the wait below ends on whichever callback fires first.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string hash;
    std::unique_ptr<xFileHash> hasher;
    const int code = xFileHash::create(
        hasher, lumo::Utf8ToUtf16(path),
        [&](const std::u16string&, int, bool error) {
            // Progress reports without an error are ignored; an error ends the wait with an empty
            // hash, which makes the pass exit 1.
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
    // The hasher is destroyed only after a callback has ended the wait.
    xFileHash::destroy(hasher);
    std::printf("%s\n", hash.c_str());
    return hash.empty() ? 1 : 0;
}

// Runs a program, its standard output into `output` (or to /dev/null);
// returns the seconds from start to exit, or -1, and in `cpu` the user and
// system seconds of the program.
double TimedRun(const std::vector<std::string>& argv, std::string* output, double* cpu) {
    // With no output wanted, the write end never reaches the child (O_CLOEXEC), so once the parent
    // closes it the read loop sees end-of-file at once and never touches the null `output`.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // posix_spawnp searches PATH for the program name and returns an error number instead of
    // setting errno; the clock starts just before it, so the time includes the program's start-up.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    char buffer[256];
    ssize_t n;
    if (output) output->clear();
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto t1 = std::chrono::steady_clock::now();
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // A signal or a non-zero exit status gives -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, t1);
}

// keepOutput picks a pipe for the program's standard output instead of /dev/null.
struct Pass {
    const char* name;
    std::vector<std::string> argv;
    bool keepOutput;
};

}  // namespace

int main(int argc, char** argv) {
    // The child mode: "threads" selects the multi-threaded hasher, any other word the one reader.
    if (argc == 4 && std::strcmp(argv[1], "--pass") == 0)
        return HashPass(argv[3], std::strcmp(argv[2], "threads") == 0);
    const std::string given = argc > 1 ? argv[1] : "/var/tmp";
    // Values below 1 are raised to 1; the MiB count only matters when a file is generated.
    const int64_t mib = argc > 2 ? std::max(1ll, std::atoll(argv[2])) : 2048;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    std::unique_ptr<ScratchFolder> scratch;
    std::string path = given;
    if (IsFolder(given)) {
        scratch = std::make_unique<ScratchFolder>(given, "film_hash_bench");
        if (!scratch->Ok()) return 1;
        path = scratch->File("film.bin");
        if (!MakeRandomFile(path, mib << 20)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    struct stat st {};
    // Catches both a path that does not exist and a given path that is neither a folder nor a
    // regular file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: no folder or file\n", path.c_str());
        return 1;
    }
    const int64_t size = st.st_size;
    const int processors = lumo::UsableProcessors();
    // Used only in the report.
    const int32_t readers = xFileHash::readerCount(size, true, processors);

    // The bench runs itself again in child mode, so each hash pass is a fresh process.
    const std::string self = "/proc/self/exe";
    const std::vector<Pass> passes = {
        {"threads", {self, "--pass", "threads", path}, true},
        {"one reader", {self, "--pass", "single", path}, true},
        {"sha1sum", {"sha1sum", path}, true},
        {"cat", {"cat", path}, false},
    };
    // Index 0 holds the warm times and index 1 the cold ones, matching the `cold` loop variable.
    std::map<std::string, std::vector<double>> seconds[2];     // warm, cold
    std::map<std::string, std::vector<double>> cpuSeconds[2];  // user + system
    std::map<std::string, std::string> outputs;
    const std::string loadBefore = LoadAverage();
    double coldShare = 0;
    for (int cold = 0; cold < 2; ++cold) {
        // Before the warm rounds the file is read once, untimed, to pull its pages into the cache.
        if (!cold && !ReadThrough(path)) {
            std::perror(path.c_str());
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < passes.size(); ++i) {
                // Even rounds run the passes in order, odd rounds reversed: in round 1, i = 0
                // picks "cat".
                const Pass& pass = passes[round % 2 == 0 ? i : passes.size() - 1 - i];
                if (cold) {
                    if (!DropCache(path)) {
                        std::perror(path.c_str());
                        return 1;
                    }
                    // The largest share left cached is kept; a -1 from CachedShare never raises it
                    // above 0.
                    coldShare = std::max(coldShare, CachedShare(path));
                }
                std::string out;
                double cpu = 0;
                const double s = TimedRun(pass.argv, pass.keepOutput ? &out : nullptr, &cpu);
                if (s < 0) {
                    std::fprintf(stderr, "%s failed\n", pass.name);
                    return 1;
                }
                seconds[cold][pass.name].push_back(s);
                cpuSeconds[cold][pass.name].push_back(cpu);
                // sha1sum prints its 40 hex digits before the file name, so the first 40
                // characters are the hash; only the last round's output is kept.
                if (pass.keepOutput) outputs[pass.name] = out.substr(0, 40);
            }
        }
    }
    // Only the two film hash passes are compared; sha1sum's output is not checked against them.
    if (outputs["one reader"] != outputs["threads"]) {
        std::fprintf(stderr, "the film hashes differ\n");
        return 1;
    }

    std::printf("film hash: %s, %.0f MB, piece %d bytes, %d rounds, order alternated, load %s -> %s\n", given.c_str(),
                double(size) / 1e6, xFileHash::pieceSize(size), rounds, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("processors: %d, readers: %d plus the remainder reader; film hash %s\n", processors, readers,
                outputs["threads"].c_str());
    // The note appears only when more than 5 % of the pages survived a drop.
    if (coldShare > 0.05)
        std::printf("note: up to %.0f %% of the file stayed cached before a cold pass\n", coldShare * 100);
    for (int cold = 0; cold < 2; ++cold) {
        auto& s = seconds[cold];
        std::printf("%s:\n  %-11s %9s %9s %9s %9s\n", cold ? "cold (pages dropped before each pass)" : "warm", "pass",
                    "min s", "median s", "MB/s", "CPU s");
        for (const Pass& pass : passes)
            std::printf("  %-11s %9.3f %9.3f %9.0f %9.3f\n", pass.name, Min(s[pass.name]), Median(s[pass.name]),
                        double(size) / 1e6 / Median(s[pass.name]), Median(cpuSeconds[cold][pass.name]));
        // A ratio above 1 means the film hash pass is slower than that anchor.
        for (const char* anchor : {"sha1sum", "cat"})
            for (const char* name : {"threads", "one reader"})
                std::printf("  %-10s / %-7s: min %.2f, median %.2f\n", name, anchor, Min(s[name]) / Min(s[anchor]),
                            Median(s[name]) / Median(s[anchor]));
    }
    return 0;
}
