#pragma once

#include <QLabel>
#include <QString>

// Sets a label's text and sizes the label to it, as the window's labels
// size themselves to their text.
inline void SetCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->adjustSize();
}
