/*
 * Draws the tag popup shown over the video: a nine-patch frame around the tag's picture, with its
 * title in a band at the bottom, at a fixed opacity. setClip takes the tag and resizes the popup
 * from its picture on every call, since the same tag may bring a new picture. A press opens the
 * tag's address in the system's browser, but only for an http or https address with a host.
 */
#include "creator/ui/tags/xTagInfo_ui.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "creator/core/tasks/PictureFit.h"
#include "creator/core/tasks/xClip.h"

namespace {

constexpr int kBorder = 9;  // of the frame picture's nine patches

// Draws `image` as nine patches into `target`: corners unscaled, edges and
// the middle stretched. The middle is taken from (10, 10) to
// (width - 11, height - 6) of the picture.
void DrawFrame(QPainter& p, const QImage& image, const QRect& target) {
    // When the frame picture failed to load, no frame is drawn, but the picture and title are
    // still painted.
    if (image.isNull()) return;
    // With b = 9, take a 40×30 frame picture and a 200×100 target. The corners copy 9×9 pieces.
    // The top and bottom edges stretch 22 columns to 182, and the sides stretch 12 rows to 82. The
    // middle maps picture (10,10)–(29,24) onto (9,9)–(190,90).
    const int b = kBorder, w = image.width(), h = image.height(), W = target.width(), H = target.height();
    const int x0 = target.left(), y0 = target.top();
    p.drawImage(QRect(x0, y0, b, b), image, QRect(0, 0, b, b));
    p.drawImage(QRect(x0 + W - b, y0, b, b), image, QRect(w - b, 0, b, b));
    p.drawImage(QRect(x0, y0 + H - b, b, b), image, QRect(0, h - b, b, b));
    p.drawImage(QRect(x0 + W - b, y0 + H - b, b, b), image, QRect(w - b, h - b, b, b));
    p.drawImage(QRect(x0 + b, y0, W - 2 * b, b), image, QRect(b, 0, w - 2 * b, b));
    p.drawImage(QRect(x0 + b, y0 + H - b, W - 2 * b, b), image, QRect(b, h - b, w - 2 * b, b));
    p.drawImage(QRect(x0, y0 + b, b, H - 2 * b), image, QRect(0, b, b, h - 2 * b));
    p.drawImage(QRect(x0 + W - b, y0 + b, b, H - 2 * b), image, QRect(w - b, b, b, h - 2 * b));
    p.drawImage(QRect(QPoint(x0 + b, y0 + b), QPoint(x0 + W - 10, y0 + H - 10)), image,
                QRect(QPoint(10, 10), QPoint(w - 11, h - 6)));
}

// Only web pages are opened; anything else (a local file, a script) is not.
bool IsWebAddress(const QUrl& url) {
    // Refuses invalid URLs, URLs without a host and every scheme other than http and https.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

xTagInfo_ui::xTagInfo_ui(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("xVideoTag_ui"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the popup
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
    // load leaves frame_ null when the file is missing, and DrawFrame then skips it.
    frame_.load(QStringLiteral("images/video_tag_frame.png"));
    // This size holds until setClip sizes the popup from a picture.
    resize(kWidth, kHeight);
}

xTagInfo_ui::~xTagInfo_ui() = default;

bool xTagInfo_ui::setClip(const std::shared_ptr<xClip>& clip) {
    // changed compares pointers, so handing in the same tag again returns false, yet the size and
    // painting still follow its current picture. A null clip keeps the old size.
    const bool changed = clip != clip_;
    clip_ = clip;
    // The same tag may have a new picture.
    if (clip_) {
        const QImage picture = clip_->getTagImage();
        const auto [width, height] = fitAspect(kPictureBox, kPictureBox, picture.width(), picture.height());
        // The height adds the title band below the fitted picture.
        resize(width, height + kTitleBand);
    }
    update();
    return changed;
}

qreal xTagInfo_ui::opacity() const { return opacityEffect_->opacity(); }

void xTagInfo_ui::mousePressEvent(QMouseEvent* event) {
    // The press is accepted whatever follows, so it never reaches the widget beneath.
    event->accept();
    if (!clip_) return;
    QString address = clip_->getUrl().trimmed();
    if (address.isEmpty()) return;
    // The editor takes "http:\\" for "http://" as well.
    if (address.startsWith(QLatin1String("http:\\\\"))) address.replace(0, 7, QStringLiteral("http://"));
    // StrictMode makes a malformed address invalid rather than repaired, and IsWebAddress then
    // refuses it.
    const QUrl url(address, QUrl::StrictMode);
    if (IsWebAddress(url)) QDesktopServices::openUrl(url);
}

void xTagInfo_ui::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawFrame(painter, frame_, rect());
    if (!clip_) return;
    // The picture area lies inside the border and above the title band, so the picture is
    // stretched to whatever size setClip gave the popup.
    const QRect inner(QPoint(kBorder, kBorder), QPoint(width() - 10, height() - 10 - kTitleBand));
    const QImage picture = clip_->getTagImage();
    if (!picture.isNull() && inner.isValid()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(inner, picture);
    }
    // The title band lies between 25 and 11 pixels above the bottom edge.
    const QRect band(QPoint(10, height() - 25), QPoint(width() - 11, height() - 11));
    painter.setPen(Qt::white);
    // A title wider than the popup less 20 pixels ends in an ellipsis.
    const QString title = painter.fontMetrics().elidedText(clip_->getTitle(), Qt::ElideRight, width() - 20);
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, title);
}
