/*
 * Turns subtitle file bytes into UTF-8 text. ReadWholeFile loads the whole file, capped at
 * kMaxSubtitleFileBytes, so the guess can run over every byte. GuessSubtitleCodePage picks a code
 * page from a byte-order mark or, failing that, from the imageinfo heuristics. DecodeSubtitleText
 * calls the guess, strips any mark and converts through the wide-string helpers.
 */
#include "SubtitleText.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "imageinfo/MetadataText.h"
#include "imageinfo/TextCodec.h"

namespace lumo::subtitle {

namespace {

// Windows code page number for UTF-16BE; the imageinfo constants give the others, and this one is
// returned only when the file starts with the big-endian mark.
constexpr int kUtf16BigEndian = 1201;

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Pairs bytes into UTF-16 code units in the given order; a trailing odd byte is dropped, so five
// bytes give two units.
std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
        // Example: the bytes 0x00 0x41 give U+0041 when big-endian, but U+4100 when read
        // little-endian.
        out.push_back(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return out;
}

}  // namespace

int GuessSubtitleCodePage(std::string_view bytes) {
    using namespace lumo::imageinfo;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) return kCodePageUtf8;
    if (StartsWith(bytes, "\xFF\xFE")) return kCodePageUtf16;
    if (StartsWith(bytes, "\xFE\xFF")) return kUtf16BigEndian;
    // The checks read up to two bytes past the end.
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    // Two zero bytes of slack keep the helpers' look-ahead inside the buffer, while `length` still
    // passes the real size.
    padded.resize(padded.size() + 2, 0);
    const int length = int(bytes.size());
    // UTF-8 is tested before the UTF-16 and double-byte guesses, so a file that passes this test
    // is never read any other way.
    if (LooksLikeUtf8(padded.data(), length)) return kCodePageUtf8;
    bool ascii = true;
    bool zeros = false;
    for (char c : bytes) {
        if (uint8_t(c) >= 0x80) ascii = false;
        if (c == 0) zeros = true;
    }
    // UTF-16 without a mark is only tried when at least one byte is zero.
    if (zeros && LooksLikeUtf16(length, padded.data())) return kCodePageUtf16;
    if (ascii) return kCodePageUtf8;
    int gbk = 0, big5 = 0, pairs = 0;
    // A classifier verdict of 1 settles on GBK; otherwise the counted pairs and the Big5 and GBK
    // scores choose the page.
    if (ClassifyDoubleByte(padded.data(), length, &gbk, &big5, &pairs) == 1) return kCodePageGbk;
    const int page = ChooseDoubleByteCodePage(pairs, big5, gbk);
    // When the chooser falls back to the ANSI page, the text is read as UTF-8 instead, with
    // invalid sequences replaced.
    return page == kCodePageAnsi ? kCodePageUtf8 : page;
}

std::string DecodeSubtitleText(std::string_view bytes) {
    using namespace lumo::imageinfo;
    const int page = GuessSubtitleCodePage(bytes);
    if (page == kCodePageUtf8) {
        if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return WideToUtf8(Utf8ToWide(bytes));  // invalid sequences become U+FFFD
    }
    if (page == kCodePageUtf16 || page == kUtf16BigEndian) {
        if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) bytes.remove_prefix(2);
        return WideToUtf8(Utf16Units(bytes, page == kUtf16BigEndian));
    }
    // GBK or Big5 bytes go through the multibyte conversion; these pages have no mark to strip.
    return WideToUtf8(MultiByteToWide(page, bytes));
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A negative tellg means the size is unknown. Such files and oversized ones give nullopt
    // before any buffer is allocated.
    if (size < 0 || uint64_t(size) > kMaxSubtitleFileBytes) return std::nullopt;
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    // A zero-length file skips the read and comes back as an empty string.
    if (size > 0 && !in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

}  // namespace lumo::subtitle
