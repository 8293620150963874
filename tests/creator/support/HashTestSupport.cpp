/*
 * Builds inputs and reference values for the film-hash tests and drives xFileHash through one run.
 * Scratch folders are registered with a GoogleTest environment that deletes them after all tests.
 * CoreutilsFilmHash computes the expected hash with split and sha1sum through a shell. The thread
 * counters read /proc. HashRecorder's callbacks fill vectors under one mutex and wake waitForEnd,
 * which HashFile calls between creating and destroying the hasher.
 */
#include "tests/creator/support/HashTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/ByteOrder.h"

namespace lumo::test {

namespace fs = std::filesystem;

namespace {

// Removes every scratch folder of the process once its tests have run.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        for (const fs::path& dir : folders_) fs::remove_all(dir);
    }
    std::vector<fs::path> folders_;
};

// GoogleTest owns the environment.
ScratchCleanup* const cleanup = static_cast<ScratchCleanup*>(::testing::AddGlobalTestEnvironment(new ScratchCleanup));

}  // namespace

fs::path ScratchFolder(const std::string& name) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    // LUMO_TEST_TMP overrides the base only when it is set and non-empty. The pid in the name
    // keeps parallel test processes apart: "coreutils" in process 4242 gives hash-coreutils-4242.
    fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    dir /= "hash-" + name + "-" + std::to_string(getpid());
    // Removing the folder first leaves it empty even if an earlier process with the same pid left
    // it behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    cleanup->folders_.push_back(dir);
    return dir;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    // Keeps the low 8 bits of each 32-bit draw, so the same seed always yields the same bytes.
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void WriteMarkedSparseFile(const fs::path& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // ftruncate sets the size without writing data, leaving holes that read as zeros.
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    constexpr int64_t kBlock = 64 * 1024;
    for (int64_t block = 0; block * kBlock < size; ++block) {
        uint8_t mark[8];
        // Blocks are numbered from 1 so the first block's mark differs from the zeros of the
        // holes. For example, size 65540 has blocks 0 and 1, and block 1 gets only min(8, 4) = 4
        // bytes of its big-endian mark.
        lumo::PutBE64(mark, uint64_t(block) + 1);
        const int64_t n = std::min<int64_t>(8, size - block * kBlock);
        ASSERT_EQ(::pwrite(fd, mark, size_t(n), off_t(block * kBlock)), n);
    }
    ::close(fd);
}

namespace {

// Runs a shell command; returns its standard output, "" on failure.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A non-zero exit status discards any partial output, so callers see output only from a
    // command that succeeded.
    if (::pclose(pipe) != 0) out.clear();
    return out;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string CoreutilsFilmHash(const fs::path& path, int32_t pieceSize) {
    const fs::path dir = ScratchFolder("coreutils");
    // Pieces as files: split's --filter would start one sha1sum per piece.
    const std::string sums = Run("split -a 7 -d -b " + std::to_string(pieceSize) + " " + Quoted(path) + " " +
                                 Quoted(dir / "p") + " && sha1sum " + Quoted(dir) + "/p*");
    // -a 7 -d names the pieces p0000000, p0000001 and so on, so the shell's sorted p* glob lists
    // them in file order. Each sha1sum line begins with 40 hex digits, which are turned into 20
    // raw bytes here.
    std::vector<uint8_t> digests;
    std::istringstream lines(sums);
    std::string line;
    while (std::getline(lines, line)) {
        for (size_t i = 0; i < 40; i += 2) digests.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    fs::remove_all(dir);
    // No digest lines, for example when split or sha1sum failed, yields an empty hash.
    if (digests.empty()) return {};
    const fs::path raw = ScratchFolder("coreutils-digests") / "digests";
    WriteFile(raw, digests);
    // The outer digest is the first 40 hex characters of sha1sum's line, uppercased below.
    std::string outer = Run("sha1sum " + Quoted(raw)).substr(0, 40);
    fs::remove_all(raw.parent_path());
    for (char& c : outer) c = char(std::toupper(static_cast<unsigned char>(c)));
    return outer;
}

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 is a prefix test, and stoi skips the whitespace after "Threads:".
        // The result is -1 if the line is missing.
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

int SettledThreadCount(int expected) {
    int count = ThreadCount();
    // Polls once a millisecond for at most 2000 turns and returns the last count even if it is
    // still above expected.
    for (int turn = 0; count > expected && turn < 2000; ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

int ThreadBaseline() {
    pid_t tid = 0;
    // The thread reports its kernel id. Its /proc task entry is then watched until it disappears,
    // so the count below excludes that thread.
    std::thread([&tid] { tid = ::gettid(); }).join();
    const fs::path task = "/proc/self/task/" + std::to_string(tid);
    for (int turn = 0; fs::exists(task) && turn < 2000; ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ThreadCount();
}

xFileHash::ProgressCallback HashRecorder::progress() {
    return [this](const std::u16string&, int percent, bool error) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const std::lock_guard<std::mutex> guard(mutex_);
        progress_.push_back({seconds, percent, error});
        // An error ends the run, so the waiter is woken just as for a result.
        if (error) ended_.notify_all();
    };
}

xFileHash::ResultCallback HashRecorder::result() {
    return [this](const std::u16string&, const std::string& hash) {
        const std::lock_guard<std::mutex> guard(mutex_);
        results_.push_back(hash);
        ended_.notify_all();
    };
}

bool HashRecorder::waitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false on timeout; the predicate also guards against spurious wakeups.
    return ended_.wait_for(lock, std::chrono::minutes(1),
                           [this] { return !results_.empty() || (!progress_.empty() && progress_.back().error); });
}

std::vector<ProgressCall> HashRecorder::progressCalls() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return progress_;
}

std::vector<std::string> HashRecorder::results() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return results_;
}

std::string HashFile(const fs::path& path, bool multiThread, int processors, int32_t* readers) {
    HashRecorder recorder;
    std::unique_ptr<xFileHash> hasher;
    xFileHash::Options options;
    options.processors = processors;
    // The recorder's callbacks capture its address, so the hasher is destroyed below before the
    // recorder leaves scope.
    const int code =
        xFileHash::create(hasher, path.u16string(), recorder.progress(), recorder.result(), multiThread, options);
    EXPECT_EQ(code, 0) << path;
    if (code != 0) return {};
    if (readers) *readers = hasher->readerCount();
    EXPECT_TRUE(recorder.waitForEnd()) << path;
    xFileHash::destroy(hasher);
    const std::vector<std::string> results = recorder.results();
    // Exactly one result is expected per run. An error without a result leaves the list empty, and
    // "" is returned.
    EXPECT_EQ(results.size(), 1u) << path;
    return results.empty() ? std::string() : results.front();
}

}  // namespace lumo::test
