#pragma once
// The program's keys in config.ini, each with a typed getter and setter; the
// group, key and default of each are written once, in xSettings.cpp. The
// values keep the forms the file has always had (booleans of the root group
// as "true"/"false", the Setting dialog's options as "1"/"0", its mode as a
// decimal text), so an older config.ini loads the same.
//
// Threads: a QSettings in INI format underneath; one object is used by one
// thread at a time. Objects on the same file in one process see each other's
// changes before they are synced.
#include <QByteArray>
#include <QSettings>
#include <QString>

#include <optional>

class xSettings {
public:
    // The program's config.ini (lumo::projectPaths().configIni).
    xSettings();
    explicit xSettings(const QString& iniPath);
    xSettings(const xSettings&) = delete;
    xSettings& operator=(const xSettings&) = delete;

    // Root group: "url", the folder the file dialogs start in; empty.
    QString lastOpenFolder() const;
    void setLastOpenFolder(const QString& folder);
    // "autoload": reload the project at start; false.
    bool autoload() const;
    void setAutoload(bool autoload);
    // "editmode": none when the key is missing or not a yes-or-no value.
    std::optional<bool> editMode() const;
    void setEditMode(bool edit);
    // "db": the tag server's host; defaultTagServerHost when empty.
    QString tagServerHost() const;
    void setTagServerHost(const QString& host);
    // "port": the tag server's port; lumo::tag::kDefaultPort when missing or
    // not a port number.
    int tagServerPort() const;
    void setTagServerPort(int port);
    // "signkey": the key requests are signed with; the built-in one when empty.
    QByteArray signKey() const;
    void setSignKey(const QByteArray& key);

    // Group "paramex", the Setting dialog. The encoder pair ("video"), the
    // resolution, the speed's untranslated name, the video ("vb") and audio
    // ("ab") bit rates as the lists show them; empty.
    QString encoder() const;
    void setEncoder(const QString& text);
    QString resolution() const;
    void setResolution(const QString& text);
    QString speed() const;
    void setSpeed(const QString& text);
    QString videoBitrate() const;
    void setVideoBitrate(const QString& text);
    QString audioBitrate() const;
    void setAudioBitrate(const QString& text);
    // "aspectlock" (true), "exportjrp" (true), "lossLess" (false): set only
    // by "1".
    bool aspectLock() const;
    void setAspectLock(bool on);
    bool exportJrp() const;
    void setExportJrp(bool on);
    bool lossless() const;
    void setLossless(bool on);
    // "model": 0 Full HD, 1 HD, 2 SD, 3 Custom; 1 when missing or another value.
    int mode() const;
    void setMode(int mode);

    // Group "output", key "dir": the output folder; the user's Videos folder
    // (lumo::DefaultOutputFolder) when the key is missing.
    QString outputFolder() const;
    void setOutputFolder(const QString& folder);

    // Writes what was set; status() then says whether the file could be written.
    void sync();
    QSettings::Status status() const { return settings_.status(); }
    QString fileName() const { return settings_.fileName(); }

private:
    QString text(const QString& key, const QString& fallback) const;
    bool optionFlag(const QString& key, bool fallback) const;
    void setOptionFlag(const QString& key, bool on);

    QSettings settings_;
};
