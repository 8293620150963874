/*
 * Builds the conversion settings dialog. fillPresetLists loads the encoder, size and bit rate
 * lists from the preset "JRF", and each change of encoder rebuilds the speed list from the
 * transcode core. The mode buttons run applyMode: modes 0 to 2 select a fixed row of kModes and
 * lock those lists, while any other mode is custom and unlocks them. loadSettings and saveSettings
 * move the entries to and from xSettings, matching translated entries by their untranslated item
 * data. fillTranscodeConfig turns the current entries into numbers, and showEvent records the
 * state that Cancel restores.
 */
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "creator/core/formats/xConfigManager.h"
#include "creator/core/formats/xSettings.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

constexpr char kContext[] = "xParameterEx_ui";
// Qt::UserRole is the role addItem stores its data under, so the untranslated text stored by
// addTranslated is found here.
constexpr int kSourceRole = Qt::UserRole;
const char* const kUnchange = QT_TRANSLATE_NOOP("xParameterEx_ui", "unchange");
// The core's speed names (EncoderSpeedsOf), marked here for the catalogues:
// the list shows them translated in this dialog's context.
[[maybe_unused]] constexpr const char* kSpeedTexts[] = {
    QT_TRANSLATE_NOOP("xParameterEx_ui", "Ultra"),     QT_TRANSLATE_NOOP("xParameterEx_ui", "Super"),
    QT_TRANSLATE_NOOP("xParameterEx_ui", "Very fast"), QT_TRANSLATE_NOOP("xParameterEx_ui", "Faster"),
    QT_TRANSLATE_NOOP("xParameterEx_ui", "Fast"),      QT_TRANSLATE_NOOP("xParameterEx_ui", "Medium"),
    QT_TRANSLATE_NOOP("xParameterEx_ui", "Slow"),      QT_TRANSLATE_NOOP("xParameterEx_ui", "Slower"),
};

struct ModeRow {
    const char* resolution;
    const char* encoder;
    const char* videoBitrate;
    const char* audioBitrate;
};
// Indexed by mode: 0, 1 and 2 match the FullHD, HD and SD buttons in applyMode. The texts are
// matched through setComboText, which appends any that the lists lack.
constexpr ModeRow kModes[] = {
    {"1920x1080", "H264+OGG", "1536Kbps", "128Kbps"},
    {"1280x720", "H264+OGG", "1024Kbps", "128Kbps"},
    {"720x406", "H264+OGG", "768Kbps", "128Kbps"},
};

// "1536Kbps" gives 1536000; an empty text, a negative or non-finite one or
// one beyond an int32 of bit/s 0.
int32_t BitrateOf(const QString& text) {
    QString number = text;
    number.remove(QStringLiteral("Kbps"), Qt::CaseInsensitive);
    const double kbps = number.toDouble();
    // The range is checked before the cast because converting a double outside the int32 range is
    // undefined.
    if (!std::isfinite(kbps) || kbps < 0 || kbps * 1000 > double(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(kbps * 1000);
}

// A bit rate config.ini may name: a positive number of Kbps within BitrateOf.
bool IsBitrateText(const QString& text) {
    // The pattern rejects signs, spaces and a missing suffix; BitrateOf then rejects "0Kbps" and
    // values past int32, such as "3000000Kbps".
    static const QRegularExpression form(QStringLiteral("^[0-9]+(\\.[0-9]+)?Kbps$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(text).hasMatch() && BitrateOf(text) > 0;
}

// "<width>x<height>" with both sides from 1 to 65535.
bool IsResolutionText(const QString& text) {
    // Only a lower-case x separates the sides: "1280X720" stays a single part and fails.
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt accepts a leading plus, so "+1280x720" is refused here; an empty side, as in
        // "x720", fails to convert.
        if (!ok || value < 1 || value > 65535 || part.startsWith(QLatin1Char('+'))) return false;
    }
    return true;
}

// A missing part, or one that is not a number, gives 0.
int32_t DecimalOr0(const QStringList& parts, int at) { return at < parts.size() ? parts[at].toInt() : 0; }

void SetTextColours(QWidget* widget, QPalette::ColorRole role, const QColor& normal, const QColor& disabled) {
    QPalette colours = widget->palette();
    // Active and Inactive get the same colour, so the text does not change when the window loses
    // focus.
    colours.setColor(QPalette::Active, role, normal);
    colours.setColor(QPalette::Inactive, role, normal);
    colours.setColor(QPalette::Disabled, role, disabled);
    widget->setPalette(colours);
}

}  // namespace

xParameterEx_ui::xParameterEx_ui(QWidget* parent, const xConfigManager* presets)
    : xBaseDialog(parent), presets_(presets) {
    ui.setupUi(this);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(60, 60, 60));
    setPalette(colours);
    colourWidgets();
    showLogoAndTitle(tr("Setting"));
    // The lambdas hand the slots the text of the newly current entry.
    connect(ui.cbx_resolution, &QComboBox::currentIndexChanged, this,
            [this] { slot_resolution_Changed(ui.cbx_resolution->currentText()); });
    connect(ui.cbx_encode, &QComboBox::currentIndexChanged, this,
            [this] { slot_encode_Changed(ui.cbx_encode->currentText()); });
    connect(ui.cbx_speed, &QComboBox::currentIndexChanged, this,
            [this] { slot_speed_Changed(ui.cbx_speed->currentText()); });
    // All four buttons share one slot, which tells them apart by sender; setChecked does not emit
    // clicked, so only clicks reach it.
    for (QRadioButton* button : {ui.btnFullHD, ui.btnHD, ui.btnSD, ui.btnCustom})
        connect(button, &QRadioButton::clicked, this, &xParameterEx_ui::slot_modelCheckedChanged);
    ui.cbx_KeepAspect->setChecked(true);
    ui.cbx_LosslessTrans->setChecked(false);
    // Runs after the connections, so filling the encoder list triggers slot_encode_Changed and the
    // speed list follows the first encoder.
    fillPresetLists();
}

void xParameterEx_ui::colourWidgets() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui.label_3, ui.label_4, ui.label_5, ui.label_6, ui.label_7, ui.label_8,
                                         ui.cbx_KeepAspect, ui.cbx_LosslessTrans, ui.checkExportJRP})
        SetTextColours(w, QPalette::WindowText, QColor(60, 60, 60), QColor(120, 120, 120));
    for (QComboBox* box :
         {ui.cbx_resolution, ui.cbx_encode, ui.cbx_video_bitrate, ui.cbx_audio_bitrate, ui.cbx_speed}) {
        // Both roles are set so a box's text keeps the colour whether it is drawn as text or as
        // button text.
        SetTextColours(box, QPalette::Text, Qt::white, QColor(200, 200, 200));
        SetTextColours(box, QPalette::ButtonText, Qt::white, QColor(200, 200, 200));
    }
}

void xParameterEx_ui::addTranslated(QComboBox* box, const char* source) {
    // Example: with a translation loaded, the entry "unchange" shows the translated word and keeps
    // "unchange" as its data.
    box->addItem(QCoreApplication::translate(kContext, source), QString::fromLatin1(source));
}

QString xParameterEx_ui::storedText(const QComboBox* box) {
    const QVariant source = box->currentData(kSourceRole);
    // Entries added without data, such as the preset's sizes and bit rates, give their shown text.
    return source.isValid() ? source.toString() : box->currentText();
}

int xParameterEx_ui::findComboText(const QComboBox* box, const QString& text) {
    for (int i = 0; i < box->count(); ++i) {
        const QVariant source = box->itemData(i, kSourceRole);
        // Matching either text lets a value read from config.ini find its entry whatever the
        // interface language.
        if (box->itemText(i) == text || (source.isValid() && source.toString() == text)) return i;
    }
    return -1;
}

void xParameterEx_ui::setComboText(QComboBox* box, const QString& text) {
    // Empty text leaves the current entry. Appending brings back a value that is not in the list,
    // and on the encoder list the new current entry rebuilds the speeds.
    if (text.isEmpty()) return;
    if (const int at = findComboText(box, text); at >= 0) {
        box->setCurrentIndex(at);
        return;
    }
    box->addItem(text);
    box->setCurrentIndex(box->count() - 1);
}

void xParameterEx_ui::fillPresetLists() {
    FORMAT_PRESET preset;
    const xConfigManager* store = presets_ != nullptr ? presets_ : xConfigManager::instance();
    // Without the preset, the lists keep what the form holds and no mode button is checked here.
    if (!store->getPreset(QStringLiteral("JRF"), &preset)) return;
    // setChecked does not emit clicked, so this does not run applyMode and mode_ keeps its value.
    ui.btnHD->setChecked(true);
    ui.cbx_encode->clear();
    ui.cbx_encode->addItems(preset.encode);
    ui.cbx_resolution->clear();
    addTranslated(ui.cbx_resolution, kUnchange);
    // "unchange" sits at index 0. slot_resolution_Changed disables the aspect lock for that entry,
    // and fillTranscodeConfig leaves width and height at 0 for it.
    ui.cbx_resolution->addItems(preset.resolutions);
    ui.cbx_video_bitrate->clear();
    for (const QString& text : preset.vbitrate) {
        const int value = text.toInt();
        // Preset values are in bit/s and divided as integers: "1536000" gives "1536Kbps" and
        // "1500" gives "1Kbps"; zero or unreadable values are skipped.
        if (value != 0) ui.cbx_video_bitrate->addItem(QString::number(value / 1000) + QStringLiteral("Kbps"));
    }
    ui.cbx_audio_bitrate->clear();
    for (const QString& text : preset.abitrate) {
        if (text.toInt() == 0) continue;
        // Audio values are rounded to whole Kbps rather than cut off: "128000" gives "128Kbps".
        ui.cbx_audio_bitrate->addItem(QString::number(text.toDouble() / 1000, 'f', 0) + QStringLiteral("Kbps"));
    }
}

void xParameterEx_ui::slot_encode_Changed(const QString& text) {
    ui.cbx_speed->clear();
    // The speed names are translated in this dialog's context.
    const EncoderSpeeds speeds = EncoderSpeedsOf(VideoEncoderFromString(text.toStdU16String()));
    // Each name comes from the core and is shown translated, with the name kept as its data.
    // standard picks the current speed, and an encoder with no speeds leaves the list empty.
    for (int32_t i = 0; i < speeds.count; ++i) addTranslated(ui.cbx_speed, speeds.names[i]);
    if (speeds.count > 0) ui.cbx_speed->setCurrentIndex(speeds.standard);
}

void xParameterEx_ui::slot_resolution_Changed(const QString&) {
    ui.cbx_KeepAspect->setChecked(true);
    // Any change of resolution ticks the lock again; it can be unticked only for a real size.
    ui.cbx_KeepAspect->setEnabled(ui.cbx_resolution->currentIndex() != 0);
}

void xParameterEx_ui::slot_speed_Changed(const QString&) {}

void xParameterEx_ui::applyMode(int mode) {
    mode_ = mode;
    QRadioButton* button = ui.btnCustom;
    // Modes 0 to 2 set the four lists from kModes and lock them and the aspect box, while the
    // speed list stays enabled. Setting the encoder also rebuilds the speeds.
    if (mode >= 0 && mode <= 2) {
        const ModeRow& row = kModes[mode];
        setComboText(ui.cbx_resolution, QString::fromLatin1(row.resolution));
        setComboText(ui.cbx_encode, QString::fromLatin1(row.encoder));
        setComboText(ui.cbx_video_bitrate, QString::fromLatin1(row.videoBitrate));
        setComboText(ui.cbx_audio_bitrate, QString::fromLatin1(row.audioBitrate));
        ui.cbx_KeepAspect->setChecked(true);
        for (QWidget* w : std::initializer_list<QWidget*>{ui.cbx_resolution, ui.cbx_encode, ui.cbx_video_bitrate,
                                                          ui.cbx_audio_bitrate, ui.cbx_KeepAspect})
            w->setEnabled(false);
        button = mode == 0 ? ui.btnFullHD : mode == 1 ? ui.btnHD : ui.btnSD;
    } else {
        // Any mode outside 0 to 2 is stored as 3, so a stray value from config.ini becomes custom.
        mode_ = 3;
        ui.cbx_resolution->setEnabled(true);
        ui.cbx_resolution->setCurrentIndex(0);
        for (QWidget* w : std::initializer_list<QWidget*>{ui.cbx_encode, ui.cbx_video_bitrate, ui.cbx_audio_bitrate,
                                                          ui.cbx_speed, ui.cbx_KeepAspect})
            w->setEnabled(true);
        // "unchange" keeps the aspect lock checked and disabled.
        slot_resolution_Changed(ui.cbx_resolution->currentText());
    }
    // The button is checked with its signals blocked, so a mode that comes from settings or from
    // Cancel moves the radio without telling the button's listeners.
    const bool blocked = button->blockSignals(true);
    button->setChecked(true);
    button->blockSignals(blocked);
}

void xParameterEx_ui::slot_modelCheckedChanged(bool) {
    const QObject* from = sender();
    // A sender that is none of the first three buttons means custom.
    const int mode = from == ui.btnFullHD ? 0 : from == ui.btnHD ? 1 : from == ui.btnSD ? 2 : 3;
    applyMode(mode);
}

void xParameterEx_ui::on_cbx_LosslessTrans_stateChanged(int state) { emit sig_LosslessTransOpen(state == Qt::Checked); }

void xParameterEx_ui::on_checkExportJRP_stateChanged(int state) { emit sig_exportJRP(state == Qt::Checked); }

void xParameterEx_ui::saveSettings(xSettings& settings) const {
    // The encoder and the bit rates are saved as shown, since they carry no data; resolution and
    // speed keep their untranslated text.
    settings.setEncoder(ui.cbx_encode->currentText());
    settings.setResolution(storedText(ui.cbx_resolution));
    settings.setSpeed(storedText(ui.cbx_speed));
    settings.setVideoBitrate(ui.cbx_video_bitrate->currentText());
    settings.setAudioBitrate(ui.cbx_audio_bitrate->currentText());
    settings.setAspectLock(ui.cbx_KeepAspect->isChecked());
    settings.setExportJrp(ui.checkExportJRP->isChecked());
    settings.setLossless(ui.cbx_LosslessTrans->isChecked());
    settings.setMode(mode_);
}

void xParameterEx_ui::loadSettings(const xSettings& settings) {
    // A value the lists cannot use counts as absent: the entry stays.
    const auto listed = [](const QComboBox* box, const QString& value) { return findComboText(box, value) >= 0; };
    const auto either = [&](const QComboBox* box, const QString& value, bool (*valid)(const QString&)) {
        return listed(box, value) || valid(value) ? value : QString();
    };
    // The encoder goes first because its change rebuilds the speed list, and the saved speed is
    // then matched against that list.
    setComboText(ui.cbx_encode, settings.encoder());
    // A size or bit rate that is not listed but well formed, such as "640x360", is appended; a
    // malformed one becomes empty and leaves the current entry.
    setComboText(ui.cbx_resolution, either(ui.cbx_resolution, settings.resolution(), IsResolutionText));
    // Only the encoder's own speeds: another entry would give it a speed it has not.
    const QString speed = settings.speed();
    setComboText(ui.cbx_speed, listed(ui.cbx_speed, speed) ? speed : QString());
    setComboText(ui.cbx_video_bitrate, either(ui.cbx_video_bitrate, settings.videoBitrate(), IsBitrateText));
    setComboText(ui.cbx_audio_bitrate, either(ui.cbx_audio_bitrate, settings.audioBitrate(), IsBitrateText));
    ui.cbx_KeepAspect->setChecked(settings.aspectLock());
    // The two options reach their listeners also when loading leaves the box as it was.
    const bool exportBefore = ui.checkExportJRP->isChecked();
    const bool losslessBefore = ui.cbx_LosslessTrans->isChecked();
    ui.checkExportJRP->setChecked(settings.exportJrp());
    ui.cbx_LosslessTrans->setChecked(settings.lossless());
    // setChecked emits stateChanged only on a change, which forwards the signal; these lines emit
    // it directly when nothing changed, so each listener hears once per load.
    if (ui.checkExportJRP->isChecked() == exportBefore) emit sig_exportJRP(exportBefore);
    if (ui.cbx_LosslessTrans->isChecked() == losslessBefore) emit sig_LosslessTransOpen(losslessBefore);
    // applyMode runs last, so a fixed mode's kModes row replaces the lists just loaded.
    applyMode(settings.mode());
}

void xParameterEx_ui::fillTranscodeConfig(TRANSCODE_CONFIG* config) const {
    if (config == nullptr) return;
    const std::u16string encoder = ui.cbx_encode->currentText().toStdU16String();
    config->container = 19;
    const E_V_CODEC video = VideoEncoderFromString(encoder);
    config->videoCodec = video;
    // The speed is the list position offset by the encoder's firstSpeed.
    config->speed = ui.cbx_speed->currentIndex() + EncoderSpeedsOf(video).firstSpeed;
    config->width = 0;
    config->height = 0;
    // Width and height stay 0 for an unrecognised encoder or the index-0 entry; "1280x720" gives
    // 1280 and 720.
    if (video != E_V_NOT_RECOGNISED && ui.cbx_resolution->currentIndex() != 0) {
        const QStringList parts = ui.cbx_resolution->currentText().split(QLatin1Char('x'));
        config->width = DecimalOr0(parts, 0);
        config->height = DecimalOr0(parts, 1);
    }
    config->keepAspect = ui.cbx_KeepAspect->isChecked() ? 1 : 0;
    config->lossless = ui.cbx_LosslessTrans->isChecked() ? 1 : 0;
    // Bit rates go through BitrateOf: "1536Kbps" gives 1536000, and an unreadable entry gives 0.
    config->videoBitrate = BitrateOf(ui.cbx_video_bitrate->currentText());
    config->audioCodec = AudioEncoderFromString(encoder);
    config->audioBitrate = BitrateOf(ui.cbx_audio_bitrate->currentText());
    // Channels and sample rate are fixed values, not taken from the dialog.
    config->channels = 2;
    config->sampleRate = 44100;
}

void xParameterEx_ui::showEvent(QShowEvent* event) {
    // The snapshot is taken each time the dialog is shown, so Cancel returns to the state it
    // opened with.
    remembered_ = {
        ui.cbx_resolution->currentIndex(),    ui.cbx_encode->currentIndex(),     ui.cbx_video_bitrate->currentIndex(),
        ui.cbx_audio_bitrate->currentIndex(), ui.cbx_speed->currentIndex(),      ui.cbx_KeepAspect->isChecked(),
        ui.checkExportJRP->isChecked(),       ui.cbx_LosslessTrans->isChecked(), mode_};
    QDialog::showEvent(event);
}

void xParameterEx_ui::on_btnOK_clicked() { accept(); }

void xParameterEx_ui::on_btnCancel_2_clicked() {
    // applyMode goes first because it rewrites and locks the lists. The encoder index is restored
    // before the speed because a new encoder rebuilds the speed list. Restoring the check boxes
    // emits their signals when they change.
    applyMode(remembered_.mode);
    ui.cbx_resolution->setCurrentIndex(remembered_.resolution);
    ui.cbx_encode->setCurrentIndex(remembered_.encoder);
    ui.cbx_video_bitrate->setCurrentIndex(remembered_.videoBitrate);
    ui.cbx_audio_bitrate->setCurrentIndex(remembered_.audioBitrate);
    ui.cbx_speed->setCurrentIndex(remembered_.speed);
    ui.cbx_KeepAspect->setChecked(remembered_.aspectLock);
    ui.checkExportJRP->setChecked(remembered_.exportJrp);
    ui.cbx_LosslessTrans->setChecked(remembered_.lossless);
    reject();
}

void xParameterEx_ui::retranslate() {
    ui.retranslateUi(this);
    // retranslateUi resets only the form's own texts. Entries carrying untranslated data are
    // translated again here, while preset entries without data stay as they are.
    for (QComboBox* box : {ui.cbx_resolution, ui.cbx_speed})
        for (int i = 0; i < box->count(); ++i) {
            const QVariant source = box->itemData(i, kSourceRole);
            if (source.isValid())
                box->setItemText(i, QCoreApplication::translate(kContext, source.toString().toLatin1().constData()));
        }
}
