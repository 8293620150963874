#pragma once
// The encoder interface the mux asks for the file head's flag byte: its
// second own operation fills a configuration record whose 32-bit value at
// byte 44 is the flag.
#include <cstddef>

// IMuxHeaderFlagSource, {049391D7-6C55-4085-A984-45D6C790E532}, is declared
// with the VP8 encoder's configuration interface that extends it.
#include "IVp8EncoderConfig.h"

// The record's size is the encoder's business; the mux hands over a zeroed
// buffer well beyond the fields it knows of.
constexpr size_t kHeaderFlagRecordSize = 512;
constexpr size_t kHeaderFlagOffset = 44;
