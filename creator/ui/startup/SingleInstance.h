#pragma once
// One running program per user. A lock file decides which start is the
// first; the first one serves a local socket on which a later start hands
// over its command line in frames of 4096 bytes, one connection each: the
// line in UTF-16LE, at most 2047 code units, then zeros (so it always ends
// in a zero unit). The first instance answers with a 4-byte little-endian 1
// once the line was handled. Both sides talk only to a peer of the same
// user.
//
// Threads: every class here belongs to the thread that made it (the GUI
// thread for the server); nothing is shared between threads, nothing is
// locked.
#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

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

// Where the lock file and the socket lie: in the user's runtime folder when
// it is the user's own, closed to others and short enough for a socket
// path; otherwise in a private folder of the user's in the temporary folder
// (made 0700, named after the user id and a hash of the runtime folder, so
// two runtime folders never meet; a candidate another user made or left
// open is passed over for the next name).
struct InstanceNames {
    QString lockFile;
    QString serverName;
    QString privateFolder;  // the private folder in use; empty in the runtime folder
    QString error;          // why no place could be made; empty when it was
};
// The names for $XDG_RUNTIME_DIR (unset: an empty folder).
InstanceNames DefaultInstanceNames();
// The names for a runtime folder (empty: none); makes the private folder
// when one is needed.
InstanceNames InstanceNamesIn(const QString& runtimeFolder);
// The private folder's first candidate for a runtime folder (not made).
QString PrivateFolderName(const QString& runtimeFolder);
// Makes the private folder at path (or takes it when it is the user's own
// and closed to others); false when it is someone else's or open.
bool MakePrivateFolder(const QString& path);

// The frame of a command line: its first 2047 code units (without the high
// half of a pair cut at the end), zero-filled.
QByteArray EncodeFrame(const QString& commandLine);
// The line of a frame of exactly 4096 bytes: the text before its first zero
// unit, which must be there and be well-formed UTF-16; nothing otherwise.
std::optional<QString> DecodeFrame(const QByteArray& frame);

// True when the peer of a connected local socket runs as this user.
bool PeerIsThisUser(const QLocalSocket& socket);

// The lock that makes a start the first one. A lock no live process holds
// (left by a crash, or an empty or garbage file) is taken over.
class xInstanceLock {
public:
    explicit xInstanceLock(const QString& path);
    // The lock of names; a private folder is made again when it went away.
    explicit xInstanceLock(const InstanceNames& names);
    ~xInstanceLock();  // releases the lock
    xInstanceLock(const xInstanceLock&) = delete;
    xInstanceLock& operator=(const xInstanceLock&) = delete;

    // True when this process holds the lock now (also when it held it
    // before). A lock that cannot be made at all (no place for it) counts
    // as won, so the program still starts; error() says why.
    bool tryLock();
    bool held() const { return held_; }
    QString error() const { return error_; }

private:
    QString folder_;  // the private folder, when the lock lies in one
    QLockFile file_;
    bool held_ = false;
    QString error_;
};

// The first instance's side: reads frames on the local socket and hands
// their lines to the handler on this thread; a frame that is short, stalls,
// lacks its zero unit or is not UTF-16, and a peer of another user, are
// dropped without an answer. Bytes after the frame are not read.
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
    // made. openToAll lets any user connect (tests of the peer check).
    bool listen(bool openToAll = false);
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

// A later start's side: delivers command lines to the first instance.
struct HandOverTimes {
    // How long to keep trying while the lock is held but nobody answers
    // (the first instance is still starting).
    std::chrono::milliseconds retryFor{10000};
    std::chrono::milliseconds retryEvery{50};
    // How long the first instance may take to handle a line.
    std::chrono::milliseconds answerWithin{60000};
};
enum class HandOverResult {
    Delivered,      // the first instance handled every line
    NoAnswer,       // sent, but no acknowledgement came
    NoServer,       // nobody served the socket while the lock was held
    ForeignServer,  // the socket is served by another user: nothing sent
    LockFree,       // the lock came free meanwhile: this start is the first now
};
const char* HandOverResultName(HandOverResult result);
// Connects (retrying as times say), sends each line in a frame of its own
// and waits for each acknowledgement. While it retries before the first
// line it tries the lock too; when that is won the result is LockFree and
// the lock stays held.
HandOverResult HandOver(const InstanceNames& names, xInstanceLock& lock, const QStringList& lines,
                        const HandOverTimes& times = {});

// The decision of a start: true when it is the first one (the lock held, a
// socket a crashed first instance left removed); otherwise the lines were
// handed over (or could not be) and the start should end. handOver
// receives the result of a hand-over when one was tried.
bool BecomeFirst(const InstanceNames& names, xInstanceLock& lock, const QStringList& lines,
                 const HandOverTimes& times = {}, std::optional<HandOverResult>* handOver = nullptr);

}  // namespace lumo
