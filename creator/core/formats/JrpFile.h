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

#include "creator/core/tasks/TagLimits.h"
#include "creator/core/tasks/xClip.h"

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
// Reader limits: what a file may hold before it is refused; the tag limits
// of the model (TagLimits.h).
inline constexpr qint64 kMaxJrpBytes = kMaxJrpFileBytes;
inline constexpr int kMaxJrpDepth = 64;
inline constexpr int kMaxJrpTags = kMaxTagsPerTask;
inline constexpr int kMaxJrpPositionsPerTag = kMaxTagPositions;
inline constexpr int kMaxJrpPositions = kMaxTaskPositions;
// Pictures beyond these are not loaded (the tag keeps no picture).
inline constexpr int kMaxJrpPictureSide = kMaxTagPictureSide;
inline constexpr qint64 kMaxJrpPicturePixels = kMaxTagPicturePixels;
inline constexpr qint64 kMaxJrpFilePixels = kMaxTaskPicturePixels;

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

// The bytes the tag takes in a JRP file (kept in the tag until it changes).
qint64 StoredTagBytes(const xClip& clip);
// Why the task cannot take clip as a tag of its own within the tag limits;
// empty when it can. A tag the task holds already (same clip id) is counted
// once, as it is now, so an edited tag can be checked before it is stored.
QString TagLimitRefusal(const xTaskItem& task, const xClip& clip);
// The bytes of a document without tags: its hash and film name.
qint64 JrpHeadBytes(const QString& hash, const QString& filmName);
// Why a document of these tags, `documentBytes` long, would not read back
// whole; empty when it would.
QString JrpLimitRefusal(const std::vector<JrpTagRecord>& tags, qint64 documentBytes);
// The document of version 4 when it reads back whole; false with the reason
// when it would not (the writers then write nothing).
bool JrpDocumentWithinLimits(const QString& hash, const QString& filmName, const std::vector<JrpTagRecord>& tags,
                             QByteArray* document, QString* why);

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
