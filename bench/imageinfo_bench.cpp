// Stamps and reads back seed links in 1920x1080 JPEGs through LumoImageInfo
// (mode 0, then mode 2) and times the same stamp done by exiftool.
//   imageinfo_bench [folder] [files] [exiftool files]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ImageTaskInfo.h"
#include "tests/common/RgbJpeg.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

std::vector<std::string> Prepare(const fs::path& folder, const std::vector<unsigned char>& jpeg, int count) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string p = (folder / ("pic" + std::to_string(i) + ".jpg")).string();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        paths.push_back(p);
    }
    return paths;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII paths

ImageTaskInfo Record(int i) {
    ImageTaskInfo info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.filmHash, sizeof info.filmHash, "%040d", i);
    std::snprintf(info.tagCode, sizeof info.tagCode, "%04X", i & 0xFFFF);
    return info;
}

// Calls `op` for every path; returns milliseconds per file and counts failures.
template <typename Op>
double PerFile(const std::vector<std::string>& paths, int* failures, Op op) {
    *failures = 0;
    auto start = Clock::now();
    for (size_t i = 0; i < paths.size(); ++i)
        if (op(paths[i], int(i)) != 0) ++*failures;
    std::chrono::duration<double, std::milli> ms = Clock::now() - start;
    return ms.count() / double(paths.size());
}

int Run(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", 1);
        dup2(devnull, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? argv[1] : "/var/tmp/imageinfo_bench";
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int exifCount = argc > 3 ? std::atoi(argv[3]) : 50;
    fs::remove_all(root);
    const std::vector<unsigned char> jpeg = MakePicture(1920, 1080);
    std::printf("picture: 1920x1080, %zu bytes; %d files per run\n", jpeg.size(), count);

    int fail = 0;
    for (int mode : {0, 2}) {
        const auto paths = Prepare(root / ("mode" + std::to_string(mode)), jpeg, count);
        double set = PerFile(paths, &fail, [mode](const std::string& p, int i) {
            ImageTaskInfo info = Record(i);
            return SetImageTaskInfo(Wide(p).c_str(), &info, mode);
        });
        std::printf("mode %d  SetImageTaskInfo  %8.3f ms/file  (%d failed)\n", mode, set, fail);
        double get = PerFile(paths, &fail, [mode](const std::string& p, int i) {
            ImageTaskInfo info;
            std::memset(&info, 0, sizeof info);
            int r = GetImageTaskInfo(Wide(p).c_str(), &info, mode);
            return r == 0 && std::strcmp(info.filmHash, Record(i).filmHash) == 0 ? 0 : 1;
        });
        std::printf("mode %d  GetImageTaskInfo  %8.3f ms/file  (%d failed)\n", mode, get, fail);
        if (mode == 2) {
            double mark = PerFile(paths, &fail, [](const std::string& p, int i) {
                ImageTaskInfo info;
                std::memset(&info, 0, sizeof info);
                int r = GetImageTaskInfo(Wide(p).c_str(), &info, 1);
                return r == 0 && std::strcmp(info.filmHash, Record(i).filmHash) == 0 ? 0 : 1;
            });
            std::printf("mode 1  GetImageTaskInfo  %8.3f ms/file  (%d failed; watermark read)\n", mark, fail);
        }
        fs::remove_all(root / ("mode" + std::to_string(mode)));
    }

    auto sample = Prepare(root / "exiftool", jpeg, exifCount);
    const std::string copyright = "-Copyright=lumo://0|0000000000000000000000000000000000000001||0001|";
    double one = PerFile(sample, &fail, [&](const std::string& p, int) {
        return Run({"exiftool", "-q", "-overwrite_original", copyright, p});
    });
    std::printf(
        "exiftool -overwrite_original -Copyright=...  %8.3f ms/file, one process per file, %d files (%d failed)\n", one,
        exifCount, fail);
    sample = Prepare(root / "exiftool_batch", jpeg, exifCount);
    std::vector<std::string> batch = {"exiftool", "-q", "-overwrite_original", copyright};
    batch.insert(batch.end(), sample.begin(), sample.end());
    auto start = Clock::now();
    int r = Run(batch);
    std::chrono::duration<double, std::milli> ms = Clock::now() - start;
    std::printf("exiftool -overwrite_original -Copyright=...  %8.3f ms/file, one process for %d files (exit %d)\n",
                ms.count() / exifCount, exifCount, r);
    fs::remove_all(root);
    return 0;
}
