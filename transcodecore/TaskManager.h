#pragma once
// The task list the program drives: ids, and every per-task call relayed
// under one lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ITaskManager.h"
#include "transcodecore/TranscodeTask.h"

namespace lumo {

// Any thread (the program's GUI, engine and image threads). lock_ guards the
// task list, the client callback and the thread count, and is held for the
// whole relayed call, graph building included; it is the only lock. The
// owner window is read and written without it. Progress goes from the tasks
// to the client on the mux's threads and takes no lock here.
class CTaskManager final : public ITaskManager, public ILumoCallBack {
public:
    CTaskManager() = default;
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    int32_t CreateTask(const WCHAR* source, int32_t* id) override;
    int32_t CreatePreview(int32_t id, int32_t kind, std::shared_ptr<IPreview>& out) override;
    int32_t SetTranscodeConfig(int32_t id, const TRANSCODE_CONFIG* config) override;
    std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig(int32_t id) override;
    int32_t SetSubtitleConfig(int32_t id, const SubtitleConfig* config) override;
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig(int32_t id) override;
    int32_t SetAudioConfig(int32_t id, const AudioConfig* config) override;
    std::shared_ptr<AudioConfig> GetAudioConfig(int32_t id) override;
    int32_t DestroyTask(int32_t id) override;
    int32_t StartTask(int32_t id) override;
    int32_t PauseTask(int32_t id) override;
    int32_t StopTask(int32_t id) override;
    std::shared_ptr<Lumo_DetailMediaInfo> GetTaskMediaInfo(int32_t id) override;
    int32_t GetTaskCount() override;
    int32_t GetThreadCount() override { return threads_.load(); }
    int32_t SetThreadCount(int32_t count) override;
    bool IsAccelerated(int32_t id) override;
    int32_t SetCallBack(ILumoCallBack* callback) override;
    int32_t SetYFInfoLst(int32_t id, const std::vector<JRF_VideoTag*>& tags) override;
    int32_t GetYFInfoLst(int32_t id, std::vector<JRF_VideoTag*>& tags) override;
    int32_t AddYFInfo(int32_t id, const JRF_VideoTag* tag) override;
    void ClearYFInfoLst(int32_t id) override;
    int32_t SetOwnerWindow(HWND window) override;
    int32_t GetOwnerWindow(HWND* window) override;

    // ILumoCallBack: passed on to the client; E_FAIL without one.
    int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) override;

private:
    struct Entry {
        int32_t id;
        std::shared_ptr<CTranscodeTask> task;
    };
    CTranscodeTask* FindLocked(int32_t id);  // lock_ held
    // Runs `call` on the task under the lock, or gives `missing`.
    template <class R, class F>
    R Relay(int32_t id, R missing, F&& call);

    std::mutex lock_;
    std::vector<Entry> tasks_;
    ILumoCallBack* client_ = nullptr;
    std::atomic<int32_t> threads_{1};
    std::atomic<HWND> ownerWindow_{nullptr};
};

}  // namespace lumo
