#pragma once

#include "app/DumpDiff.h"

#include <QAbstractTableModel>
#include <QByteArray>

// Two dumps side by side as rows of 16 bytes in hex: the offset of the row's
// first byte, then the 16 bytes of the first dump, an empty column between
// the two, then the same 16 of the second. A byte that differs from its
// counterpart, or has none, is marked (bold, on a red ground). Window thread.
class TDumpCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int BytesPerRow = 16;
    static constexpr int OffsetColumn = 0;
    static constexpr int FirstColumnA = 1;
    static constexpr int GapColumn = FirstColumnA + BytesPerRow;
    static constexpr int FirstColumnB = GapColumn + 1;
    static constexpr int ColumnCount = FirstColumnB + BytesPerRow;

    TDumpCompareModel(QByteArray a, QByteArray b, QObject* parent = nullptr);

    const TDumpDiff& Diff() const { return diff_; }
    // The cell of the first dump's byte at Offset, and the offset a cell of
    // either dump shows; -1 for the offset and the gap columns.
    QModelIndex IndexOf(std::size_t offset) const;
    qsizetype OffsetOf(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // The byte of dump at offset, if it has one there.
    static std::optional<unsigned char> ByteAt(const QByteArray& dump, qsizetype offset);

    QByteArray a_;
    QByteArray b_;
    TDumpDiff diff_;
};
