// Display names, refused suffixes, picture types, time codes and tag titles.
#include <gtest/gtest.h>

#include "creator/core/desktop/DisplayNames.h"

namespace {

TEST(DisplayNames, ContainerNamesAreTheOutputExtensions) {
    const char* const expected[66] = {
        "Unknown", "RMVB",  "AVI",  "MKV", "MP4",  "3GP",  "MOV",  "MPEG", "DAT", "MPEG4ES", "MPEGTS",
        "MPEGPS",  "HKMPG", "DIVX", "WMV", "WMA",  "TS",   "M2TS", "DVD",  "JRF", "VP5",     "VP6",
        "VP7",     "WEBM",  "FLV",  "PMP", "BIK",  "CSF",  "DV",   "XLMV", "M2V", "SWF",     "AMV",
        "IVF",     "IVM",   "SCM",  "AOB", "AMR",  "DC",   "DSM",  "MP2",  "MP3", "OGG",     "DTS",
        "MIDI",    "WVP",   "AAC",  "AC3", "AIFF", "ALAW", "APE",  "AU",   "AWB", "CDA",     "FLAC",
        "MOD",     "MP3",   "MPC",  "RA",  "TTA",  "WAV",  "CDXA", "SKM",  "MTV", "MXF",     "OTHER"};
    // Index 0 also gives "Unknown", and "MP3" appears twice, at indexes 41 and 56. The
    // out-of-range values reach past 255, beyond a byte.
    for (int i = 0; i < 66; ++i) EXPECT_EQ(containerDisplayName(i), QString::fromLatin1(expected[i])) << i;
    for (int outside : {-1, 66, 100, 255, 256, 263})
        EXPECT_EQ(containerDisplayName(outside), QStringLiteral("Unknown")) << outside;
}

TEST(DisplayNames, CodecNamesAtTheRangeEnds) {
    struct Case {
        int value;
        const char* video;
        const char* audio;
    } cases[] = {
        {-1, "Unknown", "Unknown"},  {0, "MPEG1", "AAC"},    {1, "MPEG2", "AC3"},        {2, "MPEG4", "AC3"},
        {5, "MPEG4", "MP4"},         {9, "H264", "MIDI"},    {16, "MPEG4", "COOK"},      {19, "WMV", "QCELP"},
        {20, "WVC1", "WMA"},         {28, "VP62", "WMA"},    {29, "VP7", "RAW"},         {51, "THEORA", "WVP"},
        {52, "ZMP5", "Unknown"},     {53, "CSF", "Unknown"}, {54, "Unknown", "Unknown"}, {55, "Unknown", "Unknown"},
        {256, "Unknown", "Unknown"},
    };
    // One integer goes to both lookups. Names repeat (video 2 and 5 are both MPEG4; audio 1 and 2
    // are both AC3). Audio turns "Unknown" from 52, while video still has names at 52 and 53 and
    // is "Unknown" from 54.
    for (const Case& c : cases) {
        EXPECT_EQ(videoCodecDisplayName(c.value), QString::fromLatin1(c.video)) << c.value;
        EXPECT_EQ(audioCodecDisplayName(c.value), QString::fromLatin1(c.audio)) << c.value;
    }
    EXPECT_EQ(audioCodecDisplayName(50), QStringLiteral("TRUEHD"));
}

TEST(DisplayNames, NamesThroughTheCoreParsers) {
    // The parsers map a different spelling to its display name: "MPEG-4" becomes MP4 and "AVC"
    // becomes H264. A name they do not match gives "Unknown".
    EXPECT_EQ(containerFromName(QStringLiteral("MPEG-4")), QStringLiteral("MP4"));
    EXPECT_EQ(containerFromName(QStringLiteral("AVI")), QStringLiteral("AVI"));
    EXPECT_EQ(containerFromName(QStringLiteral("no such thing")), QStringLiteral("Unknown"));
    EXPECT_EQ(videoCodecFromName(QStringLiteral("AVC")), QStringLiteral("H264"));
    EXPECT_EQ(videoCodecFromName(QStringLiteral("Unknown")), QStringLiteral("Unknown"));
    EXPECT_EQ(audioCodecFromName(QStringLiteral("AAC")), QStringLiteral("AAC"));
}

TEST(DisplayNames, IsSupportedFile) {
    struct Case {
        const char* path;
        bool supported;
    } cases[] = {
        {"/v/a.mp4", true}, {"/v/a.swf", false}, {"/v/a.SWF", true}, {"/v/a.!mv", false}, {"/v/a.csf", false},
        {"a.b.bik", false}, {"/v/noext", true},  {"/v.swf/a", true}, {"", true},          {"a.bik.mp4", true},
    };
    // Only the last suffix counts, and it is matched by case: "a.swf" is refused but "a.SWF" is
    // accepted, and "a.bik.mp4" is accepted. A dot in a folder name is ignored, and a path with no
    // suffix, even an empty one, is accepted.
    for (const Case& c : cases) EXPECT_EQ(isSupportedFile(QString::fromUtf8(c.path)), c.supported) << c.path;
}

TEST(DisplayNames, ImageTypeFromFileName) {
    struct Case {
        const char* name;
        int type;
    } cases[] = {
        {"a.png", 1},     {"PHOTO.JPEG", 4}, {"x.jpg", 4},  {"a.gif", 2}, {"b.BMP", 3},
        {"x.png.txt", 0}, {"noext", 0},      {"a.tiff", 0}, {"", 0},      {".png", 1},
    };
    // Here the suffix match ignores case ("PHOTO.JPEG", "b.BMP"), only the last suffix counts
    // ("x.png.txt" gives 0), and a bare ".png" still counts. Types 1 to 4 are png, gif, bmp and
    // jpg, matching the format names below; 0 and 5 give empty names.
    for (const Case& c : cases) EXPECT_EQ(imageTypeFromFileName(QString::fromUtf8(c.name)), c.type) << c.name;
    const char* const formats[] = {"", "png", "gif", "bmp", "jpg", ""};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(imageFormatName(t), QString::fromLatin1(formats[t])) << t;
    EXPECT_EQ(imageFormatName(-1), QString());
}

TEST(DisplayNames, FormatTimeCode) {
    constexpr XREFTIME ms = XREFTIME_PER_MILLISECOND, s = XREFTIME_PER_SECOND, hour = 3600 * s;
    struct Case {
        XREFTIME t;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},
        {9'999, "00:00:00.000"},
        {ms, "00:00:00.001"},
        {hour + 2 * 60 * s + 3 * s + 4 * ms, "01:02:03.004"},
        {hour, "01:00:00.000"},
        {25 * hour, "01:00:00.000"},
        {23 * hour + 59 * 60 * s + 59 * s + 999 * ms, "23:59:59.999"},
        {24 * hour, "00:00:00.000"},
    };
    // 9,999 units still shows .000, so time below one millisecond is dropped. Hours wrap at 24: 25
    // hours shows 01:00:00.000 and 24 hours shows 00:00:00.000.
    for (const Case& c : cases) EXPECT_EQ(formatTimeCode(c.t), QString::fromLatin1(c.text)) << c.t;
}

TEST(DisplayNames, IsValidTagTitle) {
    struct Case {
        QString title;
        bool valid;
    } cases[] = {
        {QStringLiteral("A tag"), true},
        {QString::fromUtf8("\xe6\xa0\x87\xe7\xad\xbe \xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb0"), true},
        {QString(), true},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("a*b"), false},
        {QStringLiteral("a?b"), false},
        {QStringLiteral("say \"hi\""), false},
        {QStringLiteral("<b>"), false},
        {QStringLiteral("a|b"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a.b-c_d"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidTagTitle(c.title), c.valid) << c.title.toStdString();
}

}  // namespace
