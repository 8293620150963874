// The colour-space converter plug-in between a scripted source and a sink:
// every input layout to every output layout against libswscale run on its
// own, known colours, odd sizes and bottom-up RGB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filters/LumoColorSpace/ColorSpaceConverter.h"
#include "media/formats/RawVideo.h"
#include "tests/common/FilterHarness.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace lumo::test {
namespace {

using lumo::video::RawFormat;
using lumo::video::RawFormatOf;

HMODULE Plugin() {
    static HMODULE m = LoadModule(LUMO_COLORSPACE_MODULE);
    return m;
}

CMediaType TypeOf(const GUID& subtype, int w, int h) {
    CMediaType mt;
    lumo::video::MakeRawVideoType(*RawFormatOf(subtype), w, h, 400000, 0, 0, true, mt);
    return mt;
}

// FFmpeg's planes of a packed picture in our layout, worked out here on its
// own: YV12 holds V before U (RGB32's bottom-up rows are turned by Flip).
void Planes(const GUID& subtype, AVPixelFormat pix, int w, int h, uint8_t* base, uint8_t* data[4], int lines[4]) {
    av_image_fill_arrays(data, lines, base, pix, subtype == MEDIASUBTYPE_YUY2 ? (w + 1) / 2 * 2 : w, h, 1);
    if (subtype == MEDIASUBTYPE_YV12) {
        const int y = w * h, c = ((w + 1) / 2) * ((h + 1) / 2);
        data[1] = base + y + c;
        data[2] = base + y;
    }
}

// RGB32 rows from bottom-up to top-down and back.
void Flip(const GUID& subtype, int w, int h, std::vector<uint8_t>& bytes) {
    if (subtype != MEDIASUBTYPE_RGB32) return;
    const size_t row = size_t(w) * 4;
    for (size_t a = 0, b = size_t(h - 1); a < b; ++a, --b)
        std::swap_ranges(bytes.begin() + a * row, bytes.begin() + (a + 1) * row, bytes.begin() + b * row);
}

AVFrame* AlignedFrame(AVPixelFormat pix, int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->format = pix;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f, 64), 0);
    for (AVBufferRef* b : f->buf)
        if (b) std::memset(b->data, 0, b->size);
    return f;
}

// libswscale on its own between pictures of aligned rows.
std::vector<uint8_t> Expected(const GUID& from, const GUID& to, int w, int h, std::vector<uint8_t> in) {
    const RawFormat* a = RawFormatOf(from);
    const RawFormat* b = RawFormatOf(to);
    const int cw = to == MEDIASUBTYPE_YUY2 ? (w + 1) / 2 * 2 : w;
    const int aw = from == MEDIASUBTYPE_YUY2 ? (w + 1) / 2 * 2 : w;
    std::vector<uint8_t> out(size_t(av_image_get_buffer_size(b->pixel, cw, h, 1)));
    uint8_t *src[4], *dst[4];
    int sl[4], dl[4];
    Flip(from, w, h, in);
    Planes(from, a->pixel, w, h, in.data(), src, sl);
    Planes(to, b->pixel, w, h, out.data(), dst, dl);
    if (a->pixel == b->pixel) {
        av_image_copy(dst, dl, const_cast<const uint8_t**>(src), sl, a->pixel, aw, h);
    } else {
        AVFrame* fa = AlignedFrame(a->pixel, w, h);
        AVFrame* fb = AlignedFrame(b->pixel, w, h);
        av_image_copy(fa->data, fa->linesize, const_cast<const uint8_t**>(src), sl, a->pixel, aw, h);
        SwsContext* s =
            sws_getContext(w, h, a->pixel, w, h, b->pixel, lumo::video::Converter::kFlags, nullptr, nullptr, nullptr);
        EXPECT_TRUE(s);
        sws_scale(s, fa->data, fa->linesize, 0, h, fb->data, fb->linesize);
        sws_freeContext(s);
        av_image_copy(dst, dl, const_cast<const uint8_t**>(fb->data), fb->linesize, b->pixel, cw, h);
        av_frame_free(&fa);
        av_frame_free(&fb);
    }
    Flip(to, w, h, out);
    return out;
}

// Runs pictures through the converter (created under `clsid`) into a sink
// that takes only `to`; the pictures it received.
std::vector<std::vector<uint8_t>> Convert(REFCLSID clsid, const GUID& from, const GUID& to, int w, int h,
                                          const std::vector<std::vector<uint8_t>>& pictures) {
    auto filter = CreateFrom<IBaseFilter>(Plugin(), clsid);
    EXPECT_TRUE(filter);
    if (!filter) return {};
    SinkOptions sink;
    sink.accepted = {TypeOf(to, w, h)};
    sink.keepBytes = true;
    FilterHarness harness(filter.get(), sink);
    PinPlan plan;
    plan.type = TypeOf(from, w, h);
    LONGLONG offset = 0;
    for (const auto& p : pictures) {
        plan.writes.push_back({offset, std::string(p.begin(), p.end())});
        offset += LONGLONG(p.size());
    }
    EXPECT_EQ(harness.SetInput(std::move(plan)), S_OK);
    EXPECT_TRUE(harness.RunToEnd());
    std::vector<std::vector<uint8_t>> out;
    for (const SinkSample& s : harness.Outputs()) out.push_back(s.bytes);
    return out;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i / 97) * 13);
    return v;
}

struct Size {
    int w, h;
};

// Every layout to every layout, even and odd sizes, under both class
// identifiers: the bytes libswscale gives for the same picture.
TEST(ColorSpace, EveryInputToEveryOutputMatchesSwscale) {
    const Size sizes[] = {{64, 48}, {97, 61}};
    int n = 0;
    for (const Size size : sizes)
        for (const RawFormat& a : lumo::video::RawFormats())
            for (const RawFormat& b : lumo::video::RawFormats()) {
                const size_t bytes = lumo::video::ImageBytes(a, size.w, size.h);
                const std::vector<std::vector<uint8_t>> in = {Pattern(bytes, 1), Pattern(bytes, 90)};
                const GUID& clsid = n++ % 2 ? CLSID_Colour : CLSID_LumoColorSpace;
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
                             std::to_string(a.compression) + " -> " + std::to_string(b.compression));
                const auto out = Convert(clsid, *a.subtype, *b.subtype, size.w, size.h, in);
                ASSERT_EQ(out.size(), 2u);
                for (size_t i = 0; i < 2; ++i)
                    EXPECT_EQ(out[i], Expected(*a.subtype, *b.subtype, size.w, size.h, in[i])) << i;
            }
}

// Pixels of known value: RGB white, black and a red top row over blue
// (stored bottom row first) as I420, and I420 as YUY2 and RGB32.
TEST(ColorSpace, KnownColours) {
    const int w = 33, h = 9;
    const size_t rgbBytes = size_t(w) * h * 4;
    std::vector<uint8_t> rgb(rgbBytes);
    for (size_t row = 0; row < size_t(h); ++row)
        for (size_t x = 0; x < size_t(w); ++x) {
            uint8_t* p = &rgb[(row * w + x) * 4];
            const bool top = row == size_t(h - 1);  // the last stored row is the top of the picture
            p[0] = top ? 0 : 255;                   // blue
            p[1] = 0;
            p[2] = top ? 255 : 0;  // red
            p[3] = 255;
        }
    const std::vector<uint8_t> white(rgbBytes, 255), black(rgbBytes, 0);
    const auto i420 = Convert(CLSID_LumoColorSpace, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_I420, w, h, {white, black, rgb});
    ASSERT_EQ(i420.size(), 3u);
    const size_t ySize = size_t(w) * h, cSize = size_t((w + 1) / 2) * ((h + 1) / 2);
    ASSERT_EQ(i420[0].size(), ySize + 2 * cSize);
    for (size_t i = 0; i < ySize; ++i) {
        EXPECT_NEAR(i420[0][i], 235, 1) << i;
        EXPECT_NEAR(i420[1][i], 16, 1) << i;
    }
    for (size_t i = ySize; i < ySize + 2 * cSize; ++i) {
        EXPECT_NEAR(i420[0][i], 128, 1) << i;
        EXPECT_NEAR(i420[1][i], 128, 1) << i;
    }
    EXPECT_NEAR(i420[2][0], 82, 2);              // red, row 0
    EXPECT_NEAR(i420[2][size_t(w) * 2], 41, 2);  // blue, row 2
    EXPECT_NEAR(i420[2][ySize - 1], 41, 2);      // blue, last row

    // I420 of distinct lumas and one chroma: YUY2 is Y0 U Y1 V.
    const int yw = 8, yh = 4;
    std::vector<uint8_t> yuv(size_t(yw) * yh + 2 * size_t(yw / 2) * (yh / 2));
    for (int i = 0; i < yw * yh; ++i) yuv[size_t(i)] = uint8_t(16 + i * 3);
    std::fill(yuv.begin() + yw * yh, yuv.begin() + yw * yh + (yw / 2) * (yh / 2), 90);
    std::fill(yuv.begin() + yw * yh + (yw / 2) * (yh / 2), yuv.end(), 200);
    const auto yuy2 = Convert(CLSID_Colour, MEDIASUBTYPE_I420, MEDIASUBTYPE_YUY2, yw, yh, {yuv});
    ASSERT_EQ(yuy2.size(), 1u);
    ASSERT_EQ(yuy2[0].size(), size_t(yw) * yh * 2);
    for (int i = 0; i < yw * yh; ++i) {
        EXPECT_EQ(yuy2[0][size_t(2 * i)], yuv[size_t(i)]) << i;
        EXPECT_EQ(yuy2[0][size_t(2 * i + 1)], i % 2 ? 200 : 90) << i;
    }

    // Video white as RGB32.
    std::vector<uint8_t> videoWhite(yuv.size(), 128);
    std::fill(videoWhite.begin(), videoWhite.begin() + yw * yh, 235);
    const auto back = Convert(CLSID_Colour, MEDIASUBTYPE_I420, MEDIASUBTYPE_RGB32, yw, yh, {videoWhite});
    ASSERT_EQ(back.size(), 1u);
    for (size_t i = 0; i < back[0].size(); i += 4)
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(back[0][i + c], 255, 2) << i;
}

// Another picture size, or a type that is not raw video, does not connect.
TEST(ColorSpace, RefusesOtherSizesAndCompressedTypes) {
    auto filter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoColorSpace);
    ASSERT_TRUE(filter);
    {
        SinkOptions sink;
        sink.accepted = {TypeOf(MEDIASUBTYPE_I420, 64, 50)};
        FilterHarness harness(filter.get(), sink);
        PinPlan plan;
        plan.type = TypeOf(MEDIASUBTYPE_RGB32, 64, 48);
        EXPECT_TRUE(FAILED(harness.SetInput(std::move(plan))));
    }
    auto other = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoColorSpace);
    FilterHarness harness(other.get());
    PinPlan plan;
    plan.type = VideoType(MEDIASUBTYPE_H264);
    EXPECT_TRUE(FAILED(harness.SetInput(std::move(plan))));
}

}  // namespace
}  // namespace lumo::test
