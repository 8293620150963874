#pragma once
// Per-task subtitle and audio settings given to the core (deep-copied there).
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

#ifndef LUMO_HAVE_LOGFONTW
#define LUMO_HAVE_LOGFONTW
// The Win32 font description, 92 bytes with 16-bit face-name characters.
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[32];
};
static_assert(sizeof(LOGFONTW) == 92, "LOGFONTW is 92 bytes");
#endif

constexpr int32_t SUBTITLE_ALIGN_BOTTOM = 2;
constexpr int32_t SUBTITLE_ALIGN_TOP = 8;
constexpr int32_t SUBTITLE_ALIGN_POSITION = 10;  // at x, y

struct SubtitleConfig {
    std::u16string path;  // external subtitle file; empty = none
    LOGFONTW font;
    int32_t textColor = -1;
    int32_t outlineColor = 0xFFFFFF;
    int32_t alignment = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t offset = 0;  // time offset
    int32_t reserved = 0;
    int32_t innerStream = 0;  // subtitle stream inside the source; -1 without a subtitle file: none drawn

    SubtitleConfig() : font{} {
        font.lfWeight = 700;
        font.lfCharSet = 1;  // default character set
    }
};

struct AudioConfig {
    int32_t audioStream = 0;  // source audio stream; -1 = the last one offered
    int32_t volume = 0;       // percentage for the sound filter's amplification
};
