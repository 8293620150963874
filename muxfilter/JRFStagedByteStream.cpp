/*
 * Gathers small writes that continue one another in an owned buffer and forwards them to the
 * target stream as a single writev. write is a one-span writev; writev appends while a write
 * continues the staged run and fits, pushes the stage out when the position jumps, and otherwise
 * sends the stage and the new spans together. A failure of staged bytes is kept in failed_ through
 * Keep.
 */
#include "muxfilter/JRFStagedByteStream.h"

#include <cstring>
#include <new>

CJRFStagedByteStream::CJRFStagedByteStream(CJRFByteStream* target, uint32_t capacity) : target_(target) {
    // With zero capacity or a failed allocation, capacity_ and stageLimit_ stay 0, so every write
    // that carries bytes passes straight to the target.
    if (capacity == 0) return;
    try {
        stage_ = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        capacity_ = capacity;
        // Only writes of at most a quarter of the buffer are copied: with the default 256 KiB, a
        // 64 KiB write is staged and a larger one is not.
        stageLimit_ = capacity / 4;
    } catch (const std::bad_alloc&) {}
}

HRESULT CJRFStagedByteStream::Keep(HRESULT hr) {
    failed_ = hr;
    return hr;
}

void CJRFStagedByteStream::Reset() {
    fill_ = 0;
    stagePos_ = 0;
    failed_ = S_OK;
}

HRESULT CJRFStagedByteStream::write(uint64_t position, uint32_t length, const uint8_t* data) {
    const JRFByteSpan span{data, length};
    return writev(position, &span, 1);
}

HRESULT CJRFStagedByteStream::flush() {
    if (FAILED(failed_)) return failed_;
    if (fill_ == 0) return S_OK;
    if (!target_) return Keep(E_POINTER);
    const JRFByteSpan span{stage_.get(), fill_};
    const HRESULT hr = target_->writev(stagePos_, &span, 1);
    fill_ = 0;
    return FAILED(hr) ? Keep(hr) : S_OK;
}

HRESULT CJRFStagedByteStream::writev(uint64_t position, const JRFByteSpan* spans, size_t count) {
    if (FAILED(failed_)) return failed_;
    if (!target_) return E_POINTER;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += spans[i].length;
    // With 100 bytes staged at 0 and a write at 200, the 100 bytes go out first and the new write
    // may start a fresh run at 200.
    if (fill_ && position != stagePos_ + fill_) {
        if (HRESULT hr = flush(); FAILED(hr)) return hr;
    }
    if (total <= stageLimit_ && total <= capacity_ - fill_) {
        if (fill_ == 0) stagePos_ = position;
        for (size_t i = 0; i < count; ++i) {
            if (spans[i].length) std::memcpy(stage_.get() + fill_, spans[i].data, spans[i].length);
            fill_ += spans[i].length;
        }
        return S_OK;
    }
    if (fill_ == 0) return target_->writev(position, spans, count);
    // all holds the stage plus up to kMaxSpans - 1 spans; with more spans, the stage is flushed on
    // its own first.
    if (count >= kMaxSpans) {
        if (HRESULT hr = flush(); FAILED(hr)) return hr;
        return target_->writev(position, spans, count);
    }
    // The staged bytes and these spans, back to back: one write.
    JRFByteSpan all[kMaxSpans];
    all[0] = {stage_.get(), fill_};
    for (size_t i = 0; i < count; ++i) all[i + 1] = spans[i];
    const HRESULT hr = target_->writev(stagePos_, all, count + 1);
    fill_ = 0;
    return FAILED(hr) ? Keep(hr) : S_OK;
}
