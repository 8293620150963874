// The chrominance samples libjpeg's decoder gives for a picture (accurate
// integer inverse DCT, "fancy" triangle upsampling to the luminance's size,
// edges repeated as libjpeg repeats them), worked out from the coefficients
// jpeg_read_coefficients read, so that the picture need not be decoded a
// second time. One object serves one thread; it keeps its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "JpegIO.h"

namespace lumo::picmark {

class ChromaPlane {
public:
    // Whether a component's sampling is one this class upsamples as libjpeg
    // does: full size, half width, or half width and half height.
    static bool Supports(const jpeg_decompress_struct& info, int component);

    // Decodes every block of `component` from `array`. False when the
    // component is not supported, has no quantisation table, or libjpeg
    // raised an error.
    bool Decode(Decompressor& d, jvirt_barray_ptr array, int component);

    // Row `y` of the upsampled plane: at least the picture's width of
    // samples, valid until the next call.
    const unsigned char* Row(unsigned y);

    // Gives the buffers back.
    void Release();

private:
    std::vector<unsigned char> samples_;  // the decoded component, whole blocks
    std::vector<std::int16_t> sums_;      // one output row's vertical triangle, an edge column each side
    std::vector<unsigned char> row_;      // one upsampled row
    std::size_t stride_ = 0;
    unsigned width_ = 0;   // samples per row the decoder keeps
    unsigned height_ = 0;  // rows the decoder keeps
    bool halfWidth_ = false;
    bool halfHeight_ = false;
};

}  // namespace lumo::picmark
