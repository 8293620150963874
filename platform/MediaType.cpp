/*
 * Deep-copies, frees, compares and matches AM_MEDIA_TYPE values, and builds CMediaType on them as
 * the owner of its format block. CopyMediaType duplicates the format block with CoTaskMemAlloc and
 * adds a reference to pUnk. FreeMediaType undoes both, so each copied type must be freed once.
 * CMediaType constructors start from InitMediaType's empty state and then assign, and assignment
 * copies before it frees, so a failed copy leaves the object as it was.
 */
#include "platform/MediaType.h"

#include <cstring>

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return E_POINTER;
    *target = *source;
    // The struct copy above shares source's pointer. Clearing it before allocating means target
    // never points at source's block, so freeing target cannot free source's block.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // pUnk was copied without an AddRef, so it is cleared here. A FreeMediaType on the
            // half-made target then releases nothing it does not own.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    // The reference is added only after the format copy has succeeded, which pairs it with the
    // Release in FreeMediaType.
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    if (FAILED(CopyMediaType(mt, source))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
    if (a.cbFormat != b.cbFormat) return false;
    // The sizes were found equal above, so one length bounds the comparison. Two empty format
    // blocks compare equal whatever their pointers hold.
    return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& p) {
    // GUID_NULL fields of p are wildcards. For example, a p with only majortype set matches any
    // subtype and any format. Once p names a formattype, the format blocks must match byte for
    // byte.
    if (p.majortype != GUID_NULL && a.majortype != p.majortype) return false;
    if (p.subtype != GUID_NULL && a.subtype != p.subtype) return false;
    if (p.formattype != GUID_NULL) {
        if (a.formattype != p.formattype || a.cbFormat != p.cbFormat) return false;
        if (a.cbFormat && std::memcmp(a.pbFormat, p.pbFormat, a.cbFormat) != 0) return false;
    }
    return true;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) {
    InitMediaType();
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) {
    // The fields must be in the empty state before assigning, because operator= frees whatever
    // *this already holds.
    InitMediaType();
    *this = mt;
}

CMediaType::CMediaType(const CMediaType& mt) : AM_MEDIA_TYPE() {
    InitMediaType();
    *this = static_cast<const AM_MEDIA_TYPE&>(mt);
}

CMediaType& CMediaType::operator=(const CMediaType& mt) { return *this = static_cast<const AM_MEDIA_TYPE&>(mt); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    if (&mt == this) return *this;
    // The copy is made into a local first, so *this is freed only once the new block exists.
    AM_MEDIA_TYPE copy;
    if (FAILED(CopyMediaType(&copy, &mt))) return *this;  // out of memory: left unchanged
    FreeMediaType(*this);
    // Only the base part is assigned. *this takes over copy's block and reference without another
    // AddRef, and copy is not freed.
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

void CMediaType::SetSampleSize(ULONG size) {
    // Zero means variable-size samples; lSampleSize keeps its old value.
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    // A block of the same length is reused and zeroed instead of reallocated, so the pointer
    // returned can equal the old pbFormat.
    if (cbFormat == length && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!p) return nullptr;
    std::memset(p, 0, length);
    // The old block is freed only after the new one exists. On failure the type keeps its old
    // format unchanged.
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // A zero length clears the block and never reads format; otherwise format must hold at least
    // length bytes.
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    if (!AllocFormatBuffer(length)) return false;
    std::memcpy(pbFormat, format, length);
    return true;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    pUnk = nullptr;
    cbFormat = 0;
    pbFormat = nullptr;
}

bool CMediaType::IsPartiallySpecified() const {
    // True when any of the three GUIDs is GUID_NULL, so the type can serve as a wildcard pattern
    // for MediaTypeMatchesPartial.
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
