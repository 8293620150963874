/*
 * Writes and reads JRP files, XML documents that hold a film's hash and name and one VideoTag
 * element per tag. Tags become JrpTagRecord values, JrpDocument serialises them, and the limit
 * checks (for one tag, for a task's tags, for a whole document) measure sizes by building real
 * documents, caching each tag's share in its clip under a fingerprint. Reading first checks
 * well-formedness and nesting depth in one pass, then a Parser builds xClip objects in a second
 * pass, reading Positions one way for version 1, another for version 2 and a third for later
 * versions, and capping tags, records and pixels as it goes. The free functions at the end apply
 * these to task items and file paths.
 */
#include "creator/core/formats/JrpFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstring>
#include <limits>

#include "creator/core/formats/ImageBytes.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/TagScrambler.h"
#include "creator/core/tasks/xTaskItem.h"

namespace lumo {

namespace {

// Records starting this far or more after a tag's start are dropped when version 1 and 2 files are
// read; firstVersionRecords makes at most kNewTagRecords one-second records, whose starts all fall
// inside this span.
constexpr XREFTIME kKeptSpan = 10 * XREFTIME_PER_SECOND;  // records kept from a tag's start
constexpr int kNewTagRecords = 10;

// The type a picture is written as.
int WrittenPictureType(int type) { return type == 1 || type == 3 ? type : 4; }

}  // namespace

// Thumbs are copied by value, so the record shares none with the clip; null thumbs are skipped.
JrpTagRecord JrpRecordOf(const xClip& clip) {
    JrpTagRecord record;
    record.title = clip.getTitle();
    record.author = clip.getAuthor();
    record.description = clip.getDescription();
    record.url = clip.getUrl();
    record.range = clip.getRange();
    for (const auto& thumb : clip.getThumbs())
        if (thumb) record.thumbs.push_back(*thumb);
    record.picture = clip.getTagImage();
    record.pictureType = clip.getPictureType();
    return record;
}

// Every VideoTag gets a "create" attribute with the current local time in a fixed-width pattern,
// so two documents built at different moments have the same size for the same tags, which
// StoredTagBytes relies on. The hash is written as given, while the film name and every tag text
// and number go through encodeTagText, and positions go through StoredPoint, so stored values can
// differ from the thumb's own.
QByteArray JrpDocument(const QString& hash, const QString& filmName, const std::vector<JrpTagRecord>& tags) {
    QByteArray document;
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(3);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("JRP"));
    // The reader uses this version to choose how fields and Positions are decoded.
    xml.writeAttribute(QStringLiteral("version"), QString::number(kJrpVersion));
    xml.writeTextElement(QStringLiteral("Hash"), hash);
    xml.writeTextElement(QStringLiteral("Film"), encodeTagText(filmName));
    for (const JrpTagRecord& tag : tags) {
        xml.writeStartElement(QStringLiteral("VideoTag"));
        xml.writeAttribute(QStringLiteral("create"),
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")));
        xml.writeTextElement(QStringLiteral("Author"), encodeTagText(tag.author));
        xml.writeTextElement(QStringLiteral("Title"), encodeTagText(tag.title));
        xml.writeTextElement(QStringLiteral("Description"), encodeTagText(tag.description));
        xml.writeTextElement(QStringLiteral("URL"), encodeTagText(tag.url));
        xml.writeTextElement(QStringLiteral("Start"), encodeTagText(QString::number(tag.range.start)));
        xml.writeTextElement(QStringLiteral("End"), encodeTagText(QString::number(tag.range.end)));
        xml.writeStartElement(QStringLiteral("Positions"));
        for (const xTagThumb& thumb : tag.thumbs) {
            const VideoTagPoint point = StoredPoint(thumb);
            xml.writeEmptyElement(QStringLiteral("pos"));
            xml.writeAttribute(QStringLiteral("start"), encodeTagText(QString::number(point.start)));
            xml.writeAttribute(QStringLiteral("end"), encodeTagText(QString::number(point.end)));
            xml.writeAttribute(QStringLiteral("x"), encodeTagText(QString::number(point.x)));
            xml.writeAttribute(QStringLiteral("y"), encodeTagText(QString::number(point.y)));
        }
        xml.writeEndElement();
        // With no picture, the Img element has no type attribute and no text; the reader then
        // leaves the tag without a picture and with picture type 0.
        if (tag.picture.isNull()) {
            xml.writeEmptyElement(QStringLiteral("Img"));
        } else {
            // Types other than 1 and 3 are written as 4, and the bytes are encoded for the written
            // type, so the attribute names the type they were made for; if encoding fails, the
            // element keeps its type but has no text.
            const int type = WrittenPictureType(tag.pictureType);
            xml.writeStartElement(QStringLiteral("Img"));
            xml.writeAttribute(QStringLiteral("type"), QString::number(type));
            xml.writeCharacters(QString::fromLatin1(encodePictureOfType(tag.picture, type).toBase64()));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return document;
}

namespace {

// What the stored size of a tag depends on: the texts' lengths (stored as
// base64 of their UTF-16), the numbers, the marker records and the picture.
size_t StoredSizeFingerprint(const xClip& clip) {
    // Only text lengths are hashed, since the stored length of a text follows from its length
    // alone; cacheKey changes when the image is replaced or altered, so a new picture gives a new
    // fingerprint.
    size_t seed = qHashMulti(0, clip.getTitle().size(), clip.getAuthor().size(), clip.getDescription().size(),
                             clip.getUrl().size(), clip.getRange().start, clip.getRange().end, clip.getPictureType(),
                             clip.getTagImage().cacheKey());
    // Points are hashed as StoredPoint gives them, the way they are written, so an edit that maps
    // to the same stored point keeps the cached size.
    for (const auto& thumb : clip.getThumbs()) {
        if (!thumb) continue;
        const VideoTagPoint point = StoredPoint(*thumb);
        seed = qHashMulti(seed, point.start, point.end, point.x, point.y);
    }
    return seed;
}

// Width times height is taken in 64 bits, so large sides do not overflow int; a null picture
// counts as zero pixels.
qint64 PicturePixels(const QImage& picture) {
    return picture.isNull() ? 0 : qint64(picture.width()) * picture.height();
}

}  // namespace

// A tag's share of a document is the size of a document holding only this tag minus the size of an
// empty one, both with empty hash and film; for example 900 and 100 bytes give 800. A negative
// cached size means not measured yet; a matching fingerprint reuses the cached value, otherwise it
// is measured and stored back in the clip.
qint64 StoredTagBytes(const xClip& clip) {
    const size_t fingerprint = StoredSizeFingerprint(clip);
    const xClip::StoredSize known = clip.getStoredSize();
    if (known.bytes >= 0 && known.fingerprint == fingerprint) return known.bytes;
    // Measured once per process; the empty document has no VideoTag and so no time in it.
    static const qint64 empty = JrpDocument(QString(), QString(), {}).size();
    const qint64 bytes = JrpDocument(QString(), QString(), {JrpRecordOf(clip)}).size() - empty;
    clip.setStoredSize({fingerprint, bytes});
    return bytes;
}

namespace {

// Why the reader would not load this picture; empty when it would.
QString PictureRefusal(const QImage& picture) {
    // Sides and total pixels are limited separately; a null picture has zero sides and passes.
    if (picture.width() <= kMaxTagPictureSide && picture.height() <= kMaxTagPictureSide &&
        PicturePixels(picture) <= kMaxTagPicturePixels)
        return QString();
    return QStringLiteral("The tag picture of %1 x %2 is larger than %3 pixels a side or %4 pixels in all.")
        .arg(picture.width())
        .arg(picture.height())
        .arg(kMaxTagPictureSide)
        .arg(kMaxTagPicturePixels);
}

// Each of these helpers returns an empty string when within its limit, so callers chain them and
// return the first refusal.
QString TooManyPositions(size_t positions) {
    return positions > size_t(kMaxTaskPositions)
               ? QStringLiteral("The tags of a video hold at most %1 marker records.").arg(kMaxTaskPositions)
               : QString();
}

QString TooManyPixels(qint64 pixels) {
    return pixels > kMaxTaskPicturePixels
               ? QStringLiteral("The tag pictures of a video hold at most %1 pixels.").arg(kMaxTaskPicturePixels)
               : QString();
}

QString TooManyRecords(size_t records) {
    return records > size_t(kMaxTagPositions)
               ? QStringLiteral("A tag holds at most %1 marker records.").arg(kMaxTagPositions)
               : QString();
}

}  // namespace

// Checks the clip's own picture and record count first, then the totals of the task's own clips
// with this clip added; any own clip with the same clip id is removed first, so an edited tag that
// is checked again is not counted twice.
QString TagLimitRefusal(const xTaskItem& task, const xClip& clip) {
    const QImage picture = clip.getTagImage();
    if (QString why = PictureRefusal(picture); !why.isEmpty()) return why;
    if (QString why = TooManyRecords(clip.getThumbs().size()); !why.isEmpty()) return why;
    std::vector<std::shared_ptr<xClip>> own;
    task.getOwnClips(own);
    std::erase_if(own, [&clip](const std::shared_ptr<xClip>& tag) { return tag->getClipId() == clip.getClipId(); });
    // The others already number kMaxTagsPerTask or more, so adding this clip would exceed the
    // limit; hence the greater-or-equal test.
    if (own.size() >= size_t(kMaxTagsPerTask))
        return QStringLiteral("A video holds at most %1 tags.").arg(kMaxTagsPerTask);
    // The head counts as no less than kJrpHeadBytes, even when measured smaller.
    const qint64 head = JrpHeadBytes(task.getHash(), task.getFilmName());
    qint64 bytes = std::max<qint64>(head, kJrpHeadBytes) + StoredTagBytes(clip);
    qint64 pixels = PicturePixels(picture);
    size_t positions = clip.getThumbs().size();
    for (const auto& tag : own) {
        bytes += StoredTagBytes(*tag);
        pixels += PicturePixels(tag->getTagImage());
        positions += tag->getThumbs().size();
    }
    if (QString why = TooManyPositions(positions); !why.isEmpty()) return why;
    if (QString why = TooManyPixels(pixels); !why.isEmpty()) return why;
    // The excess is rounded up to whole KiB: 1 byte over reports 1, 1025 over reports 2; the limit
    // is shown in whole MiB, rounded down.
    if (bytes > kMaxJrpFileBytes)
        return QStringLiteral("The tags of a video take at most %1 MiB in its JRP file; this tag needs %2 KiB more.")
            .arg(kMaxJrpFileBytes >> 20)
            .arg((bytes - kMaxJrpFileBytes + 1023) / 1024);
    return QString();
}

// Estimates the head without encoding the name: a document with the hash and an empty film, plus
// the base64 length of the name as UTF-16. A 5-character name is 10 bytes, (10 + 2) / 3 * 4 = 16
// characters.
qint64 JrpHeadBytes(const QString& hash, const QString& filmName) {
    // The film name is stored as base64 of two bytes a character.
    const qint64 stored = (2 * qint64(filmName.size()) + 2) / 3 * 4;
    return JrpDocument(hash, QString(), {}).size() + stored;
}

// The tag count is checked first, then each tag's picture and record count in tag order (the first
// offending tag is reported), then the totals, and last the size against kMaxJrpBytes, the same
// bound ReadJrp reads with.
QString JrpLimitRefusal(const std::vector<JrpTagRecord>& tags, qint64 documentBytes) {
    if (tags.size() > size_t(kMaxJrpTags)) return QStringLiteral("A video holds at most %1 tags.").arg(kMaxJrpTags);
    size_t positions = 0;
    qint64 pixels = 0;
    for (const JrpTagRecord& tag : tags) {
        if (QString why = PictureRefusal(tag.picture); !why.isEmpty()) return why;
        if (QString why = TooManyRecords(tag.thumbs.size()); !why.isEmpty()) return why;
        positions += tag.thumbs.size();
        pixels += PicturePixels(tag.picture);
    }
    if (QString why = TooManyPositions(positions); !why.isEmpty()) return why;
    if (QString why = TooManyPixels(pixels); !why.isEmpty()) return why;
    if (documentBytes > kMaxJrpBytes)
        return QStringLiteral("The JRP file would take %1 bytes, more than the %2 MiB it may hold.")
            .arg(documentBytes)
            .arg(kMaxJrpBytes >> 20);
    return QString();
}

bool JrpDocumentWithinLimits(const QString& hash, const QString& filmName, const std::vector<JrpTagRecord>& tags,
                             QByteArray* document, QString* why) {
    // A head alone over the limit is known before the document is built.
    *why = JrpLimitRefusal(tags, JrpHeadBytes(hash, filmName));
    // The first pass passes the head estimate as the size, so the tag count, picture and record
    // limits and an oversized head refuse before any document is built.
    if (!why->isEmpty()) return false;
    *document = JrpDocument(hash, filmName, tags);
    *why = JrpLimitRefusal(tags, document->size());
    // `document` holds the built bytes even when this second check refuses them.
    return why->isEmpty();
}

namespace {

// Well-formed, and no deeper than the limit (the parser's own stack grows
// with the depth it has seen).
bool CheckDocument(const QByteArray& bytes, QString* error) {
    // Runs over the bytes apart from the Parser, so the Parser only sees documents within the
    // depth limit.
    QXmlStreamReader xml(bytes);
    int depth = 0;
    // The reader reports atEnd after an error as well, so the loop ends at the first error or the
    // end of the document.
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxJrpDepth) {
                *error = QStringLiteral("elements nested deeper than %1").arg(kMaxJrpDepth);
                return false;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (xml.hasError()) {
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    return true;
}

// A text that is not an unsigned number, or one above the largest XREFTIME, reads as 0; "abc"
// gives 0.
XREFTIME UnsignedTime(const QString& text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > qulonglong(std::numeric_limits<XREFTIME>::max())) return 0;
    return XREFTIME(value);
}

// NaN and infinities give 0; other values are truncated toward zero and kept within one billion
// either way, so 12.7 gives 12 and -3.9 gives -3.
float Percent(double value) {
    if (!std::isfinite(value)) return 0.0f;
    constexpr double kLimit = 1e9;
    return float(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// One Parser reads one document; its tags, hash, film and the position and pixel totals build up
// across all tags of that document.
class Parser {
public:
    Parser(const QByteArray& bytes, int taskId) : xml_(bytes), taskId_(taskId) {}

    bool parse(JrpContent* out, QString* error) {
        // readNextStartElement would read past the end of the document here
        while (!xml_.atEnd()) {
            if (xml_.readNext() != QXmlStreamReader::StartElement) continue;
            // Only JRP elements are read, and any other top-level element is skipped with its
            // contents; a second JRP element adds its tags, and its Hash and Film replace the
            // earlier ones.
            if (xml_.name() == QLatin1String("JRP")) {
                if (!root(error)) {
                    // Reader errors leave `error` empty, so the reader's own message is used then.
                    if (error->isEmpty()) *error = xml_.errorString();
                    return false;
                }
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (xml_.hasError()) {
            *error = xml_.errorString();
            return false;
        }
        // `out` is touched only after a full read; tags are appended to any already there.
        for (auto& tag : tags_) out->tags.push_back(std::move(tag));
        // Hash and film name are set only when the document had them, so the caller's values stay
        // otherwise.
        if (hash_) out->hash = hash_;
        if (film_) out->filmName = film_;
        return true;
    }

private:
    // Reads the element's text, children's text included, and leaves the reader at its end tag.
    QString text() { return xml_.readElementText(QXmlStreamReader::IncludeChildElements); }
    // From version 3 on, fields are stored with encodeTagText; versions 1 and 2 store them as
    // plain text.
    QString field(int version) { return version > 2 ? decodeTagText(text()) : text(); }

    bool root(QString* error) {
        const auto attributes = xml_.attributes();
        // With no version attribute the current version is assumed; a non-numeric one reads as 0,
        // which takes fields as plain text and skips Positions.
        const int version = attributes.hasAttribute(QLatin1String("version"))
                                ? attributes.value(QLatin1String("version")).toInt()
                                : kJrpVersion;
        while (xml_.readNextStartElement()) {
            const auto name = xml_.name();
            if (name == QLatin1String("Hash")) {
                // Upper-cased to match the upper-case hex that fileHeadMd5 returns.
                hash_ = text().toUpper();
            } else if (name == QLatin1String("Film")) {
                film_ = field(version);
            } else if (name == QLatin1String("VideoTag")) {
                // More than kMaxJrpTags tags fails the whole parse, not only the extra tag.
                if (int(tags_.size()) >= kMaxJrpTags) {
                    *error = QStringLiteral("more than %1 tags").arg(kMaxJrpTags);
                    return false;
                }
                if (!videoTag(version, error)) return false;
            } else {
                xml_.skipCurrentElement();
            }
        }
        return !xml_.hasError();
    }

    // A repeated child element overwrites the earlier one. For version 1, records are made from
    // the Start and End seen so far, so an End that comes after Positions is not used for them.
    bool videoTag(int version, QString* error) {
        QString title, author, description, url;
        XREFTIME start = 0, end = 0;
        std::vector<std::shared_ptr<xTagThumb>> thumbs;
        QImage picture;
        int pictureType = 0;
        while (xml_.readNextStartElement()) {
            const auto name = xml_.name();
            if (name == QLatin1String("Title")) {
                title = field(version);
            } else if (name == QLatin1String("Author")) {
                author = field(version);
            } else if (name == QLatin1String("Description")) {
                description = field(version);
            } else if (name == QLatin1String("URL")) {
                url = field(version);
            } else if (name == QLatin1String("Start")) {
                start = UnsignedTime(field(version));
            } else if (name == QLatin1String("End")) {
                end = UnsignedTime(field(version));
            } else if (name == QLatin1String("Positions")) {
                // Cleared so that a second Positions replaces the first, though positions_ keeps
                // counting the earlier records.
                thumbs.clear();
                if (version == 1) {
                    thumbs = firstVersionRecords(text(), start, end);
                } else if (version >= 2) {
                    if (!records(version, &thumbs, error)) return false;
                } else {
                    xml_.skipCurrentElement();
                }
            } else if (name == QLatin1String("Img")) {
                // The type is read before image(), which may change it.
                const auto attributes = xml_.attributes();
                pictureType = attributes.hasAttribute(QLatin1String("type"))
                                  ? attributes.value(QLatin1String("type")).toInt()
                                  : 0;
                picture = image(text(), &pictureType);
            } else {
                xml_.skipCurrentElement();
            }
        }
        // On a reader error the tag is dropped and `error` stays empty, so parse reports the
        // reader's message.
        if (xml_.hasError()) return false;
        // Made with an empty range and the parser's task id; the range is set below.
        auto clip = std::make_shared<xClip>(TM_PAIR{}, taskId_);
        clip->setTitle(title);
        clip->setAuthor(author);
        clip->setDescription(description);
        clip->setUrl(url);
        clip->setRange(TM_PAIR{start, end});
        // The difference is taken in 128 bits so that values near XREFTIME's limits cannot
        // overflow. Records before the start give a negative difference and are kept; with a start
        // at 5 s, one at 15 s is dropped and one at 14.9 s kept.
        if (version == 1 || version == 2) {
            std::erase_if(thumbs, [start](const std::shared_ptr<xTagThumb>& thumb) {
                return __int128(thumb->start) - __int128(start) >= kKeptSpan;
            });
        }
        clip->setThumbs(thumbs);
        clip->setPictureType(pictureType);
        // The picture type is kept even when no picture was decoded.
        if (!picture.isNull()) clip->setTagImage(picture);
        tags_.push_back(std::move(clip));
        return true;
    }

    // One record per whole second of the range, only those that are kept
    // (under 10 s after the start); pairs (x, y) from the list in order, the
    // last pair repeated, the centre without any.
    static std::vector<std::shared_ptr<xTagThumb>> firstVersionRecords(const QString& list, XREFTIME start,
                                                                       XREFTIME end) {
        std::vector<std::pair<float, float>> pairs;
        double pendingX = 0;
        bool haveX = false;
        qsizetype from = 0;
        // The part after the last comma is read too, since `from` may equal the size. Empty parts
        // are skipped, text that is not a number reads as 0, an unpaired last value is dropped,
        // and reading stops at kNewTagRecords pairs; "10,20,,30,40,50" gives (10, 20) and (30,
        // 40).
        while (from <= list.size() && int(pairs.size()) < kNewTagRecords) {
            qsizetype comma = list.indexOf(',', from);
            if (comma < 0) comma = list.size();
            const QStringView part = QStringView(list).mid(from, comma - from);
            from = comma + 1;
            if (part.isEmpty()) continue;
            const double value = part.toDouble();
            if (!haveX) {
                pendingX = value;
                haveX = true;
            } else {
                pairs.emplace_back(Percent(pendingX), Percent(value));
                haveX = false;
            }
        }
        std::vector<std::shared_ptr<xTagThumb>> thumbs;
        // No records for an empty or reversed range, or for a start so close to XREFTIME's maximum
        // that adding the record spans could overflow.
        if (end <= start || start > std::numeric_limits<XREFTIME>::max() - (kNewTagRecords + 1) * XREFTIME_PER_SECOND)
            return thumbs;
        // Whole seconds, at most kNewTagRecords; a 3.5 s range gives 3 records at start, start + 1
        // s and start + 2 s, each one second long.
        const XREFTIME count = std::min<XREFTIME>((end - start) / XREFTIME_PER_SECOND, kNewTagRecords);
        for (XREFTIME k = 0; k < count; ++k) {
            auto thumb = std::make_shared<xTagThumb>();
            thumb->start = start + k * XREFTIME_PER_SECOND;
            thumb->end = thumb->start + XREFTIME_PER_SECOND;
            if (!pairs.empty()) {
                const auto& pair = size_t(k) < pairs.size() ? pairs[size_t(k)] : pairs.back();
                thumb->x = pair.first;
                thumb->y = pair.second;
            }
            thumbs.push_back(std::move(thumb));
        }
        return thumbs;
    }

    bool records(int version, std::vector<std::shared_ptr<xTagThumb>>* thumbs, QString* error) {
        while (xml_.readNextStartElement()) {
            // Limits per tag and per file are checked before each record is added; going over
            // fails the whole parse.
            if (int(thumbs->size()) >= kMaxJrpPositionsPerTag || positions_ >= kMaxJrpPositions) {
                *error = QStringLiteral("too many positions");
                return false;
            }
            const auto attributes = xml_.attributes();
            // In version 2 a missing attribute reads as "-1"; in later versions it is decoded, and
            // a missing one decodes from an empty text.
            auto value = [&](const char* name) {
                const QLatin1String key(name);
                if (version == 2)
                    return attributes.hasAttribute(key) ? attributes.value(key).toString() : QStringLiteral("-1");
                return decodeTagText(attributes.value(key).toString());
            };
            auto thumb = std::make_shared<xTagThumb>();
            thumb->start = value("start").toLongLong();
            thumb->end = value("end").toLongLong();
            // x and y are read as integers, so a text that is not a whole number gives 0.
            thumb->x = float(value("x").toInt());
            thumb->y = float(value("y").toInt());
            thumbs->push_back(std::move(thumb));
            ++positions_;
            xml_.skipCurrentElement();
        }
        return !xml_.hasError();
    }

    // The picture of an "Img" text; a type-0 picture becomes a JPEG.
    QImage image(const QString& text, int* type) {
        // An empty or undecodable text gives no picture, and the type keeps the attribute's value.
        QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
        if (bytes.isEmpty()) return {};
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        // The size comes from the image header before decoding, so an oversized picture is refused
        // without reading its pixels.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > kMaxJrpPictureSide || size.height() > kMaxJrpPictureSide) return {};
        const qint64 pixels = qint64(size.width()) * size.height();
        // The total is tested as a subtraction so it cannot overflow; the pixels are counted
        // before decoding, so a picture that then fails to decode still uses up its share.
        if (pixels > kMaxJrpPicturePixels || pixels > kMaxJrpFilePixels - pixels_) return {};
        pixels_ += pixels;
        QImage picture;
        if (!reader.read(&picture) || picture.isNull()) return {};
        // A type-0 picture is encoded as JPEG and decoded again, so it holds what its JPEG holds,
        // and its type becomes 4; if either step fails, it stays as read, with type 0.
        if (*type == 0) {
            const QByteArray jpeg = encodeImage(picture, "jpg");
            QImage decoded;
            if (!jpeg.isEmpty() && decoded.loadFromData(jpeg, "jpg")) {
                *type = 4;
                picture = decoded;
            }
        }
        return picture;
    }

    QXmlStreamReader xml_;
    int taskId_;
    std::vector<std::shared_ptr<xClip>> tags_;
    std::optional<QString> hash_;
    std::optional<QString> film_;
    int positions_ = 0;
    qint64 pixels_ = 0;
};

}  // namespace

bool ParseJrp(const QByteArray& bytes, int taskId, JrpContent* out, QString* error) {
    // The parser fills `out` only once the whole document has been read.
    return CheckDocument(bytes, error) && Parser(bytes, taskId).parse(out, error);
}

// At most kMaxJrpBytes are read from a regular file; read errors are passed on as ReadRegularFile
// gives them, parse errors get the path in front.
bool ReadJrp(const QString& path, int taskId, JrpContent* out, QString* error) {
    QByteArray bytes;
    if (!ReadRegularFile(path, kMaxJrpBytes, &bytes, error)) return false;
    if (!ParseJrp(bytes, taskId, out, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}

}  // namespace lumo

// Without a path, the last three characters of the task's output path are replaced, so "film.mp4"
// gives "film.jrp"; an output path of three characters or fewer writes nothing. Null tags are
// skipped.
bool writeJrpFile(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags,
                  const QString& path) {
    if (!task) return false;
    QString target = path;
    if (target.isEmpty()) {
        const QString output = task->getOutputPath();
        if (output.size() <= 3) return false;
        target = output.left(output.size() - 3) + QStringLiteral("jrp");
    }
    std::vector<lumo::JrpTagRecord> records;
    for (const auto& tag : tags)
        if (tag) records.push_back(lumo::JrpRecordOf(*tag));
    // Never a file that would not read back whole.
    QByteArray document;
    QString error;
    if (!lumo::JrpDocumentWithinLimits(task->getHash(), task->getFilmName(), records, &document, &error)) {
        qWarning().noquote() << target << "not written:" << error;
        return false;
    }
    // The write error is dropped; only the result reaches the caller.
    return lumo::WriteFileReplacing(target, document, &error);
}

// Parsed clips get task id -1 and are appended to `tags`; hash and film name change only when the
// file holds them, and any error text is dropped.
bool readJrpFile(const QString& path, std::vector<std::shared_ptr<xClip>>& tags, QString& hash, QString& filmName) {
    lumo::JrpContent content;
    QString error;
    if (!lumo::ReadJrp(path, -1, &content, &error)) return false;
    for (auto& tag : content.tags) tags.push_back(std::move(tag));
    if (content.hash) hash = *content.hash;
    if (content.filmName) filmName = *content.filmName;
    return true;
}

QString fileHeadMd5(const QString& path) {
    constexpr qint64 kHeadBytes = 1024;
    QByteArray head;
    QString error;
    if (!lumo::ReadRegularFileHead(path, kHeadBytes, &head, &error)) return {};
    // A file shorter than 1024 bytes is padded with zero bytes, so a 10-byte file is hashed as its
    // 10 bytes plus 1014 zeros; the result is upper-case hex, or empty when the head cannot be
    // read.
    head.append(QByteArray(kHeadBytes - head.size(), '\0'));
    return QString::fromLatin1(QCryptographicHash::hash(head, QCryptographicHash::Md5).toHex().toUpper());
}
