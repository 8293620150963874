/*
 * Maps each setting to a key in the INI file and converts between stored text and typed values.
 * Reads go through text(), which gives the stored value as a string or the given fallback. The
 * Setting dialog's flags are stored as "1"/"0" through optionFlag and setOptionFlag. The root
 * group's booleans are written as bools and read back through YesOrNo. Numbers are range-checked
 * on read and replaced by their defaults when out of range.
 */
#include "creator/core/formats/xSettings.h"

#include "creator/core/engines/TagProtocol.h"
#include "creator/core/formats/OutputFolder.h"
#include "creator/core/formats/ProjectFiles.h"

namespace {

const QString kUrl = QStringLiteral("url");
const QString kAutoload = QStringLiteral("autoload");
const QString kEditMode = QStringLiteral("editmode");
const QString kHost = QStringLiteral("db");
const QString kPort = QStringLiteral("port");
const QString kSignKey = QStringLiteral("signkey");
const QString kEncoder = QStringLiteral("paramex/video");
const QString kResolution = QStringLiteral("paramex/resolution");
const QString kSpeed = QStringLiteral("paramex/speed");
const QString kVideoBitrate = QStringLiteral("paramex/vb");
const QString kAudioBitrate = QStringLiteral("paramex/ab");
const QString kAspectLock = QStringLiteral("paramex/aspectlock");
const QString kExportJrp = QStringLiteral("paramex/exportjrp");
const QString kLossless = QStringLiteral("paramex/lossLess");
const QString kMode = QStringLiteral("paramex/model");
const QString kOutputFolder = QStringLiteral("output/dir");

// This is the mode read back when the stored one is missing or lies outside 0..kLastMode.
constexpr int kDefaultMode = 1;
constexpr int kLastMode = 3;
constexpr int kMaxPort = 65535;

// A yes-or-no value: "true", "false", "1" or "0" in any case; nothing for
// anything else or no value.
std::optional<bool> YesOrNo(const QVariant& value) {
    // Trimming and lower-casing make " TRUE " count as true. The empty string of a missing key
    // matches nothing, so the caller's default applies.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return std::nullopt;
}

}  // namespace

// Delegates to the path constructor with the project's config.ini path.
xSettings::xSettings() : xSettings(lumo::projectPaths().configIni) {}

xSettings::xSettings(const QString& iniPath) : settings_(iniPath, QSettings::IniFormat) {}

QString xSettings::text(const QString& key, const QString& fallback) const {
    return settings_.value(key, fallback).toString();
}

bool xSettings::optionFlag(const QString& key, bool fallback) const {
    // Only the exact text "1" counts as on, so a stored "true" reads as off. A missing key turns
    // the fallback into "1" or "0" first.
    return text(key, fallback ? QStringLiteral("1") : QStringLiteral("0")) == QLatin1String("1");
}

void xSettings::setOptionFlag(const QString& key, bool on) {
    settings_.setValue(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString xSettings::lastOpenFolder() const { return text(kUrl, QString()); }
void xSettings::setLastOpenFolder(const QString& folder) { settings_.setValue(kUrl, folder); }

bool xSettings::autoload() const { return YesOrNo(settings_.value(kAutoload)).value_or(false); }
// Writes a bool, which QSettings stores in INI as "true" or "false"; YesOrNo reads that form back.
void xSettings::setAutoload(bool autoload) { settings_.setValue(kAutoload, autoload); }

std::optional<bool> xSettings::editMode() const { return YesOrNo(settings_.value(kEditMode)); }
void xSettings::setEditMode(bool edit) { settings_.setValue(kEditMode, edit); }

QString xSettings::tagServerHost() const {
    const QString host = text(kHost, QString()).trimmed();
    // A value of only spaces counts as empty and gives the default host.
    return host.isEmpty() ? defaultTagServerHost : host;
}
void xSettings::setTagServerHost(const QString& host) { settings_.setValue(kHost, host); }

int xSettings::tagServerPort() const {
    bool ok = false;
    // The -1 default fails the range check, so a missing key gives the default port. So do text
    // values, 0, and numbers above 65535 such as 70000.
    const int port = settings_.value(kPort, -1).toInt(&ok);
    return ok && port > 0 && port <= kMaxPort ? port : lumo::tag::kDefaultPort;
}
void xSettings::setTagServerPort(int port) { settings_.setValue(kPort, port); }

QByteArray xSettings::signKey() const {
    const QByteArray key = text(kSignKey, QString()).toUtf8();
    // The key is kept as UTF-8 text; an empty or missing value gives the built-in key.
    return key.isEmpty() ? QByteArray(lumo::tag::kBuiltInSignKey) : key;
}
void xSettings::setSignKey(const QByteArray& key) { settings_.setValue(kSignKey, QString::fromUtf8(key)); }

QString xSettings::encoder() const { return text(kEncoder, QString()); }
void xSettings::setEncoder(const QString& text) { settings_.setValue(kEncoder, text); }

QString xSettings::resolution() const { return text(kResolution, QString()); }
void xSettings::setResolution(const QString& text) { settings_.setValue(kResolution, text); }

QString xSettings::speed() const { return text(kSpeed, QString()); }
void xSettings::setSpeed(const QString& text) { settings_.setValue(kSpeed, text); }

QString xSettings::videoBitrate() const { return text(kVideoBitrate, QString()); }
void xSettings::setVideoBitrate(const QString& text) { settings_.setValue(kVideoBitrate, text); }

QString xSettings::audioBitrate() const { return text(kAudioBitrate, QString()); }
void xSettings::setAudioBitrate(const QString& text) { settings_.setValue(kAudioBitrate, text); }

bool xSettings::aspectLock() const { return optionFlag(kAspectLock, true); }
void xSettings::setAspectLock(bool on) { setOptionFlag(kAspectLock, on); }

bool xSettings::exportJrp() const { return optionFlag(kExportJrp, true); }
void xSettings::setExportJrp(bool on) { setOptionFlag(kExportJrp, on); }

bool xSettings::lossless() const { return optionFlag(kLossless, false); }
void xSettings::setLossless(bool on) { setOptionFlag(kLossless, on); }

int xSettings::mode() const {
    bool isNumber = false;
    // A stored "7" or "x" both give kDefaultMode, 1. A stored "0" is kept, because 0 lies in
    // range.
    const int mode = text(kMode, QString::number(kDefaultMode)).toInt(&isNumber);
    return isNumber && mode >= 0 && mode <= kLastMode ? mode : kDefaultMode;
}
void xSettings::setMode(int mode) { settings_.setValue(kMode, QString::number(mode)); }

QString xSettings::outputFolder() const {
    // contains() is used rather than an empty check, so a key set to an empty folder reads back as
    // empty instead of the default folder.
    return settings_.contains(kOutputFolder) ? settings_.value(kOutputFolder).toString() : lumo::DefaultOutputFolder();
}
void xSettings::setOutputFolder(const QString& folder) { settings_.setValue(kOutputFolder, folder); }

void xSettings::sync() { settings_.sync(); }
