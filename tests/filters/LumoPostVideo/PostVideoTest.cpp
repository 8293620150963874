// The post-video plug-in in a graph: scaling to sizes across the range in
// every picture format it takes, pass-through without a size, and the
// picture grab (header, pixels, too-small buffers, timeouts).
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "../LumoSoundFilter/PluginChain.h"
#include "IPostVideoControl.h"
#include "filters/LumoPostVideo/PostVideo.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace lumo::test {
namespace {

using lumo::video::RawVideo;

ComPtr<IBaseFilter> NewPostVideo() {
    // The module handle is a function-level static, so the plug-in module is loaded once on the
    // first call and every later filter in the test process is created from that same handle.
    static HMODULE module = LoadModule(LUMO_POSTVIDEO_MODULE);
    return CreateFrom<IBaseFilter>(module, CLSID_LumoPostVideo);
}

// A VIDEOINFOHEADER type; RGB is bottom-up unless topDown.
CMediaType Picture(const GUID& subtype, int w, int h, bool topDown = false) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->rcSource = vih->rcTarget = RECT{0, 0, w, h};
    // 400000 units of 100 ns is one 40 ms frame, the same step Frames uses for its sample times.
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = w;
    // A negative height marks a top-down bitmap, following the BITMAPINFOHEADER sign convention.
    vih->bmiHeader.biHeight = topDown ? -h : h;
    vih->bmiHeader.biPlanes = 1;
    // ParsePicture runs before either size field is written, and the image size it derives is then
    // stored as both biSizeImage and the sample size, which Frames later uses as the buffer size.
    RawVideo f;
    EXPECT_TRUE(lumo::video::ParsePicture(mt, &f));
    vih->bmiHeader.biSizeImage = DWORD(f.imageSize);
    mt.SetSampleSize(ULONG(f.imageSize));
    return mt;
}

struct Rgb {
    int r, g, b;
};
// The four quadrants of the test picture: top left, top right, bottom left, bottom right.
const Rgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 40, 210}, {230, 230, 230}};

// Top-down BGRA pixels of the quadrant picture.
std::vector<uint8_t> QuadrantBgra(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows in the lower half add 2 and columns in the right half add 1. At 320x240, pixel
            // (200, 50) gets index 1, top right. For odd sizes h / 2 rounds down, so the lower and
            // right quadrants take the extra row or column.
            const Rgb& c = kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The bytes go in B, G, R, A order, with alpha always opaque.
            p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
        }
    return px;
}

// Top-down BGRA pixels in the layout of a media type, laid out by hand for
// the planar YUV types (Y, then U and V or V and U, chroma rounded up).
std::vector<uint8_t> Encode(const CMediaType& mt, const std::vector<uint8_t>& bgra) {
    RawVideo f;
    EXPECT_TRUE(lumo::video::ParsePicture(mt, &f));
    std::vector<uint8_t> out(size_t(f.imageSize));
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Chroma planes round up, so a 637x357 picture has 319x179 chroma planes.
    const int w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // For planar 4:2:0 the plane offsets are laid out by hand. At 320x240 the second plane starts
    // at 76800 and the third at 96000. YV12 stores V before U, so the U pointer that libswscale
    // expects in planes[1] is given the third plane.
    if (f.format->pixel == AV_PIX_FMT_YUV420P) {
        const bool yv12 = mt.subtype == MEDIASUBTYPE_YV12;
        uint8_t* y = out.data();
        uint8_t* second = y + size_t(w) * size_t(h);
        uint8_t* third = second + size_t(cw) * size_t(ch);
        planes[0] = y, planes[1] = yv12 ? third : second, planes[2] = yv12 ? second : third;
        strides[0] = w, strides[1] = strides[2] = cw;
    } else {
        // Other formats get tightly packed planes from av_image_fill_arrays, because the alignment
        // is 1.
        av_image_fill_arrays(planes, strides, out.data(), f.format->pixel, w, h, 1);
        // For bottom-up types, plane 0 is pointed at the last row and its stride is negated, so
        // top-down source rows land bottom-up. At 64x48 RGB32 the start is 47 * 256 bytes in, with
        // stride -256.
        if (f.bottomUp) planes[0] += ptrdiff_t(h - 1) * strides[0], strides[0] = -strides[0];
    }
    const uint8_t* src[4] = {bgra.data()};
    const int srcStrides[4] = {w * 4};
    // Source and destination have the same size, so only the pixel format changes. Point sampling
    // avoids blending across the quadrant edges.
    media::ScalerPtr sws(sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, f.format->pixel, SWS_POINT | SWS_ACCURATE_RND,
                                        nullptr, nullptr, nullptr));
    sws_scale(sws.get(), src, srcStrides, 0, h, planes, strides);
    return out;
}

// Each sample comes from picture(n) and is stamped n * 40 ms to (n + 1) * 40 ms as a sync point.
// Returning false at n >= count ends the stream, so a count of 0 sends no samples.
PinPlan Frames(const CMediaType& type, int count, std::function<std::vector<uint8_t>(int)> picture) {
    PinPlan plan;
    plan.type = type;
    // The buffer size comes from the type's sample size, which Picture set to the same image size
    // Encode produces.
    plan.bufferSize = LONG(type.lSampleSize);
    plan.fill = [count, picture](ScriptPin&, int64_t n, IMediaSample* sample) {
        if (n >= count) return false;
        const std::vector<uint8_t> bytes = picture(n);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        sample->SetActualDataLength(LONG(bytes.size()));
        REFERENCE_TIME s = n * 400000LL, e = s + 400000LL;
        sample->SetTime(&s, &e);
        sample->SetSyncPoint(TRUE);
        return true;
    };
    return plan;
}

// Sets keepBytes so the recording sink stores each sample's bytes for later comparison.
SinkOptions KeepBytes() {
    SinkOptions o;
    o.keepBytes = true;
    o.majorType = MEDIATYPE_Video;
    return o;
}

// The grab of the picture last delivered: header checked, pixels returned.
std::vector<uint8_t> Grab(IPostVideoControl* control, int w, int h) {
    BITMAPINFOHEADER header{};
    EXPECT_EQ(control->GetCurrentImageHeader(2000, &header, 0), S_OK);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, w);
    EXPECT_EQ(header.biHeight, -h);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biSizeImage, DWORD(w) * DWORD(h) * 4);
    std::vector<uint8_t> px(header.biSizeImage);
    LONG size = LONG(px.size());
    EXPECT_EQ(control->GetCurrentImagePixels(px.data(), &size), S_OK);
    EXPECT_EQ(size, LONG(px.size()));
    return px;
}

struct ScaleCase {
    const char* name;
    GUID subtype;
    // A 0, 0 pair makes the test expect the input size of 320x240 back at the output.
    int width, height;  // wanted; 0, 0: no size set
};

class PostVideoScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PostVideoScale, DeliversTheRequestedSizeWithThePicture) {
    const ScaleCase c = GetParam();
    const int inW = 320, inH = 240;
    // A zero wanted width or height keeps the input dimension, so the unscaled cases expect
    // 320x240.
    const int outW = c.width ? c.width : inW, outH = c.height ? c.height : inH;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    ASSERT_TRUE(control);
    ASSERT_EQ(control->SetOutputSize(c.width, c.height), S_OK);
    const CMediaType in = Picture(c.subtype, inW, inH);
    const std::vector<uint8_t> picture = Encode(in, QuadrantBgra(inW, inH));
    // All three frames carry the same encoded picture, so the last sample and the grab can be
    // compared against it.
    PluginChain chain(filter.get(), {Frames(in, 3, [&](int) { return picture; })}, KeepBytes());
    ASSERT_EQ(chain.Connect(), S_OK);

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain.Sink()->InputPin()->ConnectionMediaType(&mt), S_OK);
    CMediaType out(mt);
    FreeMediaType(mt);
    RawVideo f;
    ASSERT_TRUE(lumo::video::ParsePicture(out, &f));
    EXPECT_EQ(out.subtype, c.subtype);
    EXPECT_EQ(f.width, outW);
    EXPECT_EQ(f.height, outH);
    // Only RGB32 is expected to come out bottom-up, matching the bottom-up RGB that Picture builds
    // by default.
    EXPECT_EQ(f.bottomUp, c.subtype == MEDIASUBTYPE_RGB32);

    ASSERT_TRUE(chain.RunToEnd());
    const auto samples = chain.Sink()->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (const SinkSample& s : samples) EXPECT_EQ(s.bytes.size(), size_t(f.imageSize));
    // Without a size set, the filter must pass the input bytes through unchanged.
    if (!c.width) {
        EXPECT_EQ(samples.back().bytes, picture);  // passed as it came
    }

    // The right quadrant colour at each quadrant's centre.
    const std::vector<uint8_t> px = Grab(control.get(), outW, outH);
    for (int q = 0; q < 4; ++q) {
        // Samples are taken at the quarter points. At 640x360, quadrant 3 is read at (480, 270).
        // The tolerance of 12 allows for the YUV round trip and scaling filters near the edges.
        const int x = (q % 2 ? 3 : 1) * outW / 4, y = (q / 2 ? 3 : 1) * outH / 4;
        const uint8_t* p = &px[(size_t(y) * size_t(outW) + size_t(x)) * 4];
        // The grab is BGRA, so byte 2 holds red and byte 0 holds blue.
        EXPECT_NEAR(p[2], kQuadrants[q].r, 12) << "quadrant " << q;
        EXPECT_NEAR(p[1], kQuadrants[q].g, 12) << "quadrant " << q;
        EXPECT_NEAR(p[0], kQuadrants[q].b, 12) << "quadrant " << q;
    }
}

// The cases cover odd sizes (637x357 for YV12), even sizes that are not multiples of 16, a tiny
// 16x16, and 1920x1080. Each case name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Sizes, PostVideoScale,
                         ::testing::Values(ScaleCase{"i420_640x360", MEDIASUBTYPE_I420, 640, 360},
                                           ScaleCase{"i420_638x358", MEDIASUBTYPE_I420, 638, 358},
                                           ScaleCase{"i420_16x16", MEDIASUBTYPE_I420, 16, 16},
                                           ScaleCase{"i420_1920x1080", MEDIASUBTYPE_I420, 1920, 1080},
                                           ScaleCase{"i420_unscaled", MEDIASUBTYPE_I420, 0, 0},
                                           ScaleCase{"yv12_637x357", MEDIASUBTYPE_YV12, 637, 357},
                                           ScaleCase{"nv12_638x358", MEDIASUBTYPE_NV12, 638, 358},
                                           ScaleCase{"yuy2_640x360", MEDIASUBTYPE_YUY2, 640, 360},
                                           ScaleCase{"rgb32_1920x1080", MEDIASUBTYPE_RGB32, 1920, 1080},
                                           ScaleCase{"rgb32_unscaled", MEDIASUBTYPE_RGB32, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The input is 720x576 with a 16:9 picture aspect. A scaled output expects the aspect to be its
// own width to height reduced: 1024x576 gives 16:9 and 638x358 gives 319:179. The unscaled case
// keeps 16:9.
TEST(PostVideo, ScaledVideoInfo2HasSquarePixelsAtTheNewSize) {
    CMediaType in(&MEDIATYPE_Video);
    in.SetSubtype(&MEDIASUBTYPE_I420);
    in.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(in.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 720;
    vih->bmiHeader.biHeight = 576;
    vih->dwPictAspectRatioX = 16;
    vih->dwPictAspectRatioY = 9;
    in.SetSampleSize(720 * 576 * 3 / 2);
    struct Case {
        LONG w, h;
        DWORD ax, ay;
    };
    for (const Case& c : {Case{1024, 576, 16, 9}, Case{638, 358, 319, 179}, Case{0, 0, 16, 9}}) {
        auto filter = NewPostVideo();
        ASSERT_TRUE(filter);
        ASSERT_EQ(lumo::QueryAs<IPostVideoControl>(filter.get())->SetOutputSize(c.w, c.h), S_OK);
        // No frames are sent, because only the negotiated output type is inspected.
        PluginChain chain(filter.get(), {Frames(in, 0, [](int) { return std::vector<uint8_t>(); })}, KeepBytes());
        ASSERT_EQ(chain.Connect(), S_OK) << c.w;
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(chain.Sink()->InputPin()->ConnectionMediaType(&mt), S_OK);
        CMediaType out(mt);
        FreeMediaType(mt);
        ASSERT_EQ(out.formattype, FORMAT_VideoInfo2);
        const auto* o = reinterpret_cast<const VIDEOINFOHEADER2*>(out.Format());
        EXPECT_EQ(o->bmiHeader.biWidth, c.w ? c.w : 720);
        EXPECT_EQ(o->bmiHeader.biHeight, c.h ? c.h : 576);
        EXPECT_EQ(o->dwPictAspectRatioX, c.ax) << c.w;
        EXPECT_EQ(o->dwPictAspectRatioY, c.ay) << c.w;
    }
}

TEST(PostVideo, RefusesBadSizes) {
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    // These sizes must be refused: a negative size, exactly one side zero, and either side above
    // 8192. After that, 0, 0 is accepted and means no size.
    for (auto [w, h] : {std::pair{-1, 10}, {10, 0}, {0, 10}, {8193, 100}, {100, 8193}})
        EXPECT_EQ(control->SetOutputSize(w, h), E_INVALIDARG) << w << "x" << h;
    EXPECT_EQ(control->SetOutputSize(0, 0), S_OK);
}

// Frame n of the numbered RGB pattern: blue = n, green = row, red = column
// (top-down coordinates).
std::vector<uint8_t> NumberedBgra(int n, int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The uint8_t casts wrap at 256, but at 64x48 every row and column value stays
            // distinct.
            p[0] = uint8_t(n), p[1] = uint8_t(y), p[2] = uint8_t(x), p[3] = 255;
        }
    return px;
}

TEST(PostVideoGrab, ReturnsExactlyTheFrameLastDeliveredTopDown) {
    const int w = 64, h = 48, count = 8;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    // The input is bottom-up and unscaled, so the grab has to flip the rows to return them
    // top-down.
    const CMediaType in = Picture(MEDIASUBTYPE_RGB32, w, h);  // bottom-up
    PluginChain chain(filter.get(), {Frames(in, count, [&](int n) { return Encode(in, NumberedBgra(n, w, h)); })},
                      KeepBytes());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<uint8_t> px = Grab(control.get(), w, h);
    // The grab must equal frame count - 1 (frame 7) in top-down order.
    EXPECT_EQ(px, NumberedBgra(count - 1, w, h));
    // The same bytes the sink got last, rows turned top-down.
    const std::vector<uint8_t> last = chain.Sink()->Samples().back().bytes;
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(&px[size_t(y) * w * 4], &last[size_t(h - 1 - y) * w * 4], size_t(w) * 4), 0) << y;
}

// One frame's duration, which OneFramePerSeek also uses to turn a seek start into a frame number.
constexpr REFERENCE_TIME kSeekFrame = 400000;

// A seekable picture source's plan: one numbered frame after each start or
// seek, then it holds, as a paused preview shows one picture.
PinPlan OneFramePerSeek(const CMediaType& type, int count, std::function<std::vector<uint8_t>(int)> picture) {
    auto fill = [picture](ScriptPin& pin, int64_t n, IMediaSample* sample) {
        // After the first sample, the fill waits until a stop is requested and then ends the
        // stream, so each start or seek yields exactly one frame.
        if (n > 0) {
            while (!pin.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        }
        // The frame number comes from the seek start: a seek to 7 * 400000 sends frame 7, stamped
        // from 2800000 to 3200000.
        const int frame = int(pin.SeekStart() / kSeekFrame);
        const std::vector<uint8_t> bytes = picture(frame);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        sample->SetActualDataLength(LONG(bytes.size()));
        pin.StampSample(sample, frame * kSeekFrame, (frame + 1) * kSeekFrame);
        sample->SetSyncPoint(TRUE);
        return true;
    };
    return FillPlan(type, LONG(type.lSampleSize), fill, count * kSeekFrame, 2);
}

TEST(PostVideoGrab, GivesTheFrameAtEachSeekTarget) {
    const int w = 48, h = 32, count = 20;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    // The output is scaled to twice the input size, 96x64.
    ASSERT_EQ(control->SetOutputSize(96, 64), S_OK);
    const CMediaType in = Picture(MEDIASUBTYPE_RGB32, w, h);
    // Frame n: every pixel's blue is 10 n.
    auto numbered = [&](int n) { return Encode(in, std::vector<uint8_t>(size_t(w) * h * 4, uint8_t(10 * n))); };
    auto graph = NewGraph();
    auto* source = new ScriptSource({OneFramePerSeek(in, count, numbered)});
    // sourceRef holds the COM reference that keeps the source alive, while the raw pointer is kept
    // only to reach its pin.
    ComPtr<IBaseFilter> sourceRef(source);
    ScriptPin* out = source->Pin();
    ComPtr<IBaseFilter> sink(new RecordingSink());
    graph->AddFilter(sourceRef.get(), u"source");
    graph->AddFilter(filter.get(), u"post-video");
    graph->AddFilter(sink.get(), u"sink");
    ASSERT_EQ(graph->ConnectDirect(out, FilterHarness::PinOf(filter.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FilterHarness::PinOf(filter.get(), PINDIR_OUTPUT).get(),
                                   FilterHarness::PinOf(sink.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    auto seeking = lumo::QueryAs<IMediaSeeking>(graph.get());
    ASSERT_EQ(lumo::QueryAs<IMediaControl>(graph.get())->Run(), S_OK);
    // The targets jump forward and back to check that each seek, not delivery order, decides the
    // picture. Seeking to 13, for example, expects blue 130 in every pixel.
    for (int target : {0, 7, 13, 2, 19}) {
        REFERENCE_TIME at = target * kSeekFrame;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK) << target;
        const std::vector<uint8_t> px = Grab(control.get(), 96, 64);
        ASSERT_EQ(px.size(), size_t(96 * 64 * 4));
        for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], 10 * target) << "seek " << target << " byte " << i;
    }
    lumo::QueryAs<IMediaControl>(graph.get())->Stop();
}

TEST(PostVideoGrab, NumberedYuvFramesGiveTheLastOne) {
    const int w = 32, h = 24, count = 6;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    ASSERT_EQ(control->SetOutputSize(64, 48), S_OK);
    const CMediaType in = Picture(MEDIASUBTYPE_I420, w, h);
    auto grey = [&](int n) {
        // Each frame is a flat grey of 30 + 35 n, so the last of six frames is 205. The tolerance
        // of 3 covers the YUV round trip and scaling.
        std::vector<uint8_t> bgra(size_t(w) * h * 4, uint8_t(30 + 35 * n));
        return Encode(in, bgra);
    };
    PluginChain chain(filter.get(), {Frames(in, count, grey)}, KeepBytes());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<uint8_t> px = Grab(control.get(), 64, 48);
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_NEAR(px[i], 30 + 35 * (count - 1), 3) << i;
        // Alpha in the grab is expected to be fully opaque.
        ASSERT_EQ(px[i + 3], 255) << i;
    }
}

TEST(PostVideoGrab, TooSmallBufferGivesTheNeededLength) {
    const int w = 40, h = 30;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    const CMediaType in = Picture(MEDIASUBTYPE_I420, w, h);
    // The default sink options are used here, because only the grab is checked.
    PluginChain chain(filter.get(), {Frames(in, 2, [&](int) { return Encode(in, QuadrantBgra(w, h)); })});
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    BITMAPINFOHEADER header{};
    ASSERT_EQ(control->GetCurrentImageHeader(2000, &header, 0), S_OK);
    // At 40x30 the grab needs 4800 bytes.
    const LONG needed = w * h * 4;
    std::vector<uint8_t> px(static_cast<size_t>(needed));
    // A size of 0 (with a null buffer), 40, or 4799 must each fail with ERROR_INSUFFICIENT_BUFFER
    // and report 4800 back through size.
    for (LONG given : {LONG(0), LONG(40), needed - 1}) {
        LONG size = given;
        EXPECT_EQ(control->GetCurrentImagePixels(given ? px.data() : nullptr, &size),
                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            << given;
        EXPECT_EQ(size, needed) << given;
    }
    LONG size = needed;
    // A null buffer with a large enough size, or a null size or header pointer, must give
    // E_POINTER.
    EXPECT_EQ(control->GetCurrentImagePixels(nullptr, &size), E_POINTER);
    EXPECT_EQ(control->GetCurrentImagePixels(px.data(), nullptr), E_POINTER);
    EXPECT_EQ(control->GetCurrentImageHeader(10, nullptr, 0), E_POINTER);
}

TEST(PostVideoGrab, TimesOutWithoutAFrameAndWaitsForOne) {
    const int w = 32, h = 24;
    auto filter = NewPostVideo();
    ASSERT_TRUE(filter);
    auto control = lumo::QueryAs<IPostVideoControl>(filter.get());
    BITMAPINFOHEADER header{};
    // A new filter that has never received a frame times out on the header after waiting 20, and
    // refuses to give pixels with VFW_E_WRONG_STATE.
    EXPECT_EQ(control->GetCurrentImageHeader(20, &header, 0), VFW_E_TIMEOUT);
    LONG size = 1 << 20;
    std::vector<uint8_t> px(static_cast<size_t>(size));
    EXPECT_EQ(control->GetCurrentImagePixels(px.data(), &size), VFW_E_WRONG_STATE);

    const CMediaType in = Picture(MEDIASUBTYPE_I420, w, h);
    PluginChain chain(filter.get(), {Frames(in, 2, [&](int) { return Encode(in, QuadrantBgra(w, h)); })});
    ASSERT_EQ(chain.Connect(), S_OK);
    // A grab that starts before the first frame gets it when it comes.
    auto waiting = std::async(std::launch::async, [&] {
        BITMAPINFOHEADER got{};
        return std::pair{control->GetCurrentImageHeader(20000, &got, 0), got.biWidth};
    });
    ASSERT_TRUE(chain.RunToEnd());
    const auto [hr, width] = GetOrDie(waiting, "waiting grab");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(width, w);
    // Stopping forgets the picture.
    ASSERT_EQ(chain.Stop(), S_OK);
    EXPECT_EQ(control->GetCurrentImageHeader(20, &header, 0), VFW_E_TIMEOUT);
}

}  // namespace
}  // namespace lumo::test
