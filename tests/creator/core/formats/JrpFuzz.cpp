// libFuzzer target: any bytes as a JRP document, and as a stored tag text.
// With LUMO_JRP_SEEDS set to a folder, writes seed documents there first.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdint>
#include <cstdlib>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/TagScrambler.h"

namespace {

// Writes three seed documents into the folder, creating it if needed: one built by JrpDocument
// from five tags, and two hand-written XML documents, version 1 and version 2.
void WriteSeeds(const QString& folder) {
    QDir().mkpath(folder);
    std::vector<lumo::JrpTagRecord> tags;
    for (int k = 0; k < 5; ++k) {
        lumo::JrpTagRecord tag;
        tag.title = QString::fromUtf8("标题 %1").arg(k);
        tag.url = QStringLiteral("https://example.org/");
        // For k = 0 the range runs from 100'000'000 to 200'000'000, and each later tag starts
        // 200'000'000 further on.
        tag.range = {XREFTIME(10 + 20 * k) * 10'000'000, XREFTIME(20 + 20 * k) * 10'000'000};
        for (int s = 0; s < 3; ++s) {
            xTagThumb thumb;
            thumb.start = tag.range.start + s * 10'000'000;
            // Each thumb spans 10'000'000 values and ends one before the next begins, so the three
            // are contiguous without overlap; only the middle one is hidden.
            thumb.end = thumb.start + 9'999'999;
            thumb.hidden = s == 1;
            tag.thumbs.push_back(thumb);
        }
        if (k > 0) {
            tag.picture = QImage(4, 3, QImage::Format_RGB32);
            tag.picture.fill(0xFF336699);
            // Only k from 1 to 4 gets a picture, so the types used are 1, 3, 4 and 0, and the
            // first entry is never read.
            const int types[] = {0, 1, 3, 4, 0};
            tag.pictureType = types[k];
        }
        tags.push_back(tag);
    }
    auto put = [&](const char* name, const QByteArray& bytes) {
        QFile file(folder + '/' + QLatin1String(name));
        // A file that cannot be opened is skipped without any message.
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    };
    put("v4.jrp", lumo::JrpDocument(QString(40, 'A'), QStringLiteral("film"), tags));
    put("v1.jrp",
        "<?xml version=\"1.0\"?><JRP version=\"1\"><Film>f</Film><VideoTag><Start>0</Start>"
        "<End>125000000</End><Positions>1,2,3,4</Positions></VideoTag></JRP>");
    put("v2.jrp",
        "<JRP version=\"2\"><VideoTag><Start>0</Start><End>100000000</End><Positions>"
        "<pos start=\"0\" end=\"9\" x=\"1\"/></Positions><Img type=\"0\">AAAA</Img></VideoTag></JRP>");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Static, so the application object is made once and outlives every later call of the test
    // function.
    static QCoreApplication app(*argc, *argv);
    if (const char* seeds = std::getenv("LUMO_JRP_SEEDS")) WriteSeeds(QString::fromLocal8Bit(seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    lumo::JrpContent content;
    QString error;
    // On success, each parsed tag is asked for its thumb at its own range start.
    if (lumo::ParseJrp(bytes, 1, &content, &error)) {
        for (const auto& tag : content.tags) (void)tag->getThumbAt(tag->getRange().start);
    } else if (!content.tags.empty() || content.hash || content.filmName) {
        std::abort();  // a refused document must leave the output untouched
    }
    (void)decodeTagText(QString::fromLatin1(bytes.left(4096)));
    return 0;
}
