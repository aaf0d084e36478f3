#pragma once

#include <QWidget>

// A rotary knob. Placeholder shape until the knob is built: the window can
// already place it as a promoted widget.
class TKnob : public QWidget {
    Q_OBJECT
public:
    explicit TKnob(QWidget* parent = nullptr);
};
