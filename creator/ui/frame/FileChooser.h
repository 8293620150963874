#pragma once
// The file and folder dialogs of the windows, with the arguments of
// QFileDialog's static functions. Tests answer them through the chooser:
// while one is set, it receives the request and its list is the answer
// (empty: cancelled); otherwise the real dialog runs, in the user's Videos
// folder when no folder is given. GUI thread only.
#include <QFileDialog>
#include <QStringList>

#include <functional>

#include "creator/ui/frame/HookScope.h"

namespace lumo {

struct ChooserRequest {
    enum Kind { OpenFile, OpenFiles, SaveFile, Folder };
    Kind kind = OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    QFileDialog::Options options;
};

using Chooser = std::function<QStringList(const ChooserRequest&)>;

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options = {});
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                             QFileDialog::Options options = {});
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options = {});
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options = QFileDialog::ShowDirsOnly);

// Sets the process-wide chooser (empty: none) and returns the one before.
Chooser setChooser(Chooser chooser);

// Answers every file and folder dialog with the chooser while it lives.
using ChooserScope = HookScope<Chooser, &setChooser>;

}  // namespace lumo
