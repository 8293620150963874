#pragma once
// Results that explain themselves. Internal code that can fail in several
// ways returns a Status with the reason; only at a COM or C boundary does it
// become a bare result code, and Report() writes the reason to the debug
// output there, one line each.
#include <cerrno>
#include <string>
#include <utility>

#include "platform/DebugOutput.h"
#include "platform/WinTypes.h"

namespace lumo {

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    static Status Ok() { return {}; }
    static Status Fail(HRESULT code, std::string reason) {
        Status s;
        s.code_ = SUCCEEDED(code) ? E_FAIL : code;
        s.reason_ = std::move(reason);
        return s;
    }

    bool ok() const { return SUCCEEDED(code_); }
    explicit operator bool() const { return ok(); }
    HRESULT code() const { return code_; }
    const std::string& reason() const { return reason_; }

    // The boundary: a failure's reason goes to the debug output as
    // "<where>: <reason>"; the code is returned either way.
    HRESULT Report(const char* where) const {
        if (!ok()) OutputDebugStringA((std::string(where) + ": " + reason_ + "\n").c_str());
        return code_;
    }

private:
    HRESULT code_ = S_OK;
    std::string reason_;
};

// A system error number as a result code; `other` for numbers without a
// Windows counterpart.
inline HRESULT HResultFromErrno(int e, HRESULT other) {
    switch (e) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    // No room left: the file system is full, over quota or at the size limit.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return E_DISK_FULL;
    default: return other;
    }
}

}  // namespace lumo
