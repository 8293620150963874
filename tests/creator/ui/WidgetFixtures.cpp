#include "WidgetFixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTimer>

namespace lumo::test {

bool WritePicture(const QString& file, QSize size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(file);
}

FolderScope::FolderScope() : previous_(QDir::currentPath()) {
    valid_ = folder_.isValid() && QDir::setCurrent(folder_.path());
}

FolderScope::~FolderScope() { QDir::setCurrent(previous_); }

QPushButton* Button(QWidget* parent, const char* name) { return parent->findChild<QPushButton*>(QLatin1String(name)); }

void AnswerNextModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] { answer(QApplication::activeModalWidget()); });
}

}  // namespace lumo::test
