/*
 * Reads the tags embedded in a source through IVideoTagQuery and turns them into xClip objects.
 * ReadEmbeddedTags calls GetTag once to learn a tag's point count and picture length, checks these
 * against the file size, allocates the buffers, then calls GetTag again to fill them.
 * ClipFromEmbeddedTag copies a tag's texts, its early marker records and its decoded picture into
 * a new embedded clip.
 */
#include "creator/core/tasks/EmbeddedTags.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <new>

#include "creator/core/desktop/DisplayNames.h"

namespace lumo {

std::vector<std::unique_ptr<JRF_VideoTag>> ReadEmbeddedTags(IVideoTagQuery* query, int64_t fileSize) {
    std::vector<std::unique_ptr<JRF_VideoTag>> tags;
    // Without a file size there is no bound to check the claimed lengths against.
    if (!query || fileSize <= 0) return tags;
    uint32_t count = 0;
    query->GetTagCount(&count);
    // Every tag takes at least one byte of the file.
    const uint64_t limit = std::min<uint64_t>(count, uint64_t(fileSize));
    // The bound keeps the calls to at most fileSize: a count of 4 billion on a 1000-byte file
    // gives 1000 iterations.
    for (uint32_t index = 0; index < limit; ++index) {
        auto tag = std::make_unique<JRF_VideoTag>();
        if (FAILED(query->GetTag(index, tag.get()))) continue;
        // A negative count would become a huge size when converted below.
        if (tag->pointCount < 0) continue;
        const uint64_t pointBytes = uint64_t(tag->pointCount) * sizeof(VideoTagPoint);
        // The sum is taken in 64 bits, so point bytes plus picture length cannot wrap before the
        // comparison.
        if (pointBytes + uint64_t(tag->pictureLength) > uint64_t(fileSize)) continue;
        try {
            tag->points = std::make_unique<VideoTagPoint[]>(size_t(tag->pointCount));
            tag->picture = std::make_unique<uint8_t[]>(tag->pictureLength);
        } catch (const std::bad_alloc&) { continue; }
        // This second call, with the buffers in place, fills the points and the picture.
        if (FAILED(query->GetTag(index, tag.get()))) continue;
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::shared_ptr<xClip> ClipFromEmbeddedTag(const JRF_VideoTag& tag, int taskId) {
    auto clip = std::make_shared<xClip>(TM_PAIR{tag.start, tag.end}, taskId);
    clip->setTitle(QString::fromStdU16String(tag.title));
    clip->setAuthor(QString::fromStdU16String(tag.author));
    clip->setDescription(QString::fromStdU16String(tag.description));
    clip->setUrl(QString::fromStdU16String(tag.url));

    std::vector<std::shared_ptr<xTagThumb>> thumbs;
    for (int32_t i = 0; tag.points && i < tag.pointCount; ++i) {
        const VideoTagPoint& p = tag.points[i];
        // Records are taken in stored order. The first one starting ten seconds or more after the
        // tag's start ends the loop, dropping every record after it.
        if (p.start >= tag.start + 10 * XREFTIME_PER_SECOND) break;
        auto thumb = std::make_shared<xTagThumb>();
        thumb->start = p.start;
        thumb->end = p.end;
        thumb->x = float(p.x);
        thumb->y = float(p.y);
        thumbs.push_back(thumb);
    }
    if (!thumbs.empty()) clip->setThumbs(thumbs);

    // A picture counts as present when either a kind or bytes exist. The type is set even when
    // there are no bytes or they fail to decode.
    if (tag.kind != 0 || tag.pictureLength) {
        QImage picture;
        const QString format = imageFormatName(tag.kind);
        const QByteArray formatName = format.toLatin1();
        // The length is clamped to INT32_MAX because loadFromData takes an int. An empty format
        // name lets Qt detect the format from the bytes.
        if (tag.picture && tag.pictureLength &&
            picture.loadFromData(tag.picture.get(), int(std::min<uint32_t>(tag.pictureLength, INT32_MAX)),
                                 format.isEmpty() ? nullptr : formatName.constData()))
            clip->setTagImage(picture);
        clip->setPictureType(tag.kind);
    }
    // This must come before setEmbedded, because setChecked does nothing once the clip is
    // embedded.
    clip->setChecked(true);
    clip->setEmbedded(true);
    return clip;
}

}  // namespace lumo
