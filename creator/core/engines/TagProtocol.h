#pragma once
// The tag server's request/reply protocol and the client connection that
// speaks it.
//
// A message is a 12-byte little-endian header (magic, body length, command,
// sequence, code) and a body of chunks (4-byte identifier, uint32 length,
// data). TagClient owns one IPv4 TCP connection and the request counter.
//
// Threads: a TagClient is used by one thread at a time (the upload worker);
// it has no lock. The abort check it is given may be called on that thread
// at any wait and must be thread-safe itself.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class xClip;
class xTaskItem;

// The tag server host used when the settings name none. Names under
// ".invalid" never resolve, so nothing is sent before a host is configured.
extern const QString defaultTagServerHost;

namespace lumo::tag {

constexpr uint16_t kMagic = 0xA1B4;
constexpr uint16_t kCreateSession = 100;
constexpr uint16_t kUploadTag = 101;
constexpr uint16_t kCodeRefused = 243;

constexpr size_t kHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kSignChunkSize = 24;
constexpr size_t kSessionReplySize = 42;
constexpr size_t kUploadReplySize = 22;
constexpr size_t kMaxReplyBody = 1024;
constexpr size_t kMaxRequestBody = 256 * 1024 * 1024;
constexpr size_t kWritePiece = 2048;
constexpr int kDefaultPort = 8802;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kWriteTimeoutMs = 3000;
constexpr int kReplyTimeoutMs = 3000;

// The default signing key: 32 ASCII characters.
extern const char kBuiltInSignKey[];

// Results of the client operations.
enum Result : int {
    kOk = 0,
    kNoSocket = 1,
    kWriteFailed = 3,
    kNoReply = 4,  // no reply, a short one, a bad session reply
    kUploadRefused = 6,
    kBadReply = 7,
};

struct Header {
    uint16_t magic = kMagic;
    uint32_t length = 0;
    uint16_t command = 0;
    uint16_t sequence = 0;
    uint16_t code = 0;
};

void putU16(std::vector<uint8_t>& out, uint16_t v);
void putU32(std::vector<uint8_t>& out, uint32_t v);
void putI32(std::vector<uint8_t>& out, int32_t v);
void putI64(std::vector<uint8_t>& out, int64_t v);

void putHeader(std::vector<uint8_t>& out, const Header& header);
// False when fewer than kHeaderSize bytes are given.
bool readHeader(const uint8_t* data, size_t size, Header& header);
// Appends one chunk; `id` is 4 characters.
void putChunk(std::vector<uint8_t>& out, const char* id, const uint8_t* data, size_t size);

// MD5 over the key, the two sequence bytes and the payload.
std::array<uint8_t, 16> signature(const QByteArray& key, uint16_t sequence, const uint8_t* payload, size_t size);

// The tag's payload chunks, for `task`, the tag's task. False (nothing
// appended) when the task's film hash is not 40 characters or its session
// block is not valid.
bool buildClipPayload(const xTaskItem& task, const xClip& tag, std::vector<uint8_t>& out);

class TagClient {
public:
    TagClient() = default;
    virtual ~TagClient();
    TagClient(const TagClient&) = delete;
    TagClient& operator=(const TagClient&) = delete;

    // Host name, TCP port and signing key of later connections.
    void setServer(const QString& host, int port, const QByteArray& signKey);
    // Consulted during every wait; true ends the wait as a failure.
    void setAbortCheck(std::function<bool()> check) { abort_ = std::move(check); }

    // True when connected (also when a connection already exists). Resolves
    // IPv4 only and gives up after kConnectTimeoutMs.
    bool connectServer();
    bool isConnected() const { return fd_ >= 0; }
    void disconnect();
    // Drops bytes that arrived unasked (a second reply to one request), so
    // they are never read as the next request's answer, and closes a
    // connection the server has closed. True while connected.
    bool checkConnection();

    // The request counter: the sequence of the next request.
    uint16_t sequence() const { return sequence_; }

    // kOk, kNoSocket or kWriteFailed (also for a body over kMaxRequestBody
    // and for a connection the server closed).
    // A failed write closes the connection; it never raises SIGPIPE.
    int send_cmd(uint16_t command, bool sign, const uint8_t* payload, size_t size, bool chunked);
    // One whole reply (header, then as many body bytes as its length says)
    // within `timeoutMs`. Returns the bytes received, 0 on a time-out, a
    // closed connection or a length over kMaxReplyBody; a reply with a bad
    // magic returns its 12 header bytes. Anything but a sound reply closes
    // the connection, so a late reply is never read as another's.
    size_t read_buffer(std::vector<uint8_t>& out, int timeoutMs);

    // Command 100 unless the task's session block is valid already.
    int create_session(xTaskItem& task);
    // Command 101 for `tag` of `task`; on success the tag's server code is set.
    int process_upload_clip(xClip& tag, const xTaskItem& task);

protected:
    // Writes all `size` bytes within kWriteTimeoutMs; false otherwise.
    virtual bool writePiece(const uint8_t* data, size_t size);

private:
    bool aborted() const { return abort_ && abort_(); }
    // Waits for `events` on the socket until `deadlineMs` (steady clock).
    bool waitFor(short events, int64_t deadlineMs);
    bool readExactly(uint8_t* data, size_t size, int64_t deadlineMs);

    int fd_ = -1;
    uint16_t sequence_ = 0;
    QString host_;
    int port_ = kDefaultPort;
    QByteArray key_;
    std::function<bool()> abort_;
};

}  // namespace lumo::tag
