// The processors a process may use (affinity mask, cgroup CPU quota), the
// split of a conversion's threads and the background thread priority.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Processors.h"
#include "tests/common/FilterHarness.h"

namespace fs = std::filesystem;
using namespace lumo;

namespace {

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Runs `body` on a thread of its own, so that its affinity, cgroup and
// priority stay there.
template <typename Body>
void OnOwnThread(Body body) {
    std::thread t(body);
    t.join();
}

// The first `n` CPUs of the calling thread's mask; false when it has fewer.
bool PinToFirst(int n) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < n) return false;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    return ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

int NiceOf(pid_t tid) { return ::getpriority(PRIO_PROCESS, id_t(tid)); }

}  // namespace

TEST(Processors, CpuMaxAndCfsTexts) {
    struct Row {
        const char* text;
        std::optional<double> cpus;
    } rows[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2.0},   {"150000 100000", 1.5},
        {"50000 100000", 0.5},          {"max", std::nullopt},      {"", std::nullopt},
        {"x 100000", std::nullopt},     {"100000 0", std::nullopt}, {"-1 100000", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(cpus::QuotaOfCpuMax(r.text), r.cpus) << '"' << r.text << '"';
    EXPECT_EQ(cpus::QuotaOfCfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(cpus::QuotaOfCfs("300000\n", "100000\n"), 3.0);
    EXPECT_EQ(cpus::QuotaOfCfs("", "100000"), std::nullopt);
}

TEST(Processors, AffinityWithinTheQuota) {
    struct Row {
        int affinity;
        std::optional<double> quota;
        int usable;
    } rows[] = {{15, std::nullopt, 15}, {15, 2.0, 2},         {4, 2.0, 2}, {2, 4.0, 2}, {8, 1.5, 2}, {8, 0.2, 1},
                {8, 2.005, 2},          {0, std::nullopt, 1}, {16, 3.5, 4}};
    for (const Row& r : rows) EXPECT_EQ(cpus::ProcessorsWithin(r.affinity, r.quota), r.usable) << r.affinity << " CPUs";
}

// Cgroup folders laid out as the kernel mounts them, under a scratch root.
TEST(Processors, QuotaOfTheCgroupAndItsAncestors) {
    const fs::path root = test::ScratchDir("processors-cgroups");
    // Unified hierarchy: the parent holds 2 CPUs, the process's group none.
    Write(root / "v2/user.slice/cpu.max", "200000 100000\n");
    Write(root / "v2/user.slice/app.scope/cpu.max", "max 100000\n");
    EXPECT_EQ(cpus::CgroupQuota((root / "v2").string(), "0::/user.slice/app.scope\n"), 2.0);
    // The group's own quota when it is the smaller.
    Write(root / "v2b/a/cpu.max", "400000 100000\n");
    Write(root / "v2b/a/b/cpu.max", "150000 100000\n");
    EXPECT_EQ(cpus::CgroupQuota((root / "v2b").string(), "0::/a/b\n"), 1.5);
    // Hybrid: v1 controllers beside the unified one mounted at unified/.
    Write(root / "hy/cpu/box/cpu.cfs_quota_us", "300000\n");
    Write(root / "hy/cpu/box/cpu.cfs_period_us", "100000\n");
    Write(root / "hy/unified/cpu.stat", "");
    EXPECT_EQ(cpus::CgroupQuota((root / "hy").string(), "4:memory:/m\n1:cpu:/box\n0::/\n"), 3.0);
    // v1 with cpu and cpuacct mounted together.
    Write(root / "v1/cpu,cpuacct/job/cpu.cfs_quota_us", "100000\n");
    Write(root / "v1/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cpus::CgroupQuota((root / "v1").string(), "2:cpu,cpuacct:/job\n"), 1.0);
    // No limit anywhere, or nothing readable.
    Write(root / "free/cpu.max", "max 100000\n");
    EXPECT_EQ(cpus::CgroupQuota((root / "free").string(), "0::/\n"), std::nullopt);
    EXPECT_EQ(cpus::CgroupQuota((root / "none").string(), "0::/gone\n1:cpu:/gone\n"), std::nullopt);
    EXPECT_EQ(cpus::CgroupQuota((root / "v2").string(), "garbage\n"), std::nullopt);
    fs::remove_all(root);
}

// As under `taskset -c 0-3`: the thread's mask decides, and a conversion's
// decoder and encoder threads together fit it.
TEST(Processors, FollowTheAffinityMask) {
    OnOwnThread([] {
        if (!PinToFirst(4)) GTEST_SKIP() << "fewer than 4 CPUs";
        const int usable = UsableProcessors();
        EXPECT_GE(usable, 1);
        EXPECT_LE(usable, 4);
        const ConversionThreads split = SplitConversionThreads(usable);
        EXPECT_LE(split.decoder + split.encoder, std::max(2, usable));
        ASSERT_TRUE(PinToFirst(1));
        EXPECT_EQ(UsableProcessors(), 1);
    });
}

TEST(Processors, ConversionThreadsFitTheProcessors) {
    for (int n = 1; n <= 64; ++n) {
        const ConversionThreads t = SplitConversionThreads(n);
        EXPECT_GE(t.decoder, 1);
        EXPECT_LE(t.decoder, 8);
        EXPECT_GE(t.encoder, 1);
        EXPECT_LE(t.decoder + t.encoder, std::max(2, n)) << n;
        if (n >= 2) { EXPECT_EQ(t.decoder + t.encoder, n) << n; }
        EXPECT_GE(t.encoder, t.decoder) << n;  // the encoder does most of the work
    }
    struct Row {
        int processors, decoder, encoder;
    } rows[] = {{1, 1, 1}, {2, 1, 1}, {3, 1, 2}, {4, 2, 2}, {8, 2, 6}, {15, 3, 12}, {64, 8, 56}};
    for (const Row& r : rows) {
        const ConversionThreads t = SplitConversionThreads(r.processors);
        EXPECT_EQ(t.decoder, r.decoder) << r.processors;
        EXPECT_EQ(t.encoder, r.encoder) << r.processors;
    }
}

// A real cgroup with a quota of 2 CPUs, where this process may make one (a
// v1 "cpu" hierarchy it can write, as root on a system with it mounted).
TEST(Processors, FollowARealCgroupQuota) {
    const fs::path cpu = "/sys/fs/cgroup/cpu";
    const fs::path group = cpu / ("lumo-test-" + std::to_string(::getpid()));
    std::error_code ec;
    if (!fs::exists(cpu / "tasks") || ::access((cpu / "tasks").c_str(), W_OK) != 0 || !fs::create_directory(group, ec))
        GTEST_SKIP() << "no writable v1 cpu hierarchy here; the quota is covered by the folder layouts";
    std::ofstream(group / "cpu.cfs_period_us") << "100000\n";
    std::ofstream(group / "cpu.cfs_quota_us") << "200000\n";
    OnOwnThread([&] {
        int before = UsableProcessors();
        {
            std::ofstream tasks(group / "tasks");
            tasks << ::gettid() << "\n";
        }
        EXPECT_EQ(UsableProcessors(), std::min(before, 2));
        std::ofstream back(cpu / "tasks");
        back << ::gettid() << "\n";
    });
    fs::remove(group, ec);
}

TEST(Processors, BackgroundThreadsRunBelowTheMainThread) {
    const int main = NiceOf(::getpid());
    const int wanted = std::min(19, main + kBackgroundNiceStep);
    OnOwnThread([&] {
        LowerThisThread();
        EXPECT_EQ(NiceOf(::gettid()), wanted);
        LowerThisThread();  // no lower the second time
        EXPECT_EQ(NiceOf(::gettid()), wanted);
        int child = 0;
        std::thread([&] { child = NiceOf(::gettid()); }).join();
        EXPECT_EQ(child, wanted);  // what the codecs start inherits it
    });
    EXPECT_EQ(NiceOf(::getpid()), main);
}
