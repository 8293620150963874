// GetJRFInfoInterface through the loaded module: the tags of a JRF file in
// the two steps the engine bridge takes, the streams, and refusals.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mediainfo/LumoMediaInfo.h"
#include "platform/DebugOutput.h"
#include "tests/common/JRFTagFile.h"
#include "tests/common/TagExpect.h"

namespace fs = std::filesystem;

namespace {

fs::path Scratch(const std::string& name) {
    // The static is set up once per process. All tests share one folder named after the process
    // id, cleared at first use, so parallel test processes do not collide.
    static const fs::path dir = [] {
        const char* base = std::getenv("LUMO_TEST_TMP");
        fs::path d = base && *base ? base : fs::temp_directory_path();
        d /= "jrfinfo-" + std::to_string(getpid());
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir / name;
}

PFN_GetJRFInfoInterface Entry() {
    // The module is loaded on first use and kept for the whole process. A failed load or a missing
    // symbol gives nullptr, and the tests report that through dlerror.
    static void* handle = dlopen(LUMO_MEDIAINFO_MODULE, RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<PFN_GetJRFInfoInterface>(dlsym(handle, "GetJRFInfoInterface")) : nullptr;
}

// The result code and both interfaces of one call to the entry point.
struct Opened {
    int result = 0;
    lumo::ComPtr<IJRFDemuxFilter> demux;
    lumo::ComPtr<IVideoTagQuery> query;
};

Opened Open(const fs::path& file) {
    Opened o;
    IJRFDemuxFilter* demux = nullptr;
    IVideoTagQuery* query = nullptr;
    // The module's debug output is muted for the call only. The earlier hook is restored right
    // after, so later tests see their own output.
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    // Callers assert Entry() first; a null entry here would be called without a check.
    o.result = Entry()(lumo::Utf8ToUtf16(file.string()).c_str(), &demux, &query);
    lumo::SetDebugOutputHook(hook);
    // The ComPtrs take the references the entry point returned. A refused file leaves both
    // pointers null, and the tests check that.
    o.demux.Attach(demux);
    o.query.Attach(query);
    return o;
}

TEST(JRFInfo, TagsReadInTwoStepsEqualTheWrittenOnes) {
    ASSERT_TRUE(Entry()) << dlerror();
    const std::vector<JRF_VideoTag> tags = lumo::test::SampleTags();
    const fs::path file = Scratch("tags.jrf");
    lumo::test::WriteTagFile(file, tags);
    Opened o = Open(file);
    ASSERT_EQ(o.result, kJRFInfoReady);
    ASSERT_TRUE(o.demux && o.query);
    // Reads each tag the way the engine bridge does: once for the lengths, then again with buffers
    // of those sizes.
    const auto read = lumo::test::ReadTagsInTwoSteps(o.query.get());
    ASSERT_EQ(read.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(i);
        lumo::test::ExpectSameTag(*read[i], tags[i]);
    }
    uint32_t streams = 0;
    int64_t duration = 0;
    EXPECT_EQ(o.demux->GetStreamCount(&streams), S_OK);
    EXPECT_EQ(streams, 1u);
    EXPECT_EQ(o.demux->GetDuration(&duration), S_OK);
    EXPECT_NEAR(double(duration), 2e7, 4e5);
    // Both interfaces are one object.
    lumo::ComPtr<IVideoTagQuery> again;
    // QueryInterface from the demux must give back the same pointer the entry point returned as
    // the query.
    EXPECT_EQ(o.demux->QueryInterface(IID_IVideoTagQuery, again.PutVoid()), S_OK);
    EXPECT_EQ(again.get(), o.query.get());
}

// The first step gives lengths only; buffers smaller than the tag's data
// are refused and the record keeps what it had.
TEST(JRFInfo, TheSecondStepNeverWritesPastTheCallersBuffers) {
    ASSERT_TRUE(Entry());
    const fs::path file = Scratch("small.jrf");
    lumo::test::WriteTagFile(file, lumo::test::SampleTags());
    Opened o = Open(file);
    ASSERT_EQ(o.result, kJRFInfoReady);

    // Default-constructed, the record has no buffers, so GetTag only reports the lengths the
    // second step needs.
    JRF_VideoTag first;
    ASSERT_EQ(o.query->GetTag(0, &first), S_OK);
    EXPECT_EQ(first.pictureLength, 777u);
    EXPECT_EQ(first.pointCount, 4);
    EXPECT_EQ(first.picture, nullptr);
    EXPECT_EQ(first.points, nullptr);

    struct Case {
        const char* name;
        // pictureRoom and pointRoom set both the buffer size and the length field the caller
        // passes. They are one below, equal to, or above the 777 bytes and 4 points reported.
        uint32_t pictureRoom;  // 0: no picture buffer
        int32_t pointRoom;     // -1: no point buffer
        HRESULT result;
    };
    const Case cases[] = {
        {"picture one byte short", 776, -1, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"points one short", 0, 3, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"only the points", 0, 4, S_OK},
        {"only the picture", 777, -1, S_OK},
        {"more room than needed", 1000, 10, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JRF_VideoTag tag;
        // The sentinel title shows whether a refused call left the record untouched.
        tag.title = u"kept";
        if (c.pictureRoom) {
            tag.picture = std::make_unique<uint8_t[]>(c.pictureRoom);
            tag.pictureLength = c.pictureRoom;
        }
        if (c.pointRoom >= 0) {
            tag.points = std::make_unique<VideoTagPoint[]>(size_t(c.pointRoom));
            tag.pointCount = c.pointRoom;
        }
        EXPECT_EQ(o.query->GetTag(0, &tag), c.result);
        // On refusal the length fields keep the caller's values and are not replaced by the needed
        // sizes.
        if (FAILED(c.result)) {
            EXPECT_EQ(tag.title, u"kept");
            EXPECT_EQ(tag.pictureLength, c.pictureRoom);
            continue;
        }
        EXPECT_EQ(tag.pictureLength, 777u);
        EXPECT_EQ(tag.pointCount, 4);
        // The last picture byte and the last point are checked, so a fill that is one short or
        // lands elsewhere shows up.
        if (c.pictureRoom) { EXPECT_EQ(tag.picture[776], 0x5A); }
        if (c.pointRoom > 0) { EXPECT_EQ(tag.points[3].x, 53); }
    }
    JRF_VideoTag tag;
    // Index 3 is out of range for this sample, and the null pointers must be rejected rather than
    // dereferenced.
    EXPECT_EQ(o.query->GetTag(3, &tag), E_INVALIDARG);
    EXPECT_EQ(o.query->GetTag(0, nullptr), E_POINTER);
    EXPECT_EQ(o.query->GetTagCount(nullptr), E_POINTER);
}

TEST(JRFInfo, AFileWithoutTagsHasNone) {
    ASSERT_TRUE(Entry());
    const fs::path file = Scratch("none.jrf");
    lumo::test::WriteTagFile(file, {});
    Opened o = Open(file);
    ASSERT_EQ(o.result, kJRFInfoReady);
    // 99 is preset so the test can tell a count of zero was written and not left unchanged.
    uint32_t count = 99;
    EXPECT_EQ(o.query->GetTagCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// Anything but a finished JRF file: a negative code and no interfaces.
TEST(JRFInfo, OtherFilesAreRefused) {
    ASSERT_TRUE(Entry());
    const fs::path text = Scratch("text.jrf");
    // The refused inputs are a text file, an empty file, a file cut to half its length, and a path
    // that does not exist.
    std::ofstream(text) << "not a film\n";
    const fs::path empty = Scratch("empty.jrf");
    std::ofstream{empty};
    const fs::path cut = Scratch("cut.jrf");
    lumo::test::WriteTagFile(cut, lumo::test::SampleTags());
    fs::resize_file(cut, fs::file_size(cut) / 2);
    for (const fs::path& file : {text, empty, cut, Scratch("missing.jrf")}) {
        SCOPED_TRACE(file.filename().string());
        Opened o = Open(file);
        EXPECT_LT(o.result, 0);
        EXPECT_FALSE(o.demux);
        EXPECT_FALSE(o.query);
    }
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    // A non-null sentinel shows the entry point clears the out pointer even when it refuses the
    // call.
    IVideoTagQuery* query = reinterpret_cast<IVideoTagQuery*>(0x1);
    EXPECT_EQ(Entry()(nullptr, nullptr, &query), E_POINTER);
    EXPECT_EQ(query, nullptr);
    // An empty path is expected to give E_INVALIDARG even when both out pointers are null.
    EXPECT_EQ(Entry()(u"", nullptr, nullptr), E_INVALIDARG);
    lumo::SetDebugOutputHook(hook);
}

}  // namespace
