/*
 * Finds which recorded outputs a killed run left unfinished and removes them. ReadOutputHead reads
 * the fixed-size JRF head with pread and compares its flags, position and stored length with the
 * size on disk. The record is written through WriteFileReplacing and read through ReadRegularFile;
 * RemoveUnfinishedOutputs reads it, checks each path and then deletes it.
 */
#include "creator/core/formats/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "JRFFormat.h"
#include "creator/core/formats/ProjectFiles.h"
#include "platform/FileDescriptor.h"

namespace lumo {

namespace {

// A record larger than this reads as no outputs, so nothing is removed, but the record itself
// still is.
constexpr qint64 kMaxRecordBytes = 1 << 20;

}  // namespace

OutputHead ReadOutputHead(const QString& path) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OutputHead::Other;
    uint8_t head[jrf::kHeadSize];
    // A file shorter than the head reads short and counts as Other.
    if (::pread(fd.get(), head, sizeof head, 0) != ssize_t(sizeof head)) return OutputHead::Other;
    if (GetBE32(head + jrf::chunk::kId) != jrf::kIdHead) return OutputHead::Other;
    const uint8_t* entry = head + jrf::head::kEntry;
    // This check comes before the length check: a head still carrying the unfinished flags with a
    // zero position is Unfinished whatever the file's size.
    if (GetBE16(entry + jrf::entry::kFlags) == jrf::kHeadEntryFlagsUnfinished &&
        GetBE64(entry + jrf::entry::kPosition) == 0)
        return OutputHead::Unfinished;
    // Whole only when the stored length equals the size on disk exactly.
    return GetBE64(head + jrf::chunk::kLength) == uint64_t(st.st_size) ? OutputHead::Whole : OutputHead::Other;
}

bool WriteOutputsRecord(const QString& recordPath, const QStringList& outputs, QString* error) {
    if (!QDir().mkpath(QFileInfo(recordPath).absolutePath())) {
        *error = recordPath + QStringLiteral(": its folder cannot be made");
        return false;
    }
    QByteArray bytes;
    for (const QString& output : outputs) bytes += output.toUtf8() + '\n';
    return WriteFileReplacing(recordPath, bytes, error);
}

QStringList ReadOutputsRecord(const QString& recordPath) {
    QByteArray bytes;
    QString error;
    if (!ReadRegularFile(recordPath, kMaxRecordBytes, &bytes, &error)) return {};
    QStringList outputs;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty()) outputs.push_back(QString::fromUtf8(line));
    return outputs;
}

QStringList RemoveUnfinishedOutputs(const QString& recordPath) {
    QStringList removed;
    for (const QString& output : ReadOutputsRecord(recordPath)) {
        const QFileInfo info(output);
        // A zero-length regular file has no head to read, so it is removed as well.
        const bool empty = info.isFile() && !info.isSymLink() && info.size() == 0;
        if ((empty || ReadOutputHead(output) == OutputHead::Unfinished) && QFile::remove(output))
            removed.push_back(output);
    }
    // The record goes even when some outputs could not be removed.
    QFile::remove(recordPath);
    return removed;
}

}  // namespace lumo
