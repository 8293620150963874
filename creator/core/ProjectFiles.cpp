/*
 * Provides the program's storage paths, a settable autoload query, bounded reads of regular files,
 * and file replacement through rename. StagedFiles writes each target's bytes to a hidden, synced
 * temporary beside it; commit renames them all into place, then syncs each folder touched, and the
 * destructor unlinks any temporaries still listed. RemoveStaleTemporaries clears leftovers of that
 * scheme by their name pattern. JrpFileNames turns source paths into distinct, length-bounded file
 * names, and MoveAside renames a file within a given folder with a ".bad" suffix.
 */
#include "creator/core/ProjectFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/FileDescriptor.h"

namespace lumo {

namespace {

std::mutex queryLock;  // guards autoloadQuery
// Set by setAutoloadQuery and read by autoloadWanted; empty until set.
std::function<bool()> autoloadQuery;

// Joins the path with the system text for an errno value, e.g. "a.jrp: No such file or directory".
QString Errno(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// An fsync on the folder itself makes renames inside it durable; a folder that cannot be opened is
// skipped.
void SyncFolder(const QString& folder) {
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

// Neither folder is created here; callers get only the paths.
ProjectPaths projectPaths() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {data + '/' + kProgramName + QStringLiteral("/jrp"),
            config + '/' + kProgramName + QStringLiteral("/config.ini")};
}

void setAutoloadQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> guard(queryLock);
    autoloadQuery = std::move(query);
}

bool autoloadWanted() {
    std::function<bool()> query;
    {
        std::lock_guard<std::mutex> guard(queryLock);
        // The query is copied under the lock and called outside it, so it may itself call
        // setAutoloadQuery without deadlock; an unset query yields false.
        query = autoloadQuery;
    }
    return query && query();
}

namespace {

// Opens without blocking on a FIFO or device and reads up to limit bytes;
// a longer file fails unless head is set.
bool ReadRegular(const QString& path, qint64 limit, bool head, QByteArray* bytes, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        *error = Errno(path, errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        *error = Errno(path, errno);
        return false;
    }
    // The type is checked on the open descriptor, so it is the type of the file actually read.
    if (!S_ISREG(info.st_mode)) {
        *error = path + QStringLiteral(": not a regular file");
        return false;
    }
    // With head set no size is refused; limit 1024 on a 5000-byte file reads 1024 bytes.
    if (!head && info.st_size > limit) {
        *error = path + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    const qint64 wanted = std::min<qint64>(info.st_size, limit);
    QByteArray data;
    data.resize(qsizetype(wanted));
    qint64 done = 0;
    // read may return fewer bytes than asked, so it loops, and EINTR retries.
    while (done < wanted) {
        const ssize_t got = ::read(fd.get(), data.data() + done, size_t(wanted - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = Errno(path, errno);
            return false;
        }
        if (got == 0) break;  // shrank meanwhile
        done += got;
    }
    // Trimmed to what arrived, so a file that shrank gives fewer bytes rather than a zero-filled
    // tail.
    data.resize(qsizetype(done));
    *bytes = std::move(data);
    return true;
}

}  // namespace

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error) {
    return ReadRegular(path, maxBytes, false, bytes, error);
}

bool ReadRegularFileHead(const QString& path, qint64 count, QByteArray* bytes, QString* error) {
    return ReadRegular(path, count, true, bytes, error);
}

// Anything still listed was never committed, whether stage or commit failed or commit was not
// called.
StagedFiles::~StagedFiles() {
    for (const Entry& entry : entries_) ::unlink(QFile::encodeName(entry.temporary).constData());
}

bool StagedFiles::stage(const QString& target, const QByteArray& bytes, QString* error) {
    const QFileInfo info(target);
    // The temporary sits in the target's folder as ".name.XXXXXX", so the rename stays on one
    // filesystem; mkostemp fills the six X's in place.
    QByteArray pattern =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        *error = Errno(target, errno);
        return false;
    }
    const QString temporary = QFile::decodeName(pattern);
    // Listed before writing, so a failed write still leaves it for the destructor to unlink.
    entries_.push_back({temporary, target});
    ::fchmod(fd.get(), 0644);
    // close is checked too, since some filesystems report write errors only there.
    if (!lumo::WriteAll(fd.get(), bytes.constData(), size_t(bytes.size())) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        *error = Errno(target, errno);
        return false;
    }
    return true;
}

bool StagedFiles::commit(QString* error) {
    QStringList folders;
    // Renames follow stage order; after a failure, targets already renamed stay replaced and the
    // rest remain temporaries.
    for (const Entry& entry : entries_) {
        if (::rename(QFile::encodeName(entry.temporary).constData(), QFile::encodeName(entry.target).constData()) !=
            0) {
            *error = Errno(entry.target, errno);
            return false;  // the destructor removes the temporaries left
        }
        const QString folder = QFileInfo(entry.target).absolutePath();
        if (!folders.contains(folder)) folders.push_back(folder);
    }
    // Cleared so the destructor finds nothing left to remove.
    entries_.clear();
    // Each folder is synced once, after all renames, so the new directory entries reach the disk.
    for (const QString& folder : folders) SyncFolder(folder);
    return true;
}

void RemoveStaleTemporaries(const QString& folder) {
    // Matches names stage makes for ".jrp" and ".prj" targets, e.g. ".film.jrp.a1B2c3", but not
    // "film.jrp".
    static const QRegularExpression temporary(QStringLiteral("^\\..+\\.(jrp|prj)\\.[A-Za-z0-9]{6}$"));
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (temporary.match(name).hasMatch()) QFile::remove(dir.filePath(name));
}

// For a single file, a failure leaves the old file untouched and the destructor removes the
// temporary.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error) {
    StagedFiles files;
    return files.stage(path, bytes, error) && files.commit(error);
}

QStringList JrpFileNames(const QStringList& sourcePaths) {
    constexpr qsizetype kMaxNameBytes = 200;  // room for the digest and the temporary suffix
    QStringList base;
    QHash<QString, int> uses;
    for (const QString& path : sourcePaths) {
        QString name = QFileInfo(path).fileName();
        // Length is counted in encoded bytes, not characters: under UTF-8, a 150-character name of
        // two-byte letters (300 bytes) is cut to 100 characters.
        while (QFile::encodeName(name).size() > kMaxNameBytes) {
            name.chop(1);
            if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);  // never half a character
        }
        if (name.isEmpty() || name.startsWith('.')) name.prepend('_');  // never hidden, never "." or ".."
        base.push_back(name);
        // Every base name is counted first, so the first of two duplicates also gets a suffix.
        ++uses[name];
    }
    QStringList names;
    for (qsizetype i = 0; i < sourcePaths.size(); ++i) {
        QString name = base[i];
        // A clashing name gets the first 10 hex digits of the SHA-1 of its full source path, so
        // "/a/x.mp4" and "/b/x.mp4" become "x.mp4-<digest>.jrp" with different digests.
        if (uses.value(name) > 1) {
            const QByteArray digest =
                QCryptographicHash::hash(sourcePaths[i].toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
            name += '-' + QString::fromLatin1(digest);
        }
        names.push_back(name + QStringLiteral(".jrp"));
    }
    return names;
}

bool MoveAside(const QString& path, const QString& folder, QString* movedTo) {
    const QFileInfo file(path);
    // Only regular files that are not symlinks qualify, since isFile alone would follow a link.
    if (!file.isFile() || file.isSymLink()) return false;
    // Canonical paths compare the real folders, so a path reaching the folder through a link or
    // ".." still counts, while a file elsewhere is refused.
    if (QFileInfo(file.absolutePath()).canonicalFilePath() != QFileInfo(folder).canonicalFilePath()) return false;
    const QString target = file.absoluteFilePath() + QStringLiteral(".bad");
    // rename replaces any ".bad" file already there under that name.
    if (::rename(QFile::encodeName(file.absoluteFilePath()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    *movedTo = target;
    return true;
}

}  // namespace lumo
