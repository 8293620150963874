// The player tool strip, the time label and the go-to popup, offscreen: what
// each button asks for, the play and pause buttons following the preview
// status, the engine states, mute over a real preview, the go-to fields,
// and the strip shown and hidden over a stand-in for the video panel.
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xTools_ui.h"
#include "platform/TestWindowTarget.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"

using namespace lumo::test;

namespace {

template <class T>
T* Child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

QList<QPushButton*> PlayerButtons(xTools_ui& strip) {
    QList<QPushButton*> buttons;
    for (const char* name : {"btnPlay", "btnForward5", "btnBack5", "btnPreFrame", "btnNextFrame"})
        buttons << Child<QPushButton>(&strip, name);
    return buttons;
}

// A stand-in for the video panel: the video area on top, the bar's row
// below it, the strip and the popup as child overlays. Its filter does what
// the panel's does for the strip on the video area.
class Panel : public QWidget {
public:
    Panel() {
        resize(800, 600);
        video = new QWidget(this);
        video->setGeometry(0, 0, 800, 540);
        video->setMouseTracking(true);
        bar = new QWidget(this);
        bar->setGeometry(72, 550, 728, 30);
        strip = new xTools_ui(this);
        strip->hide();
        popup = new xGoToWnd(this);
        popup->hide();
        video->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == video && event->type() == QEvent::MouseMove) strip->showOver(bar);
        if (watched == video && event->type() == QEvent::Leave) strip->hideUnlessUnder(QCursor::pos());
        return false;
    }
    QWidget* video;
    QWidget* bar;
    xTools_ui* strip;
    xGoToWnd* popup;
};

}  // namespace

class PlayerToolsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The program folder: the pictures and the style sheet's images.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse");
        core_ = std::make_unique<ListCore>();
    }
    void cleanupTestCase() { core_.reset(); }

    void theStripAsBuilt() {
        xTools_ui strip;
        QCOMPARE(strip.objectName(), QStringLiteral("xTools"));
        QCOMPARE(strip.size(), QSize(300, 70));
        QCOMPARE(strip.opacity(), 0.8);
        QVERIFY(strip.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(strip.hasMouseTracking());
        QVERIFY(!Child<QPushButton>(&strip, "btnPlay")->isHidden());
        QVERIFY(Child<QPushButton>(&strip, "btnPause")->isHidden());
        QCOMPARE(Child<QPushButton>(&strip, "btnMute")->styleSheet(), styleSheetMute2);
        auto* slider = Child<QSlider>(&strip, "soundSlider");
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 100);
        for (const char* name :
             {"btnForward5", "btnPreFrame", "btnPlay", "btnPause", "btnNextFrame", "btnBack5", "btnMute"})
            QCOMPARE(Child<QPushButton>(&strip, name)->size(), QSize(19, 18));
    }

    // The left-most button jumps back, the right-most forward; the frame
    // buttons step.
    void buttonsAskFor_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("jump");
        QTest::addColumn<int>("step");
        QTest::newRow("btnForward5") << "btnForward5" << -3 << 0;
        QTest::newRow("btnBack5") << "btnBack5" << 3 << 0;
        QTest::newRow("btnPreFrame") << "btnPreFrame" << 0 << -1;
        QTest::newRow("btnNextFrame") << "btnNextFrame" << 0 << 1;
    }
    void buttonsAskFor() {
        QFETCH(QString, button);
        QFETCH(int, jump);
        QFETCH(int, step);
        Panel panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.strip->showOver(panel.bar);
        QSignalSpy jumps(panel.strip, &xTools_ui::sig_Forward);
        QSignalSpy steps(panel.strip, &xTools_ui::sig_FrameStep);
        auto* b = Child<QPushButton>(panel.strip, button.toLatin1().constData());
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(jumps.count(), jump ? 1 : 0);
        QCOMPARE(steps.count(), step ? 1 : 0);
        if (jump) QCOMPARE(jumps.first().first().value<XREFTIME>(), XREFTIME(jump));
        if (step) QCOMPARE(steps.first().first().toInt(), step);
    }

    // Play and pause swap with the preview status; either asks for the
    // other state; every status enables the player buttons.
    void playAndPauseFollowThePreviewStatus() {
        Panel panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        xTools_ui& strip = *panel.strip;
        strip.showOver(panel.bar);
        auto* play = Child<QPushButton>(&strip, "btnPlay");
        auto* pause = Child<QPushButton>(&strip, "btnPause");
        QSignalSpy asked(&strip, &xTools_ui::sig_playPause);
        for (int status : {2, 1, 2, 0}) {
            strip.slot_engine_statusChanged(ENGINE_TRANSCODING);
            strip.slot_previewStatusChanged(status);
            for (QPushButton* button : PlayerButtons(strip)) QVERIFY(button->isEnabled());
            const bool playing = status == 2;
            QCOMPARE(strip.isPlaying(), playing);
            QCOMPARE(pause->isVisible(), playing);
            QCOMPARE(play->isVisible(), !playing);
            QTest::mouseClick(playing ? pause : play, Qt::LeftButton);
            QCOMPARE(asked.takeFirst().first().toBool(), !playing);
        }
    }

    // Engine states: 0 enables, 1 and 2 disable the five player buttons;
    // another value changes nothing; pause and volume are left alone.
    void engineStates_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("enabledAfterEnabled");
        QTest::addColumn<bool>("enabledAfterDisabled");
        QTest::newRow("0 stopped") << 0 << true << true;
        QTest::newRow("1 transcoding") << 1 << false << false;
        QTest::newRow("2 paused") << 2 << false << false;
        QTest::newRow("3 other") << 3 << true << false;
    }
    void engineStates() {
        QFETCH(int, state);
        QFETCH(bool, enabledAfterEnabled);
        QFETCH(bool, enabledAfterDisabled);
        xTools_ui strip;
        auto* pause = Child<QPushButton>(&strip, "btnPause");
        auto* mute = Child<QPushButton>(&strip, "btnMute");
        auto* slider = Child<QSlider>(&strip, "soundSlider");
        for (bool before : {true, false}) {
            strip.slot_engine_statusChanged(before ? ENGINE_STOP : ENGINE_TRANSCODING);
            strip.slot_engine_statusChanged(E_ENGINE_STATES(state));
            for (QPushButton* button : PlayerButtons(strip))
                QCOMPARE(button->isEnabled(), before ? enabledAfterEnabled : enabledAfterDisabled);
            QVERIFY(pause->isEnabled() && mute->isEnabled() && slider->isEnabled());
        }
    }

    // Mute: the slider shows 1 and is disabled, 1 reaches the preview;
    // unmute restores 80 everywhere.
    void muteOverARealPreview() {
        auto target = std::make_shared<lumo::TestWindowTarget>();
        const HWND window = lumo::RegisterWindowTarget(target);
        QCOMPARE((*core_)->setOwnerWindow(window), 0);
        const int id = AddTask(core_->manager.get(), LinkToClip(QStringLiteral("tools_mute.mp4")));
        QVERIFY(id >= 0);
        auto preview = (*core_)->getPreview(id);
        QVERIFY(preview);
        QCOMPARE(preview->Play(), 0);
        {
            xTools_ui strip;
            connect(&strip, &xTools_ui::sig_voiceValueChanged, [&](int v) { preview->SetVolume(v); });
            auto* mute = Child<QPushButton>(&strip, "btnMute");
            auto* slider = Child<QSlider>(&strip, "soundSlider");
            strip.setVolume(80);
            auto volume = [&] {
                int32_t v = -1;
                preview->GetVolume(&v);
                return v;
            };
            QCOMPARE(volume(), 80);
            QTest::mouseClick(mute, Qt::LeftButton);
            QVERIFY(strip.isMuted());
            QCOMPARE(slider->value(), 1);
            QVERIFY(!slider->isEnabled());
            QCOMPARE(mute->styleSheet(), styleSheetMute);
            QCOMPARE(volume(), 1);
            QTest::mouseClick(mute, Qt::LeftButton);
            QVERIFY(!strip.isMuted());
            QCOMPARE(slider->value(), 80);
            QVERIFY(slider->isEnabled());
            QCOMPARE(mute->styleSheet(), styleSheetMute2);
            QCOMPARE(volume(), 80);
        }
        preview->Stop();
        preview.reset();
        (*core_)->findTask(id)->setPreview(nullptr);
        lumo::UnregisterWindowTarget(window);
    }

    // Each press of the time label inverts its flag and is not passed on.
    void timeLabelClicks() {
        struct Parent : QWidget {
            int presses = 0;
            void mousePressEvent(QMouseEvent*) override { ++presses; }
        } parent;
        xTLWnd label(&parent);
        label.resize(72, 35);
        QSignalSpy clicked(&label, &xTLWnd::clicked);
        for (bool expected : {true, false, true}) {
            QTest::mousePress(&label, Qt::LeftButton);
            QTest::mouseRelease(&label, Qt::LeftButton);
            QCOMPARE(clicked.takeFirst().first().toBool(), expected);
        }
        QCOMPARE(parent.presses, 0);
    }

    // The fields give ((h * 60 + m) * 60 + s) * 10^7 + ms * 10^4; empty
    // fields count 0; Go hides the popup.
    void goToFields_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<qlonglong>("time");
        QTest::newRow("1 2 3 45") << QStringList{"1", "2", "3", "45"} << 37'230'450'000LL;
        QTest::newRow("empty") << QStringList{"", "", "", ""} << 0LL;
        QTest::newRow("minutes only") << QStringList{"", "5", "", ""} << 3'000'000'000LL;
        QTest::newRow("23 59 59 999") << QStringList{"23", "59", "59", "999"} << 863'999'990'000LL;
    }
    void goToFields() {
        QFETCH(QStringList, fields);
        QFETCH(qlonglong, time);
        Panel panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        xGoToWnd& popup = *panel.popup;
        popup.show();
        const char* names[] = {"le_hour", "le_minute", "le_second", "le_ms"};
        for (int i = 0; i < 4; ++i) {
            auto* edit = Child<QLineEdit>(&popup, names[i]);
            edit->clear();
            QTest::keyClicks(edit, fields[i]);
            QCOMPARE(edit->text(), fields[i]);
        }
        QSignalSpy go(&popup, &xGoToWnd::sig_go);
        QTest::mouseClick(Child<QPushButton>(&popup, "btnGo"), Qt::LeftButton);
        QCOMPARE(go.count(), 1);
        QCOMPARE(go.first().first().value<XREFTIME>(), XREFTIME(time));
        QVERIFY(popup.isHidden());
    }

    // The fields refuse what is no number in their range's digits.
    void goToFieldsRefuse() {
        xGoToWnd popup;
        const struct {
            const char* field;
            const char* typed;
            const char* kept;
        } rows[] = {{"le_hour", "x1", "1"},
                    {"le_minute", "-5", "5"},
                    {"le_second", "123", "12"},
                    {"le_ms", "1000", "100"},
                    {"le_ms", "9a9", "99"}};
        for (const auto& row : rows) {
            auto* edit = Child<QLineEdit>(&popup, row.field);
            edit->clear();
            QTest::keyClicks(edit, QLatin1String(row.typed));
            QCOMPARE(edit->text(), QLatin1String(row.kept));
        }
    }

    // Filling from a position: hours modulo 24, zero-padded fields.
    void goToSetTime_data() {
        QTest::addColumn<qlonglong>("time");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("25 h") << 25LL * 36'000'000'000LL << QStringList{"01", "00", "00", "000"};
        QTest::newRow("1:02:03.045") << 37'230'450'000LL << QStringList{"01", "02", "03", "045"};
        QTest::newRow("0") << 0LL << QStringList{"00", "00", "00", "000"};
        QTest::newRow("59.999 s") << 599'990'000LL << QStringList{"00", "00", "59", "999"};
    }
    void goToSetTime() {
        QFETCH(qlonglong, time);
        QFETCH(QStringList, fields);
        xGoToWnd popup;
        popup.setTime(time);
        const char* names[] = {"le_hour", "le_minute", "le_second", "le_ms"};
        for (int i = 0; i < 4; ++i) QCOMPARE(Child<QLineEdit>(&popup, names[i])->text(), fields[i]);
    }

    // The popup as built: its background's size, 0.8 opacity; shown, the
    // hour field has the focus; placed 35 pixels above the label.
    void goToShown() {
        Panel panel;
        panel.show();
        panel.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        xGoToWnd& popup = *panel.popup;
        QCOMPARE(popup.size(), QImage(QStringLiteral("images/wnd_goto_bk.png")).size());
        QCOMPARE(popup.opacity(), 0.8);
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(Child<QPushButton>(&popup, "btnGo")->isDefault(), true);
        auto* label = new xTLWnd(&panel);
        label->setGeometry(0, 550, 72, 35);
        popup.placeAbove(label);
        QCOMPARE(popup.pos(), QPoint(0, 515));
        popup.show();
        QVERIFY(QTest::qWaitFor([&] { return Child<QLineEdit>(&popup, "le_hour")->hasFocus(); }));
    }

    // Over the video a mouse move shows the strip centred, 20 pixels above
    // the bar; leaving the video for empty video hides it, for a strip
    // button not.
    void stripOverTheVideo() {
        Panel panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        xTools_ui& strip = *panel.strip;
        QVERIFY(strip.isHidden());
        QTest::mouseMove(panel.video, QPoint(400, 300));
        QVERIFY(QTest::qWaitFor([&] { return strip.isVisible(); }));
        QCOMPARE(strip.pos(), QPoint((800 - 300) / 2, 550 - 70 - 20));

        auto leaveTo = [&](const QPoint& global) {
            QCursor::setPos(global);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(panel.video, &leave);
        };
        auto* play = Child<QPushButton>(&strip, "btnPlay");
        leaveTo(play->mapToGlobal(play->rect().center()));
        QVERIFY(strip.isVisible());
        leaveTo(strip.mapToGlobal(QPoint(2, 2)));
        QVERIFY(strip.isVisible());
        leaveTo(panel.video->mapToGlobal(QPoint(20, 20)));
        QVERIFY(strip.isHidden());

        // Shown again by the next move, at the same place.
        QTest::mouseMove(panel.video, QPoint(100, 100));
        QVERIFY(QTest::qWaitFor([&] { return strip.isVisible(); }));
        QCOMPARE(strip.pos(), QPoint(250, 460));
    }

private:
    std::unique_ptr<ListCore> core_;
};

LUMO_GUI_TEST_MAIN(PlayerToolsTest)
#include "PlayerToolsTest.moc"
