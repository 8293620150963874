#pragma once
// Fills a Lumo_DetailMediaInfo from a file: JRF files (recognised by their
// head chunk) through the JRF reader, everything else through libavformat.
//
// Besides the fields the core reads, the library writes:
//   record value0: the number of streams in the file (all kinds)
//   record value24: the overall bit rate in bits per second (0 when unknown)
//   stream value0: the stream's index in the file
//   audio library bytes 0..3, 4..7, 8..11, 12..15: sample rate, channels,
//   bits per sample and bit rate (int32, little-endian; 0 when unknown)
// A single video stream whose container stores no bit rate gets the overall
// rate less the audio streams' rates, when all of those are known.
// Stream names are the stream's title and language: "title (lang)", either
// one alone, or empty.
#include <string_view>

#include "Lumo_DetailMediaInfo.h"
#include "mediainfo/JRFReader.h"
#include "platform/Status.h"

namespace lumo::mediainfo {

// Resets the record, then fills it. On failure the record stays reset and
// the status says why; nothing throws.
Status ReadDetailMediaInfo(std::u16string_view path, Lumo_DetailMediaInfo& record);

// The result code of a JRF read error.
HRESULT JrfReadErrorCode(jrf::ReadError e);

// Copies text into a field of `capacity` units: at most capacity - 1 units
// (a surrogate pair is never split), zero-terminated, the rest zeroed.
void PutText(WCHAR* field, size_t capacity, std::u16string_view text);

}  // namespace lumo::mediainfo
