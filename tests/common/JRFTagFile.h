#pragma once
// A small finished JRF file that carries tags, and the two-step tag read the
// engine bridge does through IVideoTagQuery.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "IVideoTagQuery.h"
#include "JRFTestData.h"
#include "MemoryByteStream.h"
#include "muxfilter/JRFChunkWriter.h"

namespace lumo::test {

// Three tags: a PNG-kind picture with points, an empty one, a JPEG-kind
// picture with one hidden second.
inline std::vector<JRF_VideoTag> SampleTags() {
    std::vector<JRF_VideoTag> tags;
    tags.push_back(MakeTag(u"Title one", u"A description", u"Author", u"https://example.org/one", 10'000'000,
                           50'000'000, JRF_PICTURE_PNG, std::vector<uint8_t>(777, 0x5A), 4));
    tags.push_back(MakeTag(u"", u"", u"", u"", 60'000'000, 70'000'000, JRF_PICTURE_NONE, {}, 0));
    tags.push_back(MakeTag(u"\u6807\u9898", u"d", u"a", u"u", 80'000'000, 110'000'000, JRF_PICTURE_JPEG,
                           std::vector<uint8_t>(40, 0xD8), 3));
    return tags;
}

// Two seconds (or `packets` frames) of video packets at 25 frames per second with the tags.
inline void WriteTagFile(const std::filesystem::path& file, const std::vector<JRF_VideoTag>& tags, int packets = 50) {
    MemoryByteStream sink;
    CJRFChunkWriter writer(&sink);
    ASSERT_EQ(writer.Begin(), 0);
    ASSERT_EQ(writer.AddStreamChunk(VideoDesc(400'000, 500'000, {0x01, 0x64, 0x00, 0x1F}), 0), 0);
    for (const JRF_VideoTag& t : tags) ASSERT_EQ(writer.AddAttachment(t), 0);
    ASSERT_EQ(writer.WriteHeadChunks(), 0);
    const std::vector<uint8_t> payload(64, 0x11);
    for (int i = 0; i < packets; ++i)
        ASSERT_EQ(writer.WritePacket(0, i % 25 == 0 ? 1 : 0, int64_t(i) * 400'000, payload.data(), 64), 0);
    ASSERT_EQ(writer.Finalize(), 0);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes.data()), std::streamsize(sink.bytes.size()));
}

// The count, then per tag a first call for the lengths and a second one into
// buffers of those lengths. A failed index is skipped.
inline std::vector<std::unique_ptr<JRF_VideoTag>> ReadTagsInTwoSteps(IVideoTagQuery* query) {
    std::vector<std::unique_ptr<JRF_VideoTag>> out;
    uint32_t count = 0;
    query->GetTagCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
        auto tag = std::make_unique<JRF_VideoTag>();
        if (FAILED(query->GetTag(i, tag.get()))) continue;
        tag->points = std::make_unique<VideoTagPoint[]>(size_t(tag->pointCount));
        tag->picture = std::make_unique<uint8_t[]>(tag->pictureLength);
        if (FAILED(query->GetTag(i, tag.get()))) continue;
        out.push_back(std::move(tag));
    }
    return out;
}

}  // namespace lumo::test
