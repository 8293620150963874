#pragma once
// The processors this process may use, and the priority of background
// threads. Thread count choices take UsableProcessors(), never the machine's
// processor count: a process pinned to some CPUs or held to a CPU quota runs
// on no more than that.
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// The CPUs of the calling thread's affinity mask, within its cgroup's CPU
// quota (rounded up); at least 1. Read afresh on every call.
int UsableProcessors();

// Gives the calling thread a nice value below the main thread's (higher by
// kBackgroundNiceStep, at most 19), so that a thread doing long work never
// holds up the window. Threads it starts afterwards, the codecs' own among
// them, inherit the value. Does nothing when the thread is already as low.
constexpr int kBackgroundNiceStep = 5;
void LowerThisThread();

// A conversion's `processors` shared between its video decoder and its
// video encoder: from 4 on, a quarter (at least 2, so that decoding runs on
// frame threads beside an encoder that waits for each picture, at most 8)
// decodes and the rest encodes; below 4 one decodes. Together no more than
// `processors` (but one each at least).
struct ConversionThreads {
    int decoder = 1;
    int encoder = 1;
};
ConversionThreads SplitConversionThreads(int processors);

namespace cpus {

// A cgroup v2 "cpu.max" text ("max 100000", "200000 100000"): the quota in
// CPUs, or none when unlimited or unreadable.
std::optional<double> QuotaOfCpuMax(std::string_view text);
// A cgroup v1 pair of cpu.cfs_quota_us and cpu.cfs_period_us texts.
std::optional<double> QuotaOfCfs(std::string_view quota, std::string_view period);
// The smallest quota on the path of a cgroup and its ancestors, read from
// the hierarchies mounted under `root` ("/sys/fs/cgroup" on a system):
// `cgroups` is the text of /proc/<pid>/cgroup. Both the unified hierarchy
// (at `root` or `root`/unified) and the v1 "cpu" controller are read.
std::optional<double> CgroupQuota(const std::string& root, std::string_view cgroups);
// `affinity` CPUs within `quota` CPUs (rounded up), at least 1.
int ProcessorsWithin(int affinity, std::optional<double> quota);

}  // namespace cpus
}  // namespace lumo
