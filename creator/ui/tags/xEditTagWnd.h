#pragma once
// The tag editor: the texts, the picture and the ten marker records of one
// tag, laid by the video window over the lower part of the preview while
// the tag is edited. Saving checks the input in a fixed order, one message
// per fault, writes the fields back into the tag, ends the edit through the
// video window and saves the project. GUI thread only.
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "XRefTime.h"
#include "creator/ui/frame/xLangChangeListen.h"

namespace Ui {
class xEditTagWndClass;
}
class QLineEdit;
class xClip;
class xITagEditHost;
class xTagTrack;
struct xTagThumb;

class xEditTagWnd : public QWidget, public xLangChangeListen {
    Q_OBJECT

public:
    static constexpr int kPictureBox = 300;  // a chosen picture is fitted into it

    // videoWnd: the video window the edit ends in (may be null); parent: its
    // panel.
    xEditTagWnd(xITagEditHost* videoWnd, QWidget* parent);
    ~xEditTagWnd() override;

    // Loads a tag; nothing for null.
    void openTag(const std::shared_ptr<xClip>& clip);
    std::shared_ptr<xClip> clip() const { return clip_; }
    // The video's absolute position while editing.
    void setPosition(XREFTIME t);
    // A marker was dropped on the video: later unplaced records follow.
    void refreshTrackPositions();
    xTagTrack* tagTrack() const;
    QImage picture() const { return picture_; }
    bool isEditable() const { return editable_; }
    void retranslate() override;

public slots:
    // Chooses the picture, fitted into kPictureBox.
    void on_btnSelectDirectory_3_clicked();
    // Ends the edit discarding it and hides the editor.
    void on_btnCancel1_clicked();
    // Checks the input (the first fault is told and nothing changes), stores
    // it in the tag and its task, ends the edit and saves the project. A new
    // tag its task refuses stays open with the input, and nothing is saved.
    // Nothing for an embedded tag.
    void slot_saveTag();
    // The track's play-head moved (relative time): the position label.
    void slot_thumbPosChanged(XREFTIME t);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Why the input cannot be saved: the message and the field that takes
    // the keyboard focus (null: the focus stays).
    struct Refusal {
        QString message;
        QWidget* focus = nullptr;
    };
    // The first check the input fails, in the order the user is told; an
    // empty message when every check passes.
    Refusal checkInput(const std::vector<std::shared_ptr<xTagThumb>>& records) const;
    // A "Tips" box with the text and only the OK button.
    void tell(const QString& text);
    void showField(QLineEdit* field, const QString& text);

    std::unique_ptr<Ui::xEditTagWndClass> ui;
    QImage picture_;
    QImage defaultPicture_;
    QString picturePath_;
    int pictureType_ = 0;
    std::shared_ptr<xClip> clip_;
    bool editable_ = true;
    xITagEditHost* videoWnd_ = nullptr;
};
