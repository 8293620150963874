/*
 * Keeps the output configuration and folder under one mutex and turns them into each task's
 * transcode record. buildTranscodeParams takes a copy of both and picks a free output name beside
 * the task. It adds the source track and, when present, a subtitle track, then the flags, the film
 * name and a fixed-size hash. Last, fitResolution adjusts the video settings to the source's first
 * video stream as the core reports it.
 */
#include "creator/core/tasks/xTranscodeSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/formats/OutputFolder.h"
#include "creator/core/tasks/PictureFit.h"

// Defaults are MP4 with H264 at 720×480, 15 fps and 500000 bit/s, plus stereo AAC. Every other
// field keeps TRANSCODE_CONFIG's own initial value.
xTranscodeSettings::xTranscodeSettings(ITaskManager* core) : core_(core) {
    config_.container = E_CON_MP4;
    config_.videoCodec = E_V_H264;
    config_.width = 720;
    config_.height = 480;
    config_.frameRate = 15;
    config_.videoBitrate = 500'000;
    config_.audioCodec = E_A_AAC;
    config_.channels = 2;
}

void xTranscodeSettings::setOutputDir(const QString& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    outputDir_ = folder;
}

QString xTranscodeSettings::outputDir() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputDir_;
}

TRANSCODE_CONFIG xTranscodeSettings::config() const {
    std::lock_guard<std::mutex> guard(lock_);
    return config_;
}

bool xTranscodeSettings::applyConfig(const TRANSCODE_CONFIG* config) {
    // A null record or an unrecognised container is refused before locking, and the stored
    // configuration stays unchanged.
    if (!config || config->container == E_CON_NOT_RECOGNISED) return false;
    std::lock_guard<std::mutex> guard(lock_);
    config_.videoCodec = config->videoCodec;
    config_.width = config->width;
    config_.height = config->height;
    config_.videoBitrate = config->videoBitrate;
    config_.frameRate = config->frameRate;
    config_.speed = config->speed;
    config_.encoderBlockLength = config->encoderBlockLength;
    config_.encoderBlock = config->encoderBlock;
    config_.audioCodec = config->audioCodec;
    config_.sampleRate = config->sampleRate;
    config_.channels = config->channels;
    config_.audioBitrate = config->audioBitrate;
    config_.container = config->container;
    config_.keepAspect = config->keepAspect;
    // The volume is always reset to 100, whatever the dialog sent. Fields not copied here, such as
    // the output path and tracks, keep their stored values.
    config_.volume = 100;
    return true;
}

void xTranscodeSettings::buildTranscodeParams(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params) const {
    if (!task || !params) return;
    QString outputDir;
    {
        // The configuration and the folder are copied together under one lock, so they always come
        // from the same moment.
        std::lock_guard<std::mutex> guard(lock_);
        *params = config_;
        outputDir = outputDir_;
    }

    const QString ext = containerDisplayName(params->container);
    // Never the program folder: without a choice the user's Videos folder.
    const QDir folder(outputDir.isEmpty() ? lumo::DefaultOutputFolder() : outputDir);
    QString output;
    // The loop tries n = 1, 2, … until the name is free. With clip_1.<ext> and clip_2.<ext>
    // already present, the result is clip_3.<ext>.
    for (int n = 1;; ++n) {
        output = folder.filePath(task->getBaseName() + QStringLiteral("_%1.").arg(n) + ext);
        if (!QFileInfo::exists(output)) break;
    }
    params->outputPath = output.toStdU16String();
    task->setOutputPath(output);

    TRANSCODE_TRACK source;
    source.path = task->getSourcePath().toStdU16String();
    source.isSource = 1;
    source.secondFlag = 1;
    source.externalSubtitle = 1;
    params->tracks.push_back(source);
    if (!task->getSubtitlePath().isEmpty()) {
        TRANSCODE_TRACK subtitle;
        subtitle.path = task->getSubtitlePath().toStdU16String();
        subtitle.secondFlag = 1;
        subtitle.externalSubtitle = 1;
        params->tracks.push_back(subtitle);
    }

    params->lossless = lossless_ ? 1 : 0;
    params->accelerate = accelerate_ ? 1 : 0;
    params->filmName = task->getFilmName().toStdU16String();

    std::fill(std::begin(params->filmHash), std::end(params->filmHash), '\0');
    // A JRF source uses its embedded hash and falls back to the computed hash when that is empty.
    QString hash = task->getContainer() == E_CON_JRF ? task->getEmbeddedHash() : task->getHash();
    if (hash.isEmpty()) hash = task->getHash();
    // The hash is zero-filled first, then truncated to the array size and stored as Latin-1.
    const QByteArray bytes = hash.left(int(sizeof params->filmHash)).toLatin1();
    std::copy(bytes.begin(), bytes.end(), params->filmHash);

    // Runs last so that the source's size, bit rate and frame rate override the values copied from
    // the configuration.
    fitResolution(task->getTaskId(), params);
}

void xTranscodeSettings::fitResolution(int id, TRANSCODE_CONFIG* params) const {
    if (!core_ || !params) return;
    const auto info = core_->GetTaskMediaInfo(id);
    // With no core media info or no video stream, the record keeps the values it already has.
    if (!info || info->videoCount <= 0) return;
    lumo::FitToSource(*info->videoStreams[0], params);
}
