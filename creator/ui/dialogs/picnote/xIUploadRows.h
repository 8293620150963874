#pragma once
// What the upload table's cell painter asks of the model it paints: column 0
// of a row carries the tag's clip id (kClipIdRole, -1 for an empty row) and
// the row's checked state (kCheckedRole), and the model gives the tag of a
// clip id. The upload table's model (xUploadTableModel) implements it; the
// cell painter (xTableItemDelegate) calls it. GUI thread only.
#include <Qt>

#include <memory>

class xClip;

class xIUploadRows {
public:
    static constexpr int kClipIdRole = Qt::UserRole + 1;
    static constexpr int kCheckedRole = Qt::UserRole + 2;

    // The shown tag with that clip id; null when none.
    virtual std::shared_ptr<xClip> tagById(int clipId) const = 0;

protected:
    ~xIUploadRows() = default;
};
