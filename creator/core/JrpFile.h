#pragma once
// JRP tag files: the film hash, the film name and the tags of one source,
// outside any JRF output. Stateless; any thread may call these, while the
// caller keeps the written tags from changing.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "creator/core/xClip.h"

class xTaskItem;

// Writes the file whole (temporary file and rename). An empty path is the
// task's output path with its last 3 characters replaced by "jrp". False when
// the file could not be written in full.
bool writeJrpFile(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags,
                  const QString& path);

// Appends one tag per "VideoTag"; hash (upper-cased) and film name are set
// only when the file holds them. False, with nothing changed, for a file
// that cannot be read, is not well-formed or exceeds the reader's limits.
bool readJrpFile(const QString& path, std::vector<std::shared_ptr<xClip>>& tags, QString& hash, QString& filmName);

// MD5 of the first 1024 bytes (zero-filled when shorter), 32 upper-case
// hexadecimal characters; empty when the file cannot be read.
QString fileHeadMd5(const QString& path);

namespace lumo {

inline constexpr int kJrpVersion = 4;
// Reader limits: what a file may hold before it is refused.
inline constexpr qint64 kMaxJrpBytes = 64 << 20;
inline constexpr int kMaxJrpDepth = 64;
inline constexpr int kMaxJrpTags = 10'000;
inline constexpr int kMaxJrpPositionsPerTag = 1'024;
inline constexpr int kMaxJrpPositions = 1 << 18;
// Pictures beyond these are not loaded (the tag keeps no picture).
inline constexpr int kMaxJrpPictureSide = 16'384;
inline constexpr qint64 kMaxJrpPicturePixels = 40'000'000;
inline constexpr qint64 kMaxJrpFilePixels = 160'000'000;

// The values of one tag that a JRP file stores.
struct JrpTagRecord {
    QString title, author, description, url;
    TM_PAIR range;
    std::vector<xTagThumb> thumbs;
    QImage picture;
    int pictureType = 0;
};
JrpTagRecord JrpRecordOf(const xClip& clip);

// The document of version 4.
QByteArray JrpDocument(const QString& hash, const QString& filmName, const std::vector<JrpTagRecord>& tags);

struct JrpContent {
    std::vector<std::shared_ptr<xClip>> tags;
    std::optional<QString> hash;
    std::optional<QString> filmName;
};
// Parses a document; the tags are made for taskId. False with a reason, and
// out untouched, when it is refused.
bool ParseJrp(const QByteArray& bytes, int taskId, JrpContent* out, QString* error);
bool ReadJrp(const QString& path, int taskId, JrpContent* out, QString* error);

}  // namespace lumo
