/*
 * Edits a subtitle's source, font, colours and position, and picks the audio stream. setConfig
 * copies the SubtitleConfig into config_ and loads every control from it. getConfig starts from
 * that copy and overwrites only the fields the controls own, so the path and any field without a
 * control pass through. Colours travel as packed 32-bit values, and font sizes convert between
 * points and the font height through the screen's vertical pixels per inch. A chosen file and an
 * inner stream exclude each other.
 */
#include "creator/ui/dialogs/subtitle/xSubTitle_ui.h"

#include <ui_xSubTitle_ui.h>  // generated from the form

#include <QSignalBlocker>

#include <algorithm>

#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xIMainWindow.h"
#include "platform/Win32.h"

namespace {

// The screen's vertical pixels per inch, as the subtitle filter reads it.
int PixelsPerInchY() {
    // GetDC(nullptr) gives the whole screen's context, which is released straight after the
    // reading.
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

// The main window's last open folder; empty without a main window.
QString MainWindowFolder() {
    const LumoApplication* app = LumoApplication::instance();
    // No application, no main window, or a main window that is not an xIMainWindow all give an
    // empty folder.
    const auto* main = app ? dynamic_cast<const xIMainWindow*>(app->mainWindow) : nullptr;
    return main ? main->lastOpenFolder() : QString();
}

}  // namespace

xSubTitle_ui::xSubTitle_ui(QWidget* parent) : xBaseDialog(parent) {
    ui = std::make_unique<Ui::xSubTitleClass_ui>();
    ui->setupUi(this);
    showLogoAndTitle(tr("Set Subtitle"));
    ui->btnB->setImages(QStringLiteral("images/btnBold_c.png"), QStringLiteral("images/btnBold.png"),
                        QStringLiteral("images/btnBold_h.png"));
    ui->btnI->setImages(QStringLiteral("images/btnItalic_c.png"), QStringLiteral("images/btnItalic.png"),
                        QStringLiteral("images/btnItalic_h.png"));
    ui->btnU->setImages(QStringLiteral("images/btnUnderline_c.png"), QStringLiteral("images/btnUnderline.png"),
                        QStringLiteral("images/btnUnderline_h.png"));
    connect(ui->cbxInnerSub, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &xSubTitle_ui::slot_currentInnerIndexChanged);
    connect(ui->cbxOutline, &QCheckBox::toggled, this, &xSubTitle_ui::slot_outline_checked);
    connect(ui->btnOutlineColor, &xColorBtn::sig_colorChanged, this, &xSubTitle_ui::slot_outlineColorChanged);
}

xSubTitle_ui::~xSubTitle_ui() = default;

uint32_t xSubTitle_ui::packColor(const QColor& c) {
    // Red takes the low byte and alpha the high one: opaque red (255,0,0,255) packs to 0xFF0000FF.
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16 | uint32_t(c.alpha()) << 24;
}

QColor xSubTitle_ui::unpackColor(uint32_t packed) {
    // The inverse of packColor; 0x00FFFFFF unpacks to white with alpha 0, which setConfig reads as
    // no outline.
    return QColor(int(packed & 0xFF), int(packed >> 8 & 0xFF), int(packed >> 16 & 0xFF), int(packed >> 24 & 0xFF));
}

void xSubTitle_ui::setConfig(const SubtitleConfig& config, const QStringList& innerNames, const AudioConfig& audio,
                             const QStringList& audioNames) {
    config_ = config;
    audioStream_ = audio.audioStream;
    volume_ = audio.volume;

    {
        // Blocked so the index change does not run slot_currentInnerIndexChanged, which would
        // clear the path just copied into config_.
        const QSignalBlocker blocker(ui->cbxInnerSub);
        ui->cbxInnerSub->clear();
        ui->cbxInnerSub->addItem(tr("Hide inner subtitle"));
        ui->cbxInnerSub->addItems(innerNames);
        const int inner = config.innerStream;
        // Entry 0 is the hide item and stream i sits at i + 1; a stream outside the names selects
        // hide.
        ui->cbxInnerSub->setCurrentIndex(inner >= 0 && inner < innerNames.size() ? inner + 1 : 0);
    }
    if (!config.path.empty()) ui->edit->setText(QString::fromStdU16String(config.path));

    // The face name ends at its first zero, or at the end of the array when it has none.
    const auto face = std::find(std::begin(config.font.lfFaceName), std::end(config.font.lfFaceName), u'\0');
    ui->fontComboBox->setCurrentFont(
        QFont(QString::fromUtf16(config.font.lfFaceName, face - std::begin(config.font.lfFaceName))));

    // MulDiv multiplies, then divides with rounding. Height -32 at 96 dpi gives -24 and so the
    // size "24"; a size missing from the list is appended.
    const int points = MulDiv(config.font.lfHeight, 72, PixelsPerInchY());
    const QString size = QString::number(-points);
    int entry = ui->cbxFontSize->findText(size, Qt::MatchExactly);
    if (entry < 0) {
        ui->cbxFontSize->addItem(size);
        entry = ui->cbxFontSize->count() - 1;
    }
    ui->cbxFontSize->setCurrentIndex(entry);

    // Weights above 699 count as bold; getConfig writes back 700 or 600.
    ui->btnB->setChecked(config.font.lfWeight > 699);
    ui->btnI->setChecked(config.font.lfItalic != 0);
    ui->btnU->setChecked(config.font.lfUnderline != 0);
    ui->btnFontColor->setColor(unpackColor(uint32_t(config.textColor)));
    ui->btnOutlineColor->setColor(unpackColor(uint32_t(config.outlineColor)));
    {
        const QSignalBlocker blocker(ui->cbxOutline);
        // Blocked so slot_outline_checked does not replace the outline colour just loaded with
        // plain white.
        ui->cbxOutline->setChecked(unpackColor(uint32_t(config.outlineColor)).alpha() != 0);
    }
    // Alignment 2 selects entry 1 and any other value entry 0; getConfig writes back 2 or 8.
    ui->cbxPos->setCurrentIndex(config.alignment == 2 ? 1 : 0);
    ui->spinBox->setValue(config.offset);

    ui->cbx_audio->clear();
    // Without audio names the list shows a single None entry, and getConfig then reports stream 0.
    if (audioNames.isEmpty()) {
        ui->cbx_audio->addItem(tr("None"));
    } else {
        ui->cbx_audio->addItems(audioNames);
        if (audio.audioStream >= 0) ui->cbx_audio->setCurrentIndex(audio.audioStream);
    }
    update();
}

void xSubTitle_ui::getConfig(SubtitleConfig& config, AudioConfig& audio) const {
    SubtitleConfig out = config_;
    // The hide entry gives -1.
    out.innerStream = ui->cbxInnerSub->currentIndex() - 1;
    out.textColor = int32_t(packColor(ui->btnFontColor->color()));
    // Without an outline the colour is transparent white, which setConfig reads back as unchecked.
    out.outlineColor = ui->cbxOutline->isChecked() ? int32_t(packColor(ui->btnOutlineColor->color())) : 0x00FFFFFF;
    out.offset = ui->spinBox->value();
    out.font.lfWeight = ui->btnB->isChecked() ? 700 : 600;
    out.font.lfItalic = ui->btnI->isChecked() ? 1 : 0;
    out.font.lfUnderline = ui->btnU->isChecked() ? 1 : 0;
    // The family is cut to 31 code units and the array is zeroed first, so the copied name is
    // followed by zeros.
    const std::u16string family = ui->fontComboBox->currentFont().family().left(31).toStdU16String();
    std::fill(std::begin(out.font.lfFaceName), std::end(out.font.lfFaceName), u'\0');
    std::copy(family.begin(), family.end(), out.font.lfFaceName);
    out.alignment = ui->cbxPos->currentIndex() > 0 ? 2 : 8;
    // The inverse of setConfig's conversion: size 24 at 96 dpi gives -32.
    out.font.lfHeight = -MulDiv(ui->cbxFontSize->currentText().toInt(), PixelsPerInchY(), 72);
    config = out;
    // An empty list's index of -1 becomes 0.
    audio.audioStream = std::max(ui->cbx_audio->currentIndex(), 0);
    audio.volume = volume_;
}

void xSubTitle_ui::on_btnSelectDir_clicked() {
    // Patterns separated by spaces, as Qt's file dialog reads them.
    const QString file = lumo::getOpenFileName(this, tr("Select subtitle file"), MainWindowFolder(),
                                               tr("subtitle file(*.srt *.ass *.ssa *.sub *.idx *.smi *.txt)"));
    if (file.isEmpty()) return;
    config_.path = file.toStdU16String();
    ui->edit->setText(file);
    // Index 0 is the hide entry, for which slot_currentInnerIndexChanged keeps the path, so
    // choosing a file turns the inner stream off.
    ui->cbxInnerSub->setCurrentIndex(0);
    config_.innerStream = -1;
}

void xSubTitle_ui::on_btnRemove_clicked() {
    ui->edit->clear();
    config_.path.clear();
}

void xSubTitle_ui::slot_currentInnerIndexChanged(int index) {
    // Picking an inner stream drops any chosen file; the hide entry leaves it.
    if (index <= 0) return;
    ui->edit->clear();
    config_.path.clear();
}

void xSubTitle_ui::slot_outline_checked(bool checked) {
    // Checking gives opaque white and unchecking gives transparent white.
    ui->btnOutlineColor->setColor(QColor(255, 255, 255, checked ? 255 : 0));
}

void xSubTitle_ui::slot_outlineColorChanged(QColor) {
    // Blocked so ticking the box does not reset the chosen colour to white through
    // slot_outline_checked.
    const QSignalBlocker blocker(ui->cbxOutline);
    ui->cbxOutline->setChecked(true);
}

void xSubTitle_ui::slot_currentFontChanged(QFont) {}
void xSubTitle_ui::slot_currentAudioIndexChanged(int) {}
void xSubTitle_ui::slot_currentPosChanged(int) {}
void xSubTitle_ui::slot_currentFontSizeChanged(int) {}

void xSubTitle_ui::on_btnOK_clicked() { accept(); }

void xSubTitle_ui::on_btnCancel_2_clicked() { reject(); }
