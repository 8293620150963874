// The message box offscreen: its results through the real exec(), its
// buttons and texts, the countdown, the Chinese face, the answer hook as a
// test of another widget uses it, and the chooser seam of the file dialogs.
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace {

using lumo::test::AnswerNextModal;
using lumo::test::Button;

// Direct children only: the title bar holds its own "lblText", which TitleLabel reaches through
// the title-bar widget named "widget".
QLabel* TextLabel(xMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("lblText"), Qt::FindDirectChildrenOnly);
}

QLabel* TitleLabel(xMessageBox& box) {
    // Dereferences the title bar without a check, so the box's form must contain a child named
    // "widget".
    return box.findChild<xTitleBar_ui*>(QStringLiteral("widget"))->findChild<QLabel*>(QStringLiteral("lblText"));
}

// A widget of the program as later windows are: it asks before it acts.
class RemoveTaskWidget : public QWidget {
public:
    // -1 until removeTask has run.
    int answer = -1;
    bool removed = false;
    void removeTask(const QString& name) {
        xMessageBox box(this);
        box.setTitle(QStringLiteral("Tips"));
        box.setText(QStringLiteral("Remove the task \"%1\" from the list?").arg(name));
        // The argument order is ok, cancel, no: this shows OK and Cancel, and exec() returns 1
        // only for OK.
        box.setButtonsVisible(true, true, false);
        answer = box.exec();
        removed = answer == 1;
    }
};

// Applies a style sheet for the length of a test.
class StyleSheetScope {
public:
    // Restores the previous sheet in the destructor, so the sheet is also undone when a QVERIFY
    // leaves the test early.
    explicit StyleSheetScope(const QString& sheet) : previous_(qApp->styleSheet()) { qApp->setStyleSheet(sheet); }
    ~StyleSheetScope() { qApp->setStyleSheet(previous_); }

private:
    QString previous_;
};

QString ReadFile(const QString& path) {
    QFile file(path);
    // An empty string on failure; callers treat empty as "not found".
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function. It puts back English and clears the answer hook, so a failed
    // test cannot leave the next one with translated buttons or an intercepted box.
    void cleanup() {
        LumoApplication::instance()->loadLanguage(2);
        xMessageBox::setAnswerHook({});
    }

    // The results: OK gives 1 and No gives 2. Cancel, the title-bar close and Escape all give 0.
    // The end of a countdown counts as OK, 1.
    void results_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << QStringLiteral("btnOK") << 1;
        QTest::newRow("No") << QStringLiteral("btnNo") << 2;
        QTest::newRow("Cancel") << QStringLiteral("btnCancel_2") << 0;
        QTest::newRow("title-bar close") << QStringLiteral("btnClose1") << 0;
        QTest::newRow("Escape") << QStringLiteral("escape") << 0;
        QTest::newRow("countdown end") << QStringLiteral("countdown") << 1;
    }
    void results() {
        QFETCH(QString, action);
        QFETCH(int, result);
        QWidget parent;
        xMessageBox box(&parent);
        box.setTitle(QStringLiteral("Tips"));
        // With "%d" and 1 second the box closes itself, and the callback presses nothing for that
        // row.
        if (action == QLatin1String("countdown"))
            box.setText(QStringLiteral("Closing in %d s"), QStringLiteral("%d"), 1);
        else box.setText(QStringLiteral("Convert the files?"));
        box.setButtonsVisible(true, true, true);
        bool answered = false;
        // The callback receives the modal widget, checks it is this box, and then clicks the named
        // button or presses Escape.
        AnswerNextModal([&](QWidget* modal) {
            answered = true;
            QCOMPARE(modal, &box);
            if (action == QLatin1String("escape")) QTest::keyClick(modal, Qt::Key_Escape);
            else if (action != QLatin1String("countdown"))
                QTest::mouseClick(Button(modal, action.toLatin1().constData()), Qt::LeftButton);
        });
        QCOMPARE(box.exec(), result);
        QVERIFY(answered);
        // exec() must also hide the box, whichever way it ended.
        QVERIFY(!box.isVisible());
    }

    void constructedLikeTheOtherDialogs() {
        xMessageBox box;
        // Fixed 293 by 149 with a frameless, translucent window. The title bar keeps only its
        // close button. All three buttons are 75 by 25 and take no focus.
        QCOMPARE(box.size(), QSize(293, 149));
        QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(Button(&box, "btnClose1"));
        QVERIFY(Button(&box, "btnMin")->isHidden());
        QVERIFY(Button(&box, "btnRestore")->isHidden());
        QVERIFY(!box.findChild<QLabel*>(QStringLiteral("lblLogo"))->pixmap().isNull());
        QVERIFY(TextLabel(box)->wordWrap());
        for (const char* name : {"btnOK", "btnNo", "btnCancel_2"}) {
            QCOMPARE(Button(&box, name)->size(), QSize(75, 25));
            QCOMPARE(Button(&box, name)->focusPolicy(), Qt::NoFocus);
        }
    }

    void unsetButtonTexts() {
        xMessageBox box;
        // The defaults shown before any retranslate().
        QCOMPARE(Button(&box, "btnOK")->text(), QStringLiteral("YES"));
        QCOMPARE(Button(&box, "btnNo")->text(), QStringLiteral("NO"));
        QCOMPARE(Button(&box, "btnCancel_2")->text(), QStringLiteral("Cancel"));
    }

    // Index 0 names OK and 1 names No. Every other index, out of range ones included, changes
    // Cancel.
    void setButtonText_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("button");
        QTest::newRow("0") << 0 << QStringLiteral("btnOK");
        QTest::newRow("1") << 1 << QStringLiteral("btnNo");
        QTest::newRow("2") << 2 << QStringLiteral("btnCancel_2");
        QTest::newRow("7") << 7 << QStringLiteral("btnCancel_2");
        QTest::newRow("-1") << -1 << QStringLiteral("btnCancel_2");
    }
    void setButtonText() {
        QFETCH(int, which);
        QFETCH(QString, button);
        xMessageBox box;
        box.setButtonText(which, QStringLiteral("Changed"));
        const QStringList defaults = {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("Cancel")};
        const char* names[] = {"btnOK", "btnNo", "btnCancel_2"};
        for (int i = 0; i < 3; ++i) {
            const QString expected = button == QLatin1String(names[i]) ? QStringLiteral("Changed") : defaults[i];
            QCOMPARE(Button(&box, names[i])->text(), expected);
        }
    }

    void visibleButtonsAreCentred_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("no");
        // Bits 1 to 7 cover every non-empty mix, with bit 0 for OK, bit 1 for Cancel and bit 2 for
        // No. For example, 5 shows OK and No; 0 is left out, as a box with no buttons.
        for (int bits = 1; bits < 8; ++bits)
            QTest::addRow("ok %d cancel %d no %d", bits & 1, (bits >> 1) & 1, (bits >> 2) & 1)
                << bool(bits & 1) << bool(bits & 2) << bool(bits & 4);
    }
    void visibleButtonsAreCentred() {
        QFETCH(bool, ok);
        QFETCH(bool, cancel);
        QFETCH(bool, no);
        xMessageBox box;
        box.setButtonsVisible(ok, cancel, no);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(Button(&box, "btnOK")->isVisible(), ok);
        QCOMPARE(Button(&box, "btnCancel_2")->isVisible(), cancel);
        QCOMPARE(Button(&box, "btnNo")->isVisible(), no);
        // The span runs from the leftmost visible left edge to the rightmost right edge. Starting
        // left at the box width and right at 0 lets any visible button narrow them.
        int left = box.width(), right = 0;
        for (const char* name : {"btnOK", "btnNo", "btnCancel_2"}) {
            QPushButton* button = Button(&box, name);
            if (!button->isVisible()) continue;
            left = std::min(left, button->x());
            right = std::max(right, button->x() + button->width());
        }
        // Margins 13 on both sides: the row's middle is the box's middle.
        QVERIFY2(std::abs((left + right) - box.width()) <= 1,
                 qPrintable(QStringLiteral("%1..%2 in %3").arg(left).arg(right).arg(box.width())));
        // question() lists the visible buttons in the fixed order OK, No, Cancel, whatever order
        // setButtonsVisible takes its arguments in.
        const QStringList expected = [&] {
            QStringList names;
            if (ok) names << QStringLiteral("btnOK");
            if (no) names << QStringLiteral("btnNo");
            if (cancel) names << QStringLiteral("btnCancel_2");
            return names;
        }();
        QCOMPARE(box.question().buttons, expected);
    }

    void countdownShowsTheSecondsLeftAndEndsWithOK() {
        xMessageBox box;
        // The countdown starts with setText; coarse timers may tick up to 5% early.
        QElapsedTimer clock;
        clock.start();
        box.setText(QStringLiteral("Shutting down in %d seconds"), QStringLiteral("%d"), 2);
        QCOMPARE(TextLabel(box)->text(), QStringLiteral("Shutting down in 2 seconds"));
        QStringList shown;
        QTimer watch;
        // Samples the label every 20 ms and keeps only changes, so a tick shows as one entry.
        connect(&watch, &QTimer::timeout, [&] {
            const QString text = TextLabel(box)->text();
            if (shown.isEmpty() || shown.last() != text) shown << text;
        });
        watch.start(20);
        QCOMPARE(box.exec(), 1);
        // There is no entry with 0 left, because the watch only samples while exec() runs, and the
        // box returns as the count reaches zero.
        QCOMPARE(shown, QStringList({QStringLiteral("Shutting down in 2 seconds"),
                                     QStringLiteral("Shutting down in 1 seconds")}));
        // Two one-second ticks, less a margin for early coarse timers.
        QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
    }

    void countdownWithItsOwnPlaceholder() {
        xMessageBox box;
        // The placeholder shows the seconds at first; each tick fills "%d".
        box.setText(QStringLiteral("{n} left, %d left"), QStringLiteral("{n}"), 3);
        QCOMPARE(TextLabel(box)->text(), QStringLiteral("3 left, %d left"));
        // Waits up to 30 seconds for the first tick, then checks the ticked text.
        QVERIFY(QTest::qWaitFor([&] { return TextLabel(box)->text() != QStringLiteral("3 left, %d left"); }, 30'000));
        QCOMPARE(TextLabel(box)->text(), QStringLiteral("{n} left, 2 left"));
    }

    // Under the program's sheet the title is light on the dark bar and the
    // text dark on the light body.
    void titleAndTextColoursUnderTheProgramsSheet() {
        const lumo::test::ProgramLook look(QStringLiteral(LUMO_PROGRAM_DIR));
        // The checks below are only meaningful with the program's look in place, so an invalid
        // look stops the test.
        QVERIFY(look.isValid());
        xMessageBox box;
        box.setTitle(QStringLiteral("Tips"));
        box.setText(QStringLiteral("Video tag can not be add to the previous one minute!"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QImage shot = box.grab().toImage();
        // Scans the label's area in box coordinates on the grabbed image and returns the lightest
        // and darkest gray in it. Text and background both fall inside the area, so one bound
        // checks the glyphs and the other the background.
        const auto grays = [&](QLabel* label) {
            const QRect area(label->mapTo(&box, QPoint(0, 0)), label->size());
            int lightest = 0, darkest = 255;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const int gray = qGray(shot.pixel(x, y));
                    lightest = std::max(lightest, gray);
                    darkest = std::min(darkest, gray);
                }
            return std::pair(lightest, darkest);
        };
        const auto [titleLightest, titleDarkest] = grays(TitleLabel(box));
        // Title: glyphs at least 170 gray on a background darker than 80.
        QVERIFY2(titleLightest >= 170 && titleDarkest < 80,
                 qPrintable(QStringLiteral("title %1..%2").arg(titleDarkest).arg(titleLightest)));
        const auto [textLightest, textDarkest] = grays(TextLabel(box));
        // Body: glyphs at most 90 gray on a background lighter than 200.
        QVERIFY2(textDarkest <= 90 && textLightest > 200,
                 qPrintable(QStringLiteral("text %1..%2").arg(textDarkest).arg(textLightest)));
    }

    void longTextWrapsInsideTheLabel() {
        xMessageBox box;
        const QString text = QStringLiteral(
            "The output folder cannot be written. Choose another folder in the "
            "settings and start the conversion again.");
        box.setText(text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QLabel* label = TextLabel(box);
        const QFontMetrics metrics(label->font());
        // The text must be wider than the label on one line, or wrapping would not be tested.
        QVERIFY(metrics.horizontalAdvance(text) > label->width());
        // The label stays inside the 13-pixel right margin.
        QVERIFY(label->geometry().right() < box.width() - 13);
        QVERIFY(label->heightForWidth(label->width()) >= 2 * metrics.lineSpacing());
        // Wrapped to at least two lines, and the label is tall enough for every wrapped line.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    void chineseTextsUseTheCjkFace_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("simplified") << 0 << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("提示")
                                    << QStringLiteral("确定要删除选中的任务吗？");
        QTest::newRow("traditional") << 1 << QStringLiteral("Noto Sans CJK TC") << QStringLiteral("提示")
                                     << QStringLiteral("確定要刪除選中的任務嗎？");
    }
    void chineseTextsUseTheCjkFace() {
        QFETCH(int, language);
        QFETCH(QString, family);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The main sheet is applied together with the language, as the program runs.
        const QString sheet = ReadFile(QStringLiteral(LUMO_MAIN_QSS));
        QVERIFY(!sheet.isEmpty());
        StyleSheetScope style(sheet);
        LumoApplication::instance()->loadLanguage(language);
        xMessageBox box;
        box.setTitle(title);
        box.setText(text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The form's own texts come from the catalogue.
        QCOMPARE(Button(&box, "btnCancel_2")->text(), QStringLiteral("取消"));
        for (QLabel* label : {TitleLabel(box), TextLabel(box)}) {
            QCOMPARE(QFontInfo(label->font()).family(), family);
            const QFontMetrics metrics(label->font());
            // Each character of the title and the text must exist in the resolved face. A failure
            // prints its code point in hex.
            for (const char32_t c : label->text().toUcs4())
                QVERIFY2(metrics.inFontUcs4(c), qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16)));
        }
        QVERIFY(QFontInfo(TitleLabel(box)->font()).bold());
    }

    void retranslateFollowsTheLanguage() {
        xMessageBox box;
        LumoApplication::instance()->loadLanguage(0);
        // Loading a language does not touch an existing box; its buttons change only when
        // retranslate() is called.
        QCOMPARE(Button(&box, "btnOK")->text(), QStringLiteral("YES"));  // until told
        box.retranslate();
        QCOMPARE(Button(&box, "btnOK")->text(), QStringLiteral("确定"));
        QCOMPARE(Button(&box, "btnNo")->text(), QStringLiteral("否"));
        LumoApplication::instance()->loadLanguage(2);
        box.retranslate();
        QCOMPARE(Button(&box, "btnOK")->text(), QStringLiteral("YES"));
    }

    void answerHookFromAnotherWidget_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("OK") << 1 << true;
        QTest::newRow("Cancel") << 0 << false;
    }
    void answerHookFromAnotherWidget() {
        QFETCH(int, answer);
        QFETCH(bool, removed);
        std::vector<xMessageBoxQuestion> asked;
        // While the scope lives, exec() returns the hook's answer and logs the question it would
        // have shown: its title, text, visible button names and their texts.
        xMessageBoxAnswerScope scope([&](const xMessageBoxQuestion& question) {
            asked.push_back(question);
            return answer;
        });
        RemoveTaskWidget widget;
        widget.show();
        widget.removeTask(QStringLiteral("clip.mp4"));
        // Exactly one question for one removeTask call.
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].title, QStringLiteral("Tips"));
        QCOMPARE(asked[0].text, QStringLiteral("Remove the task \"clip.mp4\" from the list?"));
        QCOMPARE(asked[0].buttons, QStringList({QStringLiteral("btnOK"), QStringLiteral("btnCancel_2")}));
        QCOMPARE(asked[0].buttonTexts, QStringList({QStringLiteral("YES"), QStringLiteral("Cancel")}));
        QCOMPARE(widget.answer, answer);
        QCOMPARE(widget.removed, removed);
        // No modal widget is left behind after the hooked exec().
        QVERIFY(!QApplication::activeModalWidget());
    }

    void withoutAHookTheRealBoxRuns() {
        {
            // The scope ends with this block, which removes the hook again before the box is used.
            xMessageBoxAnswerScope scope([](const xMessageBoxQuestion&) { return 2; });
        }
        RemoveTaskWidget widget;
        bool answered = false;
        // With no hook the real box goes modal, and clicking OK gives 1.
        AnswerNextModal([&](QWidget* modal) {
            answered = true;
            QVERIFY(qobject_cast<xMessageBox*>(modal));
            QTest::mouseClick(Button(modal, "btnOK"), Qt::LeftButton);
        });
        widget.removeTask(QStringLiteral("clip.mp4"));
        QVERIFY(answered);
        QCOMPARE(widget.answer, 1);
    }

    void chooserAnswersTheFileDialogs() {
        std::vector<lumo::ChooserRequest> requests;
        QStringList answer = {QStringLiteral("/videos/a.mp4"), QStringLiteral("/videos/b.mkv")};
        // While the scope lives, each of the four file functions passes its arguments to the
        // callback as a request and returns its answer. The single-result functions return the
        // first entry.
        lumo::ChooserScope scope([&](const lumo::ChooserRequest& request) {
            requests.push_back(request);
            return answer;
        });
        QWidget parent;
        QCOMPARE(lumo::getOpenFileNames(&parent, QStringLiteral("Select one or more files to open"),
                                        QStringLiteral("/videos"), QStringLiteral("Media files (*.*)")),
                 answer);
        QCOMPARE(lumo::getOpenFileName(&parent, QStringLiteral("Select a jrp file to open"), QString(),
                                       QStringLiteral("JRP files (*.jrp)")),
                 answer[0]);
        QCOMPARE(
            lumo::getSaveFileName(nullptr, QStringLiteral("Save to"), QString(), QStringLiteral("JRP files (*.jrp)")),
            answer[0]);
        QCOMPARE(lumo::getExistingDirectory(&parent, QStringLiteral("Select folder"), QStringLiteral("/out"),
                                            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks),
                 answer[0]);
        QCOMPARE(requests.size(), size_t(4));
        QCOMPARE(requests[0].kind, lumo::ChooserRequest::OpenFiles);
        QCOMPARE(requests[0].parent, &parent);
        QCOMPARE(requests[0].caption, QStringLiteral("Select one or more files to open"));
        QCOMPARE(requests[0].dir, QStringLiteral("/videos"));
        QCOMPARE(requests[0].filter, QStringLiteral("Media files (*.*)"));
        QCOMPARE(requests[1].kind, lumo::ChooserRequest::OpenFile);
        QCOMPARE(requests[2].kind, lumo::ChooserRequest::SaveFile);
        QCOMPARE(requests[2].parent, nullptr);
        QCOMPARE(requests[3].kind, lumo::ChooserRequest::Folder);
        QCOMPARE(requests[3].options, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        // An empty answer stands for a cancelled dialog: an empty string for the single-result
        // functions and an empty list for the other.
        answer.clear();  // cancelled
        QCOMPARE(lumo::getOpenFileName(&parent, QString(), QString(), QString()), QString());
        QVERIFY(lumo::getOpenFileNames(&parent, QString(), QString(), QString()).isEmpty());
    }

    void withoutAChooserTheRealDialogRuns() {
        QWidget parent;
        bool answered = false;
        AnswerNextModal([&](QWidget* modal) {
            answered = true;
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Select folder"));
            dialog->reject();
        });
        QCOMPARE(lumo::getExistingDirectory(&parent, QStringLiteral("Select folder"), lumo::test::TestHome(),
                                            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog),
                 QString());
        QVERIFY(answered);
    }
};

LUMO_GUI_TEST_MAIN(MessageBoxTest)
#include "MessageBoxTest.moc"
