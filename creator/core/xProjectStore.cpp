/*
 * Saves the task list as a project folder and reads one back. A save first copies each task's
 * source path, hash, film name and own clips into ProjectEntry values while the caller still holds
 * the state lock, then takes saveLock_ and lets the state lock go, so all file work runs with the
 * task list unlocked. One tag file is staged for each kept task that has tags, the list is staged
 * last, and the tag files of the save being replaced are removed only after the commit succeeds. A
 * load reads the list, adds each source through the AddSource callback and passes the content of
 * its tag file to AttachTags.
 */
#include "creator/core/xProjectStore.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "creator/core/ProjectFiles.h"
#include "creator/core/xTaskList.h"

namespace {

// With exportOnly, a task in any other state is left out of the export.
bool ExportedState(int state) { return state == TASK_WAITING || state == TASK_PAUSED || state == TASK_STOPPED; }

// The list separates its lines with CRLF, so a path that contains either character would be split
// across lines and read back as different entries.
bool HasLineBreak(const QString& text) { return text.contains('\n') || text.contains('\r'); }

struct ProjectEntry {
    QString sourcePath;
    QString hash;
    QString filmName;
    std::vector<lumo::JrpTagRecord> tags;
};

// Runs under the caller's state lock. Only the task's own clips are recorded, and every value is
// copied, so the writing that follows needs no access to the task list.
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

bool xProjectStore::save(std::unique_lock<std::recursive_mutex> state, const xTaskList& tasks, const QString& folder,
                         bool exportOnly, bool markAutoload) {
    const std::vector<ProjectEntry> entries = Snapshot(tasks, exportOnly);
    // saveLock_ is taken before the state lock is released. A save that copies later therefore
    // waits here, and saves reach the disk in the order their copies were taken.
    std::lock_guard<std::mutex> save(saveLock_);
    state.unlock();

    // mkpath also succeeds when the folder already exists. The isDir check rejects a path that
    // names something other than a folder.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        qWarning() << "project folder" << folder << "cannot be created";
        return false;
    }
    // The autoload flag is written before any project file, so it is set even when the save fails
    // further down.
    if (markAutoload && lumo::autoloadWanted()) {
        QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
        settings.setValue(QStringLiteral("autoload"), true);
        settings.sync();
    }

    std::vector<const ProjectEntry*> kept;
    QStringList sources;
    for (const ProjectEntry& entry : entries) {
        // A skipped entry goes into neither kept nor sources. The two therefore stay
        // index-aligned, and names[i] below belongs to kept[i].
        if (HasLineBreak(entry.sourcePath)) {
            qWarning() << "a source path with a line break is left out of the project:" << entry.sourcePath;
            continue;
        }
        kept.push_back(&entry);
        sources.push_back(entry.sourcePath);
    }
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QString listPath = absolute + '/' + lumo::kProjectListName;
    // The tag files of the save this one replaces go once it is in place.
    QStringList replaced;
    {
        std::vector<lumo::ProjectListEntry> saved;
        bool whole = true;
        QStringList ignored;
        // Only the tag files named by the previous list are collected. Its result and its problems
        // are not consulted, so a list that cannot be read only leaves fewer files to remove.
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
    for (size_t i = 0; i < kept.size(); ++i) {
        const ProjectEntry& entry = *kept[i];
        // Each task takes two CRLF-ended lines: its source, then its tag file path. The second
        // line is empty when the task has no tags, so a task without tags gives "path\r\n\r\n".
        list += entry.sourcePath.toUtf8() + "\r\n";
        if (!entry.tags.empty()) {
            const QString path = absolute + '/' + names[qsizetype(i)];
            // A file that would not read back whole is not written: the save
            // before this one stays.
            QByteArray document;
            if (!lumo::JrpDocumentWithinLimits(entry.hash, entry.filmName, entry.tags, &document, &error)) {
                qWarning().noquote() << "project not saved:" << entry.sourcePath << error;
                return false;
            }
            if (!files.stage(path, document, &error)) {
                qWarning() << "project not saved:" << error;
                return false;
            }
            list += path.toUtf8();
            written.push_back(path);
        }
        list += "\r\n";
    }
    // The list last: its rename commits the save.
    if (!files.stage(listPath, list, &error) || !files.commit(&error)) {
        qWarning() << "project not saved:" << error;
        return false;
    }
    lumo::RemoveReplacedTagFiles(absolute, generation, replaced, written);
    lumo::RemoveStaleTemporaries(absolute);
    return true;
}

// problems may be null; reports then go to a local list that is thrown away.
bool xProjectStore::load(const QString& folder, QStringList* problems, const AddSource& add, const AttachTags& attach) {
    QStringList ignored;
    if (!problems) problems = &ignored;
    const QString listPath = folder + '/' + lumo::kProjectListName;
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = true;
    if (!lumo::ReadProjectList(listPath, &entries, &whole, problems)) return false;
    QStringList sources;
    // Absolute paths of every listed source. The move-aside check below uses them so that a tag
    // line naming a source file never moves that file.
    for (const auto& entry : entries) sources.push_back(QFileInfo(entry.source).absoluteFilePath());

    QString error;
    for (const auto& [source, tagFile] : entries) {
        // A line with a NUL is skipped and marks the load as incomplete.
        if (source.contains(QChar(0)) || tagFile.contains(QChar(0))) {
            problems->push_back(listPath + QStringLiteral(": a line holds a NUL character"));
            whole = false;
            continue;
        }
        int id = -1;
        // A refused source is reported but does not make the result false; its tag file is not
        // read.
        if (const QString refusal = add(source, &id); !refusal.isEmpty()) {
            problems->push_back(source + QStringLiteral(": left out, ") + refusal);
            continue;
        }
        // An empty second line means the task was saved without tags.
        if (tagFile.isEmpty()) continue;
        lumo::JrpContent content;
        if (!lumo::ReadJrp(tagFile, id, &content, &error)) {
            problems->push_back(error);
            // Only a JRP file of the project moves aside, never a listed source.
            QString movedTo;
            if (!sources.contains(QFileInfo(tagFile).absoluteFilePath()) && lumo::MoveAside(tagFile, folder, &movedTo))
                problems->push_back(tagFile + QStringLiteral(" moved to ") + movedTo);
            whole = false;
            continue;
        }
        attach(id, content);
    }
    // False only for a NUL line or an unreadable tag file. Refused sources alone still give true.
    return whole;
}
