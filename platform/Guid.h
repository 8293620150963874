/*
 * Declares a 16-byte GUID with the Windows layout, along with comparisons, a fixed little-endian
 * byte form and the braced hex string form. Equality and ordering compare the raw memory, which
 * works because the struct has no padding. Both string conversions go through the byte form and
 * reorder the bytes into printed order.
 */
#pragma once
// GUID with the Windows memory layout: Data1..Data3 in host (little-endian)
// order, Data4 as bytes, so the 16 in-memory bytes are the Windows bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// With no padding, memcmp and memcpy touch exactly the four fields.
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// The ordering follows memory bytes, not the printed string. On a little-endian host, Data1 0x100
// (bytes 00 01 ..) sorts before Data1 0x1 (bytes 01 00 ..).
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The 16 bytes of a GUID as Windows stores it (Data1..Data3 little-endian).
inline void GuidToBytes(const GUID& g, uint8_t out[16]) {
    // Shifts rather than memcpy keep the byte form little-endian whatever the host order is.
    out[0] = uint8_t(g.Data1);
    out[1] = uint8_t(g.Data1 >> 8);
    out[2] = uint8_t(g.Data1 >> 16);
    out[3] = uint8_t(g.Data1 >> 24);
    out[4] = uint8_t(g.Data2);
    out[5] = uint8_t(g.Data2 >> 8);
    out[6] = uint8_t(g.Data3);
    out[7] = uint8_t(g.Data3 >> 8);
    std::memcpy(out + 8, g.Data4, 8);
}

inline GUID GuidFromBytes(const uint8_t in[16]) {
    GUID g;
    g.Data1 = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    g.Data2 = uint16_t(in[4] | in[5] << 8);
    g.Data3 = uint16_t(in[6] | in[7] << 8);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}

// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
inline std::string GuidToString(const GUID& g) {
    static const char* hex = "0123456789ABCDEF";
    uint8_t b[16];
    GuidToBytes(g, b);
    // Printed order: Data1..Data3 most significant first, then Data4.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before printed bytes 4, 6, 8 and 10 produce the 8-4-4-4-12 groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[order[i]] >> 4];
        s += hex[b[order[i]] & 15];
    }
    s += '}';
    return s;
}

// Accepts the registry form with or without braces, either case.
inline std::optional<GUID> GuidFromString(std::string_view t) {
    // Braces are checked only at length 38, so a string with a single brace fails the 36-character
    // test.
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}') return std::nullopt;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // Any other character, such as a space or an "x", rejects the whole string.
        return -1;
    };
    uint8_t printed[16];
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (t[pos] != '-') return std::nullopt;
            ++pos;
        }
        // The 32 hex digits plus 4 dashes keep pos + 1 at or below 35, inside the 36 characters.
        int hi = nibble(t[pos]), lo = nibble(t[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        printed[i] = uint8_t(hi << 4 | lo);
        pos += 2;
    }
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t b[16];
    // The order table swaps pairs, so it is its own inverse and undoes the reordering done by
    // GuidToString.
    for (int i = 0; i < 16; ++i) b[order[i]] = printed[i];
    return GuidFromBytes(b);
}
