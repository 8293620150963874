#pragma once
#include <cstdint>

#include "platform/WinTypes.h"

// Byte sink with positioned writes; the JRF writer's only way out.
class CJRFByteStream {
public:
    virtual ~CJRFByteStream() = default;
    // Stores `length` bytes at file offset `position`. A failure is a
    // negative HRESULT (E_DISK_FULL when the medium is full).
    virtual HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) = 0;
};
