#pragma once
// A preview player of a task's source: its own transcode graph in playback
// mode (with sound) or pictures mode, driven through IPreview.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ITaskManager.h"
#include "platform/EvrInterfaces.h"
#include "platform/GraphControl.h"
#include "transcodecore/TranscodeGraph.h"

namespace lumo {

// Callers: the program's GUI thread, its position worker and its image
// thread, at once. lock_ (recursive) serialises every operation and guards
// every member; it is never held while waiting for a frame to be drawn (the
// wait works on its own references and the state is checked again after).
// grabLock_ serialises the pictures kind's grabs (header, then pixels); it is
// taken after lock_ was let go, never the other way round.
// stepMutex_ guards stepEnds_; it is a leaf lock, taken under lock_ (a seek,
// a stop) and from the graph's event callback on a streaming thread.
// OnMessage(1536) comes on the GUI thread from the owner window.
class CPreviewTask final : public IPreview {
public:
    CPreviewTask() = default;
    ~CPreviewTask() override;
    CPreviewTask(const CPreviewTask&) = delete;
    CPreviewTask& operator=(const CPreviewTask&) = delete;

    // Builds the graph for the kind (0 playback with sound, 1 pictures).
    int32_t Build(const GraphConfig& request, int32_t kind);

    int32_t OnMessage(int32_t message, int32_t first, int32_t second) override;
    int32_t SetOwnerWindow(HWND window) override;
    int32_t Play() override;
    int32_t PlayAndHold() override;
    int32_t Pause() override;
    int32_t Stop() override;
    int32_t GetDuration(int64_t* duration) override;
    int32_t GetCurrentPosition(int64_t* position) override;
    int32_t StepFrames(int32_t frames) override;
    int32_t Seek(int64_t position) override;
    int32_t GetState() override;
    int32_t Repaint() override;
    int32_t SetVideoPosition(const RECT* source, const RECT* destination) override;
    int32_t GetVolume(int32_t* volume) override;
    int32_t SetVolume(int32_t volume) override;
    int32_t GetCurrentImage(uint8_t* buffer, int32_t* length) override;
    int32_t GetFilterSetting(int32_t* value) override;
    int32_t SetFilterSetting(int32_t a, int32_t b) override;
    int32_t GetFilterInfo(void* info) override;
    int32_t SetSubtitleConfig(const SubtitleConfig* settings) override;
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig() override;
    int32_t SetAudioConfig(const AudioConfig* settings) override;
    std::shared_ptr<AudioConfig> GetAudioConfig() override;
    int32_t SetMsgCallBack(IMsgCallBack* sink) override;

    // The volume level for a percentage: (log10(v) - 2) x 5000, 0 at most,
    // -10000 for silence.
    static LONG VolumeLevel(int32_t percent);

private:
    enum State : int32_t { kPlaying = 0, kPaused = 1, kStopped = 2 };
    int32_t BuildLocked();
    int32_t PlayLocked();
    int32_t PauseLocked();
    int32_t RepaintLocked();
    void ReleaseLocked();
    // Waits (without the lock) until the frames drawn count passes `drawn`;
    // gives up at once when the graph it waits on was stopped.
    bool WaitForFrame(const ComPtr<IQualProp>& qual, int drawn, int polls);
    // Steps end with their frame shown (the graph's position is on it then),
    // with a seek or with a stop; a forward step waits (without the lock) for
    // the next end.
    static void OnGraphEvent(void* context, LONG code, LONG_PTR param1, LONG_PTR param2);
    uint64_t StepEnds();
    void EndStepWaits();
    void WaitForStepEnd(uint64_t ends);
    // The interface of the graph's splitter, else of its source filter; the
    // call on it runs without lock_ (the filter has a lock of its own).
    template <class Interface>
    ComPtr<Interface> SourceSideInterface();

    std::recursive_mutex lock_;
    std::atomic<uint64_t> stops_{0};  // graphs stopped: ends the waits for a frame
    std::mutex grabLock_;
    std::mutex stepMutex_;
    std::condition_variable stepEnded_;
    uint64_t stepEnds_ = 0;
    std::shared_ptr<xTranscodeGraph> graph_;
    std::shared_ptr<SubtitleConfig> subtitle_;
    std::shared_ptr<AudioConfig> audio_;
    GraphConfig request_;
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBasicVideo> basicVideo_;
    ComPtr<IVideoWindow> videoWindow_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IBasicAudio> basicAudio_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IQualProp> qualProp_;
    ComPtr<IVideoFrameStep> frameStep_;
    ComPtr<IMFVideoDisplayControl> display_;
    ComPtr<IGraphEventHook> hook_;
    int32_t videoWidth_ = 0, videoHeight_ = 0;
    int32_t state_ = kStopped;
    IMsgCallBack* sink_ = nullptr;
    HWND ownerWindow_ = nullptr;
    int32_t kind_ = LUMO_PREVIEW_PLAYBACK;
    int32_t volume_ = 100;
};

}  // namespace lumo
