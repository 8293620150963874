#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// A run of bytes that a gathered write stores back to back with others.
struct JRFByteSpan {
    const uint8_t* data;
    uint32_t length;
};

// Hands the spans to `write(position, length, data)` one after the other;
// stops at the first failure.
template <class Write>
HRESULT WriteSpansInTurn(uint64_t position, const JRFByteSpan* spans, size_t count, Write&& write) {
    for (size_t i = 0; i < count; ++i) {
        const HRESULT hr = write(position, spans[i].length, spans[i].data);
        if (FAILED(hr)) return hr;
        position += spans[i].length;
    }
    return S_OK;
}

// Byte sink with positioned writes; the JRF writer's only way out.
class CJRFByteStream {
public:
    virtual ~CJRFByteStream() = default;
    // Stores `length` bytes at file offset `position`. A failure is a
    // negative HRESULT (E_DISK_FULL when the medium is full).
    virtual HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) = 0;
    // Stores the spans back to back from `position`, as one write where the
    // sink can (a packet's header and payload). The default hands them to
    // write() one by one.
    virtual HRESULT writev(uint64_t position, const JRFByteSpan* spans, size_t count) {
        return WriteSpansInTurn(position, spans, count,
                                [this](uint64_t p, uint32_t n, const uint8_t* d) { return write(p, n, d); });
    }
    // Stores whatever the sink still holds back; a sink that holds nothing
    // back has nothing to do.
    virtual HRESULT flush() { return S_OK; }
};
