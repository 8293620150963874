#pragma once
// The JRF mux filter's tag interface: the video tags stored in the file.
#include <cstdint>
#include <vector>

#include "JRF_VideoTag.h"
#include "platform/Com.h"

// {35B2C9FF-24C5-475C-91F1-A226B1679022}
inline constexpr GUID IID_IMuxAttachExConfig = {
    0x35B2C9FF, 0x24C5, 0x475C, {0x91, 0xF1, 0xA2, 0x26, 0xB1, 0x67, 0x90, 0x22}};

struct IMuxAttachExConfig : IUnknown {
    // Adds each tag in order, reserved words as they are.
    virtual HRESULT AddAttachments(const std::vector<JRF_VideoTag*>* tags) = 0;
    virtual HRESULT ReservedAttachOp(int32_t value) = 0;
    // Sets the tag's reserved word to 0 and adds a copy of it.
    virtual HRESULT AddAttachment(JRF_VideoTag* tag) = 0;
    virtual HRESULT ClearAttachments() = 0;
};
LUMO_DECLARE_IID(IMuxAttachExConfig, IID_IMuxAttachExConfig);
