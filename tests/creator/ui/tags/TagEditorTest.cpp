// The tag editor in the real video window over the real core, offscreen: the
// checks of a save with their messages and focus, what a passing save stores
// in the tag, the task and the project's JRP file, the picture chooser over
// generated PNG, BMP, GIF and JPEG files, an embedded tag read-only, the
// picture button's hover and the painting.
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tags/xTagTrack.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "tests/common/Clips.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// XREFTIME ticks in one second, so one tick is 100 ns; the label check below reads 2 * kSec + kSec
// / 2 as 00:00:02.500.
constexpr XREFTIME kSec = 10'000'000;

// Answers the next file dialogs with `file` (empty: cancelled) and keeps what
// they asked.
struct Chooser {
    // An empty `file` makes every answered dialog look cancelled; any other value is returned as
    // the one chosen file.
    explicit Chooser(const QString& file) : answer(file) {}
    QString answer;
    QList<lumo::ChooserRequest> requests;
    // Declared after `answer` and `requests`, which the lambda reads through `this`, so both exist
    // before the scope does and outlive it when the Chooser is destroyed.
    lumo::ChooserScope scope{[this](const lumo::ChooserRequest& r) {
        requests << r;
        // Each request is recorded before the answer is given, so a cancelled dialog still counts
        // in `requests`.
        return answer.isEmpty() ? QStringList() : QStringList{answer};
    }};
};

// How a tag's ten records are shown before it is opened.
enum class Span { All, FiveSeconds, AlmostFive, NoneShown };

// Takes the ten fresh records from the tag's start: All hides none, NoneShown hides all ten, and
// the other two hide records 5 to 9. AlmostFive leaves record 4's own end, so the shown span is
// 4.9999999 s as the row names say. FiveSeconds moves that end to one second after record 4's
// start, which makes exactly 5 s.
void ShowRecords(xClip& tag, Span span) {
    auto records = lumo::NewTagThumbs(tag.getRange().start);
    for (int k = 0; k < 10; ++k) {
        if (span == Span::NoneShown || (span != Span::All && k >= 5)) records[k]->hidden = true;
    }
    if (span == Span::FiveSeconds) records[4]->end = records[4]->start + kSec;
    tag.setThumbs(records);
}

// An opaque image of one colour. RGB32 has no alpha, so pixel checks compare colours only.
QImage Solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The files of the project folder and their bytes.
std::map<QString, QByteArray> ProjectFiles() {
    // Only files that open for reading are kept, each by its name in the folder. Two snapshots
    // compare equal only when no file was added, removed or changed in any byte.
    std::map<QString, QByteArray> files;
    const QDir folder(lumo::projectPaths().folder);
    for (const QString& name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) files[name] = file.readAll();
    }
    return files;
}

// What the saved project holds for the task's source.
bool StoredContent(const xTaskItem& task, lumo::JrpContent* content) {
    // Reads jrp.prj in the project folder and returns false when that list can't be read.
    const QString folder = lumo::projectPaths().folder;
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = false;
    QStringList problems;
    if (!lumo::ReadProjectList(folder + QStringLiteral("/jrp.prj"), &entries, &whole, &problems)) return false;
    for (const auto& entry : entries) {
        // Entries for other sources, and those without a tag file, are skipped.
        if (entry.source != task.getSourcePath() || entry.tagFile.isEmpty()) continue;
        QString error;
        // The first matching entry decides: its JRP file is read for this task's id and nothing
        // later is tried. No match gives false.
        return lumo::ReadJrp(entry.tagFile, task.getTaskId(), content, &error);
    }
    return false;
}

// Returns the first stored tag with exactly this title, or null so that the caller's QVERIFY
// fails.
std::shared_ptr<xClip> FindTitle(const lumo::JrpContent& content, const QString& title) {
    for (const auto& tag : content.tags)
        if (tag->getTitle() == title) return tag;
    return nullptr;
}

// Types the text; one with a tab (a typed tab moves the focus) or beyond
// ASCII (no key of its own) is pasted.
void Type(QLineEdit* field, const QString& text) {
    // Cleared first, so the text replaces whatever the editor filled in on opening.
    field->clear();
    // Only the printable ASCII range, space to tilde, is typed key by key; a tab or any character
    // beyond it makes the whole text pasted.
    const bool typable = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= ' ' && c <= '~'; });
    // Key clicks go through the field like a user's typing; `insert` places the exact text, so a
    // tab reaches the title check unchanged.
    if (typable) QTest::keyClicks(field, text);
    else field->insert(text);
}

// Compares red, green and blue separately, each within `tolerance`, and ignores alpha. This leaves
// room for scaling, JPEG and GIF changing a solid colour a little.
bool Near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

}  // namespace

// One video window over the core is shared by every test function. `initTestCase` builds it and a
// single task, and `cleanup` closes any edit left open after each test.
class TagEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoWorld> world;
    // Stays -1 until `initTestCase` adds the clip; every tag built here uses it.
    int taskId = -1;
    // The task shown in the window. `cleanupTestCase` drops it before the world that holds the
    // core.
    std::shared_ptr<xTaskItem> task;
    // Pictures written for the chooser; QTemporaryDir removes the folder and its files when the
    // test object is destroyed.
    QTemporaryDir pictures;

    xVideoWnd_ui* window() const { return world->window.get(); }
    xEditTagWnd* editor() const { return window()->tagEditor(); }
    QLineEdit* field(const char* name) const { return Child<QLineEdit>(editor(), name); }
    QPushButton* button(const char* name) const { return Button(editor(), name); }

    // A tag of the shown task over [start, start + 10 s), not yet in it.
    std::shared_ptr<xClip> newTag(int startSecond) const {
        // Linked to the task but not added to it: a new tag for `beginTagEdit(tag, true)`, or one
        // the caller adds itself.
        auto tag = std::make_shared<xClip>(TM_PAIR{startSecond * kSec, (startSecond + 10) * kSec}, taskId);
        tag->setTaskItem(task);
        return tag;
    }
    // A tag in the task with stored texts and a picture.
    std::shared_ptr<xClip> ownTag(int startSecond) const {
        // Its 300 x 100 picture is already the size a chosen picture is fitted to, and type 1 is
        // the type a PNG gets in `choosePicture`.
        auto tag = newTag(startSecond);
        tag->setTitle(QStringLiteral("old title"));
        tag->setAuthor(QStringLiteral("old author"));
        tag->setDescription(QStringLiteral("old description"));
        tag->setUrl(QStringLiteral("http://old.example"));
        tag->setTagImage(Solid({300, 100}, Qt::green));
        tag->setPictureType(1);
        tag->setThumbs(lumo::NewTagThumbs(tag->getRange().start));
        // Returns null when the core refuses the tag, so every caller checks it with QVERIFY
        // before use.
        if (world->core->addClip(taskId, tag) != xTaskManager::kClipAdded) return nullptr;
        return tag;
    }
    // Fields are filled in the order of their checks; each goes through `Type`, so a field given
    // an empty string ends up empty.
    void typeAll(const QString& film, const QString& title, const QString& author, const QString& description,
                 const QString& url) const {
        Type(field("le_film"), film);
        Type(field("le_title"), title);
        Type(field("le_author"), author);
        Type(field("le_description"), description);
        Type(field("le_url"), url);
    }
    QString writePicture(const QString& name, QSize size, QColor colour) const {
        const QString path = pictures.filePath(name);
        // An empty path means the file wasn't written; callers check for it, or leave the chooser
        // answering as cancelled.
        return WritePicture(path, size, colour) ? path : QString();
    }
    void closeEdit() const {
        // Ends only an edit still open, such as one left by a refused save or a failed check.
        if (window()->isEditing()) window()->endTagEdit(true);
    }

private slots:
    void initTestCase() {
        QVERIFY(pictures.isValid());
        // All tests share this 900 x 700 window, so each one must leave it as it found it.
        world = std::make_unique<VideoWorld>(QSize(900, 700));
        // The editor, 170 pixels high, lies in the window under the video.
        world->frame()->setFixedHeight(400);
        // The task comes from a generated colour clip; a negative id means it wasn't added.
        taskId = world->add(ColourClip());
        QVERIFY(taskId >= 0);
        task = world->core->findTask(taskId);
        window()->setTask(taskId);
        world->pauseAndRead();
        QVERIFY(editor());
        // Waits until layout has left more than 170 pixels below the frame, so the editor fits
        // under the video.
        QTRY_VERIFY(window()->height() - world->frame()->geometry().bottom() > 170);
    }
    void cleanupTestCase() {
        // The test's hold on the task goes before the world, and with it the core, is destroyed.
        task.reset();
        world.reset();
    }
    void cleanup() {
        // An edit is closed before the clips go, so the editor never holds a tag that was removed
        // from the task.
        closeEdit();
        world->core->removeClip(taskId, -1);
    }

    // Each row is one save attempt with the message expected and the field focused afterwards.
    // Rows named "X before Y" fail two checks at once and expect only the first message. This
    // shows the order: span, picture, film, title, author, description, then URL.
    void saveChecks_data() {
        QTest::addColumn<Span>("span");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("film");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");  // empty: saved
        QTest::addColumn<QString>("focus");    // the focused field afterwards

        const QString film = QStringLiteral("Film"), title = QStringLiteral("Title"), author = QStringLiteral("Me");
        const QString text = QStringLiteral("About it"), url = QStringLiteral("http://abcd.ef");
        const QString save = QStringLiteral("btnSave");
        // The box text is compared verbatim, so these strings must match the editor's wording
        // exactly.
        const QString duration = QStringLiteral("The duration of tug must more than 5 seconds!");
        const auto row = [&](const char* name, Span span, bool picture, const QString& f, const QString& t,
                             const QString& a, const QString& d, const QString& u, const QString& message,
                             const QString& focus) {
            QTest::newRow(name) << span << picture << f << t << a << d << u << message << focus;
        };
        row("all fields good", Span::All, true, film, title, author, text, url, {}, save);
        row("exactly 5 s shown", Span::FiveSeconds, true, film, title, author, text, url, {}, save);
        row("4.9999999 s shown", Span::AlmostFive, true, film, title, author, text, url, duration, save);
        row("every record hidden", Span::NoneShown, true, film, title, author, text, url, duration, save);
        // Every check fails here, but only the span message comes, with the focus on the save
        // button.
        row("span before picture", Span::NoneShown, false, {}, {}, author, text, {}, duration, save);
        row("no picture", Span::All, false, film, title, author, text, url, "Image can not be empty!", save);
        row("picture before film", Span::All, false, {}, {}, author, text, url, "Image can not be empty!", save);
        row("film empty", Span::All, true, {}, title, author, text, url, "Film name empty!", "le_film");
        row("film before title", Span::All, true, {}, {}, author, text, url, "Film name empty!", "le_film");
        row("title empty", Span::All, true, film, {}, author, text, url, "Title empty!", "le_title");
        // 21 characters are refused and 20 pass on the next row, so the limit includes 20.
        row("title 21", Span::All, true, film, QString(21, 'T'), author, text, url,
            "The size of  title size should be less than 20 word!", "le_title");
        row("title 20", Span::All, true, film, QString(20, 'T'), author, text, url, {}, save);
        // The length is allowed but the colon is not; a format refusal leaves the focus on the
        // save button rather than the title field.
        row("title 20 with a colon", Span::All, true, film, QString(19, 'T') + ':', author, text, url,
            "Invalid format of title description!", save);
        // `Type` pastes this text, so the tab itself reaches the check.
        row("title with a tab", Span::All, true, film, QStringLiteral("a\tb"), author, text, url,
            "Invalid format of title description!", save);
        row("title with a quote", Span::All, true, film, QStringLiteral("a\"b"), author, text, url,
            "Invalid format of title description!", save);
        // A bar in the title and a 21-character author: the title's format message comes, not the
        // author's length.
        row("title before author", Span::All, true, film, QStringLiteral("a|b"), QString(21, 'A'), text, url,
            "Invalid format of title description!", save);
        row("author 21", Span::All, true, film, title, QString(21, 'A'), text, url,
            "The size of author size should be less than 20 word!", "le_author");
        row("author 20", Span::All, true, film, title, QString(20, 'A'), text, url, {}, save);
        row("description 201", Span::All, true, film, title, author, QString(201, 'd'), url,
            "The size of description should be less than 200 word!", "le_description");
        row("description 200", Span::All, true, film, title, author, QString(200, 'd'), url, {}, save);
        row("description before url", Span::All, true, film, title, author, QString(201, 'd'), {},
            "The size of description should be less than 200 word!", "le_description");
        row("url empty", Span::All, true, film, title, author, text, {}, "Please input URL!", "le_url");
        // Blanks alone count as no URL, so the emptiness check looks at the trimmed text.
        row("url blanks", Span::All, true, film, title, author, text, QStringLiteral("   "), "Please input URL!",
            "le_url");
        // The scheme check is case-sensitive: an upper-case HTTP is refused, and so is https.
        row("url HTTP://", Span::All, true, film, title, author, text, QStringLiteral("HTTP://abcd.ef"),
            "URL format error!", "le_url");
        row("url https://", Span::All, true, film, title, author, text, QStringLiteral("https://abcd.ef"),
            "URL format error!", "le_url");
        row("url without scheme", Span::All, true, film, title, author, text, QStringLiteral("www.abcd.ef"),
            "URL format error!", "le_url");
        row("url format before length", Span::All, true, film, title, author, text, QStringLiteral("ftp://a"),
            "URL format error!", "le_url");
        // Ten characters are too short. The next row passes with 11 once its blanks are trimmed,
        // and the blanks are kept in what is stored.
        row("url 10 characters", Span::All, true, film, title, author, text, QStringLiteral("http://abc"), "URL error!",
            "le_url");
        row("url 11 in blanks", Span::All, true, film, title, author, text, QStringLiteral(" http://abcd "), {}, save);
        // Backslashes after "http:" pass: 11 characters, so a format of this kind is accepted.
        row("url http:\\\\", Span::All, true, film, title, author, text, QStringLiteral("http:\\\\abcd"), {}, save);
    }
    void saveChecks() {
        QFETCH(Span, span);
        QFETCH(bool, picture);
        QFETCH(QString, film);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, description);
        QFETCH(QString, url);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        // An own tag starting at 1 s, with stored texts and the 300 x 100 picture that the
        // old-value checks below expect.
        const auto tag = ownTag(1);
        QVERIFY(tag);
        ShowRecords(*tag, span);
        // Rows without a picture empty the tag's image before opening, so the editor opens with
        // none.
        if (!picture) tag->setTagImage({});
        // A known film name, so a refused save can be shown to leave the task's name alone.
        task->setFilmName(QStringLiteral("old film"));
        // Both the record pointers and copies of their values are kept, so a refusal can't go
        // unseen either by replacing the records or by changing them in place.
        const auto recordsBefore = tag->getThumbs();
        std::vector<xTagThumb> valuesBefore;
        for (const auto& r : recordsBefore) valuesBefore.push_back(*r);

        window()->beginTagEdit(tag, false);
        QVERIFY(editor()->isVisible());
        typeAll(film, title, author, description, url);
        // The snapshot is taken after typing, so only what the save click writes can differ.
        const auto projectBefore = ProjectFiles();
        Boxes boxes;
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);

        // A refusal shows exactly one message and a passing save shows none.
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY(boxes.tipsWithOkOnly());
        // A refusal puts the focus on the field at fault; a save hides the
        // editor and the focus goes on to the window's next widget.
        if (!message.isEmpty()) {
            // The focus is read from the top-level window, since after a refusal it may lie on a
            // field or on the save button.
            QWidget* focused = editor()->window()->focusWidget();
            QVERIFY(focused);
            QCOMPARE(focused->objectName(), focus);
        }
        if (message.isEmpty()) {
            QVERIFY(!window()->isEditing());
            QVERIFY(!editor()->isVisible());
            // The tag holds the typed texts, the task the film name, and the JRP file read back
            // from disk the same title and URL.
            QCOMPARE(tag->getTitle(), title);
            QCOMPARE(tag->getUrl(), url);  // as typed, blanks kept
            QCOMPARE(task->getFilmName(), film);
            lumo::JrpContent stored;
            QVERIFY(StoredContent(*task, &stored));
            const auto saved = FindTitle(stored, title);
            QVERIFY(saved);
            QCOMPARE(saved->getUrl(), url);
        } else {
            // Nothing changed but the editor's input, which stays.
            QVERIFY(window()->isEditing());
            QVERIFY(editor()->isVisible());
            QCOMPARE(field("le_film")->text(), film);
            QCOMPARE(field("le_title")->text(), title);
            QCOMPARE(field("le_author")->text(), author);
            QCOMPARE(field("le_description")->text(), description);
            QCOMPARE(field("le_url")->text(), url);
            QCOMPARE(tag->getTitle(), QStringLiteral("old title"));
            QCOMPARE(tag->getAuthor(), QStringLiteral("old author"));
            QCOMPARE(tag->getDescription(), QStringLiteral("old description"));
            QCOMPARE(tag->getUrl(), QStringLiteral("http://old.example"));
            QCOMPARE(tag->getTagImage().isNull(), !picture);
            // Same record objects, and the loop below shows their start, end and hidden flag
            // weren't changed in place.
            QCOMPARE(tag->getThumbs(), recordsBefore);
            for (size_t k = 0; k < valuesBefore.size(); ++k) {
                QCOMPARE(recordsBefore[k]->start, valuesBefore[k].start);
                QCOMPARE(recordsBefore[k]->end, valuesBefore[k].end);
                QCOMPARE(recordsBefore[k]->hidden, valuesBefore[k].hidden);
            }
            QCOMPARE(task->getFilmName(), QStringLiteral("old film"));
            // No project file was written, removed or changed by the refused save.
            QVERIFY(ProjectFiles() == projectBefore);
        }
    }

    // A new and an existing tag saved with every field changed: the tag, its
    // task and the project's JRP file hold them.
    void passingSaveStoresEveryField_data() {
        QTest::addColumn<bool>("isNew");
        QTest::newRow("existing tag") << false;
        QTest::newRow("new tag") << true;
    }
    void passingSaveStoresEveryField() {
        QFETCH(bool, isNew);
        // The new tag isn't in the task until the save adds it; the existing one is added by
        // `ownTag`.
        const auto tag = isNew ? newTag(35) : ownTag(22);
        QVERIFY(tag);
        window()->beginTagEdit(tag, isNew);
        QVERIFY(editor()->isVisible());
        // Two characters beyond ASCII make `Type` paste the title and test that the JRP file keeps
        // them.
        const QString title = QStringLiteral("Saved \u6807\u7b7e");
        typeAll(QStringLiteral("The film"), title, QStringLiteral("An author"), QStringLiteral("What it shows"),
                QStringLiteral("http://example.org/x"));
        // A 600 x 200 picture, fitted in the editor to 300 x 100.
        const QString picture = writePicture(QStringLiteral("red.png"), {600, 200}, QColor(200, 20, 20));
        {
            // Scoped to this click, so no later dialog is answered with the picture.
            Chooser chooser(picture);
            QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
        }
        // The user shortens the first record, hides the last and drops the
        // marker of the third: the later unplaced records follow it.
        xTagTrack* track = editor()->tagTrack();
        const XREFTIME start = tag->getRange().start;
        // Each record takes 60 pixels from `kLeft`, so k * 60 + 30 clicks the middle of record k;
        // this selects record 0.
        QTest::mouseClick(track, Qt::LeftButton, {}, {xTagTrack::kLeft + 30, 22});
        // Record 0 now ends half a second after the tag's start, the first row of `expected`.
        track->moveRecordEnd(start + kSec / 2);
        QTest::mouseClick(track, Qt::LeftButton, {}, {xTagTrack::kLeft + 9 * 60 + 30, 22});
        // Clicking the eye hides the selected record, here record 9.
        QTest::mouseClick(track, Qt::LeftButton, {}, track->eyeRect().center());
        QTest::mouseClick(track, Qt::LeftButton, {}, {xTagTrack::kLeft + 2 * 60 + 30, 22});
        // Record 2 is selected and placed at 20, 80; the unplaced records 3 to 9 take that place
        // and records 0 and 1 keep 50, 50.
        track->selected()->x = 20.0f;
        track->selected()->y = 80.0f;
        track->selected()->placed = true;
        editor()->refreshTrackPositions();

        Boxes boxes;
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY(!window()->isEditing());
        QVERIFY(!editor()->isVisible());

        // For a new tag too, the task now holds this very object.
        QCOMPARE(task->findClip(tag->getClipId()), tag);
        QCOMPARE(task->getFilmName(), QStringLiteral("The film"));
        QCOMPARE(tag->getTitle(), title);
        QCOMPARE(tag->getAuthor(), QStringLiteral("An author"));
        QCOMPARE(tag->getDescription(), QStringLiteral("What it shows"));
        QCOMPARE(tag->getUrl(), QStringLiteral("http://example.org/x"));
        QCOMPARE(tag->getPicturePath(), picture);
        QCOMPARE(tag->getPictureType(), 1);
        // The 600 x 200 picture fitted to 300 x 100; the type 1 above is the one a PNG gets in
        // `choosePicture`.
        QCOMPARE(tag->getTagImage().size(), QSize(300, 100));
        std::vector<std::shared_ptr<xTagThumb>> trackRecords;
        track->getRecords(trackRecords);
        // The tag holds the track's own record objects, not copies.
        QCOMPARE(tag->getThumbs(), trackRecords);

        lumo::JrpContent stored;
        QVERIFY(StoredContent(*task, &stored));
        QCOMPARE(stored.filmName.value_or(QString()), QStringLiteral("The film"));
        const auto saved = FindTitle(stored, title);
        QVERIFY(saved);
        QCOMPARE(saved->getAuthor(), QStringLiteral("An author"));
        QCOMPARE(saved->getDescription(), QStringLiteral("What it shows"));
        QCOMPARE(saved->getUrl(), QStringLiteral("http://example.org/x"));
        // The range is unchanged by the save.
        QCOMPARE(saved->getRange().start, start);
        QCOMPARE(saved->getRange().end, tag->getRange().end);
        QCOMPARE(saved->getPictureType(), 1);
        QCOMPARE(saved->getTagImage().size(), QSize(300, 100));
        // PNG is lossless and the picture one colour, so the stored pixel is the exact colour
        // written.
        QCOMPARE(saved->getTagImage().pixelColor(150, 50), QColor(200, 20, 20));
        const auto& points = saved->getThumbs();
        QCOMPARE(points.size(), size_t(10));
        // Record 1 keeps its default span, one tick short of the next second. Record 9 is hidden,
        // which stores an end equal to its start.
        const struct {
            int k;
            XREFTIME start, end;  // from the tag's start; end = start for a hidden record
            int x, y;
        } expected[] = {
            {0, 0, kSec / 2, 50, 50},
            {1, kSec, 2 * kSec - 1, 50, 50},
            {2, 2 * kSec, 3 * kSec - 1, 20, 80},
            {3, 3 * kSec, 4 * kSec - 1, 20, 80},
            {8, 8 * kSec, 9 * kSec - 1, 20, 80},
            {9, 9 * kSec, 9 * kSec, 20, 80},
        };
        for (const auto& e : expected) {
            // Each record is turned into the point form the JRP file uses before its times and
            // place are compared.
            const VideoTagPoint point = lumo::StoredPoint(*points[e.k]);
            QCOMPARE(point.start, start + e.start);
            QCOMPARE(point.end, start + e.end);
            QCOMPARE(point.x, e.x);
            QCOMPARE(point.y, e.y);
        }
    }

    // A new tag its task refuses (its ten seconds hold a tag of the task):
    // the editor stays open with the input; tag, task and project unchanged.
    void refusedNewTagStaysOpen() {
        // A tag of 52 to 57 s lies inside the new tag's 50 to 60 s, so the task refuses to add the
        // new one.
        const auto inside = ownTag(52);
        QVERIFY(inside);
        QVERIFY(inside->setRange({52 * kSec, 57 * kSec}));
        const auto tag = newTag(50);
        task->setFilmName(QStringLiteral("old film"));
        const auto projectBefore = ProjectFiles();
        window()->beginTagEdit(tag, true);
        // Author and description stay empty; the only message expected is the overlap, so neither
        // of them refuses the save.
        typeAll(QStringLiteral("New film"), QStringLiteral("Refused"), QString(), QString(),
                QStringLiteral("http://abcd.ef"));
        {
            Chooser chooser(writePicture(QStringLiteral("blue.png"), {100, 100}, Qt::blue));
            QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
        }
        Boxes boxes;
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{"There was a video tag on current frame!"});
        QVERIFY(window()->isEditing());
        QVERIFY(editor()->isVisible());
        QCOMPARE(field("le_film")->text(), QStringLiteral("New film"));
        QCOMPARE(field("le_title")->text(), QStringLiteral("Refused"));
        QCOMPARE(editor()->picture().size(), QSize(300, 300));
        // The refused tag isn't in the task, and neither the film name nor any project file
        // changed.
        QVERIFY(!task->findClip(tag->getClipId()));
        QCOMPARE(task->getFilmName(), QStringLiteral("old film"));
        QVERIFY(ProjectFiles() == projectBefore);
    }

    // Each picture type chosen: decoded, fitted into 300 x 300 and typed by
    // its name; the chooser starts in the last folder and moves it.
    void choosePicture_data() {
        // The fitted size scales each picture up or down to the largest that fits 300 x 300 with
        // its aspect kept. For example, 100 x 50 becomes 300 x 150, 40 x 160 becomes 75 x 300 and
        // 1600 x 1200 becomes 300 x 225. The type comes from the extension in any case: png 1, gif
        // 2, bmp 3, jpg and jpeg 4.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::addColumn<int>("type");
        QTest::newRow("png wide") << "wide.png" << QSize(600, 200) << QSize(300, 100) << 1;
        QTest::newRow("bmp small") << "small.bmp" << QSize(100, 50) << QSize(300, 150) << 3;
        QTest::newRow("gif tall") << "tall.gif" << QSize(40, 160) << QSize(75, 300) << 2;
        QTest::newRow("jpg square") << "square.jpg" << QSize(500, 500) << QSize(300, 300) << 4;
        QTest::newRow("JPEG upper case") << "LARGE.JPEG" << QSize(1600, 1200) << QSize(300, 225) << 4;
        // 1500 x 1 scales to a height of 0.2, yet keeps a height of 1 pixel.
        QTest::newRow("jpeg sliver") << "sliver.jpeg" << QSize(1500, 1) << QSize(300, 1) << 4;
    }
    void choosePicture() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QFETCH(int, type);
        const QColor colour(30, 160, 90);
        QString file;
        if (name.endsWith(QLatin1String(".gif"))) {
            // Qt writes no GIF: ffmpeg makes it.
            char args[128];
            // The colour 0x1EA05A is `colour` in hex: 30, 160 and 90. A single frame of the row's
            // size is written as the GIF.
            std::snprintf(args, sizeof args, "-f lavfi -i color=c=0x1EA05A:s=%dx%d -frames:v 1", size.width(),
                          size.height());
            file = Q(MakeClip(name.toStdString(), args));
        } else {
            file = writePicture(name, size, colour);
        }
        QVERIFY(!file.isEmpty());
        const auto tag = ownTag(40);
        QVERIFY(tag);
        // The chooser must open here, and a picture chosen from elsewhere moves this folder.
        window()->setLastOpenFolder(QStringLiteral("/start/here"));
        window()->beginTagEdit(tag, false);
        Boxes boxes;
        Chooser chooser(file);
        QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
        // One click asks exactly one open-file dialog; its caption and filter are compared
        // verbatim.
        QCOMPARE(chooser.requests.size(), 1);
        const lumo::ChooserRequest& asked = chooser.requests.front();
        QCOMPARE(asked.kind, lumo::ChooserRequest::OpenFile);
        QCOMPARE(asked.caption, QStringLiteral("Select one files to open"));
        QCOMPARE(asked.filter, QStringLiteral("image files (*.png *.bmp *.gif *.jpg *.jpeg)"));
        QCOMPARE(asked.dir, QStringLiteral("/start/here"));
        // After a successful choice the last folder becomes the picture's own folder.
        QCOMPARE(window()->lastOpenFolder(), QFileInfo(file).absolutePath());
        const QImage picture = editor()->picture();
        QCOMPARE(picture.size(), fitted);
        // A tolerance of 12 allows for JPEG and GIF changing the colour a little.
        QVERIFY(Near(picture.pixel(fitted.width() / 2, fitted.height() / 2), colour, 12));

        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
        // The save stores the type derived from the name, the path as chosen, and the fitted
        // picture.
        QCOMPARE(tag->getPictureType(), type);
        QCOMPARE(tag->getPicturePath(), file);
        QCOMPARE(tag->getTagImage().size(), fitted);
    }

    // A file that is no picture leaves the tag without one; a cancelled
    // chooser changes nothing.
    void pictureNotDecoded() {
        const auto tag = ownTag(40);
        QVERIFY(tag);
        window()->beginTagEdit(tag, false);
        typeAll(QStringLiteral("Film"), QStringLiteral("Title"), QString(), QString(),
                QStringLiteral("http://abcd.ef"));
        // The stored 300 x 100 picture is shown on opening.
        QVERIFY(!editor()->picture().isNull());
        window()->setLastOpenFolder(QStringLiteral("/start/here"));
        Boxes boxes;
        {
            // A cancelled dialog is still asked once, but changes neither the picture nor the last
            // folder.
            Chooser cancelled{QString()};
            QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
            QCOMPARE(cancelled.requests.size(), 1);
        }
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(editor()->picture().size(), QSize(300, 100));
        QCOMPARE(window()->lastOpenFolder(), QStringLiteral("/start/here"));

        // Text under a .png name: the extension passes the filter, but decoding fails.
        const QString text = pictures.filePath(QStringLiteral("words.png"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all\n");
        file.close();
        {
            Chooser chooser(text);
            QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
        }
        QCOMPARE(boxes.texts, QStringList{"The image unsupported!"});
        QVERIFY(boxes.tipsWithOkOnly());
        // The editor's picture is cleared, and the last folder stays where it was.
        QVERIFY(editor()->picture().isNull());
        QCOMPARE(window()->lastOpenFolder(), QStringLiteral("/start/here"));
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        // Messages add up across the two clicks: the save now fails on the empty picture.
        QCOMPARE(boxes.texts, (QStringList{"The image unsupported!", "Image can not be empty!"}));
        // The tag keeps its stored picture, since the refused save wrote nothing.
        QCOMPARE(tag->getTagImage().size(), QSize(300, 100));  // the stored one stays
        QVERIFY(window()->isEditing());
    }

    // Opening shows the tag's texts from their start, the task's film name
    // (its base name when it has none), the time 0 and the first record
    // selected; the label follows the track.
    void openTagShowsTheTag_data() {
        QTest::addColumn<QString>("filmName");
        QTest::addColumn<bool>("fromBaseName");
        QTest::newRow("film name") << "A named film" << false;
        // An empty film name makes the editor show the task's base name, which must not be empty
        // either.
        QTest::newRow("no film name") << "" << true;
    }
    void openTagShowsTheTag() {
        QFETCH(QString, filmName);
        QFETCH(bool, fromBaseName);
        const auto tag = ownTag(5);
        QVERIFY(tag);
        // A 43-character title; a cursor at 0 shows its start rather than its end.
        const QString longTitle = QString(40, 'x') + QStringLiteral("end");
        tag->setTitle(longTitle);
        task->setFilmName(filmName);
        // The time is moved to 3 s before opening, so a label reading 00:00:00.000 shows that
        // opening resets it.
        editor()->slot_thumbPosChanged(3 * kSec);
        window()->beginTagEdit(tag, false);
        QCOMPARE(field("le_film")->text(), fromBaseName ? task->getBaseName() : filmName);
        QVERIFY(!field("le_film")->text().isEmpty());
        QCOMPARE(field("le_title")->text(), longTitle);
        QCOMPARE(field("le_author")->text(), QStringLiteral("old author"));
        QCOMPARE(field("le_description")->text(), QStringLiteral("old description"));
        QCOMPARE(field("le_url")->text(), QStringLiteral("http://old.example"));
        for (const char* name : {"le_film", "le_title", "le_author", "le_description", "le_url"}) {
            QCOMPARE(field(name)->cursorPosition(), 0);
            QVERIFY(field(name)->isEnabled());
        }
        QVERIFY(button("btnSave")->isEnabled());
        QVERIFY(button("btnSelectDirectory_3")->isEnabled());
        QCOMPARE(editor()->picture().size(), QSize(300, 100));
        QVERIFY(editor()->tagTrack()->isEditable());
        // Track times are taken from the tag's start, so the label reads times relative to it.
        QCOMPARE(editor()->tagTrack()->origin(), tag->getRange().start);
        QCOMPARE(window()->selectedThumb(), tag->getThumbs().front());
        QCOMPARE(editor()->tagTrack()->selected(), tag->getThumbs().front());
        auto* label = Child<QLabel>(editor(), "lblPos");
        QCOMPARE(label->text(), QStringLiteral("00:00:00.000"));
        // 2.5 s after the start reads 00:00:02.500.
        editor()->setPosition(tag->getRange().start + 2 * kSec + kSec / 2);
        QCOMPARE(label->text(), QStringLiteral("00:00:02.500"));
        // 30 s past the start is held at the track's end, 10 s.
        editor()->setPosition(tag->getRange().start + 30 * kSec);  // the track ends at 10 s
        QCOMPARE(label->text(), QStringLiteral("00:00:10.000"));
    }

    // A tag whose task is gone shows no film name, not the one of the tag
    // opened before.
    void tagWithoutItsTaskShowsNoFilm() {
        const auto tag = ownTag(5);
        QVERIFY(tag);
        task->setFilmName(QStringLiteral("A named film"));
        window()->beginTagEdit(tag, false);
        QCOMPARE(field("le_film")->text(), QStringLiteral("A named film"));
        // The first edit is closed so the second opens on a fresh tag.
        window()->endTagEdit(true);
        // No task is set on this tag, so the editor has no film name to show.
        auto orphan = std::make_shared<xClip>(TM_PAIR{70 * kSec, 80 * kSec}, taskId);
        orphan->setThumbs(lumo::NewTagThumbs(orphan->getRange().start));
        window()->beginTagEdit(orphan, true);
        QCOMPARE(field("le_film")->text(), QString());
    }

    // An embedded tag opens read-only; the picture button shows on entering
    // the picture area, and a move there keeps it only for an own tag.
    void pictureButtonAndReadOnly_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("own tag") << false;
        QTest::newRow("embedded tag") << true;
    }
    void pictureButtonAndReadOnly() {
        QFETCH(bool, embedded);
        // Texts and a picture are set directly, since an embedded tag can't be typed into.
        auto tag = newTag(12);
        tag->setTitle(QStringLiteral("embedded title"));
        tag->setUrl(QStringLiteral("http://abcd.ef"));
        tag->setTagImage(Solid({300, 100}, Qt::green));
        tag->setThumbs(lumo::NewTagThumbs(tag->getRange().start));
        tag->setEmbedded(embedded);
        // Added to the task before opening, so it is opened as an existing tag.
        QCOMPARE(world->core->addClip(taskId, tag), xTaskManager::kClipAdded);
        window()->beginTagEdit(tag, false);
        QVERIFY(editor()->isVisible());
        // The editor lies wholly inside the window, so the mouse moves below reach it.
        QVERIFY(window()->rect().contains(editor()->geometry()));
        QCOMPARE(editor()->isEditable(), !embedded);
        QCOMPARE(field("le_title")->text(), QStringLiteral("embedded title"));
        for (const char* name : {"le_film", "le_title", "le_author", "le_description", "le_url"})
            QCOMPARE(field(name)->isEnabled(), !embedded);
        QCOMPARE(button("btnSave")->isEnabled(), !embedded);
        QCOMPARE(button("btnSelectDirectory_3")->isEnabled(), !embedded);
        // Cancel stays enabled for both tags, so a read-only edit can still be closed.
        QVERIFY(button("btnCancel1")->isEnabled());
        QCOMPARE(editor()->tagTrack()->isEditable(), !embedded);

        // The picture area; the choose button shows and hides with the mouse over it.
        QWidget* frame = Child<QWidget>(editor(), "frame");
        QPushButton* choose = button("btnSelectDirectory_3");
        // 10 pixels into the area, and 20 pixels to the right of its top-right corner.
        const QPoint inside = frame->geometry().topLeft() + QPoint(10, 10);
        const QPoint outside = frame->geometry().topRight() + QPoint(20, 10);
        QTest::mouseMove(editor(), outside);
        QVERIFY(!choose->isVisible());
        // Sent straight to the area with local, window and global positions; it shows the button
        // for both kinds of tag.
        QEnterEvent enter(QPointF(10, 10), frame->mapTo(window(), QPointF(10, 10)),
                          frame->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(frame, &enter);
        QVERIFY(choose->isVisible());
        QTest::mouseMove(editor(), inside);
        QCOMPARE(choose->isVisible(), !embedded);
        // 110, 50 within the area, which is 152 x 101, so it is still inside.
        QTest::mouseMove(editor(), inside + QPoint(100, 40));
        QCOMPARE(choose->isVisible(), !embedded);
        QTest::mouseMove(editor(), outside);
        QVERIFY(!choose->isVisible());
        // Moving back in after leaving shows the button again for an own tag without any enter
        // event.
        QTest::mouseMove(editor(), inside + QPoint(5, 5));
        QCOMPARE(choose->isVisible(), !embedded);
        // A leave hides the button for both kinds of tag.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(frame, &leave);
        QVERIFY(!choose->isVisible());

        // Read-only: a save does nothing to the tag.
        if (embedded) {
            Boxes boxes;
            // Called directly because the save button is disabled: no message appears and the edit
            // stays open.
            editor()->slot_saveTag();
            QCOMPARE(boxes.texts, QStringList());
            QVERIFY(window()->isEditing());
        }
    }

    // The two lines under the track and the picture (or the empty one)
    // fitted and centred in the picture area.
    void paint_data() {
        // The last row is the picture area's own size, 152 x 101.
        QTest::addColumn<QSize>("size");  // of the chosen picture; empty: none
        QTest::newRow("no picture") << QSize();
        QTest::newRow("wide") << QSize(600, 150);
        QTest::newRow("tall") << QSize(100, 400);
        QTest::newRow("frame's shape") << QSize(152, 101);
    }
    void paint() {
        QFETCH(QSize, size);
        const auto tag = ownTag(40);
        QVERIFY(tag);
        // No stored picture, so the row without one shows the empty picture.
        tag->setTagImage({});
        window()->beginTagEdit(tag, false);
        const QColor colour(220, 30, 200);
        if (size.isValid()) {
            Chooser chooser(writePicture(QStringLiteral("paint.png"), size, colour));
            QTest::mouseClick(button("btnSelectDirectory_3"), Qt::LeftButton);
        }
        // The mouse goes to the far corner, so the choose button is hidden and not in the grab.
        QTest::mouseMove(editor(), {editor()->width() - 2, editor()->height() - 2});
        QVERIFY(!button("btnSelectDirectory_3")->isVisible());
        const QImage shot = editor()->grab().toImage();
        QCOMPARE(shot.size(), editor()->size());
        // Rows 41 and 42 are the two lines under the track, checked at the left, a third across
        // and the right.
        for (int x : {0, editor()->width() / 3, editor()->width() - 1}) {
            QCOMPARE(QColor(shot.pixel(x, 41)), QColor(40, 40, 40));
            QCOMPARE(QColor(shot.pixel(x, 42)), QColor(62, 62, 62));
        }
        const QRect box = Child<QWidget>(editor(), "frame")->geometry();
        QCOMPARE(box.size(), QSize(152, 101));
        // The empty picture is loaded from a path relative to the current directory, and the test
        // fails if it isn't there.
        const QImage shown = size.isValid() ? editor()->picture() : QImage(QStringLiteral("images/wnd_tag_bk.png"));
        QVERIFY(!shown.isNull());
        // A wide row's picture is 300 x 75; fitting it into 152 x 101 by width gives 152 x 38,
        // centred at (101 - 38) / 2 = 31 down.
        const auto [w, h] = fitAspect(box.width(), box.height(), shown.width(), shown.height());
        const QRect drawn(box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2, w, h);
        QVERIFY(box.contains(drawn));
        if (!size.isValid()) {
            // The empty picture is the area's size: drawn pixel for pixel.
            QCOMPARE(drawn, box);
            for (const QPoint& p : {QPoint(1, 1), QPoint(76, 50), QPoint(100, 30), QPoint(150, 99)})
                QCOMPARE(QColor(shot.pixel(box.topLeft() + p)), QColor(shown.pixel(p)));
            return;
        }
        const QColor background = editor()->palette().color(QPalette::Window);
        // Points 2 pixels in from the corners, so edge smoothing can't change them; a tolerance of
        // 4 allows for scaling.
        for (const QPoint& p : {drawn.topLeft() + QPoint(2, 2), drawn.bottomRight() - QPoint(2, 2), drawn.center()})
            QVERIFY2(Near(shot.pixel(p), colour, 4),
                     qPrintable(QStringLiteral("inside at %1,%2").arg(p.x()).arg(p.y())));
        for (const QPoint& p : {drawn.topLeft() - QPoint(2, 2), drawn.bottomRight() + QPoint(2, 2)}) {
            // Points outside the area are skipped. For the wide row the left corner lies outside,
            // and for the area's own shape both do.
            if (!box.contains(p)) continue;
            QCOMPARE(QColor(shot.pixel(p)), background);
        }
    }
};

// Runs the tests in a GUI application offscreen.
LUMO_GUI_TEST_MAIN(TagEditorTest)
#include "TagEditorTest.moc"
