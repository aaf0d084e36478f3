#pragma once

#include <QLabel>
#include <QString>

// Sets a label's text and sizes the label to it, as the window's labels
// size themselves to their text.
inline void SetCaption(QLabel* Label, const QString& Caption) {
    Label->setText(Caption);
    Label->adjustSize();
}
