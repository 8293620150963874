#pragma once
// Picnote files: a tag's video frame saved as a JPEG in the output folder
// under a name made from the tag's title, then stamped with its seed link.
#include <QImage>
#include <QString>

#include <cstdint>

namespace lumo {

constexpr int kPicnoteQuality = 90;
// Bytes a title may take in a file name, leaving room for "_<n>.jpg".
constexpr int kPicnoteTitleBytes = 255 - 16;

// The tag code of a server tag id: four upper-case hexadecimal digits.
QString tagCodeText(uint16_t serverTagCode);

// Saves `frame` as a JPEG of quality kPicnoteQuality in `folder` under the
// first free name of <title>.jpg, <title>_2.jpg, <title>_3.jpg, ... with the
// title made safe for a file name; the name is claimed atomically, so an
// existing file is never replaced. False, with no file left, when the folder
// is empty or missing or the picture cannot be written.
bool savePicnoteImage(const QString& folder, const QString& title, const QImage& frame, QString* path);

// Stamps the seed link (film hash, tag code) into the Picnote's metadata and
// watermark. Returns SetImageTaskInfo's result.
int stampPicnote(const QString& path, const QString& filmHash, uint16_t serverTagCode);

}  // namespace lumo
