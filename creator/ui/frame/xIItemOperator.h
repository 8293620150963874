#pragma once
// The operations through which the main window and the models drive a list
// view without knowing its class: the task list (ids are task ids) and the
// Picnote upload table (ids are tag ids). GUI thread only.
#include <QList>
#include <memory>

class xTaskManager;

class xIItemOperator {
public:
    virtual ~xIItemOperator() = default;

    virtual void setTaskManager(const std::shared_ptr<xTaskManager>& manager) = 0;
    virtual void refreshItem(int id) = 0;
    virtual QList<int> selectedItems() = 0;
    virtual void removeSelected() = 0;
    virtual void selectItem(int id) = 0;
    virtual void clearSelection() = 0;
    virtual void statusChanged(int id, int state) = 0;
    virtual void showItem(int id) = 0;
    virtual void enableAsyncRefresh(bool enable) = 0;
};
