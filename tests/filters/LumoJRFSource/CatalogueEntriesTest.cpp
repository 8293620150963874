// The catalogue entries of the source and splitter plug-ins against what the
// plug-ins are: the roles their interfaces and pins give, the input types the
// splitter takes, and check bytes that lead every clip of the clip table (and
// a JRF from the mux) to a map whose source opens it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "JRFSourceGraph.h"
#include "filters/LumoJRFSource/JRFSource.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"
#include "transcodecore/FilterConfig.h"

using namespace lumo::test;

namespace {

// Maps a catalogue entry's plug-in file name to the module the tests loaded; any other name gives
// nullptr.
HMODULE ModuleOf(const std::u16string& path) {
    if (path == u"LumoAVSource.so") return Plugin();
    return path == u"LumoJRFSource.so" ? JrfPlugin() : nullptr;
}

const lumo::FilterConfig& Catalogue() {
    // Parsed once, on first use, from the catalogue file and kept for the whole program; a parse
    // failure is recorded as a test failure but the config is still returned.
    static lumo::FilterConfig* c = [] {
        auto* config = new lumo::FilterConfig;
        std::ifstream in(LUMO_CATALOGUE_SOURCE, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(config->Parse(text.c_str()));
        return config;
    }();
    return *c;
}

// The classes whose catalogue entries are checked against the plug-ins.
const GUID kOurs[] = {CLSID_LumoAVSource, CLSID_LumoAVSplitter, CLSID_LumoJRFSource};

std::vector<uint8_t> Hex(std::string text) {
    std::vector<uint8_t> out;
    // Two hex digits per byte; a trailing odd digit is dropped, so "4A4" gives one byte, 0x4A.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// "offset,cb,mask,value" groups against the head of a file.
bool Matches(const std::u16string& pattern, const std::vector<uint8_t>& head) {
    std::vector<std::string> f;
    std::string field;
    // Splits the pattern on commas; each character is narrowed to char.
    for (char16_t c : pattern) {
        if (c == u',') {
            f.push_back(field);
            field.clear();
        } else {
            field += char(c);
        }
    }
    f.push_back(field);
    // Fields come in groups of four, and a leftover field rejects the whole pattern.
    if (f.size() % 4 != 0) return false;
    for (size_t g = 0; g < f.size(); g += 4) {
        const size_t offset = std::stoul(f[g]), cb = std::stoul(f[g + 1]);
        std::string mask = f[g + 2];
        const std::vector<uint8_t> value = Hex(f[g + 3]);
        // The value must be exactly cb bytes long and lie inside the bytes read from the file.
        if (value.size() != cb || offset + cb > head.size()) return false;
        // A mask shorter than the value is padded with F, which keeps every bit, so an empty mask
        // compares the bytes exactly.
        mask.resize(f[g + 3].size(), 'F');
        const std::vector<uint8_t> m = Hex(mask);
        for (size_t i = 0; i < cb; ++i)
            if ((head[offset + i] & m[i]) != value[i]) return false;
    }
    return true;
}

const lumo::FilterMap* MapOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Only the first 1024 bytes are checked; a shorter file keeps only what was read.
    std::vector<uint8_t> head(1024);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    // The first map in catalogue order with any matching pattern wins.
    for (const lumo::FilterMap& m : Catalogue().filterMaps())
        for (const auto& cb : m.checkBytes)
            if (Matches(cb, head)) return &m;
    return nullptr;
}

TEST(CatalogueEntries, RolesAndInputTypesAreWhatThePlugInsAre) {
    for (const GUID& clsid : kOurs) {
        lumo::FilterInfo info;
        ASSERT_TRUE(Catalogue().FindFilter(clsid, info));
        SCOPED_TRACE(lumo::Utf16ToUtf8(info.name));
        auto filter = CreateFrom<IBaseFilter>(ModuleOf(info.path), clsid);
        ASSERT_TRUE(filter) << "the plug-in file of the entry holds the class";
        // A class that exposes IFileSourceFilter is taken as a source and any other as a splitter.
        const bool source = bool(filter.As<IFileSourceFilter>());
        ComPtr<IPin> input = FilterHarness::PinOf(filter.get(), PINDIR_INPUT);
        EXPECT_EQ(info.capacity, source ? lumo::kRoleSource : lumo::kRoleSplitter);
        EXPECT_EQ(bool(input), !source) << "a splitter has its input pin, a source none";
        EXPECT_TRUE(filter.As<ILumoSplitterSetting>());
        EXPECT_TRUE(filter.As<ILumoSplitterInfo>());
        // Sources list no input types; a splitter's input pin must accept each type it lists.
        EXPECT_EQ(info.inTypes.empty(), source);
        for (const lumo::FilterInType& t : info.inTypes) {
            CMediaType mt(&t.major);
            mt.SetSubtype(&t.sub);
            EXPECT_EQ(input->QueryAccept(&mt), S_OK);
        }
    }
}

TEST(CatalogueEntries, CheckBytesLeadEveryClipToASourceThatOpensIt) {
    std::vector<std::filesystem::path> files;
    for (const ClipCase& c : Clips()) files.push_back(MakeClip(c.name, c.args));
    // Built once per program by Made, so it may already exist from other tests.
    files.push_back(Made(kCases[0]).path);  // a JRF from the mux
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const lumo::FilterMap* map = MapOf(file);
        ASSERT_TRUE(map);
        // The first class of the map with the source role opens the file.
        const GUID* first = nullptr;
        for (const GUID& g : map->filters)
            if (Catalogue().GetFilterRoles(g) & lumo::kRoleSource) {
                first = &g;
                break;
            }
        ASSERT_TRUE(first);
        // The JRF source must come first for .jrf files and only for them.
        EXPECT_EQ(*first == CLSID_LumoJRFSource, file.extension() == ".jrf");
        lumo::FilterInfo info;
        ASSERT_TRUE(Catalogue().FindFilter(*first, info));
        auto filter = CreateFrom<IBaseFilter>(ModuleOf(info.path), *first);
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
        // Every file of the set is expected to give the opened source a Video pin.
        EXPECT_TRUE(FindPin(filter.get(), u"Video"));
    }
}

}  // namespace
