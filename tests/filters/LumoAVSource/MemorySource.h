#pragma once
// Bytes in memory as a demuxer's source; can stop the demuxer at its n-th
// read or fail every read.
#include <algorithm>
#include <cstring>
#include <string>

#include "media/source/AvDemuxer.h"

namespace lumo::test {

class MemorySource : public lumo::avsource::ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    int64_t Length() override { return int64_t(bytes_.size()); }
    int64_t Read(int64_t position, int32_t length, uint8_t* buffer) override {
        ++reads_;
        if (stopAt_ && reads_ >= stopAt_ && demuxer_) demuxer_->RequestStop();
        if (failReads_) return -1;
        if (position < 0 || length < 0) return -1;
        if (position >= int64_t(bytes_.size())) return 0;
        const int64_t n = std::min<int64_t>(length, int64_t(bytes_.size()) - position);
        std::memcpy(buffer, bytes_.data() + position, size_t(n));
        return n;
    }

    std::string bytes_;
    int reads_ = 0;
    int stopAt_ = 0;  // the read that requests the demuxer's stop (0: none)
    bool failReads_ = false;
    lumo::avsource::AvDemuxer* demuxer_ = nullptr;
};

}  // namespace lumo::test
