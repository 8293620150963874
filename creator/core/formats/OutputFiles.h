#pragma once
// The converted files of a run as the program finds them on disk: what the
// head of a JRF file says, and the record of the outputs still being
// written, which lets the start after a killed run remove what that run left
// unfinished. Stateless functions; any thread may call them.
#include <QString>
#include <QStringList>

namespace lumo {

// The record's name in the project folder.
inline const QString kOutputsRecordName = QStringLiteral("converting.lst");

enum class OutputHead {
    Whole,       // finished, and as long as its head says
    Unfinished,  // the head written at the start was never rewritten
    Other,       // missing, not a regular file, not a JRF, or cut short
};
// Reads the JRF head of a regular file (never through a link).
OutputHead ReadOutputHead(const QString& path);

// The record of outputs being written: one UTF-8 path a line, replaced whole
// on each change so that a kill leaves the old or the new list.
bool WriteOutputsRecord(const QString& recordPath, const QStringList& outputs, QString* error);
QStringList ReadOutputsRecord(const QString& recordPath);

// For a start after a run that did not end cleanly: removes each recorded
// output that is an unfinished JRF file or still empty, then the record.
// Returns the paths removed.
QStringList RemoveUnfinishedOutputs(const QString& recordPath);

}  // namespace lumo
