#pragma once
// The player tool strip over the video: play or pause, 3 s back or forward,
// one frame back or forward, mute and volume. It only emits requests; the
// video panel and the position bar carry them out. A child overlay of the
// video panel, painted translucent, at opacity 0.8. GUI thread only.
#include <QImage>
#include <QWidget>

#include "XRefTime.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/xLangChangeListen.h"

namespace Ui {
class xToolsClass;
}
class QGraphicsOpacityEffect;

class xTools_ui : public QWidget, public xLangChangeListen {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    static constexpr int kSavedVolume = 80;
    static constexpr qreal kOpacity = 0.8;
    static constexpr int kGapAboveBar = 20;
    static constexpr int kBorder = 6;  // the background picture's nine-patch border

    explicit xTools_ui(QWidget* parent = nullptr);
    ~xTools_ui() override;

    void setVolume(int volume);
    int volume() const;
    bool isMuted() const { return muted_; }
    bool isPlaying() const { return playing_; }
    qreal opacity() const;
    void setOpacity(qreal opacity);
    void retranslate() override;

    // Places the strip in its parent (the video panel): centred, its bottom
    // 20 pixels above the bar's top.
    void place(const QWidget* bar);
    // When hidden: placed, raised and shown.
    void showOver(const QWidget* bar);
    // Hides unless the widget at the global position is the strip or one of
    // its buttons.
    void hideUnlessUnder(const QPoint& global);
    bool covers(const QPoint& global) const;

signals:
    void sig_import();
    void sig_playPause(bool play);
    void sig_FrameStep(int frames);
    void sig_Forward(XREFTIME seconds);
    void sig_voiceValueChanged(int volume);

public slots:
    void slot_engine_statusChanged(E_ENGINE_STATES state);
    void slot_previewStatusChanged(int status);
    void on_btnPlay_clicked();
    void on_btnPause_clicked();
    void on_btnForward5_clicked();
    void on_btnBack5_clicked();
    void on_btnPreFrame_clicked();
    void on_btnNextFrame_clicked();
    void on_btnMute_clicked();

public:
    // The form has none of these buttons: plain functions, so the form's
    // connections by name find nothing to warn about.
    void on_btnOpen_clicked();
    void on_btnImport_clicked() {}
    void on_btnViewMode_clicked() {}
    void on_btnDown_clicked() {}
    void on_btnUp_clicked() {}
    void on_btnRemove_clicked() {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePlayButtons();
    void setPlayerButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::xToolsClass> ui;
    int savedVolume_ = kSavedVolume;
    bool playing_ = false;
    bool muted_ = false;
    QImage background_;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
};
