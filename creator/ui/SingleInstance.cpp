/*
 * Keeps one running instance of the program. A lock file decides which process comes first, and
 * any later process hands its command line to that first one over a local socket. A frame is
 * exactly kFrameBytes long and holds the line as little-endian UTF-16 units ended by a zero unit.
 * The server decodes the frame, calls its handler, then answers with the kAckBytes bytes of
 * kAckValue and disconnects. BecomeFirst tries the lock and otherwise runs HandOver, which retries
 * until the frame is delivered, the lock becomes free or time runs out.
 */
#include "creator/ui/SingleInstance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <thread>

namespace lumo {

namespace {

const QString kLockName = QStringLiteral("JRFPlusEdit_HWND");
const QString kSocketName = QStringLiteral("JRFPlusEdit_cmd");
// A socket path must fit sockaddr_un's 108 bytes with its zero.
constexpr qsizetype kMaxSocketPath = 100;

// kAckValue is written little-endian, its lowest byte first, over kAckBytes bytes.
QByteArray AckBytes() {
    QByteArray ack(kAckBytes, '\0');
    for (int i = 0; i < kAckBytes; ++i) ack[i] = char((kAckValue >> (8 * i)) & 0xff);
    return ack;
}

}  // namespace

InstanceNames InstanceNamesIn(const QString& folder) {
    InstanceNames names{folder + QLatin1Char('/') + kLockName, folder + QLatin1Char('/') + kSocketName};
    // When the full path is too long, a bare name is used instead, which QLocalServer places in
    // its own directory; the user id keeps different users apart.
    if (QFile::encodeName(names.serverName).size() > kMaxSocketPath)
        names.serverName = kSocketName + QLatin1Char('-') + QString::number(::getuid());
    return names;
}

InstanceNames DefaultInstanceNames() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder, the temporary folder is used.
    if (folder.isEmpty()) folder = QDir::tempPath();
    return InstanceNamesIn(folder);
}

QByteArray EncodeFrame(const QString& commandLine) {
    // The frame is zero-filled, so any text shorter than kFrameTextUnits is followed by a zero
    // unit; longer text is cut to kFrameTextUnits units. Example: "ab" gives 61 00 62 00 and then
    // zeros.
    QByteArray frame(kFrameBytes, '\0');
    const qsizetype units = std::min<qsizetype>(commandLine.size(), kFrameTextUnits);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = commandLine[i].unicode();
        frame[2 * i] = char(unit & 0xff);
        frame[2 * i + 1] = char(unit >> 8);
    }
    return frame;
}

std::optional<QString> DecodeFrame(const QByteArray& frame) {
    // Anything but a full frame is refused before any unit is read.
    if (frame.size() != kFrameBytes) return std::nullopt;
    QString text;
    for (qsizetype i = 0; i < kFrameBytes / 2; ++i) {
        const char16_t unit = char16_t(uchar(frame[2 * i]) | (uchar(frame[2 * i + 1]) << 8));
        if (unit == 0) {
            // A high surrogate just before the zero unit has no partner, so the frame is refused.
            if (!text.isEmpty() && text.back().isHighSurrogate()) return std::nullopt;
            return text;
        }
        const QChar c(unit);
        const bool lowAfterHigh = !text.isEmpty() && text.back().isHighSurrogate();
        // A low surrogate must follow a high one, and a high one may only be followed by a low
        // one.
        if (c.isLowSurrogate() != lowAfterHigh) return std::nullopt;  // unpaired surrogate
        text.push_back(c);
    }
    return std::nullopt;  // no zero unit within the frame
}

xInstanceLock::xInstanceLock(const QString& path) : file_(path) {
    // Only a lock whose process is gone is stale, however old it is.
    file_.setStaleLockTime(0);
}

xInstanceLock::~xInstanceLock() {
    if (file_.isLocked()) file_.unlock();
}

bool xInstanceLock::tryLock() {
    if (held_) return true;
    if (file_.tryLock(0)) {
        held_ = true;
        return true;
    }
    // LockFailedError means another live process holds the lock. Any other error, such as the file
    // not being creatable, is recorded in error_ and the lock is treated as held, so this process
    // goes on as the first instance.
    if (file_.error() == QLockFile::LockFailedError) return false;
    error_ = QStringLiteral("cannot make the lock file %1").arg(file_.fileName());
    held_ = true;
    return true;
}

xInstanceServer::xInstanceServer(QString serverName, Handler handler, QObject* parent)
    : QObject(parent), name_(std::move(serverName)), handler_(std::move(handler)) {}

xInstanceServer::~xInstanceServer() { close(); }

void xInstanceServer::removeStaleSocket(const QString& serverName) { QLocalServer::removeServer(serverName); }

bool xInstanceServer::listen() {
    // The server is made once and reused by later listen calls. UserAccessOption limits the socket
    // to the current user.
    if (!server_) {
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_.get(), &QLocalServer::newConnection, this, &xInstanceServer::accept);
    }
    return server_->isListening() || server_->listen(name_);
}

void xInstanceServer::close() {
    if (server_) server_->close();
}

QString xInstanceServer::errorString() const { return server_ ? server_->errorString() : QString(); }

void xInstanceServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
}

void xInstanceServer::serve(QLocalSocket* socket) {
    // The frame buffer is shared by all read calls on this socket.
    auto frame = std::make_shared<QByteArray>();
    // The timer is parented to the socket, so it dies with it. A peer that has not sent a whole
    // frame within frameTimeout_ is aborted.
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
        // Reads only the bytes still missing, so a frame never takes more than kFrameBytes.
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
        // The acknowledgment is sent only after the handler returns. The disconnected signal then
        // deletes the socket.
        socket->write(AckBytes());
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    timer->start(frameTimeout_);
    // Bytes that arrived before readyRead was connected are read now.
    if (socket->bytesAvailable() > 0) read();
}

HandOverResult HandOver(const InstanceNames& names, xInstanceLock& lock, const QString& commandLine,
                        const HandOverTimes& times) {
    // retryFor bounds the whole hand-over, while retryEvery is both the connect timeout and the
    // pause between tries.
    const QDeadlineTimer retryEnd(times.retryFor);
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(names.serverName);
        if (socket.waitForConnected(int(times.retryEvery.count()))) {
            socket.write(EncodeFrame(commandLine));
            const QDeadlineTimer answerEnd(times.answerWithin);
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(answerEnd.remainingTime()))) {}
            QByteArray ack;
            while (ack.size() < kAckBytes && !answerEnd.hasExpired()) {
                if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(answerEnd.remainingTime()))) break;
                ack.append(socket.read(kAckBytes - ack.size()));
            }
            // Once connected, the result is final and no new try is made; only an exact
            // acknowledgment counts as Delivered.
            return ack == AckBytes() ? HandOverResult::Delivered : HandOverResult::NoAnswer;
        }
        // When no server answers, the first instance may have exited, so the lock is tried again
        // before waiting.
        if (lock.tryLock()) return HandOverResult::LockFree;
        if (retryEnd.hasExpired()) return HandOverResult::NoServer;
        std::this_thread::sleep_for(times.retryEvery);
    }
}

bool BecomeFirst(const InstanceNames& names, xInstanceLock& lock, const QString& commandLine,
                 const HandOverTimes& times, std::optional<HandOverResult>* handOver) {
    // True only when this process ends up holding the lock. handOver is set only when HandOver
    // actually ran.
    if (!lock.tryLock()) {
        const HandOverResult result = HandOver(names, lock, commandLine, times);
        if (handOver) *handOver = result;
        if (result != HandOverResult::LockFree) return false;
    }
    // Removes a socket left behind by an instance that ended without closing it, so that listen
    // can bind the name.
    xInstanceServer::removeStaleSocket(names.serverName);
    return true;
}

}  // namespace lumo
