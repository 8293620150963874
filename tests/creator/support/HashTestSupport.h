#pragma once
// Files and runs for the film-hash tests: scratch folders, files with known
// content, the film hash as coreutils computes it, and a run that collects
// every callback.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "creator/core/engines/xFileHash.h"

namespace lumo::test {

// A fresh, empty folder under the tests' scratch folder.
std::filesystem::path ScratchFolder(const std::string& name);

// `size` pseudo-random bytes from `seed`.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A sparse file of `size` bytes with its 64 KiB block number written at the
// start of every 64 KiB block, so no two pieces hash alike.
void WriteMarkedSparseFile(const std::filesystem::path& path, int64_t size);

// The film hash by coreutils: split cuts the file into pieces of
// `pieceSize`, sha1sum hashes each, and sha1sum hashes their raw digests.
std::string CoreutilsFilmHash(const std::filesystem::path& path, int32_t pieceSize);

// Threads of this process.
int ThreadCount();
// Threads of this process once the runtime's own helpers (a sanitizer's
// background thread) exist: one thread is started and joined first.
int ThreadBaseline();
// Threads of this process once it has `expected` or fewer, waiting at most
// two seconds: the kernel removes a joined thread from the count a moment
// after the join returned.
int SettledThreadCount(int expected);

struct ProgressCall {
    double seconds;  // since the recorder was made
    int percent;
    bool error;
};

// Collects the callbacks of one run.
class HashRecorder {
public:
    xFileHash::ProgressCallback progress();
    xFileHash::ResultCallback result();
    // Waits (at most a minute) until the run delivered a result or an error.
    bool waitForEnd();

    std::vector<ProgressCall> progressCalls() const;
    std::vector<std::string> results() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<ProgressCall> progress_;
    std::vector<std::string> results_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Runs one hash to its end; returns the hash, or "" with a failure recorded.
std::string HashFile(const std::filesystem::path& path, bool multiThread, int processors, int32_t* readers = nullptr);

}  // namespace lumo::test
