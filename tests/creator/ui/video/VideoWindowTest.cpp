// The video window over the real core on a 70-second clip whose every second
// has a colour of its own: what the play surface shows after opening, pause,
// seeks by the bar, the go-to popup and seek_to, frame steps and the end of
// playback; the setTask and fitVideo tables; the tool strip over the video.
// Built offscreen and, with LUMO_VIDEO_XVFB, under Xvfb with the real pointer.
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>

#include "SubtitleConfig.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xEditPanel_ui.h"
#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xTools_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "platform/DebugOutput.h"
#include "tests/common/ClipTable.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

constexpr int kWait = 30'000;

// The pointer to a global position: xdotool on a real X server, the
// platform's cursor offscreen (both deliver the moves, enters and leaves).
void PointerTo(QPoint global) {
#ifdef LUMO_VIDEO_XVFB
    RealPointerTo(global);
#else
    QCursor::setPos(global);
#endif
    QCoreApplication::processEvents();
}

void ClickAt(QWidget* widget, QPoint at) {
#ifdef LUMO_VIDEO_XVFB
    PointerTo(widget->mapToGlobal(at));
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
#else
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
#endif
}

// Offscreen the pointer leaves a widget by a Leave event; on a real X server
// the pointer's move sends it.
void Leave([[maybe_unused]] QWidget* widget) {
#ifndef LUMO_VIDEO_XVFB
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
#endif
}

// The time the label shows, in 100-ns units; -1 when it is no time code.
int64_t LabelTime(const QString& text) {
    const QTime t = QTime::fromString(text, QStringLiteral("hh:mm:ss.zzz"));
    return t.isValid() ? int64_t(t.msecsSinceStartOfDay()) * 10'000 : -1;
}

// The picture belongs to the second of `t`; a frame shown up to a fifth of a
// second before a second's start still shows the second before.
bool SameSecond(int shown, int64_t t) {
    const int second = int(t / kSecond);
    return shown == second || (shown == second - 1 && t % kSecond < kSecond / 5);
}

}  // namespace

class VideoWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(!ColourClip().isEmpty());
        QVERIFY(!ClipOfSize(1920, 1080).isEmpty());
    }

    void fitVideo_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("surface");
        QTest::newRow("320x240 stays its size") << 320 << 240 << QRect(240, 180, 320, 240);
        QTest::newRow("1920x1080 fits the width") << 1920 << 1080 << QRect(0, 75, 800, 450);
    }
    void fitVideo() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, surface);
        VideoWorld w(QSize(804, 700));
        w.frame()->setFixedSize(800, 600);
        const int id = w.add(width == 320 ? ColourClip() : ClipOfSize(width, height));
        QVERIFY(id >= 0);
        w.window->setTask(id);
        QTRY_COMPARE_WITH_TIMEOUT(w.frame()->size(), QSize(800, 600), kWait);
        w.window->fitVideo();
        QCOMPARE(w.surface()->geometry(), surface);
        QVERIFY(w.surface()->isVisible());
    }

    void setTaskTable() {
        VideoWorld w;
        const int a = w.add(ColourJrf());
        const int b = w.add(ColourClip());
        QVERIFY(a >= 0 && b >= 0);
        const auto taskA = w.core->findTask(a);
        SubtitleConfig subtitle;
        subtitle.path = lumo::Utf8ToUtf16(lumo::test::SubtitleFile().string());
        w.core->setSubtitleConfig(a, &subtitle);
        QSignalSpy status(w.window.get(), &xVideoWnd_ui::sig_previewStatusChanged);

        // The wrapper counts what the window asks of task a's preview.
        auto counting = std::make_shared<CountingPreview>(w.core->getPreview(a));
        taskA->setPreview(counting);
        w.window->setTask(a);
        QCOMPARE(w.window->preview(), std::shared_ptr<IPreview>(counting));
        QCOMPARE(w.window->previewStatus(), 2);
        QCOMPARE(counting->plays.load(), 1);
        QCOMPARE(counting->infos.load(), 1);
        QCOMPARE(counting->callbacks.load(), 1);
        QCOMPARE(counting->sink, static_cast<IMsgCallBack*>(w.window.get()));
        QCOMPARE(counting->subtitles.load(), 1);
        QCOMPARE(counting->subtitlePath, subtitle.path);
        QCOMPARE(counting->lastVolume.load(), 80);
        QCOMPARE(taskA->getFilmName(), FilmName());
        QCOMPARE(taskA->getEmbeddedHash(), QString::fromLatin1(kFilmHash));
        QVERIFY(w.surface()->isVisible());

        // The same id: no new preview; the information, callback and
        // subtitle are applied again, and it plays again.
        taskA->setFilmName(QStringLiteral("changed"));
        w.pauseAndRead();
        w.window->setTask(a);
        QCOMPARE(w.window->preview(), std::shared_ptr<IPreview>(counting));
        QCOMPARE(counting->infos.load(), 2);
        QCOMPARE(counting->callbacks.load(), 2);
        QCOMPARE(counting->subtitles.load(), 2);
        QCOMPARE(counting->plays.load(), 2);
        QCOMPARE(taskA->getFilmName(), FilmName());

        // Another id: the old preview paused, stopped and released, the
        // task's cached one cleared; a later reopen makes a new one.
        status.clear();
        w.window->setTask(b);
        QCOMPARE(counting->pauses.load(), 2);
        QCOMPARE(counting->stops.load(), 1);
        QCOMPARE(counting->GetState(), 2);
        QVERIFY(!taskA->getPreview());
        QVERIFY(w.window->preview());
        QVERIFY(w.window->preview() != std::shared_ptr<IPreview>(counting));
        QCOMPARE(status.size(), 2);
        QCOMPARE(status[0][0].toInt(), 1);
        QCOMPARE(status[1][0].toInt(), 2);
        const std::shared_ptr<IPreview> previewB = w.window->preview();
        w.window->setTask(a);
        QVERIFY(w.window->preview());
        QVERIFY(w.window->preview() != std::shared_ptr<IPreview>(counting));
        QVERIFY(!w.core->findTask(b)->getPreview());
        QCOMPARE(previewB->GetState(), 2);

        // An unknown id and -1: no preview, the surface hidden, the label at
        // zero, status 1 signalled.
        for (int id : {9999, -1}) {
            status.clear();
            w.window->setTask(id);
            QCOMPARE(w.window->taskId(), id);
            QVERIFY(!w.window->preview());
            QVERIFY(!w.surface()->isVisible());
            QCOMPARE(w.timeText(), QStringLiteral("00:00:00.000"));
            QCOMPARE(w.window->previewStatus(), 1);
            QVERIFY(!status.isEmpty());
            QCOMPARE(status.last()[0].toInt(), 1);
            QCOMPARE(w.frame()->grab().toImage().pixel(3, 3), qRgb(0, 0, 0));
        }
    }

    // The surface as a window target: a frame from another thread is
    // painted 1:1 and opaque whatever its fourth byte; a message posted after
    // the surface went reaches nothing.
    void surfaceAsWindowTarget() {
        auto surface = std::make_unique<xPlayWnd_ui>(nullptr);
        surface->resize(64, 48);
        surface->show();
        QVERIFY(QTest::qWaitForWindowExposed(surface.get()));
        const HWND handle = surface->surfaceHandle();
        RECT client{};
        QVERIFY(GetClientRect(handle, &client));
        QCOMPARE(client.right, 64);
        QCOMPARE(client.bottom, 48);
        auto frame = lumo::NewVideoFrame();
        frame->width = 32;
        frame->height = 24;
        frame->stride = 32 * 4;
        frame->time = 123;
        frame->pixels.resize(size_t(frame->stride) * 24);
        for (size_t i = 0; i < frame->pixels.size(); i += 4) {
            frame->pixels[i] = 30;       // blue
            frame->pixels[i + 1] = 200;  // green
            frame->pixels[i + 2] = 10;   // red
            frame->pixels[i + 3] = 0;    // alpha
        }
        bool presented = false;
        std::thread([&] { presented = lumo::PresentVideoFrame(handle, frame); }).join();
        QVERIFY(presented);
        QVERIFY(WaitUntil([&] { return surface->shownFrame() == frame; }, kWait));
        const QImage shown = surface->grab().toImage();
        QCOMPARE(shown.pixel(5, 5), qRgba(10, 200, 30, 255));
        QCOMPARE(shown.pixel(31, 23), qRgba(10, 200, 30, 255));
        QCOMPARE(shown.pixel(40, 30), qRgba(0, 0, 0, 255));

        const std::shared_ptr<lumo::IWindowTarget> target = lumo::FindWindowTarget(handle);
        QVERIFY(target);
        surface.reset();
        QVERIFY(!IsWindow(handle));
        QVERIFY(!PostMessageW(handle, xPlayWnd_ui::kGraphNotify, 0, 0));
        target->PostMessage(xPlayWnd_ui::kGraphNotify, 0, 0);
        target->PresentFrame(frame);
        QCoreApplication::processEvents();
    }

    // Switching the task while the bar's worker is inside a slow seek
    // returns at once; the worker ends on its own reference.
    void switchDuringASlowSeek() {
        VideoWorld w;
        const int a = w.add(ColourClip());
        const int b = w.add(ColourJrf());
        QVERIFY(a >= 0 && b >= 0);
        auto slow = std::make_shared<CountingPreview>(w.core->getPreview(a));
        w.core->findTask(a)->setPreview(slow);
        w.window->setTask(a);
        slow->seekDelayMs = 3000;
        w.window->seek_to(20 * kSecond);
        QVERIFY(WaitUntil([&] { return slow->seeks.load() == 1; }, kWait));
        QElapsedTimer timer;
        timer.start();
        w.window->setTask(b);
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(slow->seeksDone.load(), 0);
        QCOMPARE(slow->stops.load(), 1);
        QVERIFY(w.window->preview());
        QVERIFY(WaitUntil([&] { return slow->seeksDone.load() == 1; }, kWait));
        // The worker lets its reference go when the seek is over.
        QVERIFY(WaitUntil([&] { return slow.use_count() == 1; }, kWait));
    }

    // A layout change while a seek is on its way reads the player before it
    // got there: the bar keeps the sought position.
    void resizeDuringASeekKeepsTheSoughtPosition() {
        VideoWorld w;
        const int id = w.add(ColourClip());
        QVERIFY(id >= 0);
        w.window->setTask(id);
        QVERIFY(WaitUntil([&] { return w.shownSecond() >= 0; }, kWait));
        w.pauseAndRead();
        const int64_t target = 42 * kSecond;
        w.window->seek_to(target);
        w.frame()->setFixedSize(400, 300);
        QVERIFY(w.waitForPausedAt(target - kColourFrame, target + kColourFrame, kWait));
        QVERIFY(w.waitForSecond(42, kWait));
        QCOMPARE(LabelTime(w.timeText()) / kSecond, 42);
    }

    void playback() {
        VideoWorld w;
        const int id = w.add(ColourClip());
        QVERIFY(id >= 0);
        w.window->setTask(id);
        const std::shared_ptr<IPreview> preview = w.window->preview();
        QVERIFY(preview);
        QCOMPARE(w.window->previewStatus(), 2);
        QVERIFY(WaitUntil([&] { return w.shownSecond() >= 0 && w.position() > kSecond / 2; }, kWait));

        // Paused: the picture is the second the label shows, the frame
        // around the video is dark grey, and the picture holds.
        w.pauseAndRead();
        QCOMPARE(preview->GetState(), 1);
        const int64_t labelTime = LabelTime(w.timeText());
        QVERIFY(SameSecond(w.shownSecond(), labelTime));
        const QRect video = w.surface()->geometry();
        QVERIFY(video.left() > 4 && video.top() > 4);
        QCOMPARE(w.frame()->grab().toImage().pixel(video.left() / 2, video.top() / 2), qRgb(34, 34, 34));
        const int64_t held = w.position();
        const int heldSecond = w.shownSecond();
        QVERIFY(!WaitUntil([&] { return w.position() != held || w.shownSecond() != heldSecond; }, 700));

        // The volume the strip sets reaches the preview.
        int32_t volume = -1;
        QCOMPARE(preview->GetVolume(&volume), 0);
        QCOMPARE(volume, 80);

        // seek_to, a bar click and a go-to jump show the target second.
        w.window->seek_to(123'000'000);
        QVERIFY(w.waitForSecond(12, kWait));
        QCOMPARE(w.timeText(), QStringLiteral("00:00:12.300"));
        QVERIFY(w.waitForPausedAt(123'000'000 - kColourFrame, 123'000'000 + kColourFrame));

        xProgressBar_ui* bar = w.bar();
        ClickAt(bar, QPoint(bar->width() / 2, 10));
        QVERIFY(WaitUntil([&] { return bar->position() > 20 * kSecond && bar->position() < 50 * kSecond; }, kWait));
        const int64_t clicked = bar->position();
        QVERIFY(w.waitForPausedAt(clicked - kColourFrame, clicked + kColourFrame));
        QVERIFY(WaitUntil([&] { return SameSecond(w.shownSecond(), clicked); }, kWait));

        w.window->slot_showGoToWnd(true);
        QVERIFY(w.goTo()->isVisible());
        const char* fields[] = {"le_hour", "le_minute", "le_second", "le_ms"};
        const char* values[] = {"0", "1", "5", "500"};
        for (int i = 0; i < 4; ++i) {
            auto* edit = w.goTo()->findChild<QLineEdit*>(QLatin1String(fields[i]));
            QVERIFY(edit);
            edit->setText(QLatin1String(values[i]));
        }
        w.goTo()->findChild<QPushButton*>(QStringLiteral("btnGo"))->click();
        QVERIFY(!w.goTo()->isVisible());
        QVERIFY(w.waitForSecond(65, kWait));
        QCOMPARE(w.timeText(), QStringLiteral("00:01:05.500"));

        // Frame steps move the picture by one frame and leave the preview paused.
        w.window->seek_to(30 * kSecond);
        QVERIFY(w.waitForPausedAt(30 * kSecond - kColourFrame, 30 * kSecond + kColourFrame));
        auto shownTime = [&] { return w.surface()->shownFrame() ? w.surface()->shownFrame()->time : -1; };
        QVERIFY(WaitUntil([&] { return shownTime() == 30 * kSecond; }, kWait));
        const int64_t before = shownTime();
        w.tools()->findChild<QPushButton*>(QStringLiteral("btnNextFrame"))->click();
        QVERIFY(WaitUntil([&] { return shownTime() == before + kColourFrame; }, kWait));
        // The time label and the bar moved with the picture.
        QCOMPARE(LabelTime(w.timeText()), before + kColourFrame);
        QCOMPARE(bar->position(), before + kColourFrame);
        QCOMPARE(preview->GetState(), 1);
        QCOMPARE(w.window->previewStatus(), 1);
        // A step back goes 50 ms back: to the frame that holds that time.
        w.window->seek_to(31 * kSecond);
        QVERIFY(WaitUntil([&] { return shownTime() == 31 * kSecond; }, kWait));
        w.tools()->findChild<QPushButton*>(QStringLiteral("btnPreFrame"))->click();
        const int64_t backTo = (31 * kSecond - 500'000) / kColourFrame * kColourFrame;
        QVERIFY(WaitUntil([&] { return shownTime() == backTo; }, kWait));
        QCOMPARE(preview->GetState(), 1);
        QCOMPARE(w.window->previewStatus(), 1);

        // Outside 0..duration: "Position error!" and no seek.
        {
            Boxes boxes;
            const int64_t at = w.position();
            w.window->seek_to(-1);
            w.window->seek_to(bar->duration() + kSecond);
            QCOMPARE(boxes.texts, QStringList({QStringLiteral("Position error!"), QStringLiteral("Position error!")}));
            QVERIFY(!WaitUntil([&] { return w.position() != at; }, 500));
            QCOMPARE(bar->position(), at);
        }

        // The end of playback leaves the preview paused at 0.
        w.window->seek_to(bar->duration() - 15 * kSecond / 10);
        QVERIFY(w.waitForSecond(68, kWait));
        w.window->slot_playStatus_toChange(true);
        QCOMPARE(w.window->previewStatus(), 2);
        QVERIFY(WaitUntil([&] { return w.window->previewStatus() == 1; }, kWait));
        QVERIFY(w.waitForPausedAt(0, kColourFrame));
        QVERIFY(w.waitForSecond(0, kWait));
        QCOMPARE(bar->position(), int64_t(0));
    }

    // Each swap trades the places of the picture and of the row of the time
    // label and the position bar, each keeping its height, leaves the tag
    // panel where it is and shows the position again.
    void changeVideoLayout_data() {
        QTest::addColumn<int>("swaps");
        QTest::newRow("once: the bar above") << 1;
        QTest::newRow("twice: back") << 2;
        QTest::newRow("three times") << 3;
    }
    void changeVideoLayout() {
        QFETCH(int, swaps);
        VideoWorld w;
        const int id = w.add(ColourClip());
        w.window->setTask(id);
        w.pauseAndRead();
        auto* label = w.window->findChild<xTLWnd*>();
        auto* panel = w.window->findChild<xEditPanel_ui*>();
        QVERIFY(label && panel);
        const QRect frame = w.frame()->geometry(), bar = w.bar()->geometry(), time = label->geometry();
        const QRect tags = panel->geometry();
        QVERIFY(frame.bottom() < bar.top());
        for (int i = 0; i < swaps; ++i) {
            // A time of the same width that the swap must replace.
            label->setText(QStringLiteral("23:59:59.999"));
            w.window->slot_changeVideoLayout();
            QCOMPARE(LabelTime(label->text()), w.position() / 10'000 * 10'000);
        }
        QCOMPARE(w.frame()->height(), frame.height());
        QCOMPARE(w.bar()->height(), bar.height());
        QCOMPARE(label->height(), time.height());
        QCOMPARE(panel->geometry(), tags);
        if (swaps % 2 == 0) {
            QCOMPARE(w.frame()->geometry(), frame);
            QCOMPARE(w.bar()->geometry(), bar);
            return;
        }
        // The row now starts where the picture did, and the picture follows it.
        QCOMPARE(std::min(w.bar()->y(), label->y()), frame.top());
        QVERIFY(w.bar()->geometry().bottom() < w.frame()->y());
        QVERIFY(label->geometry().bottom() < w.frame()->y());
        QCOMPARE(w.frame()->geometry().bottom(), tags.top() - 1);
    }

    void stripOverTheVideo() {
        VideoWorld w;
        const int id = w.add(ColourClip());
        w.window->setTask(id);
        w.pauseAndRead();
        xTools_ui* tools = w.tools();
        xPlayWnd_ui* surface = w.surface();
        QVERIFY(!tools->isVisible());

        // A move over the video shows the strip centred, 20 pixels above the bar.
        PointerTo(surface->mapToGlobal(surface->rect().center()));
#ifndef LUMO_VIDEO_XVFB
        QTest::mouseMove(surface, surface->rect().center() + QPoint(2, 2));
#endif
        QTRY_VERIFY_WITH_TIMEOUT(tools->isVisible(), kWait);
        QCOMPARE(tools->x(), (w.window->width() - tools->width()) / 2);
        QCOMPARE(tools->y(), w.bar()->y() - tools->height() - 20);

        // Leaving the video onto a strip button keeps the strip.
        QWidget* play = tools->findChild<QWidget*>(QStringLiteral("btnPlay"));
        QVERIFY(play && play->isVisible());
        PointerTo(play->mapToGlobal(play->rect().center()));
        Leave(surface);
        QVERIFY(!WaitUntil([&] { return !tools->isVisible(); }, 500));

        // Leaving it over empty video hides it.
        PointerTo(surface->mapToGlobal(surface->rect().center()));
        const QPoint empty = w.frame()->mapToGlobal(QPoint(3, 3));
        PointerTo(empty);
        Leave(surface);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isVisible(), kWait);
    }
};

LUMO_GUI_TEST_MAIN(VideoWindowTest)
#include "VideoWindowTest.moc"
