#pragma once
// Recognising a source by its first bytes: the catalogue's check-byte maps,
// each a list of strings of groups "offset,cb,mask,value" (decimal offset
// and count, hexadecimal mask and value).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DShow.h"
#include "transcodecore/FilterConfig.h"

namespace lumo {

// Where the bytes come from: the file reader of the graph when there is one
// (through its first output pin when the container value is 29), else the
// source file itself.
struct CheckByteSource {
    std::u16string path;
    IBaseFilter* reader = nullptr;  // not owned
    int container = 0;
};

// Decodes pairs of hexadecimal digits (either case), the first digit high; a
// single digit left at the end is dropped. False at a character that is not
// a hexadecimal digit (`out` holds the bytes before it).
bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& out);

// True when every group of the string matches the buffer. A group beyond
// the buffer gives false with `needed` set to the length to read (its offset
// plus 64); `needed` is 0 otherwise.
bool MatchCheckBytes(std::u16string_view text, const uint8_t* buffer, size_t length, uint64_t& needed);

// Exactly n bytes from the start of the source; false when fewer are there.
bool ReadCheckBytes(const CheckByteSource& source, uint64_t n, std::vector<uint8_t>& buffer);

// The first map of the catalogue one of whose strings matches the source.
bool GetFilterMapByCheckByte(const CheckByteSource& source, const FilterConfig& catalogue, FilterMap& out);

}  // namespace lumo
