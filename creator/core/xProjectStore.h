#pragma once
// The project list: the autosave and the export of the task list with the
// tasks' own tags, and the reload of a saved list.
//
// Threads: saves run on the GUI thread and on an import worker; load runs on
// the GUI thread or the project loader's, and calls back on it.
// Locks: a save copies what it writes while its caller holds the task
// manager's state lock (the task list's lock inside, as everywhere) and takes
// saveLock_ before it lets the state lock go, so saves write in the order of
// their copies. Order: state lock, then saveLock_; saveLock_ is never held
// with the list's lock, and the files are written under saveLock_ alone.
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

#include "creator/core/JrpFile.h"

class xTaskList;

class xProjectStore {
public:
    // Adds a listed source; empty when it was added (its id in `id`), else
    // why it was left out.
    using AddSource = std::function<QString(const QString& source, int* id)>;
    // Gives a task just added the hash, film name and tags of its JRP file.
    using AttachTags = std::function<void(int id, const lumo::JrpContent& content)>;

    // Writes the list and the JRP files of the tasks into folder (with
    // exportOnly only the waiting, paused and stopped ones). `state` holds
    // the state lock; it is released once the copy is taken.
    bool save(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
              bool exportOnly, bool markAutoload);
    // Adds the listed sources with their tags; problems lists what was left
    // out. False when the list or one of its JRP files could not be read.
    bool load(const QString& folder, QStringList* problems, const AddSource& add, const AttachTags& attach);

private:
    std::mutex saveLock_;
};
