#pragma once
// One film-hash run behind a completion event, for a worker thread that waits
// for it in slices. At most one job exists at a time: it registers itself as
// the process's current job, which its callbacks address.
//
// Threads: the owning thread constructs the job and calls wait, getHash and
// close; the hasher's monitor thread calls onProgress and onResult.
// Locks: the current-job lock guards the process-wide pointer; mutex_ guards
// signalled_, closed_, hash_ and percent_. Order: current-job lock, then
// mutex_. hasher_ belongs to the owning thread and is destroyed with no lock
// held, so a callback in progress can finish.
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "creator/core/engines/xFileHash.h"

class xHashJob {
public:
    // What wait returns once the job has ended, with or without a hash; never
    // a percent.
    static constexpr int kFinished = -1;

    explicit xHashJob(const std::u16string& path, const xFileHash::Options& options = {});
    explicit xHashJob(const QString& path, const xFileHash::Options& options = {});
    ~xHashJob();
    xHashJob(const xHashJob&) = delete;
    xHashJob& operator=(const xHashJob&) = delete;

    // Waits up to `milliseconds` for the end of the run. Returns kFinished
    // when it ended (the hasher is then freed), else the percent: 0 to 98
    // while hashing, 100 once the hash is there.
    int wait(int milliseconds);
    // The film hash; empty until it arrived and after a failure.
    std::string getHash() const;
    // Stops a run still going, unregisters the job and ends its event.
    void close();

    static void onProgress(const std::u16string& path, int percent, bool error);
    static void onResult(const std::u16string& path, const std::string& hash);

private:
    void start(const std::u16string& path, const xFileHash::Options& options);
    void signalLocked();

    mutable std::mutex mutex_;
    std::condition_variable event_;  // auto-reset: a wait that sees it clears it
    bool signalled_ = false;
    bool closed_ = false;
    std::string hash_;
    std::unique_ptr<xFileHash> hasher_;
    int percent_ = 0;
};
