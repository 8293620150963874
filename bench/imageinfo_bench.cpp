// Stamps the seed link (mode 0: seven EXIF values, each file synced before
// it replaces the picture) into 1920x1080 JPEGs through LumoImageInfo, all
// files in one process, against one exiftool call writing the same seven
// values into the same files followed by `sync` of those files (the same
// durability). Each pass is a process of its own, timed from start to exit,
// on fresh copies of the picture; the order alternates between rounds.
// exiftool's start-up alone (`exiftool -ver`) is timed too, so that its
// share of the call shows, and the copy limit: every file read, written
// beside itself, synced and renamed over, without the stamp.
//   imageinfo_bench [folder] [files] [rounds]     (/var/tmp 200 5)
// The files lie in a scratch folder inside the folder, removed at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ImageTaskInfo.h"
#include "bench/BenchBasics.h"
#include "tests/common/RgbJpeg.h"

namespace fs = std::filesystem;
using namespace lumo::bench;

namespace {

std::vector<unsigned char> MakePicture(int width, int height) {
    std::mt19937 rng(5);
    return lumo::test::EncodeRgbJpeg(width, height, 90, [&](int y, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            const int n = int(rng() % 9) - 4;
            row[size_t(x) * 3] = (unsigned char)std::clamp(x * 255 / width + n, 0, 255);
            row[size_t(x) * 3 + 1] = (unsigned char)std::clamp(y * 255 / height + n, 0, 255);
            row[size_t(x) * 3 + 2] = (unsigned char)std::clamp(((x ^ y) & 63) * 3 + n, 0, 255);
        }
    });
}

std::string PictureFile(const std::string& folder, int i) { return folder + "/pic" + std::to_string(i) + ".jpg"; }

// `count` synced copies of the picture in a new folder.
bool Prepare(const std::string& folder, const std::vector<unsigned char>& jpeg, int count) {
    std::error_code error;
    fs::create_directory(folder, error);
    if (error) return false;
    for (int i = 0; i < count; ++i) {
        const int fd = ::open(PictureFile(folder, i).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool ok = ::write(fd, jpeg.data(), jpeg.size()) == ssize_t(jpeg.size()) && ::fsync(fd) == 0;
        if (::close(fd) != 0 || !ok) return false;
    }
    return true;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII

// The record every file gets, and the same seven values for exiftool.
ImageTaskInfo Record() {
    ImageTaskInfo info;
    std::memset(&info, 0, sizeof info);
    info.fileSize = 734'003'200;
    info.number = 17;
    std::memcpy(info.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567", 40);
    std::memcpy(info.tagCode, "0A1F", 4);
    const std::u16string name = u"Holiday film", text = u"http://tags.example.com/t/0A1F";
    std::copy(name.begin(), name.end(), info.name);
    std::copy(text.begin(), text.end(), info.text);
    return info;
}

std::vector<std::string> ExiftoolValues() {
    return {"-Make=734003200",
            "-Model=0123456789ABCDEF0123456789ABCDEF01234567",
            "-Artist=Holiday film",
            "-DateTimeOriginal=2026:12:16 10:00:00",
            "-SubSecTimeOriginal=17",
            "-ImageDescription=http://tags.example.com/t/0A1F",
            "-Copyright=lumo://734003200|0123456789ABCDEF0123456789ABCDEF01234567|Holiday film|0A1F|"};
}

// In the child: stamps every file of the folder's set; the exit code.
int StampPass(const std::string& folder, int count) {
    ImageTaskInfo info = Record();
    for (int i = 0; i < count; ++i)
        if (const int r = SetImageTaskInfo(Wide(PictureFile(folder, i)).c_str(), &info, 0); r != 0) {
            std::fprintf(stderr, "SetImageTaskInfo %d: %d\n", i, r);
            return 1;
        }
    return 0;
}

// In the child: the copy limit of a stamp, every file read whole, written
// to a new file beside it, synced and renamed over it; the exit code.
int CopyPass(const std::string& folder, int count) {
    std::vector<char> bytes;
    for (int i = 0; i < count; ++i) {
        const std::string path = PictureFile(folder, i), temp = path + ".new";
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return 1;
        bytes.resize(size_t(::lseek(in, 0, SEEK_END)));
        const bool read = ::pread(in, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
        ::close(in);
        const int out = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (out < 0) return 1;
        bool ok = read && ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) return 1;
    }
    return 0;
}

// Checks that the project's stamp reads back.
bool StampReadsBack(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        ImageTaskInfo info;
        std::memset(&info, 0, sizeof info);
        if (GetImageTaskInfo(Wide(PictureFile(folder, i)).c_str(), &info, 0) != 0 ||
            std::strcmp(info.filmHash, Record().filmHash) != 0)
            return false;
    }
    return true;
}

// One pass on fresh copies in `folder`; the seconds, or -1.
double RunPass(const std::string& pass, const std::string& folder, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(PictureFile(folder, i));
    if (pass == "stamp") {
        const double s = TimedProgram({"/proc/self/exe", "--pass", folder, std::to_string(count)}, true);
        return s >= 0 && StampReadsBack(folder, count) ? s : -1;
    }
    if (pass == "copy") return TimedProgram({"/proc/self/exe", "--copy", folder, std::to_string(count)}, true);
    if (pass == "exiftool") {
        std::vector<std::string> call = {"exiftool", "-q", "-overwrite_original"};
        for (const std::string& v : ExiftoolValues()) call.push_back(v);
        call.insert(call.end(), files.begin(), files.end());
        std::vector<std::string> sync = {"sync"};
        sync.insert(sync.end(), files.begin(), files.end());
        const auto t0 = std::chrono::steady_clock::now();
        if (TimedProgram(call, true) < 0 || TimedProgram(sync, true) < 0) return -1;
        return Seconds(t0, std::chrono::steady_clock::now());
    }
    return TimedProgram({"exiftool", "-ver"}, true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--pass") == 0) return StampPass(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return CopyPass(argv[2], std::atoi(argv[3]));
    const std::string given = argc > 1 ? argv[1] : "/var/tmp";
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const ScratchFolder scratch(given, "imageinfo_bench");
    if (!scratch.Ok()) return 1;
    const std::vector<unsigned char> jpeg = MakePicture(1920, 1080);

    const std::vector<std::string> passes = {"stamp", "exiftool", "exiftool-start", "copy"};
    std::vector<std::vector<double>> times(passes.size());
    const std::string loadBefore = LoadAverage();
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < passes.size(); ++k) {
            const size_t i = r % 2 ? passes.size() - 1 - k : k;
            const std::string folder = scratch.File("pass");
            std::error_code error;
            fs::remove_all(folder, error);
            if (!Prepare(folder, jpeg, passes[i] == "exiftool-start" ? 0 : count)) {
                std::fprintf(stderr, "cannot prepare %s\n", folder.c_str());
                return 1;
            }
            SettleFolder(folder);
            const double s = RunPass(passes[i], folder, count);
            if (s < 0) {
                std::fprintf(stderr, "%s failed in round %d\n", passes[i].c_str(), r);
                return 1;
            }
            times[i].push_back(s);
        }
    }
    std::printf(
        "Picnote stamp (mode 0, seven values, synced): %d files of %zu bytes (1920x1080) in %s, %d rounds, "
        "order alternated, load %s -> %s\n",
        count, jpeg.size(), given.c_str(), rounds, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  %-15s %9s %9s %11s\n", "pass", "min s", "median s", "ms/file");
    for (size_t i = 0; i < passes.size(); ++i)
        std::printf("  %-15s %9.4f %9.4f %11.3f\n", passes[i].c_str(), Min(times[i]), Median(times[i]),
                    Median(times[i]) * 1e3 / count);
    std::printf("  stamp / exiftool+sync: min %.3f, median %.3f\n", Min(times[0]) / Min(times[1]),
                Median(times[0]) / Median(times[1]));
    const double work = Median(times[1]) - Median(times[2]);
    if (work > 0) std::printf("  stamp / (exiftool+sync without its start-up): median %.3f\n", Median(times[0]) / work);
    std::printf("  stamp / copy (the read, write, sync and rename of every file): min %.2f, median %.2f\n",
                Min(times[0]) / Min(times[3]), Median(times[0]) / Median(times[3]));
    return 0;
}
