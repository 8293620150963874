#pragma once
// Small fixtures of the window tests: solid-colour pictures, a current
// folder for the length of a test, and answering the next modal dialog.
#include <QColor>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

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

}  // namespace lumo::test
