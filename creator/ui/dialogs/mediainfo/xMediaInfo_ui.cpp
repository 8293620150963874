/*
 * Fills the Media Info dialog's two columns of value labels: the source side from a detail media
 * info record, the output side from a transcode config. The output size is estimated from the
 * source's duration and the config's two bit rates. retranslate reapplies the form's translated
 * texts while the value labels keep what they show.
 */
#include "creator/ui/dialogs/mediainfo/xMediaInfo_ui.h"

#include <QPixmap>

#include "creator/core/desktop/DisplayNames.h"

namespace {

QString Wide(const WCHAR* text) {
    int n = 0;
    while (n < kDetailNameChars && text[n] != 0) ++n;
    return QString::fromUtf16(text, n);
}

QString Size(int32_t width, int32_t height) {
    return QString::number(width) + QLatin1Char('x') + QString::number(height);
}

}  // namespace

xMediaInfo_ui::xMediaInfo_ui(QWidget* parent) : xBaseDialog(parent) {
    ui.setupUi(this);
    showLogoAndTitle(tr("Media Info"));
}

QString xMediaInfo_ui::megabytes(int64_t bytes) {
    // For example 5242880 bytes give "5.0 MB".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

int64_t xMediaInfo_ui::expectedBytes(int64_t durationMs, int32_t videoBitrate, int32_t audioBitrate) {
    // Bits per second summed and divided by 8 give bytes per second; multiplying before dividing
    // by 1000 keeps the milliseconds. 60000 ms at 4000000 and 128000 gives 516000 per second and
    // 30960000 bytes.
    const int64_t perSecond = (static_cast<int64_t>(videoBitrate) + audioBitrate) / 8;
    return durationMs * perSecond / 1000;
}

void xMediaInfo_ui::setMediaInfo(const std::shared_ptr<Lumo_DetailMediaInfo>& info,
                                 const std::shared_ptr<TRANSCODE_CONFIG>& config) {
    if (info) {
        // The first video stream and, below, the first audio stream stand for the source.
        const DetailVideoStream& video = *info->videoStreams[0];
        ui.lblType->setText(containerFromName(Wide(info->containerName)));
        ui.lblResolution->setText(Size(video.width, video.height));
        ui.lblVideoType->setText(videoCodecFromName(Wide(video.codecName)));
        ui.lblAudioType->setText(audioCodecFromName(Wide(info->audioStreams[0]->codecName)));
        ui.lblRate->setText(QString::number(video.frameRate, 'g', 6));
        ui.lblFileSize->setText(megabytes(info->fileSize));
    }
    if (config) {
        ui.lblType_2->setText(containerDisplayName(config->container));
        ui.lblResolution_2->setText(Size(config->width, config->height));
        ui.lblVideoType_2->setText(videoCodecDisplayName(config->videoCodec));
        ui.lblAudioType_2->setText(audioCodecDisplayName(config->audioCodec));
        ui.lblRate_2->setText(QString::number(config->frameRate));
        // Without a source record the expected size is "0.0 MB".
        const int64_t duration = info ? info->duration : 0;
        ui.lblFileSize_2->setText(megabytes(expectedBytes(duration, config->videoBitrate, config->audioBitrate)));
    }
}

void xMediaInfo_ui::on_btnOK_clicked() { accept(); }

void xMediaInfo_ui::retranslate() {
    // The form's texts without the value labels, which keep what they show.
    QList<QLabel*> values;
    for (QLabel* label :
         {ui.lblType, ui.lblResolution, ui.lblVideoType, ui.lblAudioType, ui.lblRate, ui.lblFileSize, ui.lblType_2,
          ui.lblResolution_2, ui.lblVideoType_2, ui.lblAudioType_2, ui.lblRate_2, ui.lblFileSize_2})
        values << label;
    QStringList kept;
    for (QLabel* label : values) kept << label->text();
    ui.retranslateUi(this);
    // Restored by position, in the order the labels were collected.
    for (int i = 0; i < values.size(); ++i) values[i]->setText(kept[i]);
    setTitle(tr("Media Info"));
}
