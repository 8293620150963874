/*
 * Serves the stream count, duration and video tags of one JRF file through the demux and tag-query
 * interfaces. Open reads the file with a temporary CJRFReader and keeps only copies: the stream
 * count, the longest stream duration and deep copies of the tags. The getters read these fields,
 * and GetTag copies one stored tag into a record the caller supplies.
 */
#include "mediainfo/JRFInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mediainfo/DetailReader.h"

namespace lumo::mediainfo {

CJRFInfo::CJRFInfo() : CUnknown("JRF info") {}
CJRFInfo::~CJRFInfo() = default;

Status CJRFInfo::Open(const std::string& utf8Path) {
    jrf::CJRFReader reader;
    if (jrf::ReadError e = reader.Open(utf8Path); e != jrf::ReadError::None)
        return Status::Fail(JrfReadErrorCode(e), "JRF: " + reader.ErrorText());
    // Capped at UINT32_MAX for the interface's 32-bit count.
    streamCount_ = uint32_t(std::min<size_t>(reader.Streams().size(), std::numeric_limits<uint32_t>::max()));
    // The duration is the largest stream duration, each capped at INT64_MAX; with no streams it
    // stays 0.
    duration_ = 0;
    for (const jrf::StreamInfo& s : reader.Streams())
        duration_ = std::max(duration_, int64_t(std::min<uint64_t>(s.duration, std::numeric_limits<int64_t>::max())));
    tags_.clear();
    for (const auto& tag : reader.Tags()) {
        auto copy = std::make_unique<JRF_VideoTag>();
        // A failed copy returns with the tags copied so far still held.
        if (!copy->DeepCopy(*tag)) return Status::Fail(E_OUTOFMEMORY, "JRF: no memory for the tags");
        tags_.push_back(std::move(copy));
    }
    return Status::Ok();
}

HRESULT CJRFInfo::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // IUnknown resolves to the IJRFDemuxFilter base, so both requests give the same pointer.
    if (riid == IID_IUnknown || riid == IID_IJRFDemuxFilter)
        return lumo::GetInterface(static_cast<IJRFDemuxFilter*>(this), ppv);
    if (riid == IID_IVideoTagQuery) return lumo::GetInterface(static_cast<IVideoTagQuery*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CJRFInfo::GetStreamCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = streamCount_;
    return S_OK;
}

HRESULT CJRFInfo::GetDuration(int64_t* duration) {
    if (!duration) return E_POINTER;
    *duration = duration_;
    return S_OK;
}

HRESULT CJRFInfo::GetTagCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = uint32_t(tags_.size());
    return S_OK;
}

HRESULT CJRFInfo::GetTag(uint32_t index, JRF_VideoTag* tag) {
    if (!tag) return E_POINTER;
    if (index >= tags_.size()) return E_INVALIDARG;
    const JRF_VideoTag& src = *tags_[index];
    // The caller's buffers are only as large as the lengths it left in the record.
    const bool copyPicture = tag->picture != nullptr;
    const bool copyPoints = tag->points != nullptr;
    // Checked before anything is written, so a buffer that is too small leaves the caller's tag
    // untouched; a negative point count counts as too small.
    if ((copyPicture && tag->pictureLength < src.pictureLength) ||
        (copyPoints && (tag->pointCount < 0 || tag->pointCount < src.pointCount)))
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    try {
        // The four strings are copied into temporaries and swapped in only after every copy
        // succeeds, so a failed allocation leaves the caller's strings unchanged.
        std::u16string title = src.title, description = src.description, author = src.author, url = src.url;
        tag->title.swap(title);
        tag->description.swap(description);
        tag->author.swap(author);
        tag->url.swap(url);
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    tag->start = src.start;
    tag->end = src.end;
    tag->kind = src.kind;
    if (copyPicture && src.pictureLength) std::memcpy(tag->picture.get(), src.picture.get(), src.pictureLength);
    if (copyPoints && src.pointCount)
        std::memcpy(tag->points.get(), src.points.get(), size_t(src.pointCount) * sizeof(VideoTagPoint));
    // The lengths are written back even when no buffer was filled, so a caller can pass null
    // pointers to learn the sizes and then call again.
    tag->pictureLength = src.pictureLength;
    tag->pointCount = src.pointCount;
    return S_OK;
}

}  // namespace lumo::mediainfo
