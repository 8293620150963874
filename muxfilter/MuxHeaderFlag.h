#pragma once
// The encoder interface the mux asks for the file head's flag byte: its
// second own operation fills a configuration record whose 32-bit value at
// byte 44 is the flag.
#include <cstddef>

#include "platform/Com.h"
#include "platform/DShowGuids.h"

// {049391D7-6C55-4085-A984-45D6C790E532}
LUMO_GUID(IID_IMuxHeaderFlagSource, 0x049391D7, 0x6C55, 0x4085, 0xA9, 0x84, 0x45, 0xD6, 0xC7, 0x90, 0xE5, 0x32);

struct IMuxHeaderFlagSource : IUnknown {
    virtual HRESULT ReservedOp(void* argument) = 0;  // not used by the mux
    // Copies the encoder's record into `record`; 0 on success.
    virtual HRESULT GetRecord(void* record) = 0;
};
LUMO_DECLARE_IID(IMuxHeaderFlagSource, IID_IMuxHeaderFlagSource);

// The record's size is the encoder's business; the mux hands over a zeroed
// buffer well beyond the fields it knows of.
constexpr size_t kHeaderFlagRecordSize = 512;
constexpr size_t kHeaderFlagOffset = 44;
