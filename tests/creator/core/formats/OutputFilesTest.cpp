// The head of converted files and the record of the outputs being written:
// what a start after a killed run removes, and what it leaves alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "JRFFormat.h"
#include "creator/core/formats/OutputFiles.h"
#include "platform/ByteOrder.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using lumo::OutputHead;

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// Truncates first and asserts that the whole buffer was written; a failed assertion returns from
// this helper only.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A whole JRF and, from it, the forms a file of a run can have on disk.
struct Forms {
    QTemporaryDir dir;
    QByteArray whole;
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    Forms() {
        // The whole file comes from WriteLongTagFile, and every other form is derived from its
        // bytes.
        lumo::test::WriteLongTagFile(path("whole.JRF").toStdString(), {});
        whole = Bytes(path("whole.JRF"));
        // The head as the writer leaves it until the file is finished.
        QByteArray unfinished = whole;
        auto* entry = reinterpret_cast<uint8_t*>(unfinished.data()) + lumo::jrf::head::kEntry;
        // Marks the head entry as unfinished and sets its position to zero, both big-endian, then
        // keeps only the first half of the file.
        lumo::PutBE16(entry + lumo::jrf::entry::kFlags, lumo::jrf::kHeadEntryFlagsUnfinished);
        lumo::PutBE64(entry + lumo::jrf::entry::kPosition, 0);
        Put(path("unfinished.JRF"), unfinished.left(unfinished.size() / 2));
        // These forms must not count as unfinished: one byte short of whole, one byte short of the
        // head, empty, foreign bytes, a symlink to the unfinished file, and a folder.
        Put(path("cut.JRF"), whole.left(whole.size() - 1));
        Put(path("short.JRF"), whole.left(lumo::jrf::kHeadSize - 1));
        Put(path("empty.JRF"), QByteArray());
        Put(path("other.JRF"), QByteArray(4096, 'x'));
        QFile::link(path("unfinished.JRF"), path("link.JRF"));
        QDir().mkpath(path("folder.JRF"));
    }
};

TEST(OutputHead, TellsWholeUnfinishedAndAnythingElse) {
    const Forms forms;
    // The whole file must be longer than its head, so short.JRF ends inside the head while cut.JRF
    // does not.
    ASSERT_GT(forms.whole.size(), int(lumo::jrf::kHeadSize));
    const struct {
        const char* name;
        OutputHead head;
    } cases[] = {
        {"whole.JRF", OutputHead::Whole},   {"unfinished.JRF", OutputHead::Unfinished},
        {"cut.JRF", OutputHead::Other},     {"short.JRF", OutputHead::Other},
        {"empty.JRF", OutputHead::Other},   {"other.JRF", OutputHead::Other},
        {"link.JRF", OutputHead::Other},    {"folder.JRF", OutputHead::Other},
        {"missing.JRF", OutputHead::Other},
    };
    // Only the untouched file is Whole and only the half-written one is Unfinished; dropping a
    // single end byte already gives Other, and so does a symlink to the unfinished file.
    for (const auto& c : cases) EXPECT_EQ(lumo::ReadOutputHead(forms.path(c.name)), c.head) << c.name;
}

TEST(OutputsRecord, TheNextStartRemovesOnlyUnfinishedRecordedOutputs) {
    const Forms forms;
    // The record sits in a subfolder that does not exist yet.
    const QString record = forms.path("project/converting.lst");
    // The same forms unrecorded stay as well.
    Put(forms.path("unrecorded.JRF"), Bytes(forms.path("unfinished.JRF")));
    QStringList listed;
    for (const char* name : {"whole.JRF", "unfinished.JRF", "cut.JRF", "empty.JRF", "other.JRF", "link.JRF",
                             "folder.JRF", "missing.JRF", "name\twith tab.JRF"})
        listed << forms.path(name);
    QString error;
    ASSERT_TRUE(lumo::WriteOutputsRecord(record, listed, &error)) << error.toStdString();
    EXPECT_EQ(lumo::ReadOutputsRecord(record), listed);

    const QStringList removed = lumo::RemoveUnfinishedOutputs(record);
    // The unfinished and empty files are removed, in record order; the empty one counts here even
    // though ReadOutputHead calls it Other.
    EXPECT_EQ(removed, (QStringList{forms.path("unfinished.JRF"), forms.path("empty.JRF")}));
    // The record itself is deleted once it has been processed.
    EXPECT_FALSE(QFileInfo::exists(record));
    for (const char* kept : {"whole.JRF", "cut.JRF", "other.JRF", "folder.JRF", "unrecorded.JRF"})
        EXPECT_TRUE(QFileInfo::exists(forms.path(kept))) << kept;
    // The symlink stays, even though its target has been removed.
    EXPECT_TRUE(QFileInfo(forms.path("link.JRF")).isSymLink());
    // The whole file is left byte for byte as it was.
    EXPECT_EQ(Bytes(forms.path("whole.JRF")), forms.whole);
    // Nothing recorded: nothing happens.
    EXPECT_TRUE(lumo::RemoveUnfinishedOutputs(record).isEmpty());
}

}  // namespace
