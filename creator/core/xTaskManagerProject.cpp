// The project list of xTaskManager: autosave, export and reload.
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "creator/core/JrpFile.h"
#include "creator/core/ProjectFiles.h"
#include "creator/core/xTaskManager.h"

namespace {

constexpr qint64 kMaxListBytes = 64 << 20;

bool ExportedState(int state) { return state == TASK_WAITING || state == TASK_PAUSED || state == TASK_STOPPED; }

bool HasLineBreak(const QString& text) { return text.contains('\n') || text.contains('\r'); }

}  // namespace

struct xTaskManager::ProjectEntry {
    QString sourcePath;
    QString hash;
    QString filmName;
    std::vector<lumo::JrpTagRecord> tags;
};

std::vector<xTaskManager::ProjectEntry> xTaskManager::projectSnapshot(bool exportOnly) const {
    std::vector<ProjectEntry> entries;
    std::lock_guard<std::mutex> list(listLock_);
    for (const auto& task : tasks_.get<TASK_BY_ROW>()) {
        if (exportOnly && !ExportedState(task->getState())) continue;
        ProjectEntry entry;
        entry.sourcePath = task->getSourcePath();
        entry.hash = task->getHash();
        entry.filmName = task->getFilmName();
        std::vector<std::shared_ptr<xClip>> own;
        task->getOwnClips(own);
        for (const auto& clip : own) entry.tags.push_back(lumo::JrpRecordOf(*clip));
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool xTaskManager::writeProject(const QString& folder, bool exportOnly, bool markAutoload) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    const std::vector<ProjectEntry> entries = projectSnapshot(exportOnly);
    std::lock_guard<std::mutex> save(saveLock_);
    guard.unlock();

    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        qWarning() << "project folder" << folder << "cannot be created";
        return false;
    }
    if (markAutoload && lumo::autoloadWanted()) {
        QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
        settings.setValue(QStringLiteral("autoload"), true);
        settings.sync();
    }

    std::vector<const ProjectEntry*> kept;
    QStringList sources;
    for (const ProjectEntry& entry : entries) {
        if (HasLineBreak(entry.sourcePath)) {
            qWarning() << "a source path with a line break is left out of the project:" << entry.sourcePath;
            continue;
        }
        kept.push_back(&entry);
        sources.push_back(entry.sourcePath);
    }
    const QStringList names = lumo::JrpFileNames(sources);
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    lumo::StagedFiles files;
    QByteArray list;
    QString error;
    for (size_t i = 0; i < kept.size(); ++i) {
        const ProjectEntry& entry = *kept[i];
        list += entry.sourcePath.toUtf8() + "\r\n";
        if (!entry.tags.empty()) {
            const QString path = absolute + '/' + names[qsizetype(i)];
            if (!files.stage(path, lumo::JrpDocument(entry.hash, entry.filmName, entry.tags), &error)) {
                qWarning() << "project not saved:" << error;
                return false;
            }
            list += path.toUtf8();
        }
        list += "\r\n";
    }
    if (!files.stage(absolute + '/' + lumo::kProjectListName, list, &error) || !files.commit(&error)) {
        qWarning() << "project not saved:" << error;
        return false;
    }
    lumo::RemoveStaleTemporaries(absolute);
    return true;
}

bool xTaskManager::saveProject() { return writeProject(lumo::projectPaths().folder, false, true); }

bool xTaskManager::exportProject(const QString& folder) { return writeProject(folder, true, false); }

bool xTaskManager::loadProject(const QString& folder, QStringList* problems) {
    QStringList ignored;
    if (!problems) problems = &ignored;
    const QString listPath = folder + '/' + lumo::kProjectListName;
    QByteArray bytes;
    QString error;
    if (!lumo::ReadRegularFile(listPath, kMaxListBytes, &bytes, &error)) {
        problems->push_back(error);
        return false;
    }
    // Only lines ended by a line feed stand; a cut-off last line is dropped.
    QList<QByteArray> lines = bytes.split('\n');
    const QByteArray torn = lines.takeLast();
    bool whole = true;
    if (!torn.isEmpty()) {
        problems->push_back(listPath + QStringLiteral(": the last line is cut off"));
        whole = false;
    }
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);

    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QString source = QString::fromUtf8(lines[i]);
        if (source.isEmpty()) break;
        if (i + 1 >= lines.size()) {
            problems->push_back(listPath + QStringLiteral(": no tag file line for ") + source);
            whole = false;
            break;
        }
        const QString tagFile = QString::fromUtf8(lines[i + 1]);
        int id = -1;
        if (addTask(source, &id, false) != kAdded) continue;
        if (tagFile.isEmpty()) continue;
        lumo::JrpContent content;
        if (!lumo::ReadJrp(tagFile, id, &content, &error)) {
            problems->push_back(error);
            QString movedTo;
            if (lumo::MoveAside(tagFile, folder, &movedTo))
                problems->push_back(tagFile + QStringLiteral(" moved to ") + movedTo);
            whole = false;
            continue;
        }
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const auto task = findTask(id);
        if (!task) continue;
        if (content.hash) task->setHash(*content.hash);
        if (content.filmName) task->setFilmName(*content.filmName);
        for (const auto& clip : content.tags) {
            clip->setTaskItem(task);
            if (task->insertClip(clip)) emit sig_addTaskClip(id, clip->getClipId());
        }
    }
    return whole;
}
