#pragma once
// A tag server for the tests on 127.0.0.1 at a free port. It speaks the tag
// protocol, checks what it receives, logs every request and answers each one
// in the mode the test scripted for it.
//
// Threads: one Asio thread serves every connection; the test thread calls
// the public operations. lock_ guards the scripts, the log, the sessions and
// the counters.
#include <QByteArray>

#include <boost/asio.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::test {

enum class ReplyMode {
    Ok,
    OkAfter2500ms,
    Code243,
    OtherCode,
    BadMagic,
    Garbage,
    Short21,        // 21 bytes in all (length 9), code 0
    ShortSession,   // a session reply of 20 bytes
    Silent,         // no reply at all
    LongLength,     // a length field of 1025
    After3500ms,    // a sound reply, too late
    CloseMidReply,  // the first 10 bytes, then the connection closes
    Bytes,          // the next bytes of scriptBytes, as they are
    OkThenClose,    // a sound reply, then the connection closes
};

struct Chunk {
    std::string id;
    std::vector<uint8_t> data;
};

struct LoggedRequest {
    int connection = 0;
    uint16_t magic = 0;
    uint32_t length = 0;
    uint16_t command = 0;
    uint16_t sequence = 0;
    uint16_t code = 0;
    std::vector<uint8_t> body;
    std::vector<Chunk> chunks;
    std::string error;   // the first failed check; empty when all passed
    uint16_t tagId = 0;  // the id an upload was given
    ReplyMode mode = ReplyMode::Ok;

    const Chunk* find(const std::string& id) const;
    std::vector<std::string> ids() const;
};

class TagServer {
public:
    explicit TagServer(QByteArray signKey);
    ~TagServer();
    TagServer(const TagServer&) = delete;
    TagServer& operator=(const TagServer&) = delete;

    int port() const { return port_; }
    // Modes of the coming requests of each command, in order; Ok after them.
    void scriptSessions(std::deque<ReplyMode> modes);
    void scriptUploads(std::deque<ReplyMode> modes);
    void setNextTagId(uint16_t id);
    // Replies sent verbatim for requests in mode Bytes, in order.
    void scriptBytes(std::deque<std::vector<uint8_t>> replies);
    std::vector<LoggedRequest> log() const;
    size_t requestCount() const;
    int connectionCount() const;
    void clearLog();
    bool waitForRequests(size_t count, int timeoutMs) const;

private:
    class Connection;
    void accept();
    void handle(const std::shared_ptr<Connection>& connection, LoggedRequest request);
    void check(LoggedRequest& request) const;
    std::vector<uint8_t> reply(LoggedRequest& request);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    int port_ = 0;
    QByteArray key_;

    mutable std::mutex lock_;
    mutable std::condition_variable logged_;
    std::deque<ReplyMode> sessionModes_;
    std::deque<ReplyMode> uploadModes_;
    std::deque<std::vector<uint8_t>> bytes_;
    std::vector<LoggedRequest> log_;
    std::set<std::string> sessions_;
    int connections_ = 0;
    uint32_t nextSession_ = 1;
    uint16_t nextTagId_ = 1;
};

}  // namespace lumo::test
