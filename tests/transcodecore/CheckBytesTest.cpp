// Recognising sources by their first bytes: the string notation, the reads
// it asks for, every container of the catalogue on files made by ffmpeg,
// and reading through a file reader in the graph.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramCatalogue.h"
#include "platform/DebugOutput.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/JRFTagFile.h"
#include "transcodecore/CheckBytes.h"
#include "transcodecore/MainGraph.h"

namespace {

using lumo::CheckByteSource;
using lumo::FilterConfig;
using lumo::FilterMap;

// A zero-filled buffer of size bytes that begins with the given values, e.g. Bytes({1, 2}) is 1, 2
// and then 30 zeros.
std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t size = 32) {
    std::vector<uint8_t> b(size, 0);
    size_t i = 0;
    for (int v : values) b[i++] = uint8_t(v);
    return b;
}

TEST(CheckBytes, HexToBytes) {
    const struct {
        std::u16string text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {u"", true, {}},
        {u"52494646", true, {0x52, 0x49, 0x46, 0x46}},
        {u"aBcD", true, {0xAB, 0xCD}},
        {u"ABC", true, {0xAB}},  // the odd digit is dropped
        {u"12G4", false, {0x12}},
        {u"1 2", false, {}},
    };
    // HexToBytes reads digit pairs in either case and stops at the first bad character, keeping
    // the bytes before it. So "12G4" gives 0x12 and false, "1 2" gives nothing, and a trailing odd
    // digit is dropped without failing.
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(lumo::HexToBytes(c.text, out), c.ok) << lumo::Utf16ToUtf8(c.text);
        EXPECT_EQ(out, c.bytes) << lumo::Utf16ToUtf8(c.text);
    }
}

TEST(CheckBytes, MatchCheckBytesGroups) {
    // A 32-byte buffer holding the bytes the cases test at offsets 0 and 8.
    std::vector<uint8_t> riff = Bytes({0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x41, 0x56, 0x49, 0x20});
    const struct {
        const char* name;
        std::u16string text;
        bool match;
        uint64_t needed;
    } cases[] = {
        {"empty mask is all ones", u"0,4,,52494646", true, 0},
        {"value not twice the count", u"0,4,FFFFFFFF,524946", false, 0},
        {"odd value length", u"0,3,,5249464", false, 0},
        {"mask bits", u"0,2,F0F0,5040", true, 0},
        {"mask bits differ", u"0,2,FFFF,5040", false, 0},
        {"two groups", u"0,4,,52494646,8,4,,41564920", true, 0},
        {"second group differs", u"0,4,,52494646,8,4,,41564921", false, 0},
        {"incomplete second group", u"0,4,,52494646,8,4", false, 0},
        {"first group fails before the incomplete one", u"0,4,,00000000,8,4", false, 0},
        {"lower-case digits", u"0,4,ffffffff,52494646", true, 0},
        {"mask not hexadecimal", u"0,4,FFFFFFFX,52494646", false, 0},
        {"value not hexadecimal", u"0,4,,5249464G", false, 0},
        {"negative offset", u"-1,4,,52494646", false, 0},
        {"empty offset", u",4,,52494646", false, 0},
        {"empty value", u"0,4,,", false, 0},
        {"fewer than four fields", u"0,4,", false, 0},
        {"beyond the buffer asks for more", u"40,4,FFFFFFFF,41564920", false, 104},
        {"spaces around the value", u"8,4,, 415649 ", true, 0},  // a trimmed 6-digit value tests 3 bytes
    };
    // A string holds groups of four fields (offset, count, mask, value); an empty mask means all
    // ones, and the value must have twice count hex digits. Every group must match. needed starts
    // at 77 to show each call writes it: 0 unless a group lies past the buffer, then that group's
    // offset plus 64, e.g. 40 + 64 = 104.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t needed = 77;
        EXPECT_EQ(lumo::MatchCheckBytes(c.text, riff.data(), riff.size(), needed), c.match);
        EXPECT_EQ(needed, c.needed);
    }
    // With 104 bytes held, the far group is tested.
    std::vector<uint8_t> longer = riff;
    // Padding to 104 bytes and copying the bytes from offset 8 to offset 40 lets the far group be
    // read and match.
    longer.resize(104);
    std::copy_n(riff.begin() + 8, 4, longer.begin() + 40);
    uint64_t needed = 0;
    EXPECT_TRUE(lumo::MatchCheckBytes(u"40,4,FFFFFFFF,41564920", longer.data(), longer.size(), needed));
}

const lumo::FilterConfig& Catalogue() { return lumo::test::ProgramCatalogue(); }

std::u16string Wide(const std::filesystem::path& p) { return lumo::Utf8ToUtf16(p.string()); }

struct Detected {
    bool found = false;
    int container = 0;
    std::string log;
};

// Collects everything detection writes to debug output and restores the previous hook afterwards;
// the container is copied from the map whether or not detection succeeded.
Detected Detect(const CheckByteSource& source) {
    Detected d;
    const auto previous = lumo::SetDebugOutputHook([&](std::string_view s) { d.log += s; });
    FilterMap map;
    d.found = lumo::GetFilterMapByCheckByte(source, Catalogue(), map);
    lumo::SetDebugOutputHook(previous);
    d.container = map.container;
    return d;
}

// Every container of the catalogue, made by ffmpeg (or the JRF writer).
TEST(CheckBytes, EveryCatalogueContainerOnRealFiles) {
    std::vector<std::pair<std::filesystem::path, int>> files;
    // Clip names and the container number each must be detected as; clips not listed here are
    // skipped.
    const std::map<std::string, int> byName = {
        {"h264-aac.mp4", 4},    {"h264-pcm.mov", 6},   {"h264-vorbis-2a-srt.mkv", 3},
        {"vp8-vorbis.webm", 3}, {"mpeg4-mp3.avi", 2},  {"h264-aac.flv", 24},
        {"mpeg2-mp2.ts", 10},   {"mpeg1-mp2.mpg", 11}, {"wmv2-wma2.wmv", 14},
    };
    for (const lumo::test::ClipCase& c : lumo::test::Clips()) {
        const auto it = byName.find(c.name);
        if (it == byName.end()) continue;
        files.emplace_back(lumo::test::MakeClip(c.name, c.args), it->second);
    }
    // Two more files from outside the clip table, an m2ts stream and a tag file from the JRF
    // writer, making 9 + 2 = 11.
    files.emplace_back(
        lumo::test::MakeClip("mpeg2.m2ts", lumo::test::kVideoIn + "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1"), 17);
    const std::filesystem::path jrf = lumo::test::ScratchPath("film.jrf");
    lumo::test::WriteTagFile(jrf, {});
    files.emplace_back(jrf, 19);
    ASSERT_EQ(files.size(), 11u);
    for (const auto& [file, container] : files) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_FALSE(file.empty());
        // No reader is given, so detection reads the file from its path.
        const Detected d = Detect({Wide(file), nullptr, 0});
        EXPECT_TRUE(d.found) << d.log;
        EXPECT_EQ(d.container, container);
    }
}

TEST(CheckBytes, FailuresAndTheirLines) {
    const std::filesystem::path shortFile = lumo::test::ScratchPath("short.bin");
    std::ofstream(shortFile, std::ios::binary) << std::string(20, 'R');
    const std::filesystem::path text = lumo::test::ScratchPath("text.mp4");
    std::ofstream(text) << std::string(200, 'x');
    const struct {
        const char* name;
        std::filesystem::path file;
        const char* line;
    } cases[] = {
        {"twenty bytes", shortFile, "GetFilterMapByCheckByte:ReadCheckBytes failed\n"},
        {"missing file", lumo::test::ScratchPath("none.mp4"), "GetFilterMapByCheckByte:ReadCheckBytes failed\n"},
        {"unknown bytes", text, "GetFilterMapByCheckByte::Unknow media type, filtermapsize:10\n"},
    };
    // A 20-byte file and a missing file both fail in reading. The 200 'x' bytes are read but match
    // none of the catalogue's maps, whose count the line reports.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Detected d = Detect({Wide(c.file), nullptr, 0});
        EXPECT_FALSE(d.found);
        EXPECT_EQ(d.log, c.line);
    }
    // A configuration without maps fails with its own line before any read.
    FilterConfig empty;
    FilterMap map;
    std::string log;
    const auto previous = lumo::SetDebugOutputHook([&](std::string_view s) { log += s; });
    EXPECT_FALSE(lumo::GetFilterMapByCheckByte({Wide(text), nullptr, 0}, empty, map));
    lumo::SetDebugOutputHook(previous);
    EXPECT_EQ(log, "GetFilterMapByCheckByte::filterMaps.empty() == true\n");
}

// A string that looks further reads up to its offset plus 64 bytes, never
// the whole file; a file too short for it ends the search.
TEST(CheckBytes, FurtherReadsAreBoundedByTheString) {
    // Each CB is a separate string of its map. The first map's offset-0 string fails on these
    // bytes, so only its string at offset 100 can match, and that needs 100 + 64 = 164 bytes.
    FilterConfig c;
    ASSERT_TRUE(c.Parse(R"(<Filters><FilterMaps>
      <map value="AVI"><CB str="0,4,,00000000"/><CB str="100,2,,ABCD"/></map>
      <map value="MKV"><CB str="0,4,,52494646"/></map>
    </FilterMaps></Filters>)"));
    std::vector<uint8_t> bytes(164, 0x11);
    bytes[0] = 0x52, bytes[1] = 0x49, bytes[2] = 0x46, bytes[3] = 0x46;
    bytes[100] = 0xAB, bytes[101] = 0xCD;
    const std::filesystem::path file = lumo::test::ScratchPath("far.bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 164);
    FilterMap map;
    // The expected container comes from that far match, although the second map's string would
    // match at offset 0.
    ASSERT_TRUE(lumo::GetFilterMapByCheckByte({Wide(file), nullptr, 0}, c, map));
    EXPECT_EQ(map.container, 2);  // read 164 bytes, matched the far group
    // Cut to 120 bytes, short of the 164 the far string needs, the read fails and the search ends
    // there without trying the second map.
    std::filesystem::resize_file(file, 120);
    std::string log;
    const auto previous = lumo::SetDebugOutputHook([&](std::string_view s) { log += s; });
    EXPECT_FALSE(lumo::GetFilterMapByCheckByte({Wide(file), nullptr, 0}, c, map));
    lumo::SetDebugOutputHook(previous);
    EXPECT_EQ(log, "GetFilterMapByCheckByte::for ReadCheckBytes failed\n");
}

// With a file reader in the graph the bytes come through IAsyncReader, from
// the filter or (container 29) from its output pin.
TEST(CheckBytes, ReadsThroughTheFileReaderOfTheGraph) {
    const auto clips = lumo::test::Clips();
    // The first clip of the table, loaded into a file reader that the graph creates.
    const std::filesystem::path clip = lumo::test::MakeClip(clips[0].name, clips[0].args);
    ASSERT_FALSE(clip.empty());
    lumo::xMainGraph graph(&Catalogue());
    lumo::ComPtr<IBaseFilter> reader;
    reader.Attach(graph.LoadFilter(CLSID_AsyncReader));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(Wide(clip).c_str(), nullptr), S_OK);
    // Detection goes through the reader for container 0 and for 29, and both must find the clip's
    // container.
    for (int container : {0, 29}) {
        SCOPED_TRACE(container);
        // The path is not looked at when a reader is there.
        const Detected d = Detect({u"/no/such/file", reader.get(), container});
        EXPECT_TRUE(d.found) << d.log;
        EXPECT_EQ(d.container, 4);
        std::vector<uint8_t> all;
        // Asking the reader for one byte more than the file holds must fail.
        EXPECT_FALSE(lumo::ReadCheckBytes({u"", reader.get(), container}, std::filesystem::file_size(clip) + 1, all));
    }
}

}  // namespace
