/*
 * Saves the task list as a project list plus one JRP tag file for each task that has tags of its
 * own, and loads such a list back. save copies the tasks while the caller still holds the state
 * lock, then takes saveLock_ and only then releases the state lock. write stages the tag files and
 * then the list, commits them, and gathers notices that tell sends out once saveLock_ is free.
 * owned_ keeps the absolute paths this run loaded or wrote. With it, a save that sets the autoload
 * flag puts aside a list it does not own, and discard deletes only owned files.
 */
#include "creator/core/tasks/xProjectStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/xSettings.h"
#include "creator/core/tasks/xTaskList.h"

namespace {

// Only tasks in these states go into a snapshot taken with exportOnly.
bool ExportedState(int state) { return state == TASK_WAITING || state == TASK_PAUSED || state == TASK_STOPPED; }

// A copy of one task's saved fields, so the files can be written after both the task list's lock
// and the state lock are released.
struct ProjectEntry {
    QString sourcePath;
    QString hash;
    QString filmName;
    std::vector<lumo::JrpTagRecord> tags;
};

// Moves the project's JRP files in folder aside but for those kept
// (absolute paths); what was moved where.
QStringList MoveTagFilesAside(const QString& folder, const QStringList& kept) {
    QStringList moved;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        // Paths are made absolute to compare with kept. Every file in the folder that is not in
        // kept goes to lumo::MoveAside, and only the files it reports as moved are listed.
        const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        QString movedTo;
        if (!kept.contains(path) && lumo::MoveAside(path, folder, &movedTo))
            moved.push_back(path + QStringLiteral(" moved to ") + movedTo);
    }
    return moved;
}

// Copies the tasks in row order inside forEachRow, so the task list's lock is held for the whole
// copy. Embedded clips are skipped; only a task's own clips become tag records.
std::vector<ProjectEntry> Snapshot(const xTaskList& tasks, bool exportOnly) {
    std::vector<ProjectEntry> entries;
    tasks.forEachRow([&](const xTaskItem& task) {
        if (exportOnly && !ExportedState(task.getState())) return;
        ProjectEntry entry;
        entry.sourcePath = task.getSourcePath();
        entry.hash = task.getHash();
        entry.filmName = task.getFilmName();
        std::vector<std::shared_ptr<xClip>> own;
        task.getOwnClips(own);
        for (const auto& clip : own) entry.tags.push_back(lumo::JrpRecordOf(*clip));
        entries.push_back(std::move(entry));
    });
    return entries;
}

}  // namespace

// Notices are sent only after write returns, so the notify callback never runs under saveLock_.
bool xProjectStore::save(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
                         bool exportOnly, bool markAutoload) {
    std::vector<ProjectNotice> notices;
    const bool saved = write(std::move(state), tasks, folder, exportOnly, markAutoload, &notices);
    tell(notices);
    return saved;
}

bool xProjectStore::write(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
                          bool exportOnly, bool markAutoload, std::vector<ProjectNotice>* notices) {
    // The copy is taken while `state` is held, and saveLock_ is taken before `state` is released,
    // so saves write in the order of their copies.
    const std::vector<ProjectEntry> entries = Snapshot(tasks, exportOnly);
    std::lock_guard<std::mutex> save(saveLock_);
    state.unlock();
    // Logs the reason, records a NotSaved notice naming the folder, and returns false, so each
    // failure can return it at once.
    const auto notSaved = [&](const QString& why) {
        qWarning().noquote() << "project not saved:" << why;
        notices->push_back({ProjectNotice::NotSaved, QString(), folder, why});
        return false;
    };

    // The isDir check refuses a path that exists but is not a directory.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return notSaved(QStringLiteral("the folder cannot be created"));
    // The window lives with its autoload flag clear: it did not load a project at start.
    const bool unloadedRun = markAutoload && lumo::autoloadWanted();
    // Only on this path is config.ini marked for autoload. A failed sync adds a notice but does
    // not stop the save.
    if (unloadedRun) {
        const QString configIni = lumo::projectPaths().configIni;
        xSettings settings(configIni);
        settings.setAutoload(true);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            notices->push_back({ProjectNotice::SettingsNotSaved, QString(), configIni, QString()});
    }

    // Sources the list cannot hold are dropped. kept and sources stay aligned by index, so
    // names[i] belongs to kept[i].
    std::vector<const ProjectEntry*> kept;
    QStringList sources;
    for (const ProjectEntry& entry : entries) {
        if (!lumo::ProjectListCanHold(entry.sourcePath)) {
            qWarning() << "a source path with a line break is left out of the project:" << entry.sourcePath;
            continue;
        }
        kept.push_back(&entry);
        sources.push_back(entry.sourcePath);
    }
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QString listPath = absolute + '/' + lumo::kProjectListName;
    // A project there that this run neither loaded nor wrote is kept aside
    // with its tag files, not replaced.
    if (struct stat info{};
        unloadedRun && !owned_.contains(listPath) && ::lstat(QFile::encodeName(listPath).constData(), &info) == 0) {
        // Reached on an autoload-marking save when something exists at the list path (lstat also
        // sees a dangling link) that owned_ does not hold. With an empty kept, every file in the
        // folder is offered for moving, and a failed move of the list stops the save.
        QString movedTo;
        if (!lumo::MoveListAside(listPath, &movedTo)) return notSaved(lumo::ErrorText(errno));
        MoveTagFilesAside(absolute, QStringList());
        notices->push_back({ProjectNotice::UnloadedSetAside, QString(), listPath, movedTo});
    }
    // The tag files of the save this one replaces go once it is in place.
    QStringList replaced;
    {
        // whole and ignored are not checked here: the tag files of whatever entries were read are
        // taken as the ones being replaced.
        std::vector<lumo::ProjectListEntry> saved;
        bool whole = true;
        QStringList ignored;
        if (QFileInfo::exists(listPath)) lumo::ReadProjectList(listPath, &saved, &whole, &ignored);
        for (const auto& entry : saved)
            if (!entry.tagFile.isEmpty()) replaced.push_back(entry.tagFile);
    }
    const quint64 generation = lumo::NextSaveGeneration(absolute, replaced);
    const QStringList names = lumo::JrpFileNames(sources, generation);
    lumo::StagedFiles files;
    QStringList written;
    QByteArray list;
    QString error;
    // Each kept source gives two CRLF lines: the source, then its tag file path or nothing. For
    // example, a task with tags writes "src\r\npath\r\n", and one without writes "src\r\n\r\n".
    for (size_t i = 0; i < kept.size(); ++i) {
        const ProjectEntry& entry = *kept[i];
        list += entry.sourcePath.toUtf8() + "\r\n";
        if (!entry.tags.empty()) {
            const QString path = absolute + '/' + names[qsizetype(i)];
            // A file that would not read back whole is not written: the save
            // before this one stays.
            QByteArray document;
            // One document over the limits fails the whole save, not just this entry.
            if (!lumo::JrpDocumentWithinLimits(entry.hash, entry.filmName, entry.tags, &document, &error))
                return notSaved(entry.sourcePath + QStringLiteral(": ") + error);
            if (!files.stage(path, document, &error)) return notSaved(lumo::ErrorText(files.errorCode()));
            list += path.toUtf8();
            written.push_back(path);
        }
        list += "\r\n";
    }
    // The list last: its rename commits the save.
    if (!files.stage(listPath, list, &error) || !files.commit(&error))
        return notSaved(lumo::ErrorText(files.errorCode()));
    // Replaced tag files are removed only after the commit has put the new list in place.
    lumo::RemoveReplacedTagFiles(absolute, generation, replaced, written);
    lumo::RemoveStaleTemporaries(absolute);
    // Owning the new list lets the next autoload-marking save replace it, and lets discard delete
    // it.
    owned_.insert(listPath);
    for (const QString& path : written) owned_.insert(path);
    return true;
}

// Paths are stored absolute, the same form that write and discard compare against.
void xProjectStore::own(const QStringList& paths) {
    std::lock_guard<std::mutex> guard(saveLock_);
    for (const QString& path : paths) owned_.insert(QFileInfo(path).absoluteFilePath());
}

void xProjectStore::tell(const std::vector<ProjectNotice>& notices) {
    Notify notify;
    {
        std::lock_guard<std::mutex> guard(saveLock_);
        // notify_ is copied under the lock and called without it, so a callback may call setNotify
        // or save without deadlocking on this non-recursive mutex.
        notify = notify_;
    }
    if (notify)
        for (const ProjectNotice& notice : notices) notify(notice);
}

void xProjectStore::setNotify(Notify notify) {
    std::lock_guard<std::mutex> guard(saveLock_);
    notify_ = std::move(notify);
}

// Only owned paths whose parent is the folder are handled. Of those, only the list and the files
// IsProjectTagFile accepts are unlinked, but all of them leave owned_, and the unlink result is
// ignored.
void xProjectStore::discard(const QString& folder) {
    std::lock_guard<std::mutex> guard(saveLock_);
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QString listPath = absolute + '/' + lumo::kProjectListName;
    for (auto it = owned_.begin(); it != owned_.end();) {
        const QFileInfo file(*it);
        if (file.absolutePath() != absolute) {
            ++it;
            continue;
        }
        if (*it == listPath || lumo::IsProjectTagFile(*it, absolute)) ::unlink(QFile::encodeName(*it).constData());
        it = owned_.erase(it);
    }
    lumo::RemoveStaleTemporaries(absolute);
}

bool xProjectStore::load(const QString& folder, QStringList* problems, const AddSource& add, const AttachTags& attach,
                         const Listed& listed) {
    QStringList ignored;
    // problems may be null; a local list then takes the messages.
    if (!problems) problems = &ignored;
    const QString listPath = QFileInfo(folder + '/' + lumo::kProjectListName).absoluteFilePath();
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = true;
    const bool read = lumo::ReadProjectList(listPath, &entries, &whole, problems);
    // A list that is there but cannot be read whole is kept aside, never
    // overwritten by what this run saves.
    struct stat info {};
    // A list that was read is damaged when it was not read whole. A list that was not read is
    // damaged only if something exists at its path, so a missing list is not damaged.
    bool damaged = read ? !whole : ::lstat(QFile::encodeName(listPath).constData(), &info) == 0;
    QStringList sources;
    // Absolute source paths, so that a listed source is never moved aside as if it were a broken
    // tag file.
    for (const auto& entry : entries) sources.push_back(QFileInfo(entry.source).absoluteFilePath());
    if (listed) listed(entries);

    std::vector<ProjectNotice> notices;
    QStringList loaded;
    QString error;
    for (const auto& [source, tagFile] : entries) {
        // A NUL character marks the whole list damaged, and that entry is skipped.
        if (source.contains(QChar(0)) || tagFile.contains(QChar(0))) {
            problems->push_back(listPath + QStringLiteral(": a line holds a NUL character"));
            damaged = true;
            continue;
        }
        int id = -1;
        // A refused source only adds a problem. It does not mark the list damaged or make load
        // return false.
        if (const QString refusal = add(source, &id); !refusal.isEmpty()) {
            problems->push_back(source + QStringLiteral(": left out, ") + refusal);
            continue;
        }
        // A source with no tag file stays added without tags.
        if (tagFile.isEmpty()) continue;
        lumo::JrpContent content;
        // The task remains added even though its tags failed to load. The notice's detail is empty
        // when nothing was moved, and load will return false.
        if (!lumo::ReadJrp(tagFile, id, &content, &error)) {
            problems->push_back(error);
            // Only a JRP file of the project moves aside, never a listed source.
            QString movedTo;
            if (!sources.contains(QFileInfo(tagFile).absoluteFilePath()) && lumo::MoveAside(tagFile, folder, &movedTo))
                problems->push_back(tagFile + QStringLiteral(" moved to ") + movedTo);
            notices.push_back({ProjectNotice::TagFileSetAside, source, tagFile, movedTo});
            whole = false;
            continue;
        }
        // Tag files read successfully are protected from MoveTagFilesAside and become owned.
        loaded.push_back(QFileInfo(tagFile).absoluteFilePath());
        attach(id, content);
    }
    // The ListSetAside notice is sent even if the move fails, with an empty detail.
    if (damaged) {
        QString movedTo;
        if (lumo::MoveListAside(listPath, &movedTo)) {
            problems->push_back(listPath + QStringLiteral(" moved to ") + movedTo);
            // The tag files it may name go aside with it, but for those read.
            *problems += MoveTagFilesAside(folder, loaded);
        }
        notices.push_back({ProjectNotice::ListSetAside, QString(), listPath, movedTo});
        whole = false;
    } else if (read) {
        // Only a list that was read whole becomes owned, so a later save may replace it.
        loaded.push_back(listPath);
    }
    own(loaded);
    tell(notices);
    return read && whole;
}
