/*
 * Translates FFmpeg return values into result codes: the named FFmpeg codes map to specific
 * DirectShow or COM results, negated system errors go through HResultFromErrno, and everything
 * else becomes E_FAIL. AvStatus pairs that code with FFmpeg's text.
 */
#include "AvError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace lumo::media {

HRESULT HResultFromAvError(int averror) {
    if (averror >= 0) return S_OK;
    switch (averror) {
    case AVERROR_EOF: return S_FALSE;
    case AVERROR_INVALIDDATA:
    case AVERROR_BUG:
    case AVERROR_BUG2: return VFW_E_INVALID_FILE_FORMAT;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND: return VFW_E_UNKNOWN_FILE_TYPE;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME: return VFW_E_UNSUPPORTED_STREAM;
    case AVERROR_STREAM_NOT_FOUND: return VFW_E_NOT_FOUND;
    case AVERROR_EXIT: return E_ABORT;
    case AVERROR(EINVAL): return E_INVALIDARG;
    case AVERROR(EIO): return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    default: break;
    }
    // FFmpeg returns system errors negated.
    if (averror > -4096) return HResultFromErrno(-averror, E_FAIL);
    return E_FAIL;
}

std::string AvErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // When FFmpeg has no text for the code, the number itself is the reason.
    if (av_strerror(averror, text, sizeof text) < 0) return "error " + std::to_string(averror);
    return text;
}

Status AvStatus(int averror, std::string_view what) {
    if (averror >= 0) return Status::Ok();
    HRESULT code = HResultFromAvError(averror);
    // AvStatus treats the end of the stream as a failure, because its callers expected a value.
    if (code == S_FALSE) code = E_FAIL;  // an end where a value was wanted
    return Status::Fail(code, std::string(what) + ": " + AvErrorText(averror));
}

}  // namespace lumo::media
