#pragma once
// Seed links: the texts that name a film and a tag inside a Picnote.
//   long on-demand  "lumo://size|hash|name|now|text|number|"
//   long live       "kelvo://hash|name|now|text|number|"
//   short on-demand "lumo://size|hash|name|code|"
//   short live      "kelvo://hash|name|"
#include <cstdint>
#include <string>
#include <string_view>

#include "ImageTaskInfo.h"

namespace lumo::imageinfo {

// Low 32 bits of the current time in seconds since 1970.
int32_t NowSeconds();

// Long form in UTF-8; empty for a link kind other than 0 and 2.
std::string BuildSeedLink(const ImageTaskInfo& info, int32_t now);
// Short form; the live form for kind 2, else the on-demand form.
std::u16string BuildShortSeedLink(const ImageTaskInfo& info);

// Long form back into the record; the record changes only on success.
bool ParseSeedLink(std::u16string_view link, ImageTaskInfo* info);
// Short form back into the record. Fills the fields it finds; succeeds only
// when all four fields of an on-demand link are present.
bool ParseShortSeedLink(std::u16string_view link, ImageTaskInfo* info);

// Leading decimal number of a text (an optional sign, then digits).
int64_t ParseDecimal(std::u16string_view text);

}  // namespace lumo::imageinfo
