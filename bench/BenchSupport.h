#pragma once
// Pieces shared by the benchmark programs: the command line, one process per
// pass with the order alternated between rounds, a file sink with staged
// positioned writes, the synthetic packets and the writer-only pass the mux
// benchmarks compare with.
//
//   <bench> [folder] [packet KiB] [MiB] [rounds]   (/var/tmp 16 512 5)
//
// Each pass runs in a child (the program itself with "--pass NAME"), so no
// pass inherits the page cache and allocator state of another. A folder
// argument is never written into itself: the run makes a scratch folder of
// its own inside it and removes only that.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "muxfilter/JRFChunkWriter.h"
#include "muxfilter/JRFStagedByteStream.h"

namespace lumo::bench {

struct Args {
    std::string folder = "/var/tmp";
    uint32_t packetSize = 16 * 1024;
    uint64_t mib = 512;
    int rounds = 5;
    std::string pass;  // set in a child
    // Called by a pass with its output file before it is removed (may be empty).
    std::function<void(const char* pass, const std::string& file)> reportOutput;
};

// A pass: the work a child times; returns seconds, or a negative value.
struct Pass {
    const char* name;
    std::function<double(const Args&)> run;
};

inline Args ParseArgs(int argc, char** argv) {
    Args a;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pass") == 0 && i + 1 < argc) a.pass = argv[++i];
        else rest.emplace_back(argv[i]);
    }
    if (rest.size() > 0) a.folder = rest[0];
    if (rest.size() > 1) a.packetSize = uint32_t(std::stoul(rest[1]) * 1024);
    if (rest.size() > 2) a.mib = std::stoull(rest[2]);
    if (rest.size() > 3) a.rounds = std::max(3, std::stoi(rest[3]));
    return a;
}

// A pass started in a child process (the program itself), its output read
// from `out`.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

inline Child StartChild(const Args& a, const char* pass) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const std::string kib = std::to_string(a.packetSize / 1024), mib = std::to_string(a.mib);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const char* argv[] = {"bench", "--pass", pass, a.folder.c_str(), kib.c_str(), mib.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        std::_Exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// Waits for a child of StartChild and reads the seconds it printed (-1 when
// it failed); `maxRssKiB`, when given, gets the peak resident size of the
// child and of the processes it waited for.
inline double FinishChild(const Child& c, long* maxRssKiB = nullptr) {
    if (c.pid < 0) return -1;
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(c.out);
    int status = 0;
    rusage usage{};
    ::wait4(c.pid, &status, 0, &usage);
    if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtod(out.c_str(), nullptr);
}

// Runs one pass in a child process and reads the seconds it prints.
inline double RunChild(const Args& a, const char* pass, long* maxRssKiB = nullptr) {
    return FinishChild(StartChild(a, pass), maxRssKiB);
}

// In a child (a "--pass" argument): runs the pass it names and prints its
// seconds; the process's exit code, or -1 when no pass was asked for.
inline int RunAskedPass(const Args& a, const std::vector<Pass>& passes) {
    if (a.pass.empty()) return -1;
    for (const Pass& p : passes) {
        if (a.pass != p.name) continue;
        const double s = p.run(a);
        if (s < 0) return 1;
        std::printf("%.9f\n", s);
        return 0;
    }
    std::fprintf(stderr, "no pass %s\n", a.pass.c_str());
    return 2;
}

// The benchmark's main: in a child, runs the pass it names; else runs every
// pass once a round, forwards in even rounds and backwards in odd ones, the
// scratch folder settled before each, and prints min and median of each and
// their ratios to the first pass. `prepare`, when given, runs once in the
// parent before the rounds, with the folder the children get.
inline int Main(int argc, char** argv, const char* title, const std::vector<Pass>& passes,
                const std::function<bool(const Args&)>& prepare = {}) {
    Args a = ParseArgs(argc, argv);
    if (const int code = RunAskedPass(a, passes); code >= 0) return code;
    // The children get a scratch folder inside a folder argument (a file
    // argument is the input of the passes and goes to them as it is).
    const std::string given = a.folder;
    std::unique_ptr<ScratchFolder> scratch;
    if (IsFolder(a.folder)) {
        scratch = std::make_unique<ScratchFolder>(a.folder, "bench");
        if (!scratch->Ok()) return 1;
        a.folder = scratch->Path();
    }
    if (prepare && !prepare(a)) return 1;
    const std::string loadBefore = LoadAverage();
    std::vector<std::vector<double>> times(passes.size());
    for (int r = 0; r < a.rounds; ++r) {
        for (size_t k = 0; k < passes.size(); ++k) {
            const size_t i = r % 2 ? passes.size() - 1 - k : k;
            if (scratch) SettleFolder(a.folder);
            const double s = RunChild(a, passes[i].name);
            if (s < 0) {
                std::fprintf(stderr, "pass %s failed\n", passes[i].name);
                return 1;
            }
            times[i].push_back(s);
        }
    }
    const double mb = double(a.mib) * 1024 * 1024 / 1e6;
    std::printf("%s: %s, %u KiB packets, %llu MiB, %d rounds, order alternated, load %s -> %s\n", title, given.c_str(),
                a.packetSize / 1024, static_cast<unsigned long long>(a.mib), a.rounds, loadBefore.c_str(),
                LoadAverage().c_str());
    std::printf("  %-10s %10s %10s %10s\n", "pass", "min s", "median s", "MB/s");
    for (size_t i = 0; i < passes.size(); ++i) {
        const double m = Median(times[i]);
        std::printf("  %-10s %10.4f %10.4f %10.1f\n", passes[i].name,
                    *std::min_element(times[i].begin(), times[i].end()), m, mb / m);
    }
    for (size_t i = 1; i < passes.size(); ++i) {
        const double minRatio =
            *std::min_element(times[i].begin(), times[i].end()) / *std::min_element(times[0].begin(), times[0].end());
        std::printf("  %s / %s: min %.3f, median %.3f\n", passes[i].name, passes[0].name, minRatio,
                    Median(times[i]) / Median(times[0]));
    }
    return 0;
}

// ---- files ----

inline HRESULT WriteError() { return errno == ENOSPC ? E_DISK_FULL : E_FAIL; }

// Positioned writes into a file: one pwrite, or one pwritev for a gathered
// write, resumed after a short write.
class FileSink {
public:
    static constexpr size_t kMaxSpans = 8;

    explicit FileSink(int fd) : fd_(fd) {}

    HRESULT Write(uint64_t position, uint32_t length, const uint8_t* data) {
        while (length) {
            const ssize_t r = ::pwrite(fd_, data, length, off_t(position));
            if (r <= 0) return WriteError();
            data += r;
            position += uint64_t(r);
            length -= uint32_t(r);
        }
        return S_OK;
    }

    HRESULT WriteV(uint64_t position, const JRFByteSpan* spans, size_t count) {
        if (count == 1) return Write(position, spans[0].length, spans[0].data);
        if (count > kMaxSpans)
            return WriteSpansInTurn(position, spans, count,
                                    [this](uint64_t p, uint32_t n, const uint8_t* d) { return Write(p, n, d); });
        iovec v[kMaxSpans];
        size_t n = 0;
        for (size_t i = 0; i < count; ++i)
            if (spans[i].length) v[n++] = {const_cast<uint8_t*>(spans[i].data), spans[i].length};
        iovec* p = v;
        while (n) {
            const ssize_t r = ::pwritev(fd_, p, int(n), off_t(position));
            if (r <= 0) return WriteError();
            position += uint64_t(r);
            // Resume after a short write.
            for (size_t done = size_t(r); done;) {
                const size_t step = std::min(done, p->iov_len);
                p->iov_base = static_cast<uint8_t*>(p->iov_base) + step;
                p->iov_len -= step;
                done -= step;
                if (p->iov_len == 0) {
                    ++p;
                    --n;
                }
            }
        }
        return S_OK;
    }

private:
    int fd_;
};

class FileByteStream : public CJRFByteStream {
public:
    explicit FileByteStream(int fd) : file_(fd) {}
    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override {
        return file_.Write(position, length, data);
    }
    HRESULT writev(uint64_t position, const JRFByteSpan* spans, size_t count) override {
        return file_.WriteV(position, spans, count);
    }

private:
    FileSink file_;
};

// The file sink the writer passes use: sequential small writes staged and
// stored together.
class StagedFile {
public:
    explicit StagedFile(int fd) : file_(fd), staged_(&file_) {}
    CJRFByteStream& Stream() { return staged_; }

private:
    FileByteStream file_;
    CJRFStagedByteStream staged_;
};

// A new file of the pass; -1 after a message.
inline int CreateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) std::perror(path.c_str());
    return fd;
}

inline std::string PassFile(const Args& a, const char* name) {
    return a.folder + "/bench-" + name + "-" + std::to_string(::getpid()) + ".jrf";
}

// ---- synthetic media ----

// A film of `mib` MiB: video packets of the chosen size at 25 fps, every
// 25th a key frame, and audio packets of 1 KiB at 43 a second, as an
// encoder gives them; written in time order, video first at equal times.
constexpr uint32_t kAudioSize = 1024;
constexpr int64_t kVideoStep = 400'000;
constexpr int64_t kAudioStep = 10'000'000 / 43;
constexpr uint32_t kAudioFrameDuration = 232'199;

struct Film {
    int64_t videoPackets = 0;
    int64_t audioPackets = 0;
};

inline Film FilmOf(const Args& a) {
    // Bytes a second: 25 video packets and 43 audio packets.
    const double perSecond = 25.0 * a.packetSize + 43.0 * kAudioSize;
    const double seconds = double(a.mib) * 1024 * 1024 / perSecond;
    return {int64_t(seconds * 25), int64_t(seconds * 43)};
}
inline int64_t VideoTime(int64_t i) { return i * kVideoStep; }
inline int64_t AudioTime(int64_t i) { return i * kAudioStep; }
inline bool VideoKey(int64_t i) { return i % 25 == 0; }

// Byte i of every payload of a stream.
inline uint8_t PayloadByte(int stream, size_t i) { return uint8_t(i * 31 + stream * 7); }
inline std::vector<uint8_t> Payload(int stream, uint32_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < p.size(); ++i) p[i] = PayloadByte(stream, i);
    return p;
}

// Descriptions of the synthetic streams; kind 1 video, 2 audio.
inline MUX_STREAM_DESC SyntheticDesc(int kind, uint32_t packetSize) {
    MUX_STREAM_DESC d;
    d.kind = kind;
    if (kind == 1) {
        d.formatCode = 1;
        d.video.avgTimePerFrame = uint32_t(kVideoStep);
        d.video.bitRate = packetSize * 8 * 25;
    } else {
        d.formatCode = 7;
        d.audio.sampleRate = 44'100;
        d.audio.channels = 2;
        d.audio.bitsPerSample = 16;
        d.audio.frameDuration = kAudioFrameDuration;
    }
    return d;
}

// Counts as written only when fsync succeeded too; the file is removed
// unless `keep`.
inline double FinishFile(int fd, const std::string& path, std::chrono::steady_clock::time_point t0, bool ok,
                         bool keep = false) {
    ok = ::fsync(fd) == 0 && ok;
    const auto t1 = std::chrono::steady_clock::now();
    ::close(fd);
    if (!keep || !ok) std::remove(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "write failed\n");
        return -1;
    }
    return Seconds(t0, t1);
}

// The film's packets straight through the JRF writer, into the file `path`.
inline double WriteFilm(const Args& a, const std::string& path, bool keep) {
    const int fd = CreateFile(path);
    if (fd < 0) return -1;
    const std::vector<uint8_t> video = Payload(0, a.packetSize), audio = Payload(1, kAudioSize);
    const Film film = FilmOf(a);
    StagedFile file(fd);
    CJRFChunkWriter writer(&file.Stream());
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = writer.Begin() == 0 && writer.AddStreamChunk(SyntheticDesc(1, a.packetSize), 0) == 0 &&
              writer.AddStreamChunk(SyntheticDesc(2, a.packetSize), 1) == 0 && writer.WriteHeadChunks() == 0;
    for (int64_t vi = 0, ai = 0; ok && (vi < film.videoPackets || ai < film.audioPackets);) {
        const bool takeVideo = ai == film.audioPackets || (vi < film.videoPackets && VideoTime(vi) <= AudioTime(ai));
        ok = (takeVideo ? writer.WritePacket(0, VideoKey(vi) ? 1 : 0, VideoTime(vi), video.data(), a.packetSize)
                        : writer.WritePacket(1, 1, AudioTime(ai), audio.data(), kAudioSize)) == 0;
        (takeVideo ? vi : ai) += 1;
    }
    ok = ok && writer.Finalize() == 0;
    return FinishFile(fd, path, t0, ok, keep);
}

inline double WriterPass(const Args& a) { return WriteFilm(a, PassFile(a, "writer"), false); }

}  // namespace lumo::bench
