/*
 * Runs the translucent player strip over the video. Button clicks become request signals, and the
 * panel's status signals come back to swap the play and pause buttons and to enable or disable the
 * transport buttons. The slider's valueChanged is forwarded as the volume request, so setVolume,
 * mute and unmute all reach the player the same way, but only when the value really changes. The
 * parent panel moves, shows and hides the strip through place, showOver and hideUnlessUnder.
 * Painting stretches one background image as a nine-patch.
 */
#include "creator/ui/video/xTools_ui.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <ui_xTools_ui.h>  // generated from the form
#include "creator/core/desktop/StyleSheets.h"

namespace {

// Draws `image` over `target` keeping its `border`-pixel edges: corners
// unscaled, edges stretched along the sides, the inside stretched over the
// inside.
void DrawNinePatch(QPainter& painter, const QRect& target, const QImage& image, int border) {
    // When the image fails to load it is null, and nothing is painted on the translucent
    // background.
    if (image.isNull()) return;
    const int b = border;
    const int w = image.width(), h = image.height();
    const int tw = target.width(), th = target.height();
    const int x0 = target.left(), y0 = target.top();
    // Example: a 40x40 image with b = 6 has a 28x28 inside, and a 300x50 target has a 288x38
    // inside, so the inside is stretched about ten times across and 1.4 times down.
    const int sw = w - 2 * b, sh = h - 2 * b;    // the image's inner size
    const int iw = tw - 2 * b, ih = th - 2 * b;  // the target's inner size
    struct Piece {
        QRect to, from;
    };
    const Piece pieces[] = {
        {{x0, y0, b, b}, {0, 0, b, b}},
        {{x0 + tw - b, y0, b, b}, {w - b, 0, b, b}},
        {{x0, y0 + th - b, b, b}, {0, h - b, b, b}},
        {{x0 + tw - b, y0 + th - b, b, b}, {w - b, h - b, b, b}},
        {{x0 + b, y0, iw, b}, {b, 0, sw, b}},
        {{x0 + b, y0 + th - b, iw, b}, {b, h - b, sw, b}},
        {{x0, y0 + b, b, ih}, {0, b, b, sh}},
        {{x0 + tw - b, y0 + b, b, ih}, {w - b, b, b, sh}},
        {{x0 + b, y0 + b, iw, ih}, {b, b, sw, sh}},
    };
    // When the target is narrower or shorter than 2*b, the edge and inside pieces get a zero or
    // negative size and are skipped. Only the corners are drawn then, and they overlap.
    for (const Piece& piece : pieces)
        if (piece.to.width() > 0 && piece.to.height() > 0 && piece.from.width() > 0 && piece.from.height() > 0)
            painter.drawImage(piece.to, image, piece.from);
}

}  // namespace

xTools_ui::xTools_ui(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::xToolsClass>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the strip
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
    background_.load(QStringLiteral("images/main_border.png"));
    // Nothing is playing at first, so only the play button shows. After that, updatePlayButtons
    // keeps exactly one of the two visible.
    ui->btnPause->hide();
    ui->btnMute->setStyleSheet(styleSheetMute2);
    connect(ui->soundSlider, &QSlider::valueChanged, this, &xTools_ui::sig_voiceValueChanged);
}

xTools_ui::~xTools_ui() = default;

void xTools_ui::retranslate() { ui->retranslateUi(this); }

void xTools_ui::setVolume(int volume) { ui->soundSlider->setValue(volume); }

int xTools_ui::volume() const { return ui->soundSlider->value(); }

qreal xTools_ui::opacity() const { return opacityEffect_->opacity(); }

void xTools_ui::setOpacity(qreal opacity) { opacityEffect_->setOpacity(opacity); }

void xTools_ui::place(const QWidget* bar) {
    const QWidget* panel = parentWidget();
    if (!panel || !bar) return;
    const int barTop = panel->mapFromGlobal(bar->mapToGlobal(QPoint(0, 0))).y();
    // Example: in a 622-pixel-wide panel, a 300x40 strip over a bar whose top is at y = 350 moves
    // to (161, 290).
    move((panel->width() - width()) / 2, barTop - height() - kGapAboveBar);
}

void xTools_ui::showOver(const QWidget* bar) {
    // A strip that is already visible is not moved again, so it stays put while the mouse moves
    // over the video.
    if (!isHidden()) return;
    place(bar);
    raise();
    show();
}

bool xTools_ui::covers(const QPoint& global) const {
    if (!isVisible()) return false;
    // The top-most widget under the point decides: another overlay or the video there means the
    // point is not covered. The plain rectangle test applies only when no widget is found there.
    if (const QWidget* at = QApplication::widgetAt(global)) return at == this || isAncestorOf(at);
    return rect().contains(mapFromGlobal(global));
}

void xTools_ui::hideUnlessUnder(const QPoint& global) {
    if (!covers(global)) hide();
}

void xTools_ui::setPlayerButtonsEnabled(bool enabled) {
    for (QWidget* button : {ui->btnPlay, ui->btnForward5, ui->btnBack5, ui->btnPreFrame, ui->btnNextFrame})
        button->setEnabled(enabled);
}

void xTools_ui::slot_engine_statusChanged(E_ENGINE_STATES state) {
    if (state == ENGINE_STOP) {
        setPlayerButtonsEnabled(true);
    } else if (state == ENGINE_TRANSCODING || state == ENGINE_PAUSE) {
        setPlayerButtonsEnabled(false);
    }
}

void xTools_ui::slot_previewStatusChanged(int status) {
    setPlayerButtonsEnabled(true);
    // 2 is the panel's kPlaying; its kPaused and kNoPreviewYet both count as not playing.
    playing_ = status == 2;
    updatePlayButtons();
}

void xTools_ui::updatePlayButtons() {
    ui->btnPause->setVisible(playing_);
    ui->btnPlay->setVisible(!playing_);
}

// Both buttons ask for the opposite of the last reported status, whichever one is pressed.
// playing_ changes only when the panel reports back.
void xTools_ui::on_btnPlay_clicked() { emit sig_playPause(!playing_); }

void xTools_ui::on_btnPause_clicked() { emit sig_playPause(!playing_); }

// The left-most button jumps back, the right-most forward.
void xTools_ui::on_btnForward5_clicked() { emit sig_Forward(-3); }

void xTools_ui::on_btnBack5_clicked() { emit sig_Forward(3); }

void xTools_ui::on_btnPreFrame_clicked() { emit sig_FrameStep(-1); }

void xTools_ui::on_btnNextFrame_clicked() { emit sig_FrameStep(1); }

void xTools_ui::on_btnOpen_clicked() { emit sig_import(); }

void xTools_ui::on_btnMute_clicked() {
    muted_ = !muted_;
    if (muted_) {
        ui->btnMute->setStyleSheet(styleSheetMute);
        // The value is saved before it is zeroed. setValue(0) goes through valueChanged, so the
        // player gets the slider's minimum, and the disabled slider cannot be moved while muted.
        savedVolume_ = ui->soundSlider->value();
        ui->soundSlider->setValue(0);  // the minimum makes it 1, the quietest
        ui->soundSlider->setEnabled(false);
    } else {
        ui->btnMute->setStyleSheet(styleSheetMute2);
        ui->soundSlider->setEnabled(true);
        // Restoring the saved value emits valueChanged again, which sets the player's volume back.
        ui->soundSlider->setValue(savedVolume_);
    }
}

void xTools_ui::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawNinePatch(painter, rect(), background_, kBorder);
}
