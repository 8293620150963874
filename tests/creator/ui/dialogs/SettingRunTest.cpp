// The Setting dialog's configuration through a conversion over the real
// core: with "exportjrp" 1 in config.ini the first conversion writes a JRP
// file next to its output.
#include <unistd.h>

#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "../../common/Clips.h"
#include "creator/core/engines/TagProtocol.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/xConfigManager.h"
#include "creator/core/formats/xSettings.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "platform/Module.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "transcodecore/LumoTranscodeCore.h"

class SettingRunTest : public QObject {
    Q_OBJECT

private slots:
    // The dialog loads exportjrp=1 and SD from config.ini and fills the record the manager
    // applies. The test then checks that one conversion writes a JRP file holding the task's hash
    // and its one checked tag.
    void exportJrpFromConfigIni() {
        // Registering the type lets values of E_ENGINE_STATES travel through queued signal
        // connections.
        qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
        const std::filesystem::path source = lumo::test::MakeClip(
            "setting_run.mp4",
            "-f lavfi -i testsrc=size=64x48:rate=10:duration=60 -f lavfi -i sine=frequency=440:sample_rate=44100:"
            "duration=60 -ac 2 -c:a aac -b:a 64k -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10");
        QVERIFY(!source.empty());
        // InitLumoTaskManager is called with the program folder as the working directory.
        QCOMPARE(chdir(lumo::ProgramFolder().c_str()), 0);
        ITaskManager* core = nullptr;
        QVERIFY(InitLumoTaskManager(&core));
        QTemporaryDir folder, out;
        lumo::test::TagServer server(QByteArray(lumo::tag::kBuiltInSignKey));
        lumo::test::UseTagServer(folder.filePath("tags.ini"), server.port());
        {
            // Manager and dialog live in this scope so both are gone before
            // DestroyLumoTaskManager(core) runs.
            auto manager = std::make_unique<xTaskManager>(core);
            const xConfigManager presets(QStringLiteral(LUMO_PROGRAM_DIR "/"));
            xParameterEx_ui dialog(nullptr, &presets);
            // The connection is made before loading and the manager is first set to false. After
            // that, only the signal from loadSettings can turn export on.
            connect(&dialog, &xParameterEx_ui::sig_exportJRP, manager.get(), &xTaskManager::setExportJrp);
            manager->setExportJrp(false);
            QSettings settings(folder.filePath("config.ini"), QSettings::IniFormat);
            settings.setValue("paramex/exportjrp", "1");
            settings.setValue("paramex/model", "2");
            dialog.loadSettings(xSettings(settings.fileName()));
            TRANSCODE_CONFIG config;
            dialog.fillTranscodeConfig(&config);
            QVERIFY(manager->applyConfig(&config));
            manager->setOutputDir(out.path() + "/");
            int id = -1;
            QCOMPARE(manager->addTask(QString::fromStdString(source.string()), &id, false), 0);
            const auto task = manager->findTask(id);
            lumo::test::AddTag(task, 5, QStringLiteral("kept"))->setChecked(true);
            QVERIFY(manager->startEngine());
            // The wait accepts either end state so a failure stops it early; the next line then
            // tells the two apart. The wait fails after 300 s.
            QTRY_VERIFY_WITH_TIMEOUT(task->getState() == TASK_FINISHED || task->getState() == TASK_FAILED, 300000);
            QCOMPARE(task->getState(), int(TASK_FINISHED));
            QString jrp = task->getOutputPath();
            QVERIFY(QFileInfo::exists(jrp));
            // chop(3) removes the output's three-letter extension, and "jrp" takes its place.
            jrp.chop(3);
            jrp += "jrp";
            std::vector<std::shared_ptr<xClip>> tags;
            QString hash, name;
            QVERIFY2(readJrpFile(jrp, tags, hash, name), qPrintable(jrp));
            QCOMPARE(hash, task->getHash());
            QCOMPARE(int(tags.size()), 1);
            QCOMPARE(tags[0]->getTitle(), QStringLiteral("kept"));
            // The engine must stop before the scope destroys the manager.
            QTRY_VERIFY_WITH_TIMEOUT(manager->getEngineState() == ENGINE_STOP, 60000);
        }
        DestroyLumoTaskManager(core);
    }
};

LUMO_GUI_TEST_MAIN(SettingRunTest)
#include "SettingRunTest.moc"
