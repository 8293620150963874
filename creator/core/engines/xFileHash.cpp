/*
 * Computes a file's film hash on background threads. start checks and sizes the file, picks a
 * piece size, and launches one monitor thread plus reader threads over contiguous piece ranges.
 * Each reader SHA-1 hashes its own pieces into their slots of digests_ and adds their byte counts.
 * The monitor reports progress once a second; when the count equals the file size, it hashes the
 * digest array and calls the result callback. Stops and errors travel through running_, error_ and
 * stopRequested_, and stop joins every thread.
 */
#include "creator/core/engines/xFileHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/DebugOutput.h"
#include "platform/FileDescriptor.h"
#include "platform/Processors.h"

namespace {

constexpr int kDigestSize = 20;
constexpr int64_t kSmallFileSize = 0x200000;
constexpr int32_t kSmallPieceSize = 16'384;
constexpr auto kMonitorPeriod = std::chrono::milliseconds(1000);

// Never waits on a FIFO or device: only a regular file opens.
int OpenForReading(const std::string& path) { return lumo::OpenRegularFile(path.c_str()); }

// libcrypto's SHA-1, which uses the processor's SHA instructions where it
// has them. The algorithm is fetched once; a context serves one thread.
const EVP_MD* Sha1() {
    // The fetch runs once, under thread-safe static initialisation; a failed fetch stays null,
    // which Sha1Of checks on every call.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// SHA-1 of `size` bytes into `digest` (kDigestSize bytes).
bool Sha1Of(EVP_MD_CTX* context, const uint8_t* data, size_t size, uint8_t* digest) {
    unsigned int length = 0;
    // The context is initialised again on each call, so a reader reuses one context for all its
    // pieces.
    return Sha1() && EVP_DigestInit_ex2(context, Sha1(), nullptr) == 1 && EVP_DigestUpdate(context, data, size) == 1 &&
           EVP_DigestFinal_ex(context, digest, &length) == 1 && length == kDigestSize;
}

}  // namespace

int32_t xFileHash::pieceSize(int64_t fileSize) {
    // Up to 2 MiB the piece is 16 KiB. Above that, it is 1 KiB times the highest power of two not
    // above the square root of the size in 4 KiB units: a 1 GiB file gives 262144 units, root 512,
    // so 512 KiB pieces. Only bits 12 down to 0 are tested, so no piece exceeds 4 MiB.
    if (fileSize <= kSmallFileSize) return kSmallPieceSize;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(fileSize >> 12)));
    const uint32_t s = static_cast<uint32_t>(root);
    for (int bit = 12; bit >= 0; --bit) {
        if (s & (1u << bit)) return 1024 * (int32_t(1) << bit);
    }
    return kSmallPieceSize;
}

int32_t xFileHash::readerCount(int64_t fileSize, bool multiThread, int processors) {
    if (!multiThread || fileSize < kMultiReaderSize) return 1;
    return std::clamp(processors, 1, kMaxReaders);
}

std::string xFileHash::filmHash(const uint8_t* digests, size_t count) {
    uint8_t outer[kDigestSize];
    const DigestContext context(EVP_MD_CTX_new());
    // An empty string marks a libcrypto failure; the monitor turns it into an error report.
    if (!context || !Sha1Of(context.get(), digests, count * kDigestSize, outer)) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * kDigestSize);
    for (const uint8_t b : outer) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

int xFileHash::create(std::unique_ptr<xFileHash>& hasher, const std::u16string& path, ProgressCallback progress,
                      ResultCallback result, bool multiThread, const Options& options) {
    hasher.reset();
    // The hasher is cleared first, so a failed call never leaves an older hasher in place.
    if (path.empty() || !progress || !result) return kBadArgument;
    std::unique_ptr<xFileHash> run(new xFileHash);
    const int code = run->start(path, std::move(progress), std::move(result), multiThread, options);
    if (code == 0) hasher = std::move(run);
    return code;
}

int xFileHash::create(std::unique_ptr<xFileHash>& hasher, const QString& path, ProgressCallback progress,
                      ResultCallback result, bool multiThread, const Options& options) {
    return create(hasher, path.toStdU16String(), std::move(progress), std::move(result), multiThread, options);
}

void xFileHash::destroy(std::unique_ptr<xFileHash>& hasher) { hasher.reset(); }

xFileHash::~xFileHash() { stop(); }

int xFileHash::start(const std::u16string& path, ProgressCallback progress, ResultCallback result, bool multiThread,
                     const Options& options) {
    // A path with an embedded NUL names no file the system could open.
    if (path.find(u'\0') != std::u16string::npos) return kNoFile;
    systemPath_ = lumo::Utf16ToUtf8(path);
    struct stat st {};
    // Only a missing path counts as no file; other stat failures fall through, and the open below
    // decides.
    if (::stat(systemPath_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kNoFile;
    path_ = path;
    progress_ = std::move(progress);
    result_ = std::move(result);
    multiThread_ = multiThread;
    beforePiece_ = options.beforePiece;
    running_ = true;

    {
        // This descriptor only proves the path opens as a regular file and gives its size; it
        // closes at the block's end, and each reader opens its own.
        const lumo::FileDescriptor fd(OpenForReading(systemPath_));
        if (fd.get() < 0) return kCannotOpen;
        if (::fstat(fd.get(), &st) != 0) return kNoSize;
        if (st.st_size == 0) return kEmptyFile;
    }
    fileSize_ = st.st_size;
    pieceSize_ = pieceSize(fileSize_);
    // Rounded up, so a short last piece is counted: 5,000,000 bytes at 32 KiB give 153 pieces, the
    // last of 19,264 bytes.
    const int64_t pieces = (fileSize_ + pieceSize_ - 1) / pieceSize_;
    if (pieces > INT32_MAX) return kNoSize;
    pieceCount_ = int32_t(pieces);
    // One 20-byte slot per piece; readers write disjoint slots, so the vector needs no lock.
    digests_.assign(size_t(pieceCount_) * kDigestSize, 0);

    int processors = options.processors;
    if (processors <= 0) processors = lumo::UsableProcessors();
    readerCount_ = readerCount(fileSize_, multiThread_, processors);

    try {
        monitorThread_ = std::thread(&xFileHash::monitor, this);
        // 2050 pieces over 4 readers give per 512, ranges ending at 2048, and a remainder reader
        // for pieces 2048 and 2049. With one reader, the remainder range is empty.
        const int32_t per = pieceCount_ / readerCount_;
        for (int32_t i = 0; i < readerCount_; ++i)
            readers_.emplace_back(&xFileHash::readPieces, this, i * per, (i + 1) * per);
        readers_.emplace_back(&xFileHash::readPieces, this, readerCount_ * per, pieceCount_);
    } catch (const std::system_error&) {
        // The system refused a thread: end the ones already running.
        stop();
        return kCannotOpen;
    }
    return 0;
}

void xFileHash::stop() {
    // Clearing running_ ends the readers at their next piece; stopRequested_ ends the monitor
    // without a final report.
    running_ = false;
    {
        const std::lock_guard<std::mutex> guard(wakeMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (monitorThread_.joinable()) monitorThread_.join();
    for (std::thread& reader : readers_) {
        if (reader.joinable()) reader.join();
    }
    readers_.clear();
}

bool xFileHash::readPiece(int fd, int32_t piece, std::vector<uint8_t>& buffer, uint32_t& length) {
    const int64_t offset = int64_t(piece) * pieceSize_;
    length = uint32_t(std::min<int64_t>(pieceSize_, fileSize_ - offset));
    uint32_t done = 0;
    while (done < length) {
        const ssize_t r = ::pread(fd, buffer.data() + done, length - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;  // a read error, or the file has shrunk
        done += uint32_t(r);
    }
    return true;
}

void xFileHash::readPieces(int32_t first, int32_t last) {
    const lumo::FileDescriptor fd(OpenForReading(systemPath_));
    if (fd.get() < 0) {
        error_ = true;
        return;
    }
    std::vector<uint8_t> buffer(size_t(pieceSize_), 0);
    const DigestContext sha(EVP_MD_CTX_new());
    if (!sha) {
        error_ = true;
        return;
    }
    // running_ is tested before each piece, so a stop or a reported error ends the loop within one
    // piece.
    for (int32_t piece = first; piece < last && running_; ++piece) {
        if (beforePiece_) beforePiece_(piece);
        uint32_t length = 0;
        if (!readPiece(fd.get(), piece, buffer, length)) {
            error_ = true;
            break;
        }
        if (!Sha1Of(sha.get(), buffer.data(), length, digests_.data() + size_t(piece) * kDigestSize)) {
            error_ = true;
            break;
        }
        if (piece == last - 1) {
            // A file that changed its size while it was read has no film hash;
            // checked before the last bytes count, so a full count is final.
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0 || st.st_size != fileSize_) {
                error_ = true;
                break;
            }
        }
        addBytes(length);
    }
}

void xFileHash::addBytes(int64_t bytes) {
    bool complete = false;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        bytesRead_ += bytes;
        // Equality, not a threshold: true only once every piece of every reader has been counted.
        complete = bytesRead_ == fileSize_;
    }
    if (complete) {
        // The result need not wait for the next report.
        const std::lock_guard<std::mutex> guard(wakeMutex_);
        complete_ = true;
        wake_.notify_all();
    }
}

void xFileHash::monitor() {
    auto next = std::chrono::steady_clock::now() + kMonitorPeriod;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // Wakes at the period's end, on a stop or on completion; the predicate also catches a
            // completion signalled before the wait began.
            wake_.wait_until(lock, next, [this] { return stopRequested_ || complete_; });
            if (stopRequested_) return;
        }
        const bool error = error_;
        // An error stops the readers and is reported once through the progress callback; the
        // monitor then ends.
        if (error) running_ = false;
        int64_t bytes = 0;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            bytes = bytesRead_;
        }
        // Integer division keeps a nearly complete run below 100: 999 of 1000 bytes give 99, so
        // the hash is taken only once every byte is counted.
        const int64_t percent = bytes * 100 / fileSize_;
        if (percent < 100) {
            progress_(path_, int(percent), error);
        } else if (percent == 100) {
            const std::string hash = filmHash(digests_.data(), size_t(pieceCount_));
            if (hash.empty()) progress_(path_, 99, true);  // libcrypto failed
            else result_(path_, hash);
            return;
        }
        if (!running_) return;
        next = std::chrono::steady_clock::now() + kMonitorPeriod;
    }
}
