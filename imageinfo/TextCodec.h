#pragma once
// Text conversions of the image seed library. The multi-byte ("ANSI") code
// page is UTF-8; GBK and Big5 go through iconv.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::imageinfo {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view text);

// Multi-byte text in a Windows code page number to UTF-16: 0 and 65001 are
// UTF-8, 936 GBK, 950 Big5. An unknown code page gives an empty text; bytes
// that do not decode become U+FFFD.
std::u16string MultiByteToWide(int codePage, std::string_view bytes);

// Length of a zero-terminated UTF-16 text within at most `capacity` units.
size_t WideLength(const char16_t* text, size_t capacity);
// Copies at most capacity-1 units of `text` into `out` and terminates it.
void CopyWide(char16_t* out, size_t capacity, std::u16string_view text);
// Copies at most capacity-1 bytes of `text` into `out` and terminates it.
void CopyNarrow(char* out, size_t capacity, std::string_view text);

// White space as the trimming of texts understands it.
bool IsWideSpace(char16_t c);
std::u16string TrimWide(std::u16string_view text);

}  // namespace lumo::imageinfo
