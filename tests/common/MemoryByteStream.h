#pragma once
// A byte sink over a growing buffer that honours positions and records
// every write; it can be told to fail a chosen write.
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

    std::vector<uint8_t> bytes;
    std::vector<RecordedWrite> writes;
    size_t calls = 0;
    long failFrom = -1;  // index of the first write call that fails
    HRESULT failResult = E_DISK_FULL;
};
