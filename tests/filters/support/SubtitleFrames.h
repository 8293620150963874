#pragma once
// What the subtitle filter tests share: a YV12/I420 video type, scripted
// frames, and where an output frame differs from the frame that went in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/FilterHarness.h"

namespace lumo::test {

inline constexpr int kFrameWidth = 160, kFrameHeight = 120;
inline constexpr uint32_t kFrameBytes = kFrameWidth * kFrameHeight * 3 / 2;

inline CMediaType PlanarVideoType(const GUID& subtype = MEDIASUBTYPE_YV12) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(kFrameBytes);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = UNITS / 10;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = kFrameWidth;
    vih->bmiHeader.biHeight = kFrameHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biCompression = subtype.Data1;
    vih->bmiHeader.biSizeImage = kFrameBytes;
    return mt;
}

// Frames at the given times (100 ns), each 100 ms long.
inline std::vector<SampleSpec> FramesAt(const std::vector<REFERENCE_TIME>& times) {
    std::vector<SampleSpec> v;
    for (REFERENCE_TIME t : times) v.push_back({t, t + UNITS / 10, kFrameBytes, true, false});
    return v;
}

// The bytes frame n of a script pin with `seed` carries.
inline std::vector<uint8_t> InputFrame(uint8_t seed, size_t n) {
    std::vector<uint8_t> bytes(kFrameBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PayloadByte(seed, n, i);
    return bytes;
}

// Luma rows where two frames differ.
inline std::vector<int> ChangedLumaRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<int> rows;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const size_t i = size_t(y) * kFrameWidth + size_t(x);
            if (i < a.size() && i < b.size() && a[i] != b[i]) {
                rows.push_back(y);
                break;
            }
        }
    return rows;
}

enum class Place { None, Top, Bottom };
// Where a frame's luma changed: nowhere, only in the top half, only in the bottom half.
inline Place ChangedHalf(const std::vector<uint8_t>& out, const std::vector<uint8_t>& in) {
    const std::vector<int> rows = ChangedLumaRows(out, in);
    if (rows.empty()) return Place::None;
    if (rows.back() < kFrameHeight / 2) return Place::Top;
    if (rows.front() >= kFrameHeight / 2) return Place::Bottom;
    return Place::None;
}

inline std::filesystem::path WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

#ifdef LUMO_QUARTZ_MODULE
// Runs frames at the times (seed 7) through the filter in a harness; what
// the sink received.
inline std::vector<SinkSample> BurnFrames(IBaseFilter* filter, const std::vector<REFERENCE_TIME>& times,
                                          const GUID& subtype = MEDIASUBTYPE_YV12) {
    SinkOptions sink;
    sink.keepBytes = true;
    FilterHarness h(filter, sink);
    PinPlan plan;
    plan.type = PlanarVideoType(subtype);
    plan.samples = FramesAt(times);
    plan.seed = 7;
    EXPECT_EQ(h.SetInput(std::move(plan)), S_OK);
    EXPECT_TRUE(h.RunToEnd());
    std::vector<SinkSample> out = h.Outputs();
    EXPECT_EQ(out.size(), times.size());
    return out;
}
#endif

inline std::vector<std::vector<uint8_t>> OutputBytes(const std::vector<SinkSample>& samples) {
    std::vector<std::vector<uint8_t>> out;
    for (const SinkSample& s : samples) out.push_back(s.bytes);
    return out;
}

}  // namespace lumo::test
