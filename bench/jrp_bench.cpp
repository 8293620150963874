// Writes and reads a JRP file of 500 tags (texts, ten positions and a
// 320x180 picture each), as JPEG and as PNG pictures; min and median of the
// rounds, with the load average.
//
//   jrp_bench [folder] [rounds] [tags]   (/var/tmp 5 500)
// The file lies in a scratch folder inside the folder, removed at the end.
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchBasics.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/tasks/xTaskItem.h"

namespace {

// One second in XREFTIME units, which makes a unit a tenth of a microsecond.
constexpr XREFTIME kSecond = 10'000'000;

// Milliseconds from a to b, as a double so sub-millisecond timings keep their fraction.
double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A 320x180 test picture whose gradients shift with the seed, so each tag gets a different
// picture; each channel wraps at 256 through the 0xFF mask.
QImage Frame(int seed) {
    QImage image(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + seed) & 0xFF, (y * 2 + seed) & 0xFF, ((x ^ y) + seed * 3) & 0xFF);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int tagCount = argc > 3 ? std::max(1, atoi(argv[3])) : 500;
    const lumo::bench::ScratchFolder scratch(folder, "jrp_bench");
    if (!scratch.Ok()) return 1;
    const QString file = QString::fromStdString(scratch.File("tags.jrp"));

    auto task = std::make_shared<xTaskItem>(1);
    task->setSourcePath(QStringLiteral("/videos/film.mp4"));
    task->setHash(QString(40, 'A'));
    std::printf("%d tags, 10 positions and a 320x180 picture each, in %s; %d rounds, ms; load %s\n", tagCount,
                folder.c_str(), rounds, lumo::bench::LoadAverage().c_str());
    // Type 4 is reported as JPEG and 1 as PNG; the tags are rebuilt for each type, so only the
    // picture type differs between the two runs.
    for (int type : {4, 1}) {
        std::vector<std::shared_ptr<xClip>> tags;
        for (int k = 0; k < tagCount; ++k) {
            // Tag k runs from 20k to 20k + 10 seconds: tag 3 spans 600,000,000 to 700,000,000
            // units, leaving ten-second gaps between tags.
            const XREFTIME start = XREFTIME(k) * 20 * kSecond;
            auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 10 * kSecond}, 1);
            // The title mixes non-ASCII text with the number, so the file carries non-ASCII
            // strings.
            tag->setTitle(QString::fromUtf8("标题 tag %1").arg(k));
            tag->setAuthor(QStringLiteral("author %1").arg(k));
            tag->setDescription(QStringLiteral("A description of tag %1 that runs over a line or two.").arg(k));
            tag->setUrl(QStringLiteral("https://example.org/tags/%1").arg(k));
            tag->setThumbs(lumo::NewTagThumbs(start));
            tag->setTagImage(Frame(k));
            tag->setPictureType(type);
            tags.push_back(tag);
        }
        std::vector<double> writes, reads;
        qint64 size = 0;
        // Every round overwrites the same file, and the read follows straight after that round's
        // write.
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!writeJrpFile(task, tags, file)) {
                std::fprintf(stderr, "write failed\n");
                return 1;
            }
            const auto t1 = std::chrono::steady_clock::now();
            std::vector<std::shared_ptr<xClip>> back;
            QString hash, film;
            // The read counts as correct only when the tag count matches and the last tag's
            // picture comes back at 320x180.
            if (!readJrpFile(file, back, hash, film) || back.size() != size_t(tagCount) ||
                back.back()->getTagImage().size() != QSize(320, 180)) {
                std::fprintf(stderr, "read failed\n");
                return 1;
            }
            const auto t2 = std::chrono::steady_clock::now();
            writes.push_back(Ms(t0, t1));
            reads.push_back(Ms(t1, t2));
            // The size from the last round is the one reported.
            size = QFileInfo(file).size();
        }
        using lumo::bench::Median;
        using lumo::bench::Min;
        // The load average is sampled again after each picture type's rounds.
        std::printf("%-4s file %7.2f MiB  write min %8.1f median %8.1f  read min %8.1f median %8.1f  (load %s)\n",
                    type == 4 ? "JPEG" : "PNG", double(size) / (1 << 20), Min(writes), Median(writes), Min(reads),
                    Median(reads), lumo::bench::LoadAverage().c_str());
    }
    return 0;
}
