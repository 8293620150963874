#pragma once
// Subtitle file bytes to UTF-8: a byte-order mark decides (UTF-8, UTF-16LE,
// UTF-16BE); without one the code page is guessed with the metadata-text
// rules of the image seed library (UTF-8, UTF-16LE, GBK or Big5), over the
// whole file rather than one EXIF field.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::subtitle {

// Files larger than this are refused.
inline constexpr size_t kMaxSubtitleFileBytes = 64u << 20;

// The Windows code page the bytes are read with: 65001 (UTF-8, also plain
// ASCII), -1 (UTF-16LE), 1201 (UTF-16BE, only with its mark), 936, 950.
int GuessSubtitleCodePage(std::string_view bytes);

// The text as UTF-8 without a byte-order mark; empty for empty input.
std::string DecodeSubtitleText(std::string_view bytes);

// Reads a whole file; nullopt when it cannot be read or is too large.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace lumo::subtitle
