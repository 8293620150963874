/*
 * Routes the file and folder dialogs either to a test chooser or to QFileDialog's static
 * functions. One function-local chooser holds the hook. Ask consults it, and when one is set, each
 * get function returns the chooser's answer without showing a dialog. Only the real dialogs get
 * StartFolder's default folder; the chooser sees dir exactly as given. setChooser swaps the hook
 * and returns the previous one, which the caller is expected to restore.
 */
#include "creator/ui/frame/FileChooser.h"

#include "creator/core/formats/OutputFolder.h"

namespace lumo {
namespace {

// Built on first use, so it exists whichever function runs first; it starts empty, which Ask
// treats as no chooser.
Chooser& Current() {
    static Chooser chooser;
    return chooser;
}

// The chooser's answer, or nothing when none is set.
bool Ask(ChooserRequest::Kind kind, QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
         QFileDialog::Options options, QStringList* answer) {
    if (!Current()) return false;
    *answer = Current()(ChooserRequest{kind, parent, caption, dir, filter, options});
    return true;
}

// With no folder given the dialog would open in the current directory, the
// program's folder: the user's Videos folder instead.
QString StartFolder(const QString& dir) { return dir.isEmpty() ? DefaultOutputFolder() : dir; }

}  // namespace

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options) {
    QStringList answer;
    // value(0) returns an empty string when the chooser answers with an empty list, the same
    // result as a cancelled dialog.
    if (Ask(ChooserRequest::OpenFile, parent, caption, dir, filter, options, &answer)) return answer.value(0);
    return QFileDialog::getOpenFileName(parent, caption, StartFolder(dir), filter, nullptr, options);
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                             QFileDialog::Options options) {
    QStringList answer;
    if (Ask(ChooserRequest::OpenFiles, parent, caption, dir, filter, options, &answer)) return answer;
    return QFileDialog::getOpenFileNames(parent, caption, StartFolder(dir), filter, nullptr, options);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options) {
    QStringList answer;
    if (Ask(ChooserRequest::SaveFile, parent, caption, dir, filter, options, &answer)) return answer.value(0);
    return QFileDialog::getSaveFileName(parent, caption, StartFolder(dir), filter, nullptr, options);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options) {
    QStringList answer;
    if (Ask(ChooserRequest::Folder, parent, caption, dir, QString(), options, &answer)) return answer.value(0);
    return QFileDialog::getExistingDirectory(parent, caption, StartFolder(dir), options);
}

Chooser setChooser(Chooser chooser) {
    // The old hook is moved out before the new one is moved in, so the caller gets it back
    // unchanged.
    Chooser previous = std::move(Current());
    Current() = std::move(chooser);
    return previous;
}

}  // namespace lumo
