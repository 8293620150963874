// The subtitle dialog's choice in the next conversion over the real core:
// an SRT file chosen in the dialog is burned into the picture, and "Hide
// inner subtitle" burns none of the source's inner stream. Frames are
// decoded back from the JRF outputs and compared with the same frame of a
// conversion without subtitles.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "creator/ui/dialogs/subtitle/xSubTitle_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/common/Clips.h"
#include "tests/common/JrfConfig.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"
#include "tests/transcodecore/DecodeBack.h"

using namespace lumo::test;

namespace {

constexpr int kRate = 5;       // frames per second of the sources and outputs
constexpr int kCueFrame = 15;  // 3 s, inside every cue below (1 s to 5 s)
constexpr int kFrames = 60 * kRate;

// 60 s of moving pictures with sound; the MKV carries the same video and a
// subtitle stream.
const std::string kVideo =
    "-f lavfi -i testsrc=size=320x240:rate=5:duration=60 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
    "-ac 2 -c:a aac -b:a 64k -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10";

std::filesystem::path Srt(const std::string& name, const std::string& text) {
    const std::filesystem::path file = ScratchPath(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "1\n00:00:01,000 --> 00:00:05,000\n" << text << "\n\n";
    return file;
}

std::filesystem::path PlainClip() { return MakeClip("burn_plain.mp4", kVideo); }

std::filesystem::path ClipWithInnerSubtitle() {
    const std::filesystem::path inner = Srt("inner.srt", "INNER STREAM");
    return MakeClip("burn_inner.mkv", "-i '" + PlainClip().string() + "' -i '" + inner.string() +
                                          "' -map 0:v -map 0:a -map 1:s -c:v copy -c:a copy -c:s srt "
                                          "-metadata:s:s:0 language=eng");
}

// Pixels whose luminance differs by more than a coding error.
int DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += std::abs(int(a[i]) - int(b[i])) > 48 ? 1 : 0;
    return count;
}

}  // namespace

class SubtitleBurnTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ListCore> core;
    std::unique_ptr<xTableView_ui> view;
    QString out;

    // Adds the source as the list's only task; its id.
    int add(const std::filesystem::path& source, const QString& name) {
        const QString link = LinkFolder() + QLatin1Char('/') + name;
        QFile::remove(link);
        QFile::link(Q(source), link);
        return AddTask(core->manager.get(), link);
    }

    // Opens "Set subtitle" on the task's row and lets `answer` fill the
    // dialog before OK; false when the dialog did not show.
    bool setSubtitle(int id, const std::function<void(xSubTitle_ui*)>& answer) {
        bool shown = false;
        const auto modal = WhenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<xSubTitle_ui*>(widget);
            if (!dialog) return false;
            shown = true;
            answer(dialog);
            QTest::mouseClick(Child<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
            return true;
        });
        const QModelIndex index = view->tableModel()->item(0, 0)->index();
        const QPoint at(200, view->visualRect(index).center().y());
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        view->selectItem(id);
        WithMenu(
            [&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                QApplication::sendEvent(view->viewport(), &event);
            },
            QStringLiteral("Set subtitle"));
        return WaitUntil([&] { return shown; }, 10'000);
    }

    // Converts the task; the luminance of the frame at the cue, empty when
    // the conversion failed.
    std::vector<uint8_t> convert(int id) {
        const auto task = core->manager->findTask(id);
        if (!task || !core->manager->startEngine()) return {};
        const bool ended = WaitUntil(
            [&] {
                const int s = task->getState();
                return (s == TASK_FINISHED || s == TASK_FAILED) && core->manager->getEngineState() == ENGINE_STOP;
            },
            300'000);
        if (!ended || task->getState() != TASK_FINISHED) return {};
        const Decoded d = DecodeJrf(task->getOutputPath().toStdString(), kCueFrame);
        if (d.frames < kFrames - 2 || d.frames > kFrames + 2) {
            qWarning("%d frames decoded", d.frames);
            return {};
        }
        return d.luma;
    }

    // The task's frame converted without subtitles, made once.
    const std::vector<uint8_t>& withoutSubtitles() {
        static std::vector<uint8_t> frame;
        if (frame.empty()) {
            const int id = add(PlainClip(), QStringLiteral("plain.mp4"));
            frame = convert(id);
            core->manager->removeTask(id);
        }
        return frame;
    }

private slots:
    void initTestCase() { QVERIFY(!PlainClip().empty() && !ClipWithInnerSubtitle().empty()); }

    void init() {
        core = std::make_unique<ListCore>();
        view = std::make_unique<xTableView_ui>();
        QVERIFY(ShowList(*view, *core, QSize(600, 400)));
        const QDir folder(Q(ScratchPath("out")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        out = folder.path() + QLatin1Char('/');
        core->manager->setOutputDir(out);
        const TRANSCODE_CONFIG config = lumo::test::JrfConfig(400'000, kRate);
        QVERIFY(core->manager->applyConfig(&config));
    }
    void cleanup() {
        view.reset();
        core.reset();
    }

    void chosenSrtIsBurnedIn() {
        const std::vector<uint8_t>& plain = withoutSubtitles();
        QVERIFY(!plain.empty());
        const int id = add(PlainClip(), QStringLiteral("burned.mp4"));
        QVERIFY(id >= 0);
        const QString srt = Q(Srt("burned.srt", "BURNED IN"));
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest&) { return QStringList{srt}; });
        QVERIFY(setSubtitle(id, [](xSubTitle_ui* dialog) {
            QTest::mouseClick(Child<QPushButton>(dialog, "btnSelectDir"), Qt::LeftButton);
        }));
        const auto stored = core->manager->getSubtitleConfig(id);
        QVERIFY(stored);
        QCOMPARE(QString::fromStdU16String(stored->path), srt);
        const std::vector<uint8_t> burned = convert(id);
        QVERIFY(!burned.empty());
        // The text covers a good part of the picture's bottom.
        QVERIFY2(DifferingPixels(plain, burned) > 300, qPrintable(QString::number(DifferingPixels(plain, burned))));
    }

    void innerStreamShownOrHidden_data() {
        QTest::addColumn<bool>("hide");
        QTest::newRow("inner stream 0 drawn") << false;
        QTest::newRow("Hide inner subtitle") << true;
    }
    void innerStreamShownOrHidden() {
        QFETCH(bool, hide);
        const std::vector<uint8_t>& plain = withoutSubtitles();
        QVERIFY(!plain.empty());
        const int id = add(ClipWithInnerSubtitle(), QStringLiteral("inner.mkv"));
        QVERIFY(id >= 0);
        QString innerName;
        QVERIFY(setSubtitle(id, [&](xSubTitle_ui* dialog) {
            auto* inner = Child<QComboBox>(dialog, "cbxInnerSub");
            if (inner->count() > 1) innerName = inner->itemText(1);
            inner->setCurrentIndex(hide ? 0 : 1);
        }));
        QVERIFY(!innerName.isNull());  // the source's stream is offered
        const auto stored = core->manager->getSubtitleConfig(id);
        QVERIFY(stored);
        QCOMPARE(stored->innerStream, hide ? -1 : 0);
        const std::vector<uint8_t> frame = convert(id);
        QVERIFY(!frame.empty());
        const int differing = DifferingPixels(plain, frame);
        if (hide) QVERIFY2(differing < 20, qPrintable(QString::number(differing)));
        else QVERIFY2(differing > 300, qPrintable(QString::number(differing)));
    }
};

LUMO_GUI_TEST_MAIN(SubtitleBurnTest)
#include "SubtitleBurnTest.moc"
