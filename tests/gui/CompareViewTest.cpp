// The compare view as its user meets it: what it marks and counts, and the
// keys and buttons from one difference to the next.

#include "app/CompareView.h"
#include "app/DumpCompareModel.h"

#include <QBrush>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray Dump(int Length) {
    QByteArray Result(Length, '\0');
    for (int I = 0; I < Length; ++I)
        Result[I] = static_cast<char>(I % 0x80);
    return Result;
}

bool Marked(const QAbstractItemModel* Model, const QModelIndex& Cell) {
    return Model->data(Cell, Qt::BackgroundRole).canConvert<QBrush>() &&
           Model->data(Cell, Qt::FontRole).value<QFont>().bold();
}

// Rows of 16 bytes, each side's byte at its offset, the differing ones and the
// bytes only one dump has marked on both sides, and the count said.
TEST(CompareView, MarksEveryDifferenceAndCountsThem) {
    QByteArray Current = Dump(40);
    QByteArray Other = Current;
    Other[17] = 0x7F;
    Other.chop(4); // the current dump's last 4 bytes have no counterpart
    TCompareView View(Current, Other, QStringLiteral("other.syx"));
    const QAbstractItemModel* Model = View.table->model();
    ASSERT_EQ(Model->rowCount(), 3);
    EXPECT_EQ(Model->data(Model->index(1, TDumpCompareModel::OffsetColumn)).toString(),
              QStringLiteral("0010"));
    const QModelIndex A17 = Model->index(1, TDumpCompareModel::FirstColumnA + 1);
    const QModelIndex B17 = Model->index(1, TDumpCompareModel::FirstColumnB + 1);
    EXPECT_EQ(Model->data(A17).toString(), QStringLiteral("11"));
    EXPECT_EQ(Model->data(B17).toString(), QStringLiteral("7F"));
    EXPECT_TRUE(Marked(Model, A17));
    EXPECT_TRUE(Marked(Model, B17));
    EXPECT_FALSE(Marked(Model, Model->index(1, TDumpCompareModel::FirstColumnA)));
    const QModelIndex B39 = Model->index(2, TDumpCompareModel::FirstColumnB + 7);
    EXPECT_EQ(Model->data(B39).toString(), QString()) << "past the other's end";
    EXPECT_TRUE(Marked(Model, B39));
    EXPECT_EQ(View.summary->text(), QStringLiteral("5 bytes differ; the first at offset 17."));
    EXPECT_EQ(View.CurrentOffset(), 17) << "it opens at the first difference";
}

// F3 and Shift+F3, and the buttons, go from one difference to the next and
// back, and stay at the last and the first; the same dumps say so and offer
// no way to go.
TEST(CompareView, KeysAndButtonsStepThroughTheDifferences) {
    const QByteArray Current = Dump(33000);
    QByteArray Other = Current;
    for (const int At : {3, 4, 5000, 32999})
        Other[At] = 0x7F;
    TCompareView View(Current, Other, QStringLiteral("read-back"));
    View.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
    EXPECT_EQ(View.CurrentOffset(), 3);
    QTest::keyClick(View.table, Qt::Key_F3);
    EXPECT_EQ(View.CurrentOffset(), 4);
    QTest::keyClick(View.table, Qt::Key_F3);
    EXPECT_EQ(View.CurrentOffset(), 5000);
    QTest::mouseClick(View.nextButton, Qt::LeftButton);
    EXPECT_EQ(View.CurrentOffset(), 32999);
    QTest::keyClick(View.table, Qt::Key_F3);
    EXPECT_EQ(View.CurrentOffset(), 32999) << "the last stays";
    QTest::keyClick(View.table, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(View.CurrentOffset(), 5000);
    QTest::mouseClick(View.previousButton, Qt::LeftButton);
    QTest::mouseClick(View.previousButton, Qt::LeftButton);
    QTest::mouseClick(View.previousButton, Qt::LeftButton);
    EXPECT_EQ(View.CurrentOffset(), 3) << "the first stays";
    EXPECT_TRUE(View.table->visualRect(View.table->currentIndex()).isValid());

    TCompareView Same(Current, Current, QStringLiteral("copy.syx"));
    EXPECT_EQ(Same.summary->text(), QStringLiteral("The dumps are the same."));
    EXPECT_FALSE(Same.nextButton->isEnabled());
    EXPECT_FALSE(Same.previousButton->isEnabled());
}

} // namespace
