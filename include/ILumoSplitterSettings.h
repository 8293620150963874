#pragma once
// The two setting interfaces of the source and splitter plug-ins: a setting
// word kept for the player, and the film information of a JRF source (its
// film hash, film name and embedded tags).
#include <cstddef>
#include <cstdint>

#include "JRF_VideoTag.h"
#include "platform/Com.h"

// {95D6A776-F2B8-4929-8B1A-38CEE8132639}
inline constexpr GUID IID_ILumoSplitterSetting = {
    0x95D6A776, 0xF2B8, 0x4929, {0x8B, 0x1A, 0x38, 0xCE, 0xE8, 0x13, 0x26, 0x39}};
// {D2C53E82-6685-4C8F-BDCA-2E4408E1896E}
inline constexpr GUID IID_ILumoSplitterInfo = {
    0xD2C53E82, 0x6685, 0x4C8F, {0xBD, 0xCA, 0x2E, 0x44, 0x08, 0xE1, 0x89, 0x6E}};

// What GetFilterInfo fills: 296 bytes, the film hash (40 Latin-1 characters,
// not terminated) and the film name (UTF-16, zero-terminated and zero-padded).
struct LumoFilmInfo {
    char filmHash[40];
    char16_t filmName[128];
};
static_assert(sizeof(LumoFilmInfo) == 296 && offsetof(LumoFilmInfo, filmHash) == 0 &&
              offsetof(LumoFilmInfo, filmName) == 40);

struct ILumoSplitterSetting : IUnknown {
    // The setting word (0 until set). E_POINTER for null.
    virtual HRESULT GetFilterSetting(int32_t* setting) = 0;
    // The bits of `mask` in the setting word take their values from `setting`;
    // E_INVALIDARG for an empty mask.
    virtual HRESULT SetFilterSetting(int32_t setting, int32_t mask) = 0;
};
LUMO_DECLARE_IID(ILumoSplitterSetting, IID_ILumoSplitterSetting);

struct ILumoSplitterInfo : IUnknown {
    // The film information of the loaded JRF file. E_POINTER for null; E_FAIL,
    // with nothing written, when the file is not a JRF file or none is loaded.
    virtual HRESULT GetFilterInfo(LumoFilmInfo* info) = 0;
    // The number of tags embedded in the file (0 for other files).
    virtual HRESULT GetTagCount(uint32_t* count) = 0;
    // Tag `index` in two calls: with no picture and no point buffer in `tag`,
    // fills its texts, range, kind, pictureLength and pointCount; with both
    // buffers (of those sizes, a buffer may stay null when its size is 0),
    // fills them. E_INVALIDARG for an index out of range, E_POINTER for null.
    virtual HRESULT GetTag(uint32_t index, JRF_VideoTag* tag) = 0;
};
LUMO_DECLARE_IID(ILumoSplitterInfo, IID_ILumoSplitterInfo);
