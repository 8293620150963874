#pragma once
// Display names of the container and codec enumerations and the small text
// helpers of the program. The tables are built before main and only read.
#include <QString>

#include <array>

#include "XRefTime.h"

extern const std::array<QString, 66> containerDisplayNames;
extern const std::array<QString, 55> videoCodecDisplayNames;
extern const std::array<QString, 53> audioCodecDisplayNames;

// "Unknown" for 256 and for any value outside the table.
QString containerDisplayName(int container);
QString videoCodecDisplayName(int codec);
QString audioCodecDisplayName(int codec);
// The display name of what the core's parsers make of a free text.
QString containerFromName(const QString& name);
QString videoCodecFromName(const QString& name);
QString audioCodecFromName(const QString& name);

// False for the refused suffixes ".!mv", ".swf", ".bik" and ".csf" (exact case).
bool isSupportedFile(const QString& path);
// Picture type from the last five characters: 1 PNG, 2 GIF, 3 BMP, 4 JPEG, 0 none.
int imageTypeFromFileName(const QString& fileName);
// "png", "gif", "bmp", "jpg"; empty for other types.
QString imageFormatName(int pictureType);
// hh:mm:ss.mmm, hours modulo 24.
QString formatTimeCode(XREFTIME t);
// False when the title holds a character a file name cannot: \ / : * ? " < > | or a tab.
bool isValidTagTitle(const QString& title);
