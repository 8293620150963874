// Container and codec names to enumerations: a fixed list of substring tests,
// tried in order on the upper-cased text; the first that holds decides. The
// speeds of each video encoder family beside them.
#include <iterator>
#include <string>
#include <string_view>

#include "transcodecore/LumoTranscodeCore.h"

namespace {

// A test holds when `a` occurs in the text and, if given, `b` does too.
struct NameTest {
    // Upper-case ASCII needle that must occur in the text.
    const char* a;
    // Optional second needle; null means only a is tested.
    const char* b;
    // Enumeration value returned when the test holds.
    int32_t value;
};

// Returned for text that no test matches, and cast to the enumeration like any table value.
constexpr int32_t kNotRecognised = 256;

// Compares each UTF-16 unit with the needle's byte widened as unsigned, so only ASCII needles can
// match; an empty needle matches any text, even an empty one.
bool Contains(std::u16string_view text, const char* needle) {
    const std::string_view n(needle);
    if (n.size() > text.size()) return false;
    // Slides over every start position; i + n.size() <= text.size() keeps each text[i + k] in
    // range.
    for (size_t i = 0; i + n.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < n.size() && text[i + k] == char16_t(static_cast<unsigned char>(n[k]))) ++k;
        if (k == n.size()) return true;
    }
    return false;
}

// Takes the text by value so the caller's copy keeps its case; the needles are written in capitals
// to match the upper-cased text. Example: "Matroska" becomes "MATROSKA", no earlier container test
// holds, so it gives 3.
template <size_t N>
int32_t RunTests(std::u16string text, const NameTest (&tests)[N]) {
    // Only ASCII a to z are folded; other characters pass unchanged and can never equal a needle
    // letter.
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    // The first test in array order that holds decides, so a test listed later can only win on
    // text that no earlier test matches.
    for (const NameTest& t : tests)
        if (Contains(text, t.a) && (!t.b || Contains(text, t.b))) return t.value;
    return kNotRecognised;
}

// The order matters: an earlier, shorter test pre-empts later ones (e.g.
// "MPG" before "HKMPG"); pre-empted tests stay in the list as they are.
constexpr NameTest kContainerTests[] = {
    {"RM", nullptr, 1},
    {"REALMEDIA", nullptr, 1},
    {"AVI", nullptr, 2},
    {"MKV", nullptr, 3},
    {"MKA", nullptr, 3},
    {"MATROSKA", nullptr, 3},
    {"MPEG-4 VISUAL", nullptr, 9},
    {"QT", nullptr, 6},
    {"QUICKTIME", nullptr, 6},
    {"MOV", nullptr, 6},
    {"3GP", nullptr, 5},
    {"K3G", nullptr, 4},
    {"MP4", nullptr, 4},
    {"MPEG4", nullptr, 4},
    {"MPEG-4", nullptr, 4},
    {"DAT", nullptr, 8},
    {"CDXA", "MPEG-PS", 8},
    {"MPEG2-TS", nullptr, 10},
    {"MPEG-TS", nullptr, 10},
    {"MPEG2-PS", nullptr, 11},
    {"MPEG-PS", nullptr, 11},
    {"MPEG VIDEO", nullptr, 11},
    {"MPEG", nullptr, 7},
    {"MPG", nullptr, 7},
    {"HKMPG", nullptr, 12},
    {"DIVX", nullptr, 13},
    {"WMA", nullptr, 15},
    {"WM", nullptr, 14},
    {"WINDOWS MEDIA", nullptr, 14},
    {"WMV", nullptr, 14},
    {"M2TS", nullptr, 17},
    {"BDAV", nullptr, 17},
    {"BLU-RAY", nullptr, 17},
    {"JRF", nullptr, 19},
    {"VP5", nullptr, 20},
    {"VP6", nullptr, 21},
    {"VP7", nullptr, 22},
    {"WEBM", nullptr, 23},
    {"FLV", nullptr, 24},
    {"FLASH VIDEO", nullptr, 24},
    {"AMV", nullptr, 32},
    {"PMP", nullptr, 25},
    {"XLMV", nullptr, 29},
    {"IVF", nullptr, 33},
    {"WVP", nullptr, 45},
    {"DVD", nullptr, 18},
    {"DAT", nullptr, 8},
    {"AMR", nullptr, 37},
    {"AWB", nullptr, 52},
    {"DC", nullptr, 38},
    {"DSM", nullptr, 39},
    {"MP3", nullptr, 56},
    {"MPEG AUDIO", nullptr, 56},
    {"MP2", nullptr, 56},
    {"MPA", nullptr, 56},
    {"OGG", nullptr, 42},
    {"DTS", nullptr, 43},
    {"MIDI", nullptr, 44},
    {"AAC", nullptr, 46},
    {"AC3", nullptr, 47},
    {"AC-3", nullptr, 47},
    {"AIF", nullptr, 48},
    {"AIFF", nullptr, 48},
    {"ALAW", nullptr, 49},
    {"APE", nullptr, 50},
    {"MONKEY", nullptr, 50},
    {"AU", nullptr, 51},
    {"CDA", nullptr, 53},
    {"CDXA", nullptr, 61},
    {"TTA", nullptr, 59},
    {"MPC", nullptr, 57},
    {"FLAC", nullptr, 54},
    {"MOD", nullptr, 55},
    {"RA", nullptr, 58},
    {"WAVPACK", nullptr, 45},
    {"WAV", nullptr, 60},
    {"DV", nullptr, 28},
    {"MTV", nullptr, 63},
    {"MXF", nullptr, 64},
    {"SKM", nullptr, 62},
    {"AOB", nullptr, 36},
    {"IVM", nullptr, 34},
    {"HKMPG", nullptr, 12},
    {"SCM", nullptr, 35},
    {"MUSEPACK", nullptr, 57},
    {"MPC", nullptr, 57},
};

// The MPEG tests paired with V3, V2 or V1 come before the plain MPEG-4 ones, so "MS MPEG-4 V3"
// gives 16 rather than 2; WMV1 to WMV3 likewise precede the bare WMV.
constexpr NameTest kVideoTests[] = {
    {"AVC", nullptr, 9},        {"H264", nullptr, 9},
    {"H263", nullptr, 7},       {"H.263", nullptr, 7},
    {"RV4", nullptr, 13},       {"REALVIDEO 4", nullptr, 13},
    {"RV3", nullptr, 12},       {"REALVIDEO 3", nullptr, 12},
    {"RV2", nullptr, 11},       {"REALVIDEO 2", nullptr, 11},
    {"RV1", nullptr, 10},       {"REALVIDEO 1", nullptr, 10},
    {"MPEG", "V3", 16},         {"MP43", nullptr, 16},
    {"MPEG", "V2", 15},         {"MP42", nullptr, 15},
    {"MPEG", "V1", 14},         {"MP4S", nullptr, 14},
    {"MPEG-4", nullptr, 2},     {"MPEG4", nullptr, 2},
    {"MPEG1", nullptr, 0},      {"MPEG VIDEO VERSION 1", nullptr, 0},
    {"MPEG2", nullptr, 1},      {"MPEG VIDEO VERSION 2", nullptr, 1},
    {"MPEG VIDEO", nullptr, 1}, {"WMV1", nullptr, 17},
    {"WMV2", nullptr, 18},      {"WMV3", nullptr, 19},
    {"WMV", nullptr, 18},       {"VC1", nullptr, 20},
    {"VC-1", nullptr, 20},      {"MS VIDEO", nullptr, 21},
    {"XVID", nullptr, 4},       {"DIVX", nullptr, 5},
    {"RV10", nullptr, 10},      {"H263+", nullptr, 8},
    {"H261", nullptr, 6},       {"JPEG", nullptr, 35},
    {"MJPG", nullptr, 39},      {"LJPG", nullptr, 40},
    {"VP5", nullptr, 24},       {"VP6", nullptr, 25},
    {"VP7", nullptr, 29},       {"VP8", nullptr, 30},
    {"HFYU", nullptr, 31},      {"PNG", nullptr, 36},
    {"IV31", nullptr, 37},      {"IV32", nullptr, 38},
    {"ZLIB", nullptr, 41},      {"TSCC", nullptr, 42},
    {"CVID", nullptr, 43},      {"RLE", nullptr, 46},
    {"RAW", nullptr, 44},       {"SMC", nullptr, 44},
    {"APPV", nullptr, 47},      {"SCRN", nullptr, 50},
    {"THEO", nullptr, 51},      {"YV12", nullptr, 33},
    {"SORENSON", nullptr, 49},  {"ZMP5", nullptr, 52},
    {"YUV", nullptr, 32},       {"UYVY", nullptr, 34},
};

// Order settles overlaps: "E-AC-3" gives 2 because its test precedes AC-3, "ADPCM" gives 13 before
// the DPCM and PCM tests are reached, and "WMA7" gives 26 ahead of the bare WMA test.
constexpr NameTest kAudioTests[] = {
    {"AAC", nullptr, 0},          {"E-AC-3", nullptr, 2},     {"E-AC3", nullptr, 2},        {"AC3", nullptr, 1},
    {"AC-3", nullptr, 1},         {"MP2", nullptr, 3},        {"MPEG AUDIO", "LAYER 2", 3}, {"MP3", nullptr, 4},
    {"MPEG AUDIO", "LAYER 3", 4}, {"MP4", nullptr, 5},        {"AMR-NB", nullptr, 6},       {"AMR", nullptr, 6},
    {"AMR-WB", nullptr, 7},       {"DTS", nullptr, 8},        {"OGG", nullptr, 40},         {"ADPCM", nullptr, 13},
    {"APCM", nullptr, 12},        {"DPCM", nullptr, 11},      {"PCM-LE", nullptr, 14},      {"PCM-BE", nullptr, 15},
    {"PCM TWOS", nullptr, 15},    {"PCM", nullptr, 10},       {"COOK", nullptr, 16},        {"SIPR", nullptr, 17},
    {"TSCC", nullptr, 18},        {"TECHSMITH", nullptr, 18}, {"WMA7", nullptr, 26},        {"WMA8", nullptr, 27},
    {"WMA9", nullptr, 28},        {"WMA", nullptr, 21},       {"WMA2", nullptr, 21},        {"WMA", "VERSION 2", 21},
    {"WMA3", nullptr, 22},        {"WMA", "VERSION 3", 22},   {"WMA", nullptr, 21},         {"RAW", nullptr, 29},
    {"MAC", nullptr, 30},         {"IMA", nullptr, 31},       {"LAW", nullptr, 32},         {"ACM", nullptr, 33},
    {"DVA", nullptr, 34},         {"QDM", nullptr, 35},       {"QDESIGN", nullptr, 35},     {"QCA", nullptr, 36},
    {"G711", nullptr, 37},        {"NYM", nullptr, 38},       {"SPX", nullptr, 39},         {"MIDI", nullptr, 9},
    {"MLP", nullptr, 44},         {"APE", nullptr, 41},       {"MONKEY", nullptr, 41},      {"FLAC", nullptr, 42},
    {"QCELP", nullptr, 19},       {"TTA", nullptr, 47},       {"AIFF", nullptr, 46},        {"VORBIS", nullptr, 40},
    {"OGG", nullptr, 40},         {"VP7", nullptr, 48},       {"ALAC", nullptr, 43},        {"MUSEPACK", nullptr, 49},
    {"MPC", nullptr, 49},         {"TRUEHD", nullptr, 50},    {"WAVPACK", nullptr, 51},     {"MPEG AUDIO", nullptr, 4},
};

// The H.264 encoder is given 5 (Ultra) to 12 (Slower); the VP8 encoder's
// 0, 1 and 2 select its modes 2, 1 and 0.
constexpr const char* kH264Speeds[] = {"Ultra", "Super", "Very fast", "Faster", "Fast", "Medium", "Slow", "Slower"};
constexpr const char* kVp8Speeds[] = {"Fast", "Medium", "Slow"};

struct SpeedRow {
    E_V_CODEC codec;
    EncoderSpeeds speeds;
};
// Only H.264 and VP8 have rows; each count is taken from its name array so the two stay in step.
constexpr SpeedRow kSpeedRows[] = {
    {E_V_H264, {kH264Speeds, int32_t(std::size(kH264Speeds)), 5, 5}},
    {E_V_VP8, {kVp8Speeds, int32_t(std::size(kVp8Speeds)), 1, 0}},
};

}  // namespace

// Example of a two-needle test: "CDXA/MPEG-PS" gives 8, while "CDXA" alone reaches the later CDXA
// test and gives 61.
E_CONTAINER ContainerFromString(std::u16string text) {
    return static_cast<E_CONTAINER>(RunTests(std::move(text), kContainerTests));
}

// The text is moved into RunTests, which upper-cases its own copy; unmatched text gives the value
// 256 cast to E_V_CODEC.
E_V_CODEC VideoEncoderFromString(std::u16string text) {
    return static_cast<E_V_CODEC>(RunTests(std::move(text), kVideoTests));
}

E_A_CODEC AudioEncoderFromString(std::u16string text) {
    return static_cast<E_A_CODEC>(RunTests(std::move(text), kAudioTests));
}

// A linear look-up over the two rows; any other codec gets EncoderSpeeds{}.
EncoderSpeeds EncoderSpeedsOf(E_V_CODEC codec) {
    for (const SpeedRow& row : kSpeedRows)
        if (row.codec == codec) return row.speeds;
    return {};
}
