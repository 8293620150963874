/*
 * Implements the setting word and the film-information interfaces. SetFilm stores the film info
 * and owned deep copies of its tags, and ClearFilm drops them. Every accessor takes mutex_ and
 * copies its result out under it. A tag is read in two GetTag calls: the first returns its strings
 * and buffer sizes, and the second fills caller buffers of exactly those sizes.
 */
#include "SplitterSettings.h"

#include <cstring>
#include <new>

namespace lumo::avsource {

HRESULT SplitterSettings::QuerySettings(REFIID riid, void** ppv) {
    if (riid == IID_ILumoSplitterSetting) return lumo::GetInterface(static_cast<ILumoSplitterSetting*>(this), ppv);
    if (riid == IID_ILumoSplitterInfo) return lumo::GetInterface(static_cast<ILumoSplitterInfo*>(this), ppv);
    return E_NOINTERFACE;
}

HRESULT SplitterSettings::GetFilterSetting(int32_t* setting) {
    if (!setting) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *setting = setting_;
    return S_OK;
}

HRESULT SplitterSettings::SetFilterSetting(int32_t setting, int32_t mask) {
    if (mask == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only bits set in mask change. For example, setting_ 0b1010, setting 0b0101 and mask 0b0011
    // give 0b1001.
    setting_ = int32_t((uint32_t(setting_) & ~uint32_t(mask)) | (uint32_t(setting) & uint32_t(mask)));
    return S_OK;
}

HRESULT SplitterSettings::GetFilterInfo(LumoFilmInfo* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // E_FAIL until SetFilm has run, and again after ClearFilm.
    if (!hasFilm_) return E_FAIL;
    *info = film_;
    return S_OK;
}

HRESULT SplitterSettings::GetTagCount(uint32_t* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *count = uint32_t(tags_.size());
    return S_OK;
}

HRESULT SplitterSettings::GetTag(uint32_t index, JRF_VideoTag* tag) {
    if (!tag) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= tags_.size()) return E_INVALIDARG;
    const JRF_VideoTag& src = *tags_[index];
    // Both buffer pointers null marks the first call: copy the strings, times and kind, and report
    // the sizes the caller must allocate.
    if (!tag->picture && !tag->points) {
        try {
            tag->title = src.title;
            tag->description = src.description;
            tag->author = src.author;
            tag->url = src.url;
        } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
        tag->start = src.start;
        tag->end = src.end;
        tag->kind = src.kind;
        tag->pictureLength = src.pictureLength;
        tag->pointCount = src.pointCount;
        return S_OK;
    }
    // The second call: the caller's buffers of the sizes the first call gave.
    if (tag->pictureLength != src.pictureLength || tag->pointCount != src.pointCount) return E_INVALIDARG;
    // A nonzero size needs a buffer. A zero size copies nothing and accepts a null pointer.
    if ((src.pictureLength && !tag->picture) || (src.pointCount && !tag->points)) return E_POINTER;
    if (src.pictureLength) std::memcpy(tag->picture.get(), src.picture.get(), src.pictureLength);
    if (src.pointCount)
        std::memcpy(tag->points.get(), src.points.get(), size_t(src.pointCount) * sizeof(VideoTagPoint));
    return S_OK;
}

HRESULT SplitterSettings::SetFilm(const LumoFilmInfo& info, const std::vector<std::unique_ptr<JRF_VideoTag>>& tags) {
    // The copies are built before the lock is taken, so a failed copy returns early and leaves the
    // current film and tags untouched. A null entry in tags also fails with E_OUTOFMEMORY.
    std::vector<std::unique_ptr<JRF_VideoTag>> copies;
    try {
        for (const auto& t : tags) {
            auto copy = std::make_unique<JRF_VideoTag>();
            if (!t || !copy->DeepCopy(*t)) return E_OUTOFMEMORY;
            copies.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    std::lock_guard<std::mutex> lock(mutex_);
    film_ = info;
    hasFilm_ = true;
    // The previous tags are freed here, while the lock is held.
    tags_ = std::move(copies);
    return S_OK;
}

void SplitterSettings::ClearFilm() {
    std::lock_guard<std::mutex> lock(mutex_);
    hasFilm_ = false;
    film_ = {};
    tags_.clear();
}

}  // namespace lumo::avsource
