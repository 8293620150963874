/*
 * Implements the file helpers declared in FileUtil.h: bounded whole-file reads that go through
 * OpenRegularFile, truncating writes into existing scratch files, path splitting, and replacement
 * of a file through a hidden, uniquely named temporary in its folder that is renamed over it. A
 * per-thread pool of at most three cleared byte vectors backs ThreadBuffer, so holders created one
 * after another on a thread reuse capacity. A process-wide function pointer lets tests fail chosen
 * steps of ReplaceFileContents; it is loaded before each step.
 */
#include "imageinfo/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace lumo::imageinfo {

namespace {

// Null unless a test installs a hook; atomic so storing it on one thread while another thread
// replaces files is not a data race.
std::atomic<ReplaceFaultHook> g_faultHook{nullptr};

// What a thread keeps for its next pictures.
constexpr size_t kSpareBuffers = 3;
// 16 MiB: a buffer that grew past this is freed rather than kept, so one large picture does not
// hold its memory in the thread for good.
constexpr size_t kMaxSpareBytes = 16u << 20;

// Function-local thread_local: each thread has its own pool, made on first use and destroyed at
// thread exit, so no locking is needed.
std::vector<std::vector<uint8_t>>& SpareBuffers() {
    thread_local std::vector<std::vector<uint8_t>> spares;
    return spares;
}

bool Fails(ReplaceStep step) {
    ReplaceFaultHook hook = g_faultHook.load();
    return hook != nullptr && hook(step);
}

}  // namespace

// Takes the most recently returned spare, so the holder starts with its capacity; with an empty
// pool bytes_ starts with none.
ThreadBuffer::ThreadBuffer() {
    auto& spares = SpareBuffers();
    if (spares.empty()) return;
    bytes_.swap(spares.back());
    spares.pop_back();
}

ThreadBuffer::~ThreadBuffer() {
    auto& spares = SpareBuffers();
    // The vector goes back to the pool only when it has memory, at most kMaxSpareBytes of it, and
    // the pool holds fewer than kSpareBuffers; otherwise its memory is freed with the member.
    if (bytes_.capacity() == 0 || bytes_.capacity() > kMaxSpareBytes || spares.size() >= kSpareBuffers) return;
    bytes_.clear();
    try {
        // push_back may throw on allocation; a destructor must not let that escape, so the buffer
        // is simply dropped.
        spares.push_back(std::move(bytes_));
    } catch (...) {}
}

void SetReplaceFaultHookForTest(ReplaceFaultHook hook) { g_faultHook.store(hook); }

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    struct stat st;
    FileDescriptor fd(OpenRegularFile(path.c_str(), &st));  // never waits on a FIFO or device
    if (fd.get() < 0) return false;
    // The size comes from the stat taken at open, so a file over the limit is refused before
    // anything is allocated.
    if (uint64_t(st.st_size) > kMaxImageFileBytes) return false;
    bytes->assign(size_t(st.st_size), 0);
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::read(fd.get(), bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;  // the file shrank while we read it
        done += size_t(n);
    }
    // Shrinks to the bytes actually read if the file got shorter; bytes added after the stat are
    // not read.
    bytes->resize(done);
    return true;
}

bool WriteScratchFile(const std::string& path, const uint8_t* data, size_t size) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0 || !lumo::WriteAll(fd.get(), data, size)) return false;
    // The result of close counts toward success, since a write error can first show up at close.
    return ::close(fd.release()) == 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A path such as "/a" gives "/" rather than an empty folder.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Same folder, so the rename stays on one file system; e.g. "/img/a.gif" gives
    // "/img/.a.gif.XXXXXX".
    std::string tmp = FolderOf(path) + "/." + FileNameOf(path) + ".XXXXXX";
    if (Fails(ReplaceStep::Create)) return false;
    FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;

    bool ok = !Fails(ReplaceStep::Write) && lumo::WriteAll(fd.get(), data, size);
    // mkostemp creates the file with mode 0600, so the original's permission bits are copied over
    // before it is renamed into place.
    ok = ok && ::fchmod(fd.get(), st.st_mode & 07777) == 0;
    ok = ok && !Fails(ReplaceStep::Sync) && ::fsync(fd.get()) == 0;
    if (ok) {
        // The real close still runs when the hook asks this step to fail, so the descriptor is
        // released either way.
        bool closeFailed = Fails(ReplaceStep::Close);
        ok = ::close(fd.release()) == 0 && !closeFailed;
    }
    ok = ok && !Fails(ReplaceStep::Rename) && ::rename(tmp.c_str(), path.c_str()) == 0;
    // Only rename touches the target, so after any failure removing the temporary leaves the
    // original as it was.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace lumo::imageinfo
