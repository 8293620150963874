/*
 * A scripted tag server on a loopback port. Each accepted socket becomes a Connection that reads a
 * 12-byte header and its body, hands the request to handle, sends the reply and only then reads
 * the next header, so requests on one connection never overlap. handle runs on the Asio thread.
 * Under lock_ it validates the request with check, builds the reply with reply (which pops the
 * scripted mode) and logs it. Any delay and the write happen after the lock is released.
 */
#include "tests/creator/support/TagServer.h"

#include <QCryptographicHash>

#include <chrono>
#include <cstring>
#include <memory>

namespace lumo::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// All numbers are little-endian. The header is magic, length, command, sequence and code:
// 2+4+2+2+2 = 12 bytes.
constexpr uint16_t kMagic = 0xA1B4;
constexpr size_t kHeader = 12;
// A header announcing more than this closes the connection without logging the request.
constexpr uint32_t kMaxBody = 4 * 1024 * 1024;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
std::vector<uint8_t> Header(uint16_t magic, uint32_t length, uint16_t command, uint16_t sequence, uint16_t code) {
    std::vector<uint8_t> out;
    Put16(out, magic);
    Put32(out, length);
    Put16(out, command);
    Put16(out, sequence);
    Put16(out, code);
    return out;
}

// Each chunk is a 4-byte id, a 4-byte length and that many bytes. Parsing fails if fewer than 8
// bytes remain for a chunk header or the length runs past the body; the length is compared against
// the remainder, so at + length cannot overflow.
bool ParseChunks(const std::vector<uint8_t>& body, std::vector<Chunk>& chunks) {
    size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 8) return false;
        Chunk chunk;
        chunk.id.assign(reinterpret_cast<const char*>(body.data() + at), 4);
        const uint32_t length = U32(body.data() + at + 4);
        at += 8;
        if (length > body.size() - at) return false;
        chunk.data.assign(body.begin() + long(at), body.begin() + long(at + length));
        at += length;
        chunks.push_back(std::move(chunk));
    }
    return true;
}

}  // namespace

// Returns the first chunk with the id, or nullptr when there is none.
const Chunk* LoggedRequest::find(const std::string& id) const {
    for (const Chunk& chunk : chunks)
        if (chunk.id == id) return &chunk;
    return nullptr;
}

std::vector<std::string> LoggedRequest::ids() const {
    std::vector<std::string> out;
    for (const Chunk& chunk : chunks) out.push_back(chunk.id);
    return out;
}

class TagServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    // The timer shares the socket's executor, so delayed writes run on the same Asio thread as the
    // reads.
    Connection(TagServer& server, tcp::socket socket, int index)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), index_(index) {}

    void readHeader() {
        // Each pending operation holds a shared_ptr to the connection, keeping it alive while any
        // handler is outstanding. A read error simply ends the chain.
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(head_), [self](boost::system::error_code error, size_t) {
            if (error) return;
            const uint32_t length = U32(self->head_.data() + 2);
            if (length > kMaxBody) {
                self->close();
                return;
            }
            self->body_.assign(length, 0);
            self->readBody();
        });
    }

    // Only one reply is pending per connection, since reading resumes only after the write, so
    // out_ is never replaced while a write uses it.
    void send(std::vector<uint8_t> bytes, int delayMs, bool closeAfter) {
        out_ = std::move(bytes);
        closeAfter_ = closeAfter;
        if (delayMs <= 0) {
            write();
            return;
        }
        auto self = shared_from_this();
        timer_.expires_after(std::chrono::milliseconds(delayMs));
        // A cancelled timer reports an error, and then nothing is written.
        timer_.async_wait([self](boost::system::error_code error) {
            if (!error) self->write();
        });
    }

    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    void readBody() {
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(body_), [self](boost::system::error_code error, size_t) {
            if (error) return;
            LoggedRequest request;
            request.connection = self->index_;
            request.magic = U16(self->head_.data());
            request.length = U32(self->head_.data() + 2);
            request.command = U16(self->head_.data() + 6);
            request.sequence = U16(self->head_.data() + 8);
            request.code = U16(self->head_.data() + 10);
            request.body = self->body_;
            self->server_.handle(self, std::move(request));
        });
    }

    void write() {
        auto self = shared_from_this();
        // An empty reply, as in Silent mode or Bytes with nothing scripted, sends nothing and goes
        // back to reading unless the connection is to close.
        if (out_.empty()) {
            if (closeAfter_) close();
            else readHeader();
            return;
        }
        asio::async_write(socket_, asio::buffer(out_), [self](boost::system::error_code error, size_t) {
            if (error || self->closeAfter_) {
                self->close();
                return;
            }
            self->readHeader();
        });
    }

    TagServer& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    int index_;
    std::array<uint8_t, kHeader> head_{};
    std::vector<uint8_t> body_;
    std::vector<uint8_t> out_;
    bool closeAfter_ = false;
};

TagServer::TagServer(QByteArray signKey)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), key_(std::move(signKey)) {
    // Port 0 lets the system choose a free port, which is read back once the acceptor is bound.
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before run starts, so io_.run has work and does not return at
    // once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

TagServer::~TagServer() {
    // Stopping the context abandons pending reads, writes and timers; then the Asio thread is
    // joined.
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void TagServer::accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        // After an accept error no further accept is queued. Connection numbers start at 1 and are
        // counted under lock_ because connectionCount reads them from the test thread.
        if (error) return;
        int index;
        {
            std::lock_guard<std::mutex> lock(lock_);
            index = ++connections_;
        }
        std::make_shared<Connection>(*this, std::move(socket), index)->readHeader();
        accept();
    });
}

void TagServer::scriptSessions(std::deque<ReplyMode> modes) {
    std::lock_guard<std::mutex> lock(lock_);
    sessionModes_ = std::move(modes);
}

void TagServer::scriptUploads(std::deque<ReplyMode> modes) {
    std::lock_guard<std::mutex> lock(lock_);
    uploadModes_ = std::move(modes);
}

void TagServer::scriptBytes(std::deque<std::vector<uint8_t>> replies) {
    std::lock_guard<std::mutex> lock(lock_);
    bytes_ = std::move(replies);
}

void TagServer::setNextTagId(uint16_t id) {
    std::lock_guard<std::mutex> lock(lock_);
    nextTagId_ = id;
}

std::vector<LoggedRequest> TagServer::log() const {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
}

size_t TagServer::requestCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return log_.size();
}

int TagServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return connections_;
}

void TagServer::clearLog() {
    std::lock_guard<std::mutex> lock(lock_);
    log_.clear();
}

bool TagServer::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(lock_);
    // Returns false if fewer than count requests were logged within timeoutMs. handle notifies
    // after each logged request.
    return logged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= count; });
}

// Under lock_.
void TagServer::check(LoggedRequest& request) const {
    if (request.magic != kMagic) {
        request.error = "magic";
        return;
    }
    if (request.code != 0) {
        request.error = "request code";
        return;
    }
    // Command 100 opens a session and must carry no body, 101 is an upload, and any other command
    // fails. Checks stop at the first failure, whose name goes to error.
    if (request.command == 100) {
        if (request.length != 0) request.error = "session body";
        return;
    }
    if (request.command != 101) {
        request.error = "command";
        return;
    }
    if (!ParseChunks(request.body, request.chunks)) {
        request.error = "chunk lengths";
        return;
    }
    // The order and the lengths of the chunks.
    const auto& c = request.chunks;
    size_t i = 0;
    // take looks only at chunk i. A match whose length passes advances i; an absent optional chunk
    // returns "" without advancing. For example, with HAS1, SID and FILM, the optional HAS2 is
    // skipped and FILM then matches c[2].
    auto take = [&](const char* id, bool optional, auto lengthOk) {
        if (i < c.size() && c[i].id == id) {
            if (!lengthOk(c[i].data.size())) return std::string("length of ") + id;
            ++i;
            return std::string();
        }
        return optional ? std::string() : std::string("missing ") + id;
    };
    auto even = [](size_t n) { return n % 2 == 0; };
    // Braced initializers are evaluated left to right, which fixes the order of the take calls.
    // After a failure i stays put, so only the first non-empty step is reported.
    const std::string steps[] = {
        take("HAS1", false, [](size_t n) { return n == 40; }),
        take("SID ", false, [](size_t n) { return n == 22; }),
        take("HAS2", true, [](size_t n) { return n == 40; }),
        take("FILM", false, even),
        take("AUTH", true, [](size_t n) { return n > 0 && n % 2 == 0; }),
        take("TITL", false, even),
        take("DESC", false, even),
        take("URL ", false, even),
        take("RANG", false, [](size_t n) { return n == 16; }),
        take("PCOL", false, [](size_t n) { return n % 24 == 0; }),
        take("PICT", true, [](size_t n) { return n >= 1; }),
        take("SIGN", false, [](size_t n) { return n == 16; }),
    };
    for (const std::string& step : steps)
        if (!step.empty()) {
            request.error = step;
            return;
        }
    if (i != c.size()) {
        request.error = "extra chunk " + c[i].id;
        return;
    }
    // SID is present here, since a missing one already failed. A session counts as known only if a
    // session reply with code 0 issued it.
    const Chunk* sid = request.find("SID ");
    if (sessions_.count(std::string(sid->data.begin(), sid->data.end())) == 0) {
        request.error = "unknown session";
        return;
    }
    // The signature is the MD5 of the key, the sequence as two little-endian bytes, and the body
    // without its last 24 bytes. Those 24 bytes are the SIGN chunk's 8-byte header and the 16-byte
    // digest compared below.
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(key_);
    const char seq[2] = {char(request.sequence & 0xFF), char(request.sequence >> 8)};
    md5.addData(QByteArrayView(seq, 2));
    md5.addData(
        QByteArrayView(reinterpret_cast<const char*>(request.body.data()), qsizetype(request.body.size() - 24)));
    const QByteArray digest = md5.result();
    if (std::memcmp(digest.constData(), c.back().data.data(), 16) != 0) request.error = "signature";
}

// Under lock_.
std::vector<uint8_t> TagServer::reply(LoggedRequest& request) {
    const bool session = request.command == 100;
    // Sessions and uploads each consume their own script, one mode per request, falling back to Ok
    // when the script is empty.
    auto& script = session ? sessionModes_ : uploadModes_;
    ReplyMode mode = ReplyMode::Ok;
    if (!script.empty()) {
        mode = script.front();
        script.pop_front();
    }
    request.mode = mode;
    const uint16_t seq = request.sequence;
    const uint16_t command = request.command;
    // A failed check gives code 1 unless the mode forces 243 or 5. The sequence and command are
    // echoed back.
    uint16_t code = request.error.empty() ? 0 : 1;
    if (mode == ReplyMode::Code243) code = 243;
    if (mode == ReplyMode::OtherCode) code = 5;

    std::vector<uint8_t> body;
    if (session) {
        char id[23];
        // "SESSION-" plus 14 digits is 22 characters, and the 23rd byte holds snprintf's
        // terminator. The counter advances even for refused sessions, so ids are never reused.
        std::snprintf(id, sizeof(id), "SESSION-%014u", nextSession_++);
        if (code == 0) sessions_.insert(std::string(id, 22));
        body.insert(body.end(), {'S', 'I', 'D', ' '});
        Put32(body, 22);
        body.insert(body.end(), id, id + 22);
    } else {
        body.insert(body.end(), {'T', 'A', 'G', 'I'});
        Put32(body, 2);
        uint16_t id = 0;
        // Only an accepted upload takes a tag id; the uint16_t counter wraps after 65535.
        if (code == 0) {
            id = nextTagId_++;
            request.tagId = id;
        }
        Put16(body, id);
    }
    std::vector<uint8_t> out;
    switch (mode) {
    // The wrong magic is sent with code 0 whatever the check found.
    case ReplyMode::BadMagic: out = Header(0x1234, uint32_t(body.size()), command, seq, 0); break;
    case ReplyMode::Garbage: {
        const char text[] = "this is not a reply of the tag server";
        out.assign(text, text + sizeof(text) - 1);
        return out;
    }
    // 12 header bytes plus 9 of body make the 21 bytes of Short21; ShortSession's 8 body bytes
    // give 20.
    case ReplyMode::Short21:
        body.resize(9);
        out = Header(kMagic, 9, command, seq, 0);
        break;
    case ReplyMode::ShortSession:
        body.resize(8);
        out = Header(kMagic, 8, command, seq, 0);
        break;
    case ReplyMode::LongLength:
        // All 1025 announced bytes are sent, as zeros.
        body.resize(1025, 0);
        out = Header(kMagic, 1025, command, seq, 0);
        break;
    case ReplyMode::Silent: return {};
    case ReplyMode::Bytes:
        if (bytes_.empty()) return {};
        out = std::move(bytes_.front());
        bytes_.pop_front();
        return out;
    default: out = Header(kMagic, uint32_t(body.size()), command, seq, code); break;
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void TagServer::handle(const std::shared_ptr<Connection>& connection, LoggedRequest request) {
    std::vector<uint8_t> bytes;
    ReplyMode mode;
    {
        std::lock_guard<std::mutex> lock(lock_);
        check(request);
        bytes = reply(request);
        mode = request.mode;
        log_.push_back(request);
    }
    logged_.notify_all();
    // The delayed modes send the reply that reply built. CloseMidReply keeps 10 bytes, fewer than
    // the 12-byte header.
    switch (mode) {
    case ReplyMode::OkAfter2500ms: connection->send(std::move(bytes), 2500, false); break;
    case ReplyMode::After3500ms: connection->send(std::move(bytes), 3500, false); break;
    case ReplyMode::CloseMidReply:
        bytes.resize(10);
        connection->send(std::move(bytes), 0, true);
        break;
    case ReplyMode::OkThenClose: connection->send(std::move(bytes), 0, true); break;
    default: connection->send(std::move(bytes), 0, false); break;
    }
}

}  // namespace lumo::test
