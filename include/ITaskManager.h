/*
 * The program creates a task for a source file with CreateTask, which writes back an id. Every
 * other per-task call of ITaskManager takes that id: the transcode, subtitle and audio settings,
 * the video tags, and starting, pausing, stopping and destroying the task. The getters return
 * settings and media information as shared_ptr, which is empty for an id without a task. A task's
 * preview players come back as shared_ptr<IPreview>. An IPreview is itself an IMsgCallBack and
 * takes a further sink through SetMsgCallBack.
 */
#pragma once
// What the transcoding core hands to the program: the task manager, its
// tasks and their preview players.
#include <cstdint>
#include <memory>
#include <vector>

#include "ILumoCallBack.h"
#include "JRF_VideoTag.h"
#include "Lumo_DetailMediaInfo.h"
#include "SubtitleConfig.h"
#include "TranscodeConfig.h"
#include "platform/WindowTarget.h"

// Messages of IMsgCallBack.
constexpr int32_t LUMO_MSG_PLAY_END = 1286;    // playback reached the end
constexpr int32_t LUMO_MSG_VIDEO_SIZE = 1287;  // (width, height) of the video
constexpr int32_t LUMO_MSG_GRAPH_NOTIFY = 1536;

// The destructor is protected and not virtual, so code holding an IMsgCallBack pointer cannot
// delete through it. Handing a sink to SetMsgCallBack therefore passes no ownership, and the sink
// must outlive its use.
struct IMsgCallBack {
    virtual int32_t OnMessage(int32_t message, int32_t first, int32_t second) = 0;

protected:
    ~IMsgCallBack() = default;
};

// Preview kinds of CreatePreview.
constexpr int32_t LUMO_PREVIEW_PLAYBACK = 0;
constexpr int32_t LUMO_PREVIEW_PICTURES = 1;

// A preview player of a task's source. States: 0 playing, 1 paused, 2 stopped.
struct IPreview : IMsgCallBack {
    // Public and virtual, unlike the base's, so a player can be destroyed through an IPreview
    // pointer, such as the one held by the shared_ptr that CreatePreview fills.
    virtual ~IPreview() = default;
    virtual int32_t SetOwnerWindow(HWND window) = 0;
    virtual int32_t Play() = 0;
    virtual int32_t PlayAndHold() = 0;
    virtual int32_t Pause() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t GetDuration(int64_t* duration) = 0;
    virtual int32_t GetCurrentPosition(int64_t* position) = 0;
    virtual int32_t StepFrames(int32_t frames) = 0;
    virtual int32_t Seek(int64_t position) = 0;
    virtual int32_t GetState() = 0;
    virtual int32_t Repaint() = 0;
    virtual int32_t SetVideoPosition(const RECT* source, const RECT* destination) = 0;
    virtual int32_t GetVolume(int32_t* volume) = 0;
    virtual int32_t SetVolume(int32_t volume) = 0;
    virtual int32_t GetCurrentImage(uint8_t* buffer, int32_t* length) = 0;
    virtual int32_t GetFilterSetting(int32_t* value) = 0;
    virtual int32_t SetFilterSetting(int32_t a, int32_t b) = 0;
    virtual int32_t GetFilterInfo(void* info) = 0;
    virtual int32_t SetSubtitleConfig(const SubtitleConfig* settings) = 0;
    virtual std::shared_ptr<SubtitleConfig> GetSubtitleConfig() = 0;
    virtual int32_t SetAudioConfig(const AudioConfig* settings) = 0;
    virtual std::shared_ptr<AudioConfig> GetAudioConfig() = 0;
    virtual int32_t SetMsgCallBack(IMsgCallBack* sink) = 0;
};

// Task states.
constexpr int32_t LUMO_TASK_NONE = 0;
constexpr int32_t LUMO_TASK_STOPPED = 1;
constexpr int32_t LUMO_TASK_BUILT = 2;
constexpr int32_t LUMO_TASK_RUNNING = 3;
constexpr int32_t LUMO_TASK_PAUSED = 4;

// The program reaches tasks only through ITaskManager; ids without a task
// give the results noted.
struct ITaskManager {
    // This is the only call that makes an id rather than taking one, so it has no trailing result
    // for an unknown id.
    virtual int32_t CreateTask(const WCHAR* source, int32_t* id) = 0;
    // kind is LUMO_PREVIEW_PLAYBACK or LUMO_PREVIEW_PICTURES; the player is returned through the
    // out reference, not the result.
    virtual int32_t CreatePreview(int32_t id, int32_t kind, std::shared_ptr<IPreview>& out) = 0;  // E_INVALIDARG
    virtual int32_t SetTranscodeConfig(int32_t id, const TRANSCODE_CONFIG* config) = 0;           // E_INVALIDARG
    virtual std::shared_ptr<TRANSCODE_CONFIG> GetTranscodeConfig(int32_t id) = 0;                 // empty
    virtual int32_t SetSubtitleConfig(int32_t id, const SubtitleConfig* config) = 0;              // E_FAIL
    virtual std::shared_ptr<SubtitleConfig> GetSubtitleConfig(int32_t id) = 0;                    // empty
    virtual int32_t SetAudioConfig(int32_t id, const AudioConfig* config) = 0;                    // E_FAIL
    virtual std::shared_ptr<AudioConfig> GetAudioConfig(int32_t id) = 0;                          // empty
    virtual int32_t DestroyTask(int32_t id) = 0;                                                  // E_INVALIDARG
    virtual int32_t StartTask(int32_t id) = 0;                                                    // E_INVALIDARG
    virtual int32_t PauseTask(int32_t id) = 0;                                                    // E_INVALIDARG
    virtual int32_t StopTask(int32_t id) = 0;                                                     // E_INVALIDARG
    virtual std::shared_ptr<Lumo_DetailMediaInfo> GetTaskMediaInfo(int32_t id) = 0;               // empty
    virtual int32_t GetTaskCount() = 0;
    virtual int32_t GetThreadCount() = 0;
    virtual int32_t SetThreadCount(int32_t count) = 0;  // 0 is refused with E_FAIL
    virtual bool IsAccelerated(int32_t id) = 0;
    virtual int32_t SetCallBack(ILumoCallBack* callback) = 0;
    virtual int32_t SetYFInfoLst(int32_t id, const std::vector<JRF_VideoTag*>& tags) = 0;  // E_INVALIDARG
    virtual int32_t GetYFInfoLst(int32_t id, std::vector<JRF_VideoTag*>& tags) = 0;        // E_INVALIDARG
    virtual int32_t AddYFInfo(int32_t id, const JRF_VideoTag* tag) = 0;                    // E_INVALIDARG
    // It returns void, so an id without a task gives the caller no result at all.
    virtual void ClearYFInfoLst(int32_t id) = 0;
    virtual int32_t SetOwnerWindow(HWND window) = 0;
    virtual int32_t GetOwnerWindow(HWND* window) = 0;

protected:
    // Protected, so delete on an ITaskManager pointer does not compile in the program.
    ~ITaskManager() = default;  // destroyed through DestroyLumoTaskManager
};
