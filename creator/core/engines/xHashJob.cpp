/*
 * Wraps one xFileHash run so that an owning thread can poll it in timed slices. start registers
 * the job as the process-wide current job and then creates the hasher. The hasher's static
 * callbacks find the job through that pointer and record the percent or the hash under mutex_
 * before setting the completion flag. wait consumes the flag, frees the hasher and reports
 * kFinished. close frees the hasher, unregisters the job and marks it closed, so every later wait
 * returns at once.
 */
#include "creator/core/engines/xHashJob.h"

#include <algorithm>
#include <chrono>

namespace {

// currentJobLock guards currentJob. Callbacks reach only the job this pointer names, so a newer
// job started while an older one exists takes over every callback.
std::mutex currentJobLock;
xHashJob* currentJob = nullptr;

}  // namespace

xHashJob::xHashJob(const std::u16string& path, const xFileHash::Options& options) { start(path, options); }

xHashJob::xHashJob(const QString& path, const xFileHash::Options& options) { start(path.toStdU16String(), options); }

xHashJob::~xHashJob() { close(); }

void xHashJob::start(const std::u16string& path, const xFileHash::Options& options) {
    {
        const std::lock_guard<std::mutex> guard(currentJobLock);
        // The job is registered before the hasher is created, so a callback fired during create
        // already finds it.
        currentJob = this;
    }
    if (xFileHash::create(hasher_, path, &xHashJob::onProgress, &xHashJob::onResult, true, options) != 0) {
        // No run: the job ends at once, without a hash.
        const std::lock_guard<std::mutex> guard(mutex_);
        signalLocked();
    }
}

void xHashJob::signalLocked() {
    signalled_ = true;
    event_.notify_all();
}

int xHashJob::wait(int milliseconds) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return kFinished;
        // A negative timeout is clamped to 0, which makes this a poll. On timeout the caller gets
        // the latest percent instead of kFinished.
        if (!event_.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)), [this] { return signalled_; }))
            return percent_;
        signalled_ = false;
    }
    // Runs after mutex_ is released, so a callback blocked on mutex_ can finish before the hasher
    // goes.
    xFileHash::destroy(hasher_);
    return kFinished;
}

std::string xHashJob::getHash() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return hash_;
}

void xHashJob::close() {
    // Joined first: once it returns, no callback can reach this job.
    xFileHash::destroy(hasher_);
    {
        const std::lock_guard<std::mutex> guard(currentJobLock);
        // Another job may have registered since, and that job's registration is left in place.
        if (currentJob == this) currentJob = nullptr;
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    signalLocked();
}

void xHashJob::onProgress(const std::u16string&, int percent, bool error) {
    const std::lock_guard<std::mutex> guard(currentJobLock);
    if (!currentJob) return;
    const std::lock_guard<std::mutex> jobGuard(currentJob->mutex_);
    if (error) {
        // An error drops any earlier hash, so getHash reports the failure as an empty string.
        currentJob->hash_.clear();
        currentJob->signalLocked();
    } else {
        // Keeps the percent below the value only onResult sets: 50 becomes 49, and 0 stays 0
        // instead of going to -1.
        currentJob->percent_ = std::max(0, percent - 1);
    }
}

void xHashJob::onResult(const std::u16string&, const std::string& hash) {
    const std::lock_guard<std::mutex> guard(currentJobLock);
    if (!currentJob) return;
    const std::lock_guard<std::mutex> jobGuard(currentJob->mutex_);
    currentJob->hash_ = hash;
    currentJob->percent_ = 100;
    currentJob->signalLocked();
}
