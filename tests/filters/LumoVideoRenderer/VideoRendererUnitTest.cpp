// The video renderer's picture formats and control interfaces, on the
// classes themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/render/FrameConverter.h"
#include "media/render/VideoRenderer.h"
#include "platform/MediaType.h"
#include "platform/TestWindowTarget.h"

namespace lumo::video {
namespace {

// Builds a video media type whose format block is a VIDEOINFOHEADER, or a VIDEOINFOHEADER2 with a
// 16:9 picture aspect when asked. Only biSize, width, height and bit count are written, so the
// renderer has to derive everything else from these four fields.
CMediaType VideoTypeOf(const GUID& subtype, LONG width, LONG height, WORD bits, const GUID& format = FORMAT_VideoInfo) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    BITMAPINFOHEADER* bih = nullptr;
    if (format == FORMAT_VideoInfo2) {
        auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        v->dwPictAspectRatioX = 16;
        v->dwPictAspectRatioY = 9;
        bih = &v->bmiHeader;
    } else {
        bih = &reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)))->bmiHeader;
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biBitCount = bits;
    return mt;
}

// A 4x4 picture: top half red, bottom half blue, in each layout.
struct Layout {
    const char* name;
    GUID subtype;
    WORD bits;
    LONG biHeight;
    std::vector<uint8_t> data;
};

// Pixels are BGRX: byte 0 is blue, byte 2 is red, and the fourth byte is left 0, so the test's
// 0xFF alpha must come from the converter. With bottomUp, memory rows 2 and 3 are the top of the
// picture, so memory row 0 is blue.
std::vector<uint8_t> Rgb32(bool bottomUp) {
    std::vector<uint8_t> v;
    for (int row = 0; row < 4; ++row) {
        const bool top = bottomUp ? row >= 2 : row < 2;
        for (int x = 0; x < 4; ++x) {
            const uint8_t px[4] = {uint8_t(top ? 0 : 255), 0, uint8_t(top ? 255 : 0), 0};
            v.insert(v.end(), px, px + 4);
        }
    }
    return v;
}

// BT.601 limited range: red (81, 90, 240), blue (41, 240, 110).
constexpr uint8_t kRed[3] = {81, 90, 240};
constexpr uint8_t kBlue[3] = {41, 240, 110};

// A 4x4 Y plane (top two rows red luminance) followed by chroma at half size in each direction:
// two chroma rows, one per colour, each two samples wide. NV12 stores the two chroma rows as U,V
// pairs. Otherwise there are two planes: I420 puts U first (index 1), and YV12 (vFirst) flips the
// test so its first plane is V. Either way the total is 16 + 8 = 24 bytes, matching 4*4*12/8.
std::vector<uint8_t> Planar(bool vFirst, bool interleaved) {
    std::vector<uint8_t> v;
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) v.push_back(row < 2 ? kRed[0] : kBlue[0]);
    const uint8_t* rows[2] = {kRed, kBlue};
    if (interleaved) {
        for (const uint8_t* c : rows)
            for (int x = 0; x < 2; ++x) v.insert(v.end(), {c[1], c[2]});
        return v;
    }
    for (int plane = 0; plane < 2; ++plane) {
        const int index = (plane == 0) != vFirst ? 1 : 2;
        for (const uint8_t* c : rows) v.insert(v.end(), {c[index], c[index]});
    }
    return v;
}

// Each row is two Y0 U Y1 V groups, so 4 rows of 8 bytes give 32 bytes, or 4*4*16/8.
std::vector<uint8_t> Yuy2() {
    std::vector<uint8_t> v;
    for (int row = 0; row < 4; ++row) {
        const uint8_t* c = row < 2 ? kRed : kBlue;
        for (int x = 0; x < 2; ++x) v.insert(v.end(), {c[0], c[1], c[0], c[2]});
    }
    return v;
}

class Conversion : public ::testing::TestWithParam<Layout> {};

// The parsed format must give a PictureBytes equal to the hand-built size. The output must be 4x4
// top-down BGRA: a red top row (byte 2 high, byte 0 low), a blue bottom row, and opaque alpha.
TEST_P(Conversion, GivesTopDownBgra) {
    const Layout& l = GetParam();
    CMediaType mt = VideoTypeOf(l.subtype, 4, l.biHeight, l.bits);
    RawVideo f;
    ASSERT_TRUE(PictureFormatOf(mt, &f));
    EXPECT_EQ(PictureBytes(f), LONG(l.data.size()));
    FrameConverter c;
    VideoFrame out;
    ASSERT_TRUE(c.Convert(f, l.data.data(), LONG(l.data.size()), &out));
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 4);
    const uint8_t* top = out.pixels.data();
    const uint8_t* bottom = out.pixels.data() + size_t(3) * size_t(out.stride);
    EXPECT_GT(top[2], 200) << "red of the top row";
    EXPECT_LT(top[0], 60);
    EXPECT_GT(bottom[0], 200) << "blue of the bottom row";
    EXPECT_LT(bottom[2], 60);
    EXPECT_EQ(top[3], 0xFF);
    // One byte short: refused.
    EXPECT_FALSE(c.Convert(f, l.data.data(), LONG(l.data.size()) - 1, &out));
}

// The two RGB32 cases differ only in the biHeight sign and in which memory rows hold red, so both
// orientations are covered.
INSTANTIATE_TEST_SUITE_P(Formats, Conversion,
                         ::testing::Values(Layout{"Rgb32BottomUp", MEDIASUBTYPE_RGB32, 32, 4, Rgb32(true)},
                                           Layout{"Rgb32TopDown", MEDIASUBTYPE_RGB32, 32, -4, Rgb32(false)},
                                           Layout{"I420", MEDIASUBTYPE_I420, 12, 4, Planar(false, false)},
                                           Layout{"YV12", MEDIASUBTYPE_YV12, 12, 4, Planar(true, false)},
                                           Layout{"NV12", MEDIASUBTYPE_NV12, 12, 4, Planar(false, true)},
                                           Layout{"YUY2", MEDIASUBTYPE_YUY2, 16, 4, Yuy2()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every column of a picture of any width is converted, the last ones of a
// row that holds no whole group of eight pixels too.
TEST(Conversion, EveryColumnOfAnyWidth) {
    // Widths such as 6, 12, 182 and 180 (22 groups of eight plus 4) leave a partial group of eight
    // at the end of a row, and the 6 rows of each picture are all checked.
    const struct {
        GUID subtype;
        WORD bits;
    } formats[] = {{MEDIASUBTYPE_I420, 12}, {MEDIASUBTYPE_NV12, 12}, {MEDIASUBTYPE_YUY2, 16}};
    for (const auto& format : formats) {
        for (const LONG width : {4, 6, 8, 12, 180, 182, 360}) {
            SCOPED_TRACE(std::to_string(width) + (format.bits == 16 ? " YUY2" : " 4:2:0"));
            const LONG height = 6;
            CMediaType mt = VideoTypeOf(format.subtype, width, height, format.bits);
            RawVideo f;
            ASSERT_TRUE(PictureFormatOf(mt, &f));
            // Mid grey: luminance 126, both chroma values 128.
            std::vector<uint8_t> data(size_t(PictureBytes(f)), 128);
            if (format.bits == 16) {
                // In YUY2 the even bytes are luminance, so the odd bytes stay at the 128 chroma
                // value.
                for (size_t i = 0; i < data.size(); i += 2) data[i] = 126;
            } else {
                // For 4:2:0 the first width*height bytes are the Y plane; all chroma after it
                // stays 128.
                std::fill(data.begin(), data.begin() + width * height, uint8_t(126));
            }
            FrameConverter c;
            VideoFrame out;
            ASSERT_TRUE(c.Convert(f, data.data(), LONG(data.size()), &out));
            // Rows are walked as exactly width*4 bytes apart, so a padded stride would misplace
            // every row after the first.
            ASSERT_EQ(out.stride, width * 4);
            int wrong = 0;
            for (LONG y = 0; y < height; ++y)
                for (LONG x = 0; x < width; ++x) {
                    const uint8_t* p = out.pixels.data() + size_t(y) * size_t(out.stride) + size_t(x) * 4;
                    // A pixel counts as wrong if any colour channel is more than 3 from 128 or its
                    // alpha is not opaque.
                    wrong += std::abs(int(p[0]) - 128) > 3 || std::abs(int(p[1]) - 128) > 3 ||
                             std::abs(int(p[2]) - 128) > 3 || p[3] != 0xFF;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// CheckMediaType returns S_OK for uncompressed RGB32, I420 and YUY2, the last also in a VideoInfo2
// block. It returns S_FALSE for a compressed subtype, a zero width or a non-video major type.
TEST(VideoRendererTypes, TakesUncompressedVideoOnly) {
    HRESULT hr = S_OK;
    // keep holds the filter's reference for the whole test; r is a plain pointer used to call the
    // class's own CheckMediaType.
    ComPtr<IBaseFilter> keep(
        static_cast<IBaseFilter*>(static_cast<CLumoVideoRenderer*>(CLumoVideoRenderer::CreateEnhanced(nullptr, &hr))));
    auto* r = static_cast<CLumoVideoRenderer*>(keep.get());
    struct Case {
        CMediaType mt;
        HRESULT expected;
    };
    CMediaType audio(&MEDIATYPE_Audio);
    const Case cases[] = {
        {VideoTypeOf(MEDIASUBTYPE_RGB32, 64, 48, 32), S_OK},
        {VideoTypeOf(MEDIASUBTYPE_I420, 64, 48, 12), S_OK},
        {VideoTypeOf(MEDIASUBTYPE_YUY2, 64, 48, 16, FORMAT_VideoInfo2), S_OK},
        {VideoTypeOf(MEDIASUBTYPE_H264, 64, 48, 24), S_FALSE},
        {VideoTypeOf(MEDIASUBTYPE_RGB32, 0, 48, 32), S_FALSE},
        {audio, S_FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(r->CheckMediaType(&c.mt), c.expected);
}

// A factory with the two interface families its class should answer for: enhanced (the Media
// Foundation style controls) and mixing (the VMR style controls).
struct ClassCase {
    const char* name;
    CUnknown* (*create)(IUnknown*, HRESULT*);
    bool enhanced;
    bool mixing;
};

class VideoRendererClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(VideoRendererClasses, OfferTheirControls) {
    const ClassCase& c = GetParam();
    HRESULT hr = S_OK;
    CUnknown* object = c.create(nullptr, &hr);
    ASSERT_TRUE(object);
    ComPtr<IBaseFilter> filter;
    // The raw CUnknown is queried without delegation to get the IBaseFilter that later queries go
    // through.
    object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
    ASSERT_TRUE(filter);
    EXPECT_EQ(bool(lumo::QueryAs<IMFGetService>(filter.get())), c.enhanced);
    EXPECT_EQ(bool(lumo::QueryAs<IEVRFilterConfig>(filter.get())), c.enhanced);
    EXPECT_EQ(bool(lumo::QueryAs<IMFVideoRenderer>(filter.get())), c.enhanced);
    EXPECT_EQ(bool(lumo::QueryAs<IVMRFilterConfig>(filter.get())), c.mixing);
    EXPECT_EQ(bool(lumo::QueryAs<IVMRWindowlessControl>(filter.get())), c.mixing);
    EXPECT_TRUE(lumo::QueryAs<IQualProp>(filter.get()));
    EXPECT_TRUE(lumo::QueryAs<IBasicVideo>(filter.get()));

    auto window = std::make_shared<TestWindowTarget>();
    HWND hwnd = RegisterWindowTarget(window);
    if (c.enhanced) {
        auto service = lumo::QueryAs<IMFGetService>(filter.get());
        ComPtr<IMFVideoDisplayControl> display;
        // A null service GUID is refused; only MR_VIDEO_RENDER_SERVICE yields the display control.
        EXPECT_EQ(service->GetService(GUID_NULL, IID_IMFVideoDisplayControl, display.PutVoid()),
                  MF_E_UNSUPPORTED_SERVICE);
        ASSERT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, display.PutVoid()), S_OK);
        // A handle never passed to RegisterWindowTarget is rejected; the registered hwnd is
        // accepted and read back unchanged.
        EXPECT_EQ(display->SetVideoWindow(reinterpret_cast<HWND>(uintptr_t(0x7777))), E_INVALIDARG);
        EXPECT_EQ(display->SetVideoWindow(hwnd), S_OK);
        HWND back = nullptr;
        display->GetVideoWindow(&back);
        EXPECT_EQ(back, hwnd);
        // A source rectangle with left 0.5 beyond right 0.2 is invalid; passing neither rectangle
        // is a pointer error instead.
        const MFVideoNormalizedRect bad{0.5f, 0, 0.2f, 1};
        EXPECT_EQ(display->SetVideoPosition(&bad, nullptr), E_INVALIDARG);
        EXPECT_EQ(display->SetVideoPosition(nullptr, nullptr), E_POINTER);
        EXPECT_EQ(display->SetAspectRatioMode(0), S_OK);
        // Nothing shown yet.
        BITMAPINFOHEADER header{};
        BYTE* dib = nullptr;
        DWORD size = 0;
        // No frame has been shown, so there is no current image to copy, yet RepaintVideo still
        // succeeds.
        EXPECT_EQ(display->GetCurrentImage(&header, &dib, &size, nullptr), VFW_E_WRONG_STATE);
        EXPECT_EQ(display->RepaintVideo(), S_OK);
        auto config = lumo::QueryAs<IEVRFilterConfig>(filter.get());
        EXPECT_EQ(config->SetNumberOfStreams(1), S_OK);
        // Zero streams is refused, while one is accepted.
        EXPECT_EQ(config->SetNumberOfStreams(0), E_INVALIDARG);
        auto renderer = lumo::QueryAs<IMFVideoRenderer>(filter.get());
        // Both null arguments are accepted, so the renderer keeps its own mixer and presenter.
        EXPECT_EQ(renderer->InitializeRenderer(nullptr, nullptr), S_OK);
    }
    if (c.mixing) {
        auto config = lumo::QueryAs<IVMRFilterConfig>(filter.get());
        // Windowless mode is stored and read back; a null clipping window is refused, and before
        // any frame GetCurrentImage reports the wrong state.
        EXPECT_EQ(config->SetRenderingMode(VMRMode_Windowless), S_OK);
        DWORD mode = 0;
        config->GetRenderingMode(&mode);
        EXPECT_EQ(mode, VMRMode_Windowless);
        auto windowless = lumo::QueryAs<IVMRWindowlessControl>(filter.get());
        EXPECT_EQ(windowless->SetAspectRatioMode(VMR_ARMODE_NONE), S_OK);
        EXPECT_EQ(windowless->SetVideoClippingWindow(nullptr), E_INVALIDARG);
        EXPECT_EQ(windowless->SetVideoClippingWindow(hwnd), S_OK);
        BYTE* dib = nullptr;
        EXPECT_EQ(windowless->GetCurrentImage(&dib), VFW_E_WRONG_STATE);
    }
    // The handle is unregistered while window is still alive, before the test's locals are
    // destroyed.
    UnregisterWindowTarget(hwnd);
}

// The name field becomes the test suffix, so failures read as Enhanced or Mixing.
INSTANTIATE_TEST_SUITE_P(Classes, VideoRendererClasses,
                         ::testing::Values(ClassCase{"Enhanced", &CLumoVideoRenderer::CreateEnhanced, true, false},
                                           ClassCase{"Mixing", &CLumoVideoRenderer::CreateMixing, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::video
