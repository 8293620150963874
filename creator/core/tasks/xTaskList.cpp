/*
 * Wraps tasks_, a multi_index container read here by row, id, path and state, behind lock_. Each
 * method holds this non-recursive mutex for its whole body, and the shared_ptrs it returns stay
 * usable after the lock is released. forEachRow runs its callback under lock_, so the callback
 * must not call back into the list.
 */
#include "creator/core/tasks/xTaskList.h"

std::shared_ptr<xTaskItem> xTaskList::find(int id) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(id);
    return found == byId.end() ? nullptr : *found;
}

bool xTaskList::contains(const std::shared_ptr<xTaskItem>& task) const {
    // Compares pointers, so a different task that has the same id does not count as contained.
    return task && find(task->getTaskId()) == task;
}

bool xTaskList::containsPath(const QString& pathKey) const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.get<TASK_BY_PATH>().count(pathKey) != 0;
}

int xTaskList::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return int(tasks_.size());
}

int xTaskList::rowOf(int id) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(id);
    // An unknown id gives size(), one past the last row.
    if (found == byId.end()) return int(tasks_.size());
    return int(tasks_.project<TASK_BY_ROW>(found) - tasks_.get<TASK_BY_ROW>().begin());
}

std::shared_ptr<xTaskItem> xTaskList::atRow(int row) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (row < 0 || size_t(row) >= tasks_.size()) return nullptr;
    return tasks_.get<TASK_BY_ROW>()[size_t(row)];
}

std::vector<std::shared_ptr<xTaskItem>> xTaskList::rows() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::vector<std::shared_ptr<xTaskItem>>(tasks_.begin(), tasks_.end());
}

int xTaskList::countInState(int state) const {
    std::lock_guard<std::mutex> guard(lock_);
    return int(tasks_.get<TASK_BY_STATE>().count(state));
}

bool xTaskList::anyIn(std::initializer_list<int> states) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto& byState = tasks_.get<TASK_BY_STATE>();
    for (int state : states)
        if (byState.count(state)) return true;
    return false;
}

void xTaskList::forEachRow(const std::function<void(const xTaskItem&)>& visit) const {
    std::lock_guard<std::mutex> guard(lock_);
    // visit runs while lock_ is held.
    for (const auto& task : tasks_.get<TASK_BY_ROW>()) visit(*task);
}

void xTaskList::append(const std::shared_ptr<xTaskItem>& task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(task);
}

void xTaskList::erase(int id) {
    std::lock_guard<std::mutex> guard(lock_);
    // Erasing an absent id does nothing.
    tasks_.get<TASK_BY_ID>().erase(id);
}

bool xTaskList::move(int id, int row) {
    std::lock_guard<std::mutex> guard(lock_);
    // row must name an existing row.
    if (row < 0 || size_t(row) >= tasks_.size()) return false;
    const auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(id);
    if (found == byId.end()) return false;
    auto& rows = tasks_.get<TASK_BY_ROW>();
    const auto it = tasks_.project<TASK_BY_ROW>(found);
    const auto from = it - rows.begin();
    // relocate inserts before the given position, so moving down needs one more step. For rows A B
    // C D, moving A from row 0 to row 2 relocates before D and gives B C A D. Moving D to row 1
    // relocates before B and gives A D B C.
    rows.relocate(rows.begin() + row + (row > from ? 1 : 0), it);
    return true;
}

void xTaskList::rekeyState(const std::shared_ptr<xTaskItem>& task, int state) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& byId = tasks_.get<TASK_BY_ID>();
    const auto found = byId.find(task->getTaskId());
    if (found == byId.end() || *found != task) return;
    // Goes through modify so the state index re-sorts. It happens only when the id maps to this
    // very task.
    byId.modify(found, [state](const std::shared_ptr<xTaskItem>& item) { item->setState(state); });
}

bool xTaskList::hasTags() const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& task : tasks_)
        if (task->hasClips()) return true;
    return false;
}

void xTaskList::collectClipsToUpload(std::vector<std::shared_ptr<xClip>>& out) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& task : tasks_) {
        std::vector<std::shared_ptr<xClip>> clips;
        task->getClips(clips);
        for (const auto& clip : clips)
            if (clip->isChecked() && clip->getUploadProgress() != 100) out.push_back(clip);
    }
}

int xTaskList::findTaskWithMoreCheckedTags(size_t limit) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& task : tasks_) {
        std::vector<std::shared_ptr<xClip>> checked;
        task->getCheckedClips(checked);
        // Returns the id of the first task in container order that has more than limit checked
        // clips, or -1 when there is none.
        if (checked.size() > limit) return task->getTaskId();
    }
    return -1;
}
