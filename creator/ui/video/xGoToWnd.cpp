/*
 * Backs the time label under the video and the go-to popup. The label flips a flag on each press
 * and emits it. The popup splits a time into hour, minute, second and millisecond fields and reads
 * them back into one value. On Go it hides itself and emits that value. It is drawn from a
 * background image under an opacity effect whose level is exposed as a property.
 */
#include "creator/ui/video/xGoToWnd.h"

#include <QGraphicsOpacityEffect>
#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>

#include <ui_xGoToWnd.h>  // generated from the form

namespace {

// setTime splits a time by these two units; for example t = 25*kHour + 3*kMinute shows hour 01 (25
// mod 24) and minute 03.
constexpr XREFTIME kHour = 36'000'000'000;
constexpr XREFTIME kMinute = 600'000'000;

// Zero-pads to the given width: 7 at width 2 gives "07", 5 at width 3 gives "005".
QString TwoDigits(XREFTIME n, int width) { return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')); }

}  // namespace

xTLWnd::xTLWnd(QWidget* parent) : QLabel(parent) {}

void xTLWnd::mousePressEvent(QMouseEvent* event) {
    // Flipped before the emit, so the first press sends true and the next sends false.
    clicked_ = !clicked_;
    emit clicked(clicked_);
    // Accepted so the press does not propagate to the parent.
    event->accept();
}

xGoToWnd::xGoToWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::xGoToWndClass>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    opacityEffect_ = new QGraphicsOpacityEffect(this);  // owned by the popup
    opacityEffect_->setOpacity(kOpacity);
    setGraphicsEffect(opacityEffect_);
    // Each field takes whole numbers up to its unit's limit: 23, 59, 59 and 999.
    ui->le_hour->setValidator(new QIntValidator(0, 23, ui->le_hour));
    auto* sixty = new QIntValidator(0, 59, this);
    ui->le_minute->setValidator(sixty);
    ui->le_second->setValidator(sixty);
    ui->le_ms->setValidator(new QIntValidator(0, 999, ui->le_ms));
    background_.load(QStringLiteral("images/wnd_goto_bk.png"));
    // Sized to the background image when it loads; otherwise the form's size stays.
    if (!background_.isNull()) setGeometry(QRect(pos(), background_.size()));
}

xGoToWnd::~xGoToWnd() = default;

qreal xGoToWnd::opacity() const { return opacityEffect_->opacity(); }

void xGoToWnd::setOpacity(qreal opacity) { opacityEffect_->setOpacity(opacity); }

void xGoToWnd::setTime(XREFTIME t) {
    ui->le_hour->setText(TwoDigits((t / kHour) % 24, 2));
    ui->le_minute->setText(TwoDigits((t % kHour) / kMinute % 60, 2));
    ui->le_second->setText(TwoDigits((t % kMinute) / XREFTIME_PER_SECOND % 60, 2));
    ui->le_ms->setText(TwoDigits((t % XREFTIME_PER_SECOND) / XREFTIME_PER_MILLISECOND % 1000, 3));
}

XREFTIME xGoToWnd::time() const {
    // An empty field converts to 0. Example: 01:02:03.045 gives 3723 seconds plus 45 milliseconds,
    // in XREFTIME units.
    const XREFTIME h = ui->le_hour->text().toInt();
    const XREFTIME m = ui->le_minute->text().toInt();
    const XREFTIME s = ui->le_second->text().toInt();
    XREFTIME ms = ui->le_ms->text().toInt();
    if (ms < 0) ms = 0;
    return ((h * 60 + m) * 60 + s) * XREFTIME_PER_SECOND + ms * XREFTIME_PER_MILLISECOND;
}

void xGoToWnd::placeAbove(const QWidget* label) {
    const QWidget* panel = parentWidget();
    if (!panel || !label) return;
    // The label's top-left is mapped through global coordinates into the parent's, then raised by
    // kRaise; move() places the popup in that parent's coordinates.
    move(panel->mapFromGlobal(label->mapToGlobal(QPoint(0, 0))) - QPoint(0, kRaise));
}

void xGoToWnd::on_btnGo_clicked() {
    // Read before hide(), and receivers of sig_go get the value with the popup already hidden.
    const XREFTIME t = time();
    hide();
    emit sig_go(t);
}

void xGoToWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, background_);
}

void xGoToWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus goes to the hour field so typing can start as soon as the popup shows.
    ui->le_hour->setFocus();
}
