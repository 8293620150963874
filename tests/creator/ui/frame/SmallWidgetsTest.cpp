// The small widgets rendered offscreen with pictures the test draws.
#include <QColorDialog>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "creator/ui/frame/SmallWidgets.h"
#include "tests/creator/ui/GuiTestMain.h"

namespace {

// kGrey is the colour expected for the swatch's outline when no fill is drawn.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kGrey(136, 136, 136);

// QVERIFY in a void helper returns only from the helper, but the failure is still recorded for the
// test.
void WritePicture(const QString& file, QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QVERIFY(image.save(file));
}

// Starts from a transparent image, so every pixel the widget does not paint has alpha 0.
QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Answers the next modal colour dialog.
void AnswerColourDialog(bool accept, QColor colour) {
    // A zero-delay timer fires once the dialog's own event loop runs, that is after the click has
    // opened it. It checks that the alpha channel is offered, sets the colour, then accepts or
    // rejects.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QVERIFY(dialog->testOption(QColorDialog::ShowAlphaChannel));
        dialog->setCurrentColor(colour);
        if (accept) dialog->accept();
        else dialog->reject();
    });
}

}  // namespace

class SmallWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // Makes the temporary folder the working directory, so the widgets' relative "images/..."
    // paths load these one-colour pictures. The groove is blue and 5 high, the handle red and 6 by
    // 17, the filled part green.
    void initTestCase() {
        QVERIFY(folder_.isValid());
        QVERIFY(QDir(folder_.path()).mkpath(QStringLiteral("images")));
        previous_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder_.path()));
        WritePicture(QStringLiteral("images/pg_horizontal_bg.png"), QSize(10, 5), kBlue);
        WritePicture(QStringLiteral("images/pg_hand_normal.png"), QSize(6, 17), kRed);
        WritePicture(QStringLiteral("images/bg_progress.png"), QSize(10, 5), kGreen);
        WritePicture(QStringLiteral("images/checked.png"), QSize(4, 4), kRed);
        WritePicture(QStringLiteral("images/normal.png"), QSize(4, 4), kBlue);
        WritePicture(QStringLiteral("images/hover.png"), QSize(4, 4), kGreen);
    }
    void cleanupTestCase() { QDir::setCurrent(previous_); }

    // The fill runs over 100 - 6 = 94 pixels and is truncated. For example, 5 of 10 gives 47 and 4
    // of 100 gives 3.76, so 3. A fill of 2 pixels or less is not drawn at all.
    void sliderPositions_data() {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("position");  // end of the filled part; 0: none
        QTest::newRow("value 0") << 10 << 0 << 0;
        QTest::newRow("at most 2 pixels") << 100 << 2 << 0;  // 1.88
        QTest::newRow("3 pixels") << 100 << 4 << 3;          // 3.76
        QTest::newRow("middle") << 10 << 5 << 47;
        QTest::newRow("maximum") << 10 << 10 << 94;  // w - handle width
        QTest::newRow("maximum 0") << 0 << 0 << 0;
    }
    void sliderPositions() {
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, position);
        xSlider slider;
        // The set height of 40 is not kept: the slider is fixed at the handle's 17 pixels. The
        // 5-row groove is centred in rows 6..10.
        slider.setOrientation(Qt::Vertical);  // painted horizontally anyway
        slider.setRange(0, maximum);
        slider.setValue(value);
        slider.resize(100, 40);
        QCOMPARE(slider.height(), 17);
        QVERIFY(slider.hasTracking());
        const QImage image = Render(slider);
        const int middle = 8;                           // groove rows 6..10
        QCOMPARE(image.pixelColor(60, 5).alpha(), 0);   // above the groove
        QCOMPARE(image.pixelColor(60, 11).alpha(), 0);  // below it
        // Column 0 shows the fill if there is one, else the handle drawn at 0.
        QCOMPARE(image.pixelColor(0, 6), position > 0 ? kGreen : kRed);
        // The filled part ends at the position, over the handle drawn at position - 2.
        if (position > 0) QCOMPARE(image.pixelColor(position - 1, middle), kGreen);
        // The handle spans position - 2 to position + 3, but the fill paints over its left part,
        // so red is checked only from the position on.
        const int handleStart = std::max(position - 2, 0);
        for (int x = std::max(position, handleStart); x < position + 4; ++x)
            QCOMPARE(image.pixelColor(x, middle), kRed);
        // Row 0 is above the groove, so red there shows the handle at its full height.
        QCOMPARE(image.pixelColor(position + 2, 0), kRed);
        // The groove ends at 96. At the maximum, 94 + 4 = 98 lies past it and is transparent.
        QCOMPARE(image.pixelColor(position + 4, middle), position + 4 < 96 ? kBlue : QColor(Qt::transparent));
        QCOMPARE(image.pixelColor(98, middle).alpha(), 0);  // the groove stops 4 short
    }

    void checkableButton() {
        xCheckableBtn button;
        button.setImages(QStringLiteral("images/checked.png"), QStringLiteral("images/normal.png"),
                         QStringLiteral("images/hover.png"));
        button.resize(8, 8);
        // 4-pixel pictures fill the 8-pixel button, so the far corner shows the state picture:
        // blue normal, green on hover, red checked.
        QCOMPARE(Render(button).pixelColor(7, 7), kBlue);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&button, &enter);
        QCOMPARE(Render(button).pixelColor(7, 7), kGreen);
        // Each click toggles the check. A check set in code shows the checked picture too.
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(button.isChecked());
        QCOMPARE(Render(button).pixelColor(0, 0), kRed);
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(!button.isChecked());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QCOMPARE(Render(button).pixelColor(7, 7), kBlue);
        button.setChecked(true);
        QCOMPARE(Render(button).pixelColor(3, 3), kRed);
    }

    void colourSwatch() {
        xColorBtn button;
        QCOMPARE(button.objectName(), QStringLiteral("xColorBtn"));
        button.resize(20, 12);
        QImage image = Render(button);
        // White fill with a 2-pixel transparent margin: (2,2) and (17,9) are filled, (1,1) and
        // (18,10) are not.
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
        QCOMPARE(image.pixelColor(17, 9), QColor(Qt::white));
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(18, 10).alpha(), 0);
        QVERIFY(!button.isChosen());

        // A colour set in code does not count as chosen. With alpha 0 only the grey outline is
        // drawn and the inside stays empty.
        button.setColor(QColor(10, 20, 30, 0));
        QVERIFY(!button.isChosen());
        image = Render(button);
        QCOMPARE(image.pixelColor(10, 2), kGrey);      // top edge of the outline
        QCOMPARE(image.pixelColor(10, 6).alpha(), 0);  // no fill
    }

    void colourDialog() {
        xColorBtn button;
        button.resize(20, 12);
        button.show();
        QSignalSpy changed(&button, &xColorBtn::sig_colorChanged);

        // A rejected dialog emits nothing and keeps the white, unchosen colour.
        AnswerColourDialog(false, kRed);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(button.color(), QColor(Qt::white));
        QVERIFY(!button.isChosen());

        const QColor picked(12, 34, 56, 200);
        // An accepted dialog emits once with the picked colour, alpha included, and marks the
        // swatch chosen.
        AnswerColourDialog(true, picked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QColor>(), picked);
        QCOMPARE(button.color(), picked);
        QVERIFY(button.isChosen());
    }

private:
    // Lives for the whole test class, so the pictures and the working directory stay valid until
    // cleanupTestCase.
    QTemporaryDir folder_;
    QString previous_;
};

LUMO_GUI_TEST_MAIN(SmallWidgetsTest)
#include "SmallWidgetsTest.moc"
