/*
 * Makes one process per user the first instance and lets later starts hand their command lines to
 * it. InstanceNamesIn picks a folder for the lock file and the socket, and xInstanceLock holds a
 * QLockFile there. BecomeFirst either takes the lock and clears a leftover socket, or, through
 * HandOver, sends each line as one fixed-size UTF-16 frame to the first instance's xInstanceServer
 * and waits for its acknowledgement. Both ends refuse a peer running under another user id.
 */
#include "creator/ui/startup/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <thread>

namespace lumo {

namespace {

const QString kLockName = QStringLiteral("JRFPlusEdit_HWND");
const QString kSocketName = QStringLiteral("JRFPlusEdit_cmd");
// sockaddr_un holds 108 bytes with the path's zero.
constexpr qsizetype kMaxSocketPath = 107;
// Candidates for the private folder: the first name, then "-1" and on.
constexpr int kPrivateCandidates = 16;

QByteArray AckBytes() {
    QByteArray ack(kAckBytes, '\0');
    // The acknowledgement is kAckValue laid out least significant byte first over kAckBytes bytes.
    for (int i = 0; i < kAckBytes; ++i) ack[i] = char((kAckValue >> (8 * i)) & 0xff);
    return ack;
}

bool FitsSocket(const QString& folder) {
    return QFile::encodeName(folder + QLatin1Char('/') + kSocketName).size() <= kMaxSocketPath;
}

// A folder that is this user's own, not a link, and closed to others.
bool OwnClosedFolder(const QString& path) {
    struct stat info {};
    // lstat does not follow links, so a link to a directory fails S_ISDIR. The mode must give
    // group and others no bits at all.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

InstanceNames NamesInFolder(const QString& folder) {
    return {folder + QLatin1Char('/') + kLockName, folder + QLatin1Char('/') + kSocketName, QString(), QString()};
}

QString Candidate(const QString& first, int n) {
    return n == 0 ? first : first + QLatin1Char('-') + QString::number(n);
}

}  // namespace

QString PrivateFolderName(const QString& runtimeFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(runtimeFolder)), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    // Hashing the cleaned runtime folder keeps starts with different XDG_RUNTIME_DIR values apart.
    // The name joins the effective uid and the first 12 hex digits of that hash.
    const QString name = QStringLiteral("/jrfcreator-%1-%2").arg(::geteuid()).arg(QString::fromLatin1(hash));
    // The last candidate must still fit a socket path.
    const QString temp = QDir::tempPath();
    // The check uses the "-15" candidate, the longest name tried. When the temp folder is too long
    // for it, "/tmp" is used instead.
    return (FitsSocket(Candidate(temp + name, kPrivateCandidates - 1)) ? temp : QStringLiteral("/tmp")) + name;
}

bool MakePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken the owner's bits too.
        if (::chmod(native.constData(), 0700) != 0) return false;
    } else if (errno != EEXIST) {
        return false;
    }
    return OwnClosedFolder(path);
}

InstanceNames InstanceNamesIn(const QString& runtimeFolder) {
    // The runtime folder is used as it stands only when all four checks pass. privateFolder then
    // stays empty, so nothing is removed at exit.
    if (!runtimeFolder.isEmpty() && QDir::isAbsolutePath(runtimeFolder) && OwnClosedFolder(runtimeFolder) &&
        FitsSocket(runtimeFolder))
        return NamesInFolder(runtimeFolder);
    const QString first = PrivateFolderName(runtimeFolder);
    // A candidate that cannot be made or fails the check is skipped for the next, up to "-15".
    // After 16 failures, error names the first candidate.
    for (int n = 0; n < kPrivateCandidates; ++n) {
        const QString folder = Candidate(first, n);
        if (!MakePrivateFolder(folder)) continue;
        InstanceNames names = NamesInFolder(folder);
        names.privateFolder = folder;
        return names;
    }
    InstanceNames none;
    none.error = QStringLiteral("no private folder of this user could be made at %1").arg(first);
    return none;
}

InstanceNames DefaultInstanceNames() { return InstanceNamesIn(qEnvironmentVariable("XDG_RUNTIME_DIR")); }

QByteArray EncodeFrame(const QString& commandLine) {
    QByteArray frame(kFrameBytes, '\0');
    // Text longer than kFrameTextUnits is cut. The zero bytes left after the text mark its end for
    // DecodeFrame.
    qsizetype units = std::min<qsizetype>(commandLine.size(), kFrameTextUnits);
    // A pair is never cut in two.
    if (units < commandLine.size() && units > 0 && commandLine[units - 1].isHighSurrogate()) --units;
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = commandLine[i].unicode();
        frame[2 * i] = char(unit & 0xff);
        frame[2 * i + 1] = char(unit >> 8);
    }
    return frame;
}

std::optional<QString> DecodeFrame(const QByteArray& frame) {
    if (frame.size() != kFrameBytes) return std::nullopt;
    QString text;
    for (qsizetype i = 0; i < kFrameBytes / 2; ++i) {
        const char16_t unit = char16_t(uchar(frame[2 * i]) | (uchar(frame[2 * i + 1]) << 8));
        if (unit == 0) {
            // A frame ends at its first zero unit, so a high surrogate right before that unit has
            // lost its pair.
            if (!text.isEmpty() && text.back().isHighSurrogate()) return std::nullopt;
            return text;
        }
        const QChar c(unit);
        const bool lowAfterHigh = !text.isEmpty() && text.back().isHighSurrogate();
        if (c.isLowSurrogate() != lowAfterHigh) return std::nullopt;  // unpaired surrogate
        text.push_back(c);
    }
    return std::nullopt;  // no zero unit within the frame
}

bool PeerIsThisUser(const QLocalSocket& socket) {
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0) return false;
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the uid of the process at the socket's other end. A failed query counts as
    // another user.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid();
}

xInstanceLock::xInstanceLock(const QString& path) : file_(path) {
    // Only a lock whose process is gone is stale, however old it is.
    file_.setStaleLockTime(0);
}

xInstanceLock::xInstanceLock(const InstanceNames& names) : xInstanceLock(names.lockFile) {
    folder_ = names.privateFolder;
    // With an empty lock file name, error_ carries the reason from InstanceNamesIn, and tryLock
    // then lets this start go on as first without a lock.
    if (names.lockFile.isEmpty()) error_ = names.error;
}

xInstanceLock::~xInstanceLock() {
    if (!file_.isLocked()) return;
    file_.unlock();
    // Empty once the server and the lock are gone; a later start that
    // finds it missing makes it again.
    if (!folder_.isEmpty()) ::rmdir(QFile::encodeName(folder_).constData());
}

bool xInstanceLock::tryLock() {
    if (held_) return true;
    if (!file_.fileName().isEmpty()) {
        // A first instance that ends removes its private folder: a start
        // that meets that makes it again and tries once more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!folder_.isEmpty() && !MakePrivateFolder(folder_)) break;
            if (file_.tryLock(0)) {
                held_ = true;
                return true;
            }
            if (file_.error() == QLockFile::LockFailedError) {
                // A live holder keeps its file locked: one that can be
                // removed (a dead process's, empty, garbage) is stale.
                if (file_.removeStaleLockFile()) continue;
                return false;
            }
            // Other errors in the runtime folder are not retried. In a private folder, the next
            // attempt first makes the folder again.
            if (folder_.isEmpty()) break;
        }
        error_ = QStringLiteral("cannot make the lock file %1").arg(file_.fileName());
    }
    // With no lock file name, or none that could be made, the start still counts as first, and
    // error_ tells why.
    held_ = true;
    return true;
}

xInstanceServer::xInstanceServer(QString serverName, Handler handler, QObject* parent)
    : QObject(parent), name_(std::move(serverName)), handler_(std::move(handler)) {}

xInstanceServer::~xInstanceServer() { close(); }

void xInstanceServer::removeStaleSocket(const QString& serverName) {
    if (!serverName.isEmpty()) QLocalServer::removeServer(serverName);
}

bool xInstanceServer::listen(bool openToAll) {
    if (!server_) {
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(openToAll ? QLocalServer::WorldAccessOption : QLocalServer::UserAccessOption);
        connect(server_.get(), &QLocalServer::newConnection, this, &xInstanceServer::accept);
    }
    // A second call keeps the existing server and listens again only if it has stopped.
    return server_->isListening() || server_->listen(name_);
}

void xInstanceServer::close() {
    if (server_) server_->close();
}

QString xInstanceServer::errorString() const { return server_ ? server_->errorString() : QString(); }

void xInstanceServer::accept() {
    // Every pending connection is either served or dropped, so a peer of another user never has
    // its frame read.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (PeerIsThisUser(*socket)) {
            serve(socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
}

void xInstanceServer::serve(QLocalSocket* socket) {
    auto frame = std::make_shared<QByteArray>();
    // The timer is a child of the socket and dies with it. If the frame is not complete within
    // frameTimeout_, the socket is aborted.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(timer, &QTimer::timeout, socket, drop);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto read = [this, socket, frame, timer, drop] {
        // Once the frame is in, later bytes stay unread.
        if (frame->size() >= kFrameBytes) return;
        // Only the missing bytes are read, so a frame arriving in pieces builds up to exactly
        // kFrameBytes.
        frame->append(socket->read(kFrameBytes - frame->size()));
        if (frame->size() < kFrameBytes) return;
        timer->stop();
        const std::optional<QString> line = DecodeFrame(*frame);
        if (!line) {
            drop();
            return;
        }
        // The handler may run a nested event loop (a message box) in which
        // the peer goes away.
        const QPointer<QLocalSocket> alive(socket);
        handler_(*line);
        if (!alive) return;
        // The acknowledgement, sent after the handler returns, tells the sender its line was
        // handled. The disconnect then leads to deleteLater through disconnected.
        socket->write(AckBytes());
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    timer->start(frameTimeout_);
    // Bytes that arrived before readyRead was connected would not signal again.
    if (socket->bytesAvailable() > 0) read();
}

const char* HandOverResultName(HandOverResult result) {
    switch (result) {
    case HandOverResult::Delivered: return "delivered";
    case HandOverResult::NoAnswer: return "no-answer";
    case HandOverResult::NoServer: return "no-server";
    case HandOverResult::ForeignServer: return "foreign-server";
    case HandOverResult::LockFree: return "lock-free";
    }
    return "?";
}

namespace {

// Sends one frame on a connected socket; true once it was acknowledged.
bool Deliver(QLocalSocket& socket, const QString& line, std::chrono::milliseconds answerWithin) {
    socket.write(EncodeFrame(line));
    const QDeadlineTimer answerEnd(answerWithin);
    // Writing and waiting for the acknowledgement share one answerWithin deadline, so a slow write
    // leaves less time for the answer.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(answerEnd.remainingTime()))) {}
    QByteArray ack;
    while (ack.size() < kAckBytes && !answerEnd.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(answerEnd.remainingTime()))) break;
        ack.append(socket.read(kAckBytes - ack.size()));
    }
    return ack == AckBytes();
}

}  // namespace

HandOverResult HandOver(const InstanceNames& names, xInstanceLock& lock, const QStringList& lines,
                        const HandOverTimes& times) {
    for (qsizetype sent = 0; sent < lines.size(); ++sent) {
        // Each line gets its own retryFor window. Each connect waits up to retryEvery, and after a
        // failed one the loop sleeps retryEvery.
        const QDeadlineTimer retryEnd(times.retryFor);
        for (;;) {
            QLocalSocket socket;
            socket.connectToServer(names.serverName);
            if (socket.waitForConnected(int(times.retryEvery.count()))) {
                // A server run by another user ends the hand-over before anything is sent to it.
                if (!PeerIsThisUser(socket)) return HandOverResult::ForeignServer;
                if (!Deliver(socket, lines[sent], times.answerWithin)) return HandOverResult::NoAnswer;
                break;
            }
            // Before the first line the first instance may have gone: then
            // this start is the first.
            if (sent == 0 && lock.tryLock()) return HandOverResult::LockFree;
            if (retryEnd.hasExpired()) return HandOverResult::NoServer;
            std::this_thread::sleep_for(times.retryEvery);
        }
    }
    return HandOverResult::Delivered;
}

bool BecomeFirst(const InstanceNames& names, xInstanceLock& lock, const QStringList& lines, const HandOverTimes& times,
                 std::optional<HandOverResult>* handOver) {
    // True means this process goes on as the first instance. False means its lines went to the
    // first instance, or handOver tells why they did not.
    if (!lock.tryLock()) {
        const HandOverResult result = HandOver(names, lock, lines, times);
        if (handOver) *handOver = result;
        if (result != HandOverResult::LockFree) return false;
    }
    // Once the lock is held, no first instance serves this name, so a socket file left behind
    // would only make listen fail.
    xInstanceServer::removeStaleSocket(names.serverName);
    return true;
}

}  // namespace lumo
