/*
 * Connects the subtitle input pin to the overlay filter that draws over video. The pin classifies
 * its media type, keeps the codec data from the format block, decodes DVD sub-picture packets or
 * takes text and ASS cues, and hands each result to the filter under mutex_. The filter keeps two
 * picture lists (one from a loaded .idx/.sub pair, one from the input stream) and a text renderer,
 * and draws all three on each video frame. Control calls for style and position update shared
 * fields that drawing reads under the same lock.
 */
#include "VobSubFilter.h"

#include <algorithm>
#include <new>

#include "platform/DebugOutput.h"
#include "platform/Win32.h"

namespace lumo::vobsub {

subtitle::AssStyle AssStyleOf(const VOBSUB_STYLE& s) {
    subtitle::AssStyle a;
    // Font sizes are in points and are scaled by the screen's vertical DPI. For example, at 96 DPI
    // this factor is 96 / 72 = 1.333, so 18 points become 24 pixels.
    const double pixelsPerPoint = GetDeviceCaps(nullptr, LOGPIXELSY) / 72.0;
    a.fontName = lumo::Utf16ToUtf8(s.fontName);
    a.fontSize = s.fontSize * pixelsPerPoint;
    for (int i = 0; i < 4; ++i) {
        // Only the low 24 bits carry the colour; alpha travels separately in a.alpha.
        a.colors[i] = s.colors[i] & 0xFFFFFF;
        a.alpha[i] = s.alpha[i];
    }
    a.weight = s.fontWeight;
    a.italic = s.italic != 0;
    a.underline = s.underline != 0;
    a.strikeOut = s.strikeOut != 0;
    // ASS knows border style 3 (opaque box) and 1 (outline and shadow); any other value becomes 1.
    a.borderStyle = s.borderStyle == 3 ? 3 : 1;
    a.outline = std::max(s.outline[0], s.outline[1]);
    a.shadow = std::max(s.shadow[0], s.shadow[1]);
    a.blur = s.blur;
    a.alignment = s.alignment;
    a.marginLeft = s.margins[0];
    a.marginRight = s.margins[2];
    // Alignments 7 to 9 are the top row in ASS numpad numbering, so they take their vertical
    // margin from margins[1]. Every other alignment uses margins[3].
    a.marginVertical = s.alignment >= 7 ? s.margins[1] : s.margins[3];
    a.scaleX = s.fontScale[0];
    a.scaleY = s.fontScale[1];
    a.spacing = s.fontSpacing;
    return a;
}

SubtitleKind SubtitleKindOf(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype == MEDIATYPE_Subtitle) {
        if (mt.subtype == MEDIASUBTYPE_UTF8) return SubtitleKind::Text;
        if (mt.subtype == MEDIASUBTYPE_ASS || mt.subtype == MEDIASUBTYPE_SSA) return SubtitleKind::Ass;
        if (mt.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) return SubtitleKind::DvdSubPicture;
    }
    // DVD sub-pictures can also arrive as encrypted-pack media, and these are decoded in the same
    // way as the subtitle major type.
    if (mt.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK && mt.subtype == MEDIASUBTYPE_DVD_SUBPICTURE)
        return SubtitleKind::DvdSubPicture;
    return SubtitleKind::None;
}

// ---- subtitle input ----

CSubtitleInputPin::CSubtitleInputPin(CVobSubFilter* filter, HRESULT* hr)
    : CBaseInputPin("vobsub subtitle input", filter, filter->StateLock(), hr, u"Subtitle"), vobsub_(filter) {}

HRESULT CSubtitleInputPin::CheckMediaType(const CMediaType* mt) {
    // A null type is rejected together with any kind SubtitleKindOf does not recognise.
    return mt && SubtitleKindOf(*mt) != SubtitleKind::None ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSubtitleInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    kind_ = SubtitleKindOf(*mt);
    extra_.clear();
    // The subtitle format block: the offset of the codec data at byte 0.
    if (mt->formattype == FORMAT_SubtitleInfo && mt->pbFormat && mt->cbFormat >= 4) {
        const uint32_t offset = GetLE32(mt->pbFormat);
        // An offset past the block leaves extra_ empty. For example, with cbFormat 100 and offset
        // 40, extra_ gets the last 60 bytes.
        if (offset <= mt->cbFormat)
            extra_.assign(reinterpret_cast<const char*>(mt->pbFormat) + offset, mt->cbFormat - offset);
    }
    // Closing the decoder here makes Active reopen it with the new extra data.
    decoder_.Close();
    return S_OK;
}

HRESULT CSubtitleInputPin::BreakConnect() {
    decoder_.Close();
    kind_ = SubtitleKind::None;
    // Drops the pictures and cues from this connection so they are not drawn once it is gone.
    vobsub_->ClearStream();
    return CBaseInputPin::BreakConnect();
}

HRESULT CSubtitleInputPin::Active() {
    HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr)) return hr;
    // Stopped -> paused: no sample is in work yet.
    if (kind_ == SubtitleKind::DvdSubPicture && !decoder_.IsOpen())
        if (Status s = decoder_.Open(extra_); !s) return s.Report("vobsub");
    // This runs for every kind, which resets the stream list and restarts the text renderer before
    // any sample arrives.
    vobsub_->StartStream(kind_, extra_, decoder_.FrameWidth(), decoder_.FrameHeight());
    return S_OK;
}

HRESULT CSubtitleInputPin::OnReceive(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const LONG size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    // Samples with no payload or no time are dropped but still acknowledged with S_OK.
    if (size <= 0 || FAILED(timed)) return S_OK;  // nothing to show, or nowhere to show it
    // Adding the segment start turns stream times into the media times that DrawSubtitles
    // receives.
    start += SegmentStart();
    stop += SegmentStart();
    const int64_t startMs = start / 10000;
    // REFERENCE_TIME counts 100 ns units, so dividing by 10000 gives milliseconds. A stop time is
    // used only when GetTime returned exactly S_OK; another success code, or a stop not after
    // start, gives duration 0.
    const int64_t durationMs = timed == S_OK && stop > start ? (stop - start) / 10000 : 0;
    switch (kind_) {
    case SubtitleKind::Text:
    case SubtitleKind::Ass: {
        std::string_view text(reinterpret_cast<const char*>(data), size_t(size));
        while (!text.empty() && text.back() == 0) text.remove_suffix(1);
        vobsub_->AddText(startMs, durationMs, text, kind_ == SubtitleKind::Ass);
        break;
    }
    case SubtitleKind::DvdSubPicture: {
        std::vector<SubPicture> pictures;
        if (!decoder_.Decode(data, size_t(size), startMs, &pictures)) break;  // a bad packet is skipped
        for (SubPicture& p : pictures)
            if (p.endMs <= p.startMs && durationMs > 0) p.endMs = startMs + durationMs;
        vobsub_->AddPictures(std::move(pictures));
        break;
    }
    case SubtitleKind::None: break;
    }
    return S_OK;
}

HRESULT CSubtitleInputPin::OnEndFlush() {
    // A seek: the splitter sends the packets from the new position again.
    vobsub_->ClearStream();
    if (decoder_.IsOpen()) {
        decoder_.Close();
        (void)decoder_.Open(extra_);
    }
    return S_OK;
}

// ---- the filter ----

CVobSubFilter::CVobSubFilter(IUnknown* outer, HRESULT* hr)
    : CSubtitleOverlayFilter("vobsub filter", outer, CLSID_LumoVobSub) {
    HRESULT pinResult = S_OK;
    subtitleInput_ = std::make_unique<CSubtitleInputPin>(this, &pinResult);
    // If creating the pin fails, the constructor reports that through hr; a text renderer that is
    // not ok also makes it report E_FAIL.
    if (hr && FAILED(pinResult)) *hr = pinResult;
    std::copy(style_.fontName.begin(), style_.fontName.end(), fontName_);
    text_.SetStyle(AssStyleOf(style_), false);
    if (hr && !text_.ok()) *hr = E_FAIL;
}

CVobSubFilter::~CVobSubFilter() = default;

CUnknown* CVobSubFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    // Allocation failure is turned into E_OUTOFMEMORY with a null result instead of an exception.
    try {
        return new CVobSubFilter(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

HRESULT CVobSubFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IVobSubControl) return lumo::GetInterface(static_cast<IVobSubControl*>(this), ppv);
    return CSubtitleOverlayFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVobSubFilter::GetPin(int n) {
    // Pins 0 and 1 come from the overlay base; index 2 is the subtitle input, which is why
    // GetPinCount returns 3.
    if (n == 2) return subtitleInput_.get();
    return CSubtitleOverlayFilter::GetPin(n);
}

HRESULT CVobSubFilter::LoadSubtitle(const WCHAR* path) {
    if (!path) return E_POINTER;
    const std::string file = lumo::Utf16ToUtf8(path);
    // An empty path unloads the file pictures.
    if (file.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        filePictures_.Clear();
        return S_OK;
    }
    IdxSubFile loaded;  // decoded without the lock
    // The file is decoded before the lock is taken, so drawing does not wait on disk I/O. On
    // failure, the old pictures have still been cleared.
    Status s = LoadIdxSub(file, &loaded);
    std::lock_guard<std::mutex> lock(mutex_);
    filePictures_.Clear();
    if (!s) return s.Report("vobsub");
    filePictures_.SetFrameSize(loaded.frameWidth, loaded.frameHeight);
    for (SubPicture& p : loaded.pictures) filePictures_.Add(std::move(p));
    return S_OK;
}

HRESULT CVobSubFilter::SetPosition(int32_t mode, int32_t x, int32_t y) {
    if (mode != 0 && mode != 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // Mode 1 places the pictures at x, y and mode 0 restores default placement. The text renderer
    // gets the same setting.
    positioned_ = mode == 1;
    posX_ = x;
    posY_ = y;
    text_.SetPosition(positioned_, x, y);
    return S_OK;
}

HRESULT CVobSubFilter::GetStyle(uint8_t* record) {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    WriteStyleRecord(style_, fontName_, record);
    return S_OK;
}

HRESULT CVobSubFilter::SetStyle(const uint8_t* record) {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    VOBSUB_STYLE style = style_;
    ReadStyleRecord(record, &style);  // copies the name before fontName_ changes
    // A record with an alignment outside 1 to 9, or a font size that is not positive (NaN
    // included), changes nothing.
    if (style.alignment < 1 || style.alignment > 9 || !(style.fontSize > 0)) return E_INVALIDARG;
    style_ = std::move(style);
    // The name is cut to leave room for the terminating zero that GetStyle's buffer relies on.
    const size_t n = std::min(style_.fontName.size(), kVobSubFontNameUnits - 1);
    std::copy_n(style_.fontName.data(), n, fontName_);
    fontName_[n] = 0;
    text_.SetStyle(AssStyleOf(style_), true);
    return S_OK;
}

void CVobSubFilter::DrawSubtitles(REFERENCE_TIME mediaTime, const subtitle::FrameView& frame) {
    const int64_t ms = mediaTime / 10000;
    std::lock_guard<std::mutex> lock(mutex_);
    // File pictures are drawn first, then stream pictures, and the text renderer draws last.
    filePictures_.Draw(ms, frame, positioned_, posX_, posY_);
    streamPictures_.Draw(ms, frame, positioned_, posX_, posY_);
    text_.Render(ms, frame);
}

void CVobSubFilter::StartStream(SubtitleKind kind, const std::string& header, int frameWidth, int frameHeight) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamPictures_.Clear();
    streamPictures_.SetFrameSize(frameWidth, frameHeight);
    (void)text_.StartStream(kind == SubtitleKind::Ass ? std::string_view(header) : std::string_view());
    text_.SetStyle(AssStyleOf(style_), false);
    text_.SetPosition(positioned_, posX_, posY_);
}

void CVobSubFilter::AddText(int64_t startMs, int64_t durationMs, std::string_view text, bool assEvent) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.AddCue(startMs, durationMs, text, assEvent);
}

void CVobSubFilter::AddPictures(std::vector<SubPicture> pictures) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SubPicture& p : pictures) streamPictures_.Add(std::move(p));
}

void CVobSubFilter::ClearStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    streamPictures_.Clear();
    text_.ClearCues();
}

}  // namespace lumo::vobsub
