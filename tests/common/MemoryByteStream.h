#pragma once
// A byte sink over a growing buffer that honours positions and records
// every write; it can be told to fail a chosen write. With `gather` set a
// gathered write is one call and one recorded write.
#include <cstdint>
#include <cstring>
#include <vector>

#include "muxfilter/JRFByteStream.h"

struct RecordedWrite {
    uint64_t position;
    uint32_t length;
};

class MemoryByteStream : public CJRFByteStream {
public:
    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override {
        const size_t call = calls++;
        if (failFrom >= 0 && call >= size_t(failFrom)) return failResult;
        writes.push_back({position, length});
        if (bytes.size() < position + length) bytes.resize(size_t(position + length));
        if (length) std::memcpy(bytes.data() + position, data, length);
        return S_OK;
    }
    HRESULT writev(uint64_t position, const JRFByteSpan* spans, size_t count) override {
        if (!gather) return CJRFByteStream::writev(position, spans, count);
        const size_t call = calls++;
        if (failFrom >= 0 && call >= size_t(failFrom)) return failResult;
        uint64_t length = 0;
        for (size_t i = 0; i < count; ++i) length += spans[i].length;
        writes.push_back({position, uint32_t(length)});
        if (bytes.size() < position + length) bytes.resize(size_t(position + length));
        for (size_t i = 0; i < count; ++i) {
            if (spans[i].length) std::memcpy(bytes.data() + position, spans[i].data, spans[i].length);
            position += spans[i].length;
        }
        return S_OK;
    }

    bool gather = false;
    std::vector<uint8_t> bytes;
    std::vector<RecordedWrite> writes;
    size_t calls = 0;
    long failFrom = -1;  // index of the first write call that fails
    HRESULT failResult = E_DISK_FULL;
};
