#pragma once
// The VobSub filter: draws the pictures of an .idx/.sub pair and the
// subtitles arriving on its subtitle input (text, ASS, DVD sub-pictures)
// over the YV12/I420 video passing through it.
//
// Threads and locks:
// - The video input's streaming thread runs Transform -> DrawSubtitles.
// - The subtitle input's streaming thread (the splitter's) runs OnReceive,
//   which decodes the packet with the pin's own decoder (used only on that
//   thread and, while stopped, on the control thread) and files the result.
// - Control calls come from any thread.
// mutex_ guards the style, the position, the pictures, the text renderer and
// what the subtitle input filed. Lock order: a pin's stream lock, then
// mutex_; no call into the graph is made while mutex_ is held.
#include <memory>
#include <mutex>
#include <string>

#include "IVobSubControl.h"
#include "SubPictures.h"
#include "media/subtitle/AssRenderer.h"
#include "media/subtitle/SubtitleOverlayFilter.h"

namespace lumo::vobsub {

class CVobSubFilter;

// The AssStyle drawn for a style record (sizes in frame pixels at 96 DPI).
subtitle::AssStyle AssStyleOf(const VOBSUB_STYLE& style);

// What the subtitle input takes: MEDIATYPE_Subtitle with UTF-8 text, ASS or
// DVD sub-pictures, or a DVD encrypted pack of sub-pictures.
enum class SubtitleKind { None, Text, Ass, DvdSubPicture };
SubtitleKind SubtitleKindOf(const AM_MEDIA_TYPE& mt);

class CSubtitleInputPin final : public CBaseInputPin {
public:
    CSubtitleInputPin(CVobSubFilter* filter, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;

protected:
    HRESULT OnReceive(IMediaSample* sample) override;
    HRESULT OnEndFlush() override;

private:
    CVobSubFilter* vobsub_;
    SubtitleKind kind_ = SubtitleKind::None;  // written while stopped
    std::string extra_;                       // codec data of the format block
    DvdSubDecoder decoder_;                   // the streaming thread's (see above)
};

class CVobSubFilter final : public subtitle::CSubtitleOverlayFilter, public IVobSubControl {
public:
    CVobSubFilter(IUnknown* outer, HRESULT* hr);
    ~CVobSubFilter() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;

    // IVobSubControl
    HRESULT LoadSubtitle(const WCHAR* path) override;
    HRESULT SetPosition(int32_t mode, int32_t x, int32_t y) override;
    HRESULT GetStyle(uint8_t* record) override;
    HRESULT SetStyle(const uint8_t* record) override;

protected:
    void DrawSubtitles(REFERENCE_TIME mediaTime, const subtitle::FrameView& frame) override;

private:
    friend class CSubtitleInputPin;
    // From the subtitle input (its streaming thread, or the control thread
    // while stopped).
    void StartStream(SubtitleKind kind, const std::string& header, int frameWidth, int frameHeight);
    void AddText(int64_t startMs, int64_t durationMs, std::string_view text, bool assEvent);
    void AddPictures(std::vector<SubPicture> pictures);
    void ClearStream();

    std::unique_ptr<CSubtitleInputPin> subtitleInput_;
    std::mutex mutex_;
    VOBSUB_STYLE style_;
    char16_t fontName_[kVobSubFontNameUnits] = {};  // what GetStyle points to; lives with the filter
    bool positioned_ = false;
    int posX_ = 0, posY_ = 0;
    SubPictureList filePictures_;
    SubPictureList streamPictures_;
    subtitle::AssRenderer text_;
};

}  // namespace lumo::vobsub
