// A window that drags files to another window, for the drop tests:
// lumo_drag_source <x> <y> <path>... shows a 160 x 100 window at (x, y) and,
// when the left button is pressed on it and moved, drags the paths as file
// URLs. It writes "ready" once the window is on the screen, "dragging" when
// the drag starts and "done <action>" when it ends.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(200, 120, 40));
        setPalette(colours);
    }

protected:
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(0, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        if ((event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance()) return;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        // On X11 the target reads the data after exec() has returned, so the
        // drag lives on; Qt deletes it when the target is finished with it.
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        std::printf("dragging\n");
        std::fflush(stdout);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
    QPoint pressed_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: lumo_drag_source <x> <y> <path>...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (int i = 3; i < args.size(); ++i) urls << QUrl::fromLocalFile(args[i]);
    Source source(urls);
    source.setGeometry(args[1].toInt(), args[2].toInt(), 160, 100);
    source.show();
    return app.exec();
}
