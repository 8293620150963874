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
// saveLock_ also guards owned_ and notify_. Notices go out after saveLock_
// is released, on the thread that saved or loaded.
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"

class xTaskList;

// What the user is to hear about the project's files.
struct ProjectNotice {
    enum Kind {
        NotSaved,          // file: the project folder; detail: why
        SettingsNotSaved,  // file: config.ini; detail: why
        TagFileSetAside,   // task: its source; file: the tag file; detail: where it went, empty when it stayed
        ListSetAside,      // file: the project list; detail: where it went, empty when it stayed
        UnloadedSetAside,  // file: a list this run did not load, before a save; detail: where it went
    };
    Kind kind = NotSaved;
    QString task;
    QString file;
    QString detail;
};

class xProjectStore {
public:
    using Notify = std::function<void(const ProjectNotice& notice)>;
    // Adds a listed source; empty when it was added (its id in `id`), else
    // why it was left out.
    using AddSource = std::function<QString(const QString& source, int* id)>;
    // Gives a task just added the hash, film name and tags of its JRP file.
    using AttachTags = std::function<void(int id, const lumo::JrpContent& content)>;
    // Told the entries of the list once it is read, before the first add.
    using Listed = std::function<void(const std::vector<lumo::ProjectListEntry>& entries)>;

    // Writes the list and the JRP files of the tasks into folder (with
    // exportOnly only the waiting, paused and stopped ones). `state` holds
    // the state lock; it is released once the copy is taken.
    bool save(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
              bool exportOnly, bool markAutoload);
    // Adds the listed sources with their tags; problems lists what was left
    // out. False when the list or one of its JRP files could not be read.
    bool load(const QString& folder, QStringList* problems, const AddSource& add, const AttachTags& attach,
              const Listed& listed = {});
    // Removes the project files in folder that this run loaded or wrote; a
    // project there that it neither loaded nor wrote stays.
    void discard(const QString& folder);
    void setNotify(Notify notify);

private:
    bool write(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
               bool exportOnly, bool markAutoload, std::vector<ProjectNotice>* notices);
    void own(const QStringList& paths);
    void tell(const std::vector<ProjectNotice>& notices);

    std::mutex saveLock_;
    QSet<QString> owned_;  // absolute paths of the files loaded or written
    Notify notify_;
};
