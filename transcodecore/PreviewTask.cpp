/*
 * Drives one preview graph built by xTranscodeGraph for a window and a message sink. Build stores
 * the request and kind, and BuildLocked builds the graph and caches its control, seeking, audio,
 * video, display and frame-count interfaces. Play runs it, building it again if needed; Stop
 * releases everything, so the next Play builds a fresh graph. lock_ guards this state. Waits for a
 * shown frame, a step's end, the renderer's state or a grabbed picture run without lock_, on the
 * task's own references. stops_ cuts frame waits short, and the stepEnds_ counter with stepEnded_
 * wakes step waiters on graph events, seeks and Stop.
 */
#include "transcodecore/PreviewTask.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ILumoSplitterSettings.h"
#include "platform/DShowGuids.h"

namespace lumo {

namespace {

constexpr LONG kWindowStyle = 0x56000000;  // child, visible, clipping siblings and children
// Polls of about 1 ms each, so a hold gives up after roughly five seconds.
constexpr int kHoldPolls = 5000;
// Used as a timeout in milliseconds for step and renderer waits, and as a poll count in Seek's
// frame wait.
constexpr int kSeekWaitMs = 2000;
constexpr LONGLONG kStepBack = 500'000;  // 50 ms
// The size of a BITMAPINFOHEADER, which leads every image handed out.
constexpr int32_t kBitmapHeaderSize = 40;
constexpr DWORD kGrabTimeoutMs = 2000;

// Returns -1 when there is no counter or it cannot be read, so a wait for more than 0 frames never
// counts that as progress.
int FramesDrawn(const ComPtr<IQualProp>& qual) {
    int drawn = 0;
    return qual && SUCCEEDED(qual->get_FramesDrawn(&drawn)) ? drawn : -1;
}

}  // namespace

// The graph is stopped before its interfaces and filters are released.
CPreviewTask::~CPreviewTask() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (control_) control_->Stop();
    ReleaseLocked();
}

// Maps a percentage to hundredths of a decibel on a log scale. For example, 100 gives 0, 50 gives
// (1.699 - 2) * 5000 = -1505, and 1 gives -10000, which is also the level for 0 or less.
LONG CPreviewTask::VolumeLevel(int32_t percent) {
    if (percent <= 0) return -10000;
    LONG level = LONG((std::log10(double(percent)) - 2.0) * 5000.0);
    if (level < -9999) level = -10000;
    if (level >= 0) level = 0;
    return level;
}

void CPreviewTask::OnGraphEvent(void* context, LONG code, LONG_PTR, LONG_PTR) {
    // Called through the graph's event hook with the task as context; ReleaseLocked removes the
    // callback before the graph goes.
    if (code == EC_STEP_COMPLETE || code == EC_COMPLETE) static_cast<CPreviewTask*>(context)->EndStepWaits();
}

uint64_t CPreviewTask::StepEnds() {
    std::lock_guard<std::mutex> lock(stepMutex_);
    return stepEnds_;
}

// The counter moves under stepMutex_ and waiters are woken after it is released. A waiter that
// took its snapshot before the event still sees the change.
void CPreviewTask::EndStepWaits() {
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        ++stepEnds_;
    }
    stepEnded_.notify_all();
}

void CPreviewTask::WaitForStepEnd(uint64_t ends) {
    std::unique_lock<std::mutex> lock(stepMutex_);
    // Ends on any change of the counter or after kSeekWaitMs, with no indication which.
    stepEnded_.wait_for(lock, std::chrono::milliseconds(kSeekWaitMs), [&] { return stepEnds_ != ends; });
}

bool CPreviewTask::WaitForFrame(const ComPtr<IQualProp>& qual, int drawn, int polls) {
    const uint64_t stops = stops_.load();
    // A Stop increments stops_, which ends the loop early.
    for (int i = 0; i < polls && stops_.load() == stops; ++i) {
        if (FramesDrawn(qual) > drawn) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int32_t CPreviewTask::Build(const GraphConfig& request, int32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    request_ = request;
    kind_ = kind;
    return BuildLocked();
}

int32_t CPreviewTask::BuildLocked() {
    if (!graph_) graph_ = std::make_shared<xTranscodeGraph>();
    // A copy, so the audio forced for playback never reaches request_.
    GraphConfig request = request_;
    int mode = kModePlayback;
    if (kind_ == LUMO_PREVIEW_PLAYBACK) {
        request.audioWanted = true;
    } else if (kind_ == LUMO_PREVIEW_PICTURES) {
        mode = kModePictures;
    }
    request.ownerWindow = ownerWindow_;
    builder_.Attach(graph_->BuildGraph(request, mode));
    if (!builder_) return E_FAIL;
    control_ = builder_.As<IMediaControl>();
    if (!control_) return E_FAIL;
    videoWindow_ = builder_.As<IVideoWindow>();
    seeking_ = builder_.As<IMediaSeeking>();
    basicAudio_ = builder_.As<IBasicAudio>();
    frameStep_ = builder_.As<IVideoFrameStep>();
    basicVideo_ = builder_.As<IBasicVideo>();
    events_ = builder_.As<IMediaEventEx>();
    hook_ = builder_.As<IGraphEventHook>();
    if (hook_) hook_->SetEventCallback(&CPreviewTask::OnGraphEvent, this);
    display_ = graph_->DisplayControl();
    qualProp_.reset();
    if (display_) qualProp_ = display_.As<IQualProp>();
    // The frame counter comes from the display control if it has one, else from the video
    // renderer, else from the null renderer.
    if (!qualProp_ && graph_->VideoRenderer()) qualProp_ = ComPtr<IBaseFilter>(graph_->VideoRenderer()).As<IQualProp>();
    if (!qualProp_ && graph_->NullRenderer()) qualProp_ = ComPtr<IBaseFilter>(graph_->NullRenderer()).As<IQualProp>();
    // Without a sink no size is measured or sent. Sizes from an earlier build remain when this
    // build reports none, and are sent again.
    if (sink_) {
        LONG w = 0, h = 0;
        if (basicVideo_ && SUCCEEDED(basicVideo_->GetVideoSize(&w, &h)) && w > 0 && h > 0) {
            videoWidth_ = w;
            videoHeight_ = h;
        }
        // A viewer sees the decoded pictures at the source's shown size.
        const media::PictureSize shown = graph_->ShownSize();
        if (videoWidth_ > 0 && videoHeight_ > 0) {
            if (shown.width > 0 && shown.height > 0) {
                videoWidth_ = shown.width;
                videoHeight_ = shown.height;
            }
            sink_->OnMessage(LUMO_MSG_VIDEO_SIZE, videoWidth_, videoHeight_);
        }
    }
    return 0;
}

void CPreviewTask::ReleaseLocked() {
    // The callback is cleared first so no graph event reaches a task whose interfaces are being
    // released. The graph object is then dropped, so the next build starts from a new one.
    if (hook_) hook_->SetEventCallback(nullptr, nullptr);
    hook_.reset();
    control_.reset();
    basicVideo_.reset();
    videoWindow_.reset();
    seeking_.reset();
    basicAudio_.reset();
    events_.reset();
    qualProp_.reset();
    frameStep_.reset();
    display_.reset();
    builder_.reset();
    if (graph_) graph_->DestroyGraph();
    graph_.reset();
}

int32_t CPreviewTask::OnMessage(int32_t message, int32_t, int32_t) {
    if (message != LUMO_MSG_GRAPH_NOTIFY) return 0;
    ComPtr<IMediaEventEx> events;
    IMsgCallBack* sink = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        events = events_;
        sink = sink_;
    }
    if (!events) return 0;
    LONG code = 0, last = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        last = code;
        // A code at or above LUMO_MSG_GRAPH_NOTIFY stops the draining and becomes the last code
        // seen.
        if (code >= LUMO_MSG_GRAPH_NOTIFY) break;
    }
    // Only the last drained event decides: an EC_COMPLETE followed by any other event sends no end
    // message.
    if (last == EC_COMPLETE && sink) sink->OnMessage(LUMO_MSG_PLAY_END, 0, 0);
    return 0;
}

int32_t CPreviewTask::SetOwnerWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Kept for later builds and Play, and applied at once when a video window already exists.
    ownerWindow_ = window;
    if (videoWindow_) {
        videoWindow_->put_Owner(OAHWND(window));
        videoWindow_->put_WindowStyle(kWindowStyle);
        videoWindow_->put_MessageDrain(OAHWND(window));
    }
    return 0;
}

int32_t CPreviewTask::Play() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return PlayLocked();
}

int32_t CPreviewTask::PlayLocked() {
    // After a Stop released the graph, Play builds it again from request_.
    if (!builder_ && FAILED(BuildLocked())) return E_FAIL;
    if (!control_) return E_FAIL;
    if (events_) events_->SetNotifyWindow(OAHWND(ownerWindow_), LUMO_MSG_GRAPH_NOTIFY, 0);
    RECT client{0, 0, 0, 0};
    GetClientRect(ownerWindow_, &client);
    if (display_) {
        display_->SetVideoWindow(ownerWindow_);
        display_->SetAspectRatioMode(MFVideoARMode_None);
        const MFVideoNormalizedRect whole{0, 0, 1, 1};
        display_->SetVideoPosition(&whole, &client);
    }
    // Applies the stored volume, since SetVolume keeps it even when no audio interface existed.
    SetVolume(volume_);
    if (FAILED(control_->Run())) return E_FAIL;
    // The state changes only once Run succeeds.
    state_ = kPlaying;
    return 0;
}

int32_t CPreviewTask::PlayAndHold() {
    ComPtr<IQualProp> qual;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const int32_t hr = PlayLocked();
        if (hr != 0) return hr;
        qual = qualProp_;
    }
    // 1 when no frame counter exists or no frame appeared within about five seconds; the graph is
    // then left running.
    if (!qual) return 1;
    if (!WaitForFrame(qual, 0, kHoldPolls)) return 1;
    Pause();
    return 0;
}

int32_t CPreviewTask::Pause() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return PauseLocked();
}

int32_t CPreviewTask::PauseLocked() {
    if (!control_) return E_FAIL;
    // 1 when already paused; the state is left unchanged when Pause fails.
    if (state_ == kPaused) return 1;
    if (SUCCEEDED(control_->Pause())) {
        state_ = kPaused;
        return 0;
    }
    return E_FAIL;
}

int32_t CPreviewTask::Stop() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!control_ || FAILED(control_->Stop())) return E_FAIL;
    // Ends frame waits in progress; EndStepWaits below wakes step waiters. When Stop fails,
    // nothing is released.
    ++stops_;
    state_ = kStopped;
    ReleaseLocked();
    EndStepWaits();
    return 0;
}

int32_t CPreviewTask::GetDuration(int64_t* duration) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!seeking_) return E_FAIL;
    return seeking_->GetDuration(duration);
}

int32_t CPreviewTask::GetCurrentPosition(int64_t* position) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!seeking_) return E_FAIL;
    return seeking_->GetCurrentPosition(position);
}

int32_t CPreviewTask::StepFrames(int32_t frames) {
    std::unique_lock<std::recursive_mutex> lock(lock_);
    // 1 when stopped or without seeking; a playing graph is paused first, since stepping needs the
    // paused state.
    if (state_ == kStopped || !seeking_) return 1;
    if (state_ == kPlaying) {
        PauseLocked();
        if (state_ != kPaused) return E_FAIL;
    }
    if (frames > 0) {
        if (!frameStep_) return E_FAIL;
        // The snapshot precedes Step, so a completion event that arrives before the wait still
        // ends it.
        const uint64_t ends = StepEnds();
        const HRESULT hr = frameStep_->Step(DWORD(frames), nullptr);
        // It waits only when the hook exists, since that hook is what delivers EC_STEP_COMPLETE.
        const bool wait = hr == S_OK && hook_;
        lock.unlock();
        // The position follows the step once its frame is shown: callers
        // read it straight after.
        if (wait) WaitForStepEnd(ends);
        return hr;
    }
    // Only -1 steps back; 0 and values below -1 give E_FAIL.
    if (frames != -1) return E_FAIL;
    LONGLONG position = 0;
    seeking_->GetCurrentPosition(&position);
    // For example, 300'000 becomes -200'000 and is clamped to 0, the start.
    position -= kStepBack;
    if (position < 0) position = 0;
    const HRESULT hr =
        seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    EndStepWaits();
    if (graph_ && graph_->PresenterControl()) graph_->PresenterControl()->SetRepaint(TRUE);
    RepaintLocked();
    return hr;
}

int32_t CPreviewTask::Seek(int64_t position) {
    ComPtr<IBaseFilter> renderer;
    ComPtr<IQualProp> qual;
    int drawn = 0;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!seeking_) return E_FAIL;
        // Paused, the seek flushes and the renderer shows the first frame that
        // is no preroll, the one at the target, and holds it: one seek of the
        // source, decoding from the key frame before the target.
        if (state_ == kPaused) {
            if (graph_) renderer = graph_->VideoRenderer();
            if (!renderer) {
                qual = qualProp_;
                // Without a video renderer the frames drawn before the seek serve as the baseline
                // for the wait.
                drawn = FramesDrawn(qual);
            }
        }
        LONGLONG target = position;
        hr = seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        EndStepWaits();  // the flush ended the steps under way
    }
    // On our own references: a Stop meanwhile does not wait for them. The
    // video renderer reports the paused state once the flush's first frame is
    // shown (a frame of a step still in work before the seek does not count)
    // and ends the wait when it is stopped.
    bool shown = false;
    if (renderer && SUCCEEDED(hr)) {
        FILTER_STATE state = State_Stopped;
        shown = renderer->GetState(kSeekWaitMs, &state) == S_OK && state == State_Paused;
    } else if (qual && SUCCEEDED(hr)) {
        shown = WaitForFrame(qual, drawn, kSeekWaitMs);
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The frame just shown needs no second drawing.
    if (!shown) RepaintLocked();
    return hr;
}

int32_t CPreviewTask::GetState() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return state_;
}

int32_t CPreviewTask::Repaint() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return RepaintLocked();
}

int32_t CPreviewTask::RepaintLocked() {
    // 1 when stopped, 0 with no owner window or no display control.
    if (state_ == kStopped) return 1;
    if (!ownerWindow_) return 0;
    return display_ ? display_->RepaintVideo() : 0;
}

int32_t CPreviewTask::SetVideoPosition(const RECT* source, const RECT* destination) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (display_) {
        const MFVideoNormalizedRect whole{0, 0, 1, 1};
        // The whole source picture is always mapped to the destination; the source rectangle is
        // not used.
        display_->SetVideoPosition(&whole, destination);
    }
    (void)source;
    if (videoWindow_ && destination) {
        videoWindow_->SetWindowPosition(destination->left, destination->top, destination->right - destination->left,
                                        destination->bottom - destination->top);
        if (basicVideo_) basicVideo_->SetDefaultDestinationPosition();
    }
    return 0;
}

int32_t CPreviewTask::GetVolume(int32_t* volume) {
    if (!volume) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // E_FAIL without an audio interface, even though a volume is stored.
    if (!basicAudio_) return E_FAIL;
    *volume = volume_;
    return 0;
}

int32_t CPreviewTask::SetVolume(int32_t volume) {
    // One unsigned test rejects both negatives (-1 becomes 4294967295) and values above 100. The
    // volume is stored before the audio check, so PlayLocked applies it later.
    if (uint32_t(volume) > 100u) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    volume_ = volume;
    if (!basicAudio_) return E_FAIL;
    return basicAudio_->put_Volume(VolumeLevel(volume));
}

int32_t CPreviewTask::GetCurrentImage(uint8_t* buffer, int32_t* length) {
    if (!length) return E_POINTER;
    std::unique_lock<std::recursive_mutex> lock(lock_);
    if (kind_ == LUMO_PREVIEW_PICTURES) {
        if (state_ != kPlaying) return VFW_E_WRONG_STATE;
        ComPtr<IPostVideoControl> grab(graph_ ? graph_->PostVideoControl() : nullptr);
        if (!grab) return E_FAIL;
        // The wait for a picture runs on our own reference, without lock_, so
        // other operations (a Stop among them) are not held up by it;
        // grabLock_ keeps one caller's header and pixels together.
        lock.unlock();
        std::lock_guard<std::mutex> grabbing(grabLock_);
        // The graph of this kind runs unpaced to its end: the picture last
        // delivered is long past the position asked for. The first one since
        // the start or the last seek is the picture at that position.
        BITMAPINFOHEADER header{};
        const HRESULT hr = grab->GetCurrentImageHeader(kGrabTimeoutMs, &header, POSTVIDEO_GRAB_FIRST);
        if (FAILED(hr)) return hr;
        int64_t image = header.biSizeImage;
        // An uncompressed size is assumed at 4 bytes a pixel: 640 by -360 gives 921600, and with
        // the header 921640 bytes are needed.
        if (image == 0) image = int64_t(std::abs(header.biHeight)) * header.biWidth * 4;
        const int64_t needed = image + kBitmapHeaderSize;
        const int32_t room = *length;
        *length = int32_t(needed);
        // The needed size is always written back, so a caller can first pass too small a buffer,
        // get 1, and call again with enough room.
        if (room < needed) return 1;
        if (!buffer) return E_INVALIDARG;
        std::memcpy(buffer, &header, kBitmapHeaderSize);
        LONG pixels = room - kBitmapHeaderSize;
        return grab->GetCurrentImagePixels(buffer + kBitmapHeaderSize, &pixels);
    }
    if (!display_) return E_FAIL;
    BITMAPINFOHEADER header{};
    header.biSize = kBitmapHeaderSize;
    BYTE* pixels = nullptr;
    DWORD size = 0;
    LONGLONG time = 0;
    const HRESULT hr = display_->GetCurrentImage(&header, &pixels, &size, &time);
    if (FAILED(hr)) return hr;
    // The display control hands out pixels the caller frees; every path after a successful call
    // frees them with CoTaskMemFree.
    const int64_t needed = int64_t(size) + kBitmapHeaderSize;
    const int32_t room = *length;
    *length = int32_t(needed);
    if (room < needed || !buffer) {
        CoTaskMemFree(pixels);
        return room < needed ? 1 : E_INVALIDARG;
    }
    std::memcpy(buffer, &header, kBitmapHeaderSize);
    if (size) std::memcpy(buffer + kBitmapHeaderSize, pixels, size);
    CoTaskMemFree(pixels);
    return 0;
}

template <class Interface>
ComPtr<Interface> CPreviewTask::SourceSideInterface() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!graph_) return {};
    // The splitter is tried before the source filter; the first one exposing the interface wins.
    // The call on it is made after lock_ is released.
    for (IBaseFilter* filter : {graph_->Splitter(), graph_->SourceFilter()}) {
        if (auto found = QueryAs<Interface>(filter)) return found;
    }
    return {};
}

int32_t CPreviewTask::GetFilterSetting(int32_t* value) {
    if (const auto setting = SourceSideInterface<ILumoSplitterSetting>()) return setting->GetFilterSetting(value);
    // 1 with *value zeroed when no source-side filter has the setting.
    if (value) *value = 0;
    return 1;
}

int32_t CPreviewTask::SetFilterSetting(int32_t a, int32_t b) {
    // A b of zero is rejected before any filter is looked up.
    if (b == 0) return E_POINTER;
    const auto setting = SourceSideInterface<ILumoSplitterSetting>();
    return setting ? setting->SetFilterSetting(a, b) : 1;
}

int32_t CPreviewTask::GetFilterInfo(void* info) {
    if (!info) return E_POINTER;
    const auto film = SourceSideInterface<ILumoSplitterInfo>();
    return film ? film->GetFilterInfo(static_cast<LumoFilmInfo*>(info)) : E_FAIL;
}

int32_t CPreviewTask::SetSubtitleConfig(const SubtitleConfig* settings) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!settings) {
        // A null clears only subtitle_; request_.subtitle is kept for later builds.
        subtitle_.reset();
        return 0;
    }
    if (!subtitle_) subtitle_ = std::make_shared<SubtitleConfig>();
    *subtitle_ = *settings;
    // Also stored in the request, so a graph built later carries the subtitle.
    request_.subtitle = std::make_shared<SubtitleConfig>(*settings);
    if (!builder_ || !graph_) return 0;
    IPresenterControl* presenter = graph_->PresenterControl();
    if (!presenter) return 0;
    HRESULT hr = S_OK;
    LONG count = 0;
    bool loaded = false;
    if (SUCCEEDED(presenter->GetSubtitleCount(&count))) {
        for (LONG i = 0; i < count && !loaded; ++i) {
            LPWSTR name = nullptr;
            if (SUCCEEDED(presenter->GetSubtitleName(i, &name)) && name && *name)
                loaded = settings->path.find(name) != std::u16string::npos;
            CoTaskMemFree(name);
        }
    }
    if (!loaded) {
        LONG index = 0;
        hr = presenter->LoadSubtitle(0, settings->path.c_str(), &index);
    }
    // Font, colours and alignment are applied whether or not loading succeeded; only the load's
    // result is returned.
    presenter->SetSubtitleFont(&subtitle_->font);
    presenter->SetSubtitleColors(COLORREF(settings->textColor), 0xFFFFFF, COLORREF(settings->outlineColor), 0);
    presenter->SetSubtitleAlignment(
        settings->alignment == SUBTITLE_ALIGN_TOP ? SUBTITLE_ALIGN_BOTTOM : SUBTITLE_ALIGN_TOP, 0, 0);
    return hr;
}

std::shared_ptr<SubtitleConfig> CPreviewTask::GetSubtitleConfig() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return subtitle_;
}

int32_t CPreviewTask::SetAudioConfig(const AudioConfig* settings) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!settings) {
        audio_.reset();
        return 0;
    }
    if (!audio_) audio_ = std::make_shared<AudioConfig>();
    audio_->audioStream = settings->audioStream;
    audio_->volume = settings->volume;
    if (!builder_ || !graph_) return 0;
    const HRESULT hr = graph_->SelectStreams(-2, audio_->audioStream);
    // Amplification is set only for volumes 100 to 1000, as a tenth of it: 250 gives 25. Otherwise
    // the stream selection's result is returned.
    if (ISoundAmplify* amplify = graph_->Amplify(); amplify && audio_->volume >= 100 && audio_->volume <= 1000)
        return amplify->SetAmplification(audio_->volume / 10);
    return hr;
}

std::shared_ptr<AudioConfig> CPreviewTask::GetAudioConfig() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return audio_;
}

int32_t CPreviewTask::SetMsgCallBack(IMsgCallBack* sink) {
    if (!sink) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The sink is kept as a raw pointer without a reference, so it must outlive the task's use of
    // it.
    sink_ = sink;
    return 0;
}

}  // namespace lumo
