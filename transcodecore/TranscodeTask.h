#pragma once
// One conversion job: a source, its settings and tags, and once started a
// transcode graph that ends in the JRF mux and the file writer. The task
// relays the mux's progress with its own id.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ITaskManager.h"
#include "platform/GraphControl.h"
#include "transcodecore/MediaInfoLibrary.h"
#include "transcodecore/TranscodeGraph.h"

namespace lumo {

struct ITask {
    virtual ~ITask() = default;
    virtual int32_t Init(const WCHAR* source, int32_t id) = 0;
    virtual int32_t CreatePreview(int32_t kind, std::shared_ptr<IPreview>& out) = 0;
    virtual int32_t SetTranscodeConfig(const TRANSCODE_CONFIG* config) = 0;
    virtual std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig() = 0;
    virtual int32_t SetSubtitleConfig(const SubtitleConfig* config) = 0;
    virtual std::shared_ptr<SubtitleConfig> GetSubtitleConfig() = 0;
    virtual int32_t SetAudioConfig(const AudioConfig* config) = 0;
    virtual std::shared_ptr<AudioConfig> GetAudioConfig() = 0;
    virtual int32_t Destroy(int32_t unused) = 0;
    virtual int32_t Start() = 0;
    virtual int32_t Pause() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t GetId() = 0;
    virtual int32_t GetThreadCount() = 0;
    virtual int32_t SetThreadCount(int32_t count) = 0;
    virtual int32_t SetCallBack(ILumoCallBack* callback) = 0;
    virtual std::shared_ptr<Lumo_DetailMediaInfo> GetMediaInfo() = 0;
    virtual int32_t SetYFInfoLst(const std::vector<JRF_VideoTag*>& tags) = 0;
    virtual int32_t GetYFInfoLst(std::vector<JRF_VideoTag*>& tags) = 0;
    virtual int32_t AddYFInfo(const JRF_VideoTag* tag) = 0;
    virtual void ClearYFInfoLst() = 0;
};

// Called by the task manager under its lock, one call at a time. OnMessage
// comes on the mux's threads without a lock and reads only the callback and
// the id, which do not change while a graph runs. The graph's event callback
// (an error raised by a filter) comes on a streaming thread, also without a
// lock, and goes the same way; it is removed before the graph is destroyed.
// failed_ (atomic) lets only the first error of a run through and holds back
// progress after it, so a failed run is never reported finished.
class CTranscodeTask final : public ITask, public ILumoCallBack {
public:
    CTranscodeTask() = default;
    ~CTranscodeTask() override;
    CTranscodeTask(const CTranscodeTask&) = delete;
    CTranscodeTask& operator=(const CTranscodeTask&) = delete;

    int32_t Init(const WCHAR* source, int32_t id) override;
    int32_t CreatePreview(int32_t kind, std::shared_ptr<IPreview>& out) override;
    int32_t SetTranscodeConfig(const TRANSCODE_CONFIG* config) override;
    std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig() override { return config_; }
    int32_t SetSubtitleConfig(const SubtitleConfig* config) override;
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig() override { return subtitle_; }
    int32_t SetAudioConfig(const AudioConfig* config) override;
    std::shared_ptr<AudioConfig> GetAudioConfig() override { return audio_; }
    int32_t Destroy(int32_t unused) override;
    int32_t Start() override;
    int32_t Pause() override;
    int32_t Stop() override;
    int32_t GetId() override { return id_; }
    int32_t GetThreadCount() override { return threads_; }
    int32_t SetThreadCount(int32_t count) override;
    int32_t SetCallBack(ILumoCallBack* callback) override;
    std::shared_ptr<Lumo_DetailMediaInfo> GetMediaInfo() override;
    int32_t SetYFInfoLst(const std::vector<JRF_VideoTag*>& tags) override;
    int32_t GetYFInfoLst(std::vector<JRF_VideoTag*>& tags) override;
    int32_t AddYFInfo(const JRF_VideoTag* tag) override;
    void ClearYFInfoLst() override;

    // ILumoCallBack: (message, own id, value) to the client; -1 without one.
    int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) override;

    void SetOwnerWindow(HWND window) { ownerWindow_ = window; }
    int32_t State() const { return state_; }
    const xTranscodeGraph* Graph() const { return graph_.get(); }

private:
    HRESULT CreateTranscode();
    // False, with a debug line naming the stream, when the mux takes no
    // stream of a kind the source has and the conversion wants.
    bool EveryStreamCarried();
    // The encoders' bit rates and modes from the settings.
    void ConfigureEncoders(const TRANSCODE_CONFIG& settings);
    void ConfigureMux(const TRANSCODE_CONFIG& settings);
    // Filters' errors to the client as the task's failure.
    void HookGraphEvents();
    void UnhookGraphEvents();
    static void OnGraphEvent(void* context, LONG code, LONG_PTR param1, LONG_PTR param2);
    // The first error of a run to the client; later ones and progress are dropped.
    int32_t Fail(int32_t message);

    std::shared_ptr<TRANSCODE_CONFIG> config_;
    std::shared_ptr<xTranscodeGraph> graph_;
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    std::shared_ptr<SubtitleConfig> subtitle_;
    std::shared_ptr<AudioConfig> audio_;
    ILumoCallBack* client_ = nullptr;
    int32_t id_ = 0;
    int32_t state_ = LUMO_TASK_NONE;
    int32_t threads_ = 1;
    std::shared_ptr<Lumo_DetailMediaInfo> mediaInfo_;
    // The record read of the source just before the task was made, taken
    // for mediaInfo_ while the file stays as it was then.
    std::shared_ptr<Lumo_DetailMediaInfo> readBefore_;
    transcodecore::MediaInfoLibrary::FileStamp readBeforeStamp_;
    std::u16string source_;
    std::vector<std::unique_ptr<JRF_VideoTag>> tags_;
    HWND ownerWindow_ = nullptr;
    ComPtr<IGraphEventHook> hook_;
    std::atomic<bool> failed_{false};
};

// The settings' output size kept to the shape of the source's shown picture
// (the media information's size of its first video stream) when asked,
// and made even.
void KeepAspectRatio(TRANSCODE_CONFIG& settings, const Lumo_DetailMediaInfo& info);

}  // namespace lumo
