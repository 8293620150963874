// The application object: its folder, the languages with the built
// catalogues, the listeners, the catalogues' completeness and the pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>
#include <vector>

#include "creator/core/formats/OutputFolder.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xLangChangeListen.h"

namespace {

// The program's name, the window title of the main window.
QString ProgramText() { return QCoreApplication::translate("LumoTranscoderClass", "JRF+ Edit Tool"); }
// Reads a text from Qt's own "QPlatformTheme" context, so it changes only through the Qt
// translator, apart from ProgramText, which only the program's catalogue changes.
QString QtText() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }

// Logs its name joined to the program text as it reads during retranslate(). The log therefore
// shows which listeners were called, in what order, and that the new catalogue was already in
// place when they ran.
struct CountingListener : xLangChangeListen {
    // Not owned: the vector must outlive the listener.
    std::vector<QString>* log;
    QString name;
    CountingListener(std::vector<QString>* l, QString n) : log(l), name(std::move(n)) {}
    void retranslate() override { log->push_back(name + QLatin1Char(':') + ProgramText()); }
};

// Tests share the application singleton and its global appDir. SetUp resets appDir because a test
// may point it at a temporary folder. TearDown resets it again and loads language 2, which the
// cases below show leaves English texts and no translators, so each test starts from the same
// state.
class Language : public testing::Test {
protected:
    void SetUp() override { LumoApplication::initAppDir(); }
    void TearDown() override {
        LumoApplication::initAppDir();
        app()->loadLanguage(2);
    }
    static LumoApplication* app() { return LumoApplication::instance(); }
};

// appDir is the global that initAppDir() fills. The catalogue check means the built .qm files are
// copied next to the test program.
TEST_F(Language, AppDirIsTheProgramFolderWithASlash) {
    ASSERT_TRUE(app());
    EXPECT_TRUE(appDir.endsWith(QLatin1Char('/')));
    EXPECT_EQ(appDir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    EXPECT_TRUE(QFile::exists(appDir + QStringLiteral("TS/lumotranscoder_zh.qm")));
}

// Languages 0 and 1 install both translators and language 2 installs neither. The out-of-range
// values 7 and -1 behave as 2. The second 0, after 2, checks that switching back installs the
// catalogues again and does not leave the English state.
TEST_F(Language, SwitchesProgramAndQtTexts) {
    struct Case {
        int language;
        QString program, qt;
        bool translators;
    } cases[] = {
        {0, QStringLiteral("JRF+编辑工具"), QStringLiteral("取消"), true},
        {1, QStringLiteral("JRF+編輯工具"), QStringLiteral("取消"), true},
        {2, QStringLiteral("JRF+ Edit Tool"), QStringLiteral("Cancel"), false},
        {0, QStringLiteral("JRF+编辑工具"), QStringLiteral("取消"), true},
        {7, QStringLiteral("JRF+ Edit Tool"), QStringLiteral("Cancel"), false},
        {-1, QStringLiteral("JRF+ Edit Tool"), QStringLiteral("Cancel"), false},
    };
    for (const Case& c : cases) {
        app()->loadLanguage(c.language);
        EXPECT_EQ(ProgramText(), c.program) << c.language;
        EXPECT_EQ(QtText(), c.qt) << c.language;
        // Only null or non-null is compared: with language 2 both pointers are expected to be
        // null.
        EXPECT_EQ(app()->appTranslator() != nullptr, c.translators) << c.language;
        EXPECT_EQ(app()->qtTranslator() != nullptr, c.translators) << c.language;
    }
}

// The listeners are told in the order they were made, "a" before "b". A destroyed listener drops
// out of later switches, and once none are left a switch logs nothing.
TEST_F(Language, ListenersAreToldOncePerSwitchWhileTheyExist) {
    std::vector<QString> log;
    auto first = std::make_unique<CountingListener>(&log, QStringLiteral("a"));
    auto second = std::make_unique<CountingListener>(&log, QStringLiteral("b"));
    app()->loadLanguage(0);
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a:JRF+编辑工具"), QStringLiteral("b:JRF+编辑工具")}));
    log.clear();
    first.reset();
    app()->loadLanguage(2);
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("b:JRF+ Edit Tool")}));
    log.clear();
    second.reset();
    app()->loadLanguage(1);
    EXPECT_TRUE(log.empty());
}

// A listener that closes another window while retranslating.
TEST_F(Language, AListenerRemovedDuringTheSwitchIsNotCalled) {
    std::vector<QString> log;
    std::unique_ptr<CountingListener> victim;
    // Closer is built before victim is assigned, so it is told first, and its reset destroys
    // victim in the middle of the same switch. An empty log proves the destroyed listener was
    // skipped. At scope exit closer goes before victim, which is by then already null.
    struct Closer : xLangChangeListen {
        std::unique_ptr<CountingListener>* other;
        explicit Closer(std::unique_ptr<CountingListener>* o) : other(o) {}
        void retranslate() override { other->reset(); }
    } closer(&victim);
    victim = std::make_unique<CountingListener>(&log, QStringLiteral("v"));
    app()->loadLanguage(0);
    EXPECT_FALSE(victim);
    EXPECT_TRUE(log.empty());
}

// The forms' Windows faces resolve to the CJK face of the language.
TEST_F(Language, ChineseFacesAreSubstituted) {
    // Language 2 still maps to the SC face. Going 1 and then 0 again shows that each switch
    // replaces the substitute, since exactly one entry is expected.
    struct Case {
        int language;
        QString face;
    } cases[] = {
        {0, QStringLiteral("Noto Sans CJK SC")}, {1, QStringLiteral("Noto Sans CJK TC")},
        {2, QStringLiteral("Noto Sans CJK SC")}, {1, QStringLiteral("Noto Sans CJK TC")},
        {0, QStringLiteral("Noto Sans CJK SC")},
    };
    for (const Case& c : cases) {
        app()->loadLanguage(c.language);
        for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("黑体")}) {
            // Qt keeps the substitutes in lower case.
            EXPECT_EQ(QFont::substitutes(family), QStringList{c.face.toLower()}) << c.language;
            QFont font(family, 9);
            // QFontInfo reports the face actually resolved, so the test needs the Noto CJK faces
            // installed on the machine.
            EXPECT_EQ(QFontInfo(font).family(), c.face) << c.language;
        }
    }
}

// appDir points at an empty folder, so no .qm files exist. Translators are still installed for 0
// and 1, but they are empty, so both texts stay in English.
TEST_F(Language, WithoutCataloguesEmptyTranslatorsAreInstalled) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    for (int language : {0, 1}) {
        appDir = empty.path() + QLatin1Char('/');
        app()->loadLanguage(language);
        EXPECT_EQ(ProgramText(), QStringLiteral("JRF+ Edit Tool")) << language;
        EXPECT_EQ(QtText(), QStringLiteral("Cancel")) << language;
        ASSERT_TRUE(app()->appTranslator() && app()->qtTranslator());
        EXPECT_TRUE(app()->appTranslator()->isEmpty());
        EXPECT_TRUE(app()->qtTranslator()->isEmpty());
    }
}

// Every text of the sources has a finished translation in both catalogues.
TEST(Catalogues, EveryTextIsTranslated) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // lupdate rewrites the .ts file it is given, so each catalogue is copied into a temporary
    // folder first. The copy is made owner-writable because the source may be read-only.
    for (const char* name : {"lumotranscoder_zh.ts", "lumotranscoder_tw.ts"}) {
        const QString source = QStringLiteral(LUMO_CATALOGUE_DIR "/") + QLatin1String(name);
        const QString copy = work.filePath(QLatin1String(name));
        ASSERT_TRUE(QFile::copy(source, copy)) << name;
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        // -no-obsolete drops entries whose source text is gone. Any "unfinished" left after the
        // update is then a text of the sources that is new or changed and lacks a translation.
        lupdate.start(
            QStringLiteral(LUMO_LUPDATE),
            {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"), QStringLiteral("-extensions"),
             QStringLiteral("cpp,h,ui"), QStringLiteral(LUMO_CREATOR_SOURCE_DIR), QStringLiteral("-ts"), copy});
        // Timeout in milliseconds: two minutes for one lupdate run over the whole source tree.
        ASSERT_TRUE(lupdate.waitForFinished(120'000));
        ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains("type=\"unfinished\"")) << name << ":\n" << text.toStdString();
    }
}

TEST(Resources, CompiledInPictures) {
    // The ":/" paths are Qt resources, so the pictures must be compiled into the test program and
    // are not read from disk.
    for (const char* name : {":/Resources/16x16.png", ":/Resources/title_logo.png"}) {
        const QImage image(QString::fromLatin1(name));
        EXPECT_FALSE(image.isNull()) << name;
    }
    EXPECT_EQ(QImage(QStringLiteral(":/Resources/16x16.png")).size(), QSize(16, 16));
}

TEST(OutputFolder, TheUsersVideosFolderMadeWhenMissing) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME and XDG_CONFIG_HOME are moved into a temporary folder, so the Videos folder is made
    // there and not in the user's real home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    const QString folder = lumo::DefaultOutputFolder();
    // The result ends with a slash, like appDir.
    EXPECT_EQ(folder, home.path() + QStringLiteral("/Videos/"));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_NE(folder, appDir);
    EXPECT_EQ(lumo::DefaultOutputFolder(), folder);  // present already
}

}  // namespace
