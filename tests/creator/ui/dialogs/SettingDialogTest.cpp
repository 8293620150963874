// The Setting dialog offscreen over the build's presets and fixtures: its
// lists, its modes, the record it fills, config.ini and Cancel.
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "creator/core/formats/xConfigManager.h"
#include "creator/core/formats/xSettings.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace {

// Returns the item texts in index order; a box with no items gives an empty list.
QStringList Entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// A function-local static: the presets are read once from the program folder on first use and then
// shared, read-only, by every test.
const xConfigManager& BuildPresets() {
    static const xConfigManager store(QStringLiteral(LUMO_PROGRAM_DIR "/"));
    return store;
}
// Keeps one manager per fixture name for the whole run. The map's operator[] inserts a null
// pointer on the first lookup of a name, and the check below builds the manager from
// LUMO_UI_PRESET_DIR/<name>/ only then. Later calls return the same object.
const xConfigManager& Fixture(const char* name) {
    static std::map<std::string, std::unique_ptr<xConfigManager>> stores;
    auto& store = stores[name];
    if (!store)
        store = std::make_unique<xConfigManager>(QStringLiteral(LUMO_UI_PRESET_DIR "/") + QLatin1String(name) +
                                                 QLatin1Char('/'));
    return *store;
}

// Seeds four fields the dialog does not own with marker values (77, 55, 8, "kept") before the
// dialog fills the record, so tests can check those values survive. Every other field keeps its
// default.
TRANSCODE_CONFIG Filled(const xParameterEx_ui& dialog) {
    TRANSCODE_CONFIG config;
    config.frameRate = 77;
    config.volume = 55;
    config.encoderBlockLength = 8;
    config.filmName = u"kept";
    dialog.fillTranscodeConfig(&config);
    return config;
}

// On a miss, QVERIFY2 returns from this helper only. The test is marked failed with the text in
// the message, but the caller's next line still runs.
void SelectText(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    QVERIFY2(at >= 0, qPrintable(text));
    box->setCurrentIndex(at);
}

// Closes a shown dialog the way `how` names and spins until it is hidden.
void CloseBy(xParameterEx_ui& dialog, const QString& how) {
    // Any `how` other than "cancel" or "titlebar" presses Escape on the dialog.
    if (how == QLatin1String("cancel")) QTest::mouseClick(dialog.form().btnCancel_2, Qt::LeftButton);
    else if (how == QLatin1String("titlebar"))
        QTest::mouseClick(dialog.titleBar()->findChild<QPushButton*>(QStringLiteral("btnClose1")), Qt::LeftButton);
    else QTest::keyClick(&dialog, Qt::Key_Escape);
    // QTRY_VERIFY_WITH_TIMEOUT processes events between checks and fails after 20000 ms if the
    // dialog is still visible.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
}

// The face of a combo box as drawn: its usual grey (the face) and its
// lightest (the text).
std::pair<int, int> FaceAndText(const QImage& shot, const QWidget* box, const QWidget* window) {
    // The box's rectangle in window coordinates, shrunk by 3 px on each side to leave out its
    // border. `shot` must be a grab of `window` so that these coordinates index its pixels.
    const QRect area = QRect(box->mapTo(window, QPoint(0, 0)), box->size()).adjusted(3, 3, -3, -3);
    std::vector<int> grays;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) grays.push_back(qGray(shot.pixel(x, y)));
    // nth_element places the median without a full sort. The median gray is taken as the face
    // because background fills most of the box, and the brightest gray is taken as the text. For
    // example, a 100×20 area gives 2000 values, and the face is the one at index 1000.
    std::nth_element(grays.begin(), grays.begin() + grays.size() / 2, grays.end());
    const int face = grays[grays.size() / 2];
    return {face, *std::max_element(grays.begin(), grays.end())};
}

}  // namespace

// QTest runs these slots in declaration order; each one builds its own dialog over the build
// presets or a named fixture.
class SettingDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and every data row, and puts back language 2. Under language
    // 2 the dialog shows the English texts the tests compare.
    void cleanup() { LumoApplication::instance()->loadLanguage(2); }

    // The build preset's lists come out in this order, with the speed list holding eight entries
    // and index 5 selected. A fresh dialog starts in HD with the aspect lock on and lossless
    // transcoding off.
    void buildPresetGivesTheLists() {
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        auto& ui = dialog.form();
        QCOMPARE(Entries(ui.cbx_encode), QStringList({"H264+OGG", "VP8+OGG"}));
        QCOMPARE(Entries(ui.cbx_resolution), QStringList({"unchange", "1920x1080", "1280x720", "720x406", "640x360"}));
        QCOMPARE(Entries(ui.cbx_video_bitrate), QStringList({"1536Kbps", "1024Kbps", "768Kbps", "512Kbps", "256Kbps"}));
        QCOMPARE(Entries(ui.cbx_audio_bitrate), QStringList({"128Kbps", "96Kbps", "64Kbps"}));
        QCOMPARE(ui.cbx_speed->count(), 8);
        QCOMPARE(ui.cbx_speed->currentIndex(), 5);
        QVERIFY(ui.btnHD->isChecked());
        QVERIFY(ui.cbx_KeepAspect->isChecked());
        QVERIFY(!ui.cbx_LosslessTrans->isChecked());
    }

    // The "rates" fixture's rates stay in the order the fixture lists them (96 before 128), with
    // no sorting. The speed list is rebuilt on each encoder change: VP8 gets three entries with
    // Medium at index 1, MPEG4+MP3 gets none, and going back to H264 restores eight entries with
    // Medium at index 5.
    void fixtureRatesAndSpeedsFollowTheEncoder() {
        xParameterEx_ui dialog(nullptr, &Fixture("rates"));
        auto& ui = dialog.form();
        QCOMPARE(Entries(ui.cbx_video_bitrate), QStringList({"1536Kbps", "512Kbps"}));
        QCOMPARE(Entries(ui.cbx_audio_bitrate), QStringList({"96Kbps", "128Kbps"}));
        const QStringList h264 = {"Ultra", "Super", "Very fast", "Faster", "Fast", "Medium", "Slow", "Slower"};
        QCOMPARE(Entries(ui.cbx_speed), h264);
        QCOMPARE(ui.cbx_speed->currentText(), QStringLiteral("Medium"));
        SelectText(ui.cbx_encode, "VP8+OGG");
        QCOMPARE(Entries(ui.cbx_speed), QStringList({"Fast", "Medium", "Slow"}));
        QCOMPARE(ui.cbx_speed->currentIndex(), 1);
        SelectText(ui.cbx_encode, "MPEG4+MP3");
        QCOMPARE(ui.cbx_speed->count(), 0);
        SelectText(ui.cbx_encode, "H264+OGG");
        QCOMPARE(Entries(ui.cbx_speed), h264);
        QCOMPARE(ui.cbx_speed->currentIndex(), 5);
    }

    // With every list empty, the record gets 256 for both codecs, zero sizes and rates, and speed
    // -1. applyMode then adds each mode's own entries to the empty lists. Full HD appends
    // 1920x1080 after SD's 720x406 and selects it, so the entries build up rather than replace one
    // another.
    void withoutJrfPresetTheModesAppendTheirTexts() {
        xParameterEx_ui dialog(nullptr, &Fixture("nojrf"));
        auto& ui = dialog.form();
        for (QComboBox* box :
             {ui.cbx_encode, ui.cbx_resolution, ui.cbx_video_bitrate, ui.cbx_audio_bitrate, ui.cbx_speed})
            QCOMPARE(box->count(), 0);
        const TRANSCODE_CONFIG empty = Filled(dialog);
        QCOMPARE(empty.videoCodec, 256);
        QCOMPARE(empty.audioCodec, 256);
        QCOMPARE(empty.width, 0);
        QCOMPARE(empty.height, 0);
        QCOMPARE(empty.videoBitrate, 0);
        QCOMPARE(empty.audioBitrate, 0);
        QCOMPARE(empty.speed, -1);
        dialog.applyMode(2);
        QCOMPARE(Entries(ui.cbx_resolution), QStringList({"720x406"}));
        QCOMPARE(Entries(ui.cbx_encode), QStringList({"H264+OGG"}));
        QCOMPARE(Entries(ui.cbx_video_bitrate), QStringList({"768Kbps"}));
        QCOMPARE(Entries(ui.cbx_audio_bitrate), QStringList({"128Kbps"}));
        QCOMPARE(ui.cbx_speed->count(), 8);
        dialog.applyMode(0);
        QCOMPARE(Entries(ui.cbx_resolution), QStringList({"720x406", "1920x1080"}));
        QCOMPARE(ui.cbx_resolution->currentText(), QStringLiteral("1920x1080"));
    }

    // An empty encoder or resolution leaves what the mode chose. Rates are in bits per second
    // (1024Kbps gives 1024000). For H264 the speed is Ultra 5, Medium 10 and Slower 12; for VP8,
    // Medium is 1 and Slow is 2. The "1280X720" row, with a capital X, gives 0×0 because that text
    // is not read as a size.
    void fillTranscodeConfig_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("encoder");     // Custom only
        QTest::addColumn<QString>("resolution");  // Custom only
        QTest::addColumn<QString>("speed");       // empty: as it is
        QTest::addColumn<QList<int>>("expect");   // w, h, vb, ab, vcodec, acodec, speed
        QTest::newRow("Full HD") << 0 << ""
                                 << ""
                                 << "" << QList<int>{1920, 1080, 1536000, 128000, 9, 40, 10};
        QTest::newRow("HD") << 1 << ""
                            << ""
                            << "" << QList<int>{1280, 720, 1024000, 128000, 9, 40, 10};
        QTest::newRow("SD") << 2 << ""
                            << ""
                            << "" << QList<int>{720, 406, 768000, 128000, 9, 40, 10};
        QTest::newRow("HD Ultra") << 1 << ""
                                  << ""
                                  << "Ultra" << QList<int>{1280, 720, 1024000, 128000, 9, 40, 5};
        QTest::newRow("HD Slower") << 1 << ""
                                   << ""
                                   << "Slower" << QList<int>{1280, 720, 1024000, 128000, 9, 40, 12};
        QTest::newRow("Custom unchange") << 3 << "H264+OGG"
                                         << "unchange"
                                         << "" << QList<int>{0, 0, 1024000, 128000, 9, 40, 10};
        QTest::newRow("Custom 640x360") << 3 << "H264+OGG"
                                        << "640x360"
                                        << "" << QList<int>{640, 360, 1024000, 128000, 9, 40, 10};
        QTest::newRow("Custom VP8 Medium") << 3 << "VP8+OGG"
                                           << "1280x720"
                                           << "Medium" << QList<int>{1280, 720, 1024000, 128000, 30, 40, 1};
        QTest::newRow("Custom VP8 Slow") << 3 << "VP8+OGG"
                                         << "1280x720"
                                         << "Slow" << QList<int>{1280, 720, 1024000, 128000, 30, 40, 2};
        QTest::newRow("Custom 1280X720") << 3 << "H264+OGG"
                                         << "1280X720"
                                         << "" << QList<int>{0, 0, 1024000, 128000, 9, 40, 10};
    }
    // Covers each mode and each Custom choice of encoder, size and speed against the width,
    // height, rates, codecs and speed it puts in the record.
    void fillTranscodeConfig() {
        QFETCH(int, mode);
        QFETCH(QString, encoder);
        QFETCH(QString, resolution);
        QFETCH(QString, speed);
        QFETCH(QList<int>, expect);
        xParameterEx_ui dialog(nullptr, &Fixture("rates"));
        auto& ui = dialog.form();
        // Switching to HD first means Custom rows start from HD's selections; this is why their
        // rates are HD's 1024000 and 128000.
        dialog.applyMode(1);
        dialog.applyMode(mode);
        if (!encoder.isEmpty()) SelectText(ui.cbx_encode, encoder);
        if (!resolution.isEmpty()) {
            // A size the list lacks is added first, so rows such as "1280X720" can be selected and
            // the record shows how the dialog reads them.
            if (ui.cbx_resolution->findText(resolution) < 0) ui.cbx_resolution->addItem(resolution);
            SelectText(ui.cbx_resolution, resolution);
        }
        if (!speed.isEmpty()) SelectText(ui.cbx_speed, speed);
        const TRANSCODE_CONFIG config = Filled(dialog);
        const QList<int> got = {config.width,      config.height,     config.videoBitrate, config.audioBitrate,
                                config.videoCodec, config.audioCodec, config.speed};
        QCOMPARE(got, expect);
        // Container 19, 44100 Hz and two channels are the same in every row.
        QCOMPARE(config.container, 19);
        QCOMPARE(config.sampleRate, 44100);
        QCOMPARE(config.channels, 2);
        QCOMPARE(int(config.keepAspect), 1);
        QCOMPARE(int(config.lossless), 0);
        // What the dialog does not own stays.
        QCOMPARE(config.frameRate, 77);
        QCOMPARE(config.volume, 55);
        QCOMPARE(config.encoderBlockLength, 8);
        QVERIFY(config.filmName == u"kept");
    }

    // Full HD disables every list except speed, together with the aspect lock. Clicking Custom
    // switches to mode 3, resets the size to "unchange" and enables all five lists.
    void modesEnableTheirLists() {
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        auto& ui = dialog.form();
        dialog.applyMode(0);
        QVERIFY(ui.btnFullHD->isChecked());
        for (QWidget* w : std::initializer_list<QWidget*>{ui.cbx_resolution, ui.cbx_encode, ui.cbx_video_bitrate,
                                                          ui.cbx_audio_bitrate, ui.cbx_KeepAspect})
            QVERIFY(!w->isEnabled());
        QVERIFY(ui.cbx_speed->isEnabled());
        QTest::mouseClick(ui.btnCustom, Qt::LeftButton);
        QCOMPARE(dialog.mode(), 3);
        QCOMPARE(ui.cbx_resolution->currentText(), QStringLiteral("unchange"));
        for (QWidget* w : std::initializer_list<QWidget*>{ui.cbx_resolution, ui.cbx_encode, ui.cbx_video_bitrate,
                                                          ui.cbx_audio_bitrate, ui.cbx_speed})
            QVERIFY(w->isEnabled());
        // "unchange" checks and disables the aspect lock, another size enables it.
        QVERIFY(ui.cbx_KeepAspect->isChecked());
        QVERIFY(!ui.cbx_KeepAspect->isEnabled());
        // This unchecks the lock while it is disabled. Picking 640x360 afterwards enables it again
        // and leaves it checked, and returning to index 0 ("unchange") checks and disables it once
        // more.
        ui.cbx_KeepAspect->setChecked(false);
        SelectText(ui.cbx_resolution, "640x360");
        QVERIFY(ui.cbx_KeepAspect->isEnabled());
        QVERIFY(ui.cbx_KeepAspect->isChecked());
        ui.cbx_KeepAspect->setChecked(false);
        ui.cbx_resolution->setCurrentIndex(0);
        QVERIFY(ui.cbx_KeepAspect->isChecked());
        QVERIFY(!ui.cbx_KeepAspect->isEnabled());
        QTest::mouseClick(ui.btnSD, Qt::LeftButton);
        QCOMPARE(dialog.mode(), 2);
        QCOMPARE(ui.cbx_resolution->currentText(), QStringLiteral("720x406"));
    }

    // A Custom setup is saved, then read back twice: first as raw INI text through QSettings, then
    // through a fresh dialog's loadSettings.
    void configIniRoundTrip() {
        QTemporaryDir folder;
        const QString ini = folder.filePath("config.ini");
        {
            xParameterEx_ui dialog(nullptr, &BuildPresets());
            auto& ui = dialog.form();
            dialog.applyMode(3);
            SelectText(ui.cbx_encode, "VP8+OGG");
            SelectText(ui.cbx_resolution, "640x360");
            SelectText(ui.cbx_speed, "Slow");
            SelectText(ui.cbx_video_bitrate, "512Kbps");
            SelectText(ui.cbx_audio_bitrate, "64Kbps");
            ui.cbx_KeepAspect->setChecked(false);
            ui.checkExportJRP->setChecked(false);
            ui.cbx_LosslessTrans->setChecked(true);
            xSettings settings(ini);
            dialog.saveSettings(settings);
        }
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.beginGroup("paramex");
            // The keys sit in group "paramex". Check boxes are stored as "0" or "1" and the mode
            // as its number, here "3" for Custom.
            const QStringList keys = {"video",      "resolution", "speed",    "vb",   "ab",
                                      "aspectlock", "exportjrp",  "lossLess", "model"};
            const QStringList values = {"VP8+OGG", "640x360", "Slow", "512Kbps", "64Kbps", "0", "0", "1", "3"};
            for (int i = 0; i < keys.size(); ++i) QCOMPARE(settings.value(keys[i]).toString(), values[i]);
        }
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        // Loading emits each option's signal exactly once, carrying the loaded value: export off
        // and lossless on.
        QSignalSpy exported(&dialog, &xParameterEx_ui::sig_exportJRP);
        QSignalSpy lossless(&dialog, &xParameterEx_ui::sig_LosslessTransOpen);
        const xSettings settings(ini);
        dialog.loadSettings(settings);
        auto& ui = dialog.form();
        QCOMPARE(ui.cbx_encode->currentText(), QStringLiteral("VP8+OGG"));
        // Custom shows "unchange" whatever size was saved.
        QCOMPARE(ui.cbx_resolution->currentText(), QStringLiteral("unchange"));
        QCOMPARE(ui.cbx_speed->currentText(), QStringLiteral("Slow"));
        QCOMPARE(ui.cbx_video_bitrate->currentText(), QStringLiteral("512Kbps"));
        QCOMPARE(ui.cbx_audio_bitrate->currentText(), QStringLiteral("64Kbps"));
        QVERIFY(!ui.checkExportJRP->isChecked());
        QVERIFY(ui.cbx_LosslessTrans->isChecked());
        QCOMPARE(dialog.mode(), 3);
        QVERIFY(ui.btnCustom->isChecked());
        QCOMPARE(exported.count(), 1);
        QCOMPARE(exported.last().at(0).toBool(), false);
        QCOMPARE(lossless.count(), 1);
        QCOMPARE(lossless.last().at(0).toBool(), true);
        // "Slow" for VP8 fills speed 2 in the record.
        QCOMPARE(int(Filled(dialog).speed), 2);
    }

    // The options reach their listeners also when the loaded value is the form's own.
    void loadingTellsBothOptionsWhateverTheFormShows() {
        QTemporaryDir folder;
        QSettings settings(folder.filePath("config.ini"), QSettings::IniFormat);
        settings.setValue("paramex/exportjrp", "1");
        settings.setValue("paramex/lossLess", "0");
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        QVERIFY(dialog.form().checkExportJRP->isChecked());
        QSignalSpy exported(&dialog, &xParameterEx_ui::sig_exportJRP);
        QSignalSpy lossless(&dialog, &xParameterEx_ui::sig_LosslessTransOpen);
        dialog.loadSettings(xSettings(settings.fileName()));
        QCOMPARE(exported.count(), 1);
        QCOMPARE(exported.last().at(0).toBool(), true);
        QCOMPARE(lossless.count(), 1);
        QCOMPARE(lossless.last().at(0).toBool(), false);
        // Defaults: HD, aspect lock on.
        QCOMPARE(dialog.mode(), 1);
        QVERIFY(dialog.form().cbx_KeepAspect->isChecked());
    }

    // Values the lists cannot use count as absent (Custom mode keeps them
    // otherwise); a mode out of range is the default HD.
    void outOfRangeValuesFallBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");  // the entry after loading
        QTest::addColumn<int>("filled");     // the record's value for the key
        const QString vb = QStringLiteral("vb");
        const QString ab = QStringLiteral("ab");
        QTest::newRow("vb the most an int holds") << vb << "2147483Kbps"
                                                  << "2147483Kbps" << 2147483000;
        QTest::newRow("vb just beyond") << vb << "2147484Kbps"
                                        << "" << 0;
        QTest::newRow("vb 1e+11 Kbps") << vb << "99999999999Kbps"
                                       << "" << 0;
        QTest::newRow("vb nan") << vb << "nanKbps"
                                << "" << 0;
        QTest::newRow("vb inf") << vb << "inf"
                                << "" << 0;
        QTest::newRow("vb negative") << vb << "-512Kbps"
                                     << "" << 0;
        QTest::newRow("vb a fraction") << vb << "700.5Kbps"
                                       << "700.5Kbps" << 700500;
        QTest::newRow("ab nan") << ab << "nan"
                                << "" << 0;
        QTest::newRow("ab 1e+11 Kbps") << ab << "99999999999Kbps"
                                       << "" << 0;
        QTest::newRow("ab a new rate") << ab << "80Kbps"
                                       << "80Kbps" << 80000;
        QTest::newRow("speed not the encoder's") << "speed"
                                                 << "Hyper"
                                                 << "Medium" << 10;
        QTest::newRow("model beyond an int") << "model"
                                             << "99999999999"
                                             << "" << 1;
        QTest::newRow("model 7") << "model"
                                 << "7"
                                 << "" << 1;
        QTest::newRow("model text") << "model"
                                    << "three"
                                    << "" << 1;
        QTest::newRow("model Custom") << "model"
                                      << "3"
                                      << "" << 3;
    }
    // Every row except the "model" ones saves mode 3, so a kept value is not replaced by a preset
    // mode's choice. The encoder is fixed to H264+OGG.
    void outOfRangeValuesFallBack() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(int, filled);
        QTemporaryDir folder;
        QSettings settings(folder.filePath("config.ini"), QSettings::IniFormat);
        if (key != QLatin1String("model")) settings.setValue("paramex/model", "3");
        settings.setValue("paramex/video", "H264+OGG");
        settings.setValue("paramex/" + key, value);
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        auto& ui = dialog.form();
        // The selections before loading are the expected fallback when a value is dropped.
        const QString vbBefore = ui.cbx_video_bitrate->currentText();
        const QString abBefore = ui.cbx_audio_bitrate->currentText();
        dialog.loadSettings(xSettings(settings.fileName()));
        const TRANSCODE_CONFIG config = Filled(dialog);
        if (key == QLatin1String("model")) {
            QCOMPARE(dialog.mode(), filled);
            return;
        }
        QComboBox* box = key == QLatin1String("vb")   ? ui.cbx_video_bitrate
                         : key == QLatin1String("ab") ? ui.cbx_audio_bitrate
                                                      : ui.cbx_speed;
        // Either the loaded value was not already a list entry, or it is the entry now shown.
        QVERIFY(!Entries(box).contains(value) || value == shown);
        if (shown.isEmpty()) {
            // The entry the list had stays, with its own rate.
            QCOMPARE(box->currentText(), key == QLatin1String("vb") ? vbBefore : abBefore);
            QVERIFY(config.videoBitrate > 0 && config.audioBitrate > 0);
            return;
        }
        QCOMPARE(box->currentText(), shown);
        const int got = key == QLatin1String("vb")   ? int(config.videoBitrate)
                        : key == QLatin1String("ab") ? int(config.audioBitrate)
                                                     : int(config.speed);
        QCOMPARE(got, filled);
    }

    // A saved encoder the preset lacks goes at the end of the list and is selected, here at index
    // 2.
    void savedEncoderThePresetLacksIsAppended() {
        QTemporaryDir folder;
        QSettings settings(folder.filePath("config.ini"), QSettings::IniFormat);
        settings.setValue("paramex/video", "MPEG4+MP3");
        settings.setValue("paramex/model", "3");
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        dialog.loadSettings(xSettings(settings.fileName()));
        QCOMPARE(Entries(dialog.form().cbx_encode), QStringList({"H264+OGG", "VP8+OGG", "MPEG4+MP3"}));
        QCOMPARE(dialog.form().cbx_encode->currentIndex(), 2);
    }

    // A saved encoder text the preset lacks gets the speeds of the encoder
    // the core takes it for, and the record a speed of that encoder.
    void speedsFollowTheEncoderTheCoreNames_data() {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("speed");  // the record's at the entry offered first
        QTest::newRow("h264 in lower case") << "h264+ogg" << 9 << 8 << 10;
        QTest::newRow("AVC") << "AVC+AAC" << 9 << 8 << 10;
        QTest::newRow("vp8 in lower case") << "vp8+vorbis" << 30 << 3 << 1;
        QTest::newRow("no speeds") << "MPEG4+MP3" << 2 << 0 << -1;
    }
    // The settings are written through xSettings' own setters. The encoder box keeps the saved
    // text as it was written, lower case included.
    void speedsFollowTheEncoderTheCoreNames() {
        QFETCH(QString, encoder);
        QFETCH(int, codec);
        QFETCH(int, count);
        QFETCH(int, speed);
        QTemporaryDir folder;
        xSettings settings(folder.filePath("config.ini"));
        settings.setEncoder(encoder);
        settings.setMode(3);
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        dialog.loadSettings(settings);
        QCOMPARE(dialog.form().cbx_encode->currentText(), encoder);
        QCOMPARE(dialog.form().cbx_speed->count(), count);
        const TRANSCODE_CONFIG config = Filled(dialog);
        QCOMPARE(int(config.videoCodec), codec);
        QCOMPARE(int(config.speed), speed);
    }

    // Only Cancel puts back the state the dialog had when shown. Closing from the title bar or
    // with Escape keeps the edits, and all three leave the result Rejected.
    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("restored");
        QTest::newRow("cancel") << "cancel" << true;
        QTest::newRow("titlebar") << "titlebar" << false;
        QTest::newRow("escape") << "escape" << false;
    }
    // HD and Fast are chosen before show(), so they are the state Cancel restores. The edits after
    // show() (SD, Slower, export off) are what the other two ways keep.
    void closing() {
        QFETCH(QString, how);
        QFETCH(bool, restored);
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        auto& ui = dialog.form();
        dialog.applyMode(1);
        SelectText(ui.cbx_speed, "Fast");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(ui.btnSD, Qt::LeftButton);
        SelectText(ui.cbx_speed, "Slower");
        ui.checkExportJRP->setChecked(false);
        CloseBy(dialog, how);
        QCOMPARE(dialog.mode(), restored ? 1 : 2);
        QVERIFY((restored ? ui.btnHD : ui.btnSD)->isChecked());
        QCOMPARE(ui.cbx_resolution->currentText(), QString(restored ? "1280x720" : "720x406"));
        QCOMPARE(ui.cbx_speed->currentText(), QString(restored ? "Fast" : "Slower"));
        QCOMPARE(ui.checkExportJRP->isChecked(), restored);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The speed is kept by its untranslated name: a start in another language
    // finds it at the same index and appends nothing.
    void speedSurvivesALanguageChange_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<int>("index");
        QTest::newRow("zh to en, H264") << 0 << 2 << "H264+OGG" << 2;
        QTest::newRow("en to zh, H264") << 2 << 0 << "H264+OGG" << 7;
        QTest::newRow("zh to en, VP8") << 0 << 2 << "VP8+OGG" << 0;
        QTest::newRow("tw to zh, VP8") << 1 << 0 << "VP8+OGG" << 2;
    }
    // The count is the same across languages. When one side is language 2 the shown text differs,
    // which shows the entry was found by its untranslated name rather than by its display text.
    void speedSurvivesALanguageChange() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QString, encoder);
        QFETCH(int, index);
        QTemporaryDir folder;
        const QString ini = folder.filePath("config.ini");
        LumoApplication::instance()->loadLanguage(before);
        int count = 0;
        QString shownBefore;
        {
            xParameterEx_ui dialog(nullptr, &BuildPresets());
            dialog.applyMode(3);
            SelectText(dialog.form().cbx_encode, encoder);
            count = dialog.form().cbx_speed->count();
            dialog.form().cbx_speed->setCurrentIndex(index);
            shownBefore = dialog.form().cbx_speed->currentText();
            xSettings settings(ini);
            dialog.saveSettings(settings);
        }
        LumoApplication::instance()->loadLanguage(after);
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        const xSettings settings(ini);
        dialog.loadSettings(settings);
        QCOMPARE(dialog.form().cbx_speed->count(), count);
        QCOMPARE(dialog.form().cbx_speed->currentIndex(), index);
        if (before != after && (before == 2 || after == 2))
            QVERIFY(dialog.form().cbx_speed->currentText() != shownBefore);
        const int speed = Filled(dialog).speed;
        QCOMPARE(speed, index + (encoder.startsWith("H264") ? 5 : 0));
    }

    // Under the program's sheet the combo boxes' white (or, disabled, light
    // grey) text stands out from their face, in the preset and custom modes.
    void comboTextsReadUnderTheProgramsSheet_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("HD: speed only enabled") << 1;
        QTest::newRow("custom: all enabled") << 3;
    }
    // The program's look is applied while `look` lives and must be valid. A box passes if its
    // brightest pixel is at least 60 gray levels above its median face.
    void comboTextsReadUnderTheProgramsSheet() {
        QFETCH(int, mode);
        const lumo::test::ProgramLook look(QStringLiteral(LUMO_PROGRAM_DIR));
        QVERIFY(look.isValid());
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        dialog.applyMode(mode);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage shot = dialog.grab().toImage();
        auto& ui = dialog.form();
        for (QComboBox* box :
             {ui.cbx_resolution, ui.cbx_encode, ui.cbx_video_bitrate, ui.cbx_audio_bitrate, ui.cbx_speed}) {
            // An empty current text would leave no text pixels, and the measure would then compare
            // the face with itself.
            QVERIFY(!box->currentText().isEmpty());
            const auto [face, text] = FaceAndText(shot, box, &dialog);
            QVERIFY2(text - face >= 60, qPrintable(QStringLiteral("%1 (%2): face %3, text %4")
                                                       .arg(box->objectName())
                                                       .arg(box->isEnabled() ? "enabled" : "disabled")
                                                       .arg(face)
                                                       .arg(text)));
        }
    }

    // Loading another language changes the label, the list items and the current speed text in
    // place, with no new dialog. Going back to 2 restores the English texts, and Medium stays
    // selected throughout.
    void retranslateFollowsTheLanguage() {
        xParameterEx_ui dialog(nullptr, &BuildPresets());
        auto& ui = dialog.form();
        dialog.applyMode(3);
        LumoApplication::instance()->loadLanguage(0);
        QVERIFY(ui.label_7->text() != QStringLiteral("speed:"));
        QVERIFY(ui.cbx_resolution->itemText(0) != QStringLiteral("unchange"));
        QVERIFY(ui.cbx_speed->currentText() != QStringLiteral("Medium"));
        LumoApplication::instance()->loadLanguage(2);
        QCOMPARE(ui.label_7->text(), QStringLiteral("speed:"));
        QCOMPARE(ui.cbx_resolution->itemText(0), QStringLiteral("unchange"));
        QCOMPARE(ui.cbx_speed->currentText(), QStringLiteral("Medium"));
    }
};

LUMO_GUI_TEST_MAIN(SettingDialogTest)
#include "SettingDialogTest.moc"
