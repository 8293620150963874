/*
 * Builds a DirectShow filter graph for a source file in one of three modes: transcode to a file
 * through encoders, a mux and a writer; playback into a video renderer and an audio renderer; or
 * pictures into a null renderer behind a frame grabber. BuildGraph first parses the stored media
 * info into container, codec and pin facts. It then tries the strategies in a fixed order:
 * lossless remux, hardware acceleration, the catalogue's best graph, and filters chosen from the
 * file's check bytes. ResetGraph clears the filters of a failed try before the next one starts.
 * Every filter and interface a try loads is held in a member, so ResetGraph and DestroyGraph can
 * release all of them.
 */
#include "transcodecore/TranscodeGraph.h"

#include "LumoEVRPresenter.h"
#include "ShownPicture.h"
#include "platform/ByteOrder.h"
#include "platform/DShowGuids.h"
#include "platform/DebugOutput.h"
#include "transcodecore/CheckBytes.h"
#include "transcodecore/DebugLog.h"
#include "transcodecore/GraphPins.h"
#include "transcodecore/HardwareEncoder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo {

namespace {

// The container value that LoadAudioRenderer answers with the MIDI renderer.
constexpr int kContainerMidi = 44;
// Passed as the second argument of the H.264 encoder's SetSpeed, after the configured speed.
constexpr int32_t kH264SpeedExtra = 15;
constexpr char16_t kEvrPresenterModule[] = u"LumoEVRPresenter.so";
// The value ParserMediaInfo leaves when a codec name is not recognised or there is no stream to
// read.
constexpr E_V_CODEC kVideoUnknown = E_V_CODEC(256);
constexpr E_A_CODEC kAudioUnknown = E_A_CODEC(256);
constexpr int kNoStream = -2;  // an index that enables nothing

// Reads at most kDetailNameChars characters and stops at the first null, so a field with no
// terminator still gives a bounded string; for example "mp4" followed by a null gives three
// characters.
std::u16string Text(const WCHAR* field) {
    size_t n = 0;
    while (n < kDetailNameChars && field[n]) ++n;
    return std::u16string(field, n);
}

}  // namespace

// Each chain end holds the log level, the messages for a failed mux and a failed writer, an
// optional success message, and whether encoders must be in place before the mux is loaded.
const xTranscodeGraph::ChainEnd xTranscodeGraph::kStrictEnd = {kDebugLevelError, u"Load LoadJRFMux failed\n",
                                                               u"Load Load_FileWriter failed\n",
                                                               u"BuildingWithBestGraph succeed\n", true};
const xTranscodeGraph::ChainEnd xTranscodeGraph::kCheckBytesEnd = {
    kDebugLevelInfo, u"LoadJRFMux faild\n", u"Load_FileWriter faild\n", u"BuildingWithBestGraph succeed\n", true};
// The lossless end does not require encoders and logs nothing on success.
const xTranscodeGraph::ChainEnd xTranscodeGraph::kLosslessEnd = {kDebugLevelError, u"Load LoadJRFMux failed\n",
                                                                 u"Load Load_FileWriter failed\n", nullptr, false};

xTranscodeGraph::xTranscodeGraph(const FilterConfig* catalogue) : xMainGraph(catalogue) {}

xTranscodeGraph::~xTranscodeGraph() {
    // Only a graph that was created needs tearing down.
    if (graph_) DestroyGraph();
}

bool xTranscodeGraph::ParserMediaInfo() {
    // Every result is reset first, so a parse that fails leaves both codecs unknown and no pins
    // counted.
    container_ = E_CONTAINER(0);
    videoCodec_ = kVideoUnknown;
    audioCodec_ = kAudioUnknown;
    ClearPinCounts();
    pictureHeight_ = 0;
    const Lumo_DetailMediaInfo& info = config_.mediaInfo;
    container_ = ContainerFromString(Text(info.containerName));
    // Zero and 256 both count as an unknown container, and BuildingWithBestGraph refuses the same
    // two values.
    if (container_ == 0 || container_ == 256) return false;
    if (info.videoCount > 0) videoCodec_ = VideoEncoderFromString(Text(info.videoStreams[0]->codecName));
    // -1 is the last audio stream.
    const int audio =
        config_.audioStream == -1 ? std::min(info.audioCount, kDetailMaxStreams) - 1 : config_.audioStream;
    // An index outside the listed streams leaves the audio codec unknown, so the graph is built as
    // if there were no sound.
    if (info.audioCount > 0 && audio >= 0 && audio < info.audioCount && audio < kDetailMaxStreams)
        audioCodec_ = AudioEncoderFromString(Text(info.audioStreams[size_t(audio)]->codecName));
    hasVideo_ = videoCodec_ != kVideoUnknown;
    // At most one video pin and one audio pin are counted, while every subtitle stream counts and
    // a negative count is treated as zero.
    videoPins_ = hasVideo_ ? 1 : 0;
    hasAudio_ = audioCodec_ != kAudioUnknown;
    audioPins_ = hasAudio_ ? 1 : 0;
    subtitlePins_ = std::max(0, info.subtitleCount);
    hasSubtitle_ = subtitlePins_ > 0;
    pictureHeight_ = info.videoCount > 0 ? info.videoStreams[0]->height : 0;
    return true;
}

bool xTranscodeGraph::AccelPossible() const {
    // Acceleration needs every condition here: a source codec of 1, 9 or 20, target 9, transcode
    // mode, no external or inner subtitles, and a hardware encoder reported available.
    const bool codec = videoCodec_ == E_V_CODEC(1) || videoCodec_ == E_V_CODEC(9) || videoCodec_ == E_V_CODEC(20);
    return config_.accelerate && mode_ == kModeTranscode && codec && config_.targetVideo == E_V_CODEC(9) &&
           config_.subtitlePath.empty() && config_.mediaInfo.subtitleCount == 0 && IsHardwareEncoderAvailable();
}

bool xTranscodeGraph::Prepare(const GraphConfig& request, int mode) {
    mode_ = mode;
    config_ = request;
    // A transcode always carries sound when the source has it, whatever the request said.
    if (mode == kModeTranscode) config_.audioWanted = true;
    accelerated_ = false;
    if (!ParserMediaInfo()) {
        DebugLog(kDebugLevelError, u"ParserMediaInfo Failed\n");
        return false;
    }
    // Pictures mode has nothing to grab without video.
    if (mode == kModePictures && !hasVideo_) return false;
    // A graph left from an earlier build is reused rather than created again.
    return graph_ || CreateGraph();
}

IGraphBuilder* xTranscodeGraph::BuildGraph(const GraphConfig& request, int mode) {
    if (!Prepare(request, mode)) return nullptr;

    // The lossless remux is tried only when it was asked for; a false here falls through to the
    // other strategies.
    bool built = config_.lossless && BuildingWithCheckBytesLossless();
    if (!built && AccelPossible()) {
        built = BuildingWithAccelSolution();
        accelerated_ = built;
    }
    if (!built) {
        // Removes whatever a failed lossless or accelerated try left in the graph before the next
        // strategy loads its own filters.
        ResetGraph();
        built = BuildingWithBestGraph();
        DebugLog(kDebugLevelInfo, built ? u"BuildingWithBestGraph success\n" : u"BuildingWithBestGraph failed\n");
    }
    if (!built) {
        ResetGraph();
        built = BuildingWithCheckBytes();
        if (built) {
            DebugLog(kDebugLevelInfo, u"BuildingWithCheckBytes success\n");
        } else {
            DebugLog(kDebugLevelError, u"BuildingWithCheckBytes failed\n");
            // When every strategy has failed, the graph itself is destroyed, so the next build
            // creates a new one.
            DestroyGraph();
            DebugLog(kDebugLevelError, u"Building Graph failed\n");
            return nullptr;
        }
    }
    SelectStreams(SubtitleIndex(), config_.audioStream);
    ApplySubtitleStyle(vobSubControl_.get(), config_.subtitle.get());
    // Volumes from 101 to 1000 are passed on divided by ten, for example 250 gives an
    // amplification of 25; lower values leave the amplifier as it is.
    if (amplify_ && config_.volume >= 101 && config_.volume <= 1000) amplify_->SetAmplification(config_.volume / 10);
    IGraphBuilder* out = graph_.get();
    // The caller receives its own reference on top of the one graph_ keeps.
    out->AddRef();
    return out;
}

DWORD xTranscodeGraph::SourceRotation() const {
    // The source filter is asked first, otherwise the splitter, and the first video type with a
    // non-zero rotation decides the result.
    IBaseFilter* side = source_ ? source_.get() : splitter_.get();
    for (const ComPtr<IPin>& out : PinsOf(side, PINDIR_OUTPUT))
        for (const OwnedMediaType& mt : TypesOf(out.get()))
            if (mt->majortype == MEDIATYPE_Video)
                if (const DWORD r = media::RotationOf(*mt)) return r;
    return 0;
}

bool xTranscodeGraph::MuxCarries(const GUID& major) const {
    for (const ComPtr<IPin>& in : PinsOf(mux_.get(), PINDIR_INPUT)) {
        AM_MEDIA_TYPE mt{};
        // An input that is not connected yields no type and is skipped; a type that was obtained
        // is freed whether or not it matches.
        if (in->ConnectionMediaType(&mt) != S_OK) continue;
        const bool match = mt.majortype == major;
        FreeMediaType(mt);
        if (match) return true;
    }
    return false;
}

void xTranscodeGraph::ResetGraph() {
    // Interfaces obtained from filters are released before the filters themselves are removed from
    // the graph.
    jrfMux_.reset();
    muxAttach_.reset();
    displayControl_.reset();
    amplify_.reset();
    postVideoControl_.reset();
    subtitleControl_.reset();
    vobSubControl_.reset();
    presenterControl_.reset();
    presenter_.reset();
    h264_.reset();
    vp8_.reset();
    aac_.reset();
    vorbis_.reset();
    videoPin_.reset();
    reader_.reset();  // the graph keeps it until it is destroyed
    for (ComPtr<IBaseFilter>* member : {&source_, &splitter_, &nullRenderer_, &subtitleFilter_, &postVideo_,
                                        &soundFilter_, &reservedVideo_, &colorSpace_, &audioMixer_})
        Remove(*member);
    for (ComPtr<IBaseFilter>& decoder : audioDecoders_) Remove(decoder);
    audioDecoders_.clear();
    for (ComPtr<IBaseFilter>* member :
         {&videoDecoder_, &encoderConverter_, &audioEncoder_, &videoEncoder_, &mux_, &fileWriter_})
        Remove(*member);
    if (graph_) {
        // The renderers are removed only while a graph exists to remove them from.
        for (ComPtr<IBaseFilter>* renderer : {&videoRenderer_, &audioRenderer_}) Remove(*renderer);
    }
}

void xTranscodeGraph::DestroyGraph() {
    DebugLog(kDebugLevelTrace, u"before xTranscodeGraph::DestroyGraph\n");
    ResetGraph();
    xMainGraph::DestroyGraph();
    // The modules are released only after the graph and every presenter object are gone, so no
    // object made by their code outlives the loaded code.
    evrPresenterModule_.reset();
    paneForgeModule_.reset();
    // The function pointer points into the released module, so it is cleared with it.
    createPresenter_ = nullptr;
    DebugLog(kDebugLevelTrace, u"after xTranscodeGraph::DestroyGraph\n");
}

bool xTranscodeGraph::LoadSourceSide(const std::vector<CLSID>& classes, bool skipNullSplitter,
                                     const char16_t* readerFailed, const char16_t* splitterFailed) {
    for (const CLSID& clsid : classes) {
        // A class with source role that loads becomes the whole source side; the reader and
        // splitter path is used only when none loads.
        if (LowestRole(clsid) != kRoleSource) continue;
        source_.Attach(LoadSourceFilter(clsid));
        if (source_) break;
    }
    if (source_) return ChooseStreamsEarly();
    if (!Load_ReaderFilter()) {
        DebugLog(kDebugLevelFailure, readerFailed);
        return false;
    }
    for (const CLSID& clsid : classes) {
        // GUID_NULL entries are skipped only when the caller asks for it; the check-bytes builds
        // pass false.
        if (LowestRole(clsid) != kRoleSplitter || (skipNullSplitter && clsid == GUID_NULL)) continue;
        splitter_.Attach(Load_SplitterFilter(clsid));
        if (splitter_) return ChooseStreamsEarly();
    }
    DebugLog(kDebugLevelFailure, splitterFailed);
    return false;
}

int xTranscodeGraph::SubtitleIndex() const {
    // kNoStream enables no inner subtitle stream; with no subtitle config the first stream is
    // used.
    if (InnerSubtitlesHidden()) return kNoStream;
    return config_.subtitle ? config_.subtitle->innerStream : 0;
}

bool xTranscodeGraph::ChooseStreamsEarly() {
    // A pin switched after its decoder is connected would give the decoder's
    // output a type it no longer has.
    SelectStreams(SubtitleIndex(), config_.audioStream);
    return true;
}

bool xTranscodeGraph::LoadListVideoDecoder(const std::vector<CLSID>& classes, bool skipWmvDmo) {
    for (const CLSID& clsid : classes) {
        if (clsid == GUID_NULL || LowestRole(clsid) != kRoleVideoDecoder) continue;
        if (skipWmvDmo && clsid == kWmvDecoderDmo) continue;
        videoDecoder_.Attach(LoadVideoDecoder(clsid));
        if (videoDecoder_) return true;
    }
    return false;
}

bool xTranscodeGraph::LoadListAudioDecoder(const std::vector<CLSID>& classes) {
    for (const CLSID& clsid : classes) {
        if (clsid == GUID_NULL || LowestRole(clsid) != kRoleAudioDecoder) continue;
        if (LoadAudioDecoder(clsid)) return true;
    }
    return false;
}

bool xTranscodeGraph::LoadAudioRenderer() {
    // A MIDI container gets the MIDI renderer and a reservation on it; any other container gets
    // the default DirectSound renderer.
    const bool midi = container_ == E_CONTAINER(kContainerMidi);
    const CLSID& clsid = midi ? CLSID_AVIMIDIRender : CLSID_DSoundRender;
    audioRendererName_ = midi ? u"MIDI Render" : u"Default DirectSound Device";
    ComPtr<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid())) ||
        !renderer)
        return false;
    if (midi) {
        if (ComPtr<IAMResourceControl> control = renderer.As<IAMResourceControl>()) control->Reserve(0, nullptr);
    }
    if (!graph_ || FAILED(graph_->AddFilter(renderer.get(), audioRendererName_.c_str()))) return false;
    // Stored before the connection, so ResetGraph removes the renderer even when the connection
    // fails.
    audioRenderer_ = renderer;
    if (!ConnectFilterDirect(GetStageOutput(kStageAudio), renderer.get())) return false;
    return true;
}

bool xTranscodeGraph::CreateCustomPresenter(const CLSID& rendererClass) {
    // The library is loaded once; when it fails to load, createPresenter_ stays null, this call
    // returns false and the next call tries to load it again.
    if (!paneForgeModule_) {
        paneForgeModule_ = ModuleRef(LoadLibraryW(ExpandFilterPath(presenterLibrary_).c_str()));
        if (paneForgeModule_)
            createPresenter_ = GetProc<PFN_CreatePresenter>(paneForgeModule_.get(), "CreatePresenter");
    }
    if (!createPresenter_) return false;
    const bool evr = rendererClass == CLSID_EnhancedVideoRenderer;
    const CLSID& presenterClass = evr ? CLSID_PresenterEVR : CLSID_PresenterVMR7;
    ComPtr<ICustomPresenter> presenter;
    if (FAILED(createPresenter_(presenterClass, config_.ownerWindow, presenter.Put())) || !presenter) return false;
    ComPtr<IBaseFilter> renderer;
    if (FAILED(presenter->GetRenderFilter(renderer.Put())) || !renderer) return false;
    const char16_t* name =
        evr ? u"Enhanced Video Renderer (Customized presenter)" : u"Video Mixing Renderer 7 (Renderless Customized)";
    if (!graph_ || FAILED(graph_->AddFilter(renderer.get(), name))) return false;
    videoRenderer_ = renderer;
    presenter_ = presenter;
    // A failed connection is only logged and the result is still true; LoadVideoRenderer then
    // checks the renderer's input pins.
    if (FAILED(ConnectOutputToFilter(GetStageOutput(kStageRender), renderer.get())))
        DebugLog(kDebugLevelFailure, u"Connect video render failed\n");
    presenterControl_ = presenter.As<IPresenterControl>();
    return bool(videoRenderer_);
}

void xTranscodeGraph::InstallEVRPresenter() {
    if (!evrPresenterModule_)
        evrPresenterModule_ = ModuleRef(LoadLibraryW(ExpandFilterPath(kEvrPresenterModule).c_str()));
    if (!evrPresenterModule_) return;
    auto getClass = GetProc<HRESULT (*)(REFCLSID, REFIID, void**)>(evrPresenterModule_.get(), "DllGetClassObject");
    // A module without DllGetClassObject is released at once, so the next call tries to load it
    // again.
    if (!getClass) {
        evrPresenterModule_.reset();
        return;
    }
    if (auto setWindow = GetProc<PFN_SetHWnd>(evrPresenterModule_.get(), "SetHWnd")) setWindow(config_.ownerWindow);
    bool installed = false;
    ComPtr<IClassFactory> factory;
    ComPtr<IMFVideoPresenter> presenter;
    // Installation needs each step to succeed: the class factory, a presenter from it, and a
    // renderer that takes the presenter. A failure is only reported in debug output.
    if (SUCCEEDED(getClass(CLSID_LumoEVRPresenter, IID_IClassFactory, factory.PutVoid())) && factory &&
        SUCCEEDED(factory->CreateInstance(nullptr, IID_IMFVideoPresenter, presenter.PutVoid())) && presenter) {
        if (ComPtr<IMFVideoRenderer> renderer = videoRenderer_.As<IMFVideoRenderer>())
            installed = SUCCEEDED(renderer->InitializeRenderer(nullptr, presenter.get()));
    }
    OutputDebugStringW(installed ? u"Install EVR Presenter OK!\n" : u"Install EVR Presenter failed!\n");
}

bool xTranscodeGraph::LoadVideoRenderer() {
    // The custom presenter's renderer is used when it can be made; otherwise a plain EVR is
    // loaded.
    CreateCustomPresenter(CLSID_EnhancedVideoRenderer);
    if (!videoRenderer_) videoRenderer_.Attach(LoadFilter(CLSID_EnhancedVideoRenderer));
    if (!videoRenderer_) return false;
    InstallEVRPresenter();
    ComPtr<IMFGetService> service = videoRenderer_.As<IMFGetService>();
    if (!service) return false;
    if (ComPtr<IEVRFilterConfig> config = videoRenderer_.As<IEVRFilterConfig>()) config->SetNumberOfStreams(1);
    displayControl_.reset();
    if (FAILED(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, displayControl_.PutVoid())) ||
        !displayControl_)
        return false;
    displayControl_->SetVideoWindow(config_.ownerWindow);
    // No aspect correction is applied, so the picture fills the area it is given.
    displayControl_->SetAspectRatioMode(MFVideoARMode_None);
    ConnectFilterDirect(GetStageOutput(kStageVideo), videoRenderer_.get());
    // A renderer left without its input would play nothing.
    for (const ComPtr<IPin>& in : PinsOf(videoRenderer_.get(), PINDIR_INPUT)) {
        if (IsPinConnected(in.get())) return true;
    }
    DebugLog(kDebugLevelFailure, u"Connect video render failed\n");
    return false;
}

bool xTranscodeGraph::load_AccelEncoder() {
    DebugLog(kDebugLevelError, u"!!!load_AccelEncoder begin\n");
    ComPtr<IBaseFilter> encoder;
    encoder.Attach(LoadFilter(CLSID_HardwareH264Encoder));
    if (!encoder) {
        DebugLog(kDebugLevelFailure, u"load_AccelEncoder LoadFilter failed\n");
        return false;
    }
    // The hardware encoder stays only when video is both wanted and present and connects directly;
    // otherwise it is taken out of the graph again.
    if (config_.videoWanted && hasVideo_ && ConnectFilterDirect(GetStageOutput(kStageVideo), encoder.get())) {
        videoEncoder_ = std::move(encoder);
        return true;
    }
    DebugLog(kDebugLevelFailure, u"load_AccelEncoder error\n");
    RemoveGraphFilter(encoder.Detach());
    return false;
}

IBaseFilter* xTranscodeGraph::LoadAudioEncoder() {
    // Target audio codec 0 selects the AAC encoder; any other target selects the Vorbis encoder.
    const CLSID& clsid = config_.targetAudio == E_A_CODEC(0) ? CLSID_LumoAacEncoder : CLSID_LumoVorbisEncoder;
    audioEncoder_ = LoadConnected(clsid, kStageAudio);
    if (!audioEncoder_) return nullptr;
    aac_ = audioEncoder_.As<IAacEncoderConfig>();
    vorbis_ = audioEncoder_.As<IVorbisEncoder>();
    if (aac_) {
        uint8_t record[aac::kConfigSize] = {};
        // The AAC settings are read as one record, the bit rate is written into it little-endian,
        // and the record is written back; when the read fails the encoder keeps its own bit rate.
        if (SUCCEEDED(aac_->GetConfig(record))) {
            PutLE32(record + aac::kBitRateAt, uint32_t(config_.audioBitRate));
            aac_->SetConfig(record);
        }
    } else if (vorbis_) {
        vorbis_->SetBitRate(config_.audioBitRate);
    }
    return audioEncoder_.get();
}

bool xTranscodeGraph::ConnectThroughConverter(IBaseFilter* encoder) {
    ComPtr<IBaseFilter> converter = LoadColourConverter();
    if (!converter) return false;
    // Decoder to converter, then converter to encoder; if either step fails, the converter is
    // removed and the encoder stays unconnected.
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), converter.get()) ||
        !ConnectFilterDirect(converter.get(), encoder)) {
        RemoveGraphFilter(converter.Detach());
        return false;
    }
    encoderConverter_ = std::move(converter);
    return true;
}

IBaseFilter* xTranscodeGraph::LoadVideoEncoder() {
    // Target video codec 30 selects the VP8 encoder; any other target selects x264.
    const CLSID& clsid = config_.targetVideo == E_V_CODEC(30) ? CLSID_LumoVp8Encoder : CLSID_LumoX264Encoder;
    ComPtr<IBaseFilter> encoder;
    encoder.Attach(LoadFilter(clsid));
    if (!encoder) return nullptr;
    ComPtr<IH264Encoder> h264 = encoder.As<IH264Encoder>();
    ComPtr<IVp8EncoderConfig> vp8 = encoder.As<IVp8EncoderConfig>();
    // The speed is set before the encoder is connected.
    if (h264) h264->SetSpeed(config_.speed, kH264SpeedExtra);
    // An encoder that refuses the decoder's pictures gets them through the
    // colour-space converter.
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), encoder.get()) && !ConnectThroughConverter(encoder.get())) {
        RemoveGraphFilter(encoder.Detach());
        return nullptr;
    }
    // The interfaces are kept only once the encoder is connected, so a failure leaves every
    // encoder member empty.
    h264_ = std::move(h264);
    vp8_ = std::move(vp8);
    videoEncoder_ = std::move(encoder);
    return videoEncoder_.get();
}

bool xTranscodeGraph::EncodersInPlace() const {
    // True unless a stream that is both wanted and present lacks its encoder; for example, wanted
    // video in a file without video needs no video encoder.
    return !(config_.videoWanted && hasVideo_ && !videoEncoder_) &&
           !(config_.audioWanted && hasAudio_ && !audioEncoder_);
}

bool xTranscodeGraph::GrabberInPlace() const {
    if (postVideo_) return true;
    DebugLog(kDebugLevelError, u"Pictures graph without frame grabber\n");
    return false;
}

bool xTranscodeGraph::LoadMuxAndWriter(const ChainEnd& end) {
    // Decoded pictures or sound never go to the mux.
    if (end.encoded && !EncodersInPlace()) {
        DebugLog(kDebugLevelError, u"Wanted stream without encoder\n");
        return false;
    }
    // The mux goes in before the file writer, and a failure of either ends the chain with the
    // end's own message and level.
    if (!Load_FFmpegMux()) {
        DebugLog(end.level, end.muxFailed);
        return false;
    }
    if (!Load_FileWriter()) {
        DebugLog(end.level, end.writerFailed);
        return false;
    }
    if (end.succeeded) DebugLog(kDebugLevelInfo, end.succeeded);
    return true;
}

void xTranscodeGraph::LoadProcessingFilters() {
    // The mixer and the sound filter are loaded only when there is audio; the subtitle and
    // post-video filters are always tried, and none of the results are checked.
    if (hasAudio_) {
        LoadAudioMixer();
        LoadSoundFilter();
    }
    LoadVobSubFilter();
    LoadSubtitleFilter();
    LoadPostVideoFilter();
}

bool xTranscodeGraph::BuildingWithBestGraph() {
    DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph enter\n");
    if (container_ == 0 || container_ == 256) {
        DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph _E_CON_UNKNOW error\n");
        return false;
    }
    if (videoCodec_ == kVideoUnknown && audioCodec_ == kAudioUnknown) {
        DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph _V_OTHER error\n");
        return false;
    }
    // A source with two or more audio streams is left to the check-bytes build.
    if (config_.mediaInfo.audioCount >= 2) {
        DebugLog(kDebugLevelFailure, u"音频数大于1，不走加速链路\n");
        return false;
    }
    std::vector<CLSID> classes;
    if (!Catalogue().GetBestGraph(audioCodec_, container_, videoCodec_, classes)) {
        DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph GetBestGraph failed\n");
        return false;
    }
    if (!LoadSourceSide(classes, true, u"BuildingWithBestGraph Load_ReaderFilter failed\n",
                        u"BuildingWithBestGraph Load_SplitterFilter failed\n"))
        return false;
    ProbeSourcePins();
    if (!hasVideo_ && !hasAudio_) {
        DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph no video & audio error\n");
        return false;
    }
    // A video decoder that fails from the list falls back to automatic loading, and that result is
    // not checked; for codec 20 the WMV DMO is skipped.
    if (VideoDecoderNeeded() && !LoadListVideoDecoder(classes, videoCodec_ == E_V_CODEC(20))) LoadVideoDecoderAuto();
    // Needed sound with no decoder fails this strategy.
    if (AudioDecoderNeeded() && !LoadListAudioDecoder(classes) && !Load_AudioDecoderAuto()) {
        DebugLog(kDebugLevelFailure, u"BuildingWithBestGraph Load_AudioDecoderAuto failed\n");
        return false;
    }
    LoadProcessingFilters();
    // Pictures mode needs both the null renderer and a loaded frame grabber; playback needs only
    // the video renderer, and the audio renderer's result is ignored.
    if (mode_ == kModePictures) return LoadNullRenderer() && GrabberInPlace();
    if (mode_ == kModePlayback) {
        if (!LoadVideoRenderer()) return false;
        if (config_.audioWanted && hasAudio_) LoadAudioRenderer();
        return true;
    }
    // Encoder failures are only logged here; kStrictEnd's encoder check then refuses the mux when
    // a wanted stream has none.
    if (!LoadAudioEncoder()) DebugLog(kDebugLevelError, u"Load audio encoder failed\n");
    if (!LoadVideoEncoder()) DebugLog(kDebugLevelError, u"Load video encoder failed\n");
    return LoadMuxAndWriter(kStrictEnd);
}

bool xTranscodeGraph::BuildingWithAccelSolution() {
    DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution enter\n");
    AccelSolution solution;
    if (!Catalogue().GetAccelSolution_Default(solution)) {
        DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution GetAccelSolution_Default error\n");
        return false;
    }
    const SolutionVideo* video = nullptr;
    // Only a solution entry for the source's video codec gives the decoders to try.
    for (const SolutionVideo& v : solution.videos) {
        if (v.codec == videoCodec_) {
            video = &v;
            break;
        }
    }
    if (!video) {
        DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution check encode type failed\n");
        return false;
    }
    std::vector<CLSID> classes;
    // The audio codec is passed as the same value kAudioUnknown holds, so the catalogue is asked
    // for the source-side filters for the container and the video codec only.
    if (!Catalogue().GetBestGraph(256, container_, videoCodec_, classes)) {
        DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution GetBestGraph failed\n");
        return false;
    }
    if (!LoadSourceSide(classes, true, u"BuildingWithAccelSolution Load_ReaderFilter failed\n",
                        u"BuildingWithAccelSolution Load_SplitterFilter failed\n")) {
        if (!source_ && !splitter_)
            DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution no splitter & source error\n");
        return false;
    }
    ProbeSourcePins();
    if (!hasVideo_ && !hasAudio_) {
        DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution no video & audio error\n");
        return false;
    }
    for (const CLSID& clsid : video->decoders) {
        videoDecoder_.Attach(LoadVideoDecoder(clsid));
        if (videoDecoder_) break;
    }
    if (!videoDecoder_) {
        DebugLog(kDebugLevelFailure, u"BuildingWithAccelSolution no video decoder error\n");
        return false;
    }
    // The catalogue list is used only for exactly one audio pin; automatic loading follows when no
    // audio decoder was loaded, and its result is not checked.
    if (audioPins_ == 1) LoadListAudioDecoder(classes);
    if (audioDecoders_.empty()) Load_AudioDecoderAuto();
    LoadAudioMixer();
    LoadSoundFilter();
    // Without the hardware encoder connected, this strategy fails and BuildGraph moves on to the
    // best graph.
    if (!load_AccelEncoder()) return false;
    if (!LoadAudioEncoder()) DebugLog(kDebugLevelError, u"Load audio encoder failed\n");
    return LoadMuxAndWriter(kStrictEnd);
}

bool xTranscodeGraph::BuildingWithCheckBytes() {
    FilterMap map;
    // The filters come from the file's leading bytes, read through the reader and matched against
    // the catalogue.
    if (!GetFilterMapByCheckByte({config_.sourcePath, reader_.get(), container_}, Catalogue(), map)) {
        DebugLog(kDebugLevelFailure, u"BuildingWithCheckBytes failed:GetFilterMapByCheckByte\n");
        return false;
    }
    // An unknown container is replaced by the one the bytes matched.
    if (container_ == 0) container_ = E_CONTAINER(map.container);
    if (!LoadSourceSide(map.filters, false, u"BuildingWithCheckBytes:Load_ReaderFilter failed\n",
                        u"BuildingWithCheckBytes:Load_SplitterFilter failed\n"))
        return false;
    ProbeSourcePins();
    if (!hasVideo_ && !hasAudio_) {
        DebugLog(kDebugLevelFailure, u"BuildingWithCheckBytes:!mHasVideo && !mHasAudio failed\n");
        return false;
    }
    bool videoDecoded = true;
    if (VideoDecoderNeeded()) videoDecoded = LoadListVideoDecoder(map.filters, true) || LoadVideoDecoderAuto();
    bool audioDecoded = true;
    if (AudioDecoderNeeded() && !Load_AudioDecoderAuto()) {
        DebugLog(kDebugLevelFailure, u"BuildingWithCheckBytes:Load_AudioDecoderAuto failed\n");
        audioDecoded = false;
    }
    // This strategy fails only when both the video and the audio decoder fail to load.
    if (!videoDecoded && !audioDecoded) {
        DebugLog(kDebugLevelFailure, u"BuildingWithCheckBytes:!bVDecOK && !bADecOK failed\n");
        return false;
    }
    LoadProcessingFilters();
    if (mode_ == kModePictures) {
        if (!LoadNullRenderer()) LoadNullRenderer();
        // In pictures mode, only the frame grabber check decides the result.
        return GrabberInPlace();
    }
    if (mode_ == kModePlayback) {
        if (!LoadVideoRenderer()) {
            LoadVideoRenderer();
        } else if (config_.audioWanted && hasAudio_) {
            LoadAudioRenderer();
        }
        return true;
    }
    if (!LoadAudioEncoder()) DebugLog(kDebugLevelInfo, u"Load_AudioEncoderAuto faild\n");
    LoadVideoEncoder();
    // kCheckBytesEnd logs a failed mux or writer at info level, where kStrictEnd uses error level.
    return LoadMuxAndWriter(kCheckBytesEnd);
}

bool xTranscodeGraph::BuildingWithCheckBytesLossless() {
    // An external subtitle file rules out a lossless remux.
    if (config_.externalSubtitle) return false;
    FilterMap map;
    if (!GetFilterMapByCheckByte({config_.sourcePath, reader_.get(), container_}, Catalogue(), map)) {
        DebugLog(kDebugLevelFailure, u"BuildingWithCheckBytes failed:GetFilterMapByCheckByte\n");
        return false;
    }
    if (container_ == 0) container_ = E_CONTAINER(map.container);
    // Only MP4 and JRF sources are remuxed.
    if (container_ != E_CON_MP4 && container_ != E_CON_JRF) return false;
    if (!LoadSourceSide(map.filters, false, u"BuildingWithCheckBytes:Load_ReaderFilter failed\n",
                        u"BuildingWithCheckBytes:Load_SplitterFilter failed\n"))
        return false;
    // Checked after the source side is loaded; BuildGraph's ResetGraph then removes those filters
    // before the next strategy.
    if (mode_ != kModeTranscode) return false;
    // A JRF has no field for a display rotation: such a picture is converted.
    if (const DWORD rotation = SourceRotation()) {
        DebugLog(kDebugLevelFailure,
                 u"lossless remux refused: the picture is shown turned by %d degrees, which a JRF cannot keep\n",
                 int(rotation));
        return false;
    }
    // Both streams are marked wanted, and kLosslessEnd requires no encoders before the mux is
    // loaded.
    config_.videoWanted = true;
    config_.audioWanted = true;
    return LoadMuxAndWriter(kLosslessEnd);
}

}  // namespace lumo
