#pragma once
// Small fixtures of the window tests: solid-colour pictures, a current
// folder for the length of a test, the program's look, answering the next modal dialog and every
// message box, the real pointer on an X server, and test functions run again
// in a child with mounts of its own.
#include <QColor>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "creator/ui/frame/xMessageBox.h"

class QPushButton;
class QWidget;

namespace lumo::test {

// Writes a picture of one opaque colour; false when it cannot.
bool WritePicture(const QString& file, QSize size, const QColor& colour);

// Makes a fresh folder the current directory and puts the previous back.
class FolderScope {
public:
    FolderScope();
    ~FolderScope();
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;

    bool isValid() const { return valid_; }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
    QString previous_;
    bool valid_ = false;
};

// While it lives, widgets made here look as the program's: its folder is
// the current one (border pictures, the sheet's images) and its main.qss is
// the application's style sheet. Both are put back at the end.
class ProgramLook {
public:
    explicit ProgramLook(const QString& programFolder);
    ~ProgramLook();
    ProgramLook(const ProgramLook&) = delete;
    ProgramLook& operator=(const ProgramLook&) = delete;

    // The folder was entered and its main.qss read.
    bool isValid() const { return valid_; }

private:
    QString previousFolder_;
    QString previousSheet_;
    bool valid_ = false;
};

// The push button of that object name below the widget, or null.
QPushButton* Button(QWidget* parent, const char* name);

// The child of type T and that object name below the widget, or null.
template <class T>
T* Child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// Once the event loop of the next exec() runs, hands its modal widget to the
// answer (null when there is none).
void AnswerNextModal(std::function<void(QWidget*)> answer);

// Answers every message box with `answer` while it lives and keeps what each
// one asked.
struct Boxes {
    explicit Boxes(int answer = 1) : answer(answer) {}
    // The first boxes get these answers in order, the others `answer`.
    Boxes(std::vector<int> inOrder, int answer) : answer(answer), next(inOrder.begin(), inOrder.end()) {}
    int answer;
    std::deque<int> next;
    QStringList texts;
    QList<xMessageBoxQuestion> asked;
    // Every box was titled "Tips" with the OK button only.
    bool tipsWithOkOnly() const;
    xMessageBoxAnswerScope scope{[this](const xMessageBoxQuestion& q) {
        asked << q;
        texts << q.text;
        if (next.empty()) return answer;
        const int given = next.front();
        next.pop_front();
        return given;
    }};
};

// What a child run of this test program gave.
struct ChildRun {
    bool finished = false;  // it ended within the time
    bool normalExit = false;
    int exitCode = -1;
    QString output;  // its output and errors
};
// Runs the named test functions of this test program in a child, offscreen,
// in a user namespace with mounts of its own (unshare -rm) and with the
// variables added to its environment; waits up to `ms` for its end.
ChildRun RunInOwnNamespace(const QStringList& functions, const std::map<QString, QString>& variables, int ms);

// Runs xdotool with the arguments on the test's X server; false when it failed.
bool XdoTool(const QStringList& args);
// Moves the real pointer (xdotool) and waits until Qt sees it there.
void RealPointerTo(QPoint global);

}  // namespace lumo::test
