#pragma once
// A piece of work a window runs on a thread of its own: the window starts
// and stops it and connects to its progress and its end, which arrive on the
// window's thread by queued signal. One run at a time: a new start stops the
// run before and waits for it.
//
// Threads:
// - the thread the job lives in (the GUI thread) calls start, stop,
//   stopAndWait, isRunning and the destructor, and receives progress and
//   finished;
// - the run's thread calls the work, which sees the run through its
//   Control; wake and reportProgress (of the job or the Control) are also
//   for the threads the work waits for (a hasher's), until the work returned.
// Locks: one per run, its Control's mutex, a leaf never held across a call
// out of the job; it guards the stop, wake, blocking-call and done flags and
// the job the reports go to. A report is posted under it and taken under it
// on the job's thread, so what the work wrote before reporting is seen by the
// receiver, also by the thread sanitizer, which does not see Qt's queue lock.
// Ending: Join (the default) stops the run on destruction and waits for its
// thread. LetFinish waits as well, unless the work is inside a blocking call
// (Control::enterBlockingCall): the thread then finishes that call on the
// work's own references and ends by itself, and nothing of it reaches the
// destroyed job.
// stop, stopAndWait and start wait for the run in either ending. Work that
// throws ends its run as if it had returned.
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class xJob : public QObject {
    Q_OBJECT

    struct Key {
        explicit Key() = default;
    };

public:
    enum class Ending { Join, LetFinish };

    // What the work sees of its run; any thread.
    class Control : public std::enable_shared_from_this<Control> {
    public:
        Control(Key, xJob* job) : job_(job) {}

        bool stopRequested() const;
        // Sleeps until woken or stopped, then clears the wake.
        void waitForWake();
        // The same for at most `timeout`; true when woken or stopped.
        bool waitForWake(std::chrono::milliseconds timeout);
        void wake();
        // Around a call out that may take long (a player's seek), which a
        // LetFinish job's destruction does not wait for. False, and nothing
        // entered, once a stop was asked.
        bool enterBlockingCall();
        void leaveBlockingCall();
        // Queues progress for the job's thread; dropped once the job is gone.
        void reportProgress(int percent);

    private:
        friend class xJob;
        enum class Report { Progress, Finished };
        void post(Report report, int value);
        // Asks for a stop and detaches from the job; true when inside a
        // blocking call.
        bool release();
        void requestStop();
        void finish();
        bool done() const;

        mutable std::mutex mutex_;
        std::condition_variable changed_;
        xJob* job_;
        bool stop_ = false;
        bool woken_ = false;
        bool blocking_ = false;
        bool done_ = false;
    };
    using Work = std::function<void(Control&)>;

    explicit xJob(Ending ending = Ending::Join, QObject* parent = nullptr);
    ~xJob() override;
    xJob(const xJob&) = delete;
    xJob& operator=(const xJob&) = delete;

    // Stops and waits for the run before, then runs `work` on a new thread.
    void start(Work work);
    // Asks the work to stop and wakes it; returns at once.
    void stop();
    // Asks for a stop and waits until the thread ended.
    void stopAndWait();
    // Started and its work not yet returned.
    bool isRunning() const;
    // The current run's Control's; nothing without a run.
    void wake();
    void reportProgress(int percent);

signals:
    void progress(int percent);
    // After the work returned and released what it held, after its progress.
    void finished();

private:
    void deliver(const Control& from, Control::Report report, int value);

    Ending ending_;
    std::shared_ptr<Control> control_;
    std::thread thread_;
};
