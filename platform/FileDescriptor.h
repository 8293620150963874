#pragma once
// Closes a descriptor when it goes out of scope; writes that go on until
// every byte is written; the one open of a path from outside, which takes
// regular files only and never waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace lumo {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Writes all `size` bytes, going on after short and interrupted writes;
// false on an error, with errno set (EIO when the system wrote nothing).
inline bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Result of OpenRegularFile for a folder, FIFO, device or socket.
inline constexpr int kNotRegularFile = -2;

// Opens a regular file, for reading unless `access` says otherwise (O_WRONLY
// and O_APPEND, say). The type is read first through an O_PATH
// descriptor, which opens nothing: no FIFO is opened (so no writer waiting in
// its open is let through), no device driver sees an open. A path that is not
// a regular file gives kNotRegularFile at once; the open itself never waits
// either, and the file it opened is checked again. -1 with errno set when the
// path cannot be opened. `info` receives the file's status.
inline int OpenRegularFile(const char* path, struct stat* info = nullptr, int access = O_RDONLY) {
    struct stat st {};
    {
        const FileDescriptor probe(::open(path, O_PATH | O_CLOEXEC));
        if (probe.get() < 0) return -1;
        if (::fstat(probe.get(), &st) != 0) return -1;
    }
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    FileDescriptor fd(::open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENXIO ? kNotRegularFile : -1;  // replaced by a socket meanwhile
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;  // replaced meanwhile
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (info) *info = st;
    return fd.release();
}

}  // namespace lumo
