#pragma once
// The strip of tag thumbnails in the tag panel: the shown task's tags, one
// 120-pixel cell each in time order, filtered by the panel's view mode. A
// press selects a tag (and ticks its check box), a drag scrolls the strip,
// a double click opens the tag in the editor, Delete or X removes it, and
// the context menu edits, removes, exports and imports tags and starts the
// Picnote generation. Thumbnails are the frames the image engine grabbed at
// each tag's start, or the tags' own pictures; only the cells in view are
// painted.
//
// Threads: the GUI thread only. The image engine's worker reaches the strip
// through sig_AsynComplete, connected queued.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "creator/core/tasks/xClip.h"

class QAction;
class QMenu;
class xTaskItem;
class xTaskManager;
struct IPreview;

class xClipView_ui : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCellWidth = 120;
    // View filters.
    static constexpr int kAllTags = 0;
    static constexpr int kOwnTags = 1;
    static constexpr int kCheckedTags = 2;
    static const QColor kBackground;
    static const QColor kCellColour;
    static const QColor kSelectedColour;

    // The output folder the tag export's file dialog starts in; it may say
    // why there is none and give an empty folder.
    using OutputFolderCheck = std::function<QString()>;

    // The parent is the tag panel.
    explicit xClipView_ui(QWidget* parent = nullptr);
    ~xClipView_ui() override;

    // Shows a task (-1: none) and asks the image engine for its tags' frames;
    // the scroll goes back to the start, the selection stays.
    void setTask(int taskId);
    int taskId() const { return taskId_; }
    // The manager the strip reads the tasks from (the application's at first).
    void setTaskManager(const std::shared_ptr<xTaskManager>& manager);
    std::shared_ptr<xTaskItem> task() const { return task_; }
    // The selected flag moves from the selected tag to this one.
    void selectClip(const std::shared_ptr<xClip>& clip);
    std::shared_ptr<xClip> selectedClip() const { return selected_; }
    // Moves the content by d pixels (positive: towards the first tag),
    // within the content.
    void scrollBy(int d);
    int scrollOffset() const { return scrollOffset_; }
    void setShowFrames(bool frames);
    bool showFrames() const { return showFrames_; }
    // Sets the view filter and scrolls back to the start.
    void setFilter(int filter);
    int filter() const { return viewFilter_; }

    // The shown task's tags that pass the filter, in time order.
    std::vector<std::shared_ptr<xClip>> visibleClips() const;
    // The cell of visible index i; empty past the visible tags or without a
    // task.
    QRect cellRect(int index) const;
    // The check box's sensitive area in a cell.
    static QRect checkBoxArea(const QRect& cell);
    // Removes the tag from the shown task (refused for a tag open in the
    // editor) and from the engine's queue.
    bool removeClip(const std::shared_ptr<xClip>& clip);

    void setOutputFolderCheck(OutputFolderCheck check) { outputFolderCheck_ = std::move(check); }
    QMenu* menu() const { return menu_; }

signals:
    // A tag was selected; clip id -1: the selection went with a removal.
    void sig_clipSelected(int clipId, int taskId);
    // Picnotes for one tag, or for every tag of the task (clip id -1).
    void sig_upload(int taskId, int clipId);
    // An own tag is to be opened in the editor; the tag panel takes it.
    void sig_editClip(int taskId, int clipId);

public slots:
    void slot_updateTag(int clipId, int taskId);
    void slot_edit(bool);
    void slot_remove(bool);
    void slot_export(bool);
    void slot_exportAll(bool);
    void slot_import(bool);
    void slot_menuAboutToShow();
    void slot_addClip(int taskId, int clipId);
    void slot_generatePicnote(bool);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The visible tag under a point of the strip; null when none.
    std::shared_ptr<xClip> clipAt(const QPoint& p) const;
    QRect cellOf(int index) const;
    void paintCell(QPainter& painter, const xClip& clip, const QRect& cell);
    // The thumbnail of a tag fitted into the cell's picture area; null when
    // the tag has no frame (or picture) yet.
    QImage thumbnail(const xClip& clip);
    // Runs the JRP dialog's export of the tags into a file the user picks.
    void exportTags(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags);
    int ask(const QString& text, bool question);

    int taskId_ = -1;
    std::shared_ptr<IPreview> preview_;
    std::shared_ptr<xTaskItem> task_;
    std::shared_ptr<xClip> selected_;
    int scrollOffset_ = 0;
    bool dragging_ = false;
    QPoint last_;
    std::shared_ptr<xTaskManager> taskManager_;
    QMenu* menu_ = nullptr;
    QAction* actEdit_ = nullptr;
    QAction* actRemove_ = nullptr;
    QAction* actExport_ = nullptr;
    QAction* actExportAll_ = nullptr;
    QAction* actImport_ = nullptr;
    QAction* actPicnote_ = nullptr;
    QAction* actAllPicnotes_ = nullptr;
    bool showFrames_ = true;
    int viewFilter_ = kAllTags;
    QImage checkedDisabled_;
    QImage unchecked_;
    QImage checked_;
    OutputFolderCheck outputFolderCheck_;

    // Scaled thumbnails by clip id: a frame's until the engine reports a new
    // one, a picture's while the tag keeps that picture.
    struct Thumbnail {
        qint64 source = 0;  // the picture's cache key; 0 for a frame
        QImage image;
    };
    std::unordered_map<int, Thumbnail> frames_;
    std::unordered_map<int, Thumbnail> pictures_;
};
