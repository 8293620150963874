#pragma once
// Grabs the video frame at each requested tag's start in the background and
// stores it in the tag.
//
// Threads:
// - the GUI thread destroys the engine (the first instance() of any thread
//   creates it, under a lock of its own) and calls addRequests,
//   removeRequest and clearRequests; the upload worker calls addRequest with
//   the wait flag set (never the GUI thread: it blocks);
// - one worker thread takes the requests, opens its own pictures-kind
//   preview of the tag's task through coreTaskManager(), grabs the frame and
//   emits sig_AsynComplete (receivers connect queued).
// Locks: lock_ guards queue_ and waiters_ and orders the setting of stop_; the worker holds it only
// while it takes a request or reports one served, never while it grabs. It
// is the only lock of the engine. requestCond_ and servedCond_ wait on it.
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ITaskManager.h"
#include "creator/core/tasks/xClip.h"

class xImageEngine : public QObject {
    Q_OBJECT

public:
    // Creates the engine on first use; its worker starts at once.
    static xImageEngine* instance();
    // Deletes the engine and clears the pointer; a later instance() makes a new one.
    static void destroyInstance();

    ~xImageEngine() override;
    xImageEngine(const xImageEngine&) = delete;
    xImageEngine& operator=(const xImageEngine&) = delete;

    // Puts the tag at the front (served next). With `wait`, returns once the
    // worker served it, or when it left the queue unserved (it has an image
    // already, it was removed or cleared) or the engine ends.
    void addRequest(const std::shared_ptr<xClip>& clip, bool wait);
    // Appends the tags in order.
    void addRequests(const std::vector<std::shared_ptr<xClip>>& clips);
    // Drops every entry of the tag; does not wake the worker.
    void removeRequest(const std::shared_ptr<xClip>& clip);
    void clearRequests();

signals:
    // The frame image of tag clipId of task taskId is stored in the tag.
    void sig_AsynComplete(int clipId, int taskId);

private:
    xImageEngine();

    // A caller of addRequest waiting for its tag.
    // armed: the worker took the tag after the caller queued it, so the end
    // of that grab serves the caller.
    struct Waiter {
        std::shared_ptr<xClip> clip;
        bool armed = false;
        bool done = false;
    };

    void run();
    // Under lock_: the first queued tag without a frame image (without its
    // whole frame when a caller waits for it), removed from the queue; tags
    // with an image before it are dropped. Null when none.
    std::shared_ptr<xClip> takeNextRequest();
    // Under lock_: releases the callers waiting for `clip` (only the armed
    // ones with `armedOnly`).
    void releaseWaiters(const std::shared_ptr<xClip>& clip, bool armedOnly = false);
    void releaseAllWaiters();
    bool get_image_for_clip(const std::shared_ptr<IPreview>& preview, const std::shared_ptr<xClip>& clip);

    std::list<std::shared_ptr<xClip>> queue_;
    std::atomic<bool> stop_{false};
    std::condition_variable requestCond_;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable servedCond_;
    std::list<Waiter*> waiters_;
};
