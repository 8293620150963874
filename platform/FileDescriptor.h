#pragma once
// Closes a descriptor when it goes out of scope; writes that go on until
// every byte is written.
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

// Opens a regular file for reading. The type is checked on the descriptor
// before anything is read, and the open never waits for a FIFO's writer or a
// device: a path that is not a regular file gives kNotRegularFile at once.
// -1 with errno set when the open fails. `info` receives the file's status.
inline int OpenRegularFile(const char* path, struct stat* info = nullptr) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO ? kNotRegularFile : -1;  // a socket
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegularFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (info) *info = st;
    return fd;
}

}  // namespace lumo
