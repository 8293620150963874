#pragma once
// The name fields of the media record (100 characters each): read up to the
// terminator or the field's end, whichever comes first.
#include <QString>

#include <cstddef>
#include <string>

#include "platform/WinTypes.h"

namespace lumo {

template <size_t N>
std::u16string StreamName(const WCHAR (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::u16string(field, length);
}

template <size_t N>
QString StreamText(const WCHAR (&field)[N]) {
    const std::u16string name = StreamName(field);
    return QString::fromUtf16(name.data(), qsizetype(name.size()));
}

}  // namespace lumo
