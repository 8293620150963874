#pragma once
// A picture sample whose contents may still lie in a decoder's frame: the
// frame is shared read-only, and the sample's buffer is filled from it at the
// first GetPointer, so a reader that takes the frame skips the copy and a
// writer writes only into the sample's own buffer.
#include <functional>
#include <memory>

#include "platform/Com.h"

struct AVFrame;

// {E7057477-A2CC-4715-BB75-7EBFEC4C27BE}
inline constexpr GUID IID_IPictureSample = {
    0xE7057477, 0xA2CC, 0x4715, {0xBB, 0x75, 0x7E, 0xBF, 0xEC, 0x4C, 0x27, 0xBE}};

struct IPictureSample : IUnknown {
    // The sample keeps `frame` until it returns to its allocator; `fill`
    // writes the frame into the buffer (any thread, at most once).
    virtual HRESULT AttachPicture(std::shared_ptr<const AVFrame> frame, std::function<void(BYTE*)> fill) = 0;
    // The attached frame while the buffer has not been handed out, else null;
    // the caller's reference keeps it alive past a later GetPointer. Read
    // only: the codec may still decode from it.
    virtual std::shared_ptr<const AVFrame> AttachedPicture() = 0;
};
LUMO_DECLARE_IID(IPictureSample, IID_IPictureSample);
