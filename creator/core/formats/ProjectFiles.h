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
    // Renames every staged file over its target, in staging order; the
    // renames before the last are on disk before the last one is made.
    bool commit(QString* error);
    // The errno of the last failure, 0 before one.
    int errorCode() const { return errorCode_; }

private:
    struct Entry {
        QString temporary;
        QString target;
    };
    std::vector<Entry> entries_;
    int errorCode_ = 0;
};

// Removes temporaries that a save killed part way left in folder.
void RemoveStaleTemporaries(const QString& folder);

// One file replaced whole.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error);

// A JRP file name for each source path: the file name with ".jrp"; names that
// more than one source would get carry a digest of the full path as well.
// A save generation above 0 goes before ".jrp" as ".g<generation>".
QStringList JrpFileNames(const QStringList& sourcePaths, quint64 generation = 0);

// One save: the JRP files get names of a generation of their own and the
// list is renamed into place last, the one commit point; the files of other
// generations go after it. A kill at any moment leaves the folder holding
// one whole save, old or new.
quint64 NextSaveGeneration(const QString& folder, const QStringList& listedTagFiles);
// After the commit: removes the JRP files of other generations and the tag
// files the replaced list named inside folder that the new one does not.
void RemoveReplacedTagFiles(const QString& folder, quint64 generation, const QStringList& replaced,
                            const QStringList& kept);

// Whether jrp.prj can hold the path as one line: no line break in it.
bool ProjectListCanHold(const QString& path);

// One source line and its tag file line.
struct ProjectListEntry {
    QString source;
    QString tagFile;
};
// Reads jrp.prj: the pairs whose two lines are whole. False when it cannot
// be read; problems names what was left out (a cut-off or unpaired line).
// A file that is not UTF-8 text gives no pairs; whole is false.
bool ReadProjectList(const QString& listPath, std::vector<ProjectListEntry>* entries, bool* whole,
                     QStringList* problems);

// A file the project writes as a JRP: a regular file (no link) directly in
// folder, not hidden, named "*.jrp", that begins as an XML document.
bool IsProjectTagFile(const QString& path, const QString& folder);
// Moves a JRP file of the project aside as "<name>.bad" ("<name>.<n>.bad"
// when that is taken). False when it is not one (IsProjectTagFile) or the
// rename fails.
bool MoveAside(const QString& path, const QString& folder, QString* movedTo);
// The same for the project list, which need not be a regular file.
bool MoveListAside(const QString& listPath, QString* movedTo);
// Whether a file can be written in path's folder (made when missing) and
// renamed over path, as settings and saves are.
bool CanReplace(const QString& path);
// The text of an errno value.
QString ErrorText(int error);

}  // namespace lumo
