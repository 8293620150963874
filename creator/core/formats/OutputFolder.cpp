/*
 * Resolves the platform's Movies location, makes it when missing and returns it cleaned with one
 * trailing slash, or empty on failure.
 */
#include "creator/core/formats/OutputFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace lumo {

QString DefaultOutputFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return QString();
    folder = QDir::cleanPath(folder);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

}  // namespace lumo
