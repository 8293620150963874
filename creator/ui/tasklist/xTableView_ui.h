#pragma once
// The task list of the main window: a tree of task rows with their tag rows
// under them, painted row by row from the task manager's current values. It
// takes files by drag and drop, shows a hint frame while the list is empty
// and offers a task menu and a tag menu. Every question is an xMessageBox
// with the title "Tips". GUI thread only.
#include <QFrame>
#include <QItemSelection>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QTreeView>

#include <memory>
#include <utility>
#include <vector>

#include "creator/ui/frame/xIItemOperator.h"

class QAction;
class xTableModel;
class xTaskItem;
class xTaskManager;

class xTableView_ui : public QTreeView, public xIItemOperator {
    Q_OBJECT

public:
    explicit xTableView_ui(QWidget* parent = nullptr);
    ~xTableView_ui() override;

    // xIItemOperator; ids are task ids.
    void setTaskManager(const std::shared_ptr<xTaskManager>& manager) override;
    void refreshItem(int id) override;
    QList<int> selectedItems() override;
    void removeSelected() override;
    void selectItem(int id) override;
    void clearSelection() override;
    void statusChanged(int id, int state) override;
    void showItem(int id) override;
    void enableAsyncRefresh(bool enable) override;

    // Adds the paths as tasks, reports the last refusal once and saves the
    // project. While the saved project loads the paths wait for its end, so
    // its tasks keep their places and tags.
    void addFiles(const QStringList& paths);
    // Waits for the project load's end and adds the files that waited for it.
    void settleProjectLoad();
    // The Delete and X keys: asks as needed, then removes the selected tasks
    // and tags.
    void removeWithQuestions();

    xTableModel* tableModel() const { return model_; }
    QFrame* hintFrame() const { return hintFrame_; }
    QMenu* taskMenu() const { return taskMenu_; }
    QMenu* tagMenu() const { return tagMenu_; }

signals:
    void sig_show_media_info(int taskid);
    void sig_select_changed(int count);
    void sig_editTask(int taskId);
    void sig_expand_item(QModelIndex& index);
    void sig_editClip(int taskId, int clipId);
    void sig_selectClip(int taskId, int clipId);

public slots:
    void slot_play(bool);
    void slot_up(bool);
    void slot_down(bool);
    void slot_play_output(bool);
    void slot_open_source_dir(bool);
    void slot_open_dest_dir(bool);
    void slot_subtitle(bool);
    void slot_remove_file(bool);
    void slot_clear_list(bool);
    void slot_media_info(bool);
    void slot_clearTag(bool);
    void slot_deleteTag(bool);
    void slot_editTag(bool);
    void slot_menuTagAboutToShow();
    void slot_menuAboutToShow();
    void slot_selectChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void slot_rowDoubleClicked(const QModelIndex& index);
    void slot_rowClicked(const QModelIndex& index);
    void slot_importJRP(bool);
    void slot_exportJRP(bool);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void addWaitingFiles();
    void addFilesNow(const QStringList& paths);
    // The task row's index of a task, invalid when there is none.
    QModelIndex taskIndex(int taskId) const;
    // The task of the row at the press position (a tag row gives its task).
    std::shared_ptr<xTaskItem> pressedTask() const;
    // The selected tag rows as (task id, clip id), in selection order.
    std::vector<std::pair<int, int>> selectedTags() const;
    // Removes the selected tags but those of the tasks `leaving`, which go
    // with their task.
    void removeSelectedTags(const QList<int>& leaving = {});
    // Asks before the selected tasks are removed; false on Cancel. noted is
    // set when the question covered converting tasks or tags.
    bool askBeforeRemovingTasks(bool* noted);
    int ask(const QString& text, bool withCancel);
    void drawTaskRow(QPainter* painter, const QRect& rect, const QModelIndex& index, int taskId) const;
    void drawTagRow(QPainter* painter, const QRect& rect, const QModelIndex& index, int taskId, int clipId) const;

    xTableModel* model_ = nullptr;
    std::shared_ptr<xTaskManager> taskManager_;
    // The row under the mouse; persistent, so a removed row leaves none.
    QPersistentModelIndex currentIndex_;
    QFrame* hintFrame_ = nullptr;
    QMenu* taskMenu_ = nullptr;
    QAction* actAddTag_ = nullptr;
    QAction* actUp_ = nullptr;
    QAction* actDown_ = nullptr;
    QAction* actPlayOutput_ = nullptr;
    QAction* actOpenSource_ = nullptr;
    QAction* actOpenOutput_ = nullptr;
    QAction* actSubtitle_ = nullptr;
    QAction* actRemove_ = nullptr;
    QAction* actClear_ = nullptr;
    QAction* actMediaInfo_ = nullptr;
    QAction* actImportJrp_ = nullptr;
    QAction* actExportJrp_ = nullptr;
    QAction* actEditTag_ = nullptr;
    QAction* actDeleteTag_ = nullptr;
    QAction* actClearTag_ = nullptr;
    QMenu* tagMenu_ = nullptr;
    int pressX_ = 0;
    int pressY_ = 0;
    // The eight expander pictures: [expanded][with tags][hovered].
    QPixmap branch_[2][2][2];
    QPixmap rowHover_, rowSelected_, tagIcon_, tagRow_, tagRowHover_, tagRowSelected_, subtitleIcon_, accelIcon_;
    bool iconHover_ = false;
    // A right press in the expander zone opened the task menu; the context
    // menu event that follows it on X11 opens nothing.
    bool menuOpenedByPress_ = false;
    // Files given while the project loaded, one list per addFiles.
    std::vector<QStringList> waitingFiles_;
};
