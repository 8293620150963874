/*
 * Recognises a source by matching its opening bytes against the catalogue's check-byte strings.
 * GetFilterMapByCheckByte reads the first 32 bytes through ReadCheckBytes, which takes them from
 * the graph's IAsyncReader when the source names a reader filter and otherwise from the file with
 * pread. Each map's strings go to MatchCheckBytes in catalogue order; when a group lies beyond the
 * bytes held, the match reports a longer length, and the caller rereads from offset zero and tries
 * the same string again. Group parsing is strict: any malformed field makes the string fail rather
 * than match.
 */
#include "transcodecore/CheckBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>

#include "platform/DebugOutput.h"
#include "platform/FileDescriptor.h"
#include "transcodecore/DebugLog.h"

namespace lumo {

namespace {

// Example: a group at offset 100 with count 4 needs 104 bytes; the reread asks for 164, so later
// groups ending up to 64 bytes further on need no further read.
constexpr uint64_t kFirstRead = 32;
constexpr uint64_t kLookAhead = 64;
constexpr int kContainerReadThroughPin = 29;

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') c = char16_t(c - u'a' + u'A');
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// A decimal field; false unless the whole field is a number.
template <class T>
bool Decimal(std::u16string_view field, T& value) {
    // from_chars takes no leading blank or '+', so " 12" fails; a signed T accepts "-3", which
    // MatchCheckBytes then rejects.
    std::string narrow;
    for (char16_t c : field) {
        if (c > 0x7F) return false;
        narrow += char(c);
    }
    const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return ec == std::errc() && end == narrow.data() + narrow.size();
}

std::u16string_view TrimSpaces(std::u16string_view s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

std::vector<std::u16string_view> SplitAtCommas(std::u16string_view text) {
    std::vector<std::u16string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(u',', start);
        fields.push_back(
            text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

bool ReadFromFile(const std::u16string& path, uint64_t n, std::vector<uint8_t>& buffer) {
    struct stat st {};
    FileDescriptor file(OpenRegularFile(Utf16ToUtf8(path).c_str(), &st));
    if (file.get() < 0) return false;
    // Checked before allocating: a far offset must not cost its size in memory.
    if (uint64_t(st.st_size) < n) return false;
    std::vector<uint8_t> bytes(n);
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop keeps reading at the next offset; EINTR
    // retries, and end of file before n bytes gives false with buffer unchanged.
    while (got < n) {
        const ssize_t r = ::pread(file.get(), bytes.data() + got, n - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    buffer = std::move(bytes);
    return true;
}

bool ReadFromReader(const CheckByteSource& source, uint64_t n, std::vector<uint8_t>& buffer) {
    ComPtr<IAsyncReader> reader;
    if (source.container == kContainerReadThroughPin) {
        ComPtr<IEnumPins> pins;
        IPin* pin = nullptr;
        if (FAILED(source.reader->EnumPins(pins.Put())) || !pins || pins->Next(1, &pin, nullptr) != S_OK) return false;
        ComPtr<IPin> first;
        first.Attach(pin);
        reader = first.As<IAsyncReader>();
    } else {
        reader = ComPtr<IBaseFilter>(source.reader).As<IAsyncReader>();
    }
    // SyncRead takes a LONG length, so larger requests are refused before the cast.
    if (!reader || n > uint64_t(std::numeric_limits<LONG>::max())) return false;
    LONGLONG total = 0, available = 0;
    if (FAILED(reader->Length(&total, &available)) || total < 0 || uint64_t(total) < n) return false;
    std::vector<uint8_t> bytes(n);
    // S_FALSE means a short read: the rest of the buffer would be stale.
    if (reader->SyncRead(0, LONG(n), bytes.data()) != S_OK) return false;
    buffer = std::move(bytes);
    return true;
}

}  // namespace

bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& out) {
    out.clear();
    int high = -1;
    for (char16_t c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    return true;
}

bool MatchCheckBytes(std::u16string_view text, const uint8_t* buffer, size_t length, uint64_t& needed) {
    needed = 0;
    const std::vector<std::u16string_view> fields = SplitAtCommas(text);
    // Fields come in groups of four; fewer than four, or a partial group at the end, fail the
    // whole string.
    if (fields.size() < 4) return false;
    for (size_t g = 0; g < fields.size(); g += 4) {
        if (fields.size() - g < 4) return false;
        const std::u16string_view offsetText = fields[g], countText = fields[g + 1];
        std::u16string_view mask = fields[g + 2], value = fields[g + 3];
        if (offsetText.empty() || countText.empty() || value.empty()) return false;
        if (value.size() % 2 != 0) return false;
        int64_t offset = 0;
        uint32_t count = 0;
        if (!Decimal(offsetText, offset) || !Decimal(countText, count)) return false;
        // Example: "4,2,FF0F,1203" needs exactly 4 value digits and holds when buffer[4] is 0x12
        // and the low half of buffer[5] is 3.
        if (value.size() != size_t(count) * 2) return false;
        if (offset < 0) return false;
        // Keeps offset + 64 within int64_t; with count below 2^32 the sum on the next line cannot
        // wrap either.
        if (offset > std::numeric_limits<int64_t>::max() - int64_t(kLookAhead)) return false;
        if (uint64_t(offset) + count > length) {
            needed = uint64_t(offset) + kLookAhead;
            return false;
        }
        std::u16string paddedMask(mask);
        // A short or empty mask is padded with F digits so its missing bytes compare every bit; a
        // longer mask has only its first n bytes used.
        if (paddedMask.size() < value.size()) paddedMask.append(value.size() - paddedMask.size(), u'F');
        value = TrimSpaces(value);
        std::vector<uint8_t> maskBytes, valueBytes;
        if (!HexToBytes(paddedMask, maskBytes) || !HexToBytes(value, valueBytes)) return false;
        const size_t n = value.size() / 2;
        if (maskBytes.size() < n || valueBytes.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if ((buffer[size_t(offset) + i] & maskBytes[i]) != valueBytes[i]) return false;
    }
    return true;
}

bool ReadCheckBytes(const CheckByteSource& source, uint64_t n, std::vector<uint8_t>& buffer) {
    return source.reader ? ReadFromReader(source, n, buffer) : ReadFromFile(source.path, n, buffer);
}

bool GetFilterMapByCheckByte(const CheckByteSource& source, const FilterConfig& catalogue, FilterMap& out) {
    const std::vector<FilterMap>& maps = catalogue.filterMaps();
    if (maps.empty()) {
        DebugLog(kDebugLevelFailure, u"GetFilterMapByCheckByte::filterMaps.empty() == true\n");
        return false;
    }
    std::vector<uint8_t> buffer;
    if (!ReadCheckBytes(source, kFirstRead, buffer)) {
        DebugLog(kDebugLevelFailure, u"GetFilterMapByCheckByte:ReadCheckBytes failed\n");
        return false;
    }
    // The first full match in catalogue order wins; buffer keeps its largest read for every later
    // string.
    for (const FilterMap& map : maps) {
        for (const std::u16string& text : map.checkBytes) {
            uint64_t needed = 0;
            for (;;) {
                if (MatchCheckBytes(text, buffer.data(), buffer.size(), needed)) {
                    out = map;
                    return true;
                }
                // Example: offset 0, count 100 with 32 bytes held asks for 64; after that read the
                // group still reaches past, needed is 64 again and the loop moves on rather than
                // rereading.
                if (needed == 0 || needed <= buffer.size()) break;
                // A failed longer read, such as from a source shorter than needed, ends the whole
                // search with false.
                if (!ReadCheckBytes(source, needed, buffer)) {
                    DebugLog(kDebugLevelFailure, u"GetFilterMapByCheckByte::for ReadCheckBytes failed\n");
                    return false;
                }
            }
        }
    }
    DebugLog(kDebugLevelFailure, u"GetFilterMapByCheckByte::Unknow media type, filtermapsize:%d\n", int(maps.size()));
    return false;
}

}  // namespace lumo
