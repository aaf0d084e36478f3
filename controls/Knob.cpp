#include "controls/Knob.h"

TKnob::TKnob(QWidget* parent) : QWidget(parent) {}
