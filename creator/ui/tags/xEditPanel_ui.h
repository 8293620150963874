#pragma once
// The tag band under the preview picture: the tag strip with the buttons
// that scroll it by one thumbnail, the switch between video frames and tag
// pictures, the view-mode menu that filters the strip, and the add area,
// where a press makes a new ten-second tag at the video's position after a
// fixed series of checks. It also opens a tag in the editor when the strip
// asks. The video window creates it and gives it the position bar and
// itself. GUI thread only.
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class xEditPanel_uiClass;
}
class QActionGroup;
class QMenu;
class xClipView_ui;
class xITagEditHost;

class xEditPanel_ui : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 130;
    static constexpr int kTagLength = 100'000'000;        // a new tag's 10 s
    static constexpr int64_t kFirstMinute = 600'000'000;  // no tag starts before
    static constexpr int kTagWarningCount = 10;

    explicit xEditPanel_ui(QWidget* parent = nullptr);
    ~xEditPanel_ui() override;

    void setVideoWnd(xITagEditHost* videoWnd) { videoWnd_ = videoWnd; }
    xClipView_ui* clipView() const;
    QMenu* viewMenu() const { return viewMenu_.get(); }
    // Set by "Ignore" at the ten-tag warning; never cleared.
    bool warningsSilenced() const { return warningsSilenced_; }

    // The add area's action: after the checks, opens the editor on a new
    // tag at the bar's position, owned by the task.
    void addTag(int taskId);

public slots:
    void on_btnMoveLeft_clicked();
    void on_btnMoveRight_clicked();
    void on_btnSwitch_clicked(bool checked);
    void slot_ActAll(bool);
    void slot_ActSelf(bool);
    void slot_ActChecked(bool);
    // Opens a tag of the shown task in the editor, unless the task converts
    // or is paused. The strip asks for it by sig_editClip.
    void slot_editClip(int taskId, int clipId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A "Tips" box with the OK button only.
    void tell(const QString& text);

    std::unique_ptr<Ui::xEditPanel_uiClass> ui;
    xITagEditHost* videoWnd_ = nullptr;
    std::unique_ptr<QMenu> viewMenu_;
    QActionGroup* viewGroup_ = nullptr;
    bool warningsSilenced_ = false;
};
