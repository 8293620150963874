// The position bar over the real task manager and core on a generated
// 61-second clip, with a stand-in for the video panel that drives the same
// preview: seeks and their clamping, the coalescing of requests during a
// slow seek, the mouse, the jumps, the painting, and a bar destroyed or
// switched to another task while a slow seek runs.
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "creator/ui/video/xIVideoPanel.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "platform/TestWindowTarget.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"

using namespace lumo::test;

namespace {

constexpr XREFTIME kSecond = XREFTIME_PER_SECOND;
constexpr XREFTIME kFrame = 400'000;  // 25 fps
// Stand for the duration and 5 s past it in the tables.
constexpr XREFTIME kDuration = -1;
constexpr XREFTIME kPastTheEnd = -2;

// What the video panel does for the bar, on the same preview.
class Panel final : public xIVideoPanel {
public:
    void slot_playStatus_toChange(bool play) override {
        if (!preview) return;
        if (play) {
            preview->Play();
        } else {
            preview->Pause();
        }
        ++(play ? plays : pauses);
    }
    void slot_pos_capture() override {
        int64_t position = 0;
        if (preview && bar && preview->GetCurrentPosition(&position) >= 0) {
            captured = position;
            bar->showPosition(position);
        }
    }
    void placeTagMarker(XREFTIME t) override { markers.push_back(t); }
    void repaintVideo() override { ++repaints; }

    std::shared_ptr<IPreview> preview;
    xProgressBar_ui* bar = nullptr;
    std::vector<XREFTIME> markers;
    XREFTIME captured = -1;
    int plays = 0, pauses = 0, repaints = 0;
};

// A real preview whose seeks are counted and, while the gate is shut, wait
// in front of the real one; a hang guard opens it after 30 s.
class GatedPreview final : public IPreview {
public:
    explicit GatedPreview(std::shared_ptr<IPreview> inner) : inner_(std::move(inner)) {}
    ~GatedPreview() override { alive_ = false; }

    void shut() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    int entered() const { return entered_.load(); }
    int returned() const { return returned_.load(); }
    std::vector<int64_t> targets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }
    bool alive() const { return alive_.load(); }

    int32_t Seek(int64_t position) override {
        std::unique_lock<std::mutex> lock(mutex_);
        targets_.push_back(position);
        ++entered_;
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
        lock.unlock();
        const int32_t hr = inner_->Seek(position);
        ++returned_;
        return hr;
    }
    int32_t OnMessage(int32_t m, int32_t a, int32_t b) override { return inner_->OnMessage(m, a, b); }
    int32_t SetOwnerWindow(HWND window) override { return inner_->SetOwnerWindow(window); }
    int32_t Play() override { return inner_->Play(); }
    int32_t PlayAndHold() override { return inner_->PlayAndHold(); }
    int32_t Pause() override { return inner_->Pause(); }
    int32_t Stop() override { return inner_->Stop(); }
    int32_t GetDuration(int64_t* d) override { return inner_->GetDuration(d); }
    int32_t GetCurrentPosition(int64_t* p) override { return inner_->GetCurrentPosition(p); }
    int32_t StepFrames(int32_t n) override { return inner_->StepFrames(n); }
    int32_t GetState() override { return inner_->GetState(); }
    int32_t Repaint() override { return inner_->Repaint(); }
    int32_t SetVideoPosition(const RECT* s, const RECT* d) override { return inner_->SetVideoPosition(s, d); }
    int32_t GetVolume(int32_t* v) override { return inner_->GetVolume(v); }
    int32_t SetVolume(int32_t v) override { return inner_->SetVolume(v); }
    int32_t GetCurrentImage(uint8_t* b, int32_t* n) override { return inner_->GetCurrentImage(b, n); }
    int32_t GetFilterSetting(int32_t* v) override { return inner_->GetFilterSetting(v); }
    int32_t SetFilterSetting(int32_t a, int32_t b) override { return inner_->SetFilterSetting(a, b); }
    int32_t GetFilterInfo(void* i) override { return inner_->GetFilterInfo(i); }
    int32_t SetSubtitleConfig(const SubtitleConfig* c) override { return inner_->SetSubtitleConfig(c); }
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig() override { return inner_->GetSubtitleConfig(); }
    int32_t SetAudioConfig(const AudioConfig* c) override { return inner_->SetAudioConfig(c); }
    std::shared_ptr<AudioConfig> GetAudioConfig() override { return inner_->GetAudioConfig(); }
    int32_t SetMsgCallBack(IMsgCallBack* sink) override { return inner_->SetMsgCallBack(sink); }

private:
    std::shared_ptr<IPreview> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::atomic<int> entered_{0};
    std::atomic<int> returned_{0};
    std::atomic<bool> alive_{true};
    std::vector<int64_t> targets_;
};

int Entered(const std::weak_ptr<GatedPreview>& watch) {
    const auto gate = watch.lock();
    return gate ? gate->entered() : -1;
}

int64_t PositionOf(const std::shared_ptr<IPreview>& preview) {
    int64_t position = -1;
    if (preview) preview->GetCurrentPosition(&position);
    return position;
}

// What sig_posChanged carried (a reference, which QSignalSpy cannot hold).
struct PositionLog {
    explicit PositionLog(xProgressBar_ui& bar)
        : connection(QObject::connect(&bar, &xProgressBar_ui::sig_posChanged, &bar,
                                      [this](XREFTIME& t) { values.push_back(t); })) {}
    ~PositionLog() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    int count() const { return int(values.size()); }
    bool isEmpty() const { return values.empty(); }
    std::vector<XREFTIME> values;
};

// The played part's band, the tag colour and the handle's columns.
bool IsTagColour(QRgb pixel) { return QColor(pixel) == xProgressBar_ui::kTagColour; }

}  // namespace

class PositionBarTest : public QObject {
    Q_OBJECT

    // The core, one window target as the play surface and two tasks of the
    // same 61-second clip.
    std::unique_ptr<ListCore> core_;
    std::shared_ptr<lumo::TestWindowTarget> target_;
    HWND window_ = nullptr;
    int first_ = -1, second_ = -1;

    // A bar on `task` with the panel stand-in, the preview paused.
    struct Rig {
        Panel panel;
        std::unique_ptr<xProgressBar_ui> bar = std::make_unique<xProgressBar_ui>();
        Rig(ListCore& core, int task) {
            bar->resize(774, 30);
            bar->setVideoPanel(&panel);
            panel.bar = bar.get();
            panel.preview = core->getPreview(task);
            if (panel.preview) {
                panel.preview->Play();
                panel.preview->Pause();
            }
            bar->setTask(task);
        }
    };

    // Puts a gated wrapper around the first task's preview in its place; the
    // task holds the only reference.
    std::weak_ptr<GatedPreview> GateTheFirstTask() {
        auto gated = std::make_shared<GatedPreview>((*core_)->getPreview(first_));
        (*core_)->findTask(first_)->setPreview(gated);
        return gated;
    }

    // Shuts the gate and asks for 30 s; true once the worker waits in Seek.
    static bool StartASlowSeek(Rig& rig, const std::weak_ptr<GatedPreview>& watch) {
        if (const auto gate = watch.lock()) gate->shut();
        rig.bar->setPosition(30 * kSecond);
        return WaitUntil([&] { return Entered(watch) == 1; });
    }

    // Waits until the preview stands within one frame of `t`.
    static bool ReachedWithinAFrame(const std::shared_ptr<IPreview>& preview, XREFTIME t) {
        return WaitUntil([&] { return std::abs(PositionOf(preview) - t) <= kFrame; });
    }

private slots:
    void initTestCase() {
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse");
        core_ = std::make_unique<ListCore>();
        target_ = std::make_shared<lumo::TestWindowTarget>();
        window_ = lumo::RegisterWindowTarget(target_);
        QCOMPARE((*core_)->setOwnerWindow(window_), 0);
        first_ = AddTask(core_->manager.get(), LinkToClip(QStringLiteral("bar_first.mp4")));
        second_ = AddTask(core_->manager.get(), LinkToClip(QStringLiteral("bar_second.mp4")));
        QVERIFY(first_ >= 0 && second_ >= 0);
    }

    // Every test starts from tasks without previews and with no worker left.
    void cleanup() {
        for (int id : {first_, second_}) {
            if (const auto task = (*core_)->findTask(id)) {
                if (const auto preview = task->getPreview()) preview->Stop();
                task->setPreview(nullptr);
            }
        }
        QVERIFY(WaitUntil([] { return xProgressBar_ui::liveSeekWorkers() == 0; }, 60'000));
    }

    void cleanupTestCase() {
        core_.reset();
        lumo::UnregisterWindowTarget(window_);
    }

    // Each request from `from` (played on first when asked, as far as the
    // panel's position timer saw): the clamped value, sig_posChanged only on
    // a change, the marker placed, the preview paused and, after the
    // worker, at the target within one frame.
    void setPositionClampsAndSeeks_data() {
        QTest::addColumn<XREFTIME>("from");
        QTest::addColumn<bool>("play");
        QTest::addColumn<XREFTIME>("to");
        QTest::addColumn<XREFTIME>("expected");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("-5 s") << 30 * kSecond << true << -5 * kSecond << XREFTIME(0) << true;
        QTest::newRow("0 again") << XREFTIME(0) << false << XREFTIME(0) << XREFTIME(0) << false;
        QTest::newRow("mid") << XREFTIME(0) << true << 30 * kSecond << 30 * kSecond << true;
        QTest::newRow("duration") << 10 * kSecond << true << kDuration << kDuration << true;
        QTest::newRow("duration + 5 s") << kDuration << false << kPastTheEnd << kDuration << false;
    }
    void setPositionClampsAndSeeks() {
        QFETCH(XREFTIME, from);
        QFETCH(bool, play);
        QFETCH(XREFTIME, to);
        QFETCH(XREFTIME, expected);
        QFETCH(bool, signalled);
        Rig rig(*core_, first_);
        xProgressBar_ui& bar = *rig.bar;
        const XREFTIME duration = bar.duration();
        QVERIFY(duration > 60 * kSecond);
        auto resolve = [&](XREFTIME t) {
            return t == kDuration ? duration : t == kPastTheEnd ? duration + 5 * kSecond : t;
        };
        from = resolve(from);
        to = resolve(to);
        expected = resolve(expected);
        bar.setPosition(from);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, from));
        if (play) {
            rig.panel.slot_playStatus_toChange(true);
            QCOMPARE(rig.panel.preview->GetState(), 0);
            QVERIFY(WaitUntil([&] { return PositionOf(rig.panel.preview) > from + 2 * kFrame; }));
            rig.panel.slot_pos_capture();
        }
        PositionLog changed(bar);
        rig.panel.markers.clear();
        bar.setPosition(to);
        QCOMPARE(bar.position(), expected);
        QCOMPARE(changed.values, signalled ? std::vector<XREFTIME>{expected} : std::vector<XREFTIME>{});
        QCOMPARE(rig.panel.markers, std::vector<XREFTIME>{expected});
        QCOMPARE(rig.panel.preview->GetState(), 1);
        QVERIFY2(ReachedWithinAFrame(rig.panel.preview, expected),
                 qPrintable(QString::number(PositionOf(rig.panel.preview))));
    }

    // A position sought, played away from and asked for again is sought
    // again.
    void theSamePositionAfterPlayingIsSoughtAgain() {
        Rig rig(*core_, first_);
        rig.bar->setPosition(20 * kSecond);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, 20 * kSecond));
        rig.panel.slot_playStatus_toChange(true);
        QVERIFY(WaitUntil([&] { return PositionOf(rig.panel.preview) > 20 * kSecond + 5 * kFrame; }));
        rig.panel.slot_pos_capture();
        rig.bar->setPosition(20 * kSecond);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, 20 * kSecond));
    }

    // Ten requests while one slowed seek runs: exactly one further Seek, to
    // the last value.
    void requestsDuringASlowSeekCoalesce() {
        const auto real = (*core_)->getPreview(first_);
        const auto gated = GateTheFirstTask().lock();
        QVERIFY(gated);
        {
            Rig rig(*core_, first_);
            QCOMPARE(rig.bar->preview(), std::shared_ptr<IPreview>(gated));
            gated->shut();
            rig.bar->setPosition(10 * kSecond);
            QVERIFY(WaitUntil([&] { return gated->entered() == 1; }));
            for (int i = 1; i <= 10; ++i) rig.bar->setPosition((10 + i) * kSecond);
            QCOMPARE(rig.bar->position(), 20 * kSecond);
            gated->open();
            QVERIFY(WaitUntil([&] { return gated->returned() == 2; }));
            QVERIFY(ReachedWithinAFrame(real, 20 * kSecond));
            QCOMPARE(gated->entered(), 2);
            QCOMPARE(gated->targets(), (std::vector<int64_t>{10 * kSecond, 20 * kSecond}));
        }
    }

    // Press rows: where, which button, then an optional drag to `dragTo`;
    // whether it sought and where the bar ends.
    void mouse_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("dragTo");  // -1000: no drag
        QTest::addColumn<bool>("seeks");
        const int none = -1000;
        QTest::newRow("y 21 does nothing") << 300 << 21 << int(Qt::LeftButton) << none << false;
        QTest::newRow("y 0 left") << 300 << 0 << int(Qt::LeftButton) << none << true;
        QTest::newRow("y 20 left") << 400 << 20 << int(Qt::LeftButton) << none << true;
        QTest::newRow("y 10 right") << 200 << 10 << int(Qt::RightButton) << none << true;
        QTest::newRow("y 10 middle") << 500 << 10 << int(Qt::MiddleButton) << none << true;
        QTest::newRow("right does not drag") << 200 << 10 << int(Qt::RightButton) << 600 << true;
        QTest::newRow("drag past the start") << 300 << 5 << int(Qt::LeftButton) << -50 << true;
        QTest::newRow("drag past the end") << 300 << 5 << int(Qt::LeftButton) << 900 << true;
    }
    void mouse() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, button);
        QFETCH(int, dragTo);
        QFETCH(bool, seeks);
        Rig rig(*core_, first_);
        xProgressBar_ui& bar = *rig.bar;
        const XREFTIME start = 5 * kSecond;
        bar.setPosition(start);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, start));
        PositionLog changed(bar);
        const auto b = Qt::MouseButton(button);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), bar.mapToGlobal(QPointF(x, y)), b, b,
                          Qt::NoModifier);
        QApplication::sendEvent(&bar, &press);
        const int m = QImage(QStringLiteral("images/xPosBar.png")).width() / 2;
        auto expectedAt = [&](int px) { return std::clamp<XREFTIME>(bar.pixelToTime(px - m), 0, bar.duration()); };
        XREFTIME expected = seeks ? expectedAt(x) : start;
        if (dragTo != -1000) {
            QMouseEvent move(QEvent::MouseMove, QPointF(dragTo, y), bar.mapToGlobal(QPointF(dragTo, y)), Qt::NoButton,
                             b, Qt::NoModifier);
            QApplication::sendEvent(&bar, &move);
            if (b == Qt::LeftButton) expected = expectedAt(dragTo);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, y), bar.mapToGlobal(QPointF(x, y)), b, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&bar, &release);
        QCOMPARE(bar.position(), expected);
        QCOMPARE(changed.isEmpty(), !seeks);
        if (seeks) QCOMPARE(changed.values.back(), expected);
        // A drag reports the position twice per move.
        QCOMPARE(changed.count(), !seeks ? 0 : dragTo != -1000 && b == Qt::LeftButton ? 3 : 1);
        if (dragTo == -50) QCOMPARE(expected, XREFTIME(0));
        if (dragTo == 900) QCOMPARE(expected, bar.duration());
        QVERIFY2(ReachedWithinAFrame(rig.panel.preview, expected),
                 qPrintable(QString::number(PositionOf(rig.panel.preview))));
    }

    // The jumps from the preview's position, clamped at both ends; nothing
    // without a preview.
    void jumps() {
        Rig rig(*core_, first_);
        xProgressBar_ui& bar = *rig.bar;
        const XREFTIME duration = bar.duration();
        const struct {
            XREFTIME at, by, lands;
        } rows[] = {
            {15 * kSecond / 10, -3, 0},
            {duration - kSecond, 3, duration},
            {20 * kSecond, 3, 23 * kSecond},
            {20 * kSecond, -3, 17 * kSecond},
        };
        for (const auto& row : rows) {
            bar.setPosition(row.at);
            QVERIFY(ReachedWithinAFrame(rig.panel.preview, row.at));
            const XREFTIME from = PositionOf(rig.panel.preview);
            bar.slot_Forward(row.by);
            const XREFTIME lands = row.lands == 0 || row.lands == duration ? row.lands : from + row.by * kSecond;
            QCOMPARE(bar.position(), lands);
            QVERIFY(ReachedWithinAFrame(rig.panel.preview, lands));
        }
        bar.setTask(-1);
        PositionLog changed(bar);
        bar.slot_Forward(3);
        bar.slot_btnFrameStep_clicked(1);
        bar.setPosition(kSecond);
        QVERIFY(changed.isEmpty());
        QCOMPARE(bar.position(), XREFTIME(0));
    }

    // A frame step of a playing preview leaves it paused and the bar shows
    // the position the panel read after the step.
    void frameStepsLeaveThePreviewPaused() {
        Rig rig(*core_, first_);
        xProgressBar_ui& bar = *rig.bar;
        bar.setPosition(10 * kSecond);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, 10 * kSecond));
        for (int frames : {1, -1}) {
            rig.panel.slot_playStatus_toChange(true);
            bar.slot_btnFrameStep_clicked(frames);
            QCOMPARE(rig.panel.preview->GetState(), 1);
            QCOMPARE(bar.position(), rig.panel.captured);
        }
    }

    // A tag chosen in the tag strip: the bar seeks to its start; a clip id
    // the task does not have only places the marker where the bar stands.
    void selectedTag() {
        const auto task = (*core_)->findTask(first_);
        const auto tag = Tag(first_, 40, 47);
        QVERIFY(task->insertClip(tag));
        Rig rig(*core_, first_);
        rig.bar->setPosition(3 * kSecond);
        rig.panel.markers.clear();
        rig.bar->slot_selectClip(tag->getClipId(), second_);
        QCOMPARE(rig.bar->position(), 40 * kSecond);
        rig.panel.markers.clear();
        rig.bar->slot_selectClip(tag->getClipId() + 1000, first_);
        QCOMPARE(rig.panel.markers, std::vector<XREFTIME>{40 * kSecond});
        rig.bar->slot_updateTag(tag->getClipId(), false);
        QCOMPARE(rig.bar->position(), 47 * kSecond);
        QVERIFY(task->removeClip(tag->getClipId()));
    }

    // The refresh timer runs exactly while the preview does not play.
    void refreshTimerFollowsThePreviewStatus() {
        xProgressBar_ui bar;
        QVERIFY(bar.isRefreshing());
        for (int status : {2, 1, 2, 0}) {
            bar.slot_previewStatusChanged(status);
            QCOMPARE(bar.isRefreshing(), status != 2);
        }
    }

    // Tags in orange in the played part's band, one shorter than a pixel 2
    // pixels wide; the handle where the bar stands; after setTask(-1) no
    // handle, no tags and position 0.
    void painting() {
        const auto task = (*core_)->findTask(first_);
        const auto wide = Tag(first_, 20, 30);
        auto narrow = std::make_shared<xClip>(TM_PAIR{45 * kSecond, 45 * kSecond + 10'000}, first_);
        QVERIFY(task->insertClip(wide));
        QVERIFY(task->insertClip(narrow));
        Rig rig(*core_, first_);
        xProgressBar_ui& bar = *rig.bar;
        bar.setPosition(10 * kSecond);
        const QImage image = bar.grab().toImage();
        QCOMPARE(image.size(), QSize(774, 30));
        const int y = 15;
        auto at = [&](XREFTIME t) { return 10 + bar.timeToPixel(t); };
        QVERIFY(IsTagColour(image.pixel(at(25 * kSecond), y)));
        QVERIFY(IsTagColour(image.pixel(at(20 * kSecond), y)));
        QVERIFY(!IsTagColour(image.pixel(at(20 * kSecond) - 1, y)));
        QVERIFY(!IsTagColour(image.pixel(at(30 * kSecond), y)));
        const int n = at(45 * kSecond);
        QVERIFY(IsTagColour(image.pixel(n, y)));
        QVERIFY(IsTagColour(image.pixel(n + 1, y)));
        QVERIFY(!IsTagColour(image.pixel(n + 2, y)));
        QVERIFY(!IsTagColour(image.pixel(n - 1, y)));
        // The handle: its picture's middle column where the bar stands.
        QImage handle(QStringLiteral("images/xPosBar.png"));
        QVERIFY(!handle.isNull());
        const int hx = at(10 * kSecond);
        QCOMPARE(image.pixel(hx, 2 + handle.height() / 2), handle.pixel(handle.width() / 2, handle.height() / 2));

        bar.setTask(-1);
        QCOMPARE(bar.position(), XREFTIME(0));
        const QImage empty = bar.grab().toImage();
        for (int x = 0; x < empty.width(); ++x)
            for (int row = 0; row < empty.height(); ++row) {
                QVERIFY(!IsTagColour(empty.pixel(x, row)));
                QVERIFY(QColor(empty.pixel(x, row)).lightness() < 150);  // no handle
            }
        QVERIFY(task->removeClip(wide->getClipId()));
        QVERIFY(task->removeClip(narrow->getClipId()));
    }

    // Duration 0 (a task without a preview) and a bar narrower than its
    // handle: the mappings give numbers, painting and the mouse work.
    void degenerateGeometry() {
        xProgressBar_ui unknown;
        unknown.resize(300, 30);
        unknown.setTask(987654);
        QCOMPARE(unknown.duration(), XREFTIME(0));
        QCOMPARE(unknown.timeToPixel(5 * kSecond), 0);
        QCOMPARE(unknown.pixelToTime(100), XREFTIME(0));
        unknown.showPosition(5 * kSecond);
        QCOMPARE(unknown.position(), XREFTIME(0));
        QVERIFY(!unknown.grab().isNull());
        QTest::mouseClick(&unknown, Qt::LeftButton, {}, QPoint(100, 5));

        Rig rig(*core_, first_);
        rig.bar->resize(12, 30);
        QVERIFY(rig.bar->timeToPixel(rig.bar->duration()) >= 0);
        QVERIFY(!rig.bar->grab().isNull());
        QTest::mouseClick(rig.bar.get(), Qt::LeftButton, {}, QPoint(6, 5));
        QVERIFY(rig.bar->position() >= 0 && rig.bar->position() <= rig.bar->duration());
    }

    // Destroying the bar while a seek waits: it returns at once; the worker
    // finishes on its own reference after the preview was released
    // everywhere else and then lets it go.
    void destroyedDuringASlowSeek() {
        const auto task = (*core_)->findTask(first_);
        const std::weak_ptr<GatedPreview> watch = GateTheFirstTask();
        auto rig = std::make_unique<Rig>(*core_, first_);
        QVERIFY(StartASlowSeek(*rig, watch));
        QElapsedTimer timer;
        timer.start();
        rig.reset();
        QVERIFY2(timer.elapsed() < 10'000, "the destructor waited for the seek");
        task->setPreview(nullptr);
        QVERIFY(!watch.expired());  // the worker's own reference
        if (const auto gate = watch.lock()) gate->open();
        QVERIFY(WaitUntil([&] { return watch.expired(); }));
        QVERIFY(WaitUntil([] { return xProgressBar_ui::liveSeekWorkers() == 0; }));
    }

    // Switching to another task while a seek of the first waits: setTask
    // returns at once, the first preview is released by its owners, the
    // worker finishes with it and the bar then seeks the second task's.
    void switchedDuringASlowSeek() {
        const auto task = (*core_)->findTask(first_);
        const std::weak_ptr<GatedPreview> watch = GateTheFirstTask();
        Rig rig(*core_, first_);
        QVERIFY(StartASlowSeek(rig, watch));
        // As the video panel does: pause, stop and release the old preview.
        QElapsedTimer timer;
        timer.start();
        rig.panel.preview->Pause();
        rig.panel.preview->Stop();
        rig.panel.preview.reset();
        task->setPreview(nullptr);
        rig.panel.preview = (*core_)->getPreview(second_);
        rig.panel.preview->Play();
        rig.panel.preview->Pause();
        rig.bar->setTask(second_);
        QVERIFY2(timer.elapsed() < 10'000, "the task switch waited for the seek");
        QVERIFY(!watch.expired());
        if (const auto gate = watch.lock()) gate->open();
        QVERIFY(WaitUntil([&] { return watch.expired(); }));
        rig.bar->setPosition(12 * kSecond);
        QVERIFY(ReachedWithinAFrame(rig.panel.preview, 12 * kSecond));
        rig.bar->setTask(-1);
    }
};

LUMO_GUI_TEST_MAIN(PositionBarTest)
#include "PositionBarTest.moc"
