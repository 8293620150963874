#pragma once
// Starting the player on an output file and showing a file in the desktop's
// file manager. Both return at once; nothing is reported when the program or
// the file manager cannot be reached. GUI thread.
#include <QString>

namespace lumo {

struct LaunchSettings {
    QString programFolder;  // where the player is looked for first; empty: the application's folder
    QString busConnection;  // a named QDBusConnection; empty: the session bus
};
void SetLaunchSettings(const LaunchSettings& settings);

// The player: "rodureravu" in the program folder when it is executable there, else the bare name for PATH.
QString PlayerProgram();

}  // namespace lumo

// rodureravu -localfile <path>, detached, arguments as a list.
void playOutput(const QString& path);
// org.freedesktop.FileManager1.ShowItems with the file's URI; the folder opened as a URL when nothing answers.
void showInExplorer(const QString& path);
