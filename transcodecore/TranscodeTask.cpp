/*
 * Holds the settings for one conversion of a source file (transcode, subtitle and audio settings,
 * thread count, attachment tags) and turns them into a running filter graph. Start calls
 * CreateTranscode, which fits the output size, fills a GraphConfig, has the xTranscodeGraph build
 * it, then configures the encoders and the JRF mux. It runs the graph through the builder's
 * IMediaControl. Graph events and mux messages go through OnMessage and Fail to the client
 * callback, and only the first failure is passed on. SetTranscodeConfig must come before Start,
 * and Stop or Destroy drop the built graph so that the next Start builds again.
 */
#include "transcodecore/TranscodeTask.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "IDecoderThreads.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/Processors.h"
#include "transcodecore/DebugLog.h"
#include "transcodecore/MediaInfoLibrary.h"
#include "transcodecore/PreviewTask.h"

namespace lumo {

namespace {

// Values of the config's container and codec fields that the code below tests for.
constexpr int32_t kContainerKeepsSize = 5;
constexpr int32_t kVideoVp8 = 30;
constexpr int32_t kAudioAac = 0;
constexpr int32_t kVideoH264 = 9;
constexpr int32_t kAudioVorbis = 40;
constexpr size_t kFilmNameChars = 126;  // and the terminator

// An empty path counts as missing; any other path is converted to UTF-8 and passed to stat.
bool FileExists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::stat(Utf16ToUtf8(path).c_str(), &st) == 0;
}

// The library's result is not checked, so a failed read leaves the record as make_shared built it;
// the pointer is never null.
std::shared_ptr<Lumo_DetailMediaInfo> FetchMediaInfo(const std::u16string& path) {
    auto info = std::make_shared<Lumo_DetailMediaInfo>();
    transcodecore::MediaInfoLibrary::Instance().GetFileDetail(path.c_str(), info.get());
    return info;
}

// Zeroes the field first and copies at most 31 bytes, so the name always ends in a terminator.
void PutName(char (&field)[32], const char* name) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, name, sizeof field - 1);
}

}  // namespace

// Runs only when the aspect is kept and the container is not kContainerKeepsSize. The box shrinks
// to the first video stream's ratio; integer division rounds down, and 64-bit products keep
// width*height from overflowing. Example: box 1280x720 with a 640x480 source gives d = 960 > 720,
// so width = 720*640/480 = 960, giving 960x720.
void KeepAspectRatio(TRANSCODE_CONFIG& settings, const Lumo_DetailMediaInfo& info) {
    if (!settings.keepAspect || settings.container == kContainerKeepsSize) return;
    if (settings.width > 0 && settings.height > 0 && info.videoCount > 0) {
        const int64_t sw = info.videoStreams[0]->width, sh = info.videoStreams[0]->height;
        if (sw > 0 && sh > 0) {
            const int64_t d = int64_t(settings.width) * sh / sw;
            if (d <= settings.height) {
                settings.height = int32_t(d);
            } else {
                settings.width = int32_t(int64_t(settings.height) * sw / sh);
            }
        }
    }
    // Odd sizes are raised to even, also when no fitting took place. Example: box 1280x720 with a
    // 1920x800 source gives height 533, which becomes 534.
    if (settings.width % 2 != 0) ++settings.width;
    if (settings.height % 2 != 0) ++settings.height;
    OutputDebugStringW(
        FormatWide(u"保持视频宽高比后：width: %d,  height:%d\n", {settings.width, settings.height}).c_str());
}

// Stopping first means Destroy tears down a graph that is no longer running.
CTranscodeTask::~CTranscodeTask() {
    if (control_) control_->Stop();
    Destroy(0);
}

// A stored media record is kept only if Recall finds one; GetMediaInfo uses it later only if the
// file's stamp still matches readBeforeStamp_.
int32_t CTranscodeTask::Init(const WCHAR* source, int32_t id) {
    source_ = source ? std::u16string(source) : std::u16string();
    id_ = id;
    auto record = std::make_shared<Lumo_DetailMediaInfo>();
    if (transcodecore::MediaInfoLibrary::Instance().Recall(source_.c_str(), record.get(), &readBeforeStamp_))
        readBefore_ = std::move(record);
    return 0;
}

// Builds a video-only preview with the task's subtitle and audio choice; out stays empty when the
// build fails.
int32_t CTranscodeTask::CreatePreview(int32_t kind, std::shared_ptr<IPreview>& out) {
    out.reset();
    GraphConfig request;
    request.videoWanted = true;
    request.audioWanted = false;
    request.externalSubtitle = false;
    request.lossless = false;
    request.sourcePath = source_;
    if (subtitle_) {
        request.subtitle = std::make_shared<SubtitleConfig>(*subtitle_);
        request.subtitlePath = subtitle_->path;
    }
    if (audio_) {
        request.audioStream = audio_->audioStream;
        request.volume = audio_->volume;
    }
    request.mediaInfo = *GetMediaInfo();
    auto preview = std::make_shared<CPreviewTask>();
    preview->SetOwnerWindow(ownerWindow_);
    request.ownerWindow = ownerWindow_;
    if (FAILED(preview->Build(request, kind))) return E_FAIL;
    out = std::move(preview);
    return 0;
}

// A null config is refused and the previous copy kept; a new copy takes effect at the next
// CreateTranscode.
int32_t CTranscodeTask::SetTranscodeConfig(const TRANSCODE_CONFIG* config) {
    if (!config) return E_POINTER;
    if (!config_) config_ = std::make_shared<TRANSCODE_CONFIG>();
    *config_ = *config;
    return 0;
}

// Null clears the subtitle settings, so later builds have no subtitle.
int32_t CTranscodeTask::SetSubtitleConfig(const SubtitleConfig* config) {
    if (!config) {
        subtitle_.reset();
        return 0;
    }
    if (!subtitle_) subtitle_ = std::make_shared<SubtitleConfig>();
    *subtitle_ = *config;
    return 0;
}

// Only the stream index and volume are copied.
int32_t CTranscodeTask::SetAudioConfig(const AudioConfig* config) {
    if (!config) {
        audio_.reset();
        return 0;
    }
    if (!audio_) audio_ = std::make_shared<AudioConfig>();
    audio_->audioStream = config->audioStream;
    audio_->volume = config->volume;
    return 0;
}

// Unhooks events before anything is released so that the callback cannot reach a graph being torn
// down. The xTranscodeGraph object is kept and reused by the next build.
int32_t CTranscodeTask::Destroy(int32_t) {
    if (!graph_) return 0;
    UnhookGraphEvents();
    control_.reset();
    builder_.reset();
    graph_->DestroyGraph();
    state_ = LUMO_TASK_NONE;
    return 0;
}

// A built or paused task skips building; from paused, Run resumes the graph.
int32_t CTranscodeTask::Start() {
    if (state_ != LUMO_TASK_BUILT && state_ != LUMO_TASK_PAUSED) {
        const HRESULT hr = CreateTranscode();
        if (FAILED(hr)) {
            DebugLog(kDebugLevelFailure, u"FAILED(hr = CreateTranscode())\n");
            return hr;
        }
    }
    if (!builder_ || !control_) return E_FAIL;
    DebugLog(kDebugLevelTrace, u"before m_pMediaControl->Run\n");
    const HRESULT hr = control_->Run();
    DebugLog(kDebugLevelTrace, u"after m_pMediaControl->Run\n");
    if (FAILED(hr)) {
        DebugLog(kDebugLevelError, u"m_pMediaControl->Run failed:hr:%d\n", int(hr));
    } else {
        state_ = LUMO_TASK_RUNNING;
    }
    return hr;
}

int32_t CTranscodeTask::Pause() {
    if (!builder_ || !control_) return E_FAIL;
    const HRESULT hr = control_->Pause();
    if (SUCCEEDED(hr)) state_ = LUMO_TASK_PAUSED;
    return hr;
}

// A successful stop destroys the graph, and Destroy then sets the state to none, so a later Start
// builds anew.
int32_t CTranscodeTask::Stop() {
    if (!builder_ || !control_ || state_ == LUMO_TASK_STOPPED) return E_FAIL;
    DebugLog(kDebugLevelTrace, u"before StopTask\n");
    const HRESULT hr = control_->Stop();
    DebugLog(kDebugLevelTrace, u"after StopTask\n");
    if (SUCCEEDED(hr)) {
        state_ = LUMO_TASK_STOPPED;
        DebugLog(kDebugLevelTrace, u"before DestroyTask\n");
        Destroy(0);
        DebugLog(kDebugLevelTrace, u"after DestroyTask\n");
    }
    return hr;
}

// Read only by ConfigureEncoders at the next build.
int32_t CTranscodeTask::SetThreadCount(int32_t count) {
    threads_ = count;
    return 0;
}

int32_t CTranscodeTask::SetCallBack(ILumoCallBack* callback) {
    if (!callback) return E_POINTER;
    client_ = callback;
    return 0;
}

// Read once and cached for the task's life. The record from Init is used only when the file's
// stamp is unchanged, and it is dropped either way.
std::shared_ptr<Lumo_DetailMediaInfo> CTranscodeTask::GetMediaInfo() {
    if (!mediaInfo_) {
        const auto stamp = transcodecore::MediaInfoLibrary::StampOf(source_.c_str());
        mediaInfo_ = readBefore_ && stamp == readBeforeStamp_ ? readBefore_ : FetchMediaInfo(source_);
        readBefore_.reset();
    }
    return mediaInfo_;
}

// Replaces the list; null entries are skipped and copy failures are ignored.
int32_t CTranscodeTask::SetYFInfoLst(const std::vector<JRF_VideoTag*>& tags) {
    ClearYFInfoLst();
    for (const JRF_VideoTag* tag : tags) {
        if (tag) AddYFInfo(tag);
    }
    return 0;
}

// Appends deep copies without clearing the caller's vector; on failure the copies already appended
// stay there, owned by the caller.
int32_t CTranscodeTask::GetYFInfoLst(std::vector<JRF_VideoTag*>& tags) {
    for (const auto& own : tags_) {
        auto copy = std::make_unique<JRF_VideoTag>();
        if (!copy->DeepCopy(*own)) return E_OUTOFMEMORY;
        tags.push_back(copy.release());  // the caller owns the copy
    }
    return 0;
}

int32_t CTranscodeTask::AddYFInfo(const JRF_VideoTag* tag) {
    if (!tag) return E_POINTER;
    auto copy = std::make_unique<JRF_VideoTag>();
    if (!copy->DeepCopy(*tag)) return E_OUTOFMEMORY;
    tags_.push_back(std::move(copy));
    return 0;
}

void CTranscodeTask::ClearYFInfoLst() { tags_.clear(); }

// Any message other than progress is treated as a failure; progress is dropped once a failure has
// been reported, and -1 means no client is set.
int32_t CTranscodeTask::OnMessage(int32_t message, int32_t, int32_t value) {
    if (message != LUMO_MSG_PROGRESS) return Fail(message);
    if (failed_.load()) return 0;
    ILumoCallBack* client = client_;
    return client ? client->OnMessage(message, id_, value) : -1;
}

// exchange lets only the first failure reach the client; later ones return 0.
int32_t CTranscodeTask::Fail(int32_t message) {
    if (failed_.exchange(true)) return 0;
    ILumoCallBack* client = client_;
    return client ? client->OnMessage(message, id_, 0) : -1;
}

// The context is the task registered in HookGraphEvents; only error-abort events are handled, and
// a full disk gets its own message.
void CTranscodeTask::OnGraphEvent(void* context, LONG code, LONG_PTR param1, LONG_PTR) {
    if (code != EC_ERRORABORT) return;
    auto* task = static_cast<CTranscodeTask*>(context);
    const auto hr = HRESULT(param1);
    if (hr == E_DISK_FULL) {
        task->Fail(LUMO_MSG_DISK_FULL);
    } else {
        // The failing code is the message; never one that reads as progress.
        task->Fail(FAILED(hr) ? hr : E_FAIL);
    }
}

// Clearing failed_ lets a rebuilt graph report a failure again; a builder without IGraphEventHook
// reports no events.
void CTranscodeTask::HookGraphEvents() {
    UnhookGraphEvents();
    failed_.store(false);
    hook_ = builder_.As<IGraphEventHook>();
    if (hook_) hook_->SetEventCallback(&CTranscodeTask::OnGraphEvent, this);
}

void CTranscodeTask::UnhookGraphEvents() {
    // Returns once no call is in progress.
    if (hook_) hook_->SetEventCallback(nullptr, nullptr);
    hook_.reset();
}

// Without settings nothing is built; a running or paused task returns 1 and keeps its graph. The
// order below is build, check streams, configure encoders, write the accelerated record, configure
// the mux, add attachments, hook events, then get the control.
HRESULT CTranscodeTask::CreateTranscode() {
    if (!config_) return E_FAIL;
    if (state_ == LUMO_TASK_RUNNING || state_ == LUMO_TASK_PAUSED) return 1;
    if (!graph_) graph_ = std::make_shared<xTranscodeGraph>();
    const TRANSCODE_CONFIG& settings = *config_;
    // The graph scales to the size the encoders are told: the asked box,
    // fitted to the source's shown picture when the aspect is kept.
    TRANSCODE_CONFIG copy = settings;
    // Only the copy is fitted, so the stored settings keep the asked box for later builds.
    KeepAspectRatio(copy, *GetMediaInfo());
    GraphConfig request;
    // A bit rate of 0 drops that kind of stream from the request.
    request.videoWanted = settings.videoBitrate != 0;
    request.audioWanted = settings.audioBitrate != 0;
    request.externalSubtitle = false;
    request.width = copy.width;
    request.height = copy.height;
    request.audioBitRate = settings.audioBitrate;
    request.accelerate = settings.accelerate != 0;
    request.lossless = settings.lossless != 0;
    request.targetVideo = E_V_CODEC(settings.videoCodec);
    request.targetAudio = E_A_CODEC(settings.audioCodec);
    request.speed = settings.speed;
    if (subtitle_) {
        request.subtitlePath = subtitle_->path;
        // The external flag depends on the file existing, but the subtitle settings are passed
        // either way.
        if (FileExists(request.subtitlePath)) request.externalSubtitle = true;
        request.subtitle = std::make_shared<SubtitleConfig>(*subtitle_);
    }
    // The source track sets the paths, audio stream 0 and the volume; an external-subtitle track
    // sets the flag without checking the file. A later track overrides an earlier one.
    for (const TRANSCODE_TRACK& track : settings.tracks) {
        if (track.isSource) {
            request.sourcePath = source_;
            request.outputPath = settings.outputPath;
            request.audioStream = 0;
            request.volume = settings.volume;
        } else if (track.externalSubtitle) {
            request.externalSubtitle = true;
            request.subtitlePath = track.path;
        }
    }
    request.mediaInfo = *GetMediaInfo();
    // A volume outside 0 to 1000 becomes 100.
    if (request.volume < 0 || request.volume > 1000) request.volume = 100;

    // Attach takes the builder's new reference without adding another.
    builder_.Attach(graph_->BuildGraph(request, kModeTranscode));
    if (!builder_) return E_FAIL;
    if (!EveryStreamCarried()) {
        Destroy(0);
        return VFW_E_UNSUPPORTED_STREAM;
    }
    // Takes the fitted size and bit rates, the same ones passed to SetEncoderConfigure below.
    ConfigureEncoders(copy);
    if (FAILED(graph_->SetEncoderConfigure(copy.width, copy.height, copy.videoBitrate))) {
        Destroy(0);
        DebugLog(kDebugLevelFailure, u"FAILED(SetEncoderConfigure\n");
        return E_FAIL;
    }
    ConfigureMux(settings);
    if (IMuxAttachExConfig* attach = graph_->MuxAttach()) {
        for (const auto& tag : tags_) attach->AddAttachment(tag.get());
    }
    HookGraphEvents();
    state_ = LUMO_TASK_BUILT;
    control_ = builder_.As<IMediaControl>();
    return control_ ? S_OK : E_NOINTERFACE;
}

// Video is checked only when wanted and the source has a video stream. Audio is checked only when
// the chosen index is within the record's streams, capped at kDetailMaxStreams. Example: three
// audio streams with index 5 skip the check, and so does -1.
bool CTranscodeTask::EveryStreamCarried() {
    // A stream the chain could not take would be missing from the JRF.
    const GraphConfig& request = graph_->Request();
    const Lumo_DetailMediaInfo& info = request.mediaInfo;
    if (request.videoWanted && info.videoCount > 0 && !graph_->MuxCarries(MEDIATYPE_Video)) {
        DebugLog(kDebugLevelFailure, u"video stream %d (%s) cannot be converted\n", int(info.videoStreams[0]->value0),
                 std::u16string(info.videoStreams[0]->codecName));
        return false;
    }
    const int audio = request.audioStream;
    if (request.audioWanted && audio >= 0 && audio < std::min(info.audioCount, kDetailMaxStreams) &&
        !graph_->MuxCarries(MEDIATYPE_Audio)) {
        DebugLog(kDebugLevelFailure, u"audio stream %d (%s) cannot be converted\n",
                 int(info.audioStreams[size_t(audio)]->value0),
                 std::u16string(info.audioStreams[size_t(audio)]->codecName));
        return false;
    }
    return true;
}

void CTranscodeTask::ConfigureEncoders(const TRANSCODE_CONFIG& settings) {
    // The task's thread count (0, one per processor, is never asked for:
    // the manager refuses it), shared between the video decoder and the
    // encoder so that the two together take no more processors than that.
    const ConversionThreads split = SplitConversionThreads(threads_);
    // Example: an encoder share of 0 becomes 1 thread. The decoder is told its share only when it
    // exposes IDecoderThreads.
    const int32_t threads = std::clamp<int32_t>(split.encoder, 1, std::min(h264::kMaxThreads, vp8::kMaxThreads));
    if (auto decoder = QueryAs<IDecoderThreads>(graph_->VideoDecoder()))
        decoder->SetThreadCount(std::min<int32_t>(split.decoder, kDecoderMaxThreads));
    // Any codec other than H264 goes to the VP8 record when the graph has one.
    if (settings.videoCodec == kVideoH264) {
        if (IH264Encoder* h264 = graph_->H264Encoder()) {
            h264->SetBitRate(settings.videoBitrate);
            h264->SetThreadCount(threads);
        }
    } else if (IVp8EncoderConfig* vp8 = graph_->Vp8Config()) {
        // The record is read, patched in little-endian and written back; nothing changes when the
        // read fails.
        uint8_t record[vp8::kConfigSize] = {};
        if (SUCCEEDED(vp8->GetRecord(record))) {
            PutLE32(record + vp8::kBitRateAt, uint32_t(settings.videoBitrate));
            PutLE32(record + vp8::kThreadsAt, uint32_t(threads));
            // A block of at least 8 bytes supplies the mode and the cpu-used value.
            if (settings.encoderBlockLength >= 8 && settings.encoderBlock) {
                PutLE32(record + vp8::kModeAt, uint32_t(settings.encoderBlock[0]));
                PutLE32(record + vp8::kCpuUsedAt, uint32_t(settings.encoderBlock[1]));
            }
            // Speed 0 to 2 overrides the block's mode: speed 0 writes 2, speed 2 writes 0.
            if (settings.speed >= 0 && settings.speed <= 2)
                PutLE32(record + vp8::kModeAt, uint32_t(2 - settings.speed));
            vp8->SetConfig(record);
        }
    }
    // Any audio codec other than Vorbis goes to the AAC record, of which only the bit rate is
    // changed.
    if (settings.audioCodec == kAudioVorbis) {
        if (IVorbisEncoder* vorbis = graph_->VorbisEncoder()) vorbis->SetBitRate(settings.audioBitrate);
    } else if (IAacEncoderConfig* aac = graph_->AacConfig()) {
        uint8_t record[aac::kConfigSize] = {};
        if (SUCCEEDED(aac->GetConfig(record))) {
            PutLE32(record + aac::kBitRateAt, uint32_t(settings.audioBitrate));
            aac->SetConfig(record);
        }
    }
}

// Does nothing without the JRF mux. The zeroed record leaves the copied name terminated.
void CTranscodeTask::ConfigureMux(const TRANSCODE_CONFIG& settings) {
    IJRFMuxFilter* mux = graph_->JRFMux();
    if (!mux) return;
    MuxConfig config;
    std::memset(&config, 0, sizeof config);
    size_t n = std::min(settings.filmName.size(), kFilmNameChars);
    // A longer name is shortened, never in the middle of a surrogate pair.
    if (n < settings.filmName.size() && n > 0 && settings.filmName[n - 1] >= 0xD800 &&
        settings.filmName[n - 1] <= 0xDBFF)
        --n;
    std::copy_n(settings.filmName.data(), n, config.filmName);
    // Any video codec other than VP8 is named H264, and any audio codec other than AAC is named
    // VORBIS.
    PutName(config.videoCodec, settings.videoCodec == kVideoVp8 ? "VP8" : "H264");
    PutName(config.audioCodec, settings.audioCodec == kAudioAac ? "AAC" : "VORBIS");
    std::memcpy(config.filmHash, settings.filmHash, sizeof config.filmHash);
    mux->SetMuxConfig(&config);
    // The mux gets the range 0 to the graph's duration only when the builder can seek and reports
    // a duration.
    if (ComPtr<IMediaSeeking> seeking = builder_.As<IMediaSeeking>()) {
        LONGLONG duration = 0;
        if (SUCCEEDED(seeking->GetDuration(&duration))) {
            const int64_t start = 0, stop = duration;
            mux->SetTimeRange(&start, &stop);
        }
    }
    mux->SetEventSink(this);
}

}  // namespace lumo
