#pragma once
// The tag strip tests' world: the tag panel on its own over the real task
// manager and core, tasks of generated clips with tags, and readers of what
// the strip shows.
#include <QImage>
#include <QPoint>

#include <memory>

#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/tags/xEditPanel_ui.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

namespace lumo::test {

// The panel shown with its strip `stripWidth` pixels wide. With `frames`
// the image engine grabs through the real core; without, it has no core
// and grabs nothing.
class StripWorld {
public:
    explicit StripWorld(int stripWidth = 700, bool frames = false);
    ~StripWorld();
    StripWorld(const StripWorld&) = delete;
    StripWorld& operator=(const StripWorld&) = delete;

    xClipView_ui* strip() const { return panel->clipView(); }
    ListManager* manager() const { return core.manager.get(); }
    // A task of the 61-second clip under a name of its own; -1 when refused.
    int addTask(const QString& name);
    // A tag of the task from `second` for 6 s, titled after it, added
    // through the manager; null when refused.
    std::shared_ptr<xClip> addTag(int id, int second, bool embedded = false);
    // A task with `count` tags, every one embedded when `embedded`; shown.
    int showTaskWithTags(const QString& name, int count, bool embedded = false);

    ListCore core;
    std::unique_ptr<xEditPanel_ui> panel;
};

// What the strip paints now.
QImage Shown(xClipView_ui* strip);
// A left press and release at p.
void PressAt(xClipView_ui* strip, QPoint p);
// The middle of visible cell i's picture area.
QPoint CellMiddle(xClipView_ui* strip, int i);
// Opens the strip's context menu at p; see WithMenu.
MenuState StripMenu(xClipView_ui* strip, const QString& pick = QString(), QPoint p = QPoint(10, 50));

}  // namespace lumo::test
