// The subtitle and audio dialog: loading and reading back its records, the
// choices that exclude each other, the folder its file dialog starts in, and
// its use from the task list over the real task manager and preview.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

#include "creator/ui/dialogs/subtitle/xSubTitle_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/SmallWidgets.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// Builds the baseline record the tests load; fields not set here keep SubtitleConfig's own initial
// values.
SubtitleConfig Defaults() {
    SubtitleConfig c;
    c.font.lfHeight = -25;  // 19 points at 96 DPI
    c.font.lfWeight = 700;
    // -1 sets every bit of the colour.
    c.textColor = -1;
    // Zero in the top byte: the tests expect an outline with this value to leave the outline box
    // unticked and to read back unchanged.
    c.outlineColor = 0x00FFFFFF;
    c.alignment = 2;
    return c;
}

}  // namespace

// Qt Test runs each private slot as a test function; a slot named X_data supplies rows for slot X,
// which reads one row per run with QFETCH.
class SubtitleDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so every dialog is built with the program folder as working
    // directory; a failed QVERIFY here stops every test in the class.
    void initTestCase() { QVERIFY(QDir::setCurrent(QStringLiteral(LUMO_PROGRAM_DIR))); }

    // Each row gives the record loaded into the dialog, then what the widgets must show, then what
    // getConfig must give back. Sizes come from heights at 96 DPI, rounded. For example, -17 is
    // 12.75 points and shows as 13. The stock size list lacks 13, so it is appended and the box
    // holds 17 entries instead of 16. Reading back, 13 points is 17.33 pixels, which gives -17
    // again.
    void roundTrip_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<int>("sizeCount");
        QTest::addColumn<int>("innerIndex");
        QTest::addColumn<int>("innerOut");
        QTest::addColumn<int>("weightOut");
        QTest::addColumn<int>("alignmentOut");
        QTest::addColumn<int>("heightOut");
        QTest::newRow("default 19") << -25 << 0 << 2 << 700 << 2 << "19" << 16 << 1 << 0 << 700 << 2 << -25;
        QTest::newRow("13 appended") << -17 << 1 << 2 << 700 << 8 << "13" << 17 << 2 << 1 << 700 << 8 << -17;
        // Weight 400 leaves the bold button off, and an unticked bold button reads back as 600,
        // not the weight that was loaded.
        QTest::newRow("48") << -64 << -1 << 2 << 400 << 2 << "48" << 16 << 0 << -1 << 600 << 2 << -64;
        // Inner stream 2 with only two names (indices 0 and 1) selects the hide entry, which reads
        // back as -1; weight 701 ticks bold and reads back as 700.
        QTest::newRow("inner past names") << -25 << 2 << 2 << 701 << 2 << "19" << 16 << 0 << -1 << 700 << 2 << -25;
        // With no inner names the hide entry is the only choice; weight 699 is just below the bold
        // threshold, and alignment 5 reads back as 8.
        QTest::newRow("no inner names") << -25 << 0 << 0 << 699 << 5 << "19" << 16 << 0 << -1 << 600 << 8 << -25;
        // -11 is 8.25 points, shown as 8; 8 points is 10.67 pixels and rounds back to -11.
        QTest::newRow("8") << -11 << 0 << 1 << 700 << 2 << "8" << 16 << 1 << 0 << 700 << 2 << -11;
    }
    // Loads one row's record with fixed italic, offset and text colour, checks the widgets, then
    // reads the record back; italic, offset, text colour, outline and the audio record must come
    // back as loaded.
    void roundTrip() {
        QFETCH(int, height);
        QFETCH(int, inner);
        QFETCH(int, names);
        QFETCH(int, weight);
        QFETCH(int, alignment);
        QFETCH(QString, sizeText);
        QFETCH(int, sizeCount);
        QFETCH(int, innerIndex);
        QFETCH(int, innerOut);
        QFETCH(int, weightOut);
        QFETCH(int, alignmentOut);
        QFETCH(int, heightOut);
        SubtitleConfig in = Defaults();
        in.font.lfHeight = height;
        in.font.lfWeight = weight;
        in.font.lfItalic = 1;
        in.innerStream = inner;
        in.alignment = alignment;
        in.offset = -1234;
        in.textColor = int32_t(0x80112233u);
        QStringList innerNames;
        // The inner box lists these names after its hide entry, so stream n sits at index n + 1.
        for (int i = 0; i < names; ++i) innerNames << QStringLiteral("inner %1").arg(i);
        xSubTitle_ui dialog;
        dialog.setConfig(in, innerNames, AudioConfig{1, 150}, {QStringLiteral("eng"), QStringLiteral("fra")});
        auto* size = Child<QComboBox>(&dialog, "cbxFontSize");
        QCOMPARE(size->currentText(), sizeText);
        QCOMPARE(size->count(), sizeCount);
        auto* innerBox = Child<QComboBox>(&dialog, "cbxInnerSub");
        QCOMPARE(innerBox->itemText(0), QStringLiteral("Hide inner subtitle"));
        QCOMPARE(innerBox->currentIndex(), innerIndex);
        // The bold button is ticked exactly when the loaded weight exceeds 699: 700 and 701 tick
        // it, 400 and 699 don't.
        QCOMPARE(Child<xCheckableBtn>(&dialog, "btnB")->isChecked(), weight > 699);
        QCOMPARE(Child<QComboBox>(&dialog, "cbx_audio")->currentIndex(), 1);
        QVERIFY(!Child<QCheckBox>(&dialog, "cbxOutline")->isChecked());
        SubtitleConfig out;
        // Zeros, so the checks below show that getConfig wrote the audio record rather than
        // leaving it as it was.
        AudioConfig audio{0, 0};
        dialog.getConfig(out, audio);
        QCOMPARE(out.innerStream, innerOut);
        QCOMPARE(int(out.font.lfWeight), weightOut);
        QCOMPARE(int(out.font.lfItalic), 1);
        QCOMPARE(out.alignment, alignmentOut);
        QCOMPARE(int(out.font.lfHeight), heightOut);
        QCOMPARE(out.offset, -1234);
        QCOMPARE(uint32_t(out.textColor), 0x80112233u);
        QCOMPARE(out.outlineColor, 0x00FFFFFF);
        QCOMPARE(audio.audioStream, 1);
        QCOMPARE(audio.volume, 150);
    }

    // With no audio names the box holds only None, and the loaded stream 3 reads back as 0, the
    // index of that single entry.
    void noAudioNamesGiveNoneAndIndexZero() {
        xSubTitle_ui dialog;
        dialog.setConfig(Defaults(), {}, AudioConfig{3, 100}, {});
        auto* audioBox = Child<QComboBox>(&dialog, "cbx_audio");
        QCOMPARE(audioBox->count(), 1);
        QCOMPARE(audioBox->itemText(0), QStringLiteral("None"));
        SubtitleConfig out;
        AudioConfig audio{0, 0};
        dialog.getConfig(out, audio);
        QCOMPARE(audio.audioStream, 0);
    }

    // A chosen subtitle file and an inner stream can't both be active: picking a file resets the
    // inner box to its hide entry, and picking an inner stream empties the path.
    void fileAndInnerStreamExcludeEachOther() {
        xSubTitle_ui dialog;
        dialog.setConfig(Defaults(), {QStringLiteral("a"), QStringLiteral("b")}, AudioConfig{0, 0}, {});
        auto* innerBox = Child<QComboBox>(&dialog, "cbxInnerSub");
        // Index 2 is inner stream 1 ("b"), so the reset to 0 below is visible.
        innerBox->setCurrentIndex(2);
        QStringList filters;
        {
            // While this scope lives, the file chooser calls the lambda instead of showing a
            // dialog; the lambda records the filter and answers with one path. The braces end the
            // scope right after the click.
            lumo::ChooserScope chooser([&](const lumo::ChooserRequest& r) {
                filters << r.filter;
                return QStringList{QStringLiteral("/tmp/film.srt")};
            });
            QTest::mouseClick(Child<QPushButton>(&dialog, "btnSelectDir"), Qt::LeftButton);
        }
        QCOMPARE(filters, QStringList{QStringLiteral("subtitle file(*.srt *.ass *.ssa *.sub *.idx *.smi *.txt)")});
        QCOMPARE(innerBox->currentIndex(), 0);
        QCOMPARE(Child<QLineEdit>(&dialog, "edit")->text(), QStringLiteral("/tmp/film.srt"));
        SubtitleConfig out;
        AudioConfig audio{0, 0};
        dialog.getConfig(out, audio);
        QCOMPARE(QString::fromStdU16String(out.path), QStringLiteral("/tmp/film.srt"));
        // The hide entry reads back as -1 while the file path is kept.
        QCOMPARE(out.innerStream, -1);
        // Index 1 is inner stream 0; choosing it clears the path field.
        innerBox->setCurrentIndex(1);
        QVERIFY(Child<QLineEdit>(&dialog, "edit")->text().isEmpty());
        dialog.getConfig(out, audio);
        QVERIFY(out.path.empty());
        QCOMPARE(out.innerStream, 0);
    }

    // The file dialog starts in the main window's last open folder; with no
    // main window or nothing remembered it is given none (and the real dialog
    // then opens in the user's Videos folder).
    void selectFileStartsInTheMainWindowsFolder_data() {
        QTest::addColumn<bool>("mainWindow");
        QTest::addColumn<QString>("remembered");
        QTest::newRow("no main window") << false << QString();
        QTest::newRow("nothing remembered") << true << QString();
        QTest::newRow("a folder remembered") << true << QStringLiteral("/films/of/this/week");
    }
    // ListCore supplies the task manager the main window is built over; the remembered folder is
    // set on that window before the dialog asks for a file.
    void selectFileStartsInTheMainWindowsFolder() {
        QFETCH(bool, mainWindow);
        QFETCH(QString, remembered);
        ListCore core;
        std::unique_ptr<xTranscoder> main;
        if (mainWindow) {
            main = std::make_unique<xTranscoder>(core.manager);
            main->setLastOpenFolder(remembered);
            // The application holds a raw pointer to the window. It is cleared right after the
            // click, before any QCOMPARE can return early and leave it pointing at a window that
            // main destroys on return.
            LumoApplication::instance()->mainWindow = main.get();
        }
        xSubTitle_ui dialog;
        QList<lumo::ChooserRequest> asked;
        {
            lumo::ChooserScope chooser([&](const lumo::ChooserRequest& r) {
                asked << r;
                // An empty list stands for a cancelled chooser.
                return QStringList();
            });
            QTest::mouseClick(Child<QPushButton>(&dialog, "btnSelectDir"), Qt::LeftButton);
        }
        LumoApplication::instance()->mainWindow = nullptr;
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].kind, lumo::ChooserRequest::OpenFile);
        QCOMPARE(asked[0].caption, QStringLiteral("Select subtitle file"));
        // Both an empty remembered folder and a missing main window pass an empty dir.
        QCOMPARE(asked[0].dir, remembered);
        QCOMPARE(asked[0].parent, &dialog);
        // Cancelled: nothing chosen.
        QVERIFY(Child<QLineEdit>(&dialog, "edit")->text().isEmpty());
    }

    // The outline box and colour button stay in step through the colour's alpha: ticking makes it
    // opaque, unticking clears it, and a picked colour ticks the box. The stored value packs
    // alpha, blue, green and red from the top byte down.
    void outlineBoxAndColour() {
        xSubTitle_ui dialog;
        dialog.setConfig(Defaults(), {}, AudioConfig{0, 0}, {});
        auto* box = Child<QCheckBox>(&dialog, "cbxOutline");
        auto* colour = Child<xColorBtn>(&dialog, "btnOutlineColor");
        box->setChecked(true);
        // The loaded default white gains full alpha, so it reads back as 0xFFFFFFFF.
        QCOMPARE(colour->color(), QColor(255, 255, 255, 255));
        SubtitleConfig out;
        AudioConfig audio{0, 0};
        dialog.getConfig(out, audio);
        QCOMPARE(uint32_t(out.outlineColor), 0xFFFFFFFFu);
        box->setChecked(false);
        QCOMPARE(colour->color().alpha(), 0);
        // Choosing a colour ticks the box and keeps the colour.
        AnswerNextModal([](QWidget* modal) {
            auto* picker = qobject_cast<QColorDialog*>(modal);
            if (!picker) return;
            picker->setCurrentColor(QColor(10, 20, 30, 255));
            picker->accept();
        });
        QTest::mouseClick(colour, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QCOMPARE(colour->color(), QColor(10, 20, 30, 255));
        dialog.getConfig(out, audio);
        // Alpha 0xFF, then blue 30 = 0x1E, green 20 = 0x14 and red 10 = 0x0A.
        QCOMPARE(uint32_t(out.outlineColor), 0xFF1E140Au);
        // A loaded outline with alpha ticks the box without touching the colour.
        SubtitleConfig in = Defaults();
        // Alpha 0x7F in the top byte, then 01, 02 and 03 as blue, green and red, giving QColor(3,
        // 2, 1, 0x7F).
        in.outlineColor = int32_t(0x7F010203u);
        dialog.setConfig(in, {}, AudioConfig{0, 0}, {});
        QVERIFY(box->isChecked());
        QCOMPARE(colour->color(), QColor(3, 2, 1, 0x7F));
    }

    // From the task list: OK stores both records in the task manager and the
    // open preview; Cancel changes nothing.
    void setSubtitleFromTheList() {
        // Drives the whole path from the view's context menu through the task manager, so the
        // preview checked is the one the manager keeps for the task.
        ListCore core;
        xTableView_ui view;
        view.resize(600, 400);
        view.setTaskManager(core.manager);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int id = AddTask(core.manager.get(), LinkToClip(QStringLiteral("subtitled.mp4")));
        QVERIFY(id >= 0);
        // The task's preview is fetched once and checked after each pass.
        const auto preview = core->getPreview(id);
        QVERIFY(preview);
        const QModelIndex index = view.tableModel()->item(0, 0)->index();
        // x = 200 on the centre line of the first row puts the pointer inside the task's row.
        const QPoint at(200, view.visualRect(index).center().y());
        // Cancel runs first, so the record must still lack offset 250, which only the OK pass
        // writes. In the other order the Cancel check would see the OK result. The dialog shows 19
        // on both passes because Cancel stored nothing.
        for (bool ok : {false, true}) {
            QString shownSize, shownAudio;
            // Runs when a modal opens. Returning false leaves any other modal alone; returning
            // true marks the subtitle dialog as handled after it records what was shown, edits
            // size, position and offset, then clicks OK or Cancel.
            const auto answer = WhenModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<xSubTitle_ui*>(modal);
                if (!dialog) return false;
                shownSize = Child<QComboBox>(dialog, "cbxFontSize")->currentText();
                shownAudio = Child<QComboBox>(dialog, "cbx_audio")->currentText();
                Child<QComboBox>(dialog, "cbxFontSize")->setCurrentText(QStringLiteral("28"));
                Child<QComboBox>(dialog, "cbxPos")->setCurrentIndex(0);
                Child<QSpinBox>(dialog, "spinBox")->setValue(250);
                QTest::mouseClick(Child<QPushButton>(dialog, ok ? "btnOK" : "btnCancel_2"), Qt::LeftButton);
                return true;
            });
            // A hover move over the row comes before the menu; the task is then selected so the
            // menu acts on it.
            QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &move);
            view.selectItem(id);
            // Sends a context-menu event at the same point and picks the Set subtitle entry from
            // the menu that opens.
            WithMenu(
                [&] {
                    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
                    QApplication::sendEvent(view.viewport(), &event);
                },
                QStringLiteral("Set subtitle"));
            // shownSize is declared inside the loop, so it starts empty on each pass and fills
            // only once the dialog has been seen.
            QVERIFY(WaitUntil([&] { return !shownSize.isEmpty(); }));
            QCOMPARE(shownSize, QStringLiteral("19"));
            QCOMPARE(shownAudio, QStringLiteral("None"));  // the clip has no audio
            const auto stored = core->getSubtitleConfig(id);
            const auto shown = preview->GetSubtitleConfig();
            if (!ok) {
                QVERIFY(!stored || stored->offset != 250);
                continue;
            }
            QVERIFY(stored && shown);
            QCOMPARE(stored->offset, 250);
            // Position index 0 stores alignment 8.
            QCOMPARE(stored->alignment, 8);
            // 28 points is 37.33 pixels at 96 DPI, stored as height -37; the preview gets the same
            // value.
            QCOMPARE(int(stored->font.lfHeight), -37);
            QCOMPARE(shown->offset, 250);
            QCOMPARE(int(shown->font.lfHeight), -37);
            // OK also stores an audio record for the task.
            QVERIFY(core->getAudioConfig(id));
        }
    }
};

// The .moc include that follows is needed because this Q_OBJECT class is declared in a .cpp file,
// which moc handles only when the file is included.
LUMO_GUI_TEST_MAIN(SubtitleDialogTest)
#include "SubtitleDialogTest.moc"
