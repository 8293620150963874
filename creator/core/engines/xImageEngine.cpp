/*
 * Runs a singleton frame grabber. Callers queue xClip tags under lock_, and one worker thread
 * takes them one at a time. For each tag it keeps a pictures preview open on the tag's task, seeks
 * to the tag's range start and stores the grabbed image in the tag, then emits sig_AsynComplete.
 * Callers that pass wait register a Waiter on their own stack in waiters_ and sleep on servedCond_
 * until a grab, a removal, a clear or shutdown marks it done. The destructor stops the worker and
 * releases every waiter, then waits until the last waiting caller has left.
 */
#include "creator/core/engines/xImageEngine.h"

#include <QDebug>

#include <chrono>

#include "creator/core/tasks/CoreTaskManager.h"
#include "platform/Com.h"

namespace {

// Up to 5 tries with a 100 ms sleep before each, so a grab gives up after about 500 ms of
// sleeping.
constexpr int kGrabTries = 5;
constexpr auto kTryPause = std::chrono::milliseconds(100);
// Larger than any picture a preview gives (8192 x 8192 x 4 + header).
constexpr int32_t kMaxImageBytes = 8192 * 8192 * 4 + 40;

// g_engine is the lock-free path for later calls; g_owner holds ownership and is only touched
// under g_ownerLock.
std::atomic<xImageEngine*> g_engine{nullptr};
std::mutex g_ownerLock;  // guards g_owner: instance() may come from two threads at once
std::unique_ptr<xImageEngine> g_owner;

}  // namespace

xImageEngine* xImageEngine::instance() {
    if (xImageEngine* engine = g_engine.load()) return engine;
    std::lock_guard<std::mutex> lock(g_ownerLock);
    if (!g_owner) {
        g_owner.reset(new xImageEngine);
        // Published only after construction finished, so a fast-path load never sees a half-built
        // engine.
        g_engine.store(g_owner.get());
    }
    return g_owner.get();
}

void xImageEngine::destroyInstance() {
    std::lock_guard<std::mutex> lock(g_ownerLock);
    // Cleared before the reset, so a later instance() skips the fast path and builds a new engine
    // under the lock.
    g_engine.store(nullptr);
    g_owner.reset();
}

xImageEngine::xImageEngine() { worker_ = std::thread(&xImageEngine::run, this); }

xImageEngine::~xImageEngine() {
    std::unique_lock<std::mutex> lock(lock_);
    stop_ = true;
    // Wakes blocked addRequest callers now, under lock_, so they do not wait for a worker that is
    // stopping.
    releaseAllWaiters();
    requestCond_.notify_all();
    lock.unlock();
    if (worker_.joinable()) worker_.join();
    // Callers still inside addRequest leave before the members go.
    lock.lock();
    // waiters_ holds pointers into those callers' stacks, and they still need lock_ and
    // servedCond_ to leave addRequest.
    servedCond_.wait(lock, [this] { return waiters_.empty(); });
}

void xImageEngine::addRequest(const std::shared_ptr<xClip>& clip, bool wait) {
    if (!clip) return;
    std::unique_lock<std::mutex> lock(lock_);
    // After shutdown began, a request is ignored and a waiting caller returns at once.
    if (stop_) return;
    // Front of the queue, ahead of any addRequests batch. The same tag may also sit further back.
    queue_.push_front(clip);
    requestCond_.notify_all();
    if (!wait) return;
    Waiter waiter{clip, false, false};
    // The pointer stays valid only until the removal below; both the add and the removal happen
    // under lock_.
    waiters_.push_back(&waiter);
    servedCond_.wait(lock, [&waiter] { return waiter.done; });
    waiters_.remove(&waiter);
    servedCond_.notify_all();  // the destructor may wait for the last caller
}

void xImageEngine::addRequests(const std::vector<std::shared_ptr<xClip>>& clips) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& clip : clips)
        if (clip) queue_.push_back(clip);
    requestCond_.notify_all();
}

void xImageEngine::removeRequest(const std::shared_ptr<xClip>& clip) {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.remove(clip);
    releaseWaiters(clip);
}

void xImageEngine::clearRequests() {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.clear();
    releaseAllWaiters();
    requestCond_.notify_all();
}

void xImageEngine::releaseWaiters(const std::shared_ptr<xClip>& clip, bool armedOnly) {
    bool any = false;
    for (Waiter* waiter : waiters_) {
        // With armedOnly, a caller that queued the tag while the worker was already grabbing it is
        // not released by that grab. Its own queued entry arms it later.
        if (waiter->clip == clip && !waiter->done && (waiter->armed || !armedOnly)) {
            waiter->done = true;
            any = true;
        }
    }
    if (any) servedCond_.notify_all();
}

void xImageEngine::releaseAllWaiters() {
    for (Waiter* waiter : waiters_) waiter->done = true;
    servedCond_.notify_all();
}

std::shared_ptr<xClip> xImageEngine::takeNextRequest() {
    while (!queue_.empty()) {
        std::shared_ptr<xClip> clip = queue_.front();
        queue_.pop_front();
        // A caller that waits makes a Picnote and wants the whole frame; the
        // strip's small copy serves the others.
        bool waited = false;
        // waited is true when any caller waits for this tag, and then only the whole frame counts
        // as present.
        for (Waiter* waiter : waiters_) waited = waited || waiter->clip == clip;
        if (!clip->hasFrameImage(waited)) {
            for (Waiter* waiter : waiters_)
                if (waiter->clip == clip) waiter->armed = true;
            return clip;
        }
        // Nothing to grab: a caller waiting for this tag has what it wants.
        releaseWaiters(clip);
    }
    return nullptr;
}

void xImageEngine::run() {
    // The preview's COM objects are used on this thread, so COM is initialised here and released
    // when the loop ends.
    CoInitialize(nullptr);
    std::shared_ptr<IPreview> preview;
    int previewTask = -1;
    auto releasePreview = [&] {
        if (!preview) return;
        preview->Stop();
        preview.reset();
        previewTask = -1;
    };
    while (!stop_) {
        std::shared_ptr<xClip> request;
        {
            std::unique_lock<std::mutex> lock(lock_);
            request = takeNextRequest();
            if (!request) {
                if (preview) {
                    // Stop may take long, so it runs without lock_, leaving callers free to queue
                    // meanwhile.
                    lock.unlock();
                    releasePreview();
                    continue;  // look again: requests may have come meanwhile
                }
                // Sleeps only with no preview open, so an idle worker never keeps a preview.
                requestCond_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                continue;
            }
        }
        const int taskId = request->getTaskId();
        // One preview serves consecutive tags of the same task. If creating it fails, preview
        // stays null, the grab returns false at once and the waiters are still released below.
        if (!preview || previewTask != taskId) {
            releasePreview();
            if (ITaskManager* core = coreTaskManager()) {
                std::shared_ptr<IPreview> created;
                if (core->CreatePreview(taskId, LUMO_PREVIEW_PICTURES, created) >= 0 && created) {
                    preview = std::move(created);
                    previewTask = taskId;
                    preview->Play();
                }
            }
        }
        get_image_for_clip(preview, request);
        std::lock_guard<std::mutex> lock(lock_);
        // Only callers armed when this tag was taken are released by this grab.
        releaseWaiters(request, true);
    }
    releasePreview();
    CoUninitialize();
}

bool xImageEngine::get_image_for_clip(const std::shared_ptr<IPreview>& preview, const std::shared_ptr<xClip>& clip) {
    if (!preview) return false;
    int tries = kGrabTries;
    // A failed seek sets tries to 0, so nothing is grabbed and the result is false.
    if (preview->Seek(clip->getRange().start) < 0) tries = 0;
    // stop_ is checked before every try, so shutdown waits at most for one pause and one grab.
    while (!stop_ && tries > 0) {
        --tries;
        std::this_thread::sleep_for(kTryPause);
        int32_t length = 0;
        // The first call with a null buffer only asks for the size; the second call fills a buffer
        // of that size.
        int32_t hr = preview->GetCurrentImage(nullptr, &length);
        if (hr < 0) {
            qDebug() << "get_image_for_clip  GetCurrentImage failed";
            // A wrong-state preview ends the tries; any other failure is tried again.
            if (hr == VFW_E_WRONG_STATE) break;
            continue;
        }
        if (length <= 0 || length > kMaxImageBytes) {
            qDebug("get_image_for_clip  GetCurrentImage failed, dwSize = %d", length);
            continue;
        }
        std::shared_ptr<uint8_t[]> buffer = std::make_shared<uint8_t[]>(size_t(length));
        int32_t room = length;
        hr = preview->GetCurrentImage(buffer.get(), &room);
        // Only a result of exactly 0 counts as a grab.
        if (hr != 0) {
            qDebug("get_image_for_clip  GetCurrentImage failed, hr = %x", unsigned(hr));
            continue;
        }
        clip->setFrameImage(buffer, length);
        emit sig_AsynComplete(clip->getClipId(), clip->getTaskId());
        return true;
    }
    return false;
}
