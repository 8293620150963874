/*
 * Builds the tag strip world: a ListCore, an edit panel shown at a given strip width, and tasks
 * with tags added through the manager. The image engine is given the core only when frames is set.
 * Free helpers grab the strip, click it, locate a cell's picture and drive its context menu
 * through WithMenu.
 */
#include "tests/creator/ui/TagStripSupport.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QTest>

#include "creator/core/engines/xImageEngine.h"
#include "creator/core/tasks/CoreTaskManager.h"

namespace lumo::test {

StripWorld::StripWorld(int stripWidth, bool frames) {
    // core is a member already constructed here, so its pointer is valid.
    setCoreTaskManager(frames ? core.core : nullptr);
    panel = std::make_unique<xEditPanel_ui>();
    // The strip takes what the side frames and the add area leave.
    panel->resize(stripWidth + 195, xEditPanel_ui::kHeight);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get())) qWarning("the tag panel did not come on the screen");
    // Size mismatches only warn; the tests go on with whatever width resulted.
    if (strip()->width() != stripWidth) qWarning("the strip is %d pixels wide", strip()->width());
}

StripWorld::~StripWorld() {
    panel.reset();
    // The engine's player comes from the core: it goes first.
    xImageEngine::destroyInstance();
    setCoreTaskManager(nullptr);
}

int StripWorld::addTask(const QString& name) { return AddTask(manager(), LinkToClip(name + QStringLiteral(".mp4"))); }

std::shared_ptr<xClip> StripWorld::addTag(int id, int second, bool embedded) {
    auto clip = Tag(id, second, second + 6, QStringLiteral("tag %1").arg(second));
    clip->setEmbedded(embedded);
    return manager()->addClip(id, clip) == xTaskManager::kClipAdded ? clip : nullptr;
}

int StripWorld::showTaskWithTags(const QString& name, int count, bool embedded) {
    const int id = addTask(name);
    if (id < 0) return -1;
    // Tags start 5 s apart and last 6 s, so neighbours overlap by 1 s: 0–6, 5–11, 10–16. A refused
    // tag returns -1 before the strip is given the task.
    for (int i = 0; i < count; ++i)
        if (!addTag(id, 5 * i, embedded)) return -1;
    strip()->setTask(id);
    return id;
}

QImage Shown(xClipView_ui* strip) { return strip->grab().toImage().convertToFormat(QImage::Format_RGB32); }

void PressAt(xClipView_ui* strip, QPoint p) { QTest::mouseClick(strip, Qt::LeftButton, {}, p); }

QPoint CellMiddle(xClipView_ui* strip, int i) {
    const QRect cell = strip->cellRect(i);
    // The picture area: 2 pixels in at the sides, 4 below the top, 20 above
    // the bottom.
    return QPoint(cell.left() + cell.width() / 2, cell.top() + 4 + (cell.height() - 24) / 2);
}

MenuState StripMenu(xClipView_ui* strip, const QString& pick, QPoint p) {
    return WithMenu(
        [&] {
            // sendEvent delivers synchronously, so the menu's own loop runs inside open and
            // WithMenu's timer answers it there.
            QContextMenuEvent event(QContextMenuEvent::Mouse, p, strip->mapToGlobal(p));
            QCoreApplication::sendEvent(strip, &event);
        },
        pick);
}

}  // namespace lumo::test
