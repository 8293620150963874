#pragma once
// The film hash of a source file: the file is cut into pieces, every piece is
// hashed with SHA-1, and the SHA-1 of the concatenated piece digests, as 40
// upper-case hexadecimal characters, is the film hash.
//
// Threads:
// - the creating thread calls create, destroy and the const accessors;
// - reader threads (one, or several on disjoint ranges of pieces, plus one
//   for the remainder) read through their own descriptor and fill the digest
//   slots of their pieces;
// - the monitor thread reports progress at most once a second and delivers
//   the result; both callbacks run on it. A callback must not destroy the
//   hasher that calls it.
// Locks:
// - lock_ guards bytesRead_; a reader stores a piece's digest before it
//   counts the piece's bytes, so the monitor reads the digests only after it
//   saw the full count under lock_;
// - wakeMutex_ guards stopRequested_ and complete_ and pairs with wake_, on
//   which the monitor sleeps between reports; the reader that counts the
//   last bytes wakes it for the result.
// The two locks are never held together. running_ and error_ are atomic
// flags that any thread of the run may read or set.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo {

struct FileHashOptions {
    int processors = 0;  // 0: the processors of this machine
    // Called on a reader thread before each piece it reads; lets tests pace
    // or disturb a run.
    std::function<void(int32_t piece)> beforePiece;
};

}  // namespace lumo

class xFileHash {
public:
    // (path, percent 0..99, error flag)
    using ProgressCallback = std::function<void(const std::u16string& path, int percent, bool error)>;
    // (path, 40-character film hash)
    using ResultCallback = std::function<void(const std::u16string& path, const std::string& hash)>;

    using Options = lumo::FileHashOptions;

    static constexpr int kBadArgument = -1;
    static constexpr int kNoFile = -2;
    static constexpr int kCannotOpen = -3;
    static constexpr int kEmptyFile = -4;
    static constexpr int kNoSize = -5;

    static constexpr int64_t kMultiReaderSize = 262'144'000;  // 250 MiB
    static constexpr int kMaxReaders = 4;

    // Starts a run on `path`. Returns 0 and the running hasher, or one of the
    // negative codes above with no hasher and no thread started.
    static int create(std::unique_ptr<xFileHash>& hasher, const std::u16string& path, ProgressCallback progress,
                      ResultCallback result, bool multiThread, const Options& options = {});
    static int create(std::unique_ptr<xFileHash>& hasher, const QString& path, ProgressCallback progress,
                      ResultCallback result, bool multiThread, const Options& options = {});
    // Stops the run, waits for every thread of it and frees it.
    static void destroy(std::unique_ptr<xFileHash>& hasher);

    // Bytes per piece for a file of `fileSize` bytes.
    static int32_t pieceSize(int64_t fileSize);
    // Readers over disjoint ranges, the remainder reader not counted.
    static int32_t readerCount(int64_t fileSize, bool multiThread, int processors);
    // SHA-1 of `count` 20-byte digests, upper-case hexadecimal.
    static std::string filmHash(const uint8_t* digests, size_t count);

    ~xFileHash();
    xFileHash(const xFileHash&) = delete;
    xFileHash& operator=(const xFileHash&) = delete;

    int32_t pieceSize() const { return pieceSize_; }
    int32_t pieceCount() const { return pieceCount_; }
    int32_t readerCount() const { return readerCount_; }
    int64_t fileSize() const { return fileSize_; }

private:
    xFileHash() = default;
    int start(const std::u16string& path, ProgressCallback progress, ResultCallback result, bool multiThread,
              const Options& options);
    void readPieces(int32_t first, int32_t last);
    bool readPiece(int fd, int32_t piece, std::vector<uint8_t>& buffer, uint32_t& length);
    void addBytes(int64_t bytes);
    void monitor();
    void stop();

    std::vector<uint8_t> digests_;
    int32_t pieceSize_ = 0;
    int32_t pieceCount_ = 0;
    int64_t bytesRead_ = 0;
    int64_t fileSize_ = 0;
    std::atomic<bool> running_{false};
    bool multiThread_ = false;
    std::atomic<bool> error_{false};
    std::u16string path_;
    std::string systemPath_;
    std::thread monitorThread_;
    std::vector<std::thread> readers_;
    int32_t readerCount_ = 0;
    ProgressCallback progress_;
    ResultCallback result_;
    std::function<void(int32_t)> beforePiece_;
    std::mutex lock_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool complete_ = false;  // every byte counted
};
