/*
 * Builds hashed tasks with tags, points the upload engine at a tag server, makes repeatable frames
 * and decodes logged bytes for the upload tests. Tasks and tags are plain objects joined by
 * insertClip; nothing here runs the engine. A static initializer gives the process fresh
 * configuration and data folders before the engine first reads its settings.
 */
#include "tests/creator/support/UploadTestSupport.h"

#include <QPainter>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/xSettings.h"

namespace lumo::test {

std::shared_ptr<xTaskItem> HashedTask(int taskId, QChar hashChar) {
    auto task = std::make_shared<xTaskItem>(taskId);
    task->setSourcePath(QStringLiteral("/films/Film %1.mp4").arg(taskId));
    task->setContainer(4);
    // 40 copies of hashChar: 'B' gives forty B's.
    task->setHash(QString(40, hashChar));
    return task;
}

std::shared_ptr<xClip> AddTag(const std::shared_ptr<xTaskItem>& task, int startSeconds, const QString& title) {
    // Times count 10,000,000 per second, so startSeconds 30 gives 300,000,000 to 400,000,000, a 10
    // s range.
    const XREFTIME start = XREFTIME(startSeconds) * 10'000'000;
    auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 100'000'000}, task->getTaskId());
    tag->setTitle(title);
    tag->setThumbs(lumo::NewTagThumbs(start));
    task->insertClip(tag);
    return tag;
}

void UseTagServer(const QString& ini, int port) {
    {
        xSettings settings(ini);
        settings.setTagServerHost(QStringLiteral("127.0.0.1"));
        settings.setTagServerPort(port);
    }
    xUploadEngine::instance()->loadSettings(ini);
}

QImage Frame(uint32_t seed) {
    QImage image(640, 480, QImage::Format_RGB32);
    // The same seed always gives the same picture: a shift-and-xor generator perturbs a
    // checkerboard of 40-pixel squares with bases 80 and 170 by -20..19. Red stays in 60..189,
    // blue is 255 minus red, and green is red offset by seed*37 modulo 256.
    uint32_t x = seed * 2654435761u + 1;
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int base = ((row / 40 + col / 40) % 2) ? 170 : 80;
            const int v = base + int(x % 40) - 20;
            line[col] = qRgb(v, (v + int(seed * 37)) % 256, 255 - v);
        }
    }
    return image;
}

// .at() throws std::out_of_range when the bytes run short; bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v.at(at) | (v.at(at + 1) << 8)); }

uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(Le16(v, at)) | (uint32_t(Le16(v, at + 2)) << 16);
}

int64_t Le64(const std::vector<uint8_t>& v, size_t at) {
    return int64_t(uint64_t(Le32(v, at)) | (uint64_t(Le32(v, at + 4)) << 32));
}

// Low byte then high byte per UTF-16 unit: "A" gives 0x41 0x00, and a character beyond the basic
// plane comes out as its two surrogate units.
std::vector<uint8_t> Utf16(const QString& text) {
    std::vector<uint8_t> out;
    for (QChar c : text) {
        out.push_back(uint8_t(c.unicode() & 0xFF));
        out.push_back(uint8_t(c.unicode() >> 8));
    }
    return out;
}

}  // namespace lumo::test

namespace {

// The engine reads the program's config.ini when it is created: the tests'
// configuration and data folders are fresh ones of their own.
const bool kIsolatedFolders = [] {
    // mkdtemp replaces the X's in place; on failure the variables stay as they were and the flag
    // is false.
    char pattern[] = "/tmp/lumo_upload_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    const std::string root(pattern);
    ::mkdir((root + "/config").c_str(), 0700);
    ::mkdir((root + "/data").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // Static so that the capture-less exit handler can reach the path; errors from remove_all are
    // ignored.
    static std::string removed;
    removed = root;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
    });
    return true;
}();

}  // namespace
