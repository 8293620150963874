// Marks and reads one 1920x1080 picture with picmark, next to one plain
// libjpeg decode and encode of the same picture, and prints the times as
// ratios. Each pass runs in a process of its own (nothing warm is shared),
// the order of the passes turns every round, and medians are reported.
// The files lie in memory (/dev/shm) unless a folder is named, so that the
// disk's sync time does not hide the work.
//   picmark_bench [rounds] [folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestPictures.h"
#include "picmark.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kPayload[] = "0123456789ABCDEF0123456789ABCDEF012345670A1F";
constexpr int kPayloadLength = 44;

enum class Pass { Mark, Read, Plain, WarmMark };
const char* Name(Pass p) {
    switch (p) {
    case Pass::Mark: return "mark (Encode)";
    case Pass::Read: return "read (Decode)";
    case Pass::Plain: return "plain decode+encode";
    case Pass::WarmMark: return "mark, third in process";
    }
    return "";
}

struct Files {
    std::string source, marked, out, plain;
};

// What a plain re-save costs: the file read, decoded to RGB, encoded at
// quality 90 and written, as Encode reads and writes it.
bool PlainRoundTrip(const std::string& from, const std::string& to) {
    lumo::test::Picture picture;
    return lumo::test::ReadJpeg(from, picture) && lumo::test::WriteJpeg(to, picture, 90);
}

// Runs one pass and returns 0 on success.
int RunPass(Pass pass, const Files& f) {
    switch (pass) {
    case Pass::Mark: return Encode(f.source.c_str(), f.out.c_str(), nullptr, kPayload, kPayloadLength, 30.0f);
    case Pass::Read: {
        char buffer[44] = {};
        const int rc = Decode(f.marked.c_str(), buffer, sizeof buffer);
        return rc == 0 && std::memcmp(buffer, kPayload, kPayloadLength) == 0 ? 0 : 1;
    }
    case Pass::Plain: return PlainRoundTrip(f.source, f.plain) ? 0 : 1;
    case Pass::WarmMark: return RunPass(Pass::Mark, f);
    }
    return 1;
}

struct Timing {
    double wall = -1;  // seconds, measured in the child around the pass
    double cpu = -1;   // user + system seconds of the whole child
};

// Forks a process for the pass and returns its times (wall -1 on failure).
Timing TimedInChild(Pass pass, const Files& f) {
    Timing t;
    int fds[2];
    if (::pipe(fds) != 0) return t;
    const pid_t pid = ::fork();
    if (pid < 0) return t;
    if (pid == 0) {
        ::close(fds[0]);
        // A process that marks many pictures keeps its layout and buffers:
        // two untimed calls first.
        for (int k = 0; pass == Pass::WarmMark && k < 2; ++k)
            if (RunPass(pass, f) != 0) ::_exit(1);
        const auto t0 = Clock::now();
        const int rc = RunPass(pass, f);
        const double s = rc == 0 ? std::chrono::duration<double>(Clock::now() - t0).count() : -1.0;
        const ssize_t n = ::write(fds[1], &s, sizeof s);
        ::_exit(n == sizeof s ? 0 : 1);
    }
    ::close(fds[1]);
    if (::read(fds[0], &t.wall, sizeof t.wall) != sizeof t.wall) t.wall = -1;
    ::close(fds[0]);
    int status = 0;
    struct rusage usage;
    if (::wait4(pid, &status, 0, &usage) == pid)
        t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const fs::path folder = argc > 2                       ? fs::path(argv[2])
                            : fs::is_directory("/dev/shm") ? fs::path("/dev/shm/picmark_bench")
                                                           : fs::path("/var/tmp/picmark_bench");
    fs::remove_all(folder);
    fs::create_directories(folder);
    Files f{(folder / "source.jpg").string(), (folder / "marked.jpg").string(), (folder / "out.jpg").string(),
            (folder / "plain.jpg").string()};
    if (!lumo::test::WriteJpeg(f.source, lumo::test::NaturalPicture(1920, 1080, 7u), 90)) {
        std::fprintf(stderr, "cannot write %s\n", f.source.c_str());
        return 1;
    }
    // The picture the read passes decode, marked in a process of its own.
    Files setup = f;
    setup.out = f.marked;
    if (TimedInChild(Pass::Mark, setup).wall < 0) {
        std::fprintf(stderr, "marking failed\n");
        return 1;
    }
    std::printf("picture: 1920x1080 gradients, texture and noise, quality 90 4:2:0, %ju bytes; payload %d bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(f.source)), kPayloadLength);
    std::printf("%d rounds, each pass in its own process, the order turning every round; files in %s\n", rounds,
                folder.c_str());

    const Pass passes[] = {Pass::Mark, Pass::Read, Pass::Plain, Pass::WarmMark};
    constexpr int kPasses = 4;
    std::vector<double> wall[kPasses], cpu[kPasses];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kPasses; ++k) {
            const int i = (r % 2 ? kPasses - 1 - k + r : k + r) % kPasses;  // forwards and backwards, shifted
            const Timing t = TimedInChild(passes[i], f);
            if (t.wall < 0) {
                std::fprintf(stderr, "%s failed in round %d\n", Name(passes[i]), r);
                return 1;
            }
            wall[i].push_back(t.wall);
            cpu[i].push_back(t.cpu);
        }
    }
    for (int i = 0; i < kPasses; ++i) {
        std::printf("%-24s: median %6.1f ms wall", Name(passes[i]), Median(wall[i]) * 1e3);
        if (passes[i] != Pass::WarmMark) std::printf(", %6.1f ms CPU", Median(cpu[i]) * 1e3);
        std::printf(" (wall:");
        for (double s : wall[i]) std::printf(" %.1f", s * 1e3);
        std::printf(")\n");
    }
    const double plainWall = Median(wall[2]), plainCpu = Median(cpu[2]);
    std::printf("%-24s: %.2f wall, %.2f CPU\n", "mark / plain", Median(wall[0]) / plainWall, Median(cpu[0]) / plainCpu);
    std::printf("%-24s: %.2f wall, %.2f CPU\n", "read / plain", Median(wall[1]) / plainWall, Median(cpu[1]) / plainCpu);
    std::printf("%-24s: %.2f wall, %.2f CPU\n", "mark + read / plain", (Median(wall[0]) + Median(wall[1])) / plainWall,
                (Median(cpu[0]) + Median(cpu[1])) / plainCpu);
    std::printf("%-24s: %.2f wall\n", "third mark / plain", Median(wall[3]) / plainWall);
    fs::remove_all(folder);
    return 0;
}
