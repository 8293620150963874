#pragma once
// The task list: the tasks in row order with their indices by id, by source
// path and by state.
//
// Threads: the GUI thread, the engine worker, the core's callback threads and
// the upload and image threads all read it; only the task manager changes it.
// Lock: lock_ guards the membership, the row order and the indices. It is a
// leaf: it is never held across a call out of this class, and nothing else is
// taken while it is held. Callers that change membership or states hold the
// task manager's state lock around the call, which comes first.
#include <QString>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "creator/core/tasks/xTaskItem.h"

struct TASK_BY_ROW {};
struct TASK_BY_ID {};
struct TASK_BY_PATH {};
struct TASK_BY_STATE {};

using xTaskSet = boost::multi_index_container<
    std::shared_ptr<xTaskItem>,
    boost::multi_index::indexed_by<
        boost::multi_index::random_access<boost::multi_index::tag<TASK_BY_ROW>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<TASK_BY_ID>,
                                           boost::multi_index::const_mem_fun<xTaskItem, int, &xTaskItem::getTaskId>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<TASK_BY_PATH>,
            boost::multi_index::const_mem_fun<xTaskItem, QString, &xTaskItem::getPathKey>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<TASK_BY_STATE>,
            boost::multi_index::const_mem_fun<xTaskItem, int, &xTaskItem::getState>>>>;

class xTaskList {
public:
    std::shared_ptr<xTaskItem> find(int id) const;
    // The task is this very item of the list.
    bool contains(const std::shared_ptr<xTaskItem>& task) const;
    bool containsPath(const QString& pathKey) const;
    int count() const;
    // The row of the task; count() for an id not in the list.
    int rowOf(int id) const;
    std::shared_ptr<xTaskItem> atRow(int row) const;
    // A copy of the rows, in row order.
    std::vector<std::shared_ptr<xTaskItem>> rows() const;
    int countInState(int state) const;
    bool anyIn(std::initializer_list<int> states) const;
    // Calls visit for each task in row order with lock_ held; visit must not
    // call back into the list.
    void forEachRow(const std::function<void(const xTaskItem&)>& visit) const;

    void append(const std::shared_ptr<xTaskItem>& task);
    void erase(int id);
    // Puts the task at the row; false for an id not in the list or a row
    // outside it.
    bool move(int id, int row);
    // Changes the task's state and its place in the state index.
    void rekeyState(const std::shared_ptr<xTaskItem>& task, int state);

    bool hasTags() const;
    // Every checked tag not fully uploaded, task by task in row order.
    void collectClipsToUpload(std::vector<std::shared_ptr<xClip>>& out) const;
    // The first task with more than `limit` checked tags, else -1.
    int findTaskWithMoreCheckedTags(size_t limit) const;

private:
    mutable std::mutex lock_;
    xTaskSet tasks_;
};
