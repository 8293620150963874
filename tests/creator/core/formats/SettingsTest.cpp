// config.ini through xSettings: the defaults of a missing or empty file, every
// key written and read back in the file's own forms, and files as earlier
// versions of the program wrote them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <ostream>

#include "creator/core/engines/TagProtocol.h"
#include "creator/core/formats/OutputFolder.h"
#include "creator/core/formats/xSettings.h"

namespace {

// A failing ASSERT here returns only from this helper, and the calling test goes on.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives an empty array when the file cannot be opened.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every value the getters give, as one comparable record.
struct Values {
    // The field order must match the order of Read's initialiser, since the record is filled by
    // position.
    QString url;
    bool autoload = false;
    // Empty when the file holds no readable edit mode.
    std::optional<bool> editMode;
    QString host;
    int port = 0;
    QByteArray signKey;
    QString encoder, resolution, speed, videoBitrate, audioBitrate;
    bool aspectLock = false, exportJrp = false, lossless = false;
    int mode = 0;
    QString outputFolder;

    // The defaulted == compares every field, so a field added here is checked automatically.
    bool operator==(const Values&) const = default;
};

// Filled by position, so adding a getter means adding a field in the same place.
Values Read(const xSettings& s) {
    return {s.lastOpenFolder(), s.autoload(),   s.editMode(), s.tagServerHost(), s.tagServerPort(), s.signKey(),
            s.encoder(),        s.resolution(), s.speed(),    s.videoBitrate(),  s.audioBitrate(),  s.aspectLock(),
            s.exportJrp(),      s.lossless(),   s.mode(),     s.outputFolder()};
}

// Lets gtest print both records on a mismatch, each labelled with its ini key name.
std::ostream& operator<<(std::ostream& out, const Values& v) {
    const auto edit = v.editMode ? (*v.editMode ? "true" : "false") : "none";
    return out << "url=" << v.url.toStdString() << " autoload=" << v.autoload << " editmode=" << edit
               << " db=" << v.host.toStdString() << " port=" << v.port << " signkey=" << v.signKey.toStdString()
               << " video=" << v.encoder.toStdString() << " resolution=" << v.resolution.toStdString()
               << " speed=" << v.speed.toStdString() << " vb=" << v.videoBitrate.toStdString()
               << " ab=" << v.audioBitrate.toStdString() << " aspectlock=" << v.aspectLock
               << " exportjrp=" << v.exportJrp << " lossLess=" << v.lossless << " model=" << v.mode
               << " dir=" << v.outputFolder.toStdString();
}

struct Settings : testing::Test {
    QTemporaryDir home;
    QString ini;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The default output folder is made under this home, not the user's.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        // SetUp only names this file; it does not create it.
        ini = home.filePath(QStringLiteral("config.ini"));
    }

    // Everything not set here stays empty, false, zero or none, as the struct gives it.
    Values defaults() const {
        Values v;
        v.host = defaultTagServerHost;
        v.port = lumo::tag::kDefaultPort;
        v.signKey = QByteArray(lumo::tag::kBuiltInSignKey);
        v.aspectLock = true;
        v.exportJrp = true;
        v.mode = 1;
        v.outputFolder = lumo::DefaultOutputFolder();
        return v;
    }
};

// Reading a missing file must not create it.
TEST_F(Settings, AMissingOrEmptyFileGivesTheDefaults) {
    EXPECT_FALSE(defaults().outputFolder.isEmpty());
    EXPECT_EQ(Read(xSettings(ini)), defaults()) << "missing";
    EXPECT_FALSE(QFile::exists(ini));
    const QString empty = home.filePath(QStringLiteral("empty.ini"));
    Put(empty, QByteArray());
    EXPECT_EQ(Read(xSettings(empty)), defaults()) << "empty";
    const QString groups = home.filePath(QStringLiteral("groups.ini"));
    // Group headers with no keys read the same as an empty file.
    Put(groups, "[General]\n\n[paramex]\n\n[output]\n");
    EXPECT_EQ(Read(xSettings(groups)), defaults()) << "empty groups";
}

TEST_F(Settings, EveryKeyIsWrittenInTheFilesFormsAndReadBack) {
    Values set;
    // The comma makes this value be written in quotes.
    set.url = QStringLiteral("/home/u/a, b");
    set.autoload = true;
    set.editMode = false;
    set.host = QStringLiteral("tags.example.org");
    set.port = 8803;
    // The UTF-8 bytes of é, which must be written back raw.
    set.signKey = QByteArray("k\xc3\xa9y");
    set.encoder = QStringLiteral("VP8+OGG");
    set.resolution = QStringLiteral("640x360");
    set.speed = QStringLiteral("Slow");
    set.videoBitrate = QStringLiteral("512Kbps");
    set.audioBitrate = QStringLiteral("64Kbps");
    set.aspectLock = false;
    set.exportJrp = false;
    set.lossless = true;
    set.mode = 3;
    set.outputFolder = QStringLiteral("/data/jrf out");
    {
        xSettings s(ini);
        s.setLastOpenFolder(set.url);
        s.setEncoder(set.encoder);
        s.setResolution(set.resolution);
        s.setSpeed(set.speed);
        s.setVideoBitrate(set.videoBitrate);
        s.setAudioBitrate(set.audioBitrate);
        s.setAspectLock(set.aspectLock);
        s.setExportJrp(set.exportJrp);
        s.setLossless(set.lossless);
        s.setMode(set.mode);
        s.setOutputFolder(set.outputFolder);
        s.setAutoload(set.autoload);
        s.setEditMode(*set.editMode);
        s.setTagServerHost(set.host);
        s.setTagServerPort(set.port);
        s.setSignKey(set.signKey);
        // Synced here so the status reflects the write.
        s.sync();
        EXPECT_EQ(s.status(), QSettings::NoError);
    }
    EXPECT_EQ(Read(xSettings(ini)), set);
    // The expected file has its groups General, output, paramex in that order and the keys of each
    // sorted. General flags read true/false, paramex flags 0/1, and the key keeps its "lossLess"
    // spelling.
    EXPECT_EQ(QString::fromUtf8(Bytes(ini)).toStdString(),
              "[General]\n"
              "autoload=true\n"
              "db=tags.example.org\n"
              "editmode=false\n"
              "port=8803\n"
              "signkey=k\xc3\xa9y\n"
              "url=\"/home/u/a, b\"\n"
              "\n"
              "[output]\n"
              "dir=/data/jrf out\n"
              "\n"
              "[paramex]\n"
              "ab=64Kbps\n"
              "aspectlock=0\n"
              "exportjrp=0\n"
              "lossLess=1\n"
              "model=3\n"
              "resolution=640x360\n"
              "speed=Slow\n"
              "vb=512Kbps\n"
              "video=VP8+OGG\n");

    // The other value of each flag and mode, over the file just written.
    {
        // There is no sync here: the values reach the file only when s goes out of scope.
        xSettings s(ini);
        s.setAutoload(false);
        s.setEditMode(true);
        s.setAspectLock(true);
        s.setExportJrp(true);
        s.setLossless(false);
        s.setMode(0);
    }
    const xSettings again(ini);
    EXPECT_FALSE(again.autoload());
    EXPECT_EQ(again.editMode(), std::optional<bool>(true));
    EXPECT_TRUE(again.aspectLock());
    EXPECT_TRUE(again.exportJrp());
    EXPECT_FALSE(again.lossless());
    EXPECT_EQ(again.mode(), 0);
    // The url, not set this time, survives the rewrite.
    EXPECT_EQ(again.lastOpenFolder(), set.url);
}

// A config.ini as the program has always written it, keys in the order it
// wrote them, with a key of another program's version left in.
TEST_F(Settings, AnOlderFileReadsTheSame) {
    // Keys are in the older order, with "other" belonging to no getter.
    Put(ini,
        "[General]\n"
        "url=/home/user/Videos/in\n"
        "autoload=true\n"
        "editmode=false\n"
        "db=tags.example.org\n"
        "port=8803\n"
        "other=kept\n"
        "\n"
        "[paramex]\n"
        "video=H264+OGG\n"
        "resolution=1280x720\n"
        "speed=Fast\n"
        "vb=1024Kbps\n"
        "ab=128Kbps\n"
        "aspectlock=1\n"
        "exportjrp=0\n"
        "lossLess=1\n"
        "model=2\n"
        "\n"
        "[output]\n"
        "dir=/data/jrf out\n");
    // The sign key is absent from the file and stays at its default; aspectlock=1 matches the
    // default.
    Values expected = defaults();
    expected.url = QStringLiteral("/home/user/Videos/in");
    expected.autoload = true;
    expected.editMode = false;
    expected.host = QStringLiteral("tags.example.org");
    expected.port = 8803;
    expected.encoder = QStringLiteral("H264+OGG");
    expected.resolution = QStringLiteral("1280x720");
    expected.speed = QStringLiteral("Fast");
    expected.videoBitrate = QStringLiteral("1024Kbps");
    expected.audioBitrate = QStringLiteral("128Kbps");
    expected.exportJrp = false;
    expected.lossless = true;
    expected.mode = 2;
    expected.outputFolder = QStringLiteral("/data/jrf out");
    EXPECT_EQ(Read(xSettings(ini)), expected);

    // A save keeps what it does not own.
    { xSettings(ini).setAutoload(false); }
    EXPECT_TRUE(Bytes(ini).contains("other=kept\n"));
    EXPECT_FALSE(xSettings(ini).autoload());
}

// Values a hand-edited file may hold: each key's own reading of them.
TEST_F(Settings, OddValuesReadAsEachKeySays) {
    struct Case {
        // A line with no group header falls under [General].
        const char* line;  // in [General] or "[group]\nkey=value"
        std::function<bool(const xSettings&)> holds;
    };
    const Values d = defaults();
    // Autoload accepts 1 and TRUE but not yes. Edit mode trims spaces and is none when unreadable.
    // A blank host, a port outside 1 to 65535, or a signkey with no value gives the default. Mode
    // outside 0 to 3 gives 1. aspectlock and exportjrp count only 1 as true. An empty dir stays
    // empty, while a missing one gives the default.
    const Case cases[] = {
        {"autoload=1", [](const xSettings& s) { return s.autoload(); }},
        {"autoload=TRUE", [](const xSettings& s) { return s.autoload(); }},
        {"autoload=yes", [](const xSettings& s) { return !s.autoload(); }},
        {"editmode=0", [](const xSettings& s) { return s.editMode() == std::optional<bool>(false); }},
        {"editmode= True", [](const xSettings& s) { return s.editMode() == std::optional<bool>(true); }},
        {"editmode=maybe", [](const xSettings& s) { return !s.editMode(); }},
        {"editmode=", [](const xSettings& s) { return !s.editMode(); }},
        {"db=  ", [&](const xSettings& s) { return s.tagServerHost() == d.host; }},
        {"db= tags.example.org ", [](const xSettings& s) { return s.tagServerHost() == "tags.example.org"; }},
        {"port=0", [&](const xSettings& s) { return s.tagServerPort() == d.port; }},
        {"port=65535", [](const xSettings& s) { return s.tagServerPort() == 65535; }},
        {"port=65536", [&](const xSettings& s) { return s.tagServerPort() == d.port; }},
        {"port=-1", [&](const xSettings& s) { return s.tagServerPort() == d.port; }},
        {"port=http", [&](const xSettings& s) { return s.tagServerPort() == d.port; }},
        {"signkey=", [&](const xSettings& s) { return s.signKey() == d.signKey; }},
        {"[paramex]\naspectlock=true", [](const xSettings& s) { return !s.aspectLock(); }},
        {"[paramex]\naspectlock=", [](const xSettings& s) { return !s.aspectLock(); }},
        {"[paramex]\nexportjrp=2", [](const xSettings& s) { return !s.exportJrp(); }},
        {"[paramex]\nlossLess=1", [](const xSettings& s) { return s.lossless(); }},
        {"[paramex]\nmodel=0", [](const xSettings& s) { return s.mode() == 0; }},
        {"[paramex]\nmodel=3", [](const xSettings& s) { return s.mode() == 3; }},
        {"[paramex]\nmodel=4", [](const xSettings& s) { return s.mode() == 1; }},
        {"[paramex]\nmodel=-1", [](const xSettings& s) { return s.mode() == 1; }},
        {"[paramex]\nmodel=three", [](const xSettings& s) { return s.mode() == 1; }},
        {"[paramex]\nmodel=99999999999", [](const xSettings& s) { return s.mode() == 1; }},
        {"[output]\ndir=", [](const xSettings& s) { return s.outputFolder().isEmpty(); }},
        {"[output]\nother=1", [&](const xSettings& s) { return s.outputFolder() == d.outputFolder; }},
    };
    // A file of its own each: a file rewritten at once may be served from
    // the cache of the one before.
    int at = 0;
    for (const Case& c : cases) {
        // The files are named odd0.ini, odd1.ini, and so on.
        const QString path = home.filePath(QStringLiteral("odd%1.ini").arg(at++));
        Put(path, QByteArray(c.line) + '\n');
        EXPECT_TRUE(c.holds(xSettings(path))) << c.line;
    }
}

TEST_F(Settings, AFileThatCannotBeWrittenIsReported) {
    // "blocked" is a regular file, so blocked/config.ini cannot be created under it.
    Put(home.filePath(QStringLiteral("blocked")), "a file");
    xSettings s(home.filePath(QStringLiteral("blocked/config.ini")));
    s.setAutoload(true);
    s.sync();
    // The failed write must show in the status after sync.
    EXPECT_NE(s.status(), QSettings::NoError);
}

TEST_F(Settings, TheProgramsFileIsTheDefault) {
    const xSettings s;
    // With no name given, the file is config/JRFCreator/config.ini under the XDG_CONFIG_HOME set
    // in SetUp.
    EXPECT_EQ(s.fileName(), home.filePath(QStringLiteral("config/JRFCreator/config.ini")));
}

}  // namespace
