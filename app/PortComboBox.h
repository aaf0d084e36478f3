#pragma once

#include <QComboBox>

// A port box: says when the user is about to see its list, so that the list
// can be made again from the ports there are now.
class TPortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPortComboBox(QWidget* Parent = nullptr) : QComboBox(Parent) {}

    // Called on the window thread by a click, a key or a test: emits DropDown,
    // then shows the list with the rows its handlers left.
    void showPopup() override;

signals:
    void DropDown();
};
