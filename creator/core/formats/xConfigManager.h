#pragma once
// The output presets of the program folder's configure.xml: read once,
// descrambled, one FORMAT_PRESET per "format" element. GUI thread only; the
// first call of instance() is not guarded against a concurrent one.
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

struct FORMAT_PRESET {
    QString name;
    QStringList encode;
    QStringList resolutions;
    QStringList fps;
    QStringList vbitrate;
    QStringList abitrate;
    QStringList samplerate;
    QStringList channels;
};

class xConfigManager : public QObject {
public:
    // The store of the program folder, created and loaded on the first call.
    static xConfigManager* instance();

    // Loads `folder` + "configure.xml"; the folder ends in a separator.
    explicit xConfigManager(const QString& folder);

    // Copies the first preset named exactly `name`; false and no copy when
    // none is.
    bool getPreset(const QString& name, FORMAT_PRESET* preset) const;
    // False when the file does not descramble into an XML document; the
    // store is empty then.
    bool loadConfig();
    const std::vector<FORMAT_PRESET>& presets() const { return presets_; }

private:
    QString folder_;
    std::vector<FORMAT_PRESET> presets_;
};
