/*
 * Holds output presets read from configure.xml in the program folder. instance() builds the single
 * store on its first call, and the constructor loads the file at once. loadConfig descrambles the
 * file's bytes with the config key, parses them as XML and appends one preset per "format"
 * element. getPreset then searches those presets in file order.
 */
#include "creator/core/formats/xConfigManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

#include <memory>

#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/ScrambleKey.h"

namespace {

// Empty items are dropped, so "h264,,aac" gives two entries and a missing attribute gives an empty
// list.
QStringList CommaList(const QDomElement& element, const char* attribute) {
    return element.attribute(QLatin1String(attribute)).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

}  // namespace

xConfigManager* xConfigManager::instance() {
    // This is a function-local static that lives until exit; the store is created by the first
    // call that finds it empty.
    static std::unique_ptr<xConfigManager> store;
    if (!store) {
        QString folder = QCoreApplication::applicationDirPath();
        // loadConfig appends the file name directly to the folder, so the folder needs its
        // trailing slash.
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        store = std::make_unique<xConfigManager>(folder);
    }
    return store.get();
}

xConfigManager::xConfigManager(const QString& folder) : folder_(folder) { loadConfig(); }

bool xConfigManager::getPreset(const QString& name, FORMAT_PRESET* preset) const {
    for (const FORMAT_PRESET& p : presets_) {
        if (p.name != name) continue;
        if (preset) *preset = p;
        return true;
    }
    return false;
}

bool xConfigManager::loadConfig() {
    QByteArray scrambled;
    QFile file(folder_ + QStringLiteral("configure.xml"));
    if (file.open(QIODevice::ReadOnly)) scrambled = file.readAll();
    // When the file fails to open, scrambled stays empty, so plain is empty and loading stops at
    // the parse check below.
    QByteArray plain(scrambled.size(), '\0');
    if (!scrambled.isEmpty())
        Dec2(reinterpret_cast<const unsigned char*>(scrambled.constData()),
             reinterpret_cast<unsigned char*>(plain.data()), int(scrambled.size()), lumo::kConfigFileKey);

    QDomDocument document;
    if (plain.isEmpty() || !document.setContent(plain)) return false;
    const QDomNodeList formats = document.documentElement().elementsByTagName(QStringLiteral("format"));
    // Matching elements at any depth below the root count, in document order.
    for (int i = 0; i < formats.count(); ++i) {
        const QDomElement element = formats.item(i).toElement();
        FORMAT_PRESET preset;
        preset.name = element.attribute(QStringLiteral("name"));
        preset.encode = CommaList(element, "encode");
        preset.resolutions = CommaList(element, "resolutions");
        preset.fps = CommaList(element, "fps");
        preset.vbitrate = CommaList(element, "vbitrate");
        preset.abitrate = CommaList(element, "abitrate");
        preset.samplerate = CommaList(element, "samplerate");
        preset.channels = CommaList(element, "channels");
        presets_.push_back(preset);
    }
    return true;
}
