/*
 * File primitives for the project folder: bounded reads of regular files, staged writes renamed
 * into place, generation-numbered JRP file names, the jrp.prj list reader, and helpers that move
 * or remove project tag files. Writes go through StagedFiles: stage puts the bytes in a hidden
 * temporary beside the target, commit renames them in order and syncs their folders, and the
 * destructor unlinks whatever was not renamed. NextSaveGeneration picks a generation above every
 * one seen, and RemoveReplacedTagFiles clears the others once the list is committed. The autoload
 * query is the only shared state, guarded by a mutex.
 */
#include "creator/core/formats/ProjectFiles.h"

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
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/FileDescriptor.h"

namespace lumo {

namespace {

std::mutex queryLock;  // guards autoloadQuery
// Empty until setAutoloadQuery installs one; autoloadWanted then answers false.
std::function<bool()> autoloadQuery;

QString Errno(const QString& path, int error) { return path + QStringLiteral(": ") + ErrorText(error); }

// A new hidden temporary ".<name>.XXXXXX" beside file, as writers that
// replace a file by renaming make it; its name in *name.
FileDescriptor MakeTemporaryBeside(const QFileInfo& file, QByteArray* name) {
    *name = QFile::encodeName(file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp replaces the six X characters in place, so *name ends up holding the real temporary
    // path.
    return FileDescriptor(::mkostemp(name->data(), O_CLOEXEC));
}

// Flushes the folder entry so that renames made in it reach the disk; a folder that cannot be
// opened is skipped without error.
void SyncFolder(const QString& folder) {
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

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
    // Copied under the lock and called outside it, so a slow query does not block
    // setAutoloadQuery, and a query replaced meanwhile still runs to its end.
    std::function<bool()> query;
    {
        std::lock_guard<std::mutex> guard(queryLock);
        query = autoloadQuery;
    }
    return query && query();
}

namespace {

// Opens without blocking on a FIFO or device and reads up to limit bytes;
// a longer file fails unless head is set.
bool ReadRegular(const QString& path, qint64 limit, bool head, QByteArray* bytes, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    FileDescriptor fd(OpenRegularFile(name.constData(), &info));
    // The not-regular value is checked before the generic negative failure, so only a real open
    // failure reports errno.
    if (fd.get() == kNotRegularFile) {
        *error = path + QStringLiteral(": not a regular file");
        return false;
    }
    if (fd.get() < 0) {
        *error = Errno(path, errno);
        return false;
    }
    // A full read refuses a file above the limit outright; a head read takes the first limit bytes
    // instead.
    if (!head && info.st_size > limit) {
        *error = path + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    // The size at open time bounds the read, so a file that grows meanwhile is cut at that size.
    const qint64 wanted = std::min<qint64>(info.st_size, limit);
    QByteArray data;
    data.resize(qsizetype(wanted));
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t got = ::read(fd.get(), data.data() + done, size_t(wanted - done));
        if (got < 0) {
            // A signal interrupting the read retries it instead of failing.
            if (errno == EINTR) continue;
            *error = Errno(path, errno);
            return false;
        }
        if (got == 0) break;  // shrank meanwhile
        done += got;
    }
    // Trimmed to what was read, so a file that shrank gives fewer bytes, not zero padding.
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

StagedFiles::~StagedFiles() {
    // Entries still listed were never committed; commit clears the list after its last rename, so
    // a committed set unlinks nothing here.
    for (const Entry& entry : entries_) ::unlink(QFile::encodeName(entry.temporary).constData());
}

bool StagedFiles::stage(const QString& target, const QByteArray& bytes, QString* error) {
    QByteArray pattern;
    FileDescriptor fd = MakeTemporaryBeside(QFileInfo(target), &pattern);
    if (fd.get() < 0) {
        errorCode_ = errno;
        *error = Errno(target, errorCode_);
        return false;
    }
    const QString temporary = QFile::decodeName(pattern);
    // Recorded before writing, so a failed write still leaves the temporary for the destructor to
    // remove.
    entries_.push_back({temporary, target});
    ::fchmod(fd.get(), 0644);
    if (!lumo::WriteAll(fd.get(), bytes.constData(), size_t(bytes.size())) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        errorCode_ = errno;
        *error = Errno(target, errorCode_);
        return false;
    }
    return true;
}

bool StagedFiles::commit(QString* error) {
    QStringList folders;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        // Just before the last rename, the folders of all earlier renames are synced, so those are
        // on disk before the last rename is made; with a single entry nothing is synced here.
        if (i + 1 == entries_.size() && i > 0)
            for (const QString& folder : folders) SyncFolder(folder);
        if (::rename(QFile::encodeName(entry.temporary).constData(), QFile::encodeName(entry.target).constData()) !=
            0) {
            errorCode_ = errno;
            *error = Errno(entry.target, errorCode_);
            // Entries already renamed stay in the list; unlinking their temporary names finds
            // nothing.
            return false;  // the destructor removes the temporaries left
        }
        const QString folder = QFileInfo(entry.target).absolutePath();
        if (!folders.contains(folder)) folders.push_back(folder);
    }
    entries_.clear();
    // Every folder touched, including the last rename's, is synced once all renames are done.
    for (const QString& folder : folders) SyncFolder(folder);
    return true;
}

void RemoveStaleTemporaries(const QString& folder) {
    // Matches the names MakeTemporaryBeside gives .jrp and .prj targets: for jrp.prj a name such
    // as ".jrp.prj.a1B2c3".
    static const QRegularExpression temporary(QStringLiteral("^\\..+\\.(jrp|prj)\\.[A-Za-z0-9]{6}$"));
    const QDir dir(folder);
    // Hidden is needed because every temporary name starts with a dot.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (temporary.match(name).hasMatch()) QFile::remove(dir.filePath(name));
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error) {
    StagedFiles files;
    return files.stage(path, bytes, error) && files.commit(error);
}

QStringList JrpFileNames(const QStringList& sourcePaths, quint64 generation) {
    constexpr qsizetype kMaxNameBytes = 200;  // room for the digest and the temporary suffix
    QStringList base;
    QHash<QString, int> uses;
    for (const QString& path : sourcePaths) {
        QString name = QFileInfo(path).fileName();
        // Drops UTF-16 units from the end until the encoded name fits in 200 bytes; a
        // 300-character ASCII name keeps its first 200.
        while (QFile::encodeName(name).size() > kMaxNameBytes) {
            name.chop(1);
            if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);  // never half a character
        }
        // A name such as ".profile" becomes "_.profile".
        if (name.isEmpty() || name.startsWith('.')) name.prepend('_');  // never hidden, never "." or ".."
        base.push_back(name);
        // Counted after trimming, so two long names sharing their first 200 bytes count as a
        // clash.
        ++uses[name];
    }
    QStringList names;
    for (qsizetype i = 0; i < sourcePaths.size(); ++i) {
        QString name = base[i];
        // A clashing name gets the first 10 hex digits of the SHA-1 of its full path, so two
        // sources named a.mp4 in different folders get different names, while a name used once
        // stays "a.mp4.jrp".
        if (uses.value(name) > 1) {
            const QByteArray digest =
                QCryptographicHash::hash(sourcePaths[i].toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
            name += '-' + QString::fromLatin1(digest);
        }
        // Generation 3 turns "a.mp4" into "a.mp4.g3.jrp"; generation 0 adds nothing.
        if (generation > 0) name += QStringLiteral(".g%1").arg(generation);
        names.push_back(name + QStringLiteral(".jrp"));
    }
    return names;
}

namespace {

const QRegularExpression& GenerationName() {
    // Names starting with a dot never match, so temporaries carry no generation; 19 digits always
    // fit in a quint64.
    static const QRegularExpression name(QStringLiteral("^[^.].*\\.g([0-9]{1,19})\\.jrp$"));
    return name;
}

// The generation in a JRP file name, 0 for none.
quint64 GenerationOf(const QString& fileName) {
    const QRegularExpressionMatch match = GenerationName().match(fileName);
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

bool InFolder(const QFileInfo& file, const QString& folder) {
    // Compares canonical paths, so a link or ".." in either path still counts as the same folder.
    return QFileInfo(file.absolutePath()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath();
}

}  // namespace

quint64 NextSaveGeneration(const QString& folder, const QStringList& listedTagFiles) {
    quint64 highest = 0;
    // With a.g2.jrp in the folder and b.g5.jrp in the list, the next generation is 6; listed files
    // count even when missing from the folder.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) highest = std::max(highest, GenerationOf(name));
    for (const QString& path : listedTagFiles) highest = std::max(highest, GenerationOf(QFileInfo(path).fileName()));
    return highest + 1;
}

void RemoveReplacedTagFiles(const QString& folder, quint64 generation, const QStringList& replaced,
                            const QStringList& kept) {
    const QDir dir(folder);
    QStringList doomed;
    for (const QString& name : dir.entryList(QDir::Files)) {
        const quint64 of = GenerationOf(name);
        // Files with no generation in their name are removed only when the replaced list names
        // them.
        if (of != 0 && of != generation) doomed.push_back(dir.filePath(name));
    }
    for (const QString& path : replaced)
        if (IsProjectTagFile(path, folder)) doomed.push_back(path);
    QStringList keptPaths;
    for (const QString& path : kept) keptPaths.push_back(QFileInfo(path).absoluteFilePath());
    for (const QString& path : doomed) {
        const QFileInfo file(path);
        // Each candidate is checked again as a project tag file just before unlinking, and any
        // file the new list keeps survives, whatever its generation.
        if (!keptPaths.contains(file.absoluteFilePath()) && IsProjectTagFile(path, folder))
            ::unlink(QFile::encodeName(file.absoluteFilePath()).constData());
    }
}

bool ProjectListCanHold(const QString& path) {
    // The list is split at line feeds with a trailing carriage return dropped, so either character
    // in a path would break its entry.
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r'));
}

bool ReadProjectList(const QString& listPath, std::vector<ProjectListEntry>* entries, bool* whole,
                     QStringList* problems) {
    constexpr qint64 kMaxListBytes = 64 << 20;
    QByteArray bytes;
    QString error;
    *whole = true;
    if (!ReadRegularFile(listPath, kMaxListBytes, &bytes, &error)) {
        problems->push_back(error);
        *whole = false;
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Text that is not UTF-8 gives no pairs but still returns true, since the file itself was
    // read.
    if (const QString text = utf8.decode(bytes); utf8.hasError()) {
        problems->push_back(listPath + QStringLiteral(": not a list of file names"));
        *whole = false;
        return true;
    }
    // Only lines ended by a line feed stand; a cut-off last line is dropped.
    QList<QByteArray> lines = bytes.split('\n');
    // A file ending in a line feed leaves an empty last element here; anything else is a line
    // without its ending.
    const QByteArray torn = lines.takeLast();
    if (!torn.isEmpty()) {
        problems->push_back(listPath + QStringLiteral(": the last line is cut off"));
        *whole = false;
    }
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QString source = QString::fromUtf8(lines[i]);
        // An empty source line ends the list; lines after it are ignored without a problem.
        if (source.isEmpty()) break;
        // An odd number of lines leaves the last source without its tag file line.
        if (i + 1 >= lines.size()) {
            problems->push_back(listPath + QStringLiteral(": no tag file line for ") + source);
            *whole = false;
            break;
        }
        entries->push_back({source, QString::fromUtf8(lines[i + 1])});
    }
    return true;
}

bool IsProjectTagFile(const QString& path, const QString& folder) {
    const QFileInfo file(path);
    // Hidden names are refused, which keeps staging temporaries out.
    if (!file.fileName().endsWith(QStringLiteral(".jrp")) || file.fileName().startsWith('.')) return false;
    struct stat info {};
    // lstat, so a link is refused rather than followed.
    if (::lstat(QFile::encodeName(file.absoluteFilePath()).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (!InFolder(file, folder)) return false;
    // What the project writes is an XML document.
    static const QByteArray kStart = QByteArrayLiteral("<?xml");
    QByteArray head;
    QString error;
    // Only the first five bytes are read; a file shorter than that does not match.
    return ReadRegularFileHead(path, kStart.size(), &head, &error) && head == kStart;
}

namespace {

// Renames path to "<path>.bad", or "<path>.<n>.bad" when that is taken.
bool RenameAside(const QString& path, QString* movedTo) {
    const QByteArray from = QFile::encodeName(path);
    // Tries ".bad", then ".1.bad" up to ".999.bad"; lstat finds a name taken even by a dangling
    // link.
    for (int n = 0; n < 1000; ++n) {
        const QString target = path + (n == 0 ? QString() : QStringLiteral(".%1").arg(n)) + QStringLiteral(".bad");
        const QByteArray to = QFile::encodeName(target);
        struct stat info {};
        if (::lstat(to.constData(), &info) == 0) continue;
        // A rename failure ends the search; only a taken name moves on to the next.
        if (::rename(from.constData(), to.constData()) != 0) return false;
        *movedTo = target;
        return true;
    }
    // All 1000 names taken gives false.
    return false;
}

}  // namespace

bool MoveAside(const QString& path, const QString& folder, QString* movedTo) {
    // A link or a file not written by the project is left where it is.
    if (!IsProjectTagFile(path, folder)) return false;
    return RenameAside(QFileInfo(path).absoluteFilePath(), movedTo);
}

bool MoveListAside(const QString& listPath, QString* movedTo) {
    return RenameAside(QFileInfo(listPath).absoluteFilePath(), movedTo);
}

bool CanReplace(const QString& path) {
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath())) return false;
    QByteArray pattern;
    const FileDescriptor fd = MakeTemporaryBeside(file, &pattern);
    // Creating a temporary shows the folder is writable; the rename itself is not tried.
    if (fd.get() < 0) return false;
    ::unlink(pattern.constData());
    return true;
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace lumo
