// Marks and reads one picture with picmark, next to one plain libjpeg
// decode and encode of the same picture with the same file handling (the
// whole file read, the result written beside it, synced and renamed over).
// Each pass runs in a process of its own (the program itself, started
// anew); a warm pass times the fourth call in its process, a cold one the
// first. The order of the passes alternates between rounds; min and median
// of each and the ratios to the plain round trip are printed.
// The files lie in a scratch folder inside the folder named (/dev/shm, so
// that the disk's sync time does not hide the work), removed at the end.
//   picmark_bench [folder] [rounds] [natural|dark] [width] [height]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestPictures.h"
#include "bench/BenchBasics.h"
#include "picmark.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kPayload[] = "0123456789ABCDEF0123456789ABCDEF012345670A1F";
constexpr int kPayloadLength = 44;
constexpr int kWarmCalls = 3;  // untimed calls before a warm pass's timed one

struct Setup {
    std::string folder;
    std::string kind = "natural";
    int width = 1920;
    int height = 1080;
    int rounds = 9;
    std::string Source() const { return folder + "/source.jpg"; }
    std::string Marked() const { return folder + "/marked.jpg"; }
    std::string Out(const char* pass) const { return folder + "/out-" + pass + ".jpg"; }
};

// A dark scene: the natural picture dimmed to near black, one soft lit area.
lumo::test::Picture DarkPicture(int width, int height) {
    lumo::test::Picture p = lumo::test::NaturalPicture(width, height, 11u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width * 0.3) / (width * 0.18), dy = (y - height * 0.45) / (height * 0.25);
            const double light = 0.12 + 0.6 * std::exp(-(dx * dx + dy * dy));
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& v = p.samples[(static_cast<std::size_t>(y) * width + x) * 3 + c];
                v = static_cast<std::uint8_t>(std::lround(v * light));
            }
        }
    }
    return p;
}

// ---- the plain round trip ----

struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
[[noreturn]] void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }

bool ReadFile(const std::string& path, std::vector<unsigned char>& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    data.resize(ok ? std::size_t(st.st_size) : 0);
    ok = ok && ::read(fd, data.data(), data.size()) == ssize_t(data.size());
    ::close(fd);
    return ok;
}

// Written to a temporary file, synced and renamed over `path`, as picmark
// writes its output.
bool WriteReplacing(const std::string& path, const unsigned char* data, std::size_t size) {
    const std::string temp = path + ".part";
    const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, data, size) == ssize_t(size) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The file read, decoded to RGB, encoded at quality 90 with optimised
// Huffman tables and written: what a plain re-save costs. The buffers stay
// between calls, as picmark's do; the libjpeg objects are made per call.
bool PlainRoundTrip(const std::string& from, const std::string& to) {
    static std::vector<unsigned char> file, pixels;
    if (!ReadFile(from, file)) return false;
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    Trap inTrap, outTrap;
    in.err = jpeg_std_error(&inTrap.manager);
    out.err = jpeg_std_error(&outTrap.manager);
    inTrap.manager.error_exit = outTrap.manager.error_exit = Fail;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    bool ok = false;
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    if (setjmp(inTrap.jump) == 0 && setjmp(outTrap.jump) == 0) {
        jpeg_mem_src(&in, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&in, TRUE);
        in.out_color_space = JCS_RGB;
        jpeg_start_decompress(&in);
        const std::size_t stride = std::size_t(in.output_width) * 3;
        pixels.resize(stride * in.output_height);
        while (in.output_scanline < in.output_height) {
            JSAMPROW row = &pixels[in.output_scanline * stride];
            jpeg_read_scanlines(&in, &row, 1);
        }
        jpeg_finish_decompress(&in);
        jpeg_mem_dest(&out, &encoded, &encodedSize);
        out.image_width = in.output_width;
        out.image_height = in.output_height;
        out.input_components = 3;
        out.in_color_space = JCS_RGB;
        jpeg_set_defaults(&out);
        jpeg_set_quality(&out, 90, TRUE);
        out.optimize_coding = TRUE;
        jpeg_start_compress(&out, TRUE);
        while (out.next_scanline < out.image_height) {
            JSAMPROW row = &pixels[out.next_scanline * stride];
            jpeg_write_scanlines(&out, &row, 1);
        }
        jpeg_finish_compress(&out);
        ok = true;
    }
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    ok = ok && WriteReplacing(to, encoded, encodedSize);
    std::free(encoded);
    return ok;
}

// ---- passes ----

struct PassKind {
    const char* name;
    bool warm;
    int (*run)(const Setup&, const char* name);
};

int Mark(const Setup& s, const char* name) {
    return Encode(s.Source().c_str(), s.Out(name).c_str(), nullptr, kPayload, kPayloadLength, 30.0f);
}
int Read(const Setup& s, const char*) {
    char buffer[kPayloadLength] = {};
    const int rc = Decode(s.Marked().c_str(), buffer, sizeof buffer);
    return rc != 0 ? rc : std::memcmp(buffer, kPayload, kPayloadLength) == 0 ? 0 : 1;
}
int Plain(const Setup& s, const char* name) { return PlainRoundTrip(s.Source(), s.Out(name)) ? 0 : 1; }

const PassKind kPasses[] = {
    {"plain", true, Plain},        {"mark", true, Mark},        {"read", true, Read},
    {"plain-first", false, Plain}, {"mark-first", false, Mark},
};

// In the child: the seconds of the timed call, or -1.
double RunPass(const Setup& s, const PassKind& p) {
    for (int k = 0; p.warm && k < kWarmCalls; ++k)
        if (const int rc = p.run(s, p.name); rc != 0) {
            std::fprintf(stderr, "%s: %d\n", p.name, rc);
            return -1;
        }
    const auto t0 = Clock::now();
    const int rc = p.run(s, p.name);
    const auto t1 = Clock::now();
    if (rc != 0) {
        std::fprintf(stderr, "%s: %d\n", p.name, rc);
        return -1;
    }
    return lumo::bench::Seconds(t0, t1);
}

// Starts the program anew for one pass; its seconds, or -1.
double RunChild(const Setup& s, const char* pass) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string w = std::to_string(s.width), h = std::to_string(s.height);
        const char* argv[] = {"picmark_bench", "--pass",  pass,      s.folder.c_str(), "1",
                              s.kind.c_str(),  w.c_str(), h.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        std::_Exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtod(out.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pass;
    if (args.size() >= 2 && args[0] == "--pass") {
        pass = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    Setup s;
    s.folder = args.size() > 0 ? args[0] : fs::is_directory("/dev/shm") ? "/dev/shm" : "/var/tmp";
    if (args.size() > 1) s.rounds = std::max(1, std::atoi(args[1].c_str()));
    if (args.size() > 2) s.kind = args[2];
    if (args.size() > 3) s.width = std::atoi(args[3].c_str());
    if (args.size() > 4) s.height = std::atoi(args[4].c_str());
    if (s.kind != "natural" && s.kind != "dark") {
        std::fprintf(stderr, "usage: picmark_bench [folder] [rounds] [natural|dark] [width] [height]\n");
        return 2;
    }
    if (!pass.empty()) {
        for (const PassKind& p : kPasses) {
            if (pass != p.name) continue;
            const double seconds = RunPass(s, p);
            if (seconds < 0) return 1;
            std::printf("%.9f\n", seconds);
            return 0;
        }
        std::fprintf(stderr, "no pass %s\n", pass.c_str());
        return 2;
    }

    const lumo::bench::ScratchFolder scratch(s.folder, "picmark_bench");
    if (!scratch.Ok()) return 1;
    const std::string given = s.folder;
    s.folder = scratch.Path();
    const lumo::test::Picture picture =
        s.kind == "dark" ? DarkPicture(s.width, s.height) : lumo::test::NaturalPicture(s.width, s.height, 7u);
    if (!lumo::test::WriteJpeg(s.Source(), picture, 90)) {
        std::fprintf(stderr, "cannot write %s\n", s.Source().c_str());
        return 1;
    }
    // The picture the read passes decode.
    if (const int rc = Encode(s.Source().c_str(), s.Marked().c_str(), nullptr, kPayload, kPayloadLength, 30.0f);
        rc != 0) {
        std::fprintf(stderr, "marking the %s picture failed: %d\n", s.kind.c_str(), rc);
        return 1;
    }
    const std::string loadBefore = lumo::bench::LoadAverage();
    constexpr int kCount = sizeof kPasses / sizeof kPasses[0];
    std::vector<double> times[kCount];
    for (int r = 0; r < s.rounds; ++r) {
        for (int k = 0; k < kCount; ++k) {
            const int i = r % 2 ? kCount - 1 - k : k;
            const double t = RunChild(s, kPasses[i].name);
            if (t < 0) {
                std::fprintf(stderr, "%s failed in round %d\n", kPasses[i].name, r);
                return 1;
            }
            times[i].push_back(t);
        }
    }
    std::printf("picmark: %dx%d %s picture, quality 90 4:2:0, %ju bytes; payload %d bytes; files in %s\n", s.width,
                s.height, s.kind.c_str(), static_cast<std::uintmax_t>(fs::file_size(s.Source())), kPayloadLength,
                given.c_str());
    std::printf(
        "%d rounds, each pass in its own process, order alternated; warm: call %d in the process; load %s -> "
        "%s\n",
        s.rounds, kWarmCalls + 1, loadBefore.c_str(), lumo::bench::LoadAverage().c_str());
    std::printf("  %-12s %9s %9s\n", "pass", "min ms", "median ms");
    for (int i = 0; i < kCount; ++i)
        std::printf("  %-12s %9.1f %9.1f\n", kPasses[i].name, lumo::bench::Min(times[i]) * 1e3,
                    lumo::bench::Median(times[i]) * 1e3);
    const auto ratio = [&](int a, int b, const char* what) {
        std::printf("  %-26s min %.2f, median %.2f\n", what, lumo::bench::Min(times[a]) / lumo::bench::Min(times[b]),
                    lumo::bench::Median(times[a]) / lumo::bench::Median(times[b]));
    };
    ratio(1, 0, "mark / plain, warm:");
    ratio(2, 0, "read / plain, warm:");
    ratio(4, 3, "mark / plain, first call:");
    return 0;
}
