// The main window's bars offscreen, with the program's style sheet and
// pictures: which buttons a user can press after tasks, tags and engine
// states arrive, the Begin picture of each state, the two layouts of the
// bottom bar, the folder button, the folder key of config.ini and the tool
// strip's buttons.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/core/formats/OutputFolder.h"
#include "creator/core/formats/xSettings.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xFrameTools_ui.h"
#include "tests/creator/ui/GuiTestMain.h"

namespace {

// Short names for the engine states. Their integer values also name the Begin picture, through
// btn_begin%1.
constexpr int kStopped = ENGINE_STOP, kRunning = ENGINE_TRANSCODING, kPaused = ENGINE_PAUSE;

// What arrives at the bars, in order.
struct Input {
    // Count carries a task count and State an engine state. Clip's value is ignored, because every
    // Tag sends the clip (1, 1).
    enum Kind { Count, Clip, State } kind;
    int value;
};
using Inputs = std::vector<Input>;
Input Count(int n) { return {Input::Count, n}; }
Input Tag() { return {Input::Clip, 0}; }
Input State(int s) { return {Input::State, s}; }

// Which of the bars' controls take a click.
struct Enabled {
    // One flag per control, in the same order as the columns of the data rows.
    bool begin, cancel, folder, folderButton, exportJrp, picnote, settings;
};

QString Sheet(int state) {
    // Running maps to Begin1, paused to Begin2 and any other value to Begin0, so the unknown state
    // 5 expects the stopped sheet.
    return state == kRunning ? styleSheetBegin1 : state == kPaused ? styleSheetBegin2 : styleSheetBegin0;
}

// The centre pixel of a button as painted, and of the picture its sheet names.
QColor Painted(QWidget* button) {
    // grab renders the button with its style sheet. Only the centre pixel is compared, so edges
    // and borders play no part.
    const QImage image = button->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}
QColor Picture(const QString& stem, bool enabled) {
    // Reads images/<stem>_normal.png or images/<stem>_disable.png. A missing file gives an invalid
    // QColor, which the Begin check rejects with isValid.
    const QImage image(QStringLiteral("images/%1_%2.png").arg(stem, enabled ? "normal" : "disable"));
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

// The declared metatypes let the custom row types travel through QTest data columns.
Q_DECLARE_METATYPE(Inputs)
Q_DECLARE_METATYPE(Enabled)

class BarsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The style sheet names its pictures relative to the working folder, so the folder is set
        // before the sheet is applied.
        QVERIFY(QDir::setCurrent(QStringLiteral(LUMO_PROGRAM_DIR)));
        QFile qss(QStringLiteral(LUMO_PROGRAM_DIR "/main.qss"));
        QVERIFY(qss.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    }

    void aNewBarHasNothingToBeginCancelExportOrUpload() {
        xBottom_ui bar;
        auto& ui = bar.form();
        QVERIFY(!ui.btnBegin->isEnabled());
        QVERIFY(!ui.btnCancel->isEnabled());
        QVERIFY(!ui.btnExportJRP->isEnabled());
        QVERIFY(!ui.btnGenSeed->isEnabled());
        // A new bar leaves only the folder edit usable; the edit shows the home folder and Begin
        // has the stopped sheet.
        QVERIFY(ui.lineEdit->isEnabled());
        QCOMPARE(ui.btnBegin->styleSheet(), styleSheetBegin0);
        QCOMPARE(ui.lineEdit->text(), QDir::homePath());
        QCOMPARE(ui.lblSaveTo->text(), QStringLiteral(" save to:"));
        // Every push button of both bars refuses focus and carries no text; each is drawn only by
        // its picture.
        for (QPushButton* button : bar.findChildren<QPushButton*>()) {
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QVERIFY(button->text().isEmpty());
        }
        xFrameTools_ui tools;
        for (QPushButton* button : tools.findChildren<QPushButton*>()) {
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QVERIFY(button->text().isEmpty());
        }
        QVERIFY(tools.form().btnSet->isEnabled());
        QCOMPARE(tools.height(), 31);
    }

    void buttonsFollowTasksTagsAndEngineStates_data() {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<Enabled>("enabled");
        QTest::addColumn<int>("sheet");
        // begin, cancel, folder, folder button, export, Picnote, settings
        QTest::newRow("a task") << Inputs{Count(1)} << Enabled{1, 0, 1, 1, 0, 0, 1} << kStopped;
        // Adding a tag on top of a task also enables export and Picnote.
        QTest::newRow("a tag") << Inputs{Count(1), Tag()} << Enabled{1, 0, 1, 1, 1, 1, 1} << kStopped;
        QTest::newRow("converting") << Inputs{Count(1), Tag(), State(kRunning)} << Enabled{1, 1, 0, 0, 0, 0, 0}
                                    << kRunning;
        QTest::newRow("paused") << Inputs{Count(1), State(kRunning), State(kPaused)} << Enabled{1, 1, 0, 0, 0, 0, 0}
                                << kPaused;
        // A tag that arrives during a run changes nothing: the run's layout and sheet remain.
        QTest::newRow("a tag during a run")
            << Inputs{Count(1), State(kRunning), Tag()} << Enabled{1, 1, 0, 0, 0, 0, 0} << kRunning;
        QTest::newRow("the run ended without tags")
            << Inputs{Count(2), State(kRunning), State(kStopped)} << Enabled{1, 0, 1, 1, 1, 1, 1} << kStopped;
        QTest::newRow("the paused run stopped") << Inputs{Count(1), State(kRunning), State(kPaused), State(kStopped)}
                                                << Enabled{1, 0, 1, 1, 1, 1, 1} << kStopped;
        // The list's clearing reports the stop after the count.
        QTest::newRow("the list cleared")
            << Inputs{Count(1), Tag(), Count(0), State(kStopped)} << Enabled{0, 0, 1, 1, 0, 0, 1} << kStopped;
        QTest::newRow("cleared during a run") << Inputs{Count(3), Tag(), State(kRunning), Count(0), State(kStopped)}
                                              << Enabled{0, 0, 1, 1, 0, 0, 1} << kStopped;
        // State 5 matches no known state, so everything stays as it was after the tag.
        QTest::newRow("an unknown state changes nothing")
            << Inputs{Count(1), Tag(), State(5)} << Enabled{1, 0, 1, 1, 1, 1, 1} << kStopped;
    }
    void buttonsFollowTasksTagsAndEngineStates() {
        QFETCH(Inputs, inputs);
        QFETCH(Enabled, enabled);
        QFETCH(int, sheet);
        xBottom_ui bar;
        // The tool strip gets the same engine states as the bottom bar, because the settings
        // button belongs to it.
        xFrameTools_ui tools;
        // Both are shown before the inputs arrive, so the later grabs paint them as they appear on
        // screen.
        bar.show();
        tools.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        for (const Input& input : inputs) {
            switch (input.kind) {
            case Input::Count: bar.slot_taskCountChanged(input.value); break;
            case Input::Clip: bar.slot_taskAddClip(1, 1); break;
            case Input::State:
                bar.slot_engine_statusChanged(E_ENGINE_STATES(input.value));
                tools.slot_engine_statusChanged(E_ENGINE_STATES(input.value));
                break;
            }
        }
        auto& ui = bar.form();
        QCOMPARE(ui.btnBegin->isEnabled(), enabled.begin);
        QCOMPARE(ui.btnCancel->isEnabled(), enabled.cancel);
        QCOMPARE(ui.lineEdit->isEnabled(), enabled.folder);
        QCOMPARE(ui.btnSelectDirectory->isEnabled(), enabled.folderButton);
        QCOMPARE(ui.btnExportJRP->isEnabled(), enabled.exportJrp);
        QCOMPARE(ui.btnGenSeed->isEnabled(), enabled.picnote);
        QCOMPARE(tools.form().btnSet->isEnabled(), enabled.settings);
        QCOMPARE(ui.btnBegin->styleSheet(), Sheet(sheet));
        // What the user sees: Begin's picture of the state, disabled or not.
        const QColor begin = Picture(QStringLiteral("btn_begin%1").arg(sheet), enabled.begin);
        QVERIFY(begin.isValid());
        QCOMPARE(Painted(ui.btnBegin), begin);
        QCOMPARE(Painted(ui.btnCancel), Picture(QStringLiteral("btn_cancel"), enabled.cancel));
        QCOMPARE(Painted(ui.btnGenSeed), Picture(QStringLiteral("btn_gen_seed"), enabled.picnote));
        QCOMPARE(Painted(tools.form().btnSet), Picture(QStringLiteral("btn_set"), enabled.settings));
    }

    // The three Begin pictures differ, so the state shows.
    void eachBeginStateHasItsOwnPicture() {
        const QImage stopped(QStringLiteral("images/btn_begin0_normal.png"));
        const QImage running(QStringLiteral("images/btn_begin1_normal.png"));
        const QImage paused(QStringLiteral("images/btn_begin2_normal.png"));
        QVERIFY(!stopped.isNull() && !running.isNull() && !paused.isNull());
        QVERIFY(stopped != running && running != paused && stopped != paused);
        // Without alpha, the stopped picture's centre colour is what shows, whatever lies behind
        // it.
        QVERIFY(!stopped.hasAlphaChannel());
    }

    // The modes are applied in order and the last one decides the layout: edit mode at width 984,
    // transcode mode at 304.
    void layoutOfEachMode_data() {
        QTest::addColumn<QList<bool>>("modes");
        QTest::addColumn<int>("width");
        QTest::newRow("edit") << QList<bool>{true} << 984;
        QTest::newRow("transcode") << QList<bool>{false} << 304;
        QTest::newRow("transcode and back") << QList<bool>{false, true} << 984;
        QTest::newRow("twice transcode") << QList<bool>{false, false} << 304;
    }
    void layoutOfEachMode() {
        QFETCH(QList<bool>, modes);
        QFETCH(int, width);
        xBottom_ui bar;
        for (bool edit : modes) bar.setEditMode(edit);
        const bool edit = modes.back();
        // The heights are 48 for edit mode, one above its minimum of 47, and 77 for transcode
        // mode, exactly its minimum.
        bar.resize(width, edit ? 48 : 77);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        auto& ui = bar.form();
        // The vertical centre in parent coordinates. Rows allow one pixel of difference for the
        // rounding of odd heights.
        const auto middle = [](QWidget* w) { return w->geometry().center().y(); };
        QCOMPARE(ui.btnExportJRP->isVisible(), edit);
        QCOMPARE(ui.btnGenSeed->isVisible(), edit);
        QCOMPARE(bar.minimumHeight(), edit ? 47 : 77);
        QVERIFY(ui.lblSaveTo->geometry().right() < ui.lineEdit->geometry().left());
        QVERIFY(ui.lineEdit->geometry().right() < ui.btnSelectDirectory->geometry().left());
        QVERIFY(ui.btnBegin->geometry().right() < ui.btnCancel->geometry().left());
        QVERIFY(qAbs(middle(ui.lineEdit) - middle(ui.btnSelectDirectory)) <= 1);
        if (edit) {
            // One row: folder, export, Picnote, Begin, Cancel.
            for (QWidget* w : {ui.btnExportJRP, ui.btnGenSeed, ui.btnBegin, ui.btnCancel})
                QVERIFY(qAbs(middle(w) - middle(ui.lineEdit)) <= 1);
            QVERIFY(ui.btnSelectDirectory->geometry().right() < ui.btnExportJRP->geometry().left());
            QVERIFY(ui.btnExportJRP->geometry().right() < ui.btnGenSeed->geometry().left());
            QVERIFY(ui.btnGenSeed->geometry().right() < ui.btnBegin->geometry().left());
        } else {
            // Begin and Cancel on a second row at the right.
            QVERIFY(ui.btnBegin->geometry().top() > ui.lineEdit->geometry().bottom());
            QCOMPARE(middle(ui.btnBegin), middle(ui.btnCancel));
            // Cancel ends on the bar's last column, 303 at width 304, and Begin starts right of
            // the middle, past 152.
            QCOMPARE(ui.btnCancel->geometry().right(), bar.width() - 1);
            QVERIFY(ui.btnBegin->geometry().left() > bar.width() / 2);
        }
        QCOMPARE(ui.btnCancel->geometry().right() <= bar.width() - 1, true);
        QCOMPARE(bar.isEditMode(), edit);
    }

    void folderButton_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("chosen") << QStringLiteral("/srv/videos/out") << QStringLiteral("/srv/videos/out");
        // An empty answer stands for a cancelled chooser, and the edit keeps "/before".
        QTest::newRow("cancelled") << QString() << QStringLiteral("/before");
    }
    void folderButton() {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        xBottom_ui bar;
        bar.form().lineEdit->setText(QStringLiteral("/before"));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        std::vector<lumo::ChooserRequest> requests;
        // The lambda records each request the bar makes and answers it with the row's folder, or
        // with nothing.
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest& request) {
            requests.push_back(request);
            return answer.isEmpty() ? QStringList() : QStringList{answer};
        });
        QTest::mouseClick(bar.form().btnSelectDirectory, Qt::LeftButton);
        // A single click makes exactly one request: a folder request that starts at the edit's
        // text, uses these options and has the bar as parent.
        QCOMPARE(int(requests.size()), 1);
        QCOMPARE(requests[0].kind, lumo::ChooserRequest::Folder);
        QCOMPARE(requests[0].caption, QStringLiteral("Select folder"));
        QCOMPARE(requests[0].dir, QStringLiteral("/before"));
        QCOMPARE(requests[0].options, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        QCOMPARE(requests[0].parent, &bar);
        QCOMPARE(bar.folderText(), shown);
    }

    void folderKeyOfConfigIni_data() {
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("no output group") << false;
        QTest::newRow("a folder stored") << true;
    }
    void folderKeyOfConfigIni() {
        QFETCH(bool, hasKey);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // config.ini lives in a fresh temporary folder. Without the key, loading must fall back to
        // the default output folder.
        QSettings settings(folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        const QString stored = QStringLiteral("/data/jrf out");
        // The stored path contains a space, which must come back unchanged.
        if (hasKey) settings.setValue(QStringLiteral("output/dir"), stored);
        xBottom_ui bar;
        xSettings config(settings.fileName());
        bar.loadSettings(config);
        const QString expected = hasKey ? stored : lumo::DefaultOutputFolder();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(bar.folderText(), expected);
        // Text typed after loading replaces the loaded folder. saveSettings writes the edit's
        // text, sync flushes it, and a fresh QSettings reads the file back.
        bar.form().lineEdit->setText(QStringLiteral("/typed/by the user"));
        bar.saveSettings(config);
        config.sync();
        QCOMPARE(QSettings(settings.fileName(), QSettings::IniFormat).value(QStringLiteral("output/dir")).toString(),
                 QStringLiteral("/typed/by the user"));
    }

    void clicksBecomeRequests() {
        xBottom_ui bar;
        xFrameTools_ui tools;
        // A task, a tag and a finished run leave Begin, export and Picnote enabled and Cancel
        // disabled, as in the "the run ended" row.
        bar.slot_taskCountChanged(1);
        bar.slot_taskAddClip(1, 1);
        bar.slot_engine_statusChanged(ENGINE_TRANSCODING);
        bar.slot_engine_statusChanged(ENGINE_STOP);
        bar.show();
        tools.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar) && QTest::qWaitForWindowExposed(&tools));
        QSignalSpy begin(&bar, &xBottom_ui::sig_begin_trans), stop(&bar, &xBottom_ui::sig_stop_trans),
            exportJrp(&bar, &xBottom_ui::sig_export), upload(&bar, &xBottom_ui::sig_upload),
            import(&tools, &xFrameTools_ui::sig_import), setting(&tools, &xFrameTools_ui::sig_setting);
        auto& ui = bar.form();
        QTest::mouseClick(ui.btnBegin, Qt::LeftButton);
        QTest::mouseClick(ui.btnExportJRP, Qt::LeftButton);
        QTest::mouseClick(ui.btnGenSeed, Qt::LeftButton);
        QTest::mouseClick(ui.btnCancel, Qt::LeftButton);  // disabled: no request
        // A running state enables Cancel, so the second click produces the one stop request.
        bar.slot_engine_statusChanged(ENGINE_TRANSCODING);
        QTest::mouseClick(ui.btnCancel, Qt::LeftButton);
        QTest::mouseClick(tools.form().btnImport, Qt::LeftButton);
        QTest::mouseClick(tools.form().btnSet, Qt::LeftButton);
        QTest::mouseClick(tools.form().btnExpand1, Qt::LeftButton);  // no main window: nothing
        QCOMPARE(begin.count(), 1);
        QCOMPARE(exportJrp.count(), 1);
        QCOMPARE(upload.count(), 1);
        // Picnote's click asks for an upload with the arguments (-1, -1).
        QCOMPARE(upload.at(0), (QList<QVariant>{-1, -1}));
        QCOMPARE(stop.count(), 1);
        QCOMPARE(import.count(), 1);
        QCOMPARE(setting.count(), 1);
        // The strip starts expanded, and with no main window the fold click leaves it expanded.
        QVERIFY(tools.isExpanded());
    }

    void foldButtonShowsTheMode_data() {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("stem");
        QTest::newRow("expanded") << true << styleSheetExpand << QStringLiteral("Fold") << QStringLiteral("btn_expand");
        QTest::newRow("folded") << false << styleSheetCollapse << QStringLiteral("Unfold")
                                << QStringLiteral("btn_coll");
    }
    void foldButtonShowsTheMode() {
        QFETCH(bool, expanded);
        QFETCH(QString, sheet);
        QFETCH(QString, tip);
        QFETCH(QString, stem);
        xFrameTools_ui tools;
        // Setting the opposite state first means the checked state comes from a real change and
        // not from the initial value.
        tools.setExpanded(!expanded);
        tools.setExpanded(expanded);
        tools.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tools));
        QCOMPARE(tools.isExpanded(), expanded);
        QCOMPARE(tools.form().btnExpand1->styleSheet(), sheet);
        QCOMPARE(tools.form().btnExpand1->toolTip(), tip);
        QCOMPARE(Painted(tools.form().btnExpand1), Picture(stem, true));
    }
};

LUMO_GUI_TEST_MAIN(BarsTest)
#include "BarsTest.moc"
