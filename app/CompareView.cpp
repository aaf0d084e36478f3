/*
 * Builds a dialog that shows two dumps in one table and steps through their differences. The
 * constructor hands the dumps to the model, and the model's diff then supplies the summary text,
 * the enabling of the buttons and the starting cell. No separate position is kept: the table's
 * current cell is the position, so clicking a cell moves the point from which the next search
 * starts. A step reads that cell as an offset, asks the diff for a neighbour and moves there
 * through GoTo.
 */
#include "app/CompareView.h"

#include "app/DumpCompareModel.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int ByteColumnWidth = 26; // px: two hex digits and a margin
constexpr int OffsetColumnWidth = 56;
constexpr int GapColumnWidth = 12;
constexpr int RowMargin = 6;      // px beside the text's own height
constexpr int ScrollBarRoom = 40; // the vertical scroll bar and the frame beside the columns
// Two halves of 16 byte columns: 56 + 12 + 26 * 2 * 16 + 40 = 940 px, so that the columns fit
// without a horizontal scroll bar.
constexpr int TableWidth = OffsetColumnWidth + GapColumnWidth +
                           ByteColumnWidth * 2 * TDumpCompareModel::BytesPerRow + ScrollBarRoom;
constexpr int TableHeight = 420;

QString Bytes(qsizetype count) {
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

} // namespace

TCompareView::TCompareView(const QByteArray& current, const QByteArray& other,
                           const QString& otherName, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CompareView"));
    setWindowTitle(QStringLiteral("Compare"));
    model_ = new TDumpCompareModel(current, other, this);

    auto* sides = new QHBoxLayout;
    auto* currentSide = new QLabel(QStringLiteral("Current dump: %1").arg(Bytes(current.size())));
    auto* otherSide = new QLabel(QStringLiteral("%1: %2").arg(otherName, Bytes(other.size())));
    currentSide->setObjectName(QStringLiteral("currentSide"));
    otherSide->setObjectName(QStringLiteral("otherSide"));
    // Skips the offset column, so that the two captions share the width above the byte columns
    // equally.
    sides->addSpacing(OffsetColumnWidth);
    sides->addWidget(currentSide, 1);
    sides->addWidget(otherSide, 1);

    table = new QTableView;
    table->setObjectName(QStringLiteral("CompareTable"));
    table->setModel(model_);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // Fixed sizes: measuring 2000 rows to fit them would cost more than showing them.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The default size resizes existing columns too, so the two exceptions must follow it; the
    // model must already be set, since a column has to exist before it takes a width.
    table->horizontalHeader()->setDefaultSectionSize(ByteColumnWidth);
    table->setColumnWidth(TDumpCompareModel::OffsetColumn, OffsetColumnWidth);
    table->setColumnWidth(TDumpCompareModel::GapColumn, GapColumnWidth);
    // Taken from the table's font, hence after setFont.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + RowMargin);
    table->setMinimumSize(TableWidth, TableHeight);

    const TDumpDiff& diff = model_->Diff();
    summary = new QLabel;
    summary->setObjectName(QStringLiteral("summary"));
    // First() is dereferenced unchecked below, so it must hold a value whenever Same() is false.
    // The summary gives the offset in decimal, the table in hex: 260 is found in row 0100 under 4.
    if (diff.Same())
        summary->setText(QStringLiteral("The dumps are the same."));
    else
        summary->setText(QStringLiteral("%1 differ; the first at offset %2.")
                             .arg(Bytes(static_cast<qsizetype>(diff.Count())))
                             .arg(*diff.First()));

    previousButton = new QPushButton(QStringLiteral("&Previous difference"));
    previousButton->setObjectName(QStringLiteral("previousButton"));
    nextButton = new QPushButton(QStringLiteral("&Next difference"));
    nextButton->setObjectName(QStringLiteral("nextButton"));
    previousButton->setEnabled(!diff.Same());
    nextButton->setEnabled(!diff.Same());
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then
    // trigger a step.
    previousButton->setAutoDefault(false);
    nextButton->setAutoDefault(false);
    connect(nextButton, &QPushButton::clicked, this, &TCompareView::NextDifference);
    connect(previousButton, &QPushButton::clicked, this, &TCompareView::PreviousDifference);
    // The shortcuts stay active even when the dumps are the same; the slots then find no
    // difference to go to.
    auto* next = new QShortcut(QKeySequence::FindNext, this);
    auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
    connect(next, &QShortcut::activated, this, &TCompareView::NextDifference);
    connect(previous, &QShortcut::activated, this, &TCompareView::PreviousDifference);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->addButton(previousButton, QDialogButtonBox::ActionRole);
    buttons->addButton(nextButton, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sides);
    layout->addWidget(table, 1);
    layout->addWidget(summary);
    layout->addWidget(buttons);

    // With two empty dumps the table has no rows: IndexOf(0) is then an invalid index and no cell
    // becomes current.
    if (const std::optional<std::size_t> first = diff.First())
        GoTo(*first);
    else
        table->setCurrentIndex(model_->IndexOf(0));
    table->setFocus();
}

qsizetype TCompareView::CurrentOffset() const {
    return model_->OffsetOf(table->currentIndex());
}

// Selects the cell in the first dump's half, which exists even where that dump has already ended,
// because the rows follow the longer one.
void TCompareView::GoTo(std::size_t offset) {
    const QModelIndex cell = model_->IndexOf(offset);
    table->setCurrentIndex(cell);
    table->scrollTo(cell, QAbstractItemView::PositionAtCenter);
}

// Without a byte under the current cell, as in the offset column, the search starts over at the
// first difference. The test must precede the cast, which would turn -1 into a huge offset.
void TCompareView::NextDifference() {
    const qsizetype at = CurrentOffset();
    const std::optional<std::size_t> next =
        at < 0 ? model_->Diff().First() : model_->Diff().Next(static_cast<std::size_t>(at));
    if (next)
        GoTo(*next);
}

void TCompareView::PreviousDifference() {
    const qsizetype at = CurrentOffset();
    if (at < 0)
        return;
    if (const std::optional<std::size_t> previous =
            model_->Diff().Previous(static_cast<std::size_t>(at)))
        GoTo(*previous);
}
