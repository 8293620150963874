#pragma once
// The video window tests' world: the real core and task manager, a
// 70-second clip whose every second has a colour of its own, a JRF made from
// it with a known film hash and name, a preview wrapper that counts calls,
// and readers of what the window shows.
#include <QColor>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ITaskManager.h"
#include "tests/creator/ui/TaskListSupport.h"

class xVideoWnd_ui;
class xPlayWnd_ui;
class xProgressBar_ui;
class xTools_ui;
class xGoToWnd;

namespace lumo::test {

constexpr int kColourSeconds = 70;
constexpr int kColourRate = 25;
constexpr int64_t kColourFrame = 10'000'000 / kColourRate;
constexpr int64_t kSecond = 10'000'000;
inline constexpr char kFilmHash[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// 320x240 at 25 fps with sound; second s is SecondColour(s).
QString ColourClip();
// 640x360 at 25 fps with sound, second s in SecondColour(s) under fine
// stripes of luminance (a picture with detail, as a watermark needs).
QString TexturedColourClip();
// The second whose colour the 9 x 9 pixels around `at` have on average; -1
// when none is near.
int SecondAround(const QImage& image, QPoint at);
// The colour clip remuxed by the core to JRF with kFilmHash and FilmName().
QString ColourJrf();
QString FilmName();
// A 61-second clip of that size (one frame a second).
QString ClipOfSize(int width, int height);
QColor SecondColour(int second);
// The second whose colour is nearest; -1 when none is near.
int SecondOfColour(QRgb colour);

// Forwards to the real preview and counts the calls the window makes.
class CountingPreview final : public IPreview {
public:
    explicit CountingPreview(std::shared_ptr<IPreview> real) : real_(std::move(real)) {}
    std::atomic<int> plays{0}, pauses{0}, stops{0}, seeks{0}, callbacks{0}, subtitles{0}, infos{0}, volumes{0};
    std::atomic<int> lastVolume{-1};
    std::atomic<int> seekDelayMs{0};  // each Seek waits this long first
    std::atomic<int> seeksDone{0};
    std::mutex mutex;
    std::u16string subtitlePath;
    IMsgCallBack* sink = nullptr;

    int32_t OnMessage(int32_t m, int32_t a, int32_t b) override { return real_->OnMessage(m, a, b); }
    int32_t SetOwnerWindow(HWND w) override { return real_->SetOwnerWindow(w); }
    int32_t Play() override { return ++plays, real_->Play(); }
    int32_t PlayAndHold() override { return real_->PlayAndHold(); }
    int32_t Pause() override { return ++pauses, real_->Pause(); }
    int32_t Stop() override { return ++stops, real_->Stop(); }
    int32_t GetDuration(int64_t* d) override { return real_->GetDuration(d); }
    int32_t GetCurrentPosition(int64_t* p) override { return real_->GetCurrentPosition(p); }
    int32_t StepFrames(int32_t n) override { return real_->StepFrames(n); }
    int32_t Seek(int64_t p) override {
        ++seeks;
        std::this_thread::sleep_for(std::chrono::milliseconds(seekDelayMs.load()));
        const int32_t hr = real_->Seek(p);
        ++seeksDone;
        return hr;
    }
    int32_t GetState() override { return real_->GetState(); }
    int32_t Repaint() override { return real_->Repaint(); }
    int32_t SetVideoPosition(const RECT* s, const RECT* d) override { return real_->SetVideoPosition(s, d); }
    int32_t GetVolume(int32_t* v) override { return real_->GetVolume(v); }
    int32_t SetVolume(int32_t v) override {
        ++volumes;
        lastVolume = v;
        return real_->SetVolume(v);
    }
    int32_t GetCurrentImage(uint8_t* b, int32_t* l) override { return real_->GetCurrentImage(b, l); }
    int32_t GetFilterSetting(int32_t* v) override { return real_->GetFilterSetting(v); }
    int32_t SetFilterSetting(int32_t a, int32_t b) override { return real_->SetFilterSetting(a, b); }
    int32_t GetFilterInfo(void* info) override { return ++infos, real_->GetFilterInfo(info); }
    int32_t SetSubtitleConfig(const SubtitleConfig* s) override {
        ++subtitles;
        {
            std::lock_guard<std::mutex> lock(mutex);
            subtitlePath = s ? s->path : std::u16string();
        }
        return real_->SetSubtitleConfig(s);
    }
    std::shared_ptr<SubtitleConfig> GetSubtitleConfig() override { return real_->GetSubtitleConfig(); }
    int32_t SetAudioConfig(const AudioConfig* a) override { return real_->SetAudioConfig(a); }
    std::shared_ptr<AudioConfig> GetAudioConfig() override { return real_->GetAudioConfig(); }
    int32_t SetMsgCallBack(IMsgCallBack* s) override {
        ++callbacks;
        sink = s;
        return real_->SetMsgCallBack(s);
    }

private:
    std::shared_ptr<IPreview> real_;
};

// The window over the real core with the silent sound output, shown.
class VideoWorld {
public:
    explicit VideoWorld(QSize size = QSize(900, 700));
    ~VideoWorld();
    VideoWorld(const VideoWorld&) = delete;
    VideoWorld& operator=(const VideoWorld&) = delete;

    int add(const QString& path);
    xPlayWnd_ui* surface() const;
    xProgressBar_ui* bar() const;
    xTools_ui* tools() const;
    xGoToWnd* goTo() const;
    QWidget* frame() const;
    QString timeText() const;
    int64_t position() const;  // the preview's; -1 without one
    // The second the surface's picture shows (its centre pixel); -1 for none.
    int shownSecond() const;
    // Until the surface shows `second` (hang guard); the last value.
    bool waitForSecond(int second, int ms = 20'000) const;
    // Until the preview stands paused with its position and the bar's in
    // [from, to]; the last value.
    bool waitForPausedAt(int64_t from, int64_t to, int ms = 20'000) const;
    // Pauses through the strip's state and reads the position into the label.
    void pauseAndRead();

    ListCore core;
    std::unique_ptr<xVideoWnd_ui> window;
};

}  // namespace lumo::test
