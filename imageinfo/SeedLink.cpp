/*
 * Builds and parses seed links in long and short form, moving fields between the text and an
 * ImageTaskInfo record. Builders read the record's fixed-size fields only up to their capacities
 * and convert them to UTF-8 or UTF-16 through TextCodec. Parsers trim the link, tell the kind from
 * its scheme, then take "|"-separated fields off the front in a fixed order. The long parser fills
 * a copy of the record and splits its tail from the end. The short parser writes into the caller's
 * record field by field and handles backslash-escaped bars.
 */
#include "imageinfo/SeedLink.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "imageinfo/TextCodec.h"

namespace lumo::imageinfo {

namespace {

// strnlen bounds the read, so a field that fills its whole array without a terminator still yields
// a view of exactly `capacity` bytes.
std::string_view NarrowField(const char* field, size_t capacity) {
    return std::string_view(field, strnlen(field, capacity));
}

std::u16string_view WideField(const char16_t* field, size_t capacity) {
    return std::u16string_view(field, WideLength(field, capacity));
}

std::u16string ToWide(uint64_t v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Kind and the text after the scheme: 0 "lumo://", 2 "kelvo://", -1 none.
int DetectKind(std::u16string_view text, std::u16string_view* rest) {
    std::u16string_view head = text.substr(0, 8);
    size_t p = head.find(u"lumo://");
    if (p != std::u16string_view::npos) {
        *rest = text.substr(p + 7);
        return IMAGE_LINK_ON_DEMAND;
    }
    p = head.find(u"kelvo://");
    if (p != std::u16string_view::npos) {
        *rest = text.substr(p + 8);
        return IMAGE_LINK_LIVE;
    }
    return -1;
}

// Takes the field before the next "|" off the front of `rest`.
bool TakeField(std::u16string_view* rest, std::u16string_view* field) {
    // With no "|" left, neither output changes and the caller fails.
    size_t bar = rest->find(u'|');
    if (bar == std::u16string_view::npos) return false;
    *field = rest->substr(0, bar);
    *rest = rest->substr(bar + 1);
    return true;
}

void StoreHash(ImageTaskInfo* info, std::u16string_view field) {
    // The hash keeps at most 40 bytes of its UTF-8 form, leaving room for the terminator in the
    // 41-byte array.
    CopyNarrow(info->filmHash, 41, std::string_view(WideToUtf8(field)).substr(0, 40));
}

}  // namespace

// The cast through uint32_t keeps the low 32 bits of time_t before the value is reinterpreted as
// signed.
int32_t NowSeconds() { return static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))); }

// Empty or non-numeric text gives 0, and parsing stops at the first non-digit, so "+12ab" gives
// 12. An overflowing value saturates to INT64_MAX, or to INT64_MIN when the sign was "-".
int64_t ParseDecimal(std::u16string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        uint64_t next = v * 10 + uint64_t(text[i] - u'0');
        // A multiplication that wrapped around no longer divides back to the previous value.
        if (next / 10 != v) return negative ? INT64_MIN : INT64_MAX;
        v = next;
    }
    if (v > uint64_t(INT64_MAX)) return negative ? INT64_MIN : INT64_MAX;
    return negative ? -int64_t(v) : int64_t(v);
}

std::string BuildSeedLink(const ImageTaskInfo& info, int32_t now) {
    std::string hash(NarrowField(info.filmHash, 41));
    std::string name = WideToUtf8(WideField(info.name, 256));
    std::string text = WideToUtf8(WideField(info.text, 1024));
    std::string tail =
        hash + "|" + name + "|" + std::to_string(now) + "|" + text + "|" + std::to_string(info.number) + "|";
    if (info.linkKind == IMAGE_LINK_ON_DEMAND) return "lumo://" + std::to_string(info.fileSize) + "|" + tail;
    if (info.linkKind == IMAGE_LINK_LIVE) return "kelvo://" + tail;
    return {};
}

std::u16string BuildShortSeedLink(const ImageTaskInfo& info) {
    std::u16string hash = Utf8ToWide(NarrowField(info.filmHash, 41));
    std::u16string name(WideField(info.name, 256));
    if (info.linkKind == IMAGE_LINK_LIVE) return u"kelvo://" + hash + u"|" + name + u"|";
    // Any kind other than live, including an unknown one, takes this on-demand branch.
    std::u16string code = Utf8ToWide(NarrowField(info.tagCode, 5));
    return u"lumo://" + ToWide(info.fileSize) + u"|" + hash + u"|" + name + u"|" + code + u"|";
}

bool ParseSeedLink(std::u16string_view link, ImageTaskInfo* info) {
    if (info == nullptr) return false;
    std::u16string trimmed = TrimWide(link);
    std::u16string_view rest;
    int kind = DetectKind(trimmed, &rest);
    if (kind < 0) return false;

    // Fields are filled in a copy that replaces *info only once every field has parsed. The fields
    // the link does not carry keep their old values.
    ImageTaskInfo parsed = *info;
    parsed.linkKind = kind;
    std::u16string_view field;
    if (kind == IMAGE_LINK_ON_DEMAND) {
        if (!TakeField(&rest, &field)) return false;
        parsed.fileSize = static_cast<uint64_t>(ParseDecimal(field));
    }
    if (!TakeField(&rest, &field)) return false;
    StoreHash(&parsed, field);
    if (!TakeField(&rest, &field)) return false;
    CopyWide(parsed.name, 256, field);
    if (!TakeField(&rest, &field)) return false;
    parsed.time = static_cast<int32_t>(ParseDecimal(field));

    // The rest is "text|number|": drop the closing "|" and split at the last
    // one, so that the text itself may hold "|".
    if (rest.empty()) return false;
    // For example, the rest "a|b|7|" becomes "a|b|7". The last bar is at index 3, giving number 7
    // and text "a|b".
    rest.remove_suffix(1);
    size_t bar = rest.rfind(u'|');
    if (bar == std::u16string_view::npos) return false;
    parsed.number = static_cast<int32_t>(ParseDecimal(rest.substr(bar + 1)));
    CopyWide(parsed.text, 1024, rest.substr(0, bar));
    *info = parsed;
    return true;
}

bool ParseShortSeedLink(std::u16string_view link, ImageTaskInfo* info) {
    if (info == nullptr) return false;
    // Every backslash is doubled first, and the field reader collapses each doubled pair back into
    // one. For example, the input "a\|b|" becomes "a\\|b|". Its bar counts as escaped, so the
    // field read is "a\|b", with the backslash kept.
    std::u16string doubled;
    for (char16_t c : link) {
        doubled.push_back(c);
        if (c == u'\\') doubled.push_back(c);
    }
    std::u16string trimmed = TrimWide(doubled);
    std::u16string_view rest;
    int kind = DetectKind(trimmed, &rest);
    if (kind < 0) return false;
    // Unlike ParseSeedLink, this writes straight into *info, so a link that stops early still
    // leaves the kind and any earlier fields changed.
    info->linkKind = kind;

    // A field ends at the first "|" not directly after a backslash; a last
    // field without its "|" loses its final character.
    auto next = [&rest](std::u16string* field) {
        if (rest.empty()) return false;
        size_t i = 0;
        while (i < rest.size() && !(rest[i] == u'|' && (i == 0 || rest[i - 1] != u'\\'))) ++i;
        std::u16string_view raw;
        if (i < rest.size()) {
            raw = rest.substr(0, i);
            rest = rest.substr(i + 1);
        } else {
            raw = rest.substr(0, rest.size() - 1);
            rest = {};
        }
        field->clear();
        for (size_t k = 0; k < raw.size(); ++k) {
            field->push_back(raw[k]);
            if (raw[k] == u'\\' && k + 1 < raw.size() && raw[k + 1] == u'\\') ++k;
        }
        return true;
    };

    std::u16string field;
    if (kind == IMAGE_LINK_ON_DEMAND) {
        if (!next(&field)) return false;
        info->fileSize = static_cast<uint64_t>(ParseDecimal(field));
    }
    if (!next(&field)) return false;
    StoreHash(info, field);
    if (!next(&field)) return false;
    CopyWide(info->name, 256, field);
    if (!next(&field)) return false;
    // The code keeps at most 4 bytes of its UTF-8 form, to fit the 5-byte array.
    CopyNarrow(info->tagCode, 5, std::string_view(WideToUtf8(field)).substr(0, 4));
    return kind == IMAGE_LINK_ON_DEMAND;
}

}  // namespace lumo::imageinfo
