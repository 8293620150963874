/*
 * Client side of the tag server protocol over a non-blocking IPv4 TCP socket. Every message is a
 * 12-byte little-endian header (magic, body length, command, sequence, code) followed by chunks,
 * each a four-character id, a 32-bit length and the data. Signed requests end with a SIGN chunk
 * holding an MD5 over the key, the sequence and the payload. connectServer opens the socket.
 * create_session stores the server block in the task, and process_upload_clip needs that block to
 * build its payload. Every wait goes through waitFor, which bounds it by a deadline and by
 * aborted().
 */
#include "creator/core/engines/TagProtocol.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/formats/ImageBytes.h"
#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskItem.h"
#include "platform/ByteOrder.h"

// Ends in ".invalid", so isInvalidName refuses it and no connection is attempted until setServer
// gives another host.
const QString defaultTagServerHost = QStringLiteral("tags.lumo.invalid");

namespace lumo::tag {

const char kBuiltInSignKey[] = "Lm7Qx2Vr9Tz4Kp1Wc8Hn5Jb3Ys6Fd0Ga";
// 32 characters plus the terminator, checked at compile time.
static_assert(sizeof(kBuiltInSignKey) == 33);

namespace {

// Index 19 of the container display table, "JRF".
constexpr int kJrfContainer = 19;
constexpr int kHashLength = 40;
constexpr int kSessionIdSize = 22;
// poll waits at most this long per call, so aborted() is checked at least every 50 ms.
constexpr int kWaitSliceMs = 50;

// steady_clock, so deadlines are not moved by changes to the wall clock.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void putText(std::vector<uint8_t>& out, const char* id, const QString& text) {
    std::vector<uint8_t> data;
    data.reserve(size_t(text.size()) * 2);
    // UTF-16 code units, two bytes each, little-endian, with no terminator.
    for (QChar c : text) putU16(data, c.unicode());
    putChunk(out, id, data.data(), data.size());
}

void putAscii(std::vector<uint8_t>& out, const char* id, const QString& text) {
    const QByteArray bytes = text.toLatin1();
    putChunk(out, id, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

bool isAsciiHash(const QString& hash) {
    if (hash.size() != kHashLength) return false;
    // Exactly 40 characters from 0x21 to 0x7E; a space or any non-ASCII character fails.
    for (QChar c : hash)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
    return true;
}

// The tag picture in the format of its type; empty when it cannot be encoded.
QByteArray encodePicture(const xClip& tag) {
    const int type = tag.getPictureType();
    // GIF (type 2) and any type without a format name, including 0, give no picture, so only PNG,
    // BMP and JPEG are sent.
    if (type == 2 || imageFormatName(type).isEmpty()) return {};
    return encodePictureOfType(tag.getTagImage(), type);
}

bool isInvalidName(const QString& host) {
    return host.isEmpty() || host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive) ||
           host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0;
}

}  // namespace

namespace {
// Appends `N` bytes and lets `put` fill them.
template <size_t N, class T>
void appendLE(std::vector<uint8_t>& out, T v, void (*put)(uint8_t*, T)) {
    // The buffer is grown first, then put writes at the old end.
    const size_t at = out.size();
    out.resize(at + N);
    put(out.data() + at, v);
}
}  // namespace

void putU16(std::vector<uint8_t>& out, uint16_t v) { appendLE<2>(out, v, lumo::PutLE16); }

void putU32(std::vector<uint8_t>& out, uint32_t v) { appendLE<4>(out, v, lumo::PutLE32); }

void putI32(std::vector<uint8_t>& out, int32_t v) { putU32(out, uint32_t(v)); }

void putI64(std::vector<uint8_t>& out, int64_t v) { appendLE<8>(out, uint64_t(v), lumo::PutLE64); }

// Writes 2+4+2+2+2 = 12 bytes, at the offsets readHeader reads back.
void putHeader(std::vector<uint8_t>& out, const Header& header) {
    putU16(out, header.magic);
    putU32(out, header.length);
    putU16(out, header.command);
    putU16(out, header.sequence);
    putU16(out, header.code);
}

bool readHeader(const uint8_t* data, size_t size, Header& header) {
    if (data == nullptr || size < kHeaderSize) return false;
    header.magic = lumo::GetLE16(data);
    header.length = lumo::GetLE32(data + 2);
    header.command = lumo::GetLE16(data + 6);
    header.sequence = lumo::GetLE16(data + 8);
    header.code = lumo::GetLE16(data + 10);
    return true;
}

void putChunk(std::vector<uint8_t>& out, const char* id, const uint8_t* data, size_t size) {
    out.insert(out.end(), id, id + 4);
    // The length field is 32 bits; send_cmd caps request bodies below kMaxRequestBody.
    putU32(out, uint32_t(size));
    if (size > 0) out.insert(out.end(), data, data + size);
}

// Hashes the key, then the 2-byte little-endian sequence, then the payload when there is one.
std::array<uint8_t, 16> signature(const QByteArray& key, uint16_t sequence, const uint8_t* payload, size_t size) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(key);
    uint8_t seq[2];
    lumo::PutLE16(seq, sequence);
    md5.addData(QByteArrayView(reinterpret_cast<const char*>(seq), 2));
    if (size > 0) md5.addData(QByteArrayView(reinterpret_cast<const char*>(payload), qsizetype(size)));
    const QByteArray digest = md5.result();
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), digest.constData(), out.size());
    return out;
}

bool buildClipPayload(const xTaskItem& task, const xClip& tag, std::vector<uint8_t>& out) {
    const QString hash = task.getHash();
    // Checked before anything is appended, so on false `out` is left as it was.
    if (!isAsciiHash(hash) || !task.isServerBlockValid()) return false;
    putAscii(out, "HAS1", hash);

    const uint8_t* block = task.getServerBlock();
    // Skips kChunkHeaderSize bytes of the stored server block and takes the next 22 bytes as the
    // session id.
    putChunk(out, "SID ", block + kChunkHeaderSize, kSessionIdSize);

    const QString embedded = task.getEmbeddedHash();
    if (task.getContainer() == kJrfContainer && isAsciiHash(embedded)) putAscii(out, "HAS2", embedded);

    // TITL, DESC and URL are always sent, even when empty (id plus a zero length); AUTH only when
    // there is an author.
    putText(out, "FILM", task.getFilmName());
    if (!tag.getAuthor().isEmpty()) putText(out, "AUTH", tag.getAuthor());
    putText(out, "TITL", tag.getTitle());
    putText(out, "DESC", tag.getDescription());
    putText(out, "URL ", tag.getUrl());

    std::vector<uint8_t> range;
    putI64(range, tag.getRange().start);
    putI64(range, tag.getRange().end);
    putChunk(out, "RANG", range.data(), range.size());

    // 24 bytes per non-null thumb; the PCOL chunk is sent even when empty.
    std::vector<uint8_t> records;
    for (const auto& thumb : tag.getThumbs()) {
        if (!thumb) continue;
        putI64(records, thumb->start);
        putI64(records, thumb->end);
        putI32(records, lumo::TruncatedPercent(thumb->x));
        putI32(records, lumo::TruncatedPercent(thumb->y));
    }
    putChunk(out, "PCOL", records.data(), records.size());

    const QByteArray picture = encodePicture(tag);
    if (!picture.isEmpty()) {
        std::vector<uint8_t> data;
        data.reserve(size_t(picture.size()) + 1);
        // The picture chunk starts with one byte holding the picture type, then the encoded bytes.
        data.push_back(uint8_t(tag.getPictureType()));
        data.insert(data.end(), picture.begin(), picture.end());
        putChunk(out, "PICT", data.data(), data.size());
    }
    return true;
}

TagClient::~TagClient() { disconnect(); }

void TagClient::setServer(const QString& host, int port, const QByteArray& signKey) {
    host_ = host;
    port_ = port;
    key_ = signKey;
}

// Idempotent: fd_ -1 marks no connection.
void TagClient::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TagClient::waitFor(short events, int64_t deadlineMs) {
    for (;;) {
        if (aborted()) return false;
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd p{fd_, events, 0};
        const int r = ::poll(&p, 1, int(std::min<int64_t>(left, kWaitSliceMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        // Any returned event, including an error or a hang-up, counts as ready; the caller finds
        // the actual state through getsockopt or recv.
        if (r > 0) return true;
    }
}

bool TagClient::connectServer() {
    // An open socket is reused as it is.
    if (fd_ >= 0) return true;
    if (isInvalidName(host_)) {
        qDebug() << "connectServer: no tag server host";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = host_.toUtf8();
    const QByteArray service = QByteArray::number(port_);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 || found == nullptr) {
        qDebug() << "connectServer: cannot resolve" << host_;
        return false;
    }
    sockaddr_in address{};
    // Only the first IPv4 result is tried.
    std::memcpy(&address, found->ai_addr, std::min<size_t>(sizeof(address), found->ai_addrlen));
    ::freeaddrinfo(found);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int64_t deadline = nowMs() + kConnectTimeoutMs;
    int r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (r != 0 && errno == EINPROGRESS) {
        // Preset to ETIMEDOUT, so a timeout or abort in waitFor is also a failure.
        int error = ETIMEDOUT;
        if (waitFor(POLLOUT, deadline)) {
            socklen_t length = sizeof(error);
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        // When connect fails at once with another errno, r stays non-zero and the socket is closed
        // below.
        r = error == 0 ? 0 : -1;
    }
    if (r != 0) {
        qDebug() << "connectServer: connection failed";
        disconnect();
        return false;
    }
    return true;
}

// The deadline is per call, so each piece of a chunked send gets its own kWriteTimeoutMs.
bool TagClient::writePiece(const uint8_t* data, size_t size) {
    const int64_t deadline = nowMs() + kWriteTimeoutMs;
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

int TagClient::send_cmd(uint16_t command, bool sign, const uint8_t* payload, size_t size, bool chunked) {
    if (fd_ < 0) return kNoSocket;
    // Leaves room for the SIGN chunk under the request limit.
    if (size > kMaxRequestBody - kSignChunkSize) return kWriteFailed;
    // Draining stray bytes first means the reply read next belongs to this request.
    if (!checkConnection()) return kWriteFailed;
    Header header;
    header.command = command;
    header.length = uint32_t(size + (sign ? kSignChunkSize : 0));
    header.sequence = sequence_++;
    std::vector<uint8_t> message;
    message.reserve(kHeaderSize + header.length);
    putHeader(message, header);
    if (size > 0) message.insert(message.end(), payload, payload + size);
    if (sign) {
        const auto digest = signature(key_, header.sequence, payload, size);
        putChunk(message, "SIGN", digest.data(), digest.size());
    }
    bool written = true;
    if (chunked) {
        for (size_t at = 0; at < message.size() && written; at += kWritePiece)
            written = writePiece(message.data() + at, std::min(kWritePiece, message.size() - at));
    } else {
        written = writePiece(message.data(), message.size());
    }
    // A partly written message leaves the stream out of step, so the connection is dropped.
    if (!written) {
        disconnect();
        return kWriteFailed;
    }
    return kOk;
}

bool TagClient::checkConnection() {
    uint8_t scrap[512];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, scrap, sizeof(scrap), MSG_DONTWAIT);
        if (n > 0) {
            qDebug() << "TagClient: dropped" << n << "bytes nobody asked for";
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // n == 0 (peer closed) or a hard error; fd_ becomes -1, so the loop ends with false.
        disconnect();  // closed by the server, or broken
    }
    return false;
}

bool TagClient::readExactly(uint8_t* data, size_t size, int64_t deadlineMs) {
    while (size > 0) {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // recv is tried before waiting, so data already buffered is read even when the deadline
        // has passed.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!waitFor(POLLIN, deadlineMs)) {
            if (!aborted()) qDebug() << "read_buffer timeout";
            return false;
        }
    }
    return true;
}

size_t TagClient::read_buffer(std::vector<uint8_t>& out, int timeoutMs) {
    out.clear();
    if (fd_ < 0) return 0;
    // One deadline covers both the header and the body; a negative timeout becomes an immediate
    // deadline.
    const int64_t deadline = nowMs() + std::max(timeoutMs, 0);
    uint8_t head[kHeaderSize];
    if (!readExactly(head, sizeof(head), deadline)) {
        disconnect();
        return 0;
    }
    Header header;
    readHeader(head, sizeof(head), header);
    out.assign(head, head + kHeaderSize);
    if (header.magic != kMagic) {
        disconnect();
        // A bad magic returns only the 12 header bytes, so the caller can see the magic itself.
        return out.size();
    }
    if (header.length > kMaxReplyBody) {
        qDebug() << "read_buffer: reply length" << header.length;
        disconnect();
        out.clear();
        return 0;
    }
    out.resize(kHeaderSize + header.length);
    if (!readExactly(out.data() + kHeaderSize, header.length, deadline)) {
        disconnect();
        out.clear();
        return 0;
    }
    return out.size();
}

int TagClient::create_session(xTaskItem& task) {
    if (task.isServerBlockValid()) return kOk;
    const int sent = send_cmd(kCreateSession, false, nullptr, 0, false);
    if (sent != kOk) {
        qDebug() << "send_cmd(CMD_JRF_CREAT_SESSION...) failed";
        return sent;
    }
    std::vector<uint8_t> reply;
    const size_t n = read_buffer(reply, kReplyTimeoutMs);
    Header header;
    // Also catches a failed read, since read_buffer then returns 0.
    if (!readHeader(reply.data(), n, header)) {
        qDebug() << "read_size < sizeof(cmd_header_t)";
        return kNoReply;
    }
    if (header.magic != kMagic) {
        qDebug() << "header->magic != JRF_MAGIC";
        return kNoReply;
    }
    if (header.code != 0) {
        qDebug() << "header->code == 0";
        return kNoReply;
    }
    if (n < kSessionReplySize) {
        qDebug() << "create_session: short reply" << n;
        return kNoReply;
    }
    // The body after the header becomes the task's server block, which buildClipPayload later
    // checks and reads.
    task.setServerBlock(reply.data() + kHeaderSize);
    return kOk;
}

int TagClient::process_upload_clip(xClip& tag, const xTaskItem& task) {
    std::vector<uint8_t> payload;
    // Fails before anything is sent, so the sequence number is not used.
    if (!buildClipPayload(task, tag, payload)) {
        qDebug() << "process_upload_clip: the task has no hash or session";
        return kBadReply;
    }
    const int sent = send_cmd(kUploadTag, true, payload.data(), payload.size(), true);
    if (sent != kOk) return sent;
    std::vector<uint8_t> reply;
    const size_t n = read_buffer(reply, kReplyTimeoutMs);
    Header header;
    if (!readHeader(reply.data(), n, header)) return kNoReply;
    // Unlike create_session, a bad magic here counts as a bad reply, not a missing one.
    if (header.magic != kMagic) return kBadReply;
    if (n < kUploadReplySize) return kNoReply;
    if (header.code == 0) {
        // The tag id is the 16-bit little-endian value 8 bytes into the reply body.
        const uint16_t id = lumo::GetLE16(reply.data() + 20);
        tag.setServerTagCode(id);
        qDebug() << "TAG ID" << id;
        return kOk;
    }
    return header.code == kCodeRefused ? kUploadRefused : kBadReply;
}

}  // namespace lumo::tag
