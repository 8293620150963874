#pragma once
// The demultiplexer and tag query of one JRF file, read once at Open and
// unchanged afterwards, so any thread may call every method without a lock.
#include <memory>
#include <string>
#include <vector>

#include "IVideoTagQuery.h"
#include "mediainfo/JRFReader.h"
#include "platform/Status.h"

namespace lumo::mediainfo {

class CJRFInfo final : public CUnknown, public IJRFDemuxFilter, public IVideoTagQuery {
public:
    CJRFInfo();
    ~CJRFInfo() override;

    // Reads the file; the object is usable only after it succeeded.
    Status Open(const std::string& utf8Path);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IJRFDemuxFilter
    HRESULT GetStreamCount(uint32_t* count) override;
    HRESULT GetDuration(int64_t* duration) override;
    // IVideoTagQuery
    HRESULT GetTagCount(uint32_t* count) override;
    HRESULT GetTag(uint32_t index, JRF_VideoTag* tag) override;

private:
    uint32_t streamCount_ = 0;
    int64_t duration_ = 0;
    std::vector<std::unique_ptr<JRF_VideoTag>> tags_;
};

}  // namespace lumo::mediainfo
