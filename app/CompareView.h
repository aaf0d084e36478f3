#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTableView;
class TDumpCompareModel;

// The current dump beside another (a file, or the device's read-back), as
// hex rows of 16 bytes with their offsets, every differing byte marked, with
// the count of differences and a way from one to the next: the buttons, F3
// and Shift+F3. Window thread.
class TCompareView : public QDialog {
    Q_OBJECT
public:
    TCompareView(const QByteArray& current, const QByteArray& other, const QString& otherName,
                 QWidget* parent = nullptr);

    QTableView* table = nullptr;
    QLabel* summary = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* previousButton = nullptr;

    // The offset of the byte the table's current cell shows; -1 for none.
    qsizetype CurrentOffset() const;

public slots:
    // Makes the next or the previous difference the current cell; at the last
    // or the first, stays there.
    void NextDifference();
    void PreviousDifference();

private:
    void GoTo(std::size_t offset);

    TDumpCompareModel* model_ = nullptr;
};
