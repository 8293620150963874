// The main window offscreen with the program's look over the real task
// manager and core: the output folder check, the folder a new user's first
// file dialog opens in, and, in each language at the default size, the
// program's name in the title bar and the window title, and texts that fit
// their cells in the main window, the task list, a message box, the Picnote
// dialog and the Setting dialog. With LUMO_LOOK_SHOTS naming a folder, the
// grabs are saved there.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWindow>

#include <functional>
#include <memory>

#include "creator/core/formats/OutputFolder.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/dialogs/picnote/xUpload_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// The longest wait for a window to be exposed, in milliseconds.
constexpr int kWait = 60'000;

// The three refusal texts of the folder check, compared with what the message boxes showed.
const QString kNoFolder = QStringLiteral("Please select valid output folder");
const QString kBadFolder = QStringLiteral("Invalid save path!");
const QString kNotAFolder = QStringLiteral("Invalid output path!");

// code is what loadLanguage takes; switchName names the data rows and the saved grabs.
struct Language {
    int code;
    const char* switchName;
    QString name;  // the program's
    QString tips;
    QString close;  // the Picnote dialog's button
    QString complete;
};

// English is code 2, simplified Chinese 0 and traditional Chinese 1;
// theProgramsNameFollowsTheLanguage switches between all three.
const Language kLanguages[] = {
    {2, "en", QStringLiteral("JRF+ Edit Tool"), QStringLiteral("Tips"), QStringLiteral("Close"),
     QStringLiteral("Complete")},
    {0, "cn", QStringLiteral("JRF+编辑工具"), QStringLiteral("提示"), QStringLiteral("关闭"), QStringLiteral("完成")},
    {1, "tw", QStringLiteral("JRF+編輯工具"), QStringLiteral("提示"), QStringLiteral("關閉"), QStringLiteral("完成")},
};

// An unknown code falls back to the first entry, English.
const Language& LanguageOf(int code) {
    for (const Language& language : kLanguages)
        if (language.code == code) return language;
    return kLanguages[0];
}

// Saves a grab when LUMO_LOOK_SHOTS names a folder.
void Keep(const QImage& shot, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMO_LOOK_SHOTS");
    // Nothing is saved when the variable is unset or the folder cannot be made. Otherwise the file
    // is <name>.png in that folder.
    if (folder.isEmpty() || !QDir().mkpath(folder)) return;
    shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Strips the '&' mnemonic markers, so "&Close" is measured as "Close".
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// The widest of the newline-separated lines: "ab\nabcd" is measured as "abcd".
int TextWidth(const QFontMetrics& metrics, const QString& text) {
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
    return width;
}

QString Described(const QWidget* widget, const QString& text, int need, int room) {
    // Produces a line such as: lblText "Tips": 40 wide in 32.
    return QStringLiteral("%1 \"%2\": %3 wide in %4").arg(widget->objectName(), text).arg(need).arg(room);
}

// The texts of the window's visible labels, buttons, combo boxes and
// headers that are wider than the room their widget gives them.
QStringList CutTexts(QWidget* window) {
    QStringList cut;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // The window is checked too. The visibility test below never skips it, even when it is not yet
    // visible itself.
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(window) && widget != window) continue;
        // Polishing first applies the style sheet's font before fontMetrics is read.
        widget->ensurePolished();
        const QFontMetrics metrics = widget->fontMetrics();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = label->text();
            // Rich text is skipped, because its drawn width is not the plain text's advance.
            if (text.isEmpty() || Qt::mightBeRichText(text)) continue;
            if (label->wordWrap()) {
                // A word-wrapped label is checked by the height it needs at its current width, and
                // the message ends in " high".
                const int need = label->heightForWidth(label->width());
                if (need > label->height()) cut << Described(label, text, need, label->height()) + " high";
                continue;
            }
            // The room is the contents width less the margin on both sides.
            const int room = label->contentsRect().width() - 2 * label->margin();
            const int need = TextWidth(metrics, text);
            if (need > room) cut << Described(label, text, need, room);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = Plain(button->text());
            if (text.isEmpty()) continue;
            // The button's own style computes the content rect from an option filled from the
            // button. Check boxes and radio buttons use the label area beside their indicator.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
            const QRect room = button->style()->subElementRect(
                box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
            const int need = TextWidth(metrics, text);
            if (need > room.width()) cut << Described(button, text, need, room.width());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            const QString text = combo->currentText();
            // Editable combos are skipped, because their text sits in a line edit of its own.
            if (text.isEmpty() || combo->isEditable()) continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = text;
            const QRect room =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const int need = metrics.horizontalAdvance(text);
            if (need > room.width()) cut << Described(combo, text, need, room.width());
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            // Only horizontal headers with a model are checked; each visible section's text is
            // measured against that section's size.
            if (header->orientation() != Qt::Horizontal || !header->model()) continue;
            for (int section = 0; section < header->count(); ++section) {
                if (header->isSectionHidden(section)) continue;
                const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
                const int need = metrics.horizontalAdvance(text);
                const int room = header->sectionSize(section);
                if (need > room) cut << Described(header, text, need, room);
            }
        }
    }
    return cut;
}

// The smallest rectangle holding the pixels of `area` that `is` picks.
QRect InkOf(const QImage& shot, const QRect& area, const std::function<bool(QColor)>& is) {
    QRect ink;
    // Only pixels inside both the area and the image are scanned. Matching pixels are joined as
    // 1×1 rectangles, and nothing matching gives an empty QRect.
    const QRect inside = area & shot.rect();
    // For example, matches at (3, 4) and (7, 5) give a rectangle from x 3 to 7 and y 4 to 5, that
    // is 5×2.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (is(shot.pixelColor(x, y))) ink |= QRect(x, y, 1, 1);
    return ink;
}

// The ink of `text` drawn whole in `font` and `pen` on `background`.
QRect WholeInk(const QString& text, const QFont& font, const QColor& pen, const QColor& background,
               const std::function<bool(QColor)>& is) {
    // A reference drawn on a fresh 400×80 canvas with its baseline at (20, 50). Only the ink's
    // size is compared, so its place on the canvas does not matter.
    QImage image(400, 80, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(QPoint(20, 50), text);
    painter.end();
    return InkOf(image, image.rect(), is);
}

// Two inks of the same text: a cut one is narrower or lower by more than
// the pixel that blending over another background can make.
bool SameInk(const QRect& a, const QRect& b) {
    // One pixel of slack in each direction: 52×12 against 53×11 counts as the same ink, 48×12
    // against 52×12 does not.
    return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}
QString SizeText(const QRect& a, const QRect& b) {
    return QStringLiteral("%1x%2 of %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
}

// Colour classes for picking ink: green status text, white count, blue badge and grey arrow. The
// thresholds separate them from the dark backgrounds.
bool Greenish(QColor c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 60; }
bool Whitish(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }
// The light grey of the title and the list's names.
bool Light(QColor c) { return c.red() > 150 && std::abs(c.red() - c.blue()) < 12; }
bool Bluish(QColor c) { return c.blue() > c.red() + 60 && c.blue() > 120; }
bool Greyish(QColor c) {
    // Excluding whitish pixels keeps the grey arrow's ink apart from the white count.
    return c.red() > 120 && std::abs(c.red() - c.green()) < 16 && std::abs(c.green() - c.blue()) < 20 && !Whitish(c);
}

// The program's main window with the program's look, as start-up makes it.
class LookWorld {
public:
    // Members are built in declaration order, look then core, and the window is made in the body
    // from the core's manager. Registering it as the application's main window lets code that
    // looks for it find this one.
    LookWorld() : look(QStringLiteral(LUMO_PROGRAM_DIR)) {
        window = std::make_unique<xTranscoder>(core.manager);
        LumoApplication::instance()->mainWindow = window.get();
    }
    ~LookWorld() {
        // The registration is cleared before the window is destroyed, so the application never
        // points at a deleted window.
        LumoApplication::instance()->mainWindow = nullptr;
        window.reset();
    }
    LookWorld(const LookWorld&) = delete;
    LookWorld& operator=(const LookWorld&) = delete;

    bool show() {
        window->show();
        window->installVideoEventFilter();
        // Returns whether the window was exposed within the wait, so callers can check it with
        // QVERIFY.
        return QTest::qWaitForWindowExposed(window.get(), kWait);
    }
    xMain_UI* ui() const { return window->widgets(); }
    xTableView_ui* list() const { return ui()->tableView; }
    QLabel* titleText() const { return ui()->titleBar->findChild<QLabel*>(QStringLiteral("lblText")); }
    void setFolder(const QString& folder) {
        QLineEdit* edit = ui()->bottom->form().lineEdit;
        // After the edit is cleared, the folder is typed key by key, as a user would type it.
        edit->clear();
        QTest::keyClicks(edit, folder);
    }

    ProgramLook look;
    ListCore core;
    std::unique_ptr<xTranscoder> window;
};

}  // namespace

class MainWindowLookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Windows and boxes open and close many times, so the application must not quit when the
        // last one closes. The look clip must also resolve to a path.
        qApp->setQuitOnLastWindowClosed(false);
        QVERIFY(!LinkToClip(QStringLiteral("look.mp4")).isEmpty());
    }
    void init() {
        // Each test starts without config.ini and without the project folder, so no earlier test's
        // remembered folders or settings carry over.
        QFile::remove(lumo::projectPaths().configIni);
        QDir(lumo::projectPaths().folder).removeRecursively();
    }
    // English is restored after every test, including the ones that switch language.
    void cleanup() { LumoApplication::instance()->loadLanguage(2); }

    // ---- the output folder ----

    void folderCheck_data() {
        QTest::addColumn<QString>("typed");     // "@" is a scratch folder holding out/ and file.txt
        QTest::addColumn<QString>("returned");  // empty: refused
        QTest::addColumn<QString>("message");
        // The part after "@/" is 100 + 1 + 100 + 1 + 90 = 292 characters, so with the scratch path
        // in front the path runs past 256.
        const QString deep =
            QStringLiteral("@/") + QString(100, 'a') + '/' + QString(100, 'b') + '/' + QString(90, 'c');
        QTest::newRow("blanks trimmed") << QStringLiteral("  @/out  ") << QStringLiteral("@/out/") << QString();
        QTest::newRow("slash appended") << QStringLiteral("@/out") << QStringLiteral("@/out/") << QString();
        QTest::newRow("trailing slash kept") << QStringLiteral("@/out/") << QStringLiteral("@/out/") << QString();
        QTest::newRow("missing nested folder made")
            << QStringLiteral("@/new/deeper/still") << QStringLiteral("@/new/deeper/still/") << QString();
        QTest::newRow("longer than 256 characters") << deep << deep + '/' << QString();
        QTest::newRow("a link to a folder") << QStringLiteral("@/to-out") << QStringLiteral("@/to-out/") << QString();
        QTest::newRow("empty") << QString() << QString() << kNoFolder;
        QTest::newRow("only blanks") << QStringLiteral("   ") << QString() << kNoFolder;
        QTest::newRow("below a regular file") << QStringLiteral("@/file.txt/sub") << QString() << kBadFolder;
        QTest::newRow("a dangling link") << QStringLiteral("@/to-nothing") << QString() << kBadFolder;
        // A file typed without a slash is reported as not a folder; with a slash, or below it, as
        // a bad path.
        QTest::newRow("a regular file") << QStringLiteral("@/file.txt") << QString() << kNotAFolder;
        QTest::newRow("a regular file, slash typed") << QStringLiteral("@/file.txt/") << QString() << kBadFolder;
        QTest::newRow("a link to a file") << QStringLiteral("@/to-file") << QString() << kNotAFolder;
    }
    void folderCheck() {
        QFETCH(QString, typed);
        QFETCH(QString, returned);
        QFETCH(QString, message);
        QTemporaryDir scratch;
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("out"))));
        QFile file(scratch.filePath(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("out")), scratch.filePath(QStringLiteral("to-out"))));
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("file.txt")), scratch.filePath(QStringLiteral("to-file"))));
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("gone")), scratch.filePath(QStringLiteral("to-nothing"))));
        // '@' becomes the scratch folder in both the typed and the expected text.
        typed.replace('@', scratch.path());
        returned.replace('@', scratch.path());
        LookWorld world;
        QVERIFY(world.show());
        world.setFolder(typed);
        QCOMPARE(world.ui()->bottom->form().lineEdit->text(), typed);
        // boxes collects the texts that the check shows. A refused row expects exactly one, in a
        // Tips box with only OK.
        Boxes boxes(0);
        QCOMPARE(world.window->checkOutputFolder(), returned);
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty()) QVERIFY(boxes.tipsWithOkOnly());
        // An accepted folder exists afterwards, including the nested and the long ones that had to
        // be made.
        if (!returned.isEmpty()) QVERIFY(QFileInfo(returned).isDir());
        // Nothing is made below a file or through a dangling link.
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("file.txt/sub"))));
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("gone"))));
        QVERIFY(QFileInfo(scratch.filePath(QStringLiteral("file.txt"))).isFile());
    }

    // ---- the first file dialog ----

    // The real open-files dialog of the main window: in the user's Videos
    // folder while nothing is remembered, then in the folder of the last
    // file chosen.
    void theFirstFileDialogOpensInTheVideosFolder() {
        LookWorld world;
        QVERIFY(world.show());
        QCOMPARE(world.window->lastOpenFolder(), QString());
        const auto shownIn = [&] {
            QString folder;
            // Only a QFileDialog is taken: the handler reads the folder it opened in and rejects
            // it. Other modals are left alone by returning false.
            const auto answer = WhenModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (!dialog) return false;
                folder = dialog->directory().absolutePath();
                dialog->reject();
                return true;
            });
            world.window->slot_btnOpen_clicked();
            return folder;
        };
        // The default output folder is the test home's Videos folder, and a new user's dialog
        // opens there.
        const QString videos = QDir(lumo::DefaultOutputFolder()).absolutePath();
        QCOMPARE(videos, TestHome() + QStringLiteral("/Videos"));
        QCOMPARE(shownIn(), videos);
        // Cancelling the dialog remembers nothing.
        QVERIFY(world.window->lastOpenFolder().isEmpty());

        const QString clip = LinkToClip(QStringLiteral("look.mp4"));
        {
            // The chooser answers with the clip without showing a dialog. The folder remembered
            // afterwards is the absolute path of the link's folder.
            lumo::ChooserScope chooser([&](const lumo::ChooserRequest&) { return QStringList{clip}; });
            world.window->slot_btnOpen_clicked();
        }
        QCOMPARE(world.window->lastOpenFolder(), QFileInfo(clip).absolutePath());
        QCOMPARE(shownIn(), QFileInfo(clip).absolutePath());
    }

    // ---- the program's name ----

    void theProgramsNameFollowsTheLanguage() {
        LookWorld world;
        QVERIFY(world.show());
        // The codes visit each language and switch back and forth, so every switch must rename
        // from whatever came before.
        for (int code : {2, 0, 1, 2, 1, 0}) {
            LumoApplication::instance()->loadLanguage(code);
            const Language& language = LanguageOf(code);
            QLabel* text = world.titleText();
            QCOMPARE(text->text(), language.name);
            // The name must be text, not a picture.
            QVERIFY(text->pixmap().isNull());
            QCOMPARE(world.ui()->titleBar->title(), language.name);
            QCOMPARE(world.window->windowTitle(), language.name);
            QCOMPARE(world.window->windowHandle()->title(), language.name);
        }
    }

    // ---- each language at the default size ----

    void eachLanguageAtTheDefaultSize_data() {
        QTest::addColumn<int>("code");
        for (const Language& language : kLanguages) QTest::newRow(language.switchName) << language.code;
    }
    void eachLanguageAtTheDefaultSize() {
        QFETCH(int, code);
        const Language& language = LanguageOf(code);
        // The language is loaded before the world is built, so the window is created in it.
        LumoApplication::instance()->loadLanguage(code);
        LookWorld world;
        // A finished task with tags, shown expanded, and one still waiting.
        ListManager* manager = world.core.manager.get();
        const int finished = AddTask(manager, LinkToClip(QStringLiteral("a finished film.mp4")));
        const int waiting = AddTask(manager, LinkToClip(QStringLiteral("waiting.mp4")));
        QVERIFY(finished >= 0 && waiting >= 0);
        // Three tags, titled tag 0 to tag 2, span 0–5, 10–15 and 20–25.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(manager->addClip(finished, Tag(finished, 10 * i, 10 * i + 5, QStringLiteral("tag %1").arg(i))),
                     xTaskManager::kClipAdded);
        manager->putState(finished, TASK_FINISHED);
        QVERIFY(world.show());
        QCOMPARE(world.window->size(), QSize(1156, 760));
        xTableView_ui* list = world.list();
        // The finished task's row is expanded. qWait(0) lets pending events run before the grab.
        list->setExpanded(list->model()->index(0, 0), true);
        QTest::qWait(0);

        const QImage shot = world.window->grab().toImage();
        Keep(shot, QStringLiteral("main-%1").arg(QLatin1String(language.switchName)));
        // The name in the title bar, as text and whole.
        QLabel* title = world.titleText();
        QCOMPARE(title->text(), language.name);
        QVERIFY(title->pixmap().isNull());
        QCOMPARE(world.window->windowHandle()->title(), language.name);
        // The title's area in window coordinates, matching the grab of the whole window.
        const QRect titleArea(title->mapTo(world.window.get(), QPoint(0, 0)), title->size());
        const QRect titleInk = InkOf(shot, titleArea, Light);
        // The reference is drawn in grey (200, 200, 200) on (46, 50, 60). Both shades pass Light,
        // so a cut title shows as a smaller ink.
        const QRect wholeTitle =
            WholeInk(language.name, title->font(), QColor(200, 200, 200), QColor(46, 50, 60), Light);
        QVERIFY2(SameInk(titleInk, wholeTitle), qPrintable(SizeText(titleInk, wholeTitle)));
        // Nothing visible in the main window may have its text cut.
        QCOMPARE(CutTexts(world.window.get()), QStringList());

        // The Picnote check types an output folder, so it runs after the message box check.
        checkTaskList(list, language);
        checkMessageBox(world, language);
        checkPicnoteDialog(world, finished, language);
        checkSettingDialog(world, language);
    }

private:
    // The finished task's row: its status whole inside the row, its name
    // clear of the status, the count inside its badge and clear of the arrow.
    void checkTaskList(xTableView_ui* list, const Language& language) {
        const QImage shot = list->viewport()->grab().toImage();
        Keep(shot, QStringLiteral("list-%1").arg(QLatin1String(language.switchName)));
        const QModelIndex index = list->model()->index(0, 0);
        QCOMPARE(list->model()->rowCount(index), 3);
        const QRect row = list->visualRect(index);
        // The row's background is sampled near its top right, away from any text, and the status
        // reference is drawn on it.
        const QColor background = shot.pixelColor(row.right() - 2, row.top() + 2);

        // The green status must match the whole word for "Complete", lie inside the row and stop
        // before the viewport's last column.
        const QRect status = InkOf(shot, row, Greenish);
        const QRect wholeStatus = WholeInk(language.complete, list->font(), Qt::green, background, Greenish);
        QVERIFY(!status.isEmpty());
        QVERIFY2(SameInk(status, wholeStatus), qPrintable(SizeText(status, wholeStatus)));
        QVERIFY(row.contains(status));
        QVERIFY(status.right() < shot.width() - 1);

        // The name is looked for from x 26, right of the expander column, up to the status. It
        // must end more than 4 pixels before the status begins.
        const QRect name = InkOf(shot, QRect(QPoint(26, row.top()), QPoint(status.left() - 1, row.bottom())), Light);
        QVERIFY(!name.isEmpty());
        QVERIFY2(name.right() < status.left() - 4, qPrintable(QString::number(name.right())));

        // The expander column, x 0 to 25, holds the blue badge, the white count and the grey
        // arrow, told apart by colour.
        const QRect expander(QPoint(0, row.top()), QPoint(25, row.bottom()));
        const QRect count = InkOf(shot, expander, Whitish);
        const QRect badge = InkOf(shot, expander, Bluish);
        const QRect arrow = InkOf(shot, expander, Greyish);
        QVERIFY(!count.isEmpty() && !badge.isEmpty() && !arrow.isEmpty());
        const QRect wholeCount = WholeInk(QStringLiteral("3"), list->font(), Qt::white, QColor(64, 120, 200), Whitish);
        QVERIFY2(SameInk(count, wholeCount), qPrintable(SizeText(count, wholeCount)));
        // The count must sit inside the badge shrunk by one pixel on each side.
        QVERIFY2(badge.adjusted(1, 1, -1, -1).contains(count), qPrintable(QStringLiteral("count %1,%2 %3x%4")
                                                                              .arg(count.x())
                                                                              .arg(count.y())
                                                                              .arg(count.width())
                                                                              .arg(count.height())));
        QVERIFY(!arrow.intersects(count));
        QVERIFY(!arrow.intersects(badge));
        QVERIFY(row.contains(badge));
        QVERIFY(badge.bottom() < row.bottom());
        // The tag rows show their titles whole.
        for (int i = 0; i < 3; ++i) {
            // The row across the viewport: its index's rectangle is indented.
            QRect tagRow = list->visualRect(list->model()->index(i, 0, index));
            tagRow.setLeft(0);
            tagRow.setRight(shot.width() - 1);
            const QString text = QStringLiteral("tag %1").arg(i);
            // The first 42 pixels of each tag row are skipped before its title's ink is gathered.
            const QRect ink = InkOf(shot, tagRow.adjusted(42, 0, 0, 0), Light);
            const QRect whole = WholeInk(text, list->font(), QColor(203, 203, 203), QColor(44, 47, 56), Light);
            QVERIFY2(SameInk(ink, whole), qPrintable(SizeText(ink, whole)));
            QVERIFY(tagRow.contains(ink));
        }
    }

    // The box the close asks with unfinished tasks, as it shows.
    void checkMessageBox(LookWorld& world, const Language& language) {
        QStringList cut;
        QString windowTitle, barTitle;
        QImage shot;
        const auto answer = WhenModal([&](QWidget* modal) {
            // Only an xMessageBox that already has a native window is taken; its titles, cut texts
            // and grab are read before it is rejected.
            auto* box = qobject_cast<xMessageBox*>(modal);
            if (!box || !box->windowHandle()) return false;
            windowTitle = box->windowHandle()->title();
            barTitle = box->question().title;
            cut = CutTexts(box);
            shot = box->grab().toImage();
            box->reject();
            return true;
        });
        // With a task still waiting, closing asks first. Rejecting the question keeps the window
        // open.
        world.window->slot_close();
        QVERIFY(world.window->isVisible());
        Keep(shot, QStringLiteral("box-%1").arg(QLatin1String(language.switchName)));
        QCOMPARE(barTitle, language.tips);
        QCOMPARE(windowTitle, language.tips);
        QCOMPARE(cut, QStringList());
    }

    // The Setting dialog as the tool strip's button opens it.
    void checkSettingDialog(LookWorld& world, const Language& language) {
        QStringList cut;
        QImage shot;
        const auto answer = WhenModal([&](QWidget* modal) {
            // Whatever modal opens is taken as the Setting dialog and rejected after it is
            // measured and grabbed.
            cut = CutTexts(modal);
            shot = modal->grab().toImage();
            static_cast<QDialog*>(modal)->reject();
            return true;
        });
        world.window->on_btnSetting_clicked();
        Keep(shot, QStringLiteral("setting-%1").arg(QLatin1String(language.switchName)));
        QCOMPARE(cut, QStringList());
    }

    // The Picnote dialog for the finished task's tags, as it opens.
    void checkPicnoteDialog(LookWorld& world, int finished, const Language& language) {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // A real temporary folder is typed as the output folder before the dialog is asked for.
        world.setFolder(out.path());
        QStringList cut;
        QString close;
        QImage shot;
        const auto answer = WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<xUpload_ui*>(modal);
            if (!dialog) return false;
            // The close button's text is read as it shows, with any '&' still in it.
            close = dialog->form().btnUploadCancel->text();
            cut = CutTexts(dialog);
            shot = dialog->grab().toImage();
            dialog->reject();
            return true;
        });
        // Opens the Picnote dialog for the finished task, with -1 as the second argument.
        world.window->slot_uploading(finished, -1);
        Keep(shot, QStringLiteral("picnote-%1").arg(QLatin1String(language.switchName)));
        QCOMPARE(close, language.close);
        QCOMPARE(cut, QStringList());
    }
};

LUMO_GUI_TEST_MAIN(MainWindowLookTest)
#include "MainWindowLookTest.moc"
