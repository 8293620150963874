#pragma once
// Turns one graph request into a filter chain: the source described from
// its media information, then the strategies in order (lossless remux,
// accelerated solution, best graph, check bytes), each assembled from the
// building blocks below, then the stream choice.
#include <vector>

#include "IAacEncoderConfig.h"
#include "ICustomPresenter.h"
#include "IH264Encoder.h"
#include "IJRFMuxFilter.h"
#include "IMuxAttachExConfig.h"
#include "IPostVideoControl.h"
#include "IPresenterControl.h"
#include "ISoundAmplify.h"
#include "ISubtitleControl.h"
#include "IVobSubControl.h"
#include "IVorbisEncoder.h"
#include "IVp8EncoderConfig.h"
#include "ShownPicture.h"
#include "TranscodeEnums.h"
#include "platform/EvrInterfaces.h"
#include "transcodecore/GraphConfig.h"
#include "transcodecore/MainGraph.h"

namespace lumo {

enum GraphMode : int32_t { kModePlayback = 0, kModeTranscode = 1, kModePictures = 2 };

// Stage numbers of GetStageOutput.
enum GraphStage : int32_t { kStageReader = 1, kStageSource = 3, kStageAudio = 5, kStageVideo = 6, kStageRender = 8 };

// One graph; one thread at a time (the building task's or preview's), like
// its base.
class xTranscodeGraph : public xMainGraph {
public:
    explicit xTranscodeGraph(const FilterConfig* catalogue = nullptr);
    ~xTranscodeGraph() override;

    // The graph builder with a new reference, or null.
    IGraphBuilder* BuildGraph(const GraphConfig& request, int mode);
    void DestroyGraph() override;
    // The first steps of a build: the request stored, the source described,
    // the graph object created. False when the source cannot be built from.
    bool Prepare(const GraphConfig& request, int mode);

    // Results of a build.
    bool Accelerated() const { return accelerated_; }
    E_CONTAINER Container() const { return container_; }
    E_V_CODEC SourceVideoCodec() const { return videoCodec_; }
    E_A_CODEC SourceAudioCodec() const { return audioCodec_; }
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    int AspectX() const { return aspectX_; }
    int AspectY() const { return aspectY_; }
    // The video pin's picture as a viewer sees it; {0, 0} without one.
    media::PictureSize ShownSize() const { return shown_; }
    bool HasVideo() const { return hasVideo_; }
    bool HasAudio() const { return hasAudio_; }
    bool HasSubtitle() const { return hasSubtitle_; }
    int VideoPinCount() const { return videoPins_; }
    int AudioPinCount() const { return audioPins_; }
    int SubtitlePinCount() const { return subtitlePins_; }
    const GraphConfig& Request() const { return config_; }

    IBaseFilter* Reader() const { return reader_.get(); }
    IBaseFilter* SourceFilter() const { return source_.get(); }
    IBaseFilter* Splitter() const { return splitter_.get(); }
    IBaseFilter* VideoDecoder() const { return videoDecoder_.get(); }
    const std::vector<ComPtr<IBaseFilter>>& AudioDecoders() const { return audioDecoders_; }
    IBaseFilter* AudioMixer() const { return audioMixer_.get(); }
    IBaseFilter* SoundFilter() const { return soundFilter_.get(); }
    IBaseFilter* ColorSpace() const { return colorSpace_.get(); }
    IBaseFilter* EncoderConverter() const { return encoderConverter_.get(); }
    IBaseFilter* SubtitleFilter() const { return subtitleFilter_.get(); }
    IBaseFilter* PostVideo() const { return postVideo_.get(); }
    IBaseFilter* NullRenderer() const { return nullRenderer_.get(); }
    IBaseFilter* AudioRenderer() const { return audioRenderer_.get(); }
    const std::u16string& AudioRendererName() const { return audioRendererName_; }
    IBaseFilter* AudioEncoder() const { return audioEncoder_.get(); }
    IBaseFilter* VideoEncoder() const { return videoEncoder_.get(); }
    IBaseFilter* Mux() const { return mux_.get(); }
    IBaseFilter* FileWriter() const { return fileWriter_.get(); }
    IJRFMuxFilter* JRFMux() const { return jrfMux_.get(); }
    IMuxAttachExConfig* MuxAttach() const { return muxAttach_.get(); }
    IPin* VideoPin() const { return videoPin_.get(); }
    IBaseFilter* VideoRenderer() const { return videoRenderer_.get(); }
    IMFVideoDisplayControl* DisplayControl() const { return displayControl_.get(); }
    ISoundAmplify* Amplify() const { return amplify_.get(); }
    IPostVideoControl* PostVideoControl() const { return postVideoControl_.get(); }
    ISubtitleControl* SubtitleControl() const { return subtitleControl_.get(); }
    IVobSubControl* VobSubControl() const { return vobSubControl_.get(); }
    IPresenterControl* PresenterControl() const { return presenterControl_.get(); }
    IH264Encoder* H264Encoder() const { return h264_.get(); }
    IVp8EncoderConfig* Vp8Config() const { return vp8_.get(); }
    IAacEncoderConfig* AacConfig() const { return aac_.get(); }
    IVorbisEncoder* VorbisEncoder() const { return vorbis_.get(); }

    // Whether a connected input of the mux takes a stream of that major type.
    bool MuxCarries(const GUID& major) const;
    // The clockwise turn the source side announces for its video, 0 for none.
    DWORD SourceRotation() const;

    // The element at the current end of a chain; null for other stages.
    IBaseFilter* GetStageOutput(int stage) const;

    // Describes the source from the request's media information.
    bool ParserMediaInfo();
    bool AccelPossible() const;

    // Strategies.
    bool BuildingWithCheckBytesLossless();
    bool BuildingWithAccelSolution();
    bool BuildingWithBestGraph();
    bool BuildingWithCheckBytes();
    void ResetGraph();

    // Building blocks.
    void ClearPinCounts();
    void ProbeSourcePins();
    IBaseFilter* LoadSourceFilter(const CLSID& clsid);
    bool Load_ReaderFilter();
    IBaseFilter* Load_SplitterFilter(const CLSID& clsid);
    IBaseFilter* LoadVideoDecoder(const CLSID& clsid);
    IBaseFilter* LoadAudioDecoder(const CLSID& clsid);
    bool LoadVideoDecoderAuto();
    bool Load_AudioDecoderAuto();
    bool LoadAudioMixer();
    bool LoadSoundFilter();
    bool Load_ColorSpaceTrans1();
    bool LoadPostVideoFilter();
    // What the post-video filter scales to: the asked size of a conversion;
    // else, for samples that are not square, the shown size (made even for
    // the encoders); {0, 0}: pictures as the decoder delivers them.
    media::PictureSize PostVideoSize() const;
    bool LoadSubtitleFilter();
    bool LoadVobSubFilter();
    // Like ConnectFilterDirect, for subtitle and DVD sub-picture types only.
    bool ConnectSubtitlePins(IBaseFilter* upstream, IBaseFilter* downstream);
    bool ExternalSubtitleWanted() const;
    bool VobSubWanted() const;
    // Inner stream -1 without a subtitle file: no inner subtitle is shown.
    bool InnerSubtitlesHidden() const;
    // The subtitle index of the stream choice: hidden inner subtitles enable
    // no stream; -1 means the last one only for the audio index.
    int SubtitleIndex() const;
    // The stream choice on the source side, before anything is connected to
    // its pins; true.
    bool ChooseStreamsEarly();
    bool CreateCustomPresenter(const CLSID& rendererClass);
    // The presenter library's file in Codecs/ (tests name one that is not there).
    void SetPresenterLibrary(std::u16string file) { presenterLibrary_ = std::move(file); }
    void InstallEVRPresenter();
    bool LoadNullRenderer();
    bool LoadVideoRenderer();
    bool LoadAudioRenderer();
    bool load_AccelEncoder();
    IBaseFilter* LoadAudioEncoder();
    IBaseFilter* LoadVideoEncoder();
    IBaseFilter* Load_FFmpegMux();
    IBaseFilter* Load_FileWriter();
    HRESULT SelectStreams(int subtitleIndex, int audioIndex);
    // The accelerated encoder's record with the output size and bit rate;
    // 0 when the video encoder has no such record.
    HRESULT SetEncoderConfigure(int width, int height, int videoBitRate);

    bool VideoDecoderNeeded() const;
    bool AudioDecoderNeeded() const;

private:
    // The last steps of a conversion chain and their messages.
    struct ChainEnd {
        int level;
        const char16_t* muxFailed;
        const char16_t* writerFailed;
        const char16_t* succeeded;  // may be null
        bool encoded;               // every wanted stream must have its encoder
    };
    static const ChainEnd kStrictEnd, kCheckBytesEnd, kLosslessEnd;
    bool LoadMuxAndWriter(const ChainEnd& end);
    bool EncodersInPlace() const;
    // Stage output -> colour-space converter -> encoder.
    bool ConnectThroughConverter(IBaseFilter* encoder);
    // A colour-space converter added to the graph, the system's one when
    // ours is missing; null when neither loads.
    ComPtr<IBaseFilter> LoadColourConverter();
    // A pictures graph needs the post-video filter the pictures are grabbed from.
    bool GrabberInPlace() const;
    // The sound (mixer, sound filter) and picture (subtitles, post-video) steps.
    void LoadProcessingFilters();

    // The class list's source and splitter steps of the catalogue strategies;
    // the messages name the strategy.
    bool LoadSourceSide(const std::vector<CLSID>& classes, bool skipNullSplitter, const char16_t* readerFailed,
                        const char16_t* splitterFailed);
    // The first class of the list with the video-decoder role that connects.
    bool LoadListVideoDecoder(const std::vector<CLSID>& classes, bool skipWmvDmo);
    bool LoadListAudioDecoder(const std::vector<CLSID>& classes);
    int LowestRole(const CLSID& clsid) const;
    // Loads a class and connects stage `from` to it; the filter or null.
    ComPtr<IBaseFilter> LoadConnected(const CLSID& clsid, int from);
    void Remove(ComPtr<IBaseFilter>& member);
    // Only the output pins of one major type, each to a free input pin.
    bool ConnectKind(IBaseFilter* upstream, IBaseFilter* downstream, const GUID& major);

    GraphConfig config_;
    int mode_ = kModeTranscode;
    E_CONTAINER container_ = E_CONTAINER(256);
    E_V_CODEC videoCodec_ = E_V_CODEC(256);
    E_A_CODEC audioCodec_ = E_A_CODEC(256);
    int pictureWidth_ = 0, pictureHeight_ = 0, aspectX_ = 0, aspectY_ = 0;
    media::PictureSize shown_, upright_;  // the video pin's picture shown, and only turned
    bool hasVideo_ = false, hasAudio_ = false, hasSubtitle_ = false;
    int videoPins_ = 0, audioPins_ = 0, subtitlePins_ = 0;
    bool accelerated_ = false;

    ComPtr<IBaseFilter> reader_, source_, splitter_, videoDecoder_;
    std::vector<ComPtr<IBaseFilter>> audioDecoders_;
    ComPtr<IBaseFilter> reservedVideo_, subtitleFilter_, postVideo_, soundFilter_, audioMixer_, colorSpace_,
        nullRenderer_;
    ComPtr<IPin> videoPin_;
    ComPtr<IBaseFilter> audioEncoder_, videoEncoder_, mux_, fileWriter_;
    // The converter between the picture chain and an encoder that refused it.
    ComPtr<IBaseFilter> encoderConverter_;
    ComPtr<IJRFMuxFilter> jrfMux_;
    ComPtr<IMuxAttachExConfig> muxAttach_;
    ComPtr<IMFVideoDisplayControl> displayControl_;
    ComPtr<ISoundAmplify> amplify_;
    ComPtr<IPostVideoControl> postVideoControl_;
    ComPtr<ISubtitleControl> subtitleControl_;
    ComPtr<IVobSubControl> vobSubControl_;
    ComPtr<ICustomPresenter> presenter_;
    ComPtr<IH264Encoder> h264_;
    ComPtr<IVp8EncoderConfig> vp8_;
    ComPtr<IAacEncoderConfig> aac_;
    ComPtr<IVorbisEncoder> vorbis_;
    ComPtr<IPresenterControl> presenterControl_;
    // The presenter modules, loaded on first use and freed with the graph.
    ModuleRef evrPresenterModule_;
    ModuleRef paneForgeModule_;
    std::u16string presenterLibrary_ = u"PaneForge.so";
    PFN_CreatePresenter createPresenter_ = nullptr;
};

// The VobSub filter's style from the subtitle settings: E_POINTER without
// either, nothing without an inner stream or a path, else the set result.
HRESULT ApplySubtitleStyle(IVobSubControl* control, const SubtitleConfig* settings);

}  // namespace lumo
