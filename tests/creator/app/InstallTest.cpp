// The program folder that `cmake --install` lays out: its files, that every
// binary finds its libraries there, the desktop entry and its icon in every
// size, the pictures the code names and the style sheet.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "GuiTestMain.h"
#include "creator/core/desktop/StyleSheets.h"

namespace {

// Checks the folder that the install lays out, through a set of Qt Test slots: each slot finds
// files with Installed and IconFile, runs outside tools through RunProgram and reads text with
// ReadText. The desktop entry is read with EntryValue and its Exec line is split with
// ExecArguments, so the slots compare arguments rather than raw text. NamedPictures scans the
// source tree and the built-in style sheets for picture names, which must then load from images/.
// CollectWarnings and g_warnings are shared only by the style sheet slot, which installs the
// handler and restores the previous one afterwards.
const QString kInstalled = QStringLiteral(LUMO_INSTALLED_DIR);

// The relative path must not start with a slash: "TS/qt_zh_CN.qm" becomes kInstalled +
// "/TS/qt_zh_CN.qm".
QString Installed(const QString& relative) { return kInstalled + QLatin1Char('/') + relative; }

// The sizes of the program's icon and where the theme keeps each.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// %1 is used twice, so size 48 gives "share/icons/hicolor/48x48/apps/jrfcreator.png".
QString IconFile(int size, const QString& name = QStringLiteral("jrfcreator")) {
    return QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(name);
}

struct Run {
    // -1 when the process did not finish in time or did not exit normally; otherwise its exit
    // code.
    int code;
    // Standard output and standard error together, because the channels are merged.
    QString out;
};

// Each environment entry is "KEY=VALUE". The key is taken up to the first '=' and the value is
// everything after it, so "DESTDIR=/tmp/a=b" sets DESTDIR to "/tmp/a=b".
Run RunProgram(const QString& program, const QStringList& arguments, const QStringList& environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    // Merging the channels means a check for empty output also fails on anything printed to
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {-1, QStringLiteral("did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// The binaries of the folder: the program, its libraries and the plug-ins.
QStringList Binaries() {
    // The program comes first, then the .so files directly in the folder and in Codecs; subfolders
    // below these are not searched.
    QStringList files{Installed(QStringLiteral("JRFCreator"))};
    for (const QString& folder : {kInstalled, Installed(QStringLiteral("Codecs"))})
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.so")}, QDir::Files))
            files.push_back(folder + QLatin1Char('/') + name);
    return files;
}

// The value of a key of a desktop entry, its string escapes undone.
QString EntryValue(const QString& entry, const QString& key) {
    // The first line that starts exactly with "key=" wins, so "Exec =" with a space is not found.
    // A missing key gives an empty string, the same result as an empty value.
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (!line.startsWith(key + QLatin1Char('='))) continue;
        const QString raw = line.mid(key.size() + 1);
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash at the very end of the value has nothing to escape and is kept as it is.
            if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            // Only \s and \n are translated; any other escaped character stands for itself, so
            // "\\" gives one backslash and "\t" gives "t".
            value += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('n') ? QChar('\n') : next;
        }
        return value;
    }
    return QString();
}

// An Exec value split into its arguments as a launcher does: quoting
// first, then "%%" in each argument is a percent sign.
QStringList ExecArguments(const QString& exec) {
    // Example: `"/opt/JRF Creator 1.0/JRFCreator" -localfile %F` becomes three arguments: the
    // quoted path with its spaces, "-localfile" and "%F".
    QStringList arguments;
    QString current;
    bool quoted = false, any = false;
    const auto end = [&] {
        // The any flag lets runs of spaces produce no argument while "" still produces an empty
        // one. "%%" is undone only here, after quoting, so "a%%b" gives "a%b".
        if (any) arguments.push_back(current.replace(QStringLiteral("%%"), QStringLiteral("%")));
        current.clear();
        any = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) current += exec[++i];
            else if (c == QLatin1Char('"')) quoted = false;
            else current += c;
        } else if (c == QLatin1Char('"')) {
            // Setting any here means a pair of quotes with nothing between them still ends as an
            // empty argument.
            quoted = any = true;
        } else if (c == QLatin1Char(' ')) {
            end();
        } else {
            current += c;
            any = true;
        }
    }
    end();
    return arguments;
}

QString ReadText(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty text. The comparisons that follow then fail, and
    // the icon slot instead skips.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Names of images/ that the code, the forms and main.qss name: whole paths,
// bare picture names given to a loader of the images folder, and the
// pictures of the built-in style sheets. A name built at run time from a
// prefix must have its row in kBuiltNames.
struct Pictures {
    // Every name is relative to images/ and is required to load from the installed images folder.
    QSet<QString> names;
    // Each entry is "file: images/prefix" for a quoted literal that is only a prefix with no row
    // here.
    QStringList unknownPrefixes;
};

Pictures NamedPictures() {
    // whole matches "images/name.ext" anywhere in the text. bare matches any quoted .png name,
    // which is then also expected in images/.
    static const QRegularExpression whole(QStringLiteral(R"(images/([A-Za-z0-9_.-]+\.(?:png|jpg|gif|bmp)))"));
    static const QRegularExpression bare(QStringLiteral(R"re("([A-Za-z0-9][A-Za-z0-9_-]*\.png)")re"));
    // Matches a literal that ends right after word characters, such as "images/list_branch_". A
    // full name like "images/a.png" has a dot, so it never matches.
    static const QRegularExpression prefix(QStringLiteral(R"re("images/([A-Za-z0-9_]*)")re"));
    static const QRegularExpression url(QStringLiteral(R"(url\(images/([^)]+)\))"));
    // Names the task list builds from "list_branch_": collapsed or expanded,
    // with or without tags, and their hover forms.
    QSet<QString> built;
    // Four states times two hover forms gives eight names, for example list_branch_coll_n_h.png.
    for (const char* state : {"coll", "coll_n", "exp", "exp_n"})
        for (const char* hover : {"", "_h"})
            built.insert(QStringLiteral("list_branch_%1%2.png").arg(QLatin1String(state), QLatin1String(hover)));
    // The empty prefix stands for a literal "images/" with nothing after it.
    const QSet<QString> knownPrefixes{QString(), QStringLiteral("list_branch_")};

    Pictures pictures;
    const QString source = QStringLiteral(LUMO_CREATOR_SOURCE_DIR);
    QDirIterator files(
        source, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui"), QStringLiteral("*.qss")},
        QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.startsWith(source + QStringLiteral("/ui/drawing/"))) continue;  // the programs that draw them
        const QString text = ReadText(path);
        for (const QRegularExpression* pattern : {&whole, &bare})
            for (const auto& match : pattern->globalMatch(text)) pictures.names.insert(match.captured(1));
        for (const auto& match : prefix.globalMatch(text)) {
            if (!knownPrefixes.contains(match.captured(1)))
                pictures.unknownPrefixes.push_back(path + QStringLiteral(": images/") + match.captured(1));
            if (match.captured(1) == QLatin1String("list_branch_")) pictures.names.unite(built);
        }
    }
    // These sheets are string constants rather than files, so only their url(images/...)
    // references are collected.
    const QString sheets[] = {styleSheetSwitch1,     styleSheetSwitch2, styleSheetViewAll, styleSheetViewSelf,
                              styleSheetViewChecked, styleSheetMute,    styleSheetMute2,   styleSheetBegin0,
                              styleSheetBegin1,      styleSheetBegin2,  styleSheetExpand,  styleSheetCollapse,
                              styleSheetRestoreMax,  styleSheetRestore};
    for (const QString& sheet : sheets)
        for (const auto& match : url.globalMatch(sheet)) pictures.names.insert(match.captured(1));
    return pictures;
}

// Filled by CollectWarnings while it is installed; the style sheet slot clears it first.
QStringList g_warnings;

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Debug and info messages are dropped; warning, critical and fatal messages are counted.
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings.push_back(message);
}

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void programFolder_data() {
        QTest::addColumn<QString>("file");
        for (const char* file :
             {"JRFCreator", "libLumoTranscodeCore.so", "libLumoImageInfo.so", "libLumoPlatform.so", "libpicmark.so",
              "LumoMediaInfo.so", "LumoQuartz.so", "Filters.xml", "configure.xml", "main.qss",
              "TS/lumotranscoder_zh.qm", "TS/lumotranscoder_tw.qm", "TS/qt_zh_CN.qm", "TS/qt_zh_TW.qm",
              "share/applications/jrfcreator.desktop", "share/mime/packages/jrfcreator.xml"})
            QTest::newRow(file) << QString::fromLatin1(file);
        for (int size : kIconSizes) QTest::newRow(qPrintable(IconFile(size))) << IconFile(size);
        // SkipEmptyParts means an empty plug-in list adds no rows; each plug-in is expected as
        // Codecs/<name>.so.
        for (const QString& plugin : QStringLiteral(LUMO_PLUGINS).split(QLatin1Char(','), Qt::SkipEmptyParts))
            QTest::newRow(qPrintable(plugin)) << QStringLiteral("Codecs/%1.so").arg(plugin);
    }
    void programFolder() {
        QFETCH(QString, file);
        const QFileInfo info(Installed(file));
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        QVERIFY(info.size() > 0);
        // Only the program itself is required to be executable; libraries and data only need to be
        // non-empty.
        if (file == QLatin1String("JRFCreator")) QVERIFY(info.isExecutable());
    }

    void everyBinaryFindsItsLibrariesInTheFolder() {
        const QStringList binaries = Binaries();
        // A lower bound, so that a wrong folder with almost no files cannot pass.
        QVERIFY(binaries.size() > 10);
        // Matches readelf lines like "(RUNPATH) Library runpath: [$ORIGIN:$ORIGIN/..]". It
        // captures the tag and the bracket contents, and only the first match is used.
        static const QRegularExpression runpath(QStringLiteral(R"(\((RUNPATH|RPATH)\)[^\[]*\[([^\]]*)\])"));
        for (const QString& binary : binaries) {
            const Run dynamic = RunProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
            QCOMPARE(dynamic.code, 0);
            const auto match = runpath.match(dynamic.out);
            QVERIFY2(match.hasMatch(), qPrintable(binary));
            QCOMPARE(match.captured(1), QStringLiteral("RUNPATH"));
            // $ORIGIN serves binaries in the top folder, and $ORIGIN/.. lets plug-ins in Codecs
            // reach the libraries one level up.
            QCOMPARE(match.captured(2), QStringLiteral("$ORIGIN:$ORIGIN/.."));

            const Run libraries = RunProgram(QStringLiteral("ldd"), {binary});
            QCOMPARE(libraries.code, 0);
            QVERIFY2(!libraries.out.contains(QLatin1String("not found")), qPrintable(binary + libraries.out));
            for (const QString& line : libraries.out.split(QLatin1Char('\n'))) {
                // An ldd line reads "name => path (address)". cleanPath folds
                // "/inst/Codecs/../libLumoPlatform.so" into "/inst/libLumoPlatform.so" before the
                // prefix check.
                const QString name = line.trimmed().section(' ', 0, 0);
                if (name.startsWith(QLatin1String("libLumo")) || name.startsWith(QLatin1String("libpicmark")))
                    QVERIFY2(QDir::cleanPath(line.section(QStringLiteral("=> "), 1).section(' ', 0, 0))
                                 .startsWith(kInstalled + QLatin1Char('/')),
                             qPrintable(binary + QStringLiteral(": ") + line));
            }
        }
    }

    void desktopEntry() {
        const QString path = Installed(QStringLiteral("share/applications/jrfcreator.desktop"));
        const QString entry = ReadText(path);
        QCOMPARE(
            ExecArguments(EntryValue(entry, QStringLiteral("Exec"))),
            (QStringList{Installed(QStringLiteral("JRFCreator")), QStringLiteral("-localfile"), QStringLiteral("%F")}));
        // The icon by its theme name, as a desktop finds it in every size.
        const QString icon = EntryValue(entry, QStringLiteral("Icon"));
        QCOMPARE(icon, QStringLiteral("jrfcreator"));
        for (int size : kIconSizes) {
            const QImage image(Installed(IconFile(size, icon)));
            QVERIFY2(!image.isNull(), qPrintable(IconFile(size, icon)));
            QCOMPARE(image.size(), QSize(size, size));
        }
        // Empty parts are skipped, so a trailing ';' is allowed, but the order of the types must
        // match.
        QCOMPARE(EntryValue(entry, QStringLiteral("MimeType")).split(';', Qt::SkipEmptyParts),
                 (QStringList{"application/vnd.rn-realmedia", "video/x-msvideo", "video/x-matroska", "video/mp4",
                              "video/quicktime", "video/mpeg", "video/mp2t", "video/x-ms-wmv", "video/x-flv",
                              "video/x-jrf"}));
        QCOMPARE(EntryValue(entry, QStringLiteral("Name")), QStringLiteral("JRF+ Edit Tool"));
        // The validator has to exit with 0 and print nothing on either stream.
        const Run validate = RunProgram(QStringLiteral(LUMO_DESKTOP_FILE_VALIDATE), {path});
        QCOMPARE(validate.code, 0);
        QCOMPARE(validate.out, QString());
    }

    void desktopEntryNamesAnyPrefix_data() {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("plain") << QStringLiteral("/opt/jrfcreator");
        QTest::newRow("spaces") << QStringLiteral("/opt/JRF Creator 1.0");
        QTest::newRow("shell characters") << QStringLiteral("/opt/a$b`c\"d%f");
        QTest::newRow("not ASCII") << QStringLiteral("/opt/视频 工具");
    }
    void desktopEntryNamesAnyPrefix() {
        QFETCH(QString, prefix);
        QTemporaryDir destination;
        QVERIFY(destination.isValid());
        // The desktop script runs on its own in cmake script mode, with DESTDIR in the
        // environment, so the entry lands under the temporary folder followed by the full prefix.
        const Run script = RunProgram(QStringLiteral(LUMO_CMAKE),
                                      {QStringLiteral("-DCMAKE_INSTALL_PREFIX=") + prefix,
                                       QStringLiteral("-DLUMO_DESKTOP_TEMPLATE=" LUMO_DESKTOP_TEMPLATE),
                                       QStringLiteral("-P"), QStringLiteral(LUMO_DESKTOP_SCRIPT)},
                                      {QStringLiteral("DESTDIR=") + destination.path()});
        QVERIFY2(script.code == 0, qPrintable(script.out));
        const QString path = destination.path() + prefix + QStringLiteral("/share/applications/jrfcreator.desktop");
        const QString entry = ReadText(path);
        // The prefix with '$', '`', '"' and '%' has to come back unchanged after unescaping and
        // splitting, which checks the script's quoting.
        QCOMPARE(
            ExecArguments(EntryValue(entry, QStringLiteral("Exec"))),
            (QStringList{prefix + QStringLiteral("/JRFCreator"), QStringLiteral("-localfile"), QStringLiteral("%F")}));
        QCOMPARE(EntryValue(entry, QStringLiteral("Icon")), QStringLiteral("jrfcreator"));
        const Run validate = RunProgram(QStringLiteral(LUMO_DESKTOP_FILE_VALIDATE), {path});
        QCOMPARE(validate.code, 0);
        QCOMPARE(validate.out, QString());
    }

    // Each size in a folder of the hicolor theme that the theme's index
    // names for applications, with a transparent outside where it is round.
    void iconSizesInTheHicolorLayout_data() {
        QTest::addColumn<int>("size");
        for (int size : kIconSizes) QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void iconSizesInTheHicolorLayout() {
        QFETCH(int, size);
        const QImage icon(Installed(IconFile(size)));
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        // Only sizes of 24 and up must have a transparent corner; the centre pixel must be opaque
        // at every size.
        if (size >= 24) QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        const QString index = ReadText(QStringLiteral("/usr/share/icons/hicolor/index.theme"));
        if (index.isEmpty()) QSKIP("no hicolor theme index on this system");
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        // The theme index has to have a section such as [48x48/apps], or desktops would not look
        // in that folder.
        QVERIFY2(index.contains(QStringLiteral("[%1]").arg(folder)), qPrintable(folder));
    }

    void everyNamedPictureIsInstalledAndLoads() {
        const Pictures pictures = NamedPictures();
        QVERIFY2(pictures.unknownPrefixes.isEmpty(), qPrintable(pictures.unknownPrefixes.join('\n')));
        // A floor, so that a scan of the wrong source folder, which finds nothing, cannot pass.
        QVERIFY(pictures.names.size() > 80);
        QStringList missing;
        for (const QString& name : pictures.names)
            if (QImage(Installed(QStringLiteral("images/") + name)).isNull()) missing.push_back(name);
        // Sorted, because the order of the set is not fixed.
        missing.sort();
        for (const QString& name : missing) qWarning().noquote() << "missing: images/" + name;
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 pictures missing").arg(missing.size())));
    }

    void styleSheetParsesWithoutAWarning() {
        const QString sheet = ReadText(Installed(QStringLiteral("main.qss")));
        QVERIFY(sheet.size() > 1000);
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
        qApp->setStyleSheet(sheet);
        QWidget widget;
        // The object name lets the sheet's #main_frame rules apply when the widget is polished.
        widget.setObjectName(QStringLiteral("main_frame"));
        widget.ensurePolished();
        // A sheet Qt cannot read says so here.
        qApp->setStyleSheet(sheet + QStringLiteral("#x{"));
        QWidget broken;
        broken.ensurePolished();
        // The sheet is reset before the previous handler comes back, so any messages from
        // resetting are still collected.
        qApp->setStyleSheet(QString());
        qInstallMessageHandler(previous);
        QCOMPARE(g_warnings.size(), 1);
        QVERIFY2(g_warnings[0].contains(QLatin1String("parse")), qPrintable(g_warnings[0]));
    }
};

LUMO_GUI_TEST_MAIN(InstallTest)
#include "InstallTest.moc"
