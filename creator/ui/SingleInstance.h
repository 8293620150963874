#pragma once
// One running program per user. A lock file decides which start is the
// first; the first one serves a local socket on which a later start hands
// over its command line as one frame of 4096 bytes: the line in UTF-16LE,
// at most 2047 code units, then zeros (so it always ends in a zero unit).
// The first instance answers with a 4-byte little-endian 1 once the line
// was handled.
//
// Threads: every class here belongs to the thread that made it (the GUI
// thread for the server); nothing is shared between threads, nothing is
// locked.
#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace lumo {

inline constexpr int kFrameBytes = 4096;
inline constexpr int kFrameTextUnits = kFrameBytes / 2 - 1;
inline constexpr int kAckBytes = 4;
inline constexpr quint32 kAckValue = 1;

// The per-user names: a lock file and a socket in the user's runtime folder
// (a socket name with the user id when that path is too long for a socket).
struct InstanceNames {
    QString lockFile;
    QString serverName;
};
InstanceNames DefaultInstanceNames();
InstanceNames InstanceNamesIn(const QString& folder);

// The frame of a command line: its first 2047 code units, zero-filled.
QByteArray EncodeFrame(const QString& commandLine);
// The line of a frame of exactly 4096 bytes: the text before its first zero
// unit, which must be there and be well-formed UTF-16; nothing otherwise.
std::optional<QString> DecodeFrame(const QByteArray& frame);

// The lock that makes a start the first one. A lock left by a process that
// is gone is taken over.
class xInstanceLock {
public:
    explicit xInstanceLock(const QString& path);
    ~xInstanceLock();  // releases the lock
    xInstanceLock(const xInstanceLock&) = delete;
    xInstanceLock& operator=(const xInstanceLock&) = delete;

    // True when this process holds the lock now (also when it held it
    // before). A lock that cannot be made at all (no runtime folder) counts
    // as won, so the program still starts; error() says why.
    bool tryLock();
    bool held() const { return held_; }
    QString error() const { return error_; }

private:
    QLockFile file_;
    bool held_ = false;
    QString error_;
};

// The first instance's side: reads frames on the local socket and hands
// their lines to the handler on this thread; a frame that is short, stalls,
// lacks its zero unit or is not UTF-16 is dropped without an answer. Bytes
// after the frame are not read.
class xInstanceServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& commandLine)>;

    xInstanceServer(QString serverName, Handler handler, QObject* parent = nullptr);
    ~xInstanceServer() override;

    // Removes a socket that a crashed first instance left; call while
    // holding the lock, before listen.
    static void removeStaleSocket(const QString& serverName);
    // Starts serving; false with errorString() when the socket cannot be
    // made.
    bool listen();
    void close();
    QString errorString() const;

    // How long a connection may take to deliver its frame.
    void setFrameTimeout(std::chrono::milliseconds timeout) { frameTimeout_ = timeout; }

private:
    void accept();
    void serve(QLocalSocket* socket);

    QString name_;
    Handler handler_;
    std::unique_ptr<QLocalServer> server_;
    std::chrono::milliseconds frameTimeout_{5000};
};

// A later start's side: delivers a command line to the first instance.
struct HandOverTimes {
    // How long to keep trying while the lock is held but nobody answers
    // (the first instance is still starting).
    std::chrono::milliseconds retryFor{10000};
    std::chrono::milliseconds retryEvery{50};
    // How long the first instance may take to handle the line.
    std::chrono::milliseconds answerWithin{60000};
};
enum class HandOverResult {
    Delivered,  // the first instance handled the line
    NoAnswer,   // sent, but no acknowledgement came
    NoServer,   // nobody served the socket while the lock was held
    LockFree,   // the lock came free meanwhile: this start is the first now
};
// Connects (retrying as times say), sends the frame and waits for the
// acknowledgement. While it retries it tries the lock too; when that is won
// the result is LockFree and the lock stays held.
HandOverResult HandOver(const InstanceNames& names, xInstanceLock& lock, const QString& commandLine,
                        const HandOverTimes& times = {});

// The decision of a start: true when it is the first one (the lock held, a
// socket a crashed first instance left removed); otherwise the command line
// was handed over (or nobody answered) and the start should end. handOver
// receives the result of a hand-over when one was tried.
bool BecomeFirst(const InstanceNames& names, xInstanceLock& lock, const QString& commandLine,
                 const HandOverTimes& times = {}, std::optional<HandOverResult>* handOver = nullptr);

}  // namespace lumo
