#pragma once
// The tag popup over the video: the tag's picture and title in a framed
// box; a click opens the tag's web address (http and https only) in the
// desktop's browser. A child overlay of the video panel, at opacity 0.8.
// GUI thread only.
#include <QImage>
#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class xClip;

class xTagInfo_ui : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kOpacity = 0.8;
    static constexpr int kWidth = 356;  // at creation
    static constexpr int kHeight = 80;
    static constexpr int kPictureBox = 120;  // the picture is fitted into it
    static constexpr int kTitleBand = 15;    // below the picture

    explicit xTagInfo_ui(QWidget* parent = nullptr);
    ~xTagInfo_ui() override;

    // Shows a tag, sized to its picture; false when it is the tag shown.
    bool setClip(const std::shared_ptr<xClip>& clip);
    std::shared_ptr<xClip> clip() const { return clip_; }
    qreal opacity() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<xClip> clip_;
    QImage frame_;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
};
