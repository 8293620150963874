#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileDescriptor.h"
#include "platform/Status.h"

namespace lumo::avsource {

int64_t AsyncReaderByteSource::Length() {
    if (!reader_) return -1;
    LONGLONG total = 0, available = 0;
    if (FAILED(reader_->Length(&total, &available))) return -1;
    return total;
}

int64_t AsyncReaderByteSource::Read(int64_t position, int32_t length, uint8_t* buffer) {
    if (!reader_ || position < 0 || length < 0) return -1;
    const int64_t total = Length();
    if (total < 0) return -1;
    if (position >= total || length == 0) return 0;
    // SyncRead does not tell how much a short read returned: never ask past the end.
    const LONG n = LONG(std::min<int64_t>(length, total - position));
    const HRESULT hr = reader_->SyncRead(position, n, buffer);
    if (FAILED(hr)) return -1;
    return hr == S_OK ? n : -1;
}

FileByteSource::~FileByteSource() { ::close(fd_); }

std::shared_ptr<FileByteSource> FileByteSource::Open(const std::string& utf8Path, HRESULT* hr) {
    struct stat st {};
    lumo::FileDescriptor fd(lumo::OpenRegularFile(utf8Path.c_str(), &st));
    if (fd.get() == lumo::kNotRegularFile) {
        if (hr) *hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (fd.get() < 0) {
        if (hr) *hr = lumo::HResultFromErrno(errno, E_FAIL);
        return nullptr;
    }
    if (hr) *hr = S_OK;
    auto source = std::make_shared<FileByteSource>(fd.get(), int64_t(st.st_size));
    fd.release();
    return source;
}

int64_t FileByteSource::Read(int64_t position, int32_t length, uint8_t* buffer) {
    if (position < 0 || length < 0) return -1;
    int64_t total = 0;
    while (total < length) {
        const ssize_t n = ::pread(fd_, buffer + total, size_t(length - total), off_t(position + total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // An end before the length the file had when it was opened: it was
        // cut or replaced in place, and what follows is gone.
        if (n == 0) return position + total < length_ ? -1 : total;
        total += n;
    }
    return total;
}

}  // namespace lumo::avsource
