#pragma once
// Exported functions of LumoTranscodeCore.
#include <string>

#include "TranscodeEnums.h"

#define LUMO_TRANSCODE_API __attribute__((visibility("default")))

// Turns a scrambled configuration file back into plain bytes. dst receives
// len bytes (at least len must be available); src is not modified.
LUMO_TRANSCODE_API void Dec2(const unsigned char* src, unsigned char* dst, int len, unsigned int key);

// Free text of a container or codec name to its enumeration; 256 when no
// test of the fixed list holds.
LUMO_TRANSCODE_API E_CONTAINER ContainerFromString(std::u16string text);
LUMO_TRANSCODE_API E_V_CODEC VideoEncoderFromString(std::u16string text);
LUMO_TRANSCODE_API E_A_CODEC AudioEncoderFromString(std::u16string text);
