/*
 * Maps the transcoding core's container and codec numbers to display names through fixed tables.
 * It also holds the small text checks and formatting used by the program. The C-string tables are
 * constant data. Table turns them into the exported QString arrays during static initialisation,
 * and every Lookup goes through a bounds check. The *FromName functions run free text through the
 * core's parsers and then through the same lookup.
 */
#include "creator/core/desktop/DisplayNames.h"

#include <cstdio>

#include "transcodecore/LumoTranscodeCore.h"

namespace {

// N comes from the declared length of the C array, so each QString table has exactly as many
// entries as its source.
template <size_t N>
std::array<QString, N> Table(const char* const (&names)[N]) {
    std::array<QString, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = QString::fromLatin1(names[i]);
    return out;
}

const char* const kContainers[66] = {
    "Unknown", "RMVB",  "AVI",  "MKV", "MP4",  "3GP",  "MOV",  "MPEG", "DAT", "MPEG4ES", "MPEGTS",
    "MPEGPS",  "HKMPG", "DIVX", "WMV", "WMA",  "TS",   "M2TS", "DVD",  "JRF", "VP5",     "VP6",
    "VP7",     "WEBM",  "FLV",  "PMP", "BIK",  "CSF",  "DV",   "XLMV", "M2V", "SWF",     "AMV",
    "IVF",     "IVM",   "SCM",  "AOB", "AMR",  "DC",   "DSM",  "MP2",  "MP3", "OGG",     "DTS",
    "MIDI",    "WVP",   "AAC",  "AC3", "AIFF", "ALAW", "APE",  "AU",   "AWB", "CDA",     "FLAC",
    "MOD",     "MP3",   "MPC",  "RA",  "TTA",  "WAV",  "CDXA", "SKM",  "MTV", "MXF",     "OTHER"};

const char* const kVideoCodecs[55] = {
    "MPEG1", "MPEG2", "MPEG4", "MPEG4", "MPEG4", "MPEG4", "H261", "H263",   "H263+", "H264", "RV10",
    "RV20",  "RV30",  "RV40",  "MPEG4", "MPEG4", "MPEG4", "WMV",  "WMV",    "WMV",   "WVC1", "MSVIDEO1",
    "VP3",   "VP4",   "VP5",   "VP6",   "VP60",  "VP61",  "VP62", "VP7",    "VP8",   "HFYU", "YUV",
    "YV12",  "UYVY",  "JPEG",  "PNG",   "IV31",  "IV32",  "MJPG", "LJPG",   "ZLIB",  "TSCC", "CVID",
    "RAW",   "SMC",   "RLE",   "APPV",  "KPCD",  "SORV",  "SCRN", "THEORA", "ZMP5",  "CSF",  "Unknown"};

const char* const kAudioCodecs[53] = {"AAC",  "AC3",   "AC3",  "MP2",  "MP3",    "MP4",    "AMR_NB", "AMR_WB", "DTS",
                                      "MIDI", "PCM",   "DPCM", "APCM", "ADPCM",  "PCM_LE", "PCM_BE", "COOK",   "SIPR",
                                      "TSCC", "QCELP", "WMA",  "WMA",  "WMA",    "WMA",    "WMA",    "WMA",    "WMA",
                                      "WMA",  "WMA",   "RAW",  "MAC",  "IMA",    "LAW",    "ACM",    "DVA",    "QDM",
                                      "QCA",  "G711",  "NYM",  "SPX",  "VORBIS", "APE",    "FLAC",   "ALAC",   "MLP",
                                      "CSF",  "AIFF",  "TTA",  "VP7",  "MPC",    "TRUEHD", "WVP",    "Unknown"};

template <size_t N>
QString Lookup(const std::array<QString, N>& table, int value) {
    // Any negative value or index at or past N gives "Unknown", so 256 and any out-of-table code
    // never index the array.
    if (value < 0 || size_t(value) >= N) return QStringLiteral("Unknown");
    return table[size_t(value)];
}

std::u16string Utf16(const QString& text) { return text.toStdU16String(); }

}  // namespace

// The kContainers-style arrays are constant-initialised, so they are filled before these dynamic
// initialisers read them.
const std::array<QString, 66> containerDisplayNames = Table(kContainers);
const std::array<QString, 55> videoCodecDisplayNames = Table(kVideoCodecs);
const std::array<QString, 53> audioCodecDisplayNames = Table(kAudioCodecs);

QString containerDisplayName(int container) { return Lookup(containerDisplayNames, container); }
QString videoCodecDisplayName(int codec) { return Lookup(videoCodecDisplayNames, codec); }
QString audioCodecDisplayName(int codec) { return Lookup(audioCodecDisplayNames, codec); }

// Text the parser maps to a value outside the table still comes back as "Unknown" through Lookup.
QString containerFromName(const QString& name) { return containerDisplayName(ContainerFromString(Utf16(name))); }
QString videoCodecFromName(const QString& name) { return videoCodecDisplayName(VideoEncoderFromString(Utf16(name))); }
QString audioCodecFromName(const QString& name) { return audioCodecDisplayName(AudioEncoderFromString(Utf16(name))); }

bool isSupportedFile(const QString& path) {
    // The last dot in the whole path is used. A file name without a dot, under a folder with a
    // dot, gives a suffix containing a slash; that matches no refused suffix and counts as
    // supported.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return true;
    const QString suffix = path.mid(dot);
    for (const char* refused : {".!mv", ".swf", ".bik", ".csf"})
        if (suffix == QLatin1String(refused)) return false;
    return true;
}

int imageTypeFromFileName(const QString& fileName) {
    // Five characters is just enough for ".jpeg". Example: "clip.JPEG" gives ".jpeg", which
    // returns 4; "x.png" gives "x.png", which contains ".png" and returns 1.
    const QString tail = fileName.right(5).toLower();
    if (tail.contains(QLatin1String(".png"))) return 1;
    if (tail.contains(QLatin1String(".bmp"))) return 3;
    if (tail.contains(QLatin1String(".jpg")) || tail.contains(QLatin1String(".jpeg"))) return 4;
    if (tail.contains(QLatin1String(".gif"))) return 2;
    return 0;
}

QString imageFormatName(int pictureType) {
    switch (pictureType) {
    case 1: return QStringLiteral("png");
    case 2: return QStringLiteral("gif");
    case 3: return QStringLiteral("bmp");
    case 4: return QStringLiteral("jpg");
    default: return QString();
    }
}

QString formatTimeCode(XREFTIME t) {
    // kHour and kMinute are written for 10,000,000 units a second.
    constexpr XREFTIME kHour = 36'000'000'000;
    constexpr XREFTIME kMinute = 600'000'000;
    // With that rate, 37,234,560,000 gives hours 1, minutes 2, seconds 3 and ms 456, printed as
    // "01:02:03.456".
    const int hours = int((t / kHour) % 24);
    const int minutes = int((t % kHour) / kMinute);
    const int seconds = int((t % kMinute) / XREFTIME_PER_SECOND);
    const int ms = int((t % XREFTIME_PER_SECOND) / XREFTIME_PER_MILLISECOND);
    char text[32];
    // Each field is printed digit by digit, so hours, minutes and seconds always take two digits
    // and milliseconds three.
    std::snprintf(text, sizeof text, "%d%d:%d%d:%d%d.%d%d%d", hours / 10, hours % 10, minutes / 10, minutes % 10,
                  seconds / 10, seconds % 10, ms / 100, ms % 100 / 10, ms % 10);
    return QString::fromLatin1(text);
}

bool isValidTagTitle(const QString& title) {
    static const QString kRefused = QStringLiteral("\\/:*?\"<>|\t");
    for (const QChar c : title)
        if (kRefused.contains(c)) return false;
    return true;
}
