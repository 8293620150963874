/*
 * Works out how many processors the process may use. It takes the CPU count of the affinity mask
 * and lowers it to the tightest CPU quota found in the thread's cgroups. Each level from the
 * thread's cgroup up to the root is checked, using cgroup v2 cpu.max or the v1 cfs files.
 * UsableProcessors combines the two. SplitConversionThreads divides the count between decoding and
 * encoding, and LowerThisThread renices the calling thread relative to the main thread.
 */
#include "platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace lumo {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Accepts only a whole integer after trimming; "max", an empty string or trailing text gives
// nullopt.
std::optional<long long> Number(std::string_view s) {
    s = Trimmed(s);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Gives quota over period as a number of CPUs; for example, 150000 over 100000 gives 1.5. A
// missing or non-positive value means no limit.
std::optional<double> Quota(std::optional<long long> quota, std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return double(*quota) / double(*period);
}

void KeepSmaller(std::optional<double>& kept, std::optional<double> q) {
    if (q && (!kept || *q < *kept)) kept = q;
}

// `path` and each of its ancestors up to the hierarchy's root, under `mount`.
template <typename ReadQuota>
void WalkUp(const std::string& mount, std::string path, std::optional<double>& kept, ReadQuota read) {
    for (;;) {
        KeepSmaller(kept, read(mount + path));
        // For "/a/b" the reads are "/a/b", then "/a", then "" (the mount itself), after which the
        // walk stops.
        if (path.empty() || path == "/") return;
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

int AffinityCount() {
    // Masks larger than the default set are asked for in growing sizes.
    for (int cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
        const size_t size = CPU_ALLOC_SIZE(cpus);
        std::vector<unsigned char> bytes(size);
        auto* set = reinterpret_cast<cpu_set_t*>(bytes.data());
        if (::sched_getaffinity(0, size, set) == 0) return CPU_COUNT_S(size, set);
        if (errno != EINVAL) break;
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

namespace cpus {

std::optional<double> QuotaOfCpuMax(std::string_view text) {
    text = Trimmed(text);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;  // "max" alone, or nothing
    // A first field of "max", as in "max 100000", means no limit.
    if (text.substr(0, space) == "max") return std::nullopt;
    return Quota(Number(text.substr(0, space)), Number(text.substr(space + 1)));
}

std::optional<double> QuotaOfCfs(std::string_view quota, std::string_view period) {
    return Quota(Number(quota), Number(period));
}

std::optional<double> CgroupQuota(const std::string& root, std::string_view cgroups) {
    std::optional<double> kept;
    std::istringstream lines{std::string(cgroups)};
    std::string line;
    while (std::getline(lines, line)) {
        // "id:controllers:path"
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // An empty controller list marks the v2 unified hierarchy, which may be mounted at root or
        // at root/unified; both are tried.
        if (controllers.empty()) {
            for (const char* mount : {"", "/unified"})
                WalkUp(root + mount, path, kept,
                       [](const std::string& dir) { return QuotaOfCpuMax(ReadText(dir + "/cpu.max")); });
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // The v1 cpu controller may be mounted under any of these names, so all are walked. A
        // missing file yields no quota, not an error.
        for (const std::string& mount : {root + "/cpu", root + "/cpu,cpuacct", root + "/cpuacct,cpu"})
            WalkUp(mount, path, kept, [](const std::string& dir) {
                return QuotaOfCfs(ReadText(dir + "/cpu.cfs_quota_us"), ReadText(dir + "/cpu.cfs_period_us"));
            });
    }
    return kept;
}

// For example, affinity 8 with quota 2.005 gives ceil(1.995) = 2, a quota of 0.5 still gives 1,
// and no quota keeps all 8.
int ProcessorsWithin(int affinity, std::optional<double> quota) {
    int n = std::max(1, affinity);
    // A quota a hair above a whole number (rounding in the kernel's units)
    // does not buy one more CPU.
    if (quota) n = std::min(n, std::max(1, int(std::ceil(*quota - 0.01))));
    return n;
}

}  // namespace cpus

int UsableProcessors() {
    // The per-thread list comes first; when it is missing or empty, the process's list is read
    // instead.
    std::string cgroups = ReadText("/proc/thread-self/cgroup");
    if (cgroups.empty()) cgroups = ReadText("/proc/self/cgroup");
    return cpus::ProcessorsWithin(AffinityCount(), cpus::CgroupQuota("/sys/fs/cgroup", cgroups));
}

ConversionThreads SplitConversionThreads(int processors) {
    ConversionThreads t;
    // From 4 processors up, decoding gets a quarter of them, clamped to 2..8, and encoding gets
    // the rest. For example, 16 gives 4 and 12, 40 gives 8 and 32, and 3 gives 1 and 2.
    t.decoder = processors >= 4 ? std::clamp(processors / 4, 2, 8) : 1;
    t.encoder = std::max(1, processors - t.decoder);
    return t;
}

void LowerThisThread() {
    const id_t self = id_t(::gettid());
    // getpriority may legitimately return -1, so errno is cleared first and any error aborts
    // without changing priority.
    errno = 0;
    const int main = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (errno != 0) return;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno != 0) return;
    const int wanted = std::min(19, main + kBackgroundNiceStep);
    // Higher nice values mean lower priority, capped at 19. The thread is only moved down, never
    // raised above its current niceness.
    if (current < wanted) ::setpriority(PRIO_PROCESS, self, wanted);
}

}  // namespace lumo
