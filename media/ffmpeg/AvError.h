#pragma once
// FFmpeg's error codes as the layer's result codes, with their reasons.
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace lumo::media {

// The result code for an FFmpeg return value: S_OK for values >= 0, S_FALSE
// for the end of the stream, a failure code otherwise.
HRESULT HResultFromAvError(int averror);

// FFmpeg's own text for an error code.
std::string AvErrorText(int averror);

// Success for values >= 0; otherwise a failure with the reason
// "<what>: <FFmpeg's text>" and the code HResultFromAvError gives.
Status AvStatus(int averror, std::string_view what);

}  // namespace lumo::media
