/*
 * Keeps the process's transcode tasks as id/task pairs and passes each per-task call to the task
 * with the matching id through Relay, which holds lock_ for the whole call. CreateTask gives each
 * task a process-wide id, the current owner window and the client callback before its Init.
 * StartTask hands over the current thread count just before Start. The manager is also the tasks'
 * ILumoCallBack and passes each message on to the client outside the lock.
 */
#include "transcodecore/TaskManager.h"

namespace lumo {

namespace {

// Ids count across every manager of the process and are never reused.
std::atomic<int32_t> g_nextTaskId{0};

}  // namespace

// The tasks are released while lock_ is held, so no relayed call can be running on one of them at
// that moment.
CTaskManager::~CTaskManager() {
    std::lock_guard<std::mutex> lock(lock_);
    tasks_.clear();
}

// Entries with an empty task are skipped, so such an entry never matches an id.
CTranscodeTask* CTaskManager::FindLocked(int32_t id) {
    for (const Entry& e : tasks_)
        if (e.id == id && e.task) return e.task.get();
    return nullptr;
}

// lock_ stays held while `call` runs, so DestroyTask cannot remove the task in the middle of a
// relayed call.
template <class R, class F>
R CTaskManager::Relay(int32_t id, R missing, F&& call) {
    std::lock_guard<std::mutex> lock(lock_);
    CTranscodeTask* task = FindLocked(id);
    return task ? call(*task) : missing;
}

int32_t CTaskManager::CreateTask(const WCHAR* source, int32_t* id) {
    std::lock_guard<std::mutex> lock(lock_);
    auto task = std::make_shared<CTranscodeTask>();
    // fetch_add returns the old value, so the first task in the process gets 0 and the next gets
    // 1, even when they belong to different managers.
    const int32_t newId = g_nextTaskId.fetch_add(1);
    if (id) *id = newId;
    task->SetOwnerWindow(ownerWindow_.load());
    // The entry is added before Init runs and stays whatever Init returns, so the id already
    // written to *id can still be passed to DestroyTask.
    tasks_.push_back({newId, task});
    // A task created before any SetCallBack gets no callback; SetCallBack only stores client_, so
    // it reaches only tasks created after it.
    if (client_) task->SetCallBack(client_);
    return task->Init(source, newId);
}

int32_t CTaskManager::CreatePreview(int32_t id, int32_t kind, std::shared_ptr<IPreview>& out) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) { return t.CreatePreview(kind, out); });
}

int32_t CTaskManager::SetTranscodeConfig(int32_t id, const TRANSCODE_CONFIG* config) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) { return t.SetTranscodeConfig(config); });
}

std::shared_ptr<TRANSCODE_CONFIG> CTaskManager::GetTranscodeConfig(int32_t id) {
    return Relay<std::shared_ptr<TRANSCODE_CONFIG>>(id, nullptr,
                                                    [](CTranscodeTask& t) { return t.GetTranscodeConfig(); });
}

// An unknown id gives E_FAIL here and in SetAudioConfig, where most other relays give
// E_INVALIDARG.
int32_t CTaskManager::SetSubtitleConfig(int32_t id, const SubtitleConfig* config) {
    return Relay<int32_t>(id, E_FAIL, [&](CTranscodeTask& t) { return t.SetSubtitleConfig(config); });
}

std::shared_ptr<SubtitleConfig> CTaskManager::GetSubtitleConfig(int32_t id) {
    return Relay<std::shared_ptr<SubtitleConfig>>(id, nullptr, [](CTranscodeTask& t) { return t.GetSubtitleConfig(); });
}

int32_t CTaskManager::SetAudioConfig(int32_t id, const AudioConfig* config) {
    return Relay<int32_t>(id, E_FAIL, [&](CTranscodeTask& t) { return t.SetAudioConfig(config); });
}

std::shared_ptr<AudioConfig> CTaskManager::GetAudioConfig(int32_t id) {
    return Relay<std::shared_ptr<AudioConfig>>(id, nullptr, [](CTranscodeTask& t) { return t.GetAudioConfig(); });
}

int32_t CTaskManager::DestroyTask(int32_t id) {
    // Declared before the lock guard, so it is destroyed after the guard unlocks and the task's
    // last release by the manager runs outside lock_.
    std::shared_ptr<CTranscodeTask> gone;  // released after the lock
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->id != id || !it->task) continue;
        it->task->Stop();
        it->task->Destroy(0);
        gone = std::move(it->task);
        tasks_.erase(it);
        return 0;
    }
    return E_INVALIDARG;
}

int32_t CTaskManager::StartTask(int32_t id) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) {
        // The count is read at each start, so a SetThreadCount takes effect from the next
        // StartTask on.
        t.SetThreadCount(threads_.load());
        return t.Start();
    });
}

int32_t CTaskManager::PauseTask(int32_t id) {
    return Relay<int32_t>(id, E_INVALIDARG, [](CTranscodeTask& t) { return t.Pause(); });
}

int32_t CTaskManager::StopTask(int32_t id) {
    return Relay<int32_t>(id, E_INVALIDARG, [](CTranscodeTask& t) { return t.Stop(); });
}

std::shared_ptr<Lumo_DetailMediaInfo> CTaskManager::GetTaskMediaInfo(int32_t id) {
    return Relay<std::shared_ptr<Lumo_DetailMediaInfo>>(id, nullptr,
                                                        [](CTranscodeTask& t) { return t.GetMediaInfo(); });
}

int32_t CTaskManager::GetTaskCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return int32_t(tasks_.size());
}

int32_t CTaskManager::SetThreadCount(int32_t count) {
    std::lock_guard<std::mutex> lock(lock_);
    // Zero is refused with E_FAIL and leaves the stored count as it was.
    if (count == 0) return E_FAIL;
    threads_.store(count);
    return 0;
}

bool CTaskManager::IsAccelerated(int32_t id) {
    // A task without a graph counts as not accelerated.
    return Relay<bool>(id, false, [](CTranscodeTask& t) { return t.Graph() && t.Graph()->Accelerated(); });
}

int32_t CTaskManager::SetCallBack(ILumoCallBack* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    client_ = callback;
    return 0;
}

int32_t CTaskManager::SetYFInfoLst(int32_t id, const std::vector<JRF_VideoTag*>& tags) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) { return t.SetYFInfoLst(tags); });
}

int32_t CTaskManager::GetYFInfoLst(int32_t id, std::vector<JRF_VideoTag*>& tags) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) { return t.GetYFInfoLst(tags); });
}

int32_t CTaskManager::AddYFInfo(int32_t id, const JRF_VideoTag* tag) {
    return Relay<int32_t>(id, E_INVALIDARG, [&](CTranscodeTask& t) { return t.AddYFInfo(tag); });
}

void CTaskManager::ClearYFInfoLst(int32_t id) {
    std::lock_guard<std::mutex> lock(lock_);
    // Every matching entry is cleared rather than just the first, and an unknown id does nothing.
    for (const Entry& e : tasks_)
        if (e.id == id && e.task) e.task->ClearYFInfoLst();
}

int32_t CTaskManager::SetOwnerWindow(HWND window) {
    // Stored atomically without lock_; only tasks created later pick it up, in CreateTask.
    ownerWindow_.store(window);
    return 0;
}

int32_t CTaskManager::GetOwnerWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = ownerWindow_.load();
    return 0;
}

int32_t CTaskManager::OnMessage(int32_t message, int32_t taskId, int32_t value) {
    ILumoCallBack* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The client is copied under the lock and called after the lock is released, so its
        // handler can call into this manager without waiting on lock_.
        client = client_;
    }
    return client ? client->OnMessage(message, taskId, value) : E_FAIL;
}

}  // namespace lumo
