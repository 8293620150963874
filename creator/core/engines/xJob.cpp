/*
 * Implements xJob runs. Each start makes a fresh Control that is shared by the job (as control_)
 * and by the run's thread. The work polls and waits on the Control. Its reports go through a
 * queued invokeMethod back to the job's thread, where deliver drops those from a Control that is
 * no longer current. Destruction calls release, which asks for a stop and cuts job_ so no later
 * report is posted. It then joins the thread, or detaches it for a LetFinish job inside a blocking
 * call.
 */
#include "creator/core/engines/xJob.h"

#include <QMetaObject>
#include <QtGlobal>

#include <exception>
#include <stdexcept>
#include <system_error>

bool xJob::Control::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void xJob::Control::waitForWake() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return woken_ || stop_; });
    // The wake is cleared even when a stop ended the wait. stop_ stays set, so every later wait
    // returns at once.
    woken_ = false;
}

bool xJob::Control::waitForWake(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = changed_.wait_for(lock, timeout, [this] { return woken_ || stop_; });
    // True unless the timeout passed with neither a wake nor a stop.
    woken_ = false;
    return woken;
}

void xJob::Control::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool xJob::Control::enterBlockingCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock release reads blocking_ under. Either the destructor sees the
    // blocking call, or the work sees the stop and does not enter.
    if (stop_) return false;
    blocking_ = true;
    return true;
}

void xJob::Control::leaveBlockingCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocking_ = false;
}

void xJob::Control::reportProgress(int percent) { post(Report::Progress, percent); }

void xJob::Control::post(Report report, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // job_ is null after release, so nothing is posted toward a destroyed job.
    if (!job_) return;
    xJob* job = job_;
    // Qt drops the call when the job is destroyed before it runs.
    QMetaObject::invokeMethod(
        job, [job, from = shared_from_this(), report, value] { job->deliver(*from, report, value); },
        Qt::QueuedConnection);
}

bool xJob::Control::release() {
    bool blocking = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        job_ = nullptr;
        blocking = blocking_;
    }
    changed_.notify_all();
    return blocking;
}

void xJob::Control::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
}

void xJob::Control::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    post(Report::Finished, 0);
}

bool xJob::Control::done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

xJob::xJob(Ending ending, QObject* parent) : QObject(parent), ending_(ending) {}

xJob::~xJob() {
    if (!control_) return;
    const bool blocking = control_->release();
    if (!thread_.joinable()) return;
    // Detaches only for LetFinish while inside a blocking call. Every other case joins, so a Join
    // job also waits out a blocking call.
    if (ending_ == Ending::LetFinish && blocking) {
        // The thread holds the Control and the work's references of its own.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void xJob::start(Work work) {
    // The earlier run is stopped and joined before control_ is replaced, so at most one run thread
    // exists.
    stopAndWait();
    // Key is private to xJob, so only xJob can build a Control.
    auto control = std::make_shared<Control>(Key{}, this);
    control_ = control;
    try {
        thread_ = std::thread([control, work = std::move(work)]() mutable {
            try {
                work(*control);
            } catch (const std::exception& e) {
                qWarning("a job's work ended by an exception: %s", e.what());
            } catch (...) { qWarning("a job's work ended by an exception"); }
            // What the work captured goes before its end is told.
            work = nullptr;
            // Sets done_ and posts Finished; isRunning turns false here, before the signal
            // arrives.
            control->finish();
        });
    } catch (const std::system_error& e) {
        // No thread: the run ends at once, so nobody waits for it.
        qWarning("a job's thread could not be started: %s", e.what());
        // Receivers still get finished, so a start whose thread failed looks like a run that
        // ended.
        control->finish();
    }
}

void xJob::stop() {
    if (control_) control_->requestStop();
}

void xJob::stopAndWait() {
    stop();
    if (thread_.joinable()) thread_.join();
}

// False before any start and after the work returned; true in between.
bool xJob::isRunning() const { return control_ && !control_->done(); }

void xJob::wake() {
    if (control_) control_->wake();
}

void xJob::reportProgress(int percent) {
    if (control_) control_->reportProgress(percent);
}

void xJob::deliver(const Control& from, Control::Report report, int value) {
    {
        // Pairs with the lock the report was posted under.
        std::lock_guard<std::mutex> lock(from.mutex_);
    }
    // A report of an earlier run is dropped.
    if (&from != control_.get()) return;
    if (report == Control::Report::Progress) {
        emit progress(value);
    } else {
        emit finished();
    }
}
