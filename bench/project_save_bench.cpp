// Saves a project of 1,000 tasks (links to one generated clip) with 50 tags
// each, then kills a child in the middle of its saves at random moments and
// checks that jrp.prj and every tag file it names read back whole. --shape
// gives other counts: 1x10001 offers one tag more than a task may hold.
//
//   project_save_bench [folder] [kills] [--pictures] [--shape <tasks>x<tags>]
//   (/var/tmp 20, 1000x50)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/xTaskManager.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// taskCount and tagsPerTask may be replaced by --shape in main before any task is made. Verify
// reads taskCount and keptTags, so both must be final before it first runs.
int taskCount = 1000;
int tagsPerTask = 50;
// Set in main to added / taskCount, which takes every task to have kept the same number. For
// example, 1x10001 with 10000 tags added gives 10000.
int keptTags = 50;  // of tagsPerTask, those the task took
constexpr XREFTIME kSecond = 10'000'000;

// The span from a to b as fractional seconds.
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Verify returns at the first problem it meets, with whole false, problem set and generations
// holding only what was read so far.
struct Check {
    bool whole = true;
    // A value of -1 means no tag file has been read yet. Equal values after a full read mean every
    // tag file came from the same save.
    int generations[2] = {-1, -1};  // lowest and highest generation found
    // Files in the project folder whose names start with a dot.
    int temporaries = 0;
    QString problem;
};

// jrp.prj and every file it names, each read whole; the generation of each
// file is the number in its first tag's title.
Check Verify(const QString& folder) {
    Check check;
    QByteArray list;
    QString error;
    // The list is read with a cap of 64 << 20 bytes, which is 64 MiB. If reading fails, the
    // reader's error becomes the problem.
    if (!lumo::ReadRegularFile(folder + "/jrp.prj", 64 << 20, &list, &error)) {
        check.whole = false;
        check.problem = error;
        return check;
    }
    QList<QByteArray> lines = list.split('\n');
    // The content must end in a newline, so split leaves an empty last piece. Once that piece is
    // removed, exactly two lines per task must remain, a source path and a tag file path: 1000
    // tasks give 2000 lines.
    if (!lines.takeLast().isEmpty() || lines.size() != 2 * taskCount) {
        check.whole = false;
        check.problem = QStringLiteral("jrp.prj has %1 lines").arg(lines.size());
        return check;
    }
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        // Each line must end in CR before the LF. chopped(1) then drops that CR.
        if (!lines[i].endsWith('\r') || !lines[i + 1].endsWith('\r')) {
            check.whole = false;
            check.problem = QStringLiteral("a line without CR LF");
            return check;
        }
        const QString source = QString::fromUtf8(lines[i].chopped(1));
        const QString file = QString::fromUtf8(lines[i + 1].chopped(1));
        lumo::JrpContent content;
        // A tag file counts as whole only if it parses, holds exactly keptTags tags and names as
        // its film the file name of its source link, such as film0007.mp4.
        if (!lumo::ReadJrp(file, 0, &content, &error) || content.tags.size() != size_t(keptTags) ||
            content.filmName.value_or(QString()) != QFileInfo(source).fileName()) {
            check.whole = false;
            check.problem = file + ": " + error;
            return check;
        }
        // SetGeneration titles the first tag "generation 1013", and section(' ', 1, 1) takes the
        // second word, giving 1013.
        const int generation = content.tags.front()->getTitle().section(' ', 1, 1).toInt();
        if (check.generations[0] < 0 || generation < check.generations[0]) check.generations[0] = generation;
        check.generations[1] = std::max(check.generations[1], generation);
    }
    // QDir::Hidden is needed here, or the dot-named files would not be listed.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith('.')) ++check.temporaries;
    return check;
}

// Only each task's first clip is retitled, because Verify reads only that title to learn which
// save wrote the file.
void SetGeneration(xTaskManager& manager, int generation) {
    for (int r = 0; r < manager.taskCount(); ++r) {
        std::vector<std::shared_ptr<xClip>> clips;
        manager.taskAtRow(r)->getClips(clips);
        clips.front()->setTitle(QStringLiteral("generation %1").arg(generation));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString base = QStringLiteral("/var/tmp");
    int kills = 20;
    bool pictures = false;
    std::vector<QString> rest;
    // --shape is consumed only when the next argument parses as two positive counts. Otherwise
    // "--shape" itself falls into rest and is taken as a positional argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pictures") == 0) {
            pictures = true;
        } else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &taskCount, &tagsPerTask) == 2 && taskCount > 0 &&
                   tagsPerTask > 0) {
            ++i;
        } else {
            rest.push_back(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (rest.size() > 0) base = rest[0];
    // A kill count that does not parse gives 0 from toInt, which is raised to 1.
    if (rest.size() > 1) kills = std::max(1, rest[1].toInt());

    QTemporaryDir home(base + QStringLiteral("/project_save_bench-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "no folder under %s\n", qPrintable(base));
        return 1;
    }
    // Both variables are set before projectPaths is read, so any lookup through them lands under
    // the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    const QString folder = lumo::projectPaths().folder;

    // 1500 frames at rate 25 make the 60 s the file name states.
    const std::filesystem::path clip =
        lumo::test::MakeClip("save_bench_60s.mp4",
                             "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1500 -c:v libx264 -preset "
                             "ultrafast -pix_fmt yuv420p -g 25");
    if (clip.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    if (chdir(lumo::ProgramFolder().c_str()) != 0) return 1;
    ITaskManager* core = nullptr;
    if (!InitLumoTaskManager(&core)) return 1;
    int status = 0;
    {
        xTaskManager manager(core);
        const QString sources = home.filePath(QStringLiteral("sources"));
        QDir().mkpath(sources);
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(0xFF2080C0);
        int added = 0, refused = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < taskCount; ++i) {
            // The links film0000.mp4 to film0999.mp4 give each task its own source path while all
            // of them share one clip.
            const QString link = sources + QStringLiteral("/film%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
            QFile::link(QString::fromStdString(clip.string()), link);
            int id = -1;
            if (manager.addTask(link, &id, false) != xTaskManager::kAdded) {
                std::fprintf(stderr, "addTask failed for %s\n", qPrintable(link));
                return 1;
            }
            for (int k = 0; k < tagsPerTask; ++k) {
                // Tag k spans 20k to 20k + 10 in kSecond units, so k = 3 runs from 60 to 70.
                const XREFTIME start = XREFTIME(k) * 20 * kSecond;
                auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 10 * kSecond}, id);
                tag->setTitle(QStringLiteral("generation 0 tag %1").arg(k));
                tag->setAuthor(QStringLiteral("author"));
                tag->setDescription(QStringLiteral("tag %1 of task %2").arg(k).arg(i));
                tag->setUrl(QStringLiteral("https://example.org/%1/%2").arg(i).arg(k));
                tag->setThumbs(lumo::NewTagThumbs(start));
                if (pictures) {
                    tag->setTagImage(picture);
                    tag->setPictureType(4);
                }
                if (manager.addClip(id, tag) == xTaskManager::kClipAdded) ++added;
                else ++refused;
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        // Integer division, so uneven refusals across tasks would make Verify's tag count check
        // fail.
        keptTags = added / taskCount;
        std::printf("%d tasks x %d tags%s added in %.1f s, %d refused when added\n", taskCount, tagsPerTask,
                    pictures ? " (64x36 JPEG pictures)" : "", Seconds(t0, t1), refused);

        std::vector<double> saves;
        // Each of the three saves carries a new generation, so its tag files change. After the
        // sort, saves[1] is the median and saves[0] the minimum.
        for (int r = 0; r < 3; ++r) {
            SetGeneration(manager, r + 1);
            t0 = std::chrono::steady_clock::now();
            if (!manager.saveProject()) {
                std::fprintf(stderr, "save failed\n");
                return 1;
            }
            t1 = std::chrono::steady_clock::now();
            saves.push_back(Seconds(t0, t1));
        }
        std::sort(saves.begin(), saves.end());
        qint64 bytes = 0;
        // The size is summed over non-hidden files only.
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) bytes += info.size();
        std::printf("save: median %.2f s, min %.2f s, %d files, %.1f MiB\n", saves[1], saves[0],
                    int(QDir(folder).entryList(QDir::Files).size()), double(bytes) / (1 << 20));
        // the same documents built in memory only: the share of the save that is not file work
        t0 = std::chrono::steady_clock::now();
        // The same documents are built in memory without writing anything. Comparing this time
        // with the save time separates building from file work.
        qint64 built = 0;
        for (int r = 0; r < manager.taskCount(); ++r) {
            const auto task = manager.taskAtRow(r);
            std::vector<std::shared_ptr<xClip>> clips;
            task->getOwnClips(clips);
            std::vector<lumo::JrpTagRecord> records;
            for (const auto& c : clips) records.push_back(lumo::JrpRecordOf(*c));
            built += lumo::JrpDocument(task->getHash(), task->getFilmName(), records).size();
        }
        t1 = std::chrono::steady_clock::now();
        std::printf("documents alone (no files): %.2f s for %.1f MiB\n", Seconds(t0, t1), double(built) / (1 << 20));
        t0 = std::chrono::steady_clock::now();
        Check first = Verify(folder);
        t1 = std::chrono::steady_clock::now();
        std::printf("read back: %s in %.2f s\n", first.whole ? "whole" : qPrintable(first.problem), Seconds(t0, t1));

        // The fixed seed makes the kill moments repeat from run to run.
        std::mt19937 random(2026);
        // The delay is in microseconds, up to 2.5 median saves. A 0.8 s median gives 0 to
        // 2,000,000 µs, so a kill can land anywhere in the child's stream of saves.
        std::uniform_int_distribution<int> delay(0, int(saves[1] * 2.5e6));
        int whole = 0, mixed = 0, leftovers = 0;
        // The generation rises by 1000 per kill, so each child's numbers stay apart from the last.
        // Child k starts at 10 + 1000(k + 1).
        int generation = 10;
        for (int k = 0; k < kills; ++k) {
            generation += 1000;
            const pid_t child = fork();
            // The child saves with a rising generation until it is killed and never leaves this
            // loop. It works on its own forked copy of manager.
            if (child == 0) {
                for (int g = generation;; ++g) {
                    SetGeneration(manager, g);
                    manager.saveProject();
                }
            }
            usleep(useconds_t(delay(random)));
            // SIGKILL cannot be caught, so a save can stop mid-write. waitpid reaps the child
            // before Verify reads the files.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            const Check check = Verify(folder);
            if (check.whole) ++whole;
            else std::printf("kill %d: NOT WHOLE: %s\n", k, qPrintable(check.problem));
            // Files from two saves still count as whole when each file reads back.
            if (check.generations[0] != check.generations[1]) ++mixed;
            leftovers += check.temporaries;
        }
        std::printf("%d kills: %d read back whole, %d with files of two saves (each whole), %d temporaries left\n",
                    kills, whole, mixed, leftovers);
        // An undisturbed save after the kills must leave no dot-named files behind.
        if (!manager.saveProject() || Verify(folder).temporaries != 0) {
            std::printf("the save after the kills did not clean up\n");
            status = 1;
        }
        // Any kill that left the project unreadable fails the run.
        if (whole != kills) status = 1;
    }
    DestroyLumoTaskManager(core);
    return status;
}
