// The media information dialog offscreen: generated sources read through
// the real core and its media-information library, the destination the
// Setting dialog's configuration fitted to the task.
#include <unistd.h>

#include <QFileInfo>
#include <QTest>

#include <memory>

#include "../../common/Clips.h"
#include "../../common/ShapeClips.h"
#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/formats/xConfigManager.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/mediainfo/xMediaInfo_ui.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/LumoApplication.h"
#include "platform/Module.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// Picks the generated clip by kind. "mp4" gives two seconds of 1280x720 H.264 and AAC at 25 fps.
// Any other kind gives two seconds of 640x360 VP8 and Vorbis in MKV at 30000/1001 fps. The second
// argument holds ffmpeg options, and open() turns an empty path into "no task".
std::filesystem::path Source(const QString& kind) {
    if (kind == QLatin1String("mp4"))
        return lumo::test::MakeClip("info_h264_aac.mp4",
                                    "-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k");
    return lumo::test::MakeClip("info_vp8_vorbis.mkv",
                                "-f lavfi -i testsrc=size=640x360:rate=30000/1001 -f lavfi -i sine=frequency=440 -t 2 "
                                "-c:v libvpx -deadline realtime -b:v 300k -c:a libvorbis");
}

// Copies UTF-16 units into a fixed name buffer. It stops at kDetailNameChars - 1 units, so the
// buffer's last slot is never written, and it writes no terminator of its own.
void Copy(const QString& text, WCHAR* into) {
    const std::u16string wide = text.toStdU16String();
    for (size_t i = 0; i < wide.size() && i + 1 < kDetailNameChars; ++i) into[i] = wide[i];
}

}  // namespace

// Each slot shares one core, one task manager and one preset store, all made in initTestCase.
// Every slot builds its own dialog and, for generated clips, creates and destroys its own task.
class MediaInfoDialogTest : public QObject {
    Q_OBJECT

    ITaskManager* core_ = nullptr;
    // Wraps core_ and is used only for fitResolution in open().
    std::unique_ptr<xTaskManager> manager_;
    // Presets read from the program folder and handed to every Setting dialog that open() builds.
    std::unique_ptr<xConfigManager> presets_;

    // A task of the clip, its media information and the destination the
    // Setting dialog's first mode fits to it; no information when the core
    // took no task.
    struct Opened {
        // Stays -1 when CreateTask fails or is never called.
        int32_t id = -1;
        std::shared_ptr<Lumo_DetailMediaInfo> info;
        std::shared_ptr<TRANSCODE_CONFIG> config;
    };
    // Creates a task, reads its media information, and builds a Setting dialog over the presets in
    // mode 1. That dialog fills a fresh config, which fitResolution then fits to the task. If the
    // path is empty or CreateTask returns non-zero, info and config stay null, and the tests'
    // QVERIFY(opened.info) catches both cases.
    Opened open(const std::filesystem::path& path) const {
        Opened opened;
        const std::u16string wide = QString::fromStdString(path.string()).toStdU16String();
        if (path.empty() || core_->CreateTask(wide.c_str(), &opened.id) != 0) return opened;
        opened.info = core_->GetTaskMediaInfo(opened.id);
        xParameterEx_ui setting(nullptr, presets_.get());
        setting.applyMode(1);
        opened.config = std::make_shared<TRANSCODE_CONFIG>();
        // Set before the fill. The MKV row expects "29" at the destination for a 29.97 source, and
        // the MP4 row expects "25" for a 25 fps source.
        opened.config->frameRate = 30;
        setting.fillTranscodeConfig(opened.config.get());
        manager_->fitResolution(opened.id, opened.config.get());
        return opened;
    }

private slots:
    void initTestCase() {
        // This must run first, because InitLumoTaskManager looks for its catalogue relative to the
        // working folder.
        QCOMPARE(chdir(lumo::ProgramFolder().c_str()), 0);  // the filter catalogue lies there
        QVERIFY(InitLumoTaskManager(&core_));
        manager_ = std::make_unique<xTaskManager>(core_);
        presets_ = std::make_unique<xConfigManager>(QStringLiteral(LUMO_PROGRAM_DIR "/"));
    }
    // manager_ holds core_, so it is released before the core is destroyed.
    void cleanupTestCase() {
        manager_.reset();
        DestroyLumoTaskManager(core_);
    }
    // Put back after every slot, so a failure inside languageSwitchKeepsTheValues cannot leave
    // language 0 in place for later slots.
    void cleanup() { LumoApplication::instance()->loadLanguage(2); }

    // Each destination row expects "JRF", H264 and the audio codec display name for 40. Its rate
    // follows the source but is shown whole, so 29.97 becomes "29".
    void generatedSources_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("source");  // type, resolution, video, audio, rate
        QTest::addColumn<QStringList>("dest");    // type, resolution, video, audio, rate
        QTest::newRow("MP4 H.264 AAC") << "mp4" << QStringList{"MP4", "1280x720", "H264", "AAC", "25"}
                                       << QStringList{"JRF", "1280x720", "H264", audioCodecDisplayName(40), "25"};
        QTest::newRow("MKV VP8 Vorbis") << "mkv" << QStringList{"MKV", "640x360", "VP8", "VORBIS", "29.97"}
                                        << QStringList{"JRF", "640x360", "H264", audioCodecDisplayName(40), "29"};
    }
    void generatedSources() {
        QFETCH(QString, kind);
        QFETCH(QStringList, source);
        QFETCH(QStringList, dest);
        const std::filesystem::path path = Source(kind);
        const Opened opened = open(path);
        // This one check covers both a clip that could not be generated and a task the core
        // refused.
        QVERIFY(opened.info);
        const auto& [id, info, config] = opened;
        xMediaInfo_ui dialog;
        dialog.setMediaInfo(info, config);
        auto& ui = dialog.form();
        const QStringList shownSource = {ui.lblType->text(), ui.lblResolution->text(), ui.lblVideoType->text(),
                                         ui.lblAudioType->text(), ui.lblRate->text()};
        QCOMPARE(shownSource, source);
        const QStringList shownDest = {ui.lblType_2->text(), ui.lblResolution_2->text(), ui.lblVideoType_2->text(),
                                       ui.lblAudioType_2->text(), ui.lblRate_2->text()};
        QCOMPARE(shownDest, dest);
        // The source size is the file on disk in MiB with one decimal, so 1,572,864 bytes shows as
        // "1.5 MB".
        const qint64 bytes = QFileInfo(QString::fromStdString(path.string())).size();
        QCOMPARE(ui.lblFileSize->text(), QString::number(bytes / 1048576.0, 'f', 1) + " MB");
        // The destination size is duration ms × (summed bitrate / 8 bytes per second) / 1000,
        // which gives bytes. The bitrate is divided by 8 first, as integers, before it multiplies
        // the duration.
        QCOMPARE(ui.lblFileSize_2->text(),
                 xMediaInfo_ui::megabytes(info->duration * ((config->videoBitrate + config->audioBitrate) / 8) / 1000));
        // Both clips are made with -t 2, so the duration in ms must lie near 2000.
        QVERIFY(info->duration > 1500 && info->duration < 2500);
        // A failed comparison above returns early, so this line runs only when the slot passes.
        core_->DestroyTask(id);
    }

    // Turned and non-square sources: the size a viewer sees, and the
    // destination fitted to it (made even).
    void shownSizes_data() {
        // Rows carry only an index, because a ShapeSource cannot be a QTest column. The slot
        // fetches the source list again and looks the entry up by that index.
        QTest::addColumn<int>("index");
        const std::vector<lumo::test::ShapeSource> all = lumo::test::ShapeSources();
        for (size_t i = 0; i < all.size(); ++i) QTest::newRow(all[i].name.c_str()) << int(i);
    }
    void shownSizes() {
        QFETCH(int, index);
        const lumo::test::ShapeSource s = lumo::test::ShapeSources()[size_t(index)];
        const std::filesystem::path path = lumo::test::ShapeClip(s, 2, 5);
        const Opened opened = open(path);
        QVERIFY(opened.info);
        const auto& [id, info, config] = opened;
        xMediaInfo_ui dialog;
        dialog.setMediaInfo(info, config);
        // Rounds odd sides up: 641 becomes 642, and 640 stays 640.
        const auto even = [](int side) { return side + side % 2; };
        QCOMPARE(dialog.form().lblResolution->text(), QStringLiteral("%1x%2").arg(s.shownWidth).arg(s.shownHeight));
        QCOMPARE(dialog.form().lblResolution_2->text(),
                 QStringLiteral("%1x%2").arg(even(s.shownWidth)).arg(even(s.shownHeight)));
        core_->DestroyTask(id);
    }

    // Hand-built information with made-up names and codes of 256, none of which any label
    // resolves. All six type labels must therefore fall back to "Unknown".
    void unrecognisedNamesShowUnknown() {
        auto info = std::make_shared<Lumo_DetailMediaInfo>();
        // With both counts at 1, the dialog reads the first video and first audio stream.
        info->videoCount = info->audioCount = 1;
        Copy("zzz container", info->containerName);
        Copy("qqq", info->videoStreams[0]->codecName);
        Copy("rrr", info->audioStreams[0]->codecName);
        auto config = std::make_shared<TRANSCODE_CONFIG>();
        config->container = 256;
        config->videoCodec = 256;
        config->audioCodec = 256;
        xMediaInfo_ui dialog;
        dialog.setMediaInfo(info, config);
        auto& ui = dialog.form();
        for (QLabel* label :
             {ui.lblType, ui.lblVideoType, ui.lblAudioType, ui.lblType_2, ui.lblVideoType_2, ui.lblAudioType_2})
            QCOMPARE(label->text(), QStringLiteral("Unknown"));
    }

    // Row one: 734,003,200 / 1,048,576 = 700.0. The destination is 10,800,000 ms × 208,000 B/s /
    // 1000 = 2,246,400,000 bytes, shown as "2142.3 MB". Row two: 60,000 × 112,000 / 1000 =
    // 6,720,000 bytes, shown as "6.4 MB".
    void sizes_data() {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("videoBitrate");
        QTest::addColumn<int>("audioBitrate");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expect");
        QTest::newRow("700 MB, three hours")
            << qint64(734003200) << qint64(3 * 3600 * 1000) << 1536000 << 128000 << "700.0 MB"
            << "2142.3 MB";
        QTest::newRow("4 GiB, one minute SD")
            << qint64(4) * 1024 * 1024 * 1024 << qint64(60000) << 768000 << 128000 << "4096.0 MB"
            << "6.4 MB";
        QTest::newRow("empty") << qint64(0) << qint64(0) << 0 << 0 << "0.0 MB"
                               << "0.0 MB";
        // A one-byte source rounds to "0.0 MB". 36,000,000 × 208,000 = 7.488e12, far past the
        // 32-bit range, and the result must still come out as 7,488,000,000 bytes, shown as
        // "7141.1 MB".
        QTest::newRow("ten hours Full HD") << qint64(1) << qint64(36000000) << 1536000 << 128000 << "0.0 MB"
                                           << "7141.1 MB";
    }
    // Here the source label comes from info->fileSize alone, because no file on disk backs the
    // information.
    void sizes() {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, durationMs);
        QFETCH(int, videoBitrate);
        QFETCH(int, audioBitrate);
        QFETCH(QString, source);
        QFETCH(QString, expect);
        auto info = std::make_shared<Lumo_DetailMediaInfo>();
        info->fileSize = fileSize;
        info->duration = durationMs;
        auto config = std::make_shared<TRANSCODE_CONFIG>();
        config->videoBitrate = videoBitrate;
        config->audioBitrate = audioBitrate;
        xMediaInfo_ui dialog;
        dialog.setMediaInfo(info, config);
        QCOMPARE(dialog.form().lblFileSize->text(), source);
        QCOMPARE(dialog.form().lblFileSize_2->text(), expect);
    }

    // Switching to language 0 must re-translate the captions but leave the value labels as set.
    // Switching back to 2 must restore the original caption.
    void languageSwitchKeepsTheValues() {
        auto info = std::make_shared<Lumo_DetailMediaInfo>();
        info->fileSize = 734003200;
        info->videoStreams[0]->width = 1920;
        info->videoStreams[0]->height = 1080;
        auto config = std::make_shared<TRANSCODE_CONFIG>();
        config->container = 19;
        config->width = 1280;
        config->height = 720;
        xMediaInfo_ui dialog;
        dialog.setMediaInfo(info, config);
        auto& ui = dialog.form();
        const QString caption = ui.gb_src->title();
        LumoApplication::instance()->loadLanguage(0);
        QVERIFY(ui.gb_src->title() != caption);
        // The OK button is translated as well under language 0.
        QVERIFY(ui.btnOK->text() != QStringLiteral("OK"));
        QCOMPARE(ui.lblFileSize->text(), QStringLiteral("700.0 MB"));
        QCOMPARE(ui.lblResolution->text(), QStringLiteral("1920x1080"));
        QCOMPARE(ui.lblResolution_2->text(), QStringLiteral("1280x720"));
        QCOMPARE(ui.lblType_2->text(), QStringLiteral("JRF"));
        LumoApplication::instance()->loadLanguage(2);
        QCOMPARE(ui.gb_src->title(), caption);
        QCOMPARE(ui.lblFileSize->text(), QStringLiteral("700.0 MB"));
    }
};

LUMO_GUI_TEST_MAIN(MediaInfoDialogTest)
#include "MediaInfoDialogTest.moc"
