// The chrominance worked out from the coefficients must be the very samples
// libjpeg's decoder gives, upsampling and picture edges included.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "ChromaPlane.h"
#include "JpegIO.h"
#include "TestPictures.h"

using namespace lumo::test;
using lumo::picmark::ChromaPlane;
using lumo::picmark::Decompressor;
using lumo::picmark::Guarded;

namespace {

// Only the sampling flags and the progressive flag are set; every other option keeps its default.
JpegOptions Sampling(bool full, bool halfWidth, bool halfHeight, bool progressive = false) {
    JpegOptions o;
    o.fullChroma = full;
    o.halfWidthChroma = halfWidth;
    o.halfHeightChroma = halfHeight;
    o.progressive = progressive;
    return o;
}

// Each case is compressed and then decoded twice. The first decode is libjpeg's own to interleaved
// YCbCr, and the second reads the coefficients for ChromaPlane. Every Cb and Cr sample must match.
// For cases marked unsupported, the test instead checks that ChromaPlane turns the layout down.
TEST(ChromaPlaneTest, RowsAreWhatLibjpegDecodes) {
    struct Case {
        const char* name;
        Picture picture;
        int quality;
        JpegOptions options;
        bool supported;
    };
    const Case cases[] = {
        {"4:2:0", NaturalPicture(320, 184, 3u), 90, {}, true},
        {"4:2:0 odd size", NaturalPicture(333, 187, 4u), 75, {}, true},
        {"4:2:0 saturated", FramePicture(FrameKind::Saturated, 322, 190, 5u), 100, {}, true},
        {"4:2:0 progressive", FramePicture(FrameKind::Dark, 331, 185, 6u), 85, Sampling(false, false, false, true),
         true},
        {"4:2:0 six wide", NaturalPicture(6, 20, 7u), 90, {}, true},
        {"4:2:2", NaturalPicture(320, 184, 8u), 90, Sampling(false, true, false), true},
        {"4:2:2 odd size", FramePicture(FrameKind::Cartoon, 335, 181, 9u), 80, Sampling(false, true, false), true},
        {"4:4:4", FramePicture(FrameKind::Noisy, 329, 183, 10u), 95, Sampling(true, false, false), true},
        {"4:4:0", NaturalPicture(320, 184, 11u), 90, Sampling(false, false, true), false},
        {"4:2:0 four wide", NaturalPicture(4, 16, 12u), 90, {}, false},
    };
    // All cases share one temporary file, and each WriteJpeg overwrites it before it is read back.
    const std::string path = ::testing::TempDir() + "chroma_case.jpg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteJpeg(path, c.picture, c.quality, c.options));
        const std::vector<std::uint8_t> file = FileBytes(path);
        Picture ycc;
        // This is the reference: three interleaved samples per pixel in Y, Cb, Cr order.
        ASSERT_TRUE(DecodeIslow(file, Decoded::YCbCr, ycc));
        const unsigned width = static_cast<unsigned>(ycc.width), height = static_cast<unsigned>(ycc.height);
        const std::vector<unsigned char>& decoded = ycc.samples;

        Decompressor d;
        ASSERT_TRUE(d.Ok());
        jpeg_decompress_struct& info = d.Info();
        jvirt_barray_ptr* arrays = nullptr;
        // Guarded runs the libjpeg calls under the decompressor's error trap. A libjpeg error
        // there makes it return false instead of ending the test.
        ASSERT_TRUE(Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
            jpeg_read_header(&info, TRUE);
            arrays = jpeg_read_coefficients(&info);
        }));
        // Components 1 and 2 are the two chroma planes; component 0, luminance, is not checked
        // here.
        for (int component = 1; component <= 2; ++component) {
            // Supports must agree with the case before Decode is tried. Decode must then succeed
            // or fail the same way.
            ASSERT_EQ(ChromaPlane::Supports(info, component), c.supported);
            ChromaPlane plane;
            ASSERT_EQ(plane.Decode(d, arrays[component], component), c.supported);
            // A refused layout has no rows to compare.
            if (!c.supported) continue;
            int mismatched = 0;
            for (unsigned y = 0; y < height; ++y) {
                const unsigned char* row = plane.Row(y);
                for (unsigned x = 0; x < width; ++x)
                    mismatched += row[x] != decoded[(static_cast<std::size_t>(y) * width + x) * 3 + component];
            }
            // Every sample must match exactly, the edges of odd-sized pictures included.
            EXPECT_EQ(mismatched, 0) << "component " << component;
        }
    }
}

}  // namespace
