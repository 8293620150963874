// The preset store over files scrambled by the build tool, broken files and
// the shipped file.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

#include "TranscodeEnums.h"
#include "creator/core/formats/xConfigManager.h"
#include "tests/common/Clips.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

namespace fs = std::filesystem;

// The store takes a folder ending in '/', and configure.xml is appended straight onto that string.
QString Folder(const fs::path& dir) { return QString::fromStdString(dir.string() + "/"); }

// Joining on '|' lets a whole list compare as one string; an empty list gives "".
QString Join(const QStringList& list) { return list.join(QLatin1Char('|')); }

TEST(Presets, LookupsInAScrambledFile) {
    // The scrambled test file in the "many" folder holds five presets.
    xConfigManager store(Folder(fs::path(LUMO_PRESET_DIR) / "many"));
    ASSERT_EQ(store.presets().size(), 5u);
    // One lookup: whether the name is found, and each list joined with '|'. The " 96000" entry
    // shows list entries are kept as read, not trimmed, and "jrf" and "JRF " show the name must
    // match exactly.
    struct Case {
        const char* what;
        QString name;
        bool found;
        const char* encode;
        const char* resolutions;
        const char* vbitrate;
        const char* abitrate;
    } cases[] = {
        {"two of a name: the first", "JRF", true, "H264+OGG|VP8+OGG", "1280x720|640x360", "1024000|512000",
         "128000| 96000"},
        {"case differs", "jrf", false, "", "", "", ""},
        {"name with a space", "JRF ", false, "", "", "", ""},
        {"missing attributes: empty lists", "Web", true, "VP8+OGG", "", "", ""},
        {"two levels below the root", "Deep", true, "", "320x240", "", ""},
        {"no name attribute", "", true, "", "", "", ""},
        {"another element's name", "NotAFormat", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        FORMAT_PRESET preset;
        // Preset to a marker so a failed lookup can be seen to leave the output untouched.
        preset.name = QStringLiteral("untouched");
        EXPECT_EQ(store.getPreset(c.name, &preset), c.found) << c.what;
        if (!c.found) {
            EXPECT_EQ(preset.name, QStringLiteral("untouched")) << c.what;
            continue;
        }
        // On a hit the name equals the one asked for, including the empty name of the entry
        // without a name attribute.
        EXPECT_EQ(preset.name, c.name) << c.what;
        EXPECT_EQ(Join(preset.encode), QString::fromUtf8(c.encode)) << c.what;
        EXPECT_EQ(Join(preset.resolutions), QString::fromUtf8(c.resolutions)) << c.what;
        EXPECT_EQ(Join(preset.vbitrate), QString::fromUtf8(c.vbitrate)) << c.what;
        EXPECT_EQ(Join(preset.abitrate), QString::fromUtf8(c.abitrate)) << c.what;
    }
    // The remaining lists are checked on the first "JRF" entry only.
    FORMAT_PRESET jrf;
    ASSERT_TRUE(store.getPreset(QStringLiteral("JRF"), &jrf));
    EXPECT_EQ(Join(jrf.fps), QStringLiteral("25"));
    EXPECT_EQ(Join(jrf.samplerate), QStringLiteral("44100"));
    EXPECT_EQ(Join(jrf.channels), QStringLiteral("2"));
}

// Each broken folder must yield no presets, a failed lookup and a failed loadConfig.
TEST(Presets, BrokenFilesLeaveTheStoreEmpty) {
    const fs::path scratch = lumo::test::ScratchPath("presets");
    auto folder = [&](const char* name) {
        const fs::path dir = scratch / name;
        fs::create_directories(dir);
        return dir;
    };
    const fs::path missing = folder("missing");
    const fs::path empty = folder("empty");
    // A zero-byte configure.xml.
    std::ofstream(empty / "configure.xml").close();
    const fs::path plain = folder("unscrambled");
    // The unscrambled source itself, which the store must refuse: it reads only the scrambled
    // form.
    fs::copy_file(fs::path(LUMO_PRESET_SOURCES) / "many.xml", plain / "configure.xml",
                  fs::copy_options::overwrite_existing);
    const fs::path cut = folder("cut");
    {
        QFile whole(Folder(fs::path(LUMO_PRESET_DIR) / "many") + "configure.xml");
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        // The first half of the scrambled file's bytes.
        std::ofstream(cut / "configure.xml", std::ios::binary).write(bytes.constData(), bytes.size() / 2);
    }
    struct Case {
        const char* what;
        fs::path dir;
    } cases[] = {
        {"missing", missing},   {"empty", empty},
        {"unscrambled", plain}, {"malformed", fs::path(LUMO_PRESET_DIR) / "malformed"},
        {"cut in half", cut},
    };
    for (const Case& c : cases) {
        xConfigManager store(Folder(c.dir));
        EXPECT_TRUE(store.presets().empty()) << c.what;
        FORMAT_PRESET preset;
        EXPECT_FALSE(store.getPreset(QStringLiteral("JRF"), &preset)) << c.what;
        EXPECT_FALSE(store.loadConfig()) << c.what;
    }
}

TEST(Presets, TheShippedFileOffersTheJrfPreset) {
    // The configure.xml that ships in the program folder.
    xConfigManager store(Folder(fs::path(LUMO_PROGRAM_DIR)));
    FORMAT_PRESET preset;
    ASSERT_TRUE(store.getPreset(QStringLiteral("JRF"), &preset));
    ASSERT_FALSE(preset.encode.isEmpty());
    EXPECT_EQ(preset.encode.first(), QStringLiteral("H264+OGG"));
    // Each encode entry must name H264 or VP8 for video and Vorbis for audio.
    for (const QString& text : preset.encode) {
        const std::u16string wide = text.toStdU16String();
        const int video = VideoEncoderFromString(wide);
        EXPECT_TRUE(video == E_V_H264 || video == E_V_VP8) << text.toStdString();
        EXPECT_EQ(AudioEncoderFromString(wide), E_A_VORBIS) << text.toStdString();
    }
    // Unlike the test file, the shipped lists are non-empty and hold no spaces.
    for (const QStringList* list : {&preset.resolutions, &preset.vbitrate, &preset.abitrate}) {
        EXPECT_FALSE(list->isEmpty());
        for (const QString& entry : *list) EXPECT_FALSE(entry.contains(QLatin1Char(' '))) << entry.toStdString();
    }
    EXPECT_TRUE(preset.resolutions.contains(QStringLiteral("1280x720")));
}

}  // namespace
