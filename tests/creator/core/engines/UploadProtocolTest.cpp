// The tag protocol client against the tests' tag server, checked from the
// server's log byte by byte.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "creator/core/engines/TagProtocol.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"

namespace lumo::test {
namespace {

using namespace lumo::tag;

// A 32-byte signing key shared by the fixture's server and client. It is the same length as the
// built-in key checked in SignedWithTheConfiguredKey, but different from it, so the mismatch cases
// there can fail the signature.
const QByteArray kKey = "0123456789abcdefghijklmnopqrstuv";

// Records the pieces handed to the socket.
class RecordingClient : public TagClient {
public:
    // The size of each writePiece call, in order. Tests clear it before each send and compare it
    // afterwards.
    std::vector<size_t> pieces;

protected:
    // Records the size and then forwards to the base class, so the bytes still reach the server
    // and the tests can see how a message is split without changing what is sent.
    bool writePiece(const uint8_t* data, size_t size) override {
        pieces.push_back(size);
        return TagClient::writePiece(data, size);
    }
};

// Fixture with one tag server and one recording client that share kKey. server is declared before
// client, so it is built first, and the constructor body can already ask it for its port.
class ProtocolTest : public ::testing::Test {
protected:
    ProtocolTest() : server(kKey) { client.setServer(QStringLiteral("127.0.0.1"), server.port(), kKey); }

    // Session and upload of one tag; the upload's result.
    int Upload(const std::shared_ptr<xTaskItem>& task, const std::shared_ptr<xClip>& tag) {
        // Returns -1 if connecting fails, before any request is sent.
        if (!client.connectServer()) return -1;
        // A session result other than kOk is returned as is, and the upload is then never tried.
        const int session = client.create_session(*task);
        if (session != kOk) return session;
        return client.process_upload_clip(*tag, *task);
    }
    // Walks the server log from newest to oldest and returns the most recent upload request. If
    // there is none, it records a test failure and returns an empty LoggedRequest.
    LoggedRequest LastUpload() {
        const auto log = server.log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->command == kUploadTag) return *it;
        ADD_FAILURE() << "no upload logged";
        return {};
    }

    TagServer server;
    RecordingClient client;
};

TEST_F(ProtocolTest, UploadBodyByteByByte) {
    // The film hash is 40 'C' bytes, which is what the HAS1 chunk below expects.
    auto task = HashedTask(7, QLatin1Char('C'));
    // The film name ends in é, so FILM checks that UTF-16LE is used: é becomes E9 00.
    task->setFilmName(QStringLiteral("Fi\u00e9"));
    auto tag = AddTag(task, 3, QStringLiteral("Goal"));
    tag->setAuthor(QStringLiteral("Al"));
    tag->setDescription(QStringLiteral("d"));
    tag->setUrl(QStringLiteral("u"));
    // A tag at second 3 starts at 30,000,000, so one second is 10,000,000 units here. Only one
    // position record is kept.
    auto thumbs = lumo::NewTagThumbs(30'000'000);
    thumbs.resize(1);
    // The positions go out truncated toward zero: 12.9 becomes 12 and -3.7 becomes -3 (compare
    // WirePositions).
    thumbs[0]->x = 12.9f;
    thumbs[0]->y = -3.7f;
    thumbs[0]->end = 30'000'000;  // a hidden second: end equal to start
    tag->setThumbs(thumbs);
    // The server hands out 0xBEEF as the next tag id, which the tag must then report as its server
    // code.
    server.setNextTagId(0xBEEF);

    ASSERT_EQ(Upload(task, tag), kOk);
    EXPECT_EQ(tag->getServerTagCode(), 0xBEEF);
    const auto log = server.log();
    // Exactly two requests are logged: the session request and the upload.
    ASSERT_EQ(log.size(), 2u);
    const LoggedRequest& session = log[0];
    EXPECT_EQ(session.magic, kMagic);
    // The session request is command 100 with an empty body and sequence 0. The upload that
    // follows is 101 with sequence 1.
    EXPECT_EQ(session.command, 100);
    EXPECT_EQ(session.length, 0u);
    EXPECT_EQ(session.code, 0);
    EXPECT_EQ(session.sequence, 0);

    const LoggedRequest& up = log[1];
    // An empty error means the server parsed the upload and accepted its signature.
    EXPECT_EQ(up.error, "");
    EXPECT_EQ(up.magic, kMagic);
    EXPECT_EQ(up.command, 101);
    EXPECT_EQ(up.sequence, 1);
    EXPECT_EQ(up.code, 0);

    // Holds the expected payload without the trailing SIGN chunk, which is checked on its own
    // below.
    std::vector<uint8_t> expected;
    // Each chunk is a 4-byte id, a 32-bit little-endian length and the data. For example, "DESC"
    // with {'d', 0} becomes D E S C 02 00 00 00 64 00.
    auto chunk = [&](const char* id, std::vector<uint8_t> data) {
        expected.insert(expected.end(), id, id + 4);
        const uint32_t n = uint32_t(data.size());
        for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(n >> (8 * i)));
        expected.insert(expected.end(), data.begin(), data.end());
    };
    // Writes the lowest `bytes` bytes of v, least significant first.
    auto le = [](uint64_t v, int bytes) {
        std::vector<uint8_t> out;
        for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
        return out;
    };
    chunk("HAS1", std::vector<uint8_t>(40, 'C'));
    const uint8_t* block = task->getServerBlock();
    // SID carries the 22 bytes at offsets 8 to 29 of the 30-byte block the session stored on the
    // task.
    chunk("SID ", std::vector<uint8_t>(block + 8, block + 30));
    // Texts are UTF-16LE without a terminator.
    chunk("FILM", {'F', 0, 'i', 0, 0xE9, 0});
    chunk("AUTH", {'A', 0, 'l', 0});
    chunk("TITL", {'G', 0, 'o', 0, 'a', 0, 'l', 0});
    chunk("DESC", {'d', 0});
    chunk("URL ", {'u', 0});
    // RANG holds the start and the end, 30,000,000 and 130,000,000, the end being 100,000,000
    // units after the start.
    std::vector<uint8_t> range = le(30'000'000, 8), rangeEnd = le(130'000'000, 8);
    range.insert(range.end(), rangeEnd.begin(), rangeEnd.end());
    chunk("RANG", range);
    // PCOL has one 24-byte record per position: start and end as 8-byte values, then x and y as
    // 4-byte values. Here end equals start, and y is -3, sent as FD FF FF FF.
    std::vector<uint8_t> record = le(30'000'000, 8), tail = le(30'000'000, 8);
    record.insert(record.end(), tail.begin(), tail.end());
    tail = le(12, 4);
    record.insert(record.end(), tail.begin(), tail.end());
    tail = le(uint32_t(-3), 4);
    record.insert(record.end(), tail.begin(), tail.end());
    chunk("PCOL", record);

    // The SIGN chunk adds 24 bytes: an 8-byte chunk header plus a 16-byte MD5 digest. The header
    // length field counts it as well.
    ASSERT_EQ(up.body.size(), expected.size() + 24);
    EXPECT_EQ(up.length, expected.size() + 24);
    EXPECT_EQ(std::vector<uint8_t>(up.body.begin(), up.body.begin() + long(expected.size())), expected);
    // SIGN: MD5 of key, the two sequence bytes and the payload.
    QByteArray signedBytes = kKey + QByteArray("\x01\x00", 2) +
                             QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size()));
    // The signed bytes are the key, the sequence number 1 as two little-endian bytes, and the
    // payload without SIGN.
    const QByteArray digest = QCryptographicHash::hash(signedBytes, QCryptographicHash::Md5);
    // The SIGN chunk header: its id, then the length 16 in little-endian order.
    std::vector<uint8_t> sign = {'S', 'I', 'G', 'N', 16, 0, 0, 0};
    sign.insert(sign.end(), digest.begin(), digest.end());
    // The signature is always the last 24 bytes of the body.
    EXPECT_EQ(std::vector<uint8_t>(up.body.end() - 24, up.body.end()), sign);
}

TEST_F(ProtocolTest, SequenceCountsEveryRequestSentAlsoUnanswered) {
    auto task = HashedTask(1);
    // Refused for lack of a socket: not counted.
    EXPECT_EQ(client.send_cmd(kCreateSession, false, nullptr, 0, false), kNoSocket);
    // A send refused with kNoSocket leaves the sequence at 0.
    EXPECT_EQ(client.sequence(), 0);
    ASSERT_TRUE(client.connectServer());
    // Both requests are counted even though their replies are never read.
    EXPECT_EQ(client.send_cmd(kCreateSession, false, nullptr, 0, false), kOk);  // never read
    EXPECT_EQ(client.send_cmd(kCreateSession, false, nullptr, 0, false), kOk);
    // Waits until both requests have reached the server; otherwise the disconnect could drop them
    // before they are logged.
    ASSERT_TRUE(server.waitForRequests(2, 2000));
    client.disconnect();  // the two replies go with the connection
    ASSERT_TRUE(client.connectServer());
    auto tag = AddTag(task, 0, QStringLiteral("t"));
    // The counter survives the reconnect: the session request gets sequence 2 and the upload gets
    // 3.
    ASSERT_EQ(client.create_session(*task), kOk);
    ASSERT_EQ(client.process_upload_clip(*tag, *task), kOk);
    ASSERT_TRUE(server.waitForRequests(4, 2000));
    const auto log = server.log();
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].sequence, i) << i;
    EXPECT_EQ(log[3].error, "");
    // sequence() is the number the next request will use: four have been sent, so it is 4.
    EXPECT_EQ(client.sequence(), 4);
}

TEST_F(ProtocolTest, SequenceGoesOnAfterATimedOutRequestOnANewConnection) {
    // The server does not answer the first session request, so the first Upload ends with kNoReply
    // and the connection is dropped.
    server.scriptSessions({ReplyMode::Silent});
    auto task = HashedTask(1);
    auto tag = AddTag(task, 0, QStringLiteral("t"));
    EXPECT_EQ(Upload(task, tag), kNoReply);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(Upload(task, tag), kOk);
    const auto log = server.log();
    // The log holds the unanswered session (sequence 0, connection 1), then a session with
    // sequence 1 and an upload with sequence 2 on connection 2.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].sequence, 0);
    EXPECT_EQ(log[1].sequence, 1);
    EXPECT_EQ(log[2].sequence, 2);
    EXPECT_EQ(log[0].connection, 1);
    EXPECT_EQ(log[2].connection, 2);
}

TEST_F(ProtocolTest, SessionOncePerTask) {
    auto a = HashedTask(1), b = HashedTask(2);
    auto a1 = AddTag(a, 0, QStringLiteral("a1")), a2 = AddTag(a, 20, QStringLiteral("a2"));
    auto b1 = AddTag(b, 0, QStringLiteral("b1"));
    EXPECT_EQ(Upload(a, a1), kOk);
    EXPECT_EQ(Upload(a, a2), kOk);
    client.disconnect();
    EXPECT_EQ(Upload(b, b1), kOk);
    EXPECT_EQ(Upload(a, a1), kOk);
    std::vector<uint16_t> commands;
    for (const auto& r : server.log()) {
        commands.push_back(r.command);
        EXPECT_EQ(r.error, "");
    }
    // a2 reuses a's session. After the disconnect, b needs its own session, but a1 does not, so
    // the session stays with the task across connections.
    EXPECT_EQ(commands, (std::vector<uint16_t>{100, 101, 101, 100, 101, 101}));
}

TEST_F(ProtocolTest, WritesInPiecesOf2048) {
    struct Case {
        size_t message;
        bool chunked;
        std::vector<size_t> pieces;
    };
    // Each size includes the 12-byte header, so 12 is a header with no payload. Chunked sends go
    // out in pieces of at most 2048 bytes: 5000 becomes 2048, 2048, 904. Unchunked sends go out
    // whole.
    const Case cases[] = {
        {12, true, {12}},      {2048, true, {2048}}, {2049, true, {2048, 1}}, {5000, true, {2048, 2048, 904}},
        {5000, false, {5000}},
    };
    ASSERT_TRUE(client.connectServer());
    for (const Case& c : cases) {
        client.pieces.clear();
        // The payload is the message size minus the header, so the sizes compare whole messages.
        const std::vector<uint8_t> payload(c.message - kHeaderSize, 0x55);
        EXPECT_EQ(client.send_cmd(kCreateSession, false, payload.data(), payload.size(), c.chunked), kOk);
        EXPECT_EQ(client.pieces, c.pieces) << c.message;
    }
    // A signed message counts its SIGN chunk: 4964 + 24 + 12 = 5000.
    client.pieces.clear();
    const std::vector<uint8_t> payload(4964, 0x55);
    // A signed send with a 4964-byte payload adds 24 bytes of SIGN and 12 bytes of header, which
    // gives the 5000-byte split above.
    EXPECT_EQ(client.send_cmd(kUploadTag, true, payload.data(), payload.size(), true), kOk);
    EXPECT_EQ(client.pieces, (std::vector<size_t>{2048, 2048, 904}));
    // Six requests: five from the loop plus the signed one.
    ASSERT_TRUE(server.waitForRequests(6, 2000));
    const auto log = server.log();
    // The length field counts the payload and SIGN but not the header.
    EXPECT_EQ(log.back().length, 4964u + 24u);
    EXPECT_EQ(log.back().body.size(), 4988u);
}

TEST_F(ProtocolTest, OptionalChunks) {
    const QString hash40(40, QLatin1Char('E'));
    struct Case {
        const char* name;
        int container;
        QString embedded;
        QString author;
        QString title;
        int thumbs;
        int pictureType;
        std::vector<std::string> ids;
    };
    // The chunk order every upload keeps. Optional chunks are inserted into this list at fixed
    // places.
    const std::vector<std::string> base = {"HAS1", "SID ", "FILM", "TITL", "DESC", "URL ", "RANG", "PCOL", "SIGN"};
    // Inserts are given as positions in base and applied from the last one back. For example, with
    // (2, X) and (3, Y), putting Y in first keeps position 2 pointing at the intended place.
    auto with = [&](std::vector<std::pair<size_t, std::string>> inserts) {
        std::vector<std::string> ids = base;
        for (auto it = inserts.rbegin(); it != inserts.rend(); ++it)
            ids.insert(ids.begin() + long(it->first), it->second);
        return ids;
    };
    // The cases show the rules for optional chunks. HAS2 appears only for container 19 with a
    // 40-character embedded hash. AUTH, placed after FILM, appears only with an author. PICT comes
    // before SIGN for picture types 1, 3 and 4, never for 0 or 2. TITL is sent even when the title
    // is empty.
    const Case cases[] = {
        {"plain", 4, {}, {}, QStringLiteral("t"), 10, 0, base},
        {"jrf with hash", 19, hash40, {}, QStringLiteral("t"), 10, 0, with({{2, "HAS2"}})},
        {"jrf short hash", 19, QString(39, QLatin1Char('E')), {}, QStringLiteral("t"), 10, 0, base},
        {"jrf no hash", 19, {}, {}, QStringLiteral("t"), 10, 0, base},
        {"mp4 with hash", 4, hash40, {}, QStringLiteral("t"), 10, 0, base},
        {"author", 4, {}, QStringLiteral("me"), QStringLiteral("t"), 10, 0, with({{3, "AUTH"}})},
        {"empty title", 4, {}, {}, QString(), 3, 0, base},
        {"png", 4, {}, {}, QStringLiteral("t"), 0, 1, with({{8, "PICT"}})},
        {"gif", 4, {}, {}, QStringLiteral("t"), 0, 2, base},
        {"bmp", 4, {}, {}, QStringLiteral("t"), 0, 3, with({{8, "PICT"}})},
        {"jpeg", 4, {}, {}, QStringLiteral("t"), 0, 4, with({{8, "PICT"}})},
        {"type 0 with picture", 4, {}, {}, QStringLiteral("t"), 0, 0, base},
    };
    // The counter gives each case its own task.
    int id = 1;
    for (const Case& c : cases) {
        auto task = HashedTask(id++);
        task->setContainer(c.container);
        task->setEmbeddedHash(c.embedded);
        auto tag = AddTag(task, 0, c.title);
        tag->setAuthor(c.author);
        auto thumbs = tag->getThumbs();
        thumbs.resize(size_t(c.thumbs));
        tag->setThumbs(thumbs);
        QImage picture(32, 24, QImage::Format_RGB32);
        picture.fill(qRgb(200, 10, 10));
        tag->setTagImage(picture);
        tag->setPictureType(c.pictureType);
        ASSERT_EQ(Upload(task, tag), kOk) << c.name;
        const LoggedRequest up = LastUpload();
        EXPECT_EQ(up.error, "") << c.name;
        EXPECT_EQ(up.ids(), c.ids) << c.name;
        // PCOL is present even with no positions, and it holds 24 bytes per position.
        EXPECT_EQ(up.find("PCOL")->data.size(), size_t(24 * c.thumbs)) << c.name;
        EXPECT_EQ(up.find("TITL")->data, Utf16(c.title)) << c.name;
        if (const Chunk* has2 = up.find("HAS2")) {
            EXPECT_EQ(std::string(has2->data.begin(), has2->data.end()), std::string(40, 'E'));
        }
        // The first byte of PICT is the picture type, and the rest is an encoded image that must
        // load back at 32 by 24.
        if (const Chunk* pict = up.find("PICT")) {
            ASSERT_GE(pict->data.size(), 2u);
            EXPECT_EQ(pict->data[0], c.pictureType) << c.name;
            QImage back;
            ASSERT_TRUE(back.loadFromData(pict->data.data() + 1, int(pict->data.size() - 1))) << c.name;
            EXPECT_EQ(back.size(), picture.size()) << c.name;
        }
    }
}

TEST_F(ProtocolTest, ThreeRecordsKeepTheirStoredEnds) {
    auto task = HashedTask(1);
    auto tag = AddTag(task, 0, QStringLiteral("t"));
    auto thumbs = tag->getThumbs();
    thumbs.resize(3);
    // This end is stored equal to the start, and it must go out unchanged.
    thumbs[1]->end = thumbs[1]->start;  // hidden in that second
    thumbs[2]->x = 99.99f;
    thumbs[2]->y = 0.5f;
    tag->setThumbs(thumbs);
    ASSERT_EQ(Upload(task, tag), kOk);
    const std::vector<uint8_t> pcol = LastUpload().find("PCOL")->data;
    ASSERT_EQ(pcol.size(), 72u);
    struct Row {
        int64_t start, end;
        int32_t x, y;
    };
    // The default records start 10,000,000 units apart, end one unit before the next start, and
    // sit at 50, 50. The changed record becomes 99, 0 after truncation.
    const Row rows[] = {{0, 9'999'999, 50, 50}, {10'000'000, 10'000'000, 50, 50}, {20'000'000, 29'999'999, 99, 0}};
    for (size_t i = 0; i < 3; ++i) {
        // Record i starts at byte 24 times i.
        EXPECT_EQ(Le64(pcol, 24 * i), rows[i].start) << i;
        EXPECT_EQ(Le64(pcol, 24 * i + 8), rows[i].end) << i;
        EXPECT_EQ(int32_t(Le32(pcol, 24 * i + 16)), rows[i].x) << i;
        EXPECT_EQ(int32_t(Le32(pcol, 24 * i + 20)), rows[i].y) << i;
    }
}

TEST_F(ProtocolTest, LongTextsAreSentWhole) {
    auto task = HashedTask(1);
    // The lengths sit around 256 characters and well above it. Every title must arrive whole.
    const int lengths[] = {255, 256, 257, 300, 1000};
    for (int n : lengths) {
        QString title;
        // Each character is a different CJK character and takes two bytes in UTF-16.
        for (int i = 0; i < n; ++i) title.append(QChar(u'\u4e00' + i));
        // Each tag gets a different start second.
        auto tag = AddTag(task, 20 * n, title);
        tag->setDescription(QString(n, QLatin1Char('d')));
        ASSERT_EQ(Upload(task, tag), kOk) << n;
        const LoggedRequest up = LastUpload();
        EXPECT_EQ(up.find("TITL")->data, Utf16(title)) << n;
        // The description of n ASCII characters must take exactly 2n bytes.
        EXPECT_EQ(up.find("DESC")->data.size(), size_t(2 * n)) << n;
    }
}

TEST(ProtocolKeyTest, SignedWithTheConfiguredKey) {
    struct Case {
        QByteArray serverKey, clientKey;
        int result;
        const char* error;
    };
    const QByteArray builtIn(kBuiltInSignKey);
    // The session succeeds with any key pairing, and only the upload is checked. Matching keys
    // give kOk; mismatched keys give kBadReply, and the server logs "signature".
    const Case cases[] = {
        {builtIn, builtIn, kOk, ""},
        {kKey, kKey, kOk, ""},
        {kKey, builtIn, kBadReply, "signature"},
        {builtIn, kKey, kBadReply, "signature"},
    };
    EXPECT_EQ(builtIn.size(), 32);
    for (const Case& c : cases) {
        TagServer server(c.serverKey);
        TagClient client;
        client.setServer(QStringLiteral("127.0.0.1"), server.port(), c.clientKey);
        auto task = HashedTask(1);
        auto tag = AddTag(task, 0, QStringLiteral("t"));
        ASSERT_TRUE(client.connectServer());
        ASSERT_EQ(client.create_session(*task), kOk);
        EXPECT_EQ(client.process_upload_clip(*tag, *task), c.result);
        EXPECT_EQ(server.log().back().error, c.error);
    }
}

// Each reply mode of the server, answered to a session request and to an upload.
struct ReplyCase {
    const char* name;
    ReplyMode mode;
    int sessionResult;
    // The expected upload result for the first tag in ReplyModeTest.
    int uploadResult;
    // Whether the client is still connected after that upload.
    bool keepsConnection;
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Uses the fixture's server and client for the upload part. The session part builds its own pair.
class ReplyModeTest : public ProtocolTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyModeTest, ResultAndTheNextTag) {
    const ReplyCase& c = GetParam();
    {
        // Session request.
        TagServer sessionServer(kKey);
        // A separate pair, so the scripted session reply does not affect the session that the
        // fixture's Upload sets up below.
        TagClient sessionClient;
        sessionClient.setServer(QStringLiteral("127.0.0.1"), sessionServer.port(), kKey);
        sessionServer.scriptSessions({c.mode});
        auto task = HashedTask(1);
        ASSERT_TRUE(sessionClient.connectServer());
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(sessionClient.create_session(*task), c.sessionResult);
        // Every mode resolves in under 3.4 s. A reply after 2.5 s is still taken, while one after
        // 3.5 s is given up on.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3400));
        // The task holds a valid server block only after a session that succeeded.
        EXPECT_EQ(task->isServerBlockValid(), c.sessionResult == kOk);
    }
    // Upload request, then a second tag on the same client.
    server.scriptUploads({c.mode});
    server.setNextTagId(40);
    auto task = HashedTask(2);
    auto first = AddTag(task, 0, QStringLiteral("first"));
    auto second = AddTag(task, 20, QStringLiteral("second"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(task, first), c.uploadResult);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3400));
    EXPECT_EQ(client.isConnected(), c.keepsConnection);
    // The first tag keeps code 0 unless its upload succeeded with the id 40.
    EXPECT_EQ(first->getServerTagCode(), c.uploadResult == kOk ? 40 : 0);

    // Whatever happened to the first tag, the second one must upload on the same client.
    EXPECT_EQ(Upload(task, second), kOk);
    const LoggedRequest up = LastUpload();
    // The code the second tag got must be the id the server logged for the latest upload.
    EXPECT_EQ(second->getServerTagCode(), up.tagId);
    EXPECT_NE(second->getServerTagCode(), 0);
    // The second tag's own id, not a late answer to the first.
    if (c.mode == ReplyMode::After3500ms) { EXPECT_EQ(second->getServerTagCode(), 41); }
}

// Code 243 refuses the upload but keeps the connection. Bad magic and garbage drop it. Short
// replies keep it. Silence, an over-long length, a late reply and a close mid-reply all give
// kNoReply and drop it. The name generator uses each case's name.
INSTANTIATE_TEST_SUITE_P(Modes, ReplyModeTest,
                         ::testing::Values(ReplyCase{"Ok", ReplyMode::Ok, kOk, kOk, true},
                                           ReplyCase{"OkAfter2500ms", ReplyMode::OkAfter2500ms, kOk, kOk, true},
                                           ReplyCase{"Code243", ReplyMode::Code243, kNoReply, kUploadRefused, true},
                                           ReplyCase{"OtherCode", ReplyMode::OtherCode, kNoReply, kBadReply, true},
                                           ReplyCase{"BadMagic", ReplyMode::BadMagic, kNoReply, kBadReply, false},
                                           ReplyCase{"Garbage", ReplyMode::Garbage, kNoReply, kBadReply, false},
                                           ReplyCase{"Short21", ReplyMode::Short21, kNoReply, kNoReply, true},
                                           ReplyCase{"ShortSession", ReplyMode::ShortSession, kNoReply, kNoReply, true},
                                           ReplyCase{"Silent", ReplyMode::Silent, kNoReply, kNoReply, false},
                                           ReplyCase{"LongLength", ReplyMode::LongLength, kNoReply, kNoReply, false},
                                           ReplyCase{"After3500ms", ReplyMode::After3500ms, kNoReply, kNoReply, false},
                                           ReplyCase{"CloseMidReply", ReplyMode::CloseMidReply, kNoReply, kNoReply,
                                                     false}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A listener whose accept queue is full: a further connection attempt gets
// no answer, as with an unroutable host.
class StuckListener {
public:
    // The socket binds to port 0 on loopback with a backlog of 0. Three non-blocking connects that
    // are never accepted then fill the queue.
    StuckListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // Port 0 was bound, so the real port is read back with getsockname.
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            fillers_.push_back(fd);
        }
        ::usleep(100'000);
    }
    // Closes the fillers first, then the listening socket.
    ~StuckListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A reply of the given header fields and body.
std::vector<uint8_t> Reply(uint16_t magic, uint32_t length, uint16_t code, std::vector<uint8_t> body) {
    std::vector<uint8_t> out;
    // The header always names kUploadTag with sequence 1, and its length field may differ from the
    // body actually appended.
    putHeader(out, Header{magic, length, kUploadTag, 1, code});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds a TAGI chunk with a 2-byte little-endian id, padded with 0xEE up to size. The default of
// 10 is 8 header bytes plus the id.
std::vector<uint8_t> TagIdBody(uint16_t id, size_t size = 10) {
    std::vector<uint8_t> body = {'T', 'A', 'G', 'I', 2, 0, 0, 0, uint8_t(id), uint8_t(id >> 8)};
    body.resize(size, 0xEE);
    return body;
}

TEST_F(ProtocolTest, UploadRepliesAtTheirBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        int result;
        uint16_t id;
        bool connected;
    };
    // Two complete replies back to back. The first is taken, and the second must not be mistaken
    // for the next tag's answer.
    std::vector<uint8_t> twoReplies = Reply(kMagic, 10, 0, TagIdBody(0x0101));
    const std::vector<uint8_t> extra = Reply(kMagic, 10, 0, TagIdBody(0x0202));
    twoReplies.insert(twoReplies.end(), extra.begin(), extra.end());
    // Bodies up to 1024 bytes are accepted, while 1025 bytes or a huge length drop the connection.
    // A header with no body, even with code 243, gives kNoReply and keeps the connection. Swapped
    // magic bytes give kBadReply and drop it.
    const Case cases[] = {
        {"22 bytes", Reply(kMagic, 10, 0, TagIdBody(0x1234)), kOk, 0x1234, true},
        {"body of 1024", Reply(kMagic, 1024, 0, TagIdBody(0x4321, 1024)), kOk, 0x4321, true},
        {"body of 1025", Reply(kMagic, 1025, 0, TagIdBody(0x4321, 1025)), kNoReply, 0, false},
        {"length 2^32-1", Reply(kMagic, 0xFFFFFFFFu, 0, TagIdBody(1)), kNoReply, 0, false},
        {"header only", Reply(kMagic, 0, 0, {}), kNoReply, 0, true},
        {"243 without id", Reply(kMagic, 0, 243, {}), kNoReply, 0, true},
        {"243", Reply(kMagic, 10, 243, TagIdBody(0)), kUploadRefused, 0, true},
        {"code 1", Reply(kMagic, 10, 1, TagIdBody(0)), kBadReply, 0, true},
        {"swapped magic", Reply(0xB4A1, 10, 0, TagIdBody(7)), kBadReply, 0, false},
        {"two replies", twoReplies, kOk, 0x0101, true},
    };
    auto task = HashedTask(1);
    int start = 0;
    for (const Case& c : cases) {
        // In each case the first upload gets the scripted bytes and the next upload gets a normal
        // reply.
        server.scriptUploads({ReplyMode::Bytes, ReplyMode::Ok});
        server.scriptBytes({c.reply});
        auto tag = AddTag(task, start, QStringLiteral("t"));
        auto next = AddTag(task, start + 20, QStringLiteral("next"));
        // Every case uses new starts: the tag at start and the next tag 20 seconds later.
        start += 40;
        EXPECT_EQ(Upload(task, tag), c.result) << c.name;
        EXPECT_EQ(tag->getServerTagCode(), c.id) << c.name;
        EXPECT_EQ(client.isConnected(), c.connected) << c.name;
        // The next tag is answered with its own reply.
        EXPECT_EQ(Upload(task, next), kOk) << c.name;
        // The next tag must get the id from its own logged upload.
        EXPECT_EQ(next->getServerTagCode(), LastUpload().tagId) << c.name;
    }
}

TEST_F(ProtocolTest, AConnectionTheServerClosedIsFoundBeforeTheNextRequest) {
    server.scriptUploads({ReplyMode::OkThenClose});
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b"));
    EXPECT_EQ(Upload(task, a), kOk);
    // Gives the server's close time to reach the client.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // checkConnection notices the closed peer and marks the client disconnected, before any
    // request is sent.
    EXPECT_FALSE(client.checkConnection());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(Upload(task, b), kOk);
    // The second upload had to open a new connection.
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(ConnectTest, RefusedPortAndUnreachableHostFailWithinTheLimit) {
    StuckListener stuck;
    // A port nothing listens on: bind one, then close it.
    int freePort;
    {
        // The probe server closes when this block ends, which leaves its port with nothing
        // listening.
        TagServer probe(kKey);
        freePort = probe.port();
    }
    struct Case {
        const char* name;
        QString host;
        int port;
    };
    // Covers a refused port, a listener that never answers, a name that cannot resolve, and an
    // empty host name.
    const Case cases[] = {
        {"refused", QStringLiteral("127.0.0.1"), freePort},
        {"never answered", QStringLiteral("127.0.0.1"), stuck.port()},
        {"invalid name", QStringLiteral("tags.example.invalid"), 8802},
        {"empty name", QString(), 8802},
    };
    for (const Case& c : cases) {
        TagClient client;
        client.setServer(c.host, c.port, kKey);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.connectServer()) << c.name;
        const auto spent = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(spent, std::chrono::milliseconds(3500)) << c.name;
        // The stuck listener takes at least 2.9 s, so that case ends by timing out rather than by
        // failing at once.
        if (c.port == stuck.port()) { EXPECT_GE(spent, std::chrono::milliseconds(2900)) << c.name; }
        EXPECT_FALSE(client.isConnected()) << c.name;
        // A failed connect leaves no socket, so any send is refused with kNoSocket.
        EXPECT_EQ(client.send_cmd(kCreateSession, false, nullptr, 0, false), kNoSocket) << c.name;
    }
    // The default host name ends in .invalid.
    EXPECT_TRUE(defaultTagServerHost.endsWith(QLatin1String(".invalid")));
}

TEST(ConnectTest, WritingToAClosedPeerFailsWithoutSigpipe) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    TagClient client;
    client.setServer(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), kKey);
    ASSERT_TRUE(client.connectServer());
    ::close(::accept(listener, nullptr, nullptr));  // the peer goes away at once
    ::close(listener);
    // A 4 MiB payload. Up to ten tries are made, because early writes can fill socket buffers and
    // succeed before the peer's reset arrives.
    const std::vector<uint8_t> payload(4 << 20, 0x11);
    int result = kOk;
    for (int i = 0; i < 10 && result == kOk; ++i) {
        result = client.send_cmd(kUploadTag, true, payload.data(), payload.size(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The write fails with kWriteFailed, the client is disconnected, and the test process keeps
    // running instead of dying from SIGPIPE.
    EXPECT_EQ(result, kWriteFailed);
    EXPECT_FALSE(client.isConnected());
}

TEST(ConnectTest, AbortEndsAWaitForAReply) {
    TagServer server(kKey);
    server.scriptSessions({ReplyMode::Silent});
    TagClient client;
    client.setServer(QStringLiteral("127.0.0.1"), server.port(), kKey);
    const auto begin = std::chrono::steady_clock::now();
    // The abort check turns true 300 ms after the start.
    client.setAbortCheck([begin] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(300); });
    ASSERT_TRUE(client.connectServer());
    auto task = HashedTask(1);
    EXPECT_EQ(client.create_session(*task), kNoReply);
    // The abort check ends the wait for the silent server well before 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
}

TEST(PayloadTest, RefusedWithoutHashOrSession) {
    auto task = std::make_shared<xTaskItem>(1);
    auto tag = AddTag(task, 0, QStringLiteral("t"));
    std::vector<uint8_t> out;
    // A task with no hash is refused.
    EXPECT_FALSE(buildClipPayload(*task, *tag, out));
    task->setHash(QString(40, QLatin1Char('A')));
    EXPECT_FALSE(buildClipPayload(*task, *tag, out));  // no session block
    uint8_t block[30] = {};
    // With a 40-character hash, setting a 30-byte session block is enough for the payload to
    // build.
    task->setServerBlock(block);
    EXPECT_TRUE(buildClipPayload(*task, *tag, out));
    task->setHash(QString(39, QLatin1Char('A')));
    out.clear();
    // A 39-character hash is refused, and the failed build leaves the cleared output empty.
    EXPECT_FALSE(buildClipPayload(*task, *tag, out));
    EXPECT_TRUE(out.empty());
}

TEST(PayloadTest, WirePositions) {
    const std::pair<float, int32_t> cases[] = {
        {50.0f, 50}, {99.9f, 99},        {0.99f, 0},          {-0.5f, 0},
        {-1.5f, -1}, {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // TruncatedPercent truncates toward zero, clamps to the int32 limits, and turns NaN into 0.
    for (const auto& [in, out] : cases) EXPECT_EQ(lumo::TruncatedPercent(in), out) << in;
}

}  // namespace
}  // namespace lumo::test
