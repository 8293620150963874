// The building blocks of the transcode graph: the source side, pin probing,
// decoders, audio and video processing, the null renderer, the mux and the
// file writer, and the stream choice.
#include <algorithm>
#include <cstring>

#include "IHardwareEncoderConfig.h"
#include "platform/ByteOrder.h"
#include "platform/DShowGuids.h"
#include "platform/DebugOutput.h"
#include "platform/Win32.h"
#include "transcodecore/DebugLog.h"
#include "transcodecore/GraphPins.h"
#include "transcodecore/TranscodeGraph.h"

namespace lumo {

namespace {

constexpr GUID kMediaTypeAudio2 = {0x60891713, 0xC24F, 0x4767, {0xB6, 0xC9, 0x6C, 0xA0, 0x5B, 0x33, 0x38, 0xFC}};
constexpr GUID kMediaTypeVideoPack = {0x36523B13, 0x8EE5, 0x11D1, {0x8C, 0xA3, 0x00, 0x60, 0xB0, 0x57, 0x66, 0x4A}};
// Caps the subtitle plus audio entries SelectStreams collects from each stream-select filter.
constexpr size_t kMaxStreamEntries = 20;
// SelectStreams makes one Next call for this many filters; filters beyond it are not visited.
constexpr ULONG kFilterBatch = 20;

std::vector<ComPtr<IPin>> OutputsOf(IBaseFilter* filter) { return PinsOf(filter, PINDIR_OUTPUT); }

// The format block as T when it is large enough for it.
template <class T>
const T* FormatAs(const AM_MEDIA_TYPE& mt) {
    // Null when there is no format block or cbFormat is smaller than T, so callers never read past
    // the block.
    return mt.pbFormat && mt.cbFormat >= sizeof(T) ? reinterpret_cast<const T*>(mt.pbFormat) : nullptr;
}

// FORMAT_MPEG2Video is not in this set; ProbeSourcePins tests it separately.
bool IsVideoFormat(const GUID& f) { return f == FORMAT_VideoInfo || f == FORMAT_VideoInfo2 || f == FORMAT_MPEGVideo; }

// Candidates of a role for a media type, highest catalogue priority first
// (compared unsigned), catalogue order among equals.
std::vector<CLSID> Candidates(const FilterConfig& catalogue, int role, const AM_MEDIA_TYPE& mt) {
    std::vector<CLSID> classes;
    catalogue.FindFiltersByType(role, mt.majortype, mt.subtype, classes);
    // Priorities compare as uint32_t, so a negative priority outranks every positive one: -1
    // becomes 4294967295. The stable sort keeps catalogue order among equal priorities.
    std::stable_sort(classes.begin(), classes.end(), [&](const CLSID& a, const CLSID& b) {
        return uint32_t(catalogue.GetFilterPriority(a, mt.subtype)) >
               uint32_t(catalogue.GetFilterPriority(b, mt.subtype));
    });
    return classes;
}

std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

}  // namespace

void xTranscodeGraph::Remove(ComPtr<IBaseFilter>& member) {
    // The filter leaves the graph only when both pointers are set; the member is always cleared.
    if (member && graph_) graph_->RemoveFilter(member.get());
    member.reset();
}

int xTranscodeGraph::LowestRole(const CLSID& clsid) const {
    const int roles = Catalogue().GetFilterRoles(clsid);
    // roles & -roles keeps only the lowest set bit: capacity 6 (splitter and video decoder) gives
    // 2, and 0 gives 0.
    return roles & -roles;
}

ComPtr<IBaseFilter> xTranscodeGraph::LoadConnected(const CLSID& clsid, int from) {
    ComPtr<IBaseFilter> filter;
    // Attach takes the reference LoadFilter returned without adding another.
    filter.Attach(LoadFilter(clsid));
    if (!filter) return filter;
    // On failure Detach hands the reference to RemoveGraphFilter and an empty pointer is returned.
    if (!ConnectFilterDirect(GetStageOutput(from), filter.get())) {
        RemoveGraphFilter(filter.Detach());
        return {};
    }
    return filter;
}

IBaseFilter* xTranscodeGraph::GetStageOutput(int stage) const {
    auto first = [](std::initializer_list<IBaseFilter*> chain) -> IBaseFilter* {
        for (IBaseFilter* f : chain)
            if (f) return f;
        return nullptr;
    };
    // Only the first audio decoder can be a stage output; the others are reached through the
    // mixer.
    IBaseFilter* firstDecoder = audioDecoders_.empty() ? nullptr : audioDecoders_.front().get();
    switch (stage) {
    case kStageReader: return reader_.get();
    case kStageSource:
    // Stage 4 is answered like kStageSource.
    case 4: return first({splitter_.get(), source_.get()});
    case kStageAudio:
        // Each stage yields the last filter loaded on its chain, falling back to the splitter and
        // then the source, so each loader connects after whatever the chain ends with at that
        // moment.
        return first(
            {audioEncoder_.get(), soundFilter_.get(), audioMixer_.get(), firstDecoder, splitter_.get(), source_.get()});
    case kStageVideo:
        return first({videoEncoder_.get(), postVideo_.get(), subtitleFilter_.get(), colorSpace_.get(),
                      reservedVideo_.get(), videoDecoder_.get(), splitter_.get(), source_.get()});
    case kStageRender: return postVideo_ ? postVideo_.get() : GetStageOutput(kStageVideo);
    default: return nullptr;
    }
}

void xTranscodeGraph::ClearPinCounts() {
    videoPins_ = audioPins_ = subtitlePins_ = 0;
    hasVideo_ = hasAudio_ = hasSubtitle_ = false;
    shown_ = upright_ = {};
}

void xTranscodeGraph::ProbeSourcePins() {
    ClearPinCounts();
    videoPin_.reset();
    uint32_t bestBitRate = 0;
    // The source is probed when present and the splitter otherwise, the reverse of
    // GetStageOutput's order.
    for (const ComPtr<IPin>& pin : OutputsOf(source_ ? source_.get() : splitter_.get())) {
        bool video = false, audio = false, subtitle = false;
        for (const OwnedMediaType& owned : TypesOf(pin.get())) {
            const AM_MEDIA_TYPE& mt = *owned;
            bool isVideo =
                mt.majortype == MEDIATYPE_Video || IsVideoFormat(mt.formattype) || mt.formattype == FORMAT_MPEG2Video;
            bool isAudio = mt.majortype == MEDIATYPE_Audio || mt.majortype == kMediaTypeAudio2 ||
                           mt.majortype == MEDIATYPE_Midi || mt.formattype == FORMAT_WaveFormatEx;
            const bool isSubtitle = mt.majortype == MEDIATYPE_Subtitle || mt.majortype == MEDIATYPE_Text;
            // For these majors the subtype decides: MPEG-2 video counts as video and anything else
            // as audio, overriding the tests above.
            if (mt.majortype == MEDIATYPE_MPEG2_PES || mt.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK ||
                mt.majortype == kMediaTypeVideoPack) {
                isVideo = mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO;
                isAudio = !isVideo;
            }
            // A stream-type pin counts as video only while no video pin has been chosen yet.
            if (mt.majortype == MEDIATYPE_Stream && !videoPin_) isVideo = true;
            if (isVideo) {
                video = true;
                uint32_t bitRate = 0;
                const VIDEOINFOHEADER* vih = mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo
                                                 ? FormatAs<VIDEOINFOHEADER>(mt)
                                                 : nullptr;
                const VIDEOINFOHEADER2* vih2 = mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video
                                                   ? FormatAs<VIDEOINFOHEADER2>(mt)
                                                   : nullptr;
                if (vih) bitRate = vih->dwBitRate;
                if (vih2) bitRate = vih2->dwBitRate;
                // Only VideoInfo and VideoInfo2 bit rates compete; an MPEG format wins only when
                // no pin is chosen yet. Example: a VideoInfo type at 2,000,000 is replaced by a
                // later VideoInfo2 type at 5,000,000, and the sizes are read again.
                const bool bitRateFormat = mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_VideoInfo2;
                if (!videoPin_ || (bitRateFormat && bitRate > bestBitRate)) {
                    videoPin_ = pin;
                    if (bitRateFormat) bestBitRate = std::max(bestBitRate, bitRate);
                    if (vih) {
                        // abs undoes the negative height of top-down bitmaps.
                        pictureWidth_ = std::abs(vih->bmiHeader.biWidth);
                        pictureHeight_ = std::abs(vih->bmiHeader.biHeight);
                        // VIDEOINFOHEADER has no aspect fields, so the picture size serves as the
                        // aspect; MPEG formats leave the aspect unchanged.
                        if (mt.formattype == FORMAT_VideoInfo) {
                            aspectX_ = pictureWidth_;
                            aspectY_ = pictureHeight_;
                        }
                    }
                    if (vih2) {
                        pictureWidth_ = std::abs(vih2->bmiHeader.biWidth);
                        pictureHeight_ = std::abs(vih2->bmiHeader.biHeight);
                        if (mt.formattype == FORMAT_VideoInfo2) {
                            aspectX_ = int(vih2->dwPictAspectRatioX);
                            aspectY_ = int(vih2->dwPictAspectRatioY);
                        }
                    }
                    // PostVideoSize later compares these two; when they are equal the post-video
                    // filter gets no output size.
                    shown_ = media::ShownSizeOf(mt);
                    upright_ = media::ShownSize(pictureWidth_, pictureHeight_, 0, 0, media::RotationOf(mt));
                }
            } else if (isAudio) {
                audio = true;
            } else if (isSubtitle) {
                subtitle = true;
            }
        }
        // A pin is counted in one kind only, video before audio before subtitle.
        if (video) {
            ++videoPins_;
        } else if (audio) {
            ++audioPins_;
        } else if (subtitle) {
            ++subtitlePins_;
        }
    }
    hasVideo_ = videoPins_ > 0;
    // Pictures mode ignores audio pins.
    hasAudio_ = audioPins_ > 0 && mode_ != kModePictures;
    hasSubtitle_ = subtitlePins_ > 0;
}

IBaseFilter* xTranscodeGraph::LoadSourceFilter(const CLSID& clsid) {
    IBaseFilter* filter = LoadFilter(clsid);
    if (!filter) return nullptr;
    // A filter without IFileSourceFilter, or whose Load fails, is taken out of the graph again.
    ComPtr<IFileSourceFilter> file = ComPtr<IBaseFilter>(filter).As<IFileSourceFilter>();
    if (!file || FAILED(file->Load(config_.sourcePath.c_str(), nullptr))) {
        RemoveGraphFilter(filter);
        return nullptr;
    }
    return filter;
}

bool xTranscodeGraph::Load_ReaderFilter() {
    reader_.Attach(LoadSourceFilter(CLSID_AsyncReader));
    return bool(reader_);
}

IBaseFilter* xTranscodeGraph::Load_SplitterFilter(const CLSID& clsid) {
    IBaseFilter* filter = LoadFilter(clsid);
    if (!filter) return nullptr;
    for (const ComPtr<IPin>& out : OutputsOf(reader_.get())) {
        if (IsPinConnected(out.get())) continue;
        if (SUCCEEDED(ConnectPinToFilter(out.get(), filter))) return filter;
        break;  // only the first free output pin is tried
    }
    RemoveGraphFilter(filter);
    return nullptr;
}

IBaseFilter* xTranscodeGraph::LoadVideoDecoder(const CLSID& clsid) {
    IBaseFilter* filter = LoadFilter(clsid);
    if (!filter) return nullptr;
    // videoPin_ comes from ProbeSourcePins, which must run first.
    if (!videoPin_ || FAILED(ConnectPinToFilter(videoPin_.get(), filter))) {
        RemoveGraphFilter(filter);
        return nullptr;
    }
    return filter;
}

IBaseFilter* xTranscodeGraph::LoadAudioDecoder(const CLSID& clsid) {
    // Each decoder hangs off the source stage and is appended to audioDecoders_ in load order.
    ComPtr<IBaseFilter> filter = LoadConnected(clsid, kStageSource);
    if (!filter) return nullptr;
    audioDecoders_.push_back(filter);
    return filter.get();
}

bool xTranscodeGraph::LoadVideoDecoderAuto() {
    if (!videoPin_) return false;
    // The video pin's types are tried in pin order and each type's candidates by priority; the
    // first filter that connects is kept. kWmvDecoderDmo is never chosen here.
    for (const OwnedMediaType& mt : TypesOf(videoPin_.get())) {
        for (const CLSID& clsid : Candidates(Catalogue(), kRoleVideoDecoder, *mt)) {
            if (clsid == kWmvDecoderDmo) continue;
            ComPtr<IBaseFilter> filter;
            filter.Attach(LoadFilter(clsid));
            if (!filter) continue;
            if (SUCCEEDED(ConnectPinToFilter(videoPin_.get(), filter.get()))) {
                videoDecoder_ = std::move(filter);
                return true;
            }
            RemoveGraphFilter(filter.Detach());
        }
    }
    return false;
}

bool xTranscodeGraph::Load_AudioDecoderAuto() {
    // Every output pin of the source stage may get its own decoder.
    for (const ComPtr<IPin>& pin : OutputsOf(GetStageOutput(kStageSource))) {
        bool added = false;
        for (const OwnedMediaType& mt : TypesOf(pin.get())) {
            // Video types and PCM audio are not given a decoder.
            if (mt->majortype == MEDIATYPE_Video || mt->subtype == MEDIASUBTYPE_PCM) continue;
            for (const CLSID& clsid : Candidates(Catalogue(), kRoleAudioDecoder, *mt)) {
                if (LoadAudioDecoder(clsid)) {
                    added = true;
                    break;
                }
            }
            if (added) break;  // the pin's other types are skipped
        }
    }
    return !audioDecoders_.empty();
}

bool xTranscodeGraph::LoadAudioMixer() {
    // A mixer is loaded only when there are two or more decoders to merge.
    if (audioDecoders_.size() < 2) return false;
    audioMixer_.Attach(LoadFilter(CLSID_LumoAudioMixer));
    if (!audioMixer_) return false;
    for (const ComPtr<IBaseFilter>& decoder : audioDecoders_) {
        if (FAILED(ConnectOutputToFilter(decoder.get(), audioMixer_.get()))) {
            // A single failing decoder drops the mixer from the graph, with any links already made
            // to it.
            Remove(audioMixer_);
            return false;
        }
    }
    return true;
}

bool xTranscodeGraph::LoadSoundFilter() {
    ComPtr<IBaseFilter> filter;
    filter.Attach(LoadFilter(CLSID_LumoSoundFilter));
    if (!filter) return false;
    if (!ConnectFilterDirect(GetStageOutput(kStageAudio), filter.get())) {
        DebugLog(kDebugLevelFailure, u"Connect Lumo sound filter failed!");
        RemoveGraphFilter(filter.Detach());
        return false;
    }
    soundFilter_ = std::move(filter);
    amplify_ = soundFilter_.As<ISoundAmplify>();
    // The transcode switch is sent only in transcode mode and only when the filter exposes
    // ISoundAmplify.
    if (amplify_ && mode_ == kModeTranscode) amplify_->SetTranscodeMode();
    return true;
}

bool xTranscodeGraph::ExternalSubtitleWanted() const {
    const std::u16string& path = config_.subtitlePath;
    // The searches are case-sensitive; ".idx" and ".sub" paths are left to the VobSub filter.
    return config_.externalSubtitle && hasVideo_ && path.find(u".idx") == std::u16string::npos &&
           path.find(u".sub") == std::u16string::npos;
}

bool xTranscodeGraph::InnerSubtitlesHidden() const {
    // No inner stream and no path means subtitles are off.
    return config_.subtitle && config_.subtitle->innerStream == -1 && config_.subtitlePath.empty();
}

bool xTranscodeGraph::VobSubWanted() const {
    // Without video, only the inner subtitle count decides; with video, an .idx or .sub path also
    // qualifies.
    if (mode_ == kModePlayback && config_.externalSubtitle) return false;
    if (InnerSubtitlesHidden()) return false;
    const std::u16string& path = config_.subtitlePath;
    const bool counted = config_.mediaInfo.subtitleCount > 0;
    if (!hasVideo_) return counted;
    return path.find(u".idx") != std::u16string::npos || path.find(u".sub") != std::u16string::npos || counted;
}

bool xTranscodeGraph::LoadSubtitleFilter() {
    if (!ExternalSubtitleWanted()) return false;
    ComPtr<IBaseFilter> filter;
    filter.Attach(LoadFilter(CLSID_LumoTextSubtitle));
    if (!filter) return false;
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
        DebugLog(kDebugLevelFailure, u"Connect Lumo SubTitle FAILED!Try to load color space converter!");
        // A colour converter is added at the video stage and the connection tried once more;
        // Load_ColorSpaceTrans1 fails when a converter already exists.
        if (!Load_ColorSpaceTrans1()) {
            DebugLog(kDebugLevelFailure, u"Load Load_ColorSpaceTrans1 Failed!");
            // The filter is gone: it is not connected again.
            RemoveGraphFilter(filter.Detach());
            return false;
        }
        if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
            DebugLog(kDebugLevelFailure, u"Connect Lumo SubTitle to color space converter failed!");
            RemoveGraphFilter(filter.Detach());
            return false;
        }
    }
    subtitleFilter_ = std::move(filter);
    subtitleControl_ = subtitleFilter_.As<ISubtitleControl>();
    if (!subtitleControl_) return true;
    subtitleControl_->LoadSubtitle(config_.subtitlePath.c_str(), 0);
    if (const SubtitleConfig* settings = config_.subtitle.get()) {
        int32_t alignment = settings->alignment;
        // Top and bottom are swapped before being passed on; other alignments pass unchanged.
        if (alignment == SUBTITLE_ALIGN_BOTTOM) {
            alignment = SUBTITLE_ALIGN_TOP;
        } else if (alignment == SUBTITLE_ALIGN_TOP) {
            alignment = SUBTITLE_ALIGN_BOTTOM;
        }
        subtitleControl_->SetAlignment(alignment, 0, 0);
        subtitleControl_->SetFont(settings->font);
        subtitleControl_->SetTextColor(uint32_t(settings->textColor));
        subtitleControl_->SetOutlineColor(uint32_t(settings->outlineColor));
    }
    return true;
}

bool xTranscodeGraph::ConnectSubtitlePins(IBaseFilter* upstream, IBaseFilter* downstream) {
    if (!graph_ || !upstream || !downstream) return false;
    bool connected = false;
    for (const ComPtr<IPin>& out : OutputsOf(upstream)) {
        for (const OwnedMediaType& mt : TypesOf(out.get())) {
            const bool subtitle =
                mt->majortype == MEDIATYPE_Subtitle ||
                (mt->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK && mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE);
            if (!subtitle) continue;
            for (const ComPtr<IPin>& in : PinsOf(downstream, PINDIR_INPUT)) {
                // Every free input that accepts the type is tried, so several links may be made;
                // true when any succeeds.
                if (IsPinConnected(in.get()) || in->QueryAccept(mt.get()) != S_OK) continue;
                if (SUCCEEDED(graph_->ConnectDirect(out.get(), in.get(), mt.get()))) connected = true;
            }
        }
    }
    return connected;
}

bool xTranscodeGraph::LoadVobSubFilter() {
    if (!VobSubWanted()) return false;
    ComPtr<IBaseFilter> filter;
    filter.Attach(LoadFilter(CLSID_LumoVobSub));
    if (!filter) return false;
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
        DebugLog(kDebugLevelFailure, u"Connect Vob subtitle  failed!");
        RemoveGraphFilter(filter.Detach());
        return false;
    }
    // With inner subtitles counted, the splitter's (else the source's) subtitle pins must link
    // too, or the filter is dropped.
    if (config_.mediaInfo.subtitleCount > 0 &&
        !ConnectSubtitlePins(splitter_ ? splitter_.get() : source_.get(), filter.get())) {
        DebugLog(kDebugLevelFailure, u"Connect Vob subtitle failed!");
        RemoveGraphFilter(filter.Detach());
        return false;
    }
    subtitleFilter_ = std::move(filter);
    vobSubControl_ = subtitleFilter_.As<IVobSubControl>();
    if (vobSubControl_) vobSubControl_->LoadSubtitle(config_.subtitlePath.c_str());
    return true;
}

HRESULT ApplySubtitleStyle(IVobSubControl* control, const SubtitleConfig* settings) {
    if (!control || !settings) return E_POINTER;
    // Subtitles switched off leave the style untouched and report S_OK.
    if (settings->innerStream == -1 && settings->path.empty()) return S_OK;
    uint8_t record[kVobSubStyleSize];
    VOBSUB_STYLE style;
    const std::u16string defaultName = style.fontName;
    // A record is built from the default style, then GetStyle overwrites it with the filter's
    // current style.
    vobsub::WriteStyleRecord(style, defaultName.c_str(), record);
    control->GetStyle(record);
    vobsub::ReadStyleRecord(record, &style);
    // The screen's vertical dots per inch are passed to ApplySubtitleConfig.
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    // The position is set only when ApplySubtitleConfig returns true.
    if (vobsub::ApplySubtitleConfig(*settings, dpiY, &style)) control->SetPosition(1, settings->x, settings->y);
    vobsub::WriteStyleRecord(style, style.fontName.c_str(), record);
    return control->SetStyle(record);
}

bool xTranscodeGraph::LoadPostVideoFilter() {
    if (mode_ == kModePlayback || !config_.videoWanted || !hasVideo_) return false;
    ComPtr<IBaseFilter> filter;
    filter.Attach(LoadFilter(CLSID_LumoPostVideo));
    if (!filter) return false;
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
        // When the video stage already ends in the subtitle filter, no colour converter is tried.
        if (GetStageOutput(kStageVideo) == subtitleFilter_.get()) {
            RemoveGraphFilter(filter.Detach());
            return false;
        }
        DebugLog(kDebugLevelFailure, u"Connect Lumo postvideo FAILED!Try to load color space converter!");
        if (!Load_ColorSpaceTrans1()) {
            DebugLog(kDebugLevelError, u"Load Load_ColorSpaceTrans1 Failed!");
            RemoveGraphFilter(filter.Detach());
            return false;
        }
        if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
            DebugLog(kDebugLevelError, u"Connect Lumo postvideo to color space converter failed!");
            RemoveGraphFilter(filter.Detach());
            return false;
        }
    }
    postVideo_ = std::move(filter);
    postVideoControl_ = postVideo_.As<IPostVideoControl>();
    const media::PictureSize size = PostVideoSize();
    // The size is sent only when both dimensions are positive.
    if (postVideoControl_ && size.width > 0 && size.height > 0)
        postVideoControl_->SetOutputSize(size.width, size.height);
    return true;
}

media::PictureSize xTranscodeGraph::PostVideoSize() const {
    // An explicit transcode size wins. Otherwise the shown size is used only when it is valid and
    // differs from upright_.
    if (mode_ == kModeTranscode && config_.width > 0 && config_.height > 0) return {config_.width, config_.height};
    if (shown_.width <= 0 || shown_.height <= 0 || shown_ == upright_) return {};
    if (mode_ != kModeTranscode) return shown_;
    // Odd sizes are rounded up to even in transcode mode: 719x405 becomes 720x406.
    return {shown_.width + shown_.width % 2, shown_.height + shown_.height % 2};
}

ComPtr<IBaseFilter> xTranscodeGraph::LoadColourConverter() {
    ComPtr<IBaseFilter> filter;
    filter.Attach(LoadFilter(CLSID_LumoColorSpace));
    // CLSID_Colour is the fallback when the Lumo converter cannot be loaded.
    if (!filter) filter.Attach(LoadFilter(CLSID_Colour));
    return filter;
}

bool xTranscodeGraph::Load_ColorSpaceTrans1() {
    // At most one converter is kept; a second call returns false, which both subtitle and
    // post-video loading treat as failure.
    if (colorSpace_) return false;
    ComPtr<IBaseFilter> filter = LoadColourConverter();
    if (!filter) return false;
    if (!ConnectFilterDirect(GetStageOutput(kStageVideo), filter.get())) {
        DebugLog(kDebugLevelFailure, u"Connect to color space converter 1 failed!\n");
        RemoveGraphFilter(filter.Detach());
        return false;
    }
    colorSpace_ = std::move(filter);
    return true;
}

bool xTranscodeGraph::LoadNullRenderer() {
    nullRenderer_ = LoadConnected(CLSID_NullRenderer, kStageVideo);
    return bool(nullRenderer_);
}

IBaseFilter* xTranscodeGraph::Load_FFmpegMux() {
    ComPtr<IBaseFilter> mux;
    mux.Attach(LoadFilter(CLSID_JRFMuxFilter));
    if (!mux) {
        DebugLog(kDebugLevelFailure, u"Load_FFmpegMux LoadFilter failed\n");
        return nullptr;
    }
    // Each stream to its own mux input: without decoders both stages are the
    // splitter, and neither a subtitle pin nor the other stream may take the input.
    if (config_.videoWanted && hasVideo_ && !ConnectKind(GetStageOutput(kStageVideo), mux.get(), MEDIATYPE_Video)) {
        DebugLog(kDebugLevelError, u"ffmpeg ConnectFilterDirect v failed\n");
        RemoveGraphFilter(mux.Detach());
        return nullptr;
    }
    if (config_.audioWanted && hasAudio_ && !ConnectKind(GetStageOutput(kStageAudio), mux.get(), MEDIATYPE_Audio)) {
        DebugLog(kDebugLevelError, u"ffmpeg ConnectFilterDirect a failed\n");
        RemoveGraphFilter(mux.Detach());
        return nullptr;
    }
    // Either interface may be absent, leaving its pointer empty.
    muxAttach_ = mux.As<IMuxAttachExConfig>();
    jrfMux_ = mux.As<IJRFMuxFilter>();
    mux_ = std::move(mux);
    return mux_.get();
}

bool xTranscodeGraph::ConnectKind(IBaseFilter* upstream, IBaseFilter* downstream, const GUID& major) {
    if (!graph_ || !upstream || !downstream) return false;
    for (const ComPtr<IPin>& out : OutputsOf(upstream)) {
        // Only free output pins are used. Each type with the wanted major is offered to each free
        // input, and the first ConnectDirect that succeeds ends the search.
        if (IsPinConnected(out.get())) continue;
        for (const OwnedMediaType& mt : TypesOf(out.get())) {
            if (mt->majortype != major) continue;
            for (const ComPtr<IPin>& in : PinsOf(downstream, PINDIR_INPUT)) {
                if (IsPinConnected(in.get()) || in->QueryAccept(mt.get()) != S_OK) continue;
                if (SUCCEEDED(graph_->ConnectDirect(out.get(), in.get(), mt.get()))) return true;
            }
        }
    }
    return false;
}

IBaseFilter* xTranscodeGraph::Load_FileWriter() {
    ComPtr<IBaseFilter> writer;
    writer.Attach(LoadFilter(CLSID_FileWriter));
    if (!writer) return nullptr;
    ComPtr<IFileSinkFilter> sink = writer.As<IFileSinkFilter>();
    // A writer that is not fed would give a conversion that writes nothing.
    if (!sink || FAILED(sink->SetFileName(config_.outputPath.c_str(), nullptr)) ||
        FAILED(ConnectOutputToFilter(mux_.get(), writer.get()))) {
        RemoveGraphFilter(writer.Detach());
        return nullptr;
    }
    fileWriter_ = std::move(writer);
    return fileWriter_.get();
}

HRESULT xTranscodeGraph::SelectStreams(int subtitleIndex, int audioIndex) {
    if (!graph_) return E_FAIL;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph_->EnumFilters(filters.Put())) || !filters) return E_FAIL;
    IBaseFilter* batch[kFilterBatch] = {};
    ULONG fetched = 0;
    // The result of Next is not checked; fetched counts what came back.
    filters->Next(kFilterBatch, batch, &fetched);
    std::vector<ComPtr<IBaseFilter>> held;
    // Adopt takes the reference Next returned, so each filter is released when held goes away.
    for (ULONG i = 0; i < fetched && i < kFilterBatch; ++i) held.push_back(ComPtr<IBaseFilter>::Adopt(batch[i]));
    HRESULT result = S_OK;
    for (const ComPtr<IBaseFilter>& filter : held) {
        ComPtr<IAMStreamSelect> select = filter.As<IAMStreamSelect>();
        if (!select) continue;
        DWORD count = 0;
        if (FAILED(select->Count(&count))) continue;
        // Each kind's entries in stream order; the index picks within its kind.
        std::vector<LONG> subtitles, audios;
        // Scanning stops once 20 subtitle and audio entries are collected.
        for (DWORD s = 0; s < count && subtitles.size() + audios.size() < kMaxStreamEntries; ++s) {
            AM_MEDIA_TYPE* mt = nullptr;
            LCID lcid = 0;
            LPWSTR name = nullptr;
            if (FAILED(select->Info(LONG(s), &mt, nullptr, &lcid, nullptr, &name, nullptr, nullptr))) continue;
            // The media type is owned by OwnedMediaType, and the name is copied before
            // CoTaskMemFree.
            const OwnedMediaType type(mt);
            const std::u16string ownName = name ? std::u16string(name) : std::u16string();
            CoTaskMemFree(name);
            if (!type) continue;
            // YV12, NV12 and YUY2 subtypes are also taken as subtitle entries. Names containing
            // "show subtitles", "original picture" or "flipped picture" (case-insensitive through
            // Lower) are left out.
            const bool subtitleType = type->majortype == MEDIATYPE_Subtitle || type->subtype == MEDIASUBTYPE_YV12 ||
                                      type->subtype == MEDIASUBTYPE_NV12 || type->subtype == MEDIASUBTYPE_YUY2 ||
                                      type->subtype == MEDIASUBTYPE_DVD_SUBPICTURE;
            if (subtitleType) {
                const std::u16string lower = Lower(ownName);
                if (lower.find(u"show subtitles") != std::u16string::npos ||
                    lower.find(u"original picture") != std::u16string::npos ||
                    lower.find(u"flipped picture") != std::u16string::npos)
                    continue;
                subtitles.push_back(LONG(s));
            } else if (type->majortype == MEDIATYPE_Audio) {
                audios.push_back(LONG(s));
            }
        }
        auto choose = [&](const std::vector<LONG>& entries, int index) {
            if (entries.empty()) return;
            LONG stream = -1;
            // Example: audios {2, 3, 5}. Index 1 enables stream 3, index -1 the last one, 5, and
            // index 7 or -2 enables nothing.
            if (index == -1) stream = entries.back();
            if (index >= 0 && size_t(index) < entries.size()) stream = entries[size_t(index)];
            if (stream < 0) return;
            const HRESULT hr = select->Enable(stream, AMSTREAMSELECTENABLE_ENABLE);
            // The last failing Enable across all filters is returned; later successes do not reset
            // it.
            if (FAILED(hr)) result = hr;
        };
        choose(subtitles, subtitleIndex);
        choose(audios, audioIndex);
    }
    return result;
}

HRESULT xTranscodeGraph::SetEncoderConfigure(int width, int height, int videoBitRate) {
    ComPtr<IHardwareEncoderConfig> config = videoEncoder_.As<IHardwareEncoderConfig>();
    // Without the hardware encoder interface, 0 (S_OK) is returned and nothing changes.
    if (!config) return 0;
    uint8_t record[kHardwareEncoderRecordSize] = {};
    HRESULT hr = config->GetEncoderRecord(&record);
    if (FAILED(hr)) return hr;
    const struct {
        size_t offset;
        int32_t value;
    } fields[] = {
        {hwenc::kProfile, 77},  {hwenc::kField4, 0},
        {hwenc::kLevel, 30},    {hwenc::kField12, 3},
        {hwenc::kField16, 0},   {hwenc::kField24, 1},
        {hwenc::kWidth, width}, {hwenc::kHeight, height},
        {hwenc::kField40, 100}, {hwenc::kField44, 100},
        {hwenc::kField48, 2},   {hwenc::kField52, 2},
        {hwenc::kField56, 1},   {hwenc::kKiloBits, videoBitRate / 1000},
        {hwenc::kField64, 0},
    };
    // Each value is written little-endian at its offset in the record read back from the encoder,
    // so every other byte keeps the encoder's value. The bit rate is divided by 1000 with
    // truncation: 4,500,000 gives 4500 and 999 gives 0.
    for (const auto& f : fields) PutLE32(record + f.offset, uint32_t(f.value));
    return config->SetEncoderRecord(&record);
}

bool xTranscodeGraph::VideoDecoderNeeded() const {
    IBaseFilter* front = splitter_ ? splitter_.get() : source_.get();
    CLSID clsid = GUID_NULL;
    if (front) front->GetClassID(&clsid);
    // A decoder is needed only when the front filter's catalogue roles lack the video decoder bit.
    // If GetClassID fails, clsid stays GUID_NULL, which matches no entry unless the catalogue
    // lists that value.
    return config_.videoWanted && hasVideo_ && container_ != E_CONTAINER(26) &&
           !(Catalogue().GetFilterRoles(clsid) & kRoleVideoDecoder);
}

bool xTranscodeGraph::AudioDecoderNeeded() const {
    IBaseFilter* front = splitter_ ? splitter_.get() : source_.get();
    CLSID clsid = GUID_NULL;
    if (front) front->GetClassID(&clsid);
    // Same test with the audio decoder bit and the audio flags.
    return config_.audioWanted && hasAudio_ && container_ != E_CONTAINER(26) &&
           !(Catalogue().GetFilterRoles(clsid) & kRoleAudioDecoder);
}

}  // namespace lumo
