// The frameless window framework offscreen: the nine-piece border, the
// dialog base and the title bar.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/ui/frame/xBaseDialog.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace {

using lumo::test::AnswerNextModal;
using lumo::test::Button;
using lumo::test::FolderScope;
using lumo::test::WritePicture;

// One border picture: its path relative to the current directory, the size to write it at, and the
// single colour that fills it.
struct Piece {
    const char* file;
    QSize size;
    QColor colour;
};

// Nine pictures of different sizes and colours.
const QColor kTopLeft(255, 0, 0), kTop(0, 255, 0), kTopRight(0, 0, 255), kRight(255, 255, 0), kBottomRight(255, 0, 255),
    kBottom(0, 255, 255), kBottomLeft(255, 128, 0), kLeft(128, 0, 255), kCentre(128, 128, 128);
// Each piece has its own size, so each edge position in the samples below follows from one
// picture's width or height. For example, the 11-wide top-right corner starts at x = 300 - 11 =
// 289, and the 8-high bottom-right corner starts at y = 200 - 8 = 192.
const Piece kPieces[] = {
    {"images/wnd_border_top_left.png", {7, 9}, kTopLeft},
    {"images/wnd_border_top_center.png", {3, 6}, kTop},
    {"images/wnd_border_top_right.png", {11, 5}, kTopRight},
    {"images/wnd_border_right_center.png", {4, 2}, kRight},
    {"images/wnd_border_bottom_right.png", {6, 8}, kBottomRight},
    {"images/wnd_border_bottom_center.png", {2, 3}, kBottom},
    {"images/wnd_border_bottom_left.png", {9, 4}, kBottomLeft},
    {"images/wnd_border_left_center.png", {5, 7}, kLeft},
    {"images/wnd_border_center.png", {2, 2}, kCentre},
};

// A dialog that keeps its close button from rejecting.
class KeepOpenDialog : public xBaseDialog {
public:
    // Counts close-button clicks routed to the override.
    int closes = 0;
    // Doesn't call the base, so the dialog is not rejected; closeButtonRejectsUnlessOverridden
    // relies on this.
    void on_close_clicked() override { ++closes; }
};

}  // namespace

class FrameTest : public QObject {
    Q_OBJECT

private slots:
    // Points on a 300 x 200 dialog and the colour each must have. Edges run between their corners:
    // the top edge spans x 7 to 288 between the 7-wide and 11-wide corners, and the left edge
    // spans y 9 to 195 between the 9-high and 4-high corners.
    void borderPiecesSpanBetweenTheirCorners_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QColor>("colour");
        // Fully transparent: the colour of places no picture covers, such as the gap between the
        // centre's last row 191 and the bottom edge starting at 197.
        const QColor none(0, 0, 0, 0);
        struct Sample {
            const char* name;
            QPoint point;
            QColor colour;
        } samples[] = {
            {"top left", {0, 0}, kTopLeft},
            // The centre, painted last, covers x >= 5 and y >= 5 of the corner.
            {"top left right end", {6, 4}, kTopLeft},
            {"top left bottom end", {4, 8}, kTopLeft},
            {"top edge start", {7, 0}, kTop},
            {"top edge end", {288, 4}, kTop},
            {"top edge bottom row", {150, 4}, kTop},
            {"top right start", {289, 0}, kTopRight},
            {"top right end", {299, 4}, kTopRight},
            {"right edge start", {299, 5}, kRight},
            {"right edge end", {296, 191}, kRight},
            {"bottom right start", {294, 192}, kBottomRight},
            {"bottom right end", {299, 199}, kBottomRight},
            {"bottom edge start", {9, 197}, kBottom},
            {"bottom edge end", {293, 199}, kBottom},
            {"above the bottom edge", {150, 196}, none},
            {"bottom left start", {0, 196}, kBottomLeft},
            {"bottom left end", {8, 199}, kBottomLeft},
            {"left edge start", {0, 9}, kLeft},
            {"left edge end", {4, 195}, kLeft},
            {"centre top left", {5, 40}, kCentre},
            {"centre top right", {295, 5}, kCentre},
            {"centre bottom", {150, 191}, kCentre},
            {"centre right end", {295, 191}, kCentre},
            {"below the centre", {150, 192}, none},
            {"centre middle", {150, 100}, kCentre},
        };
        for (const Sample& s : samples) QTest::newRow(s.name) << s.point << s.colour;
    }
    // FolderScope must be valid before the pictures are written under images/ by their relative
    // paths; the dialog is then painted at 300 x 200 and one point is checked per row.
    void borderPiecesSpanBetweenTheirCorners() {
        QFETCH(QPoint, point);
        QFETCH(QColor, colour);
        FolderScope folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir().mkpath(QStringLiteral("images")));
        // A picture that fails to write stops the row before the dialog is built, so the dialog
        // never paints from a partial set.
        for (const Piece& piece : kPieces) QVERIFY(WritePicture(QLatin1String(piece.file), piece.size, piece.colour));
        xBaseDialog dialog;
        dialog.resize(300, 200);
        // grab() renders the widget without showing it, so the check works offscreen.
        const QImage image = dialog.grab().toImage();
        QCOMPARE(image.size(), QSize(300, 200));
        QCOMPARE(image.pixelColor(point), colour);
    }

    void withoutPicturesNothingIsPaintedAndTheDialogCloses_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("close button") << QStringLiteral("close");
    }
    // With no pictures in the folder, every sampled point (corners, edges and centre) stays fully
    // transparent, and the dialog still closes as rejected by either route.
    void withoutPicturesNothingIsPaintedAndTheDialogCloses() {
        QFETCH(QString, how);
        FolderScope folder;
        QVERIFY(folder.isValid());
        xBaseDialog dialog;
        dialog.resize(300, 200);
        const QImage image = dialog.grab().toImage();
        for (const QPoint point : {QPoint(0, 0), QPoint(2, 2), QPoint(299, 0), QPoint(0, 199), QPoint(299, 199),
                                   QPoint(150, 100), QPoint(150, 2), QPoint(2, 100)})
            QCOMPARE(image.pixelColor(point).alpha(), 0);
        bool answered = false;
        // The callback fires once exec() shows the dialog modally, so the key or click reaches the
        // running event loop.
        AnswerNextModal([&](QWidget* modal) {
            answered = true;
            QCOMPARE(modal, &dialog);
            if (how == QLatin1String("escape")) QTest::keyClick(modal, Qt::Key_Escape);
            else QTest::mouseClick(Button(modal, "btnClose1"), Qt::LeftButton);
        });
        // exec() blocks until the callback closes the dialog; its result must be Rejected for both
        // routes.
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(answered);
    }

    // The title bar sits 5 pixels in from the left and top, is 10 narrower than the dialog and 25
    // high, and keeps its close button 35 from its right end. At width 300 the bar is 290 wide and
    // the button sits at x 255. Shrinking back to 300 checks that the bar follows in both
    // directions.
    void titleBarFollowsTheDialogWidth() {
        xBaseDialog dialog;
        // Found by object name, it must be the same bar that titleBar() returns.
        auto* bar = dialog.findChild<xTitleBar_ui*>(QStringLiteral("xTitleBarClass"));
        QVERIFY(bar);
        QCOMPARE(bar, dialog.titleBar());
        dialog.show();
        for (int width : {100, 300, 619, 300}) {
            dialog.resize(width, 150);
            QCOMPARE(bar->geometry(), QRect(5, 5, width - 10, 25));
            QCOMPARE(Button(bar, "btnClose1")->x(), width - 10 - 35);
        }
    }

    // The dialog's bar uses btnClose1 and has no btnClose, while minimise and restore stay hidden.
    void dialogNamesAndButtons() {
        xBaseDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("dialog"));
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        // Active and disabled window text share one colour.
        QCOMPARE(dialog.palette().color(QPalette::Active, QPalette::WindowText), QColor(60, 60, 60));
        QCOMPARE(dialog.palette().color(QPalette::Disabled, QPalette::WindowText), QColor(60, 60, 60));
        dialog.show();
        QVERIFY(Button(&dialog, "btnClose1"));
        QVERIFY(Button(&dialog, "btnClose1")->isVisible());
        QVERIFY(!Button(&dialog, "btnClose"));
        QVERIFY(Button(&dialog, "btnMin")->isHidden());
        QVERIFY(Button(&dialog, "btnRestore")->isHidden());
        QCOMPARE(Button(&dialog, "btnClose1")->focusPolicy(), Qt::NoFocus);
        dialog.setTitle(QStringLiteral("Setting"));
        QCOMPARE(dialog.titleBar()->title(), QStringLiteral("Setting"));
        // The window system shows the title of the dialog's own bar.
        QCOMPARE(dialog.windowHandle()->title(), QStringLiteral("Setting"));
        // A second title checks that the window handle keeps following later changes.
        dialog.setTitle(QStringLiteral("Import JRP"));
        QCOMPARE(dialog.windowHandle()->title(), QStringLiteral("Import JRP"));
    }

    // A plain dialog's close button emits rejected once and hides the dialog; an override of
    // on_close_clicked receives the click instead, and the dialog stays open.
    void closeButtonRejectsUnlessOverridden() {
        xBaseDialog plain;
        plain.show();
        QSignalSpy rejected(&plain, &QDialog::rejected);
        QTest::mouseClick(Button(&plain, "btnClose1"), Qt::LeftButton);
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!plain.isVisible());

        KeepOpenDialog kept;
        kept.show();
        QSignalSpy keptRejected(&kept, &QDialog::rejected);
        QTest::mouseClick(Button(&kept, "btnClose1"), Qt::LeftButton);
        QCOMPARE(kept.closes, 1);
        QCOMPARE(keptRejected.size(), 0);
        QVERIFY(kept.isVisible());
    }

    // Maximisable bars place close, restore and minimise 35 pixels apart from the right and put
    // the title at (w - 180) / 2, for example 410 at width 1000. A dialog bar puts minimise where
    // restore would be, leaves restore unmoved at x 550 and puts the title at 0.
    void placeButtons_data() {
        QTest::addColumn<bool>("maximizable");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("close");
        QTest::addColumn<int>("restore");  // -1: not moved
        QTest::addColumn<int>("minimise");
        QTest::addColumn<int>("title");
        for (int w : {180, 333, 619, 1000, 1601}) {
            QTest::addRow("maximisable %d", w) << true << w << w - 35 << w - 70 << w - 105 << (w - 180) / 2;
            QTest::addRow("dialog %d", w) << false << w << w - 35 << -1 << w - 70 << 0;
        }
    }
    void placeButtons() {
        QFETCH(bool, maximizable);
        QFETCH(int, width);
        QFETCH(int, close);
        QFETCH(int, restore);
        QFETCH(int, minimise);
        QFETCH(int, title);
        xTitleBar_ui bar;
        // 619 x 30 is the bar's size before any resize.
        QCOMPARE(bar.size(), QSize(619, 30));
        bar.setMaximizable(maximizable);
        bar.resize(width, 30);
        bar.show();
        QCOMPARE(Button(&bar, "btnClose")->pos(), QPoint(close, 0));
        if (restore >= 0) QCOMPARE(Button(&bar, "btnRestore")->pos(), QPoint(restore, 0));
        else QCOMPARE(Button(&bar, "btnRestore")->pos(), QPoint(550, 0));
        QCOMPARE(Button(&bar, "btnMin")->pos(), QPoint(minimise, 0));
        QCOMPARE(bar.findChild<QWidget*>(QStringLiteral("frameTitle"))->pos(), QPoint(title, 0));
    }

    // In dialog mode a double-click neither emits nor maximises; a maximisable bar emits on each
    // double-click with the new state, true and then false.
    void doubleClickTogglesOnlyAMaximisableBar() {
        xTitleBar_ui dialogBar;
        dialogBar.setDialogMode();
        dialogBar.show();
        QSignalSpy dialogSpy(&dialogBar, &xTitleBar_ui::sig_doubleClicked);
        QTest::mouseDClick(&dialogBar, Qt::LeftButton, {}, QPoint(300, 10));
        QCOMPARE(dialogSpy.size(), 0);
        QVERIFY(!dialogBar.isMaximized());

        xTitleBar_ui mainBar;
        mainBar.setMaximizable(true);
        mainBar.show();
        QSignalSpy mainSpy(&mainBar, &xTitleBar_ui::sig_doubleClicked);
        QTest::mouseDClick(&mainBar, Qt::LeftButton, {}, QPoint(300, 10));
        QTest::mouseDClick(&mainBar, Qt::LeftButton, {}, QPoint(300, 10));
        QCOMPARE(mainSpy.size(), 2);
        QCOMPARE(mainSpy.at(0).at(0).toBool(), true);
        QCOMPARE(mainSpy.at(1).at(0).toBool(), false);
    }

    // Each click on restore flips the state, swaps the style sheet and emits sig_doubleClicked
    // with the new state, so two clicks end unmaximised with the maximise look back.
    void restoreButtonTwiceShowsMaximiseAgain() {
        xTitleBar_ui bar;
        bar.setMaximizable(true);
        bar.show();
        QPushButton* restore = Button(&bar, "btnRestore");
        QCOMPARE(restore->styleSheet(), styleSheetRestoreMax);
        QSignalSpy spy(&bar, &xTitleBar_ui::sig_doubleClicked);
        QTest::mouseClick(restore, Qt::LeftButton);
        QCOMPARE(restore->styleSheet(), styleSheetRestore);
        QTest::mouseClick(restore, Qt::LeftButton);
        QCOMPARE(restore->styleSheet(), styleSheetRestoreMax);
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        QVERIFY(!bar.isMaximized());
    }

    // The plain bar's close and minimise each emit their own signal once per click; the three
    // buttons carry no text and never take focus, and the title label uses light grey text.
    void closeAndMinimiseSignals() {
        xTitleBar_ui bar;
        bar.show();
        QSignalSpy closed(&bar, &xTitleBar_ui::sig_close);
        QSignalSpy minimised(&bar, &xTitleBar_ui::sig_min);
        QTest::mouseClick(Button(&bar, "btnClose"), Qt::LeftButton);
        QTest::mouseClick(Button(&bar, "btnMin"), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(minimised.size(), 1);
        for (const char* name : {"btnClose", "btnMin", "btnRestore"}) {
            QCOMPARE(Button(&bar, name)->focusPolicy(), Qt::NoFocus);
            QVERIFY(Button(&bar, name)->text().isEmpty());
        }
        QCOMPARE(
            bar.findChild<QLabel*>(QStringLiteral("lblText"))->palette().color(QPalette::Active, QPalette::WindowText),
            QColor(200, 200, 200));
    }

    // Edit mode makes the bar maximisable, shows the logo and restore, and puts minimise at 800 -
    // 105 = 695. Leaving edit mode while maximised drops the maximised state and resets the
    // restore look without emitting. It also hides logo and restore, moves minimise to 730 and
    // moves the title to x 0.
    void transcodeModeReturnsAMaximisedBarWithoutASignal() {
        xTitleBar_ui bar;
        bar.resize(800, 30);
        bar.setEditMode(true);
        bar.show();
        QVERIFY(bar.isMaximizable());
        QVERIFY(bar.findChild<QLabel*>(QStringLiteral("lblLogo"))->isVisible());
        QVERIFY(Button(&bar, "btnRestore")->isVisible());
        QCOMPARE(Button(&bar, "btnMin")->x(), 800 - 105);
        bar.toggleMaximized();
        QVERIFY(bar.isMaximized());
        QSignalSpy spy(&bar, &xTitleBar_ui::sig_doubleClicked);
        bar.setEditMode(false);
        QCOMPARE(spy.size(), 0);
        QVERIFY(!bar.isMaximized());
        QVERIFY(!bar.isMaximizable());
        QCOMPARE(Button(&bar, "btnRestore")->styleSheet(), styleSheetRestoreMax);
        QVERIFY(bar.findChild<QLabel*>(QStringLiteral("lblLogo"))->isHidden());
        QVERIFY(Button(&bar, "btnRestore")->isHidden());
        QCOMPARE(Button(&bar, "btnMin")->x(), 800 - 70);
        QCOMPARE(bar.findChild<QWidget*>(QStringLiteral("frameTitle"))->x(), 0);
        // A double-click in transcode mode does nothing.
        QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(300, 10));
        QCOMPARE(spy.size(), 0);
        // Turning edit mode back on restores the centred title at (800 - 180) / 2 = 310.
        bar.setEditMode(true);
        QVERIFY(Button(&bar, "btnRestore")->isVisible());
        QCOMPARE(bar.findChild<QWidget*>(QStringLiteral("frameTitle"))->x(), (800 - 180) / 2);
    }

    // setTitle sets the label text, setLogo puts the pixmap on lblLogo, and setTextPixmap gives
    // lblText a pixmap of its own.
    void titleLogoAndTextPicture() {
        xTitleBar_ui bar;
        bar.setTitle(QStringLiteral("Tips"));
        QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("lblText"))->text(), QStringLiteral("Tips"));
        QPixmap logo(16, 16);
        logo.fill(Qt::red);
        bar.setLogo(logo);
        QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("lblLogo"))->pixmap().toImage().pixelColor(3, 3),
                 QColor(Qt::red));
        bar.setTextPixmap(logo);
        QVERIFY(!bar.findChild<QLabel*>(QStringLiteral("lblText"))->pixmap().isNull());
    }
};

// The .moc include that follows builds the Q_OBJECT code for this class, which is declared in a
// .cpp file.
LUMO_GUI_TEST_MAIN(FrameTest)
#include "FrameTest.moc"
