#pragma once
// Keeps every CPU outside the benchmark's own affinity mask busy: one
// spinning child process pinned to each, ended when the object goes. With
// the benchmark run under `taskset -c 0-3`, the other cores of the machine
// are loaded while the measured work keeps its four.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lumo::bench {

class BusyOtherCores {
public:
    explicit BusyOtherCores(bool busy) {
        if (!busy) return;
        cpu_set_t own;
        CPU_ZERO(&own);
        if (::sched_getaffinity(0, sizeof own, &own) != 0) return;
        const long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
        for (int cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &own)) continue;
            const pid_t pid = ::fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) spinners_.push_back(pid);
        }
    }
    ~BusyOtherCores() {
        for (const pid_t pid : spinners_) ::kill(pid, SIGKILL);
        for (const pid_t pid : spinners_) ::waitpid(pid, nullptr, 0);
    }
    BusyOtherCores(const BusyOtherCores&) = delete;
    BusyOtherCores& operator=(const BusyOtherCores&) = delete;

    int count() const { return int(spinners_.size()); }

private:
    std::vector<pid_t> spinners_;
};

}  // namespace lumo::bench
