// The engine worker over the real core and its plug-ins: generated 60 s
// sources converted to JRF through xTaskManager only, read back with the JRF
// reader; outputs of stopped, failed and finished conversions; write errors
// in a child process with a small file-size limit and on a small tmpfs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>

#include <cstdlib>
#include <fstream>

#include "creator/core/engines/TagProtocol.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/tasks/FilmInfo.h"
#include "mediainfo/JRFReader.h"
#include "platform/DShowGuids.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/TestWindowTarget.h"
#include "tests/common/Clips.h"
#include "tests/common/JrfConfig.h"
#include "tests/common/NonRegularPaths.h"
#include "tests/creator/support/EngineTestSupport.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/TaskManagerSupport.h"
#include "tests/creator/support/UploadTestSupport.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;

constexpr int kRate = 5;                        // frames per second of the sources
constexpr int64_t kFrame = 10'000'000 / kRate;  // 100-ns units
constexpr int64_t kSourceLength = 600'000'000;  // 60 s
constexpr const char* kChildEnv = "LUMO_ENGINE_CHILD";
constexpr int kOutputLimit = 768 * 1024;  // bytes of one output file or of the tmpfs

fs::path Source(const std::string& name, const std::string& video, bool sound = true, const std::string& then = "") {
    const char* join = video.find('=') == std::string::npos ? "=" : ":";
    const std::string size = join + std::string("size=64x48:rate=") + std::to_string(kRate) + ":duration=60";
    return MakeClip(name, "-f lavfi -i " + video + size + then +
                              (sound ? " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -ac 2 -c:a aac "
                                       "-b:a 64k"
                                     : "") +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10");
}
// Sources for the write errors: a noisy one with a large output, a still one
// with a small output.
fs::path Noisy() { return Source("engine_noise.mp4", "testsrc2", true, ",noise=alls=100:allf=t"); }
fs::path Still() { return Source("engine_still.mp4", "color=c=gray"); }

// A copy in this process's scratch folder under its own name.
fs::path Copy(const fs::path& from, const std::string& name) {
    const fs::path to = ScratchPath(name);
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

// The real core with the engine over it.
struct RealEngine {
    ITaskManager* core = nullptr;
    std::unique_ptr<EngineManager> manager;
    std::unique_ptr<SignalLog> log;
    std::vector<int> started;  // task ids in the order they began converting
    fs::path out;

    explicit RealEngine(const fs::path& folder, int videoBitrate = 200'000) : out(folder) {
        qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
        EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);
        EXPECT_TRUE(InitLumoTaskManager(&core));
        manager = std::make_unique<EngineManager>(core);
        log = std::make_unique<SignalLog>(manager.get());
        QObject::connect(manager.get(), &xTaskManager::sig_AsynItemStatusChanged, log.get(), [this](int id, int s) {
            if (s == TASK_CONVERTING) started.push_back(id);
        });
        fs::create_directories(out);
        manager->setOutputDir(Q(out) + "/");
        const TRANSCODE_CONFIG config = lumo::test::JrfConfig(videoBitrate, 25);
        EXPECT_TRUE(manager->applyConfig(&config));
    }
    ~RealEngine() {
        manager.reset();
        DestroyLumoTaskManager(core);
    }
    // Lets the worker finish the turns posted so far; it shows no sign of an
    // empty queue, so only a short settle serves.
    void settle() { PumpFor(std::chrono::milliseconds(200)); }
    int add(const fs::path& file) {
        int id = -1;
        EXPECT_EQ(manager->addTask(Q(file), &id, false), xTaskManager::kAdded) << file;
        return id;
    }
    std::shared_ptr<xTaskItem> task(int id) { return manager->findTask(id); }
    // Runs until every task has ended and the engine stopped.
    // A generous deadline: a loaded machine converts each minute of film in
    // about a minute.
    bool runToEnd(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
        if (!manager->startEngine()) return false;
        return PumpUntil(
            [&] {
                for (int row = 0; row < manager->taskCount(); ++row) {
                    const int s = manager->taskAtRow(row)->getState();
                    if (s != TASK_FINISHED && s != TASK_FAILED) return false;
                }
                return manager->getEngineState() == ENGINE_STOP;
            },
            limit);
    }
};

// The output holds both streams of the 60 s source, its hash, its film name
// and exactly `tags`, field by field.
void ExpectOutput(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags) {
    SCOPED_TRACE(task->getSourcePath().toStdString());
    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(task->getOutputPath().toStdString()), lumo::jrf::ReadError::None) << reader.ErrorText();
    ASSERT_EQ(reader.Streams().size(), 2u);
    int video = 0, audio = 0;
    for (const auto& stream : reader.Streams()) {
        EXPECT_NEAR(double(stream.duration), double(kSourceLength), double(kFrame)) << stream.kind;
        (stream.desc.majorType == MEDIATYPE_Video ? video : audio)++;
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
    const QString hash = task->getEmbeddedHash().isEmpty() ? task->getHash() : task->getEmbeddedHash();
    ASSERT_EQ(hash.size(), 40);
    EXPECT_EQ(reader.Info().Hash(), hash.toStdString());
    EXPECT_EQ(reader.Info().Name(), task->getFilmName().toStdU16String());

    ASSERT_EQ(reader.Tags().size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        const JRF_VideoTag& got = *reader.Tags()[i];
        const xClip& want = *tags[i];
        EXPECT_EQ(got.title, want.getTitle().toStdU16String());
        EXPECT_EQ(got.description, want.getDescription().toStdU16String());
        EXPECT_EQ(got.author, want.getAuthor().toStdU16String());
        EXPECT_EQ(got.url, want.getUrl().toStdU16String());
        EXPECT_EQ(got.start, want.getRange().start);
        EXPECT_EQ(got.end, want.getRange().end);
        EXPECT_EQ(got.kind, JRF_PICTURE_PNG);
        const QImage picture = QImage::fromData(got.picture.get(), int(got.pictureLength), "png");
        EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32),
                  want.getTagImage().convertToFormat(QImage::Format_RGB32));
        ASSERT_EQ(size_t(got.pointCount), want.getThumbs().size());
        for (int k = 0; k < got.pointCount; ++k) {
            const xTagThumb& thumb = *want.getThumbs()[size_t(k)];
            EXPECT_EQ(got.points[k].start, thumb.start) << k;
            EXPECT_EQ(got.points[k].end, thumb.hidden ? thumb.start : thumb.end) << k;
            EXPECT_EQ(got.points[k].x, int32_t(thumb.x)) << k;
            EXPECT_EQ(got.points[k].y, int32_t(thumb.y)) << k;
        }
    }
}

// The JRP file next to the output holds the film hash, the film name and the
// checked tags.
void ExpectJrp(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& want) {
    QString jrp = task->getOutputPath();
    jrp.chop(3);
    jrp += "jrp";
    SCOPED_TRACE(jrp.toStdString());
    std::vector<std::shared_ptr<xClip>> tags;
    QString hash, name;
    ASSERT_TRUE(readJrpFile(jrp, tags, hash, name));
    EXPECT_EQ(hash, task->getHash());
    EXPECT_EQ(name, task->getFilmName());
    ASSERT_EQ(tags.size(), want.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(tags[i]->getTitle(), want[i]->getTitle());
        EXPECT_EQ(tags[i]->getAuthor(), want[i]->getAuthor());
        EXPECT_EQ(tags[i]->getDescription(), want[i]->getDescription());
        EXPECT_EQ(tags[i]->getUrl(), want[i]->getUrl());
        EXPECT_EQ(tags[i]->getRange().start, want[i]->getRange().start);
        EXPECT_EQ(tags[i]->getRange().end, want[i]->getRange().end);
    }
}

std::vector<std::shared_ptr<xClip>> Checked(const std::shared_ptr<xTaskItem>& task) {
    std::vector<std::shared_ptr<xClip>> tags;
    task->getCheckedClips(tags);
    return tags;
}

// The upload engine talks to the tests' tag server.
void UploadTo(const TagServer& server, const fs::path& folder) {
    fs::create_directories(folder);
    xUploadEngine::instance()->stop();
    xUploadEngine::instance()->setSavePicnotes(true);  // a conversion start switches it off
    lumo::test::UseTagServer(Q(folder / "config.ini"), server.port());
}

// Per task, in the order of the run: one session, then one upload per tag.
std::vector<uint16_t> Commands(const TagServer& server) {
    std::vector<uint16_t> out;
    for (const auto& request : server.log()) {
        EXPECT_EQ(request.error, "") << request.command;
        out.push_back(request.command);
    }
    return out;
}

bool NoPicnotes(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") return false;
    return true;
}

TEST(EngineRun, ThreeSourcesToJrfInRowOrder) {
    const fs::path plain = Source("engine_run_a.mp4", "testsrc");
    const fs::path other = Source("engine_run_b.mp4", "smptebars");
    ASSERT_FALSE(plain.empty() || other.empty());
    const fs::path out = ScratchPath("run-out");
    TagServer server{QByteArray(lumo::tag::kBuiltInSignKey)};
    UploadTo(server, ScratchPath("run-config"));
    xUploadEngine::instance()->setOutputFolder(Q(out) + "/");
    constexpr uint16_t kSession = lumo::tag::kCreateSession, kUpload = lumo::tag::kUploadTag;

    // A JRF with tags of its own, made by the engine.
    fs::path tagged;
    QString taggedHash;
    {
        RealEngine e(out);
        e.manager->realUpload = true;
        const int id = e.add(Copy(other, "tagged.mp4"));
        ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 2, "kept", JRF_PICTURE_PNG, qRgb(10, 200, 30), true)), 0);
        ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 20, "left out", JRF_PICTURE_PNG, qRgb(90, 0, 0), false)), 0);
        ASSERT_TRUE(e.runToEnd());
        const auto task = e.task(id);
        ASSERT_EQ(task->getState(), TASK_FINISHED);
        EXPECT_EQ(task->getProgress(), LUMO_PROGRESS_DONE);
        ExpectOutput(task, Checked(task));
        tagged = task->getOutputPath().toStdString();
        taggedHash = task->getHash();
        // Both tags, the unchecked one too, reached the server once.
        ASSERT_TRUE(server.waitForRequests(3, 10'000));
        EXPECT_EQ(Commands(server), (std::vector<uint16_t>{kSession, kUpload, kUpload}));
        PumpUntil([] { return !xUploadEngine::instance()->isRunning(); });
        EXPECT_FALSE(xUploadEngine::instance()->savePicnotes());
        EXPECT_TRUE(NoPicnotes(out));
    }
    server.clearLog();

    RealEngine e(out);
    e.manager->realUpload = true;
    e.manager->setExportJrp(true);
    const int first = e.add(Copy(plain, "first.mp4"));
    const fs::path gone = Copy(plain, "gone.mp4");
    const int missing = e.add(gone);
    const int jrf = e.add(tagged);
    const int last = e.add(Copy(other, "last.mp4"));
    fs::remove(gone);
    ASSERT_EQ(e.manager->addClip(first, EngineTag(first, 5, "one", JRF_PICTURE_PNG, qRgb(0, 0, 255), true)), 0);
    ASSERT_EQ(e.manager->addClip(first, EngineTag(first, 15, "unchecked", JRF_PICTURE_PNG, qRgb(0, 255, 255), false)),
              0);
    ASSERT_EQ(e.manager->addClip(first, EngineTag(first, 40, "two", JRF_PICTURE_PNG, qRgb(255, 255, 0), true)), 0);
    ASSERT_EQ(e.task(jrf)->getClipCount(), 1);  // the embedded tag, checked and read-only
    EXPECT_TRUE(e.task(jrf)->getHash().isEmpty());

    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.started, (std::vector<int>{first, jrf, last}));
    EXPECT_EQ(e.task(missing)->getState(), TASK_FAILED);
    for (int id : {first, jrf, last}) {
        const auto task = e.task(id);
        EXPECT_EQ(task->getState(), TASK_FINISHED);
        EXPECT_EQ(task->getProgress(), LUMO_PROGRESS_DONE);
        EXPECT_EQ(e.manager->uploadsOf(id), task->hasClips() ? 1 : 0);
        ExpectOutput(task, Checked(task));
        ExpectJrp(task, Checked(task));
    }
    // Three tags of the first task, the embedded one of the JRF; none of the last.
    ASSERT_TRUE(server.waitForRequests(6, 10'000));
    PumpUntil([] { return !xUploadEngine::instance()->isRunning(); });
    EXPECT_EQ(Commands(server), (std::vector<uint16_t>{kSession, kUpload, kUpload, kUpload, kSession, kUpload}));
    EXPECT_TRUE(NoPicnotes(out));
    // The JRF source was hashed like any other file.
    EXPECT_EQ(e.task(jrf)->getHash().size(), 40);
    EXPECT_NE(e.task(jrf)->getHash(), taggedHash);
}

bool WaitForProgress(RealEngine& e, int id) {
    return PumpUntil([&] {
        const int p = e.task(id)->getProgress();
        return p > 25 && p < LUMO_PROGRESS_DONE;
    });
}

TEST(EngineRun, OutputsOfStoppedFailedAndFinishedConversions) {
    // Slow enough to be caught under way: 25 fps at the slowest speed.
    const fs::path source = Mp4Clip(1500);
    ASSERT_FALSE(source.empty());
    RealEngine e(ScratchPath("outputs-out"), 2'000'000);
    TRANSCODE_CONFIG slow = lumo::test::JrfConfig(2'000'000, 25);
    slow.speed = 12;
    ASSERT_TRUE(e.manager->applyConfig(&slow));
    const int stopped = e.add(Copy(source, "stopped.mp4"));
    const int failed = e.add(Copy(source, "failed.mp4"));

    ASSERT_TRUE(e.manager->startEngine());
    ASSERT_TRUE(WaitForProgress(e, stopped));
    const QString partial = e.task(stopped)->getOutputPath();
    EXPECT_TRUE(QFile::exists(partial));
    e.manager->stopEngine();
    ASSERT_TRUE(PumpUntil([&] { return e.task(stopped)->getState() == TASK_STOPPED; }));
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(e.task(failed)->getState(), TASK_WAITING);
    ASSERT_TRUE(PumpUntil([&] { return e.manager->getEngineState() == ENGINE_STOP; }));

    // An error of the core's run: the task fails, its partial output goes,
    // the worker goes on with the next one.
    e.manager->resetTasksForRun(false);
    EXPECT_EQ(e.task(stopped)->getState(), TASK_WAITING);
    e.manager->moveTask(failed, 0);
    ASSERT_TRUE(e.manager->startEngine());
    ASSERT_TRUE(WaitForProgress(e, failed));
    const QString broken = e.task(failed)->getOutputPath();
    e.manager->OnMessage(int32_t(E_FAIL), failed, 0);
    ASSERT_TRUE(PumpUntil([&] { return e.task(failed)->getState() == TASK_FAILED; }));
    EXPECT_FALSE(QFile::exists(broken));
    ASSERT_TRUE(PumpUntil([&] { return e.task(stopped)->getState() == TASK_CONVERTING; }));

    // Finished: the output stays through a stop, a reset and a new run.
    ASSERT_TRUE(PumpUntil([&] { return e.task(stopped)->getState() == TASK_FINISHED; }, std::chrono::minutes(2)));
    const QString complete = e.task(stopped)->getOutputPath();
    e.manager->stopEngine();
    ASSERT_TRUE(PumpUntil([&] { return e.manager->getEngineState() == ENGINE_STOP; }));
    e.manager->resetTasksForRun(false);
    EXPECT_EQ(e.task(stopped)->getState(), TASK_FINISHED);
    EXPECT_EQ(e.task(failed)->getState(), TASK_WAITING);
    e.manager->resetTasksForRun(true);
    EXPECT_EQ(e.task(stopped)->getState(), TASK_WAITING);
    EXPECT_TRUE(QFile::exists(complete));
    lumo::jrf::CJRFReader reader;
    EXPECT_EQ(reader.Open(complete.toStdString()), lumo::jrf::ReadError::None) << reader.ErrorText();
}

// Paused while its source is hashed, the task has not reached the core: the
// next Begin, also after a stop and a second pause, hashes and converts it.
TEST(EngineRun, BeginAfterPausesDuringHashing) {
    const fs::path source = Source("engine_run_a.mp4", "testsrc");
    ASSERT_FALSE(source.empty());
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "Stop, Begin, Pause, Begin" : "Pause, Begin");
        RealEngine e(ScratchPath(stopFirst ? "hash-pause-out-2" : "hash-pause-out-1"));
        const int id = e.add(Copy(source, "hash_pause.mp4"));
        ASSERT_TRUE(e.task(id)->getHash().isEmpty());
        std::atomic<bool> release{false};
        e.manager->hashOptions_.beforePiece = [&](int32_t) {
            while (!release && !e.manager->abortHashing_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        const auto state = [&] { return e.task(id)->getState(); };
        ASSERT_TRUE(e.manager->startEngine());
        ASSERT_TRUE(PumpUntil([&] { return state() == TASK_HASHING; }));
        if (stopFirst) {
            e.manager->stopEngine();
            ASSERT_TRUE(PumpUntil([&] { return state() == TASK_STOPPED; }));
            ASSERT_TRUE(PumpUntil([&] { return e.manager->getEngineState() == ENGINE_STOP; }));
            e.manager->resetTasksForRun(false);  // as the main window does before a Begin from stop
            ASSERT_TRUE(e.manager->startEngine());
            ASSERT_TRUE(PumpUntil([&] { return state() == TASK_HASHING; })) << state();
        }
        e.manager->pauseEngine();
        ASSERT_TRUE(PumpUntil([&] { return state() == TASK_PAUSED; }));
        ASSERT_TRUE(PumpUntil([&] { return e.manager->getEngineState() == ENGINE_PAUSE; }));
        EXPECT_TRUE(e.task(id)->getOutputPath().isEmpty());
        release = true;
        ASSERT_TRUE(e.manager->startEngine());
        ASSERT_TRUE(
            PumpUntil([&] { return state() == TASK_FINISHED || state() == TASK_FAILED; }, std::chrono::minutes(1)));
        ASSERT_EQ(state(), TASK_FINISHED);
        ExpectOutput(e.task(id), {});
    }
}

// Sources that stopped being regular files after their tasks were added (a
// FIFO put in their place, a folder, a device, a socket, a link gone) fail
// their tasks at once. A slow disk under the last one: Stop, or the
// manager's destructor without a Stop, ends its hash at once (a piece takes
// 200 ms, the whole hash several seconds).
TEST(EngineRun, SourcesThatAreNoLongerFilesFailAndStopEndsAHash) {
    const NonRegularPaths special(ScratchPath("nf"));
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "Stop, then the destructor" : "the destructor alone");
        RealEngine e(ScratchPath(stopFirst ? "nf-out-1" : "nf-out-2"));
        std::vector<int> gone;
        for (const SpecialPath& entry : special.paths()) {
            const fs::path source = Mp4Named("nf/" + std::to_string(gone.size()) + (stopFirst ? "a" : "b") + ".mp4");
            gone.push_back(e.add(source));
            fs::remove(source);
            fs::create_symlink(entry.path, source);
        }
        const int slow = e.add(Mp4Named(stopFirst ? "nf/slow-a.mp4" : "nf/slow-b.mp4"));
        // Each piece takes 200 ms, and the reader does not look at the abort.
        e.manager->hashOptions_.beforePiece = [](int32_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(e.manager->startEngine());
        ASSERT_TRUE(PumpUntil([&] { return e.task(slow)->getState() == TASK_HASHING; }));
        for (size_t i = 0; i < gone.size(); ++i)
            EXPECT_EQ(e.task(gone[i])->getState(), TASK_FAILED) << special.paths()[i].what;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        if (stopFirst) {
            const auto stop = std::chrono::steady_clock::now();
            e.manager->stopEngine();
            ASSERT_TRUE(PumpUntil([&] { return e.task(slow)->getState() == TASK_STOPPED; }));
            EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
            EXPECT_TRUE(e.task(slow)->getHash().isEmpty());
            e.manager->resetTasksForRun(false);     // as the main window does before a Begin from stop
            ASSERT_TRUE(e.manager->startEngine());  // hashing again for the destructor
            ASSERT_TRUE(PumpUntil([&] { return e.task(slow)->getState() == TASK_HASHING; }));
        }
        // On this thread, which owns the manager, under the hang guard.
        std::atomic<bool> destroyed{false};
        std::thread guard([&] { WaitUntil([&] { return destroyed.load(); }, "the destructor did not return"); });
        const auto destroy = std::chrono::steady_clock::now();
        e.manager.reset();
        destroyed = true;
        guard.join();
        EXPECT_LT(std::chrono::steady_clock::now() - destroy, std::chrono::seconds(2));
    }
}

// ---- write errors, in child processes of this program ----

// The child's side: a large and a small output under a limit set by the parent.
TEST(EngineChild, WriteError) {
    const char* mode = std::getenv(kChildEnv);
    if (!mode) GTEST_SKIP() << "run by EngineRun.WriteErrors";
    const fs::path out = std::getenv("LUMO_ENGINE_CHILD_DIR");
    const fs::path big = Noisy();
    const fs::path small = Still();
    ASSERT_FALSE(big.empty() || small.empty());
    RealEngine e(out, 4'000'000);
    const int large = e.add(big);
    const int little = e.add(small);
    // What the main window does with a full disk: it stops the run.
    QObject::connect(e.manager.get(), &xTaskManager::sig_AsynDiskFull, e.log.get(), [&] { e.manager->stopEngine(); });
    ASSERT_TRUE(e.manager->startEngine());
    ASSERT_TRUE(PumpUntil([&] { return e.log->diskFull > 0; }, std::chrono::minutes(1)));
    ASSERT_TRUE(PumpUntil([&] { return e.manager->getEngineState() == ENGINE_STOP; }));
    e.settle();
    EXPECT_EQ(e.log->diskFull, 1);
    EXPECT_FALSE(QFile::exists(e.task(large)->getOutputPath()));
    std::vector<int> states;
    for (const auto& [id, s] : e.log->statuses)
        if (id == large) states.push_back(s);
    // Failed by the write error, then stopped with the run.
    EXPECT_EQ(states, (std::vector<int>{TASK_CONVERTING, TASK_FAILED, TASK_STOPPED}));
    EXPECT_EQ(e.task(little)->getState(), TASK_WAITING);

    // The small one still converts under the same limit.
    e.manager->removeTask(large);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.task(little)->getState(), TASK_FINISHED);
    lumo::jrf::CJRFReader reader;
    EXPECT_EQ(reader.Open(e.task(little)->getOutputPath().toStdString()), lumo::jrf::ReadError::None);
}

std::string SelfPath() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).string();
}

// Runs a shell command line with the child's variables; exit status, output.
int RunShell(const std::string& command, std::string& output) {
    const fs::path log = ScratchPath("child.log");
    fs::create_directories(log.parent_path());
    const int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
    std::ifstream in(log);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineRun, WriteErrors) {
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    // The sources exist before the limit applies to the child.
    ASSERT_FALSE(Noisy().empty());
    ASSERT_FALSE(Still().empty());
    const std::string child = "'" + self + "' --gtest_filter=EngineChild.WriteError";

    struct Case {
        const char* what;
        std::string command;
        bool optional;  // skipped with a message when the system refuses it
    } cases[] = {
        {"file-size limit",
         "trap '' XFSZ; " + std::string(kChildEnv) + "=limit LUMO_ENGINE_CHILD_DIR='" +
             ScratchPath("limit-out").string() + "' prlimit --fsize=" + std::to_string(kOutputLimit) + " " + child,
         false},
        {"full tmpfs",
         "mkdir -p '" + ScratchPath("tmpfs-out").string() +
             "' && unshare -rm sh -c \"mount -t tmpfs -o size=" + std::to_string(kOutputLimit) + " none '" +
             ScratchPath("tmpfs-out").string() + "' || exit 77; " + std::string(kChildEnv) +
             "=tmpfs LUMO_ENGINE_CHILD_DIR='" + ScratchPath("tmpfs-out").string() + "' exec " + child + "\"",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        const int status = RunShell(c.command, output);
        if (c.optional && status == 77) {
            std::printf("skipped: %s cannot be mounted here\n", c.what);
            continue;
        }
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

// A JRF's film name and hash, read through its preview as the video window
// does, go into the JRF made from it again and into its uploads (HAS2); an
// MP4 has no such information and its task keeps its fields.
TEST(EngineRun, AJrfConvertedAgainKeepsTheFilmHashOfItsSource) {
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    const fs::path plain = Source("engine_film.mp4", "testsrc");
    ASSERT_FALSE(plain.empty());
    const fs::path out = ScratchPath("film-out");
    TagServer server{QByteArray(lumo::tag::kBuiltInSignKey)};
    UploadTo(server, ScratchPath("film-config"));
    xUploadEngine::instance()->setOutputFolder(Q(out) + "/");
    auto window = std::make_shared<lumo::TestWindowTarget>();
    const HWND handle = lumo::RegisterWindowTarget(window);
    const QString name = QString::fromUtf8("A film \u7535\u5f71");

    fs::path jrf;
    QString original;
    {
        RealEngine e(out);
        ASSERT_EQ(e.manager->setOwnerWindow(handle), 0);
        const int id = e.add(Copy(plain, "film.mp4"));
        const auto task = e.task(id);
        ASSERT_EQ(e.manager->addClip(id, EngineTag(id, 3, "film tag", JRF_PICTURE_PNG, qRgb(0, 90, 200), true)), 0);
        // No film information in an MP4: the task keeps its fields.
        task->setFilmName(name);
        task->setEmbeddedHash(QStringLiteral("00112233445566778899AABBCCDDEEFF00112233"));
        const std::shared_ptr<IPreview> preview = e.manager->getPreview(id);
        ASSERT_TRUE(preview);
        EXPECT_FALSE(lumo::ReadFilmInfo(*preview, *task));
        EXPECT_EQ(task->getFilmName(), name);
        EXPECT_EQ(task->getEmbeddedHash(), QStringLiteral("00112233445566778899AABBCCDDEEFF00112233"));
        task->setEmbeddedHash(QString());
        task->setPreview(nullptr);
        ASSERT_TRUE(e.runToEnd());
        ASSERT_EQ(task->getState(), TASK_FINISHED);
        jrf = task->getOutputPath().toStdString();
        original = task->getHash();
        ASSERT_EQ(original.size(), 40);
    }

    RealEngine e(ScratchPath("film-again"));
    e.manager->realUpload = true;
    ASSERT_EQ(e.manager->setOwnerWindow(handle), 0);
    const int id = e.add(jrf);
    const auto task = e.task(id);
    EXPECT_NE(task->getFilmName(), name);  // the file name until the source is read
    const std::shared_ptr<IPreview> preview = e.manager->getPreview(id);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(lumo::ReadFilmInfo(*preview, *task));
    EXPECT_EQ(task->getFilmName(), name);
    EXPECT_EQ(task->getEmbeddedHash(), original);
    task->setPreview(nullptr);
    ASSERT_TRUE(e.runToEnd());
    ASSERT_EQ(task->getState(), TASK_FINISHED);
    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.Open(task->getOutputPath().toStdString()), lumo::jrf::ReadError::None) << reader.ErrorText();
    EXPECT_EQ(reader.Info().Hash(), original.toStdString());
    EXPECT_EQ(reader.Info().Name(), name.toStdU16String());

    // The embedded tag's upload names the film by the source's hash.
    ASSERT_TRUE(server.waitForRequests(2, 10'000));
    PumpUntil([] { return !xUploadEngine::instance()->isRunning(); });
    int uploads = 0;
    for (const auto& request : server.log()) {
        EXPECT_EQ(request.error, "") << request.command;
        if (request.command != lumo::tag::kUploadTag) continue;
        ++uploads;
        const Chunk* has2 = request.find("HAS2");
        ASSERT_TRUE(has2);
        EXPECT_EQ(std::string(has2->data.begin(), has2->data.end()), original.toStdString());
    }
    EXPECT_EQ(uploads, 1);
    lumo::UnregisterWindowTarget(handle);
}

}  // namespace
