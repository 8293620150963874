#include "filters/LumoAVSource/ByteSource.h"

#include <algorithm>

namespace lumo::avsource {

int64_t AsyncReaderByteSource::Length() {
    if (!reader_) return -1;
    LONGLONG total = 0, available = 0;
    if (FAILED(reader_->Length(&total, &available))) return -1;
    return total;
}

int64_t AsyncReaderByteSource::Read(int64_t position, int32_t length, uint8_t* buffer) {
    if (!reader_ || position < 0 || length < 0) return -1;
    const int64_t total = Length();
    if (total < 0) return -1;
    if (position >= total || length == 0) return 0;
    // SyncRead does not tell how much a short read returned: never ask past the end.
    const LONG n = LONG(std::min<int64_t>(length, total - position));
    const HRESULT hr = reader_->SyncRead(position, n, buffer);
    if (FAILED(hr)) return -1;
    return hr == S_OK ? n : -1;
}

}  // namespace lumo::avsource
