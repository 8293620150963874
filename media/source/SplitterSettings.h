#pragma once
// The two setting interfaces as the source and splitter plug-ins carry them:
// the setting word, and the film information of a loaded JRF file (none for
// other files). A filter derives from this, answers both IIDs through
// QuerySettings and sets the film when it loads a file.
//
// Threads and locks: any thread may call the interfaces; mutex_ guards every
// member. SetFilm and ClearFilm run on the control thread. It is a leaf lock.
#include <memory>
#include <mutex>
#include <vector>

#include "ILumoSplitterSettings.h"

namespace lumo::avsource {

class SplitterSettings : public ILumoSplitterSetting, public ILumoSplitterInfo {
public:
    HRESULT GetFilterSetting(int32_t* setting) override;
    HRESULT SetFilterSetting(int32_t setting, int32_t mask) override;
    HRESULT GetFilterInfo(LumoFilmInfo* info) override;
    HRESULT GetTagCount(uint32_t* count) override;
    HRESULT GetTag(uint32_t index, JRF_VideoTag* tag) override;

protected:
    // S_OK and the interface for either IID; E_NOINTERFACE otherwise.
    HRESULT QuerySettings(REFIID riid, void** ppv);
    // The film information and copies of the tags of the file now loaded.
    HRESULT SetFilm(const LumoFilmInfo& info, const std::vector<std::unique_ptr<JRF_VideoTag>>& tags);
    void ClearFilm();

private:
    std::mutex mutex_;
    int32_t setting_ = 0;
    bool hasFilm_ = false;
    LumoFilmInfo film_{};
    std::vector<std::unique_ptr<JRF_VideoTag>> tags_;
};

}  // namespace lumo::avsource
