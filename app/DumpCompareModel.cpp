/*
 * Translates between byte offsets and table cells, and renders the cells. The constructor takes
 * both dumps and compares them once; nothing changes them afterwards, so the model never has to
 * signal a change. For a byte cell, data() gets the offset from OffsetOf, the byte from ByteAt and
 * the marking from the diff. Columns run 0 for the offset, 1 to 16, 17 for the gap, and 18 to 33.
 */
#include "app/DumpCompareModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace {

const QColor DifferenceGround{255, 200, 200};
constexpr int HexDigits = 2;
constexpr int OffsetDigits = 4; // the largest dump's last row starts at 80E0
constexpr int Hex = 16;

std::span<const char> Span(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

// Members are initialized in declaration order, so diff_ must stay declared after a_ and b_: it
// reads their bytes, the parameters having been moved from.
TDumpCompareModel::TDumpCompareModel(QByteArray a, QByteArray b, QObject* parent)
    : QAbstractTableModel(parent), a_(std::move(a)), b_(std::move(b)), diff_(Span(a_), Span(b_)) {}

// Rounds up to whole rows of the longer dump: 16 bytes give 1 row, 17 give 2, none give 0. A valid
// parent has no rows, as a table's cells have no children.
int TDumpCompareModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    const qsizetype longest = std::max(a_.size(), b_.size());
    return static_cast<int>((longest + BytesPerRow - 1) / BytesPerRow);
}

int TDumpCompareModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Offset 35 is row 2, column 1 + 3 = 4. An offset beyond the last row gives an invalid index.
QModelIndex TDumpCompareModel::IndexOf(std::size_t offset) const {
    return index(static_cast<int>(offset / BytesPerRow),
                 FirstColumnA + static_cast<int>(offset % BytesPerRow));
}

// The inverse for both halves: row 2 with column 4 or 21 gives 2 * 16 + 3 = 35. In the last row
// the result can lie past the end of both dumps, which ByteAt answers with no value.
qsizetype TDumpCompareModel::OffsetOf(const QModelIndex& index) const {
    if (!index.isValid() || index.column() == OffsetColumn || index.column() == GapColumn)
        return -1;
    const int inRow = index.column() - (index.column() < GapColumn ? FirstColumnA : FirstColumnB);
    return static_cast<qsizetype>(index.row()) * BytesPerRow + inRow;
}

std::optional<unsigned char> TDumpCompareModel::ByteAt(const QByteArray& dump, qsizetype offset) {
    if (offset < 0 || offset >= dump.size())
        return std::nullopt;
    // Where char is signed, F7 would otherwise turn negative and not print as two digits.
    return static_cast<unsigned char>(dump[offset]);
}

QVariant TDumpCompareModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() == GapColumn)
        return {};
    if (index.column() == OffsetColumn) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("%1")
                .arg(index.row() * BytesPerRow, OffsetDigits, Hex, QLatin1Char('0'))
                .toUpper();
        return {};
    }
    const qsizetype offset = OffsetOf(index);
    const bool ofA = index.column() < FirstColumnB;
    const std::optional<unsigned char> byte = ByteAt(ofA ? a_ : b_, offset);
    const bool differs = diff_.Differs(static_cast<std::size_t>(offset));
    switch (role) {
    case Qt::DisplayRole:
        // A missing byte leaves the cell blank, while the roles below can still mark it as
        // differing.
        if (!byte)
            return {};
        return QStringLiteral("%1").arg(*byte, HexDigits, Hex, QLatin1Char('0')).toUpper();
    case Qt::BackgroundRole:
        return differs ? QBrush(DifferenceGround) : QVariant();
    case Qt::FontRole: {
        if (!differs)
            return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: {
        // Names both bytes whichever half the cell is in, for example "Offset 20: F7 / none
        // (differs)", with the offset in decimal.
        const auto shown = [](std::optional<unsigned char> value) {
            return value ? QStringLiteral("%1")
                               .arg(*value, HexDigits, Hex, QLatin1Char('0'))
                               .toUpper()
                         : QStringLiteral("none");
        };
        return QStringLiteral("Offset %1: %2 / %3%4")
            .arg(offset)
            .arg(shown(ByteAt(a_, offset)), shown(ByteAt(b_, offset)),
                 differs ? QStringLiteral(" (differs)") : QString());
    }
    case Qt::TextAlignmentRole:
        return Qt::AlignCenter;
    default:
        return {};
    }
}

QVariant TDumpCompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == OffsetColumn)
        return QStringLiteral("Offset");
    if (section == GapColumn)
        return {};
    // The digit to add to the row's offset: row 0020 under 3 is 0x23, that is 35.
    const int inRow = section - (section < GapColumn ? FirstColumnA : FirstColumnB);
    return QStringLiteral("%1").arg(inRow, 1, Hex).toUpper();
}
