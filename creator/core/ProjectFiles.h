#pragma once
// Where the project and the settings live, and the file primitives the
// project and the JRP files are read and written with. Stateless apart from
// the autoload query; any thread may call these.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace lumo {

inline const QString kProgramName = QStringLiteral("JRFCreator");
inline const QString kProjectListName = QStringLiteral("jrp.prj");

struct ProjectPaths {
    QString folder;     // $XDG_DATA_HOME/JRFCreator/jrp
    QString configIni;  // $XDG_CONFIG_HOME/JRFCreator/config.ini
};
ProjectPaths projectPaths();

// The autosave sets "autoload" in config.ini when this answers true: the
// main window installs it (true while it exists with its own flag clear).
// Called on the saving thread; the query must be safe there.
void setAutoloadQuery(std::function<bool()> query);
bool autoloadWanted();

// Reads a regular file of at most maxBytes. A FIFO, a device or a folder is
// refused without blocking. False with a message on any failure.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error);
// Up to count bytes from the start of a regular file.
bool ReadRegularFileHead(const QString& path, qint64 count, QByteArray* bytes, QString* error);

// Files written beside their targets and renamed over them only when every
// one of them was written in full and flushed to disk: a failure leaves each
// target as it was. Not thread-safe; one per save.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles();  // removes what was not committed

    // Writes bytes to a temporary file next to target.
    bool stage(const QString& target, const QByteArray& bytes, QString* error);
    // Renames every staged file over its target, in staging order.
    bool commit(QString* error);

private:
    struct Entry {
        QString temporary;
        QString target;
    };
    std::vector<Entry> entries_;
};

// One file replaced whole.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error);

// A JRP file name for each source path: the file name with ".jrp"; names that
// more than one source would get carry a digest of the full path as well.
QStringList JrpFileNames(const QStringList& sourcePaths);

// Moves a file inside folder aside as "<name>.bad". False when it is not a
// regular file in that folder or the rename fails.
bool MoveAside(const QString& path, const QString& folder, QString* movedTo);

}  // namespace lumo
