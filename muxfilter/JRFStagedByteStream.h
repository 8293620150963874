#pragma once
// A byte sink that gathers sequential small writes in a buffer and hands
// them to its target as one write: when a write does not follow the staged
// bytes, when a write is too large to stage (it goes out together with the
// staged bytes), and at flush(). All calls come from one thread.
//
// A failed write of bytes that were already accepted is kept: that call and
// every later one return it until Reset(). A failure of a write that held no
// earlier bytes is that call's alone. The destructor writes nothing: the
// owner calls flush() (the JRF writer does at the end of Finalize).
#include <cstdint>
#include <memory>

#include "muxfilter/JRFByteStream.h"

class CJRFStagedByteStream final : public CJRFByteStream {
public:
    static constexpr uint32_t kDefaultCapacity = 256 * 1024;

    // Without memory for the buffer every write goes straight through.
    explicit CJRFStagedByteStream(CJRFByteStream* target, uint32_t capacity = kDefaultCapacity);

    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override;
    HRESULT writev(uint64_t position, const JRFByteSpan* spans, size_t count) override;
    HRESULT flush() override;

    // Drops the staged bytes and a kept failure (before a new file).
    void Reset();

    uint32_t Staged() const { return fill_; }
    uint32_t Capacity() const { return capacity_; }

private:
    // A gathered write of the staged bytes and these spans, when the count allows.
    static constexpr size_t kMaxSpans = 8;

    HRESULT Keep(HRESULT hr);

    CJRFByteStream* target_;
    std::unique_ptr<uint8_t[]> stage_;
    uint32_t capacity_ = 0;
    uint32_t stageLimit_ = 0;  // larger writes are not copied
    uint32_t fill_ = 0;
    uint64_t stagePos_ = 0;
    HRESULT failed_ = S_OK;
};
