#pragma once
// Paints the cells of the Picnote upload table: check box, tag title, film
// name and the upload progress as a rounded bar with its percentage, or
// "Failed". Everything painted is looked up at paint time. GUI thread only.
#include <QItemDelegate>

class xTableItemDelegate : public QItemDelegate {
    Q_OBJECT

public:
    explicit xTableItemDelegate(QWidget* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintProgress(QPainter* painter, const QRect& cell, int progress) const;

    QWidget* parent_;
};
