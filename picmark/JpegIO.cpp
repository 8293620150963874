#include "JpegIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::picmark {
namespace {

// Large enough for any picture a user stamps; a hostile header asking for
// more makes libjpeg fail instead of exhausting memory.
constexpr long kMemoryLimit = 1024L * 1024L * 1024L;

[[noreturn]] void ErrorExit(j_common_ptr info) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    std::longjmp(trap->jump, 1);
}

void SilentOutput(j_common_ptr) {}

// Corrupt-data warnings end the work at once: a damaged file is refused
// anyway, and going on through it can take long.
void WarningsAreErrors(j_common_ptr info, int level) {
    if (level < 0) {
        ++info->err->num_warnings;
        ErrorExit(info);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

}  // namespace

void InstallErrorTrap(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = ErrorExit;
    trap.manager.output_message = SilentOutput;
    trap.manager.emit_message = WarningsAreErrors;
}

OutlineResult ReadOutline(const unsigned char* data, std::size_t size, int maxScans, JpegOutline& outline) {
    outline = JpegOutline{};
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return OutlineResult::NotJpeg;
    std::size_t i = 2;
    bool frame = false;
    while (i + 1 < size) {
        if (data[i] != 0xFF) return OutlineResult::Damaged;
        const unsigned char code = data[i + 1];
        if (code == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (code == 0xD9) return frame && outline.scans > 0 ? OutlineResult::Ok : OutlineResult::Damaged;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == 0xD8 || code == 0x00)  // a second SOI, or a stuffed byte outside a scan
            return OutlineResult::Damaged;
        if (i + 2 > size) return OutlineResult::Damaged;
        const std::size_t length = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        if (length < 2 || i + length > size) return OutlineResult::Damaged;
        const unsigned char* body = data + i + 2;
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (sof) {
            if (frame || length < 8) return OutlineResult::Damaged;
            frame = true;
            outline.height = (static_cast<unsigned>(body[1]) << 8) | body[2];
            outline.width = (static_cast<unsigned>(body[3]) << 8) | body[4];
            outline.components = body[5];
            outline.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        }
        i += length;
        if (code != 0xDA) continue;
        if (!frame) return OutlineResult::Damaged;
        if (++outline.scans > maxScans) return OutlineResult::Ok;  // the caller refuses it; no need to read on
        // Entropy-coded data runs to the next marker that is not a stuffed
        // zero or a restart marker.
        while (i + 1 < size) {
            if (data[i] == 0xFF && data[i + 1] != 0x00 && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)) break;
            ++i;
        }
    }
    return OutlineResult::Damaged;
}

Decompressor::Decompressor() {
    std::memset(&info_, 0, sizeof info_);
    InstallErrorTrap(trap_);
    info_.err = &trap_.manager;
    created_ = Guarded(trap_, [this] { jpeg_create_decompress(&info_); });
    if (created_) info_.mem->max_memory_to_use = kMemoryLimit;
}

Decompressor::~Decompressor() {
    if (created_) Guarded(trap_, [this] { jpeg_destroy_decompress(&info_); });
}

Compressor::Compressor() {
    std::memset(&info_, 0, sizeof info_);
    InstallErrorTrap(trap_);
    info_.err = &trap_.manager;
    created_ = Guarded(trap_, [this] { jpeg_create_compress(&info_); });
    if (created_) info_.mem->max_memory_to_use = kMemoryLimit;
}

Compressor::~Compressor() {
    if (created_) Guarded(trap_, [this] { jpeg_destroy_compress(&info_); });
    std::free(buffer_);
}

void Compressor::UseMemoryDestination() { jpeg_mem_dest(&info_, &buffer_, &size_); }

FileResult ReadWholeFile(const char* path, std::size_t limit, std::vector<unsigned char>& data) {
    FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return FileResult::OpenFailed;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileResult::OpenFailed;
    if (static_cast<unsigned long long>(st.st_size) > limit) return FileResult::TooLarge;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);  // a file that shrank while read is read as it was
    return FileResult::Ok;
}

bool WriteFileReplacing(const char* path, const unsigned char* data, std::size_t size) {
    std::string dir(path);
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
    std::string temp = dir + "/.picmark-XXXXXX";

    // Keep the permissions of the file being replaced.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    }

    FileDescriptor fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return false;
    bool ok = ::fchmod(fd.Get(), mode) == 0;
    std::size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace lumo::picmark
