/*
 * Lets directly connected DropDown handlers finish before the popup opens.
 */
#include "app/PortComboBox.h"

void TPortComboBox::showPopup() {
    emit DropDown();
    QComboBox::showPopup();
}
