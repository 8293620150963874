// The filter catalogue: parsing small catalogues and every lookup, catalogue
// files that are missing or damaged, and the catalogue the build produces.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "tests/common/DebugCapture.h"
#include "tools/Scramble.h"
#include "transcodecore/FilterConfig.h"
#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/ScrambleKey.h"

namespace {

using Capture = lumo::test::DebugCapture;

using lumo::FilterConfig;
using lumo::FilterInfo;

// Turns braced GUID text into a GUID; value() stops the test loudly when GuidFromString yields
// nothing.
GUID G(const char* s) { return GuidFromString(s).value(); }

// Patterned class ids that the small catalogues below write out as text.
const GUID kA = G("{11111111-1111-1111-1111-111111111111}");
const GUID kB = G("{22222222-2222-2222-2222-222222222222}");
const GUID kC = G("{33333333-3333-3333-3333-333333333333}");
// Media-type GUIDs used by the catalogues' major and sub attributes.
const GUID kVideo = G("{73646976-0000-0010-8000-00AA00389B71}");
const GUID kAudio = G("{73647561-0000-0010-8000-00AA00389B71}");
const GUID kH264 = G("{34363248-0000-0010-8000-00AA00389B71}");
const GUID kAac = G("{000000FF-0000-0010-8000-00AA00389B71}");

// Captures the debug output while a test runs.
FilterConfig Parsed(const char* xml) {
    FilterConfig c;
    // A failed parse is recorded but the config is still returned, so the calling test goes on
    // with whatever tables were filled.
    EXPECT_TRUE(c.Parse(xml));
    return c;
}

TEST(FilterConfig, FilterRecordFromAttributesAndChildren) {
    // Every child of LumoFilter becomes a record whatever its element name, and the comment does
    // not count: f, g, dmo, notdmo and badguid give five records.
    const FilterConfig c = Parsed(R"(<anyroot>
      <LumoFilter>
        <!-- comment -->
        <f capacity="6" enable="1" name="Split" path="%WINDOWS%\sub\Split.so" clsid="{11111111-1111-1111-1111-111111111111}"
           system="2" wrapperpath="ignored" wrapperid="{22222222-2222-2222-2222-222222222222}">
          <components path="Dir\Helper.so" reg="true" clsid="{33333333-3333-3333-3333-333333333333}"/>
          <components path="Other.so" reg="TRUE"/>
          <Components path="ignored.so"/>
          <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{34363248-0000-0010-8000-00AA00389B71}" pri="5"/>
          <intype/>
          <other/>
        </f>
        <g/>
        <dmo dmo="true" wrapperpath="W\rap.so" wrapperid="{22222222-2222-2222-2222-222222222222}"
             catid="{33333333-3333-3333-3333-333333333333}" clsid="{11111111-1111-1111-1111-111111111111}"/>
        <notdmo dmo="True" wrapperid="{22222222-2222-2222-2222-222222222222}"/>
        <badguid clsid="11111111-1111-1111-1111-111111111111" capacity="x"/>
      </LumoFilter>
    </anyroot>)");
    ASSERT_EQ(c.filters().size(), 5u);

    const FilterInfo& f = c.filters()[0];
    EXPECT_EQ(f.capacity, 6);
    EXPECT_TRUE(f.enable);
    EXPECT_EQ(f.name, u"Split");
    // Backslashes become slashes, while %WINDOWS% stays literal text.
    EXPECT_EQ(f.path, u"%WINDOWS%/sub/Split.so") << "separators become '/', case is kept";
    EXPECT_EQ(f.clsid, kA);
    EXPECT_EQ(f.system, 2);
    EXPECT_FALSE(f.dmo);
    // The f element carries wrapper attributes but no dmo="true", so they are dropped.
    EXPECT_EQ(f.wrapperpath, u"") << "wrapper fields are read only for a DMO";
    EXPECT_EQ(f.wrapperid, GUID_NULL);
    // Only children named exactly components count: the capitalised Components child is skipped,
    // leaving two entries.
    ASSERT_EQ(f.components.size(), 2u);
    EXPECT_EQ(f.components[0].path, u"Dir/Helper.so");
    EXPECT_TRUE(f.components[0].reg);
    EXPECT_EQ(f.components[0].clsid, kC);
    EXPECT_FALSE(f.components[1].reg) << "reg must be exactly \"true\"";
    // An empty intype still counts and gets GUID_NULL and priority 0; the other child is ignored.
    ASSERT_EQ(f.inTypes.size(), 2u);
    EXPECT_EQ(f.inTypes[0].major, kVideo);
    EXPECT_EQ(f.inTypes[0].sub, kH264);
    EXPECT_EQ(f.inTypes[0].pri, 5);
    EXPECT_EQ(f.inTypes[1].major, GUID_NULL);
    EXPECT_EQ(f.inTypes[1].pri, 0);

    const FilterInfo& g = c.filters()[1];  // every attribute absent
    EXPECT_EQ(g.capacity, 0);
    EXPECT_FALSE(g.enable);
    EXPECT_EQ(g.name, u"");
    EXPECT_EQ(g.clsid, GUID_NULL);

    const FilterInfo& d = c.filters()[2];
    EXPECT_TRUE(d.dmo);
    EXPECT_EQ(d.wrapperpath, u"W/rap.so");
    EXPECT_EQ(d.wrapperid, kB);
    EXPECT_EQ(d.catid, kC);

    // dmo="True" is not "true", so this record is not a DMO and its wrapperid is not read.
    EXPECT_FALSE(c.filters()[3].dmo) << "dmo is compared case-sensitively";
    EXPECT_EQ(c.filters()[3].wrapperid, GUID_NULL);
    // A GUID without braces reads as GUID_NULL, and the non-numeric capacity reads as 0.
    EXPECT_EQ(c.filters()[4].clsid, GUID_NULL) << "a GUID needs its braces";
    EXPECT_EQ(c.filters()[4].capacity, 0);
}

// kA has two records with different capacities and subtypes, which separates lookups that stop at
// the first record from those that scan every record.
TEST(FilterConfig, LookupsAnswerFromTheFirstRecord) {
    const FilterConfig c = Parsed(R"(<r><LumoFilter>
      <f clsid="{11111111-1111-1111-1111-111111111111}" capacity="4" name="first">
        <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{000000FF-0000-0010-8000-00AA00389B71}" pri="1"/>
      </f>
      <f clsid="{11111111-1111-1111-1111-111111111111}" capacity="8" name="second">
        <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{34363248-0000-0010-8000-00AA00389B71}" pri="9"/>
      </f>
      <f clsid="{22222222-2222-2222-2222-222222222222}" capacity="5">
        <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{34363248-0000-0010-8000-00AA00389B71}" pri="-1"/>
      </f>
      <f clsid="{33333333-3333-3333-3333-333333333333}" capacity="2">
        <intype major="{73646976-0000-0010-8000-00AA00389B71}" sub="{34363248-0000-0010-8000-00AA00389B71}" pri="50"/>
      </f>
    </LumoFilter></r>)");

    FilterInfo info;
    // The first kA record wins; a later miss returns false without touching info.
    ASSERT_TRUE(c.FindFilter(kA, info));
    EXPECT_EQ(info.name, u"first");
    EXPECT_FALSE(c.FindFilter(G("{44444444-4444-4444-4444-444444444444}"), info));
    EXPECT_EQ(info.name, u"first") << "a miss leaves the output alone";

    // Roles are the capacity of the first matching record, so kA gives 4 and not 8, and a class id
    // with no record gives 0.
    EXPECT_EQ(c.GetFilterRoles(kA), 4);
    EXPECT_EQ(c.GetFilterRoles(kB), 5);
    EXPECT_EQ(c.GetFilterRoles(GUID_NULL), 0);

    // Priority scans every record of the class for the subtype: kA with kAac is 1 from the first
    // record and kA with kH264 is 9 from the second, a negative pri comes back as written, and a
    // missing subtype gives 0.
    EXPECT_EQ(c.GetFilterPriority(kA, kAac), 1);
    EXPECT_EQ(c.GetFilterPriority(kA, kH264), 9) << "only the second record has this subtype";
    EXPECT_EQ(c.GetFilterPriority(kB, kH264), -1);
    EXPECT_EQ(c.GetFilterPriority(kB, kAac), 0);

    // Each record is tested on its own: mask & capacity must be nonzero and an intype must match
    // both major and sub. With mask 12, kA's second record (8) and kB (5) match, kC (2) does not.
    struct Case {
        int mask;
        GUID major, sub;
        std::vector<GUID> expected;
    } cases[] = {
        {4, kVideo, kH264, {kB}},  // the first kA record takes another subtype
        {8, kVideo, kH264, {kA}}, {12, kVideo, kH264, {kA, kB}}, {1, kVideo, kH264, {kB}},
        {2, kVideo, kH264, {kC}}, {4, kAudio, kH264, {}},  // major type must match too
        {4, kVideo, kAac, {kA}},  {0, kVideo, kH264, {}},
    };
    for (const Case& k : cases) {
        // The output starts with two entries, so each case also checks that the call replaces the
        // vector's contents rather than appending to them.
        std::vector<GUID> out = {GUID_NULL, GUID_NULL};
        c.FindFiltersByType(k.mask, k.major, k.sub, out);
        EXPECT_EQ(out, k.expected) << "mask " << k.mask;
    }
    // Any struct with majortype and subtype fields works with the second overload, here giving the
    // same answer as the mask-4 case.
    struct MediaType {
        GUID majortype, subtype;
    } mt{kVideo, kH264};
    std::vector<GUID> out;
    c.FindFiltersByType(4, mt, out);
    EXPECT_EQ(out, std::vector<GUID>{kB});
}

// The best-graph table: the names are turned into numbers, 256 marks an unknown or empty name, and
// a lookup can ignore one unknown side.
TEST(FilterConfig, BestGraphs) {
    const FilterConfig c = Parsed(R"(<r><BestGraph>
      <g container="MP4" video="H264" audio="AAC"><Solution>
        <f clsid="{11111111-1111-1111-1111-111111111111}"/><!-- c -->
        <f clsid="{22222222-2222-2222-2222-222222222222}"/>
      </Solution></g>
      <g container="MP4" video="H264" audio="MP3"/>
      <g container="MP4" video="MPEG-4" audio="MP3"><Solution/></g>
      <g container="AVI" video="" audio=""><Solution><f clsid="{33333333-3333-3333-3333-333333333333}"/></Solution></g>
      <g container="AVI" video="XVID"><Solution><f clsid="{33333333-3333-3333-3333-333333333333}"/></Solution></g>
    </BestGraph></r>)");
    // The H264/MP3 entry has no Solution and is dropped, so index 1 is the MPEG-4/MP3 entry and
    // index 2 the AVI entry with empty names.
    ASSERT_EQ(c.bestGraphs().size(), 4u) << "an entry without Solution is not stored";
    // Names become numbers: MP4 is 4, H264 is 9 and AAC is 0.
    EXPECT_EQ(c.bestGraphs()[0].container, 4);
    EXPECT_EQ(c.bestGraphs()[0].video, 9);
    EXPECT_EQ(c.bestGraphs()[0].audio, 0);
    EXPECT_EQ(c.bestGraphs()[0].filters, (std::vector<GUID>{kA, kB}));
    EXPECT_TRUE(c.bestGraphs()[1].filters.empty()) << "an empty Solution gives an empty chain";
    // Empty video and audio names become 256.
    EXPECT_EQ(c.bestGraphs()[2].video, 256);
    EXPECT_EQ(c.bestGraphs()[2].audio, 256);

    // GetBestGraph takes audio first, then container, then video, and Case follows that order.
    // With audio 256 only container and video must match, with video 256 only container and audio,
    // and with both 256 nothing matches.
    struct Case {
        int audio, container, video;
        bool found;
        std::vector<GUID> chain;
    } cases[] = {
        {0, 4, 9, true, {kA, kB}},   {4, 4, 9, false, {}},         // the H264/MP3 entry had no Solution
        {4, 4, 2, true, {}},         {256, 4, 9, true, {kA, kB}},  // audio unknown: container and video
        {0, 4, 256, true, {kA, kB}},                               // video unknown: container and audio
        {4, 4, 256, true, {}},       {256, 2, 256, false, {}},     // both unknown never match, even a 256/256 entry
        {256, 2, 4, true, {kC}},     {0, 2, 4, false, {}},         // the XVID entry's audio is 256
        {0, 3, 9, false, {}},
    };
    for (const Case& k : cases) {
        // Prefilled with GUID_NULL so that a found chain, including an empty one, proves the
        // output was replaced.
        std::vector<GUID> out = {GUID_NULL};
        EXPECT_EQ(c.GetBestGraph(k.audio, k.container, k.video, out), k.found)
            << k.audio << " " << k.container << " " << k.video;
        if (k.found) { EXPECT_EQ(out, k.chain); }
    }
}

// Child names CB, EXT and FILTER are compared in any case, CBX matches none of them, a value is
// parsed as a container name, and a missing value gives 256.
TEST(FilterConfig, FilterMapsTakeChildNamesInAnyCase) {
    const FilterConfig c = Parsed(R"(<r><FilterMaps>
      <m value="AVI">
        <CB str="0,4,,52494646"/><cb str="8,4,,41564920"/><Cb str="x"/>
        <EXT str=".avi"/><ext str=".divx"/>
        <FILTER clsid="{11111111-1111-1111-1111-111111111111}"/><Filter clsid="{22222222-2222-2222-2222-222222222222}"/>
        <CBX str="ignored"/>
      </m>
      <m value="hkmpg"/>
      <m/>
    </FilterMaps></r>)");
    ASSERT_EQ(c.filterMaps().size(), 3u);
    const lumo::FilterMap& m = c.filterMaps()[0];
    EXPECT_EQ(m.container, 2);
    // Check-byte strings are stored as written, without validation, so "x" is kept.
    EXPECT_EQ(m.checkBytes, (std::vector<std::u16string>{u"0,4,,52494646", u"8,4,,41564920", u"x"}));
    EXPECT_EQ(m.extensions, (std::vector<std::u16string>{u".avi", u".divx"}));
    EXPECT_EQ(m.filters, (std::vector<GUID>{kA, kB}));
    EXPECT_EQ(c.filterMaps()[1].container, 7) << "the value goes through the container parser";
    EXPECT_EQ(c.filterMaps()[2].container, 256);
}

// Container children are read by name (MP4 4, MKV 3) into sources and others; Video keeps only
// MPEG2, H264 and VC-1 with their first Decoder; each Render child gives one class id, GUID_NULL
// when it has none; the lowercase video element and the second solution are ignored.
TEST(FilterConfig, AcceleratedSolution) {
    const FilterConfig c = Parsed(R"(<r>
      <solution>
        <Container>
          <MP4><Source clsid="{11111111-1111-1111-1111-111111111111}"/><Split clsid="{22222222-2222-2222-2222-222222222222}"/></MP4>
          <MKV/>
        </Container>
        <Video>
          <H264><Decoder clsid="{33333333-3333-3333-3333-333333333333}"/><Decoder clsid="{11111111-1111-1111-1111-111111111111}"/></H264>
          <MPEG2/>
          <HEVC><Decoder clsid="{33333333-3333-3333-3333-333333333333}"/></HEVC>
          <VC-1><Other/><Decoder clsid="{22222222-2222-2222-2222-222222222222}"/></VC-1>
        </Video>
        <Render><a clsid="{11111111-1111-1111-1111-111111111111}"/><b/></Render>
        <video/>
      </solution>
      <solution><Render><a clsid="{22222222-2222-2222-2222-222222222222}"/></Render></solution>
    </r>)");
    ASSERT_EQ(c.solutions().size(), 1u) << "only the first solution counts";
    lumo::AccelSolution s;
    ASSERT_TRUE(c.GetAccelSolution_Default(s));
    ASSERT_EQ(s.containers.size(), 2u);
    EXPECT_EQ(s.containers[0].container, 4);
    EXPECT_EQ(s.containers[0].sources, std::vector<GUID>{kA});
    EXPECT_EQ(s.containers[0].others, std::vector<GUID>{kB});
    EXPECT_EQ(s.containers[1].container, 3);
    ASSERT_EQ(s.videos.size(), 3u) << "a codec name outside MPEG2, H264 and VC-1 is skipped";
    EXPECT_EQ(s.videos[0].codec, 9);
    EXPECT_EQ(s.videos[0].decoders, std::vector<GUID>{kC}) << "the first Decoder only";
    EXPECT_EQ(s.videos[1].codec, 1);
    EXPECT_TRUE(s.videos[1].decoders.empty());
    EXPECT_EQ(s.videos[2].codec, 20);
    EXPECT_EQ(s.videos[2].decoders, std::vector<GUID>{kB});
    EXPECT_EQ(s.renderers, (std::vector<GUID>{kA, GUID_NULL}));

    lumo::AccelSolution none;
    // A catalogue without a solution section makes the lookup fail.
    EXPECT_FALSE(Parsed("<r/>").GetAccelSolution_Default(none));
}

// Only the first direct child of the root with each exact name is read: an empty BestGraph still
// counts as first, and nested or lowercase sections are never read.
TEST(FilterConfig, OnlyTheFirstSectionOfEachNameCounts) {
    const FilterConfig c = Parsed(R"(<r>
      <BestGraph/>
      <LumoFilter><f name="one"/></LumoFilter>
      <LumoFilter><f name="two"/><f name="three"/></LumoFilter>
      <nested><LumoFilter><f name="deep"/></LumoFilter></nested>
      <lumofilter><f name="case"/></lumofilter>
    </r>)");
    ASSERT_EQ(c.filters().size(), 1u);
    EXPECT_EQ(c.filters()[0].name, u"one");
    EXPECT_TRUE(c.bestGraphs().empty());
    EXPECT_TRUE(c.filterMaps().empty());
    EXPECT_TRUE(c.solutions().empty());
}

TEST(FilterConfig, TextThatIsNotXmlLeavesEmptyTables) {
    // Empty text, plain words, an unterminated document and control bytes each fail with the same
    // debug line and leave every table empty.
    const char* bad[] = {"", "garbage", "<r><LumoFilter><f name=\"a\"/></LumoFilter>", "\x01\x02\x03"};
    for (const char* text : bad) {
        // A fresh capture for each text, so every case is checked for its own single error line.
        Capture capture;
        FilterConfig c;
        EXPECT_FALSE(c.Parse(text));
        EXPECT_EQ(capture.text(), "PARSER XML ERROR!!!!!!!!!!") << text;
        EXPECT_TRUE(c.filters().empty());
        EXPECT_TRUE(c.bestGraphs().empty());
        EXPECT_TRUE(c.filterMaps().empty());
        EXPECT_TRUE(c.solutions().empty());
        FilterInfo info;
        EXPECT_FALSE(c.FindFilter(GUID_NULL, info));
    }
}

// Catalogue files.

std::filesystem::path TempDir() {
    const char* base = std::getenv("LUMO_TEST_TMP");
    // Files persist under LUMO_TEST_TMP or /tmp between runs, which is why tests below remove or
    // truncate before writing.
    std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") / "filterconfig";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<unsigned char> ReadAll(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
    // Truncation keeps a shorter write from leaving bytes of an earlier, longer file behind.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<unsigned char> Scrambled(const std::string& text, uint32_t key) {
    // The scrambled output has exactly the input's length.
    std::vector<unsigned char> out(text.size());
    lumo::Scramble(reinterpret_cast<const unsigned char*>(text.data()), out.data(), text.size(), key);
    return out;
}

const std::string kSmall =
    "<r><LumoFilter><f name=\"a\" clsid=\"{11111111-1111-1111-1111-111111111111}\" capacity=\"1\"/></LumoFilter></r>";

// Scrambled with the catalogue key, the file loads with no debug output and its one record gives
// kA capacity 1.
TEST(FilterConfigFile, ScrambledFileLoads) {
    const auto path = TempDir() / "good.xml";
    WriteAll(path, Scrambled(kSmall, lumo::kConfigFileKey));
    Capture capture;
    FilterConfig c;
    EXPECT_TRUE(c.Load(path.string()));
    EXPECT_EQ(capture.text(), "");
    ASSERT_EQ(c.filters().size(), 1u);
    EXPECT_EQ(c.GetFilterRoles(kA), 1);
}

// Missing, empty, cut in half, cut by three bytes, unscrambled, scrambled with another key and
// arbitrary bytes all end the same way: false, the error line, empty tables.
TEST(FilterConfigFile, BadFilesGiveTheErrorLineAndEmptyTables) {
    const auto dir = TempDir();
    std::vector<unsigned char> good = Scrambled(kSmall, lumo::kConfigFileKey);
    struct Case {
        const char* name;
        bool create;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"missing.xml", false, {}},
        {"empty.xml", true, {}},
        {"truncated.xml", true, std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2)},
        {"truncated-odd.xml", true, std::vector<unsigned char>(good.begin(), good.end() - 3)},
        {"plain.xml", true, std::vector<unsigned char>(kSmall.begin(), kSmall.end())},
        {"otherkey.xml", true, Scrambled(kSmall, lumo::kConfigFileKey + 1)},
        {"random.xml", true, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x10, 0x20, 0xFF}},
    };
    for (const Case& k : cases) {
        const auto path = dir / k.name;
        // Removing first makes the missing case really missing and replaces stale files from
        // earlier runs.
        std::filesystem::remove(path);
        if (k.create) WriteAll(path, k.bytes);
        Capture capture;
        FilterConfig c;
        EXPECT_FALSE(c.Load(path.string())) << k.name;
        EXPECT_EQ(capture.text(), "PARSER XML ERROR!!!!!!!!!!") << k.name;
        EXPECT_TRUE(c.filters().empty()) << k.name;
        EXPECT_TRUE(c.bestGraphs().empty()) << k.name;
        EXPECT_TRUE(c.filterMaps().empty()) << k.name;
        EXPECT_TRUE(c.solutions().empty()) << k.name;
    }
    Capture capture;
    FilterConfig c;
    // Only the failure is checked here, not the debug text.
    EXPECT_FALSE(c.Load(dir.string())) << "a folder is not a catalogue";
}

// The catalogue of the program folder, as the build scrambled it.
class BuiltCatalogue : public ::testing::Test {
protected:
    // Loaded once for the whole suite; a failed load stops the suite's setup.
    static void SetUpTestSuite() {
        catalogue_ = new FilterConfig;
        ASSERT_TRUE(catalogue_->Load(LUMO_PROGRAM_DIR "/Filters.xml"));
    }
    static void TearDownTestSuite() {
        delete catalogue_;
        catalogue_ = nullptr;
    }
    static FilterConfig* catalogue_;
};
FilterConfig* BuiltCatalogue::catalogue_ = nullptr;

// The built file has the source's length but different bytes, and Dec2 with the same key restores
// it exactly.
TEST_F(BuiltCatalogue, MatchesThePlainSource) {
    std::vector<unsigned char> plain = ReadAll(LUMO_CATALOGUE_SOURCE);
    ASSERT_FALSE(plain.empty());
    std::vector<unsigned char> scrambled = ReadAll(LUMO_PROGRAM_DIR "/Filters.xml");
    ASSERT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    std::vector<unsigned char> back(scrambled.size());
    Dec2(scrambled.data(), back.data(), int(scrambled.size()), lumo::kConfigFileKey);
    EXPECT_EQ(back, plain);
}

TEST_F(BuiltCatalogue, ListsEveryBuildingBlock) {
    const FilterConfig& c = *catalogue_;
    EXPECT_FALSE(c.filters().empty());
    EXPECT_FALSE(c.bestGraphs().empty());
    EXPECT_FALSE(c.filterMaps().empty());
    // The built catalogue ships without an accelerated solution section.
    EXPECT_TRUE(c.solutions().empty()) << "no accelerated solution ships";

    FilterInfo mux;
    ASSERT_TRUE(c.FindFilter(G("{36B426DE-B820-49C8-94F8-4754C0C6E604}"), mux));
    EXPECT_EQ(mux.path, u"JRFMuxFilter.so");

    // Each of these sixteen class ids must be listed with a name and a path that uses no
    // backslash.
    const char* blocks[] = {
        "{E436EBB5-524F-11CE-9F53-0020AF0BA770}", "{18C16B08-6497-420E-AD14-22D21C2CEAB7}",
        "{6E756F73-15A3-4ECE-98C0-D9CD2744F5A8}", "{EC517BDD-7EFA-4B7A-A82A-64EF252D25B4}",
        "{9852A670-F845-491B-9BE6-EBD841B8A613}", "{98BD835B-3B46-4952-BB5F-F6F7EA7586A0}",
        "{272D77A0-A852-4851-ADA4-9091FEAD4C86}", "{C1F400A4-3F08-11D3-9F0B-006008039E37}",
        "{FA10746C-9B63-4B6C-BC49-FC300EA5F256}", "{B87BEB7B-8D29-423F-AE4D-6582C10175AC}",
        "{88F36DB6-D898-40B5-B409-466A0EECC26A}", "{5C94FE86-B93B-467F-BFC3-BD6C91416F9B}",
        "{18DA3D07-385A-49AE-988B-AEC49F3A47A7}", "{BEFF6FA5-87E3-44B5-86C8-95F931BDF590}",
        "{36B426DE-B820-49C8-94F8-4754C0C6E604}", "{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}",
    };
    for (const char* clsid : blocks) {
        FilterInfo info;
        EXPECT_TRUE(c.FindFilter(G(clsid), info)) << clsid;
        EXPECT_FALSE(info.path.empty()) << clsid;
        EXPECT_FALSE(info.name.empty()) << clsid;
        EXPECT_EQ(info.path.find(u'\\'), std::u16string::npos) << clsid;
    }

    std::set<std::u16string> names;
    // Every record needs a non-null class id, enable set and a path longer than ".so" that ends in
    // ".so"; names are gathered to test for duplicates.
    for (const FilterInfo& f : c.filters()) {
        EXPECT_NE(f.clsid, GUID_NULL);
        EXPECT_TRUE(f.enable);
        EXPECT_EQ(f.path.size() > 3 && f.path.compare(f.path.size() - 3, 3, u".so") == 0, true)
            << lumo::Utf16ToUtf8(f.path);
        names.insert(f.name);
    }
    EXPECT_EQ(names.size(), c.filters().size()) << "graph names are distinct";
}

TEST_F(BuiltCatalogue, ChainsNameOnlyListedFilters) {
    const FilterConfig& c = *catalogue_;
    // A chain must be non-empty, start with a source or splitter, and name only listed classes,
    // meaning nonzero roles.
    auto check = [&](const std::vector<GUID>& chain) {
        ASSERT_FALSE(chain.empty());
        EXPECT_TRUE(c.GetFilterRoles(chain.front()) & (lumo::kRoleSource | lumo::kRoleSplitter));
        for (const GUID& g : chain) EXPECT_NE(c.GetFilterRoles(g), 0) << GuidToString(g);
    };
    for (const auto& e : c.bestGraphs()) {
        // The built tables contain no unknown 256 values, and every filter map has check bytes.
        EXPECT_NE(e.container, 256);
        EXPECT_NE(e.video, 256);
        EXPECT_NE(e.audio, 256);
        check(e.filters);
    }
    for (const auto& m : c.filterMaps()) {
        EXPECT_NE(m.container, 256);
        EXPECT_FALSE(m.checkBytes.empty());
        check(m.filters);
    }
}

TEST_F(BuiltCatalogue, BestGraphsForTheReadableContainers) {
    const FilterConfig& c = *catalogue_;
    // Case lists container, video, audio, while GetBestGraph takes audio first.
    struct Case {
        int container, video, audio;
    } cases[] = {
        {4, 9, 0},  {6, 9, 0},  {3, 9, 0},  {3, 30, 40},  {23, 30, 40}, {2, 4, 4},
        {24, 9, 0}, {10, 9, 0}, {11, 1, 3}, {14, 19, 21}, {19, 9, 40},  {19, 30, 40},
    };
    for (const Case& k : cases) {
        std::vector<GUID> out;
        EXPECT_TRUE(c.GetBestGraph(k.audio, k.container, k.video, out)) << k.container;
    }
    std::set<int> mapped;
    for (const auto& m : c.filterMaps()) mapped.insert(m.container);
    // Each container with a best graph above also has at least one filter map.
    for (int container : {2, 3, 4, 6, 10, 11, 14, 19, 24}) EXPECT_TRUE(mapped.count(container)) << container;
}

TEST_F(BuiltCatalogue, DecodersByType) {
    const FilterConfig& c = *catalogue_;
    std::vector<GUID> out;
    // Exactly one H.264 video decoder is listed and it has a positive priority for that subtype;
    // out is reused because each call replaces its contents.
    c.FindFiltersByType(lumo::kRoleVideoDecoder, kVideo, kH264, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(c.GetFilterPriority(out[0], kH264), 0);
    c.FindFiltersByType(lumo::kRoleAudioDecoder, kAudio, kAac, out);
    EXPECT_EQ(out.size(), 1u);
    c.FindFiltersByType(lumo::kRoleAudioDecoder, kAudio, G("{00000001-0000-0010-8000-00AA00389B71}"), out);
    EXPECT_TRUE(out.empty()) << "PCM needs no decoder";
}

}  // namespace
