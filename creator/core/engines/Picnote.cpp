/*
 * Writes a tag's frame as a JPEG Picnote file without overwriting anything, then stamps it with
 * the film hash and tag code. savePicnoteImage claims a free name with an exclusive create and
 * removes its own partial file on a failed write. stampPicnote then fills an ImageTaskInfo for the
 * returned path and passes it to SetImageTaskInfo.
 */
#include "creator/core/engines/Picnote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <string>

#include "ImageTaskInfo.h"
#include "creator/core/formats/SafeFileName.h"

namespace lumo {

namespace {

constexpr int kMaxNumber = 100000;

}  // namespace

QString tagCodeText(uint16_t serverTagCode) {
    // Width 4, base 16 and zero padding, then upper case: 42 gives "002A".
    return QStringLiteral("%1").arg(serverTagCode, 4, 16, QLatin1Char('0')).toUpper();
}

bool savePicnoteImage(const QString& folder, const QString& title, const QImage& frame, QString* path) {
    if (folder.isEmpty() || frame.isNull()) return false;
    const QDir dir(folder);
    if (!dir.exists()) return false;
    const QString base = safeFileName(title, kPicnoteTitleBytes, QStringLiteral("Picnote"));
    // Gives up after kMaxNumber names, so a full folder ends the loop with false.
    for (int n = 1; n <= kMaxNumber; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".jpg") : QStringLiteral("%1_%2.jpg").arg(base).arg(n);
        const QString candidate = dir.absoluteFilePath(name);
        // Refuses a name whose resolved file lands outside the folder.
        if (QFileInfo(candidate).absolutePath() != dir.absolutePath()) return false;
        if (QFileInfo::exists(candidate)) continue;
        QFile file(candidate);
        // NewOnly fails when the file exists, so another writer creating the same name between the
        // check and the open cannot be overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(candidate)) continue;  // taken meanwhile
            return false;
        }
        const bool saved = frame.save(&file, "JPG", kPicnoteQuality) && file.flush();
        file.close();
        // close may reveal a write error that flush did not, so the device error is checked after
        // closing as well.
        if (!saved || file.error() != QFileDevice::NoError) {
            QFile::remove(candidate);
            return false;
        }
        *path = candidate;
        return true;
    }
    return false;
}

int stampPicnote(const QString& path, const QString& filmHash, uint16_t serverTagCode) {
    ImageTaskInfo info;
    // Zero-filling means a hash shorter than 40 bytes leaves the rest of filmHash zero.
    std::memset(&info, 0, sizeof(info));
    const QByteArray hash = filmHash.toLatin1().left(40);
    std::memcpy(info.filmHash, hash.constData(), size_t(hash.size()));
    const QByteArray code = tagCodeText(serverTagCode).toLatin1();
    // Exactly four bytes are copied, with no terminator; tagCodeText always gives four characters.
    std::memcpy(info.tagCode, code.constData(), 4);
    const std::u16string wide = path.toStdU16String();
    return SetImageTaskInfo(wide.c_str(), &info, 2);
}

}  // namespace lumo
